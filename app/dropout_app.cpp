// The main window: its frame (size, shortcuts, the folder fields, drops),
// the log and the table's rows. Building its controls is window_build.cpp,
// the scan window_scan.cpp, the settings window_settings.cpp, the Export
// menu marker_export_menu.cpp.
#include "app/dropout_app.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <variant>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QShowEvent>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "analysis/scan/scan_roots.h"
#include "analysis/text/version.h"
#include "app/dialogs.h"
#include "app/dropout_viewer.h"
#include "app/fonts.h"
#include "app/log_view.h"
#include "app/logo.h"
#include "app/palette.h"
#include "app/resources.h"
#include "app/results_pane.h"
#include "app/theme.h"
#include "app/window_scan_sink.h"

namespace gapwarden {
namespace {

const char* tag_colour(LogTag tag) {
    switch (tag) {
        case LogTag::ok: return TEXT_GOOD;
        case LogTag::warn: return TEXT_WARN;
        case LogTag::err: return TEXT_BAD;
        case LogTag::dim: return TEXT_DIM;
        case LogTag::none: break;
    }
    return TEXT_MAIN;
}

}  // namespace

QSize window_minimum(QSize available, QSize frame) {
    if (!available.isValid() || available.isEmpty()) return MIN_WINDOW_SIZE;
    return MIN_WINDOW_SIZE.boundedTo(available - frame);
}

QSize first_window_size(QSize available, QSize frame) {
    if (!available.isValid() || available.isEmpty()) return FIRST_WINDOW_SIZE;
    return FIRST_WINDOW_SIZE.boundedTo(available - frame);
}

DropoutApp::DropoutApp(std::unique_ptr<Dialogs> dialogs, QString icon_dir, QWidget* parent)
    : QWidget(parent), dialogs_(std::move(dialogs)), icon_dir_(std::move(icon_dir)) {
    if (!dialogs_) dialogs_ = std::make_unique<QtDialogs>(this);
    if (icon_dir_.isEmpty()) icon_dir_ = resource_dir();

    setWindowTitle(QString::fromUtf8(APP_TITLE));
    // Within the screen's free area at any scale factor, the title bar's
    // room left over.
    const QScreen* first_screen = screen();
    resize(first_window_size(first_screen ? first_screen->availableGeometry().size() : QSize(), frame_room()));
    fit_minimum_to_screen();
    paint_background(this, DARK_BG);
    set_app_icon();
    build_ui();
    setAcceptDrops(true);

    reports_timer_ = new QTimer(this);
    reports_timer_->setSingleShot(true);
    connect(reports_timer_, &QTimer::timeout, this, &DropoutApp::work_off_scan_reports);

    build_shortcuts();

    // Every change is kept at once (a little after the last of a burst),
    // so a session ended by a signal or a crash loses none of it.
    save_timer_ = new QTimer(this);
    save_timer_->setSingleShot(true);
    save_timer_->setInterval(SETTINGS_SAVE_DELAY_MS);
    connect(save_timer_, &QTimer::timeout, this, &DropoutApp::save_settings);
    for (QLineEdit* field : {folder_, fps_})
        connect(field, &QLineEdit::textChanged, this, &DropoutApp::settings_changed);
    connect(split_, &QSplitter::splitterMoved, this, &DropoutApp::settings_changed);
    QHeaderView* heading = results_pane_->view()->header();
    connect(heading, &QHeaderView::sectionClicked, this, &DropoutApp::settings_changed);
    connect(heading, &QHeaderView::sectionResized, this, &DropoutApp::settings_changed);
}

void DropoutApp::build_shortcuts() {
    // Each key presses its button, so a disabled button's key does nothing;
    // the tooltip names the key.
    const auto key_for = [this](QPushButton* button, const QKeySequence& keys, const QString& tip) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isEnabled()) button->click();
        });
        button->setToolTip(QStringLiteral("%1 (%2)").arg(tip, keys.toString(QKeySequence::NativeText)));
        window_keys_.push_back(keys);
    };
    key_for(btn_browse_, QKeySequence(Qt::CTRL | Qt::Key_O), QStringLiteral("Choose the folder of recordings"));
    key_for(btn_run_, QKeySequence(Qt::CTRL | Qt::Key_R), QStringLiteral("Scan the folder"));
    key_for(btn_export_, QKeySequence(Qt::CTRL | Qt::Key_E), QStringLiteral("Save the results as a CSV report"));
    key_for(btn_detection_, QKeySequence(Qt::CTRL | Qt::Key_D),
            QStringLiteral("Levels, lengths and mix channels the dropouts are found by"));
    btn_stop_->setToolTip(QStringLiteral("Stop the scan or the audition (%1)")
                              .arg(QKeySequence(Qt::Key_Escape).toString(QKeySequence::NativeText)));
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &DropoutApp::escape);
    for (QLineEdit* field : findChildren<QLineEdit*>()) field->installEventFilter(this);
}

void DropoutApp::escape() {
    results_pane_->inspector()->stop_playing();
    stop_scan();
}

void DropoutApp::settings_changed() {
    if (settings_) save_timer_->start();
}

void DropoutApp::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit_chrome_to_height();
    if (save_timer_) settings_changed();
}

void DropoutApp::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (save_timer_) settings_changed();
}

DropoutApp::~DropoutApp() { stop_worker(); }

QSize DropoutApp::frame_room() const {
    // What the window manager's frame adds, once it is known; before the
    // first show, a title bar's height.
    // Only the height counts: a title bar off the screen is what hurts.
    const int frame = frameGeometry().height() - geometry().height();
    return QSize(0, isVisible() && frame > 0 ? frame : TITLE_BAR_ROOM);
}

void DropoutApp::fit_minimum_to_screen() {
    const QScreen* on = screen();
    setMinimumSize(window_minimum(on ? on->availableGeometry().size() : QSize(), frame_room()));
}

void DropoutApp::fit_chrome_to_height() {
    // A short window (800 x 560, or a large scale factor) gives the table
    // and the inspector the room the header and the margins take.
    const bool compact = height() < COMPACT_BELOW_HEIGHT;
    if (!header_row_ || !status_row_ || compact == compact_) return;
    compact_ = compact;
    // Narrower sides too, so the results keep their columns at 800 px.
    const int side = compact ? 12 : 20;
    header_row_->setContentsMargins(side, compact ? 6 : 14, side, compact ? 6 : 14);
    subtitle_->setVisible(!compact);
    folder_column_->setContentsMargins(side, compact ? 8 : 16, side, compact ? 4 : 8);
    run_row_->setContentsMargins(side, 0, side, compact ? 8 : 14);
    lbl_detection_->setContentsMargins(side, 0, side, compact ? 6 : 10);
    progress_column_->setContentsMargins(side, compact ? 6 : 12, side, compact ? 4 : 6);
    panes_frame_->setContentsMargins(side, compact ? 4 : 6, side, compact ? 8 : 14);
    status_row_->setContentsMargins(side, compact ? 3 : 5, side, compact ? 3 : 5);
}

void DropoutApp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    fit_minimum_to_screen();
    // Moved to another screen, or the screen's free area changed: the
    // minimum follows. Connected once, on the first show.
    if (QWindow* window = windowHandle(); window && !window->property("gapwarden_screen_watched").toBool()) {
        window->setProperty("gapwarden_screen_watched", true);
        const auto watch = [this](QScreen* screen) {
            if (screen)
                connect(screen, &QScreen::availableGeometryChanged, this, &DropoutApp::fit_minimum_to_screen,
                        Qt::UniqueConnection);
            fit_minimum_to_screen();
        };
        connect(window, &QWindow::screenChanged, this, watch);
        watch(window->screen());
    }
}

void DropoutApp::show_status(const QString& text) {
    lbl_status_->setText(text);
    status_timer_->start();
}

void DropoutApp::fit_split() {
    if (fitting_split_) return;
    const QList<int> sizes = split_->sizes();
    if (sizes.size() != 2) return;
    const int total = sizes[0] + sizes[1];
    if (total <= 0) return;
    // Room for the results first, then the log as wide as the user had it.
    const int room = total - results_pane_->full_width();
    const int log = std::clamp(room, LOG_MIN_WIDTH, std::max(LOG_MIN_WIDTH, log_width_));
    if (log == sizes[0]) return;
    fitting_split_ = true;
    split_->setSizes({log, total - log});
    fitting_split_ = false;
    fitted_log_ = split_->sizes().value(0);
}

void DropoutApp::log_write(const QString& text, LogTag tag) {
    log_->append_coloured(text + QLatin1Char('\n'), colour(tag_colour(tag)));
}

void DropoutApp::log_clear() { log_->clear(); }

void DropoutApp::add_table_row(const DropoutRecord& d) { results_pane_->add_record(d); }

void DropoutApp::clear_table() { results_pane_->clear(); }

void DropoutApp::sort_by(Column col) { results_pane_->sort_by(col); }

namespace {

// The folder a drag from the file manager carries (a WAV file's own
// folder for a file), or an empty text.
QString dragged_folder(const QMimeData* mime) {
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1) return {};
    const QUrl url = mime->urls().front();
    if (!url.isLocalFile()) return {};
    const QFileInfo info(url.toLocalFile());
    if (info.isDir()) return QDir::toNativeSeparators(info.filePath());
    if (info.isFile() && named_as_wav(std::filesystem::path(QFile::encodeName(info.fileName()).toStdString())))
        return QDir::toNativeSeparators(info.absolutePath());
    return {};
}

}  // namespace

void DropoutApp::dragEnterEvent(QDragEnterEvent* event) {
    if (!dragged_folder(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void DropoutApp::dropEvent(QDropEvent* event) {
    const QString folder = dragged_folder(event->mimeData());
    if (folder.isEmpty()) return;
    folder_->setText(folder);
    event->acceptProposedAction();
}

void DropoutApp::browse() {
    const QString chosen = dialogs_->choose_folder(QStringLiteral("Select WAV Folder"), dialog_folder());
    if (!chosen.isEmpty()) folder_->setText(QDir::toNativeSeparators(chosen));
}

QString DropoutApp::folder_path() const {
    QString text = folder_->text().trimmed();
    if (text.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        const QUrl url(text);
        if (url.isLocalFile()) text = url.toLocalFile();
    } else if (text == QStringLiteral("~") || text.startsWith(QStringLiteral("~/"))) {
        text = QDir::homePath() + text.mid(1);
    }
    return QDir::toNativeSeparators(text);
}

QString DropoutApp::dialog_folder() const {
    const QString path = folder_path();
    return !path.isEmpty() && QFileInfo(path).isDir() ? path : QString();
}

QString DropoutApp::report_folder() const {
    if (!last_report_folder_.isEmpty() && QFileInfo(last_report_folder_).isDir()) return last_report_folder_;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return QDir::toNativeSeparators(documents);
    return QDir::toNativeSeparators(QDir::homePath());
}

void DropoutApp::remember_report_folder(const QString& folder) {
    last_report_folder_ = QDir::toNativeSeparators(folder);
    settings_changed();
}

void DropoutApp::set_folder_text(const QString& text) { folder_->setText(text); }

bool DropoutApp::eventFilter(QObject* watched, QEvent* event) {
    // The menu of export formats is there whenever Export CSV is.
    if (watched == btn_export_ && event->type() == QEvent::EnabledChange && btn_export_menu_)
        btn_export_menu_->setEnabled(btn_export_->isEnabled());
    // A text field asks first for the keys it edits with; the window's own
    // keys are not given to it, so they press their buttons from there too.
    if (event->type() == QEvent::ShortcutOverride && qobject_cast<QLineEdit*>(watched)) {
        const QKeySequence keys(static_cast<QKeyEvent*>(event)->keyCombination());
        if (std::find(window_keys_.begin(), window_keys_.end(), keys) != window_keys_.end()) return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* button = qobject_cast<QPushButton*>(watched);
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (button && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            if (button->isEnabled()) button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DropoutApp::closeEvent(QCloseEvent* event) {
    // Closing ends the program, also mid-scan: the worker stops within one
    // block of audio, and the tasks it already posted die with the window.
    stop_worker();
    save_settings();
    event->accept();
}

}  // namespace gapwarden
