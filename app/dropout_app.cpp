// The main window: building it, running a scan, saving reports, remembering settings.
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

QLabel* make_label(const QString& text, const QFont& font, const char* colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    paint_text(label, colour);
    return label;
}

QWidget* make_section(const char* background, QWidget* parent) {
    auto* section = new QWidget(parent);
    paint_background(section, background);
    return section;
}

// The split between the log and the results, which calls back after each
// resize, once it has shared the new width out by its own rule.
class PanesSplitter : public QSplitter {
public:
    PanesSplitter(std::function<void()> resized, QWidget* parent)
        : QSplitter(Qt::Horizontal, parent), resized_(std::move(resized)) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QSplitter::resizeEvent(event);
        resized_();
    }

private:
    std::function<void()> resized_;
};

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

void DropoutApp::set_app_icon() {
    const QString path = QDir(icon_dir_).filePath(QString::fromLatin1(ICON_FILE));
    if (!QFileInfo(path).isFile()) return;
    QImage image;
    // An unreadable image leaves the platform's default icon in place.
    if (!image.load(path)) return;
    app_icon_ = image;
    const QIcon icon(QPixmap::fromImage(app_icon_));
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
}

void DropoutApp::build_ui() {
    install_font_substitutes();
    select_base_style();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    build_header(root);
    build_separator(root);
    build_folder_section(root);
    build_run_row(root);
    build_separator(root);
    build_progress_section(root);
    build_panes(root);
    build_status_bar(root);
    fit_chrome_to_height();
}

void DropoutApp::build_header(QVBoxLayout* root) {
    QWidget* header = make_section(HEADER_BG, this);
    auto* row = new QHBoxLayout(header);
    header_row_ = row;
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(0);

    row->addWidget(draw_logo(header), 0, Qt::AlignVCenter);
    row->addSpacing(12);

    auto* title_block = new QVBoxLayout;
    title_block->setSpacing(0);
    auto* title_line = new QHBoxLayout;
    title_line->setSpacing(0);
    title_line->addWidget(make_label(QStringLiteral("QUENDRA"), arial(16, true), WHITE, header));
    title_line->addWidget(make_label(QStringLiteral(" GAPWARDEN"), arial(16, true), ACCENT, header));
    title_line->addStretch(1);
    title_block->addLayout(title_line);
    title_block->addSpacing(2);
    subtitle_ = make_label(QStringLiteral("ZEFT / ZOOM F8N WAV SCANNER"), arial(8), TEXT_DIM, header);
    title_block->addWidget(subtitle_);
    row->addLayout(title_block);
    row->addStretch(1);

    QLabel* status = make_label(QStringLiteral("\u25CF READY TO SCAN"), arial(8), TEXT_GOOD, header);
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status->setContentsMargins(4, 0, 4, 0);
    row->addWidget(status, 0, Qt::AlignVCenter);

    root->addWidget(header);
}

QWidget* DropoutApp::draw_logo(QWidget* parent) { return new LogoCanvas(parent); }

void DropoutApp::build_separator(QVBoxLayout* root, const char* color) {
    auto* band = new QWidget(this);
    band->setFixedHeight(2);
    paint_background(band, color ? color : ACCENT);
    root->addWidget(band);
}

void DropoutApp::build_folder_section(QVBoxLayout* root) {
    QWidget* section = make_section(DARK_BG, this);
    auto* column = new QVBoxLayout(section);
    // The section's 16/8 outer margins share its background, so they are
    // folded into the padding.
    folder_column_ = column;
    column->setContentsMargins(20, 16, 20, 8);
    column->setSpacing(0);

    column->addWidget(make_label(QStringLiteral("WAV FOLDER"), arial(8), TEXT_DIM, section));
    column->addSpacing(6);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    folder_ = new QLineEdit(section);
    folder_->setFont(arial(10));
    folder_->setStyleSheet(entry_style_sheet());
    folder_->setAccessibleName(QStringLiteral("WAV FOLDER"));
    connect(folder_, &QLineEdit::returnPressed, this, &DropoutApp::start_scan);
    connect(folder_, &QLineEdit::textChanged, this, &DropoutApp::show_summary);
    row->addWidget(folder_, 1);
    row->addSpacing(8);
    btn_browse_ = make_button(section, QStringLiteral("Browse"), &DropoutApp::browse);
    row->addWidget(btn_browse_);
    column->addLayout(row);

    root->addWidget(section);
}

void DropoutApp::build_run_row(QVBoxLayout* root) {
    QWidget* section = make_section(DARK_BG, this);
    auto* row = new QHBoxLayout(section);
    run_row_ = row;
    row->setContentsMargins(20, 0, 20, 14);
    row->setSpacing(0);

    row->addWidget(make_label(QStringLiteral("FPS"), arial(8), TEXT_DIM, section));
    row->addSpacing(8);
    fps_ = new QLineEdit(QString::number(DEFAULT_FPS), section);
    fps_->setFont(arial(10));
    fps_->setStyleSheet(entry_style_sheet());
    fps_->setAccessibleName(QStringLiteral("FPS"));
    fps_->setToolTip(QString::fromUtf8(FPS_TOOLTIP));
    connect(fps_, &QLineEdit::returnPressed, this, &DropoutApp::start_scan);
    connect(fps_, &QLineEdit::textChanged, this, &DropoutApp::show_summary);
    // Six average characters wide, plus the 6-pixel border on each side.
    fps_->setFixedWidth(QFontMetrics(fps_->font()).horizontalAdvance(QLatin1Char('0')) * 6 + 2 * 6);
    row->addWidget(fps_);
    row->addSpacing(8);
    btn_detection_ = make_button(section, QStringLiteral("Detection\u2026"), &DropoutApp::edit_detection);
    row->addWidget(btn_detection_);
    row->addSpacing(24);

    btn_run_ = make_button(section, QString::fromUtf8(RUN_LABEL), &DropoutApp::start_scan, true);
    row->addWidget(btn_run_);
    row->addSpacing(12);
    btn_stop_ = make_button(section, QStringLiteral("Stop"), &DropoutApp::stop_scan);
    btn_stop_->setEnabled(false);
    row->addWidget(btn_stop_);
    row->addSpacing(12);
    btn_export_ = make_button(section, QStringLiteral("Export CSV"), &DropoutApp::export_csv);
    btn_export_->setEnabled(false);
    row->addWidget(btn_export_);
    row->addSpacing(1);
    btn_export_menu_ = make_export_menu(section);
    row->addWidget(btn_export_menu_);
    row->addSpacing(20);

    lbl_summary_ = make_label(QString(), arial(9), TEXT_DIM, section);
    row->addWidget(lbl_summary_, 1);

    root->addWidget(section);

    // Under the toolbar, while the rule is not the standard one: no scan by
    // a tuned rule may pass for a standard one.
    lbl_detection_ = make_label(QString(), arial(9), TEXT_WARN, this);
    lbl_detection_->setContentsMargins(20, 0, 20, 10);
    lbl_detection_->setAccessibleName(QStringLiteral("Detection rule"));
    paint_background(lbl_detection_, DARK_BG);
    lbl_detection_->hide();
    root->addWidget(lbl_detection_);
}

void DropoutApp::edit_detection() {
    if (const std::optional<DetectionSettings> chosen = dialogs_->edit_detection(detection_)) set_detection(*chosen);
}

void DropoutApp::set_detection(const DetectionSettings& settings) {
    // Results found by another rule are not shown under this one's line.
    if (settings != detection_ && !running_ && !summary_text_.isEmpty()) {
        clear_results();
        log_write(QStringLiteral("Detection changed: run the scan again for results by the new rule."), LogTag::dim);
    }
    detection_ = settings;
    lbl_detection_->setText(QString::fromStdString(describe_detection(settings)));
    lbl_detection_->setVisible(!settings.is_default());
    if (save_timer_) settings_changed();
}

void DropoutApp::build_progress_section(QVBoxLayout* root) {
    QWidget* section = make_section(DARK_BG, this);
    auto* column = new QVBoxLayout(section);
    progress_column_ = column;
    column->setContentsMargins(20, 12, 20, 6);
    column->setSpacing(0);

    progress_ = new QProgressBar(section);
    progress_->setObjectName(QString::fromLatin1(PROGRESS_STYLE));
    progress_->setOrientation(Qt::Horizontal);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(14);
    progress_->setStyleSheet(progress_style_sheet());
    progress_->setAccessibleName(QStringLiteral("Scan progress"));
    column->addWidget(progress_);
    column->addSpacing(5);

    lbl_progress_ = make_label(QString(), arial(8), TEXT_DIM, section);
    lbl_progress_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(lbl_progress_);

    root->addWidget(section);
}

void DropoutApp::build_panes(QVBoxLayout* root) {
    QWidget* section = make_section(DARK_BG, this);
    auto* frame = new QVBoxLayout(section);
    panes_frame_ = frame;
    frame->setContentsMargins(20, 6, 20, 14);
    frame->setSpacing(0);

    auto* split = new PanesSplitter([this] { fit_split(); }, section);
    split_ = split;
    paint_background(split, BORDER);
    split->setHandleWidth(4);
    split->setChildrenCollapsible(false);
    split->setStyleSheet(split_style_sheet());

    // Log pane.
    QWidget* log_pane = make_section(PANEL_BG, split);
    log_pane->setMinimumWidth(LOG_MIN_WIDTH);
    auto* log_column = new QVBoxLayout(log_pane);
    log_column->setContentsMargins(0, 0, 0, 0);
    log_column->setSpacing(0);
    QWidget* log_strip = make_section(HEADER_BG, log_pane);
    auto* log_strip_row = new QHBoxLayout(log_strip);
    log_strip_row->setContentsMargins(10, 6, 10, 6);
    log_strip_row->addWidget(make_label(QStringLiteral("SCAN LOG"), arial(8), TEXT_DIM, log_strip));
    log_column->addWidget(log_strip);

    log_ = new LogView(log_pane);
    log_->setFont(courier_new(9));
    log_->setStyleSheet(log_style_sheet());
    log_->setAccessibleName(QStringLiteral("SCAN LOG"));
    log_column->addWidget(log_, 1);

    split->addWidget(log_pane);
    results_pane_ = new ResultsPane(*dialogs_, split);
    split->addWidget(results_pane_);
    results_pane_->set_status_reporter([this](const QString& text) { show_status(text); });
    results_pane_->set_marks_store(review_marks_path());
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({LOG_WIDTH, 626});
    connect(split, &QSplitter::splitterMoved, this, [this] {
        if (!fitting_split_) log_width_ = split_->sizes().value(0, LOG_WIDTH);
    });

    frame->addWidget(split, 1);
    root->addWidget(section, 1);
}

void DropoutApp::build_status_bar(QVBoxLayout* root) {
    QWidget* bar = make_section(HEADER_BG, this);
    auto* row = new QHBoxLayout(bar);
    status_row_ = row;
    row->setContentsMargins(20, 5, 20, 5);
    lbl_status_ = make_label(QString::fromUtf8(READY_STATUS), arial(8), TEXT_DIM, bar);
    lbl_status_->setAccessibleName(QStringLiteral("Status"));
    row->addWidget(lbl_status_, 1);
    status_timer_ = new QTimer(this);
    status_timer_->setSingleShot(true);
    status_timer_->setInterval(STATUS_MESSAGE_MS);
    connect(status_timer_, &QTimer::timeout, this, [this] { lbl_status_->setText(QString::fromUtf8(READY_STATUS)); });
    row->addStretch(1);
    row->addWidget(make_label(QStringLiteral("v") + QString::fromUtf8(gapwarden::VERSION), arial(8), BORDER, bar));
    root->addWidget(bar);
}

QPushButton* DropoutApp::make_button(QWidget* parent, const QString& text, void (DropoutApp::*command)(),
                                     bool primary) {
    auto* button = new QPushButton(parent);
    set_button_text(button, text);
    button->setFlat(true);
    button->setFont(primary ? arial(11, true) : arial(8));
    button->setStyleSheet(button_style_sheet(primary));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, command);
    // Enter on a focused button presses it, as Space does.
    button->installEventFilter(this);
    return button;
}

void DropoutApp::set_button_text(QPushButton* button, const QString& text) {
    button->setText(text);
    button->setAccessibleName(QString(text).remove(QChar(0x25B6)).trimmed());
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

namespace settings_keys {
constexpr const char* FOLDER = "folder";
constexpr const char* FPS = "fps";
constexpr const char* GEOMETRY = "window/geometry";
constexpr const char* SPLIT = "window/split";
constexpr const char* LOG_WIDTH_SET = "window/log_width";
constexpr const char* SORT_COLUMN = "table/sort_column";
constexpr const char* SORT_DESCENDING = "table/sort_descending";
constexpr const char* DETECTION = "detection";
constexpr const char* COLUMN_WIDTHS = "table/column_widths";
constexpr const char* REPORT_FOLDER = "reports/folder";
}  // namespace settings_keys

namespace {

QString key_text(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

// The detection rule as remembered: each setting under its JSON key.
void save_detection(QSettings& s, const DetectionSettings& d) {
    s.beginGroup(QLatin1String(settings_keys::DETECTION));
    for (const DetectionSetting& setting : DETECTION_SETTINGS) s.setValue(key_text(setting.key), d.*setting.member);
    s.setValue(key_text(MIX_SETTING.key), QString::fromStdString(mix_choice_text(d.mix)));
    s.endGroup();
}

// The remembered rule, or the standard one when what was remembered is not
// a rule this version can take.
DetectionSettings restored_detection(QSettings& s) {
    DetectionSettings d;
    s.beginGroup(QLatin1String(settings_keys::DETECTION));
    for (const DetectionSetting& setting : DETECTION_SETTINGS) {
        bool ok = false;
        const double value = s.value(key_text(setting.key), d.*setting.member).toDouble(&ok);
        if (ok) d.*setting.member = value;
    }
    const std::optional<MixChoice> mix = parse_mix_choice(
        s.value(key_text(MIX_SETTING.key), QString::fromStdString(mix_choice_text(d.mix))).toString().toStdString());
    s.endGroup();
    if (!mix || detection_problem(d, SettingNaming::option)) return {};
    d.mix = *mix;
    return d;
}

}  // namespace

void DropoutApp::remember_in(std::unique_ptr<QSettings> settings) {
    settings_ = std::move(settings);
    if (!settings_) return;
    using namespace settings_keys;
    QSettings& s = *settings_;
    if (s.contains(QLatin1String(FOLDER))) folder_->setText(s.value(QLatin1String(FOLDER)).toString());
    if (s.contains(QLatin1String(FPS))) fps_->setText(s.value(QLatin1String(FPS)).toString());
    last_report_folder_ = s.value(QLatin1String(REPORT_FOLDER)).toString();
    if (s.contains(QLatin1String(GEOMETRY))) restoreGeometry(s.value(QLatin1String(GEOMETRY)).toByteArray());
    if (s.contains(QLatin1String(SPLIT))) split_->restoreState(s.value(QLatin1String(SPLIT)).toByteArray());
    set_detection(restored_detection(s));
    if (const int set = s.value(QLatin1String(LOG_WIDTH_SET)).toInt(); set >= LOG_MIN_WIDTH) log_width_ = set;
    results_pane_->restore_column_widths(s.value(QLatin1String(COLUMN_WIDTHS)).toMap());
    // A column this version does not show is passed over.
    const std::optional<Column> column = column_named(s.value(QLatin1String(SORT_COLUMN)).toString().toStdString());
    if (column && std::find(TABLE_COLUMNS.begin(), TABLE_COLUMNS.end(), *column) != TABLE_COLUMNS.end())
        results_pane_->restore_sort(*column, s.value(QLatin1String(SORT_DESCENDING)).toBool());
}

void DropoutApp::save_settings() {
    if (!settings_) return;
    using namespace settings_keys;
    QSettings& s = *settings_;
    s.setValue(QLatin1String(FOLDER), folder_->text());
    s.setValue(QLatin1String(FPS), fps_->text());
    if (!last_report_folder_.isEmpty()) s.setValue(QLatin1String(REPORT_FOLDER), last_report_folder_);
    s.setValue(QLatin1String(GEOMETRY), saveGeometry());
    s.setValue(QLatin1String(SPLIT), split_->saveState());
    save_detection(s, detection_);
    // A log narrowed for the results' sake is not the width the user chose.
    const int log = split_->sizes().value(0);
    s.setValue(QLatin1String(LOG_WIDTH_SET), log == fitted_log_ ? log_width_ : log);
    s.setValue(QLatin1String(COLUMN_WIDTHS), results_pane_->column_widths());
    if (const std::optional<Column> column = results_pane_->sort_column()) {
        s.setValue(QLatin1String(SORT_COLUMN),
                   QString::fromUtf8(column_info(*column).key.data(),
                                     static_cast<qsizetype>(column_info(*column).key.size())));
        s.setValue(QLatin1String(SORT_DESCENDING), results_pane_->sort_descending());
    } else {
        s.remove(QLatin1String(SORT_COLUMN));
        s.remove(QLatin1String(SORT_DESCENDING));
    }
    s.sync();
}

// ---------------------------------------------------------------------------
// The scan controller: input checks, the worker thread and the tasks it
// posts back to the UI thread.

void DropoutApp::start_scan() {
    const std::string folder_text = folder_->text().toStdString();
    // "~/..." and a pasted file:// address name the folder they stand for;
    // a message still quotes the text as typed.
    const QString typed_folder = folder_path();
    const std::string fps_text = fps_->text().toStdString();
    const CheckedInput checked = check_scan_input(typed_folder.toStdString(), fps_text);
    if (const std::optional<InputProblem> problem = checked.problem) {
        const QString text = QString::fromStdString(input_problem_text(*problem, folder_text));
        switch (*problem) {
            case InputProblem::no_folder: dialogs_->warning(QStringLiteral("No folder"), text); break;
            case InputProblem::folder_not_found: dialogs_->error(QStringLiteral("Not found"), text); break;
            case InputProblem::invalid_fps: dialogs_->error(QStringLiteral("Invalid FPS"), text); break;
        }
        return;
    }
    if (running_) return;

    running_ = true;
    stopping_ = false;
    // Stop is ready before Run Scan goes grey: a scan started from the
    // keyboard hands the focus on to Stop, not down the window to the log.
    const bool focus_on_run = btn_run_->hasFocus();
    btn_stop_->setEnabled(true);
    if (focus_on_run) btn_stop_->setFocus(Qt::OtherFocusReason);
    focus_parked_ = nullptr;
    btn_run_->setEnabled(false);
    set_button_text(btn_run_, QString::fromUtf8(SCANNING_LABEL));
    btn_export_->setEnabled(false);
    btn_browse_->setEnabled(false);
    // The running scan keeps the rule it started with.
    btn_detection_->setEnabled(false);
    log_clear();
    clear_table();
    timeline_files_.clear();
    scanned_files_.clear();
    scanned_folder_ = checked.input.folder;
    scanned_fps_ = fps_->text().trimmed();
    summary_text_.clear();
    show_summary();
    results_pane_->set_scanned_folders({scanned_folder_});
    scanned_detection_ = detection_;
    progress_->setValue(0);

    // The worker gets its own copies: the entries stay editable meanwhile.
    const std::filesystem::path folder = checked.input.folder;
    const FrameRate fps = checked.input.fps;
    // The previous worker posted its last task already; this only reaps it.
    if (worker_.joinable()) worker_.join();
    const DetectionSettings detection = detection_;
    reports_ = std::make_shared<ScanReports>();
    reports_next_ = {};
    worker_ = std::jthread([this, folder, fps, detection, reports = reports_](std::stop_token stop) {
        scan_on_worker(folder, fps, detection, reports, stop);
    });
}

void DropoutApp::scan_on_worker(const std::filesystem::path& folder, const FrameRate& fps,
                                const DetectionSettings& detection, std::shared_ptr<ScanReports> reports,
                                std::stop_token stop) {
    WindowScanSink sink(this, this, std::move(reports));
    try {
        // A stopped scan reports nothing more; the window closes it off.
        if (!run_scan(folder, fps, sink, stop, default_jobs(), detection)) sink.stopped();
    } catch (const std::exception& e) {
        // The engine handles unreadable files itself; this is the last resort
        // for anything else (a folder that vanished mid-scan, memory), so the
        // controls come back instead of the program ending.
        sink.log_line(LogLine{e.what(), LogTag::err});
        sink.finished();
    }
}

void DropoutApp::set_progress_label(const QString& text) { lbl_progress_->setText(text); }

void DropoutApp::set_progress(double percent) {
    progress_->setValue(static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0))));
}

void DropoutApp::set_summary(const QString& text, const ScanTally& tally) {
    summary_text_ = text;
    // An incomplete scan must not look clean, whatever the checked files gave.
    // A card of files that are all mix was not checked either: grey, not green.
    summary_colour_ = !tally.complete()                          ? TEXT_BAD
                      : tally.dropouts > 0 || tally.faults() > 0 ? TEXT_WARN
                      : tally.nothing_to_check()                 ? TEXT_DIM
                                                                 : TEXT_GOOD;
    show_summary();
}

void DropoutApp::add_timeline_file(const TimelineFile& file) { timeline_files_.push_back(file); }

void DropoutApp::clear_results() {
    clear_table();
    timeline_files_.clear();
    scanned_files_.clear();
    summary_text_.clear();
    show_summary();
    btn_export_->setEnabled(false);
}

QString DropoutApp::results_elsewhere() const {
    if (running_ || summary_text_.isEmpty()) return {};
    const bool folder = std::filesystem::path(folder_path().toStdString()) != scanned_folder_;
    const bool fps = fps_->text().trimmed() != scanned_fps_;
    if (folder && fps) return QStringLiteral("another folder and frame rate");
    if (folder) return QStringLiteral("another folder");
    if (fps) return QStringLiteral("another frame rate");
    return {};
}

void DropoutApp::show_summary() {
    // Once the folder or the frame rate has changed, the rows are those of
    // the last scan, not of what the fields say: the summary says so until
    // the next scan (or until the fields say again what was scanned).
    const QString elsewhere = results_elsewhere();
    if (elsewhere.isEmpty()) {
        lbl_summary_->setText(summary_text_);
        paint_text(lbl_summary_, summary_colour_ ? summary_colour_ : TEXT_DIM);
        return;
    }
    lbl_summary_->setText(
        QStringLiteral("%1 \u2014 the last scan, of %2; Run Scan to check it").arg(summary_text_, elsewhere));
    paint_text(lbl_summary_, TEXT_DIM);
}

void DropoutApp::add_scanned_file(ScannedFile file) { scanned_files_.push_back(std::move(file)); }

void DropoutApp::take_scan_reports(const std::shared_ptr<ScanReports>& reports) {
    // A scan stopped or ended since: its last wake-up finds nothing to do.
    if (reports != reports_ || reports_timer_->isActive()) return;
    using namespace std::chrono;
    const auto wait = duration_cast<milliseconds>(reports_next_ - steady_clock::now());
    reports_timer_->start(static_cast<int>(std::max<milliseconds::rep>(0, wait.count())));
}

void DropoutApp::work_off_scan_reports() {
    if (!reports_) return;
    using namespace std::chrono;
    const auto began = steady_clock::now();
    // The reports may end the scan (and let go of reports_) as they run.
    const std::shared_ptr<ScanReports> reports = reports_;
    for (ScanReport& report : reports->take()) reports_waiting_.push_back(std::move(report));
    std::vector<DropoutRecord> rows;
    const auto show_rows = [&] {
        if (!rows.empty()) results_pane_->add_records(std::exchange(rows, {}));
    };
    std::vector<ScanLogLine> lines;
    const auto show_lines = [&] {
        for (const ScanLogLine& line : lines) log_write(line.text, line.tag);
        lines.clear();
    };
    while (!reports_waiting_.empty()) {
        ScanReport& report = reports_waiting_.front();
        if (auto* record = std::get_if<DropoutRecord>(&report)) {
            rows.push_back(std::move(*record));
        } else if (auto* line = std::get_if<ScanLogLine>(&report)) {
            lines.push_back(std::move(*line));
        } else {
            // A task stands between two files' reports: a turn may end
            // here, so that it never shows half a file.
            if (rows.size() >= ROWS_PER_TURN) break;
            ScanTask task = std::move(std::get<ScanTask>(report));
            reports_waiting_.pop_front();
            show_lines();
            if (task.after_rows) show_rows();
            task.run();
            // The task may have ended the scan, and with it the waiting reports.
            continue;
        }
        reports_waiting_.pop_front();
    }
    show_lines();
    show_rows();
    const auto cost = steady_clock::now() - began;
    reports_next_ = steady_clock::now() + std::max<steady_clock::duration>(milliseconds(16), 2 * cost);
    if (!reports_waiting_.empty() && reports_ == reports) take_scan_reports(reports);
}

void DropoutApp::stop_scan() {
    if (!running_ || stopping_) return;
    stopping_ = true;
    // Stop goes grey until the scan has wound down; meanwhile the focus
    // waits beside it, and goes on to Run Scan once that is back.
    if (btn_stop_->hasFocus()) {
        focus_parked_ = btn_stop_->parentWidget();
        focus_parked_->setFocus(Qt::OtherFocusReason);
    }
    btn_stop_->setEnabled(false);
    // The worker notices within one block of audio; what it reported and
    // the window has not shown yet is let go, so the stop holds at once
    // however far the window trails the worker.
    worker_.request_stop();
    if (reports_) reports_->close();
    reports_waiting_.clear();
    scan_stopped();
}

void DropoutApp::scan_stopped() {
    // The rows shown are every dropout the window had shown when the user
    // stopped, in the table's order: they are the results.
    log_write(QStringLiteral("Scan stopped."), LogTag::warn);
    lbl_progress_->setText(QStringLiteral("Scan stopped."));
    // Amber whatever was found: a stopped scan has not checked everything.
    const std::vector<DropoutRecord>& rows = results_pane_->records();
    const auto dropouts =
        std::count_if(rows.begin(), rows.end(), [](const DropoutRecord& r) { return r.kind == FindingKind::dropout; });
    summary_text_ = QStringLiteral("%1 dropout(s) found (stopped)").arg(dropouts);
    summary_colour_ = TEXT_WARN;
    show_summary();
    finish_scan();
}

void DropoutApp::finish_scan() {
    running_ = false;
    reports_.reset();
    reports_waiting_.clear();
    reports_timer_->stop();
    stopping_ = false;
    const bool focus_to_run = btn_stop_->hasFocus() || (focus_parked_ && focus_parked_->hasFocus());
    focus_parked_ = nullptr;
    btn_run_->setEnabled(true);
    if (focus_to_run) btn_run_->setFocus(Qt::OtherFocusReason);
    btn_stop_->setEnabled(false);
    set_button_text(btn_run_, QString::fromUtf8(RUN_AGAIN_LABEL));
    btn_browse_->setEnabled(true);
    btn_detection_->setEnabled(true);
    if (!results_pane_->records().empty()) btn_export_->setEnabled(true);
    // A card without a dropout has its QC report too.
    if (!scanned_files_.empty()) btn_export_menu_->setEnabled(true);
}

void DropoutApp::stop_worker() {
    if (!worker_.joinable()) return;
    worker_.request_stop();
    worker_.join();
}

void DropoutApp::closeEvent(QCloseEvent* event) {
    // Closing ends the program, also mid-scan: the worker stops within one
    // block of audio, and the tasks it already posted die with the window.
    stop_worker();
    save_settings();
    event->accept();
}

}  // namespace gapwarden
