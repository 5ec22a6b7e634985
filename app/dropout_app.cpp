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
    : QWidget(parent), _dialogs(std::move(dialogs)), _icon_dir(std::move(icon_dir)) {
    if (!_dialogs) _dialogs = std::make_unique<QtDialogs>(this);
    if (_icon_dir.isEmpty()) _icon_dir = resource_dir();

    setWindowTitle(QString::fromUtf8(APP_TITLE));
    // Within the screen's free area at any scale factor, the title bar's
    // room left over.
    const QScreen* first_screen = screen();
    resize(first_window_size(first_screen ? first_screen->availableGeometry().size() : QSize(), _frame_room()));
    _fit_minimum_to_screen();
    paint_background(this, DARK_BG);
    _set_app_icon();
    _build_ui();
    setAcceptDrops(true);

    _reports_timer = new QTimer(this);
    _reports_timer->setSingleShot(true);
    connect(_reports_timer, &QTimer::timeout, this, &DropoutApp::_work_off_scan_reports);

    _build_shortcuts();

    // Every change is kept at once (a little after the last of a burst),
    // so a session ended by a signal or a crash loses none of it.
    _save_timer = new QTimer(this);
    _save_timer->setSingleShot(true);
    _save_timer->setInterval(SETTINGS_SAVE_DELAY_MS);
    connect(_save_timer, &QTimer::timeout, this, &DropoutApp::_save_settings);
    for (QLineEdit* field : {_folder, _fps})
        connect(field, &QLineEdit::textChanged, this, &DropoutApp::_settings_changed);
    connect(_split, &QSplitter::splitterMoved, this, &DropoutApp::_settings_changed);
    QHeaderView* heading = _results_pane->view()->header();
    connect(heading, &QHeaderView::sectionClicked, this, &DropoutApp::_settings_changed);
    connect(heading, &QHeaderView::sectionResized, this, &DropoutApp::_settings_changed);
}

void DropoutApp::_build_shortcuts() {
    // Each key presses its button, so a disabled button's key does nothing;
    // the tooltip names the key.
    const auto key_for = [this](QPushButton* button, const QKeySequence& keys, const QString& tip) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isEnabled()) button->click();
        });
        button->setToolTip(QStringLiteral("%1 (%2)").arg(tip, keys.toString(QKeySequence::NativeText)));
        _window_keys.push_back(keys);
    };
    key_for(_btn_browse, QKeySequence(Qt::CTRL | Qt::Key_O), QStringLiteral("Choose the folder of recordings"));
    key_for(_btn_run, QKeySequence(Qt::CTRL | Qt::Key_R), QStringLiteral("Scan the folder"));
    key_for(_btn_export, QKeySequence(Qt::CTRL | Qt::Key_E), QStringLiteral("Save the results as a CSV report"));
    key_for(_btn_detection, QKeySequence(Qt::CTRL | Qt::Key_D),
            QStringLiteral("Levels, lengths and mix channels the dropouts are found by"));
    _btn_stop->setToolTip(QStringLiteral("Stop the scan or the audition (%1)")
                              .arg(QKeySequence(Qt::Key_Escape).toString(QKeySequence::NativeText)));
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &DropoutApp::_escape);
    for (QLineEdit* field : findChildren<QLineEdit*>()) field->installEventFilter(this);
}

void DropoutApp::_escape() {
    _results_pane->inspector()->stop_playing();
    _stop_scan();
}

void DropoutApp::_settings_changed() {
    if (_settings) _save_timer->start();
}

void DropoutApp::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _fit_chrome_to_height();
    if (_save_timer) _settings_changed();
}

void DropoutApp::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (_save_timer) _settings_changed();
}

DropoutApp::~DropoutApp() { _stop_worker(); }

QSize DropoutApp::_frame_room() const {
    // What the window manager's frame adds, once it is known; before the
    // first show, a title bar's height.
    // Only the height counts: a title bar off the screen is what hurts.
    const int frame = frameGeometry().height() - geometry().height();
    return QSize(0, isVisible() && frame > 0 ? frame : TITLE_BAR_ROOM);
}

void DropoutApp::_fit_minimum_to_screen() {
    const QScreen* on = screen();
    setMinimumSize(window_minimum(on ? on->availableGeometry().size() : QSize(), _frame_room()));
}

void DropoutApp::_fit_chrome_to_height() {
    // A short window (800 x 560, or a large scale factor) gives the table
    // and the inspector the room the header and the margins take.
    const bool compact = height() < COMPACT_BELOW_HEIGHT;
    if (!_header_row || !_status_row || compact == _compact) return;
    _compact = compact;
    // Narrower sides too, so the results keep their columns at 800 px.
    const int side = compact ? 12 : 20;
    _header_row->setContentsMargins(side, compact ? 6 : 14, side, compact ? 6 : 14);
    _subtitle->setVisible(!compact);
    _folder_column->setContentsMargins(side, compact ? 8 : 16, side, compact ? 4 : 8);
    _run_row->setContentsMargins(side, 0, side, compact ? 8 : 14);
    _lbl_detection->setContentsMargins(side, 0, side, compact ? 6 : 10);
    _progress_column->setContentsMargins(side, compact ? 6 : 12, side, compact ? 4 : 6);
    _panes_frame->setContentsMargins(side, compact ? 4 : 6, side, compact ? 8 : 14);
    _status_row->setContentsMargins(side, compact ? 3 : 5, side, compact ? 3 : 5);
}

void DropoutApp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _fit_minimum_to_screen();
    // Moved to another screen, or the screen's free area changed: the
    // minimum follows. Connected once, on the first show.
    if (QWindow* window = windowHandle(); window && !window->property("gapwarden_screen_watched").toBool()) {
        window->setProperty("gapwarden_screen_watched", true);
        const auto watch = [this](QScreen* screen) {
            if (screen)
                connect(screen, &QScreen::availableGeometryChanged, this, &DropoutApp::_fit_minimum_to_screen,
                        Qt::UniqueConnection);
            _fit_minimum_to_screen();
        };
        connect(window, &QWindow::screenChanged, this, watch);
        watch(window->screen());
    }
}

void DropoutApp::_set_app_icon() {
    const QString path = QDir(_icon_dir).filePath(QString::fromLatin1(ICON_FILE));
    if (!QFileInfo(path).isFile()) return;
    QImage image;
    // An unreadable image leaves the platform's default icon in place.
    if (!image.load(path)) return;
    _app_icon = image;
    const QIcon icon(QPixmap::fromImage(_app_icon));
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
}

void DropoutApp::_build_ui() {
    install_font_substitutes();
    select_base_style();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    _build_header(root);
    _build_separator(root);
    _build_folder_section(root);
    _build_run_row(root);
    _build_separator(root);
    _build_progress_section(root);
    _build_panes(root);
    _build_status_bar(root);
    _fit_chrome_to_height();
}

void DropoutApp::_build_header(QVBoxLayout* root) {
    QWidget* header = make_section(HEADER_BG, this);
    auto* row = new QHBoxLayout(header);
    _header_row = row;
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(0);

    row->addWidget(_draw_logo(header), 0, Qt::AlignVCenter);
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
    _subtitle = make_label(QStringLiteral("ZEFT / ZOOM F8N WAV SCANNER"), arial(8), TEXT_DIM, header);
    title_block->addWidget(_subtitle);
    row->addLayout(title_block);
    row->addStretch(1);

    QLabel* status = make_label(QStringLiteral("\u25CF READY TO SCAN"), arial(8), TEXT_GOOD, header);
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status->setContentsMargins(4, 0, 4, 0);
    row->addWidget(status, 0, Qt::AlignVCenter);

    root->addWidget(header);
}

QWidget* DropoutApp::_draw_logo(QWidget* parent) { return new LogoCanvas(parent); }

void DropoutApp::_build_separator(QVBoxLayout* root, const char* color) {
    auto* band = new QWidget(this);
    band->setFixedHeight(2);
    paint_background(band, color ? color : ACCENT);
    root->addWidget(band);
}

void DropoutApp::_build_folder_section(QVBoxLayout* root) {
    QWidget* section = make_section(DARK_BG, this);
    auto* column = new QVBoxLayout(section);
    // The section's 16/8 outer margins share its background, so they are
    // folded into the padding.
    _folder_column = column;
    column->setContentsMargins(20, 16, 20, 8);
    column->setSpacing(0);

    column->addWidget(make_label(QStringLiteral("WAV FOLDER"), arial(8), TEXT_DIM, section));
    column->addSpacing(6);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    _folder = new QLineEdit(section);
    _folder->setFont(arial(10));
    _folder->setStyleSheet(entry_style_sheet());
    _folder->setAccessibleName(QStringLiteral("WAV FOLDER"));
    connect(_folder, &QLineEdit::returnPressed, this, &DropoutApp::_start_scan);
    connect(_folder, &QLineEdit::textChanged, this, &DropoutApp::_show_summary);
    row->addWidget(_folder, 1);
    row->addSpacing(8);
    _btn_browse = _make_button(section, QStringLiteral("Browse"), &DropoutApp::_browse);
    row->addWidget(_btn_browse);
    column->addLayout(row);

    root->addWidget(section);
}

void DropoutApp::_build_run_row(QVBoxLayout* root) {
    QWidget* section = make_section(DARK_BG, this);
    auto* row = new QHBoxLayout(section);
    _run_row = row;
    row->setContentsMargins(20, 0, 20, 14);
    row->setSpacing(0);

    row->addWidget(make_label(QStringLiteral("FPS"), arial(8), TEXT_DIM, section));
    row->addSpacing(8);
    _fps = new QLineEdit(QString::number(DEFAULT_FPS), section);
    _fps->setFont(arial(10));
    _fps->setStyleSheet(entry_style_sheet());
    _fps->setAccessibleName(QStringLiteral("FPS"));
    _fps->setToolTip(QString::fromUtf8(FPS_TOOLTIP));
    connect(_fps, &QLineEdit::returnPressed, this, &DropoutApp::_start_scan);
    connect(_fps, &QLineEdit::textChanged, this, &DropoutApp::_show_summary);
    // Six average characters wide, plus the 6-pixel border on each side.
    _fps->setFixedWidth(QFontMetrics(_fps->font()).horizontalAdvance(QLatin1Char('0')) * 6 + 2 * 6);
    row->addWidget(_fps);
    row->addSpacing(8);
    _btn_detection = _make_button(section, QStringLiteral("Detection\u2026"), &DropoutApp::_edit_detection);
    row->addWidget(_btn_detection);
    row->addSpacing(24);

    _btn_run = _make_button(section, QString::fromUtf8(RUN_LABEL), &DropoutApp::_start_scan, true);
    row->addWidget(_btn_run);
    row->addSpacing(12);
    _btn_stop = _make_button(section, QStringLiteral("Stop"), &DropoutApp::_stop_scan);
    _btn_stop->setEnabled(false);
    row->addWidget(_btn_stop);
    row->addSpacing(12);
    _btn_export = _make_button(section, QStringLiteral("Export CSV"), &DropoutApp::_export_csv);
    _btn_export->setEnabled(false);
    row->addWidget(_btn_export);
    row->addSpacing(1);
    _btn_export_menu = _make_export_menu(section);
    row->addWidget(_btn_export_menu);
    row->addSpacing(20);

    _lbl_summary = make_label(QString(), arial(9), TEXT_DIM, section);
    row->addWidget(_lbl_summary, 1);

    root->addWidget(section);

    // Under the toolbar, while the rule is not the standard one: no scan by
    // a tuned rule may pass for a standard one.
    _lbl_detection = make_label(QString(), arial(9), TEXT_WARN, this);
    _lbl_detection->setContentsMargins(20, 0, 20, 10);
    _lbl_detection->setAccessibleName(QStringLiteral("Detection rule"));
    paint_background(_lbl_detection, DARK_BG);
    _lbl_detection->hide();
    root->addWidget(_lbl_detection);
}

void DropoutApp::_edit_detection() {
    if (const std::optional<DetectionSettings> chosen = _dialogs->edit_detection(_detection)) _set_detection(*chosen);
}

void DropoutApp::_set_detection(const DetectionSettings& settings) {
    // Results found by another rule are not shown under this one's line.
    if (settings != _detection && !_running && !_summary_text.isEmpty()) {
        _clear_results();
        _log_write(QStringLiteral("Detection changed: run the scan again for results by the new rule."), LogTag::dim);
    }
    _detection = settings;
    _lbl_detection->setText(QString::fromStdString(describe_detection(settings)));
    _lbl_detection->setVisible(!settings.is_default());
    if (_save_timer) _settings_changed();
}

void DropoutApp::_build_progress_section(QVBoxLayout* root) {
    QWidget* section = make_section(DARK_BG, this);
    auto* column = new QVBoxLayout(section);
    _progress_column = column;
    column->setContentsMargins(20, 12, 20, 6);
    column->setSpacing(0);

    _progress = new QProgressBar(section);
    _progress->setObjectName(QString::fromLatin1(PROGRESS_STYLE));
    _progress->setOrientation(Qt::Horizontal);
    _progress->setRange(0, 100);
    _progress->setValue(0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(14);
    _progress->setStyleSheet(progress_style_sheet());
    _progress->setAccessibleName(QStringLiteral("Scan progress"));
    column->addWidget(_progress);
    column->addSpacing(5);

    _lbl_progress = make_label(QString(), arial(8), TEXT_DIM, section);
    _lbl_progress->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(_lbl_progress);

    root->addWidget(section);
}

void DropoutApp::_build_panes(QVBoxLayout* root) {
    QWidget* section = make_section(DARK_BG, this);
    auto* frame = new QVBoxLayout(section);
    _panes_frame = frame;
    frame->setContentsMargins(20, 6, 20, 14);
    frame->setSpacing(0);

    auto* split = new PanesSplitter([this] { _fit_split(); }, section);
    _split = split;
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

    _log = new LogView(log_pane);
    _log->setFont(courier_new(9));
    _log->setStyleSheet(log_style_sheet());
    _log->setAccessibleName(QStringLiteral("SCAN LOG"));
    log_column->addWidget(_log, 1);

    split->addWidget(log_pane);
    _results_pane = new ResultsPane(*_dialogs, split);
    split->addWidget(_results_pane);
    _results_pane->set_status_reporter([this](const QString& text) { _show_status(text); });
    _results_pane->set_marks_store(review_marks_path());
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({LOG_WIDTH, 626});
    connect(split, &QSplitter::splitterMoved, this, [this] {
        if (!_fitting_split) _log_width = _split->sizes().value(0, LOG_WIDTH);
    });

    frame->addWidget(split, 1);
    root->addWidget(section, 1);
}

void DropoutApp::_build_status_bar(QVBoxLayout* root) {
    QWidget* bar = make_section(HEADER_BG, this);
    auto* row = new QHBoxLayout(bar);
    _status_row = row;
    row->setContentsMargins(20, 5, 20, 5);
    _lbl_status = make_label(QString::fromUtf8(READY_STATUS), arial(8), TEXT_DIM, bar);
    _lbl_status->setAccessibleName(QStringLiteral("Status"));
    row->addWidget(_lbl_status, 1);
    _status_timer = new QTimer(this);
    _status_timer->setSingleShot(true);
    _status_timer->setInterval(STATUS_MESSAGE_MS);
    connect(_status_timer, &QTimer::timeout, this, [this] { _lbl_status->setText(QString::fromUtf8(READY_STATUS)); });
    row->addStretch(1);
    row->addWidget(make_label(QStringLiteral("v") + QString::fromUtf8(gapwarden::VERSION), arial(8), BORDER, bar));
    root->addWidget(bar);
}

QPushButton* DropoutApp::_make_button(QWidget* parent, const QString& text, void (DropoutApp::*command)(),
                                      bool primary) {
    auto* button = new QPushButton(parent);
    _set_button_text(button, text);
    button->setFlat(true);
    button->setFont(primary ? arial(11, true) : arial(8));
    button->setStyleSheet(button_style_sheet(primary));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, command);
    // Enter on a focused button presses it, as Space does.
    button->installEventFilter(this);
    return button;
}

void DropoutApp::_set_button_text(QPushButton* button, const QString& text) {
    button->setText(text);
    button->setAccessibleName(QString(text).remove(QChar(0x25B6)).trimmed());
}

void DropoutApp::_show_status(const QString& text) {
    _lbl_status->setText(text);
    _status_timer->start();
}

void DropoutApp::_fit_split() {
    if (_fitting_split) return;
    const QList<int> sizes = _split->sizes();
    if (sizes.size() != 2) return;
    const int total = sizes[0] + sizes[1];
    if (total <= 0) return;
    // Room for the results first, then the log as wide as the user had it.
    const int room = total - _results_pane->full_width();
    const int log = std::clamp(room, LOG_MIN_WIDTH, std::max(LOG_MIN_WIDTH, _log_width));
    if (log == sizes[0]) return;
    _fitting_split = true;
    _split->setSizes({log, total - log});
    _fitting_split = false;
    _fitted_log = _split->sizes().value(0);
}

void DropoutApp::_log_write(const QString& text, LogTag tag) {
    _log->append_coloured(text + QLatin1Char('\n'), colour(tag_colour(tag)));
}

void DropoutApp::_log_clear() { _log->clear(); }

void DropoutApp::_add_table_row(const DropoutRecord& d) { _results_pane->add_record(d); }

void DropoutApp::_clear_table() { _results_pane->clear(); }

void DropoutApp::_sort_by(Column col) { _results_pane->sort_by(col); }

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
    _folder->setText(folder);
    event->acceptProposedAction();
}

void DropoutApp::_browse() {
    const QString chosen = _dialogs->choose_folder(QStringLiteral("Select WAV Folder"), _dialog_folder());
    if (!chosen.isEmpty()) _folder->setText(QDir::toNativeSeparators(chosen));
}

QString DropoutApp::_folder_path() const {
    QString text = _folder->text().trimmed();
    if (text.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        const QUrl url(text);
        if (url.isLocalFile()) text = url.toLocalFile();
    } else if (text == QStringLiteral("~") || text.startsWith(QStringLiteral("~/"))) {
        text = QDir::homePath() + text.mid(1);
    }
    return QDir::toNativeSeparators(text);
}

QString DropoutApp::_dialog_folder() const {
    const QString path = _folder_path();
    return !path.isEmpty() && QFileInfo(path).isDir() ? path : QString();
}

QString DropoutApp::_report_folder() const {
    if (!_last_report_folder.isEmpty() && QFileInfo(_last_report_folder).isDir()) return _last_report_folder;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return QDir::toNativeSeparators(documents);
    return QDir::toNativeSeparators(QDir::homePath());
}

void DropoutApp::_remember_report_folder(const QString& folder) {
    _last_report_folder = QDir::toNativeSeparators(folder);
    _settings_changed();
}

void DropoutApp::set_folder_text(const QString& text) { _folder->setText(text); }

bool DropoutApp::eventFilter(QObject* watched, QEvent* event) {
    // The menu of export formats is there whenever Export CSV is.
    if (watched == _btn_export && event->type() == QEvent::EnabledChange && _btn_export_menu)
        _btn_export_menu->setEnabled(_btn_export->isEnabled());
    // A text field asks first for the keys it edits with; the window's own
    // keys are not given to it, so they press their buttons from there too.
    if (event->type() == QEvent::ShortcutOverride && qobject_cast<QLineEdit*>(watched)) {
        const QKeySequence keys(static_cast<QKeyEvent*>(event)->keyCombination());
        if (std::find(_window_keys.begin(), _window_keys.end(), keys) != _window_keys.end()) return true;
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
    _settings = std::move(settings);
    if (!_settings) return;
    using namespace settings_keys;
    QSettings& s = *_settings;
    if (s.contains(QLatin1String(FOLDER))) _folder->setText(s.value(QLatin1String(FOLDER)).toString());
    if (s.contains(QLatin1String(FPS))) _fps->setText(s.value(QLatin1String(FPS)).toString());
    _last_report_folder = s.value(QLatin1String(REPORT_FOLDER)).toString();
    if (s.contains(QLatin1String(GEOMETRY))) restoreGeometry(s.value(QLatin1String(GEOMETRY)).toByteArray());
    if (s.contains(QLatin1String(SPLIT))) _split->restoreState(s.value(QLatin1String(SPLIT)).toByteArray());
    _set_detection(restored_detection(s));
    if (const int set = s.value(QLatin1String(LOG_WIDTH_SET)).toInt(); set >= LOG_MIN_WIDTH) _log_width = set;
    _results_pane->restore_column_widths(s.value(QLatin1String(COLUMN_WIDTHS)).toMap());
    // A column this version does not show is passed over.
    const std::optional<Column> column = column_named(s.value(QLatin1String(SORT_COLUMN)).toString().toStdString());
    if (column && std::find(TABLE_COLUMNS.begin(), TABLE_COLUMNS.end(), *column) != TABLE_COLUMNS.end())
        _results_pane->restore_sort(*column, s.value(QLatin1String(SORT_DESCENDING)).toBool());
}

void DropoutApp::_save_settings() {
    if (!_settings) return;
    using namespace settings_keys;
    QSettings& s = *_settings;
    s.setValue(QLatin1String(FOLDER), _folder->text());
    s.setValue(QLatin1String(FPS), _fps->text());
    if (!_last_report_folder.isEmpty()) s.setValue(QLatin1String(REPORT_FOLDER), _last_report_folder);
    s.setValue(QLatin1String(GEOMETRY), saveGeometry());
    s.setValue(QLatin1String(SPLIT), _split->saveState());
    save_detection(s, _detection);
    // A log narrowed for the results' sake is not the width the user chose.
    const int log = _split->sizes().value(0);
    s.setValue(QLatin1String(LOG_WIDTH_SET), log == _fitted_log ? _log_width : log);
    s.setValue(QLatin1String(COLUMN_WIDTHS), _results_pane->column_widths());
    if (const std::optional<Column> column = _results_pane->sort_column()) {
        s.setValue(QLatin1String(SORT_COLUMN),
                   QString::fromUtf8(column_info(*column).key.data(),
                                     static_cast<qsizetype>(column_info(*column).key.size())));
        s.setValue(QLatin1String(SORT_DESCENDING), _results_pane->sort_descending());
    } else {
        s.remove(QLatin1String(SORT_COLUMN));
        s.remove(QLatin1String(SORT_DESCENDING));
    }
    s.sync();
}

// ---------------------------------------------------------------------------
// The scan controller: input checks, the worker thread and the tasks it
// posts back to the UI thread.

void DropoutApp::_start_scan() {
    const std::string folder_text = _folder->text().toStdString();
    // "~/..." and a pasted file:// address name the folder they stand for;
    // a message still quotes the text as typed.
    const QString folder_path = _folder_path();
    const std::string fps_text = _fps->text().toStdString();
    const CheckedInput checked = check_scan_input(folder_path.toStdString(), fps_text);
    if (const std::optional<InputProblem> problem = checked.problem) {
        const QString text = QString::fromStdString(input_problem_text(*problem, folder_text));
        switch (*problem) {
            case InputProblem::no_folder: _dialogs->warning(QStringLiteral("No folder"), text); break;
            case InputProblem::folder_not_found: _dialogs->error(QStringLiteral("Not found"), text); break;
            case InputProblem::invalid_fps: _dialogs->error(QStringLiteral("Invalid FPS"), text); break;
        }
        return;
    }
    if (_running) return;

    _running = true;
    _stopping = false;
    // Stop is ready before Run Scan goes grey: a scan started from the
    // keyboard hands the focus on to Stop, not down the window to the log.
    const bool focus_on_run = _btn_run->hasFocus();
    _btn_stop->setEnabled(true);
    if (focus_on_run) _btn_stop->setFocus(Qt::OtherFocusReason);
    _focus_parked = nullptr;
    _btn_run->setEnabled(false);
    _set_button_text(_btn_run, QString::fromUtf8(SCANNING_LABEL));
    _btn_export->setEnabled(false);
    _btn_browse->setEnabled(false);
    // The running scan keeps the rule it started with.
    _btn_detection->setEnabled(false);
    _log_clear();
    _clear_table();
    _timeline_files.clear();
    _scanned_files.clear();
    _scanned_folder = checked.input.folder;
    _scanned_fps = _fps->text().trimmed();
    _summary_text.clear();
    _show_summary();
    _results_pane->set_scanned_folders({_scanned_folder});
    _scanned_detection = _detection;
    _progress->setValue(0);

    // The worker gets its own copies: the entries stay editable meanwhile.
    const std::filesystem::path folder = checked.input.folder;
    const FrameRate fps = checked.input.fps;
    // The previous worker posted its last task already; this only reaps it.
    if (_worker.joinable()) _worker.join();
    const DetectionSettings detection = _detection;
    _reports = std::make_shared<ScanReports>();
    _reports_next = {};
    _worker = std::jthread([this, folder, fps, detection, reports = _reports](std::stop_token stop) {
        _run_scan(folder, fps, detection, reports, stop);
    });
}

void DropoutApp::_run_scan(const std::filesystem::path& folder, const FrameRate& fps,
                           const DetectionSettings& detection, std::shared_ptr<ScanReports> reports,
                           std::stop_token stop) {
    WindowScanSink sink(this, std::move(reports));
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

void DropoutApp::_set_progress_label(const QString& text) { _lbl_progress->setText(text); }

void DropoutApp::_set_progress(double percent) {
    _progress->setValue(static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0))));
}

void DropoutApp::_set_summary(const QString& text, const ScanTally& tally) {
    _summary_text = text;
    // An incomplete scan must not look clean, whatever the checked files gave.
    // A card of files that are all mix was not checked either: grey, not green.
    _summary_colour = !tally.complete()                          ? TEXT_BAD
                      : tally.dropouts > 0 || tally.faults() > 0 ? TEXT_WARN
                      : tally.nothing_to_check()                 ? TEXT_DIM
                                                                 : TEXT_GOOD;
    _show_summary();
}

void DropoutApp::_add_timeline_file(const TimelineFile& file) { _timeline_files.push_back(file); }

void DropoutApp::_clear_results() {
    _clear_table();
    _timeline_files.clear();
    _scanned_files.clear();
    _summary_text.clear();
    _show_summary();
    _btn_export->setEnabled(false);
}

QString DropoutApp::_results_elsewhere() const {
    if (_running || _summary_text.isEmpty()) return {};
    const bool folder = std::filesystem::path(_folder_path().toStdString()) != _scanned_folder;
    const bool fps = _fps->text().trimmed() != _scanned_fps;
    if (folder && fps) return QStringLiteral("another folder and frame rate");
    if (folder) return QStringLiteral("another folder");
    if (fps) return QStringLiteral("another frame rate");
    return {};
}

void DropoutApp::_show_summary() {
    // Once the folder or the frame rate has changed, the rows are those of
    // the last scan, not of what the fields say: the summary says so until
    // the next scan (or until the fields say again what was scanned).
    const QString elsewhere = _results_elsewhere();
    if (elsewhere.isEmpty()) {
        _lbl_summary->setText(_summary_text);
        paint_text(_lbl_summary, _summary_colour ? _summary_colour : TEXT_DIM);
        return;
    }
    _lbl_summary->setText(
        QStringLiteral("%1 \u2014 the last scan, of %2; Run Scan to check it").arg(_summary_text, elsewhere));
    paint_text(_lbl_summary, TEXT_DIM);
}

void DropoutApp::_add_scanned_file(ScannedFile file) { _scanned_files.push_back(std::move(file)); }

void DropoutApp::_take_scan_reports(const std::shared_ptr<ScanReports>& reports) {
    // A scan stopped or ended since: its last wake-up finds nothing to do.
    if (reports != _reports || _reports_timer->isActive()) return;
    using namespace std::chrono;
    const auto wait = duration_cast<milliseconds>(_reports_next - steady_clock::now());
    _reports_timer->start(static_cast<int>(std::max<milliseconds::rep>(0, wait.count())));
}

void DropoutApp::_work_off_scan_reports() {
    if (!_reports) return;
    using namespace std::chrono;
    const auto began = steady_clock::now();
    // The reports may end the scan (and let go of _reports) as they run.
    const std::shared_ptr<ScanReports> reports = _reports;
    for (ScanReport& report : reports->take()) _reports_waiting.push_back(std::move(report));
    std::vector<DropoutRecord> rows;
    const auto show_rows = [&] {
        if (!rows.empty()) _results_pane->add_records(std::exchange(rows, {}));
    };
    std::vector<ScanLogLine> lines;
    const auto show_lines = [&] {
        for (const ScanLogLine& line : lines) _log_write(line.text, line.tag);
        lines.clear();
    };
    while (!_reports_waiting.empty()) {
        ScanReport& report = _reports_waiting.front();
        if (auto* record = std::get_if<DropoutRecord>(&report)) {
            rows.push_back(std::move(*record));
        } else if (auto* line = std::get_if<ScanLogLine>(&report)) {
            lines.push_back(std::move(*line));
        } else {
            // A task stands between two files' reports: a turn may end
            // here, so that it never shows half a file.
            if (rows.size() >= ROWS_PER_TURN) break;
            ScanTask task = std::move(std::get<ScanTask>(report));
            _reports_waiting.pop_front();
            show_lines();
            if (task.after_rows) show_rows();
            task.run();
            // The task may have ended the scan, and with it the waiting reports.
            continue;
        }
        _reports_waiting.pop_front();
    }
    show_lines();
    show_rows();
    const auto cost = steady_clock::now() - began;
    _reports_next = steady_clock::now() + std::max<steady_clock::duration>(milliseconds(16), 2 * cost);
    if (!_reports_waiting.empty() && _reports == reports) _take_scan_reports(reports);
}

void DropoutApp::_stop_scan() {
    if (!_running || _stopping) return;
    _stopping = true;
    // Stop goes grey until the scan has wound down; meanwhile the focus
    // waits beside it, and goes on to Run Scan once that is back.
    if (_btn_stop->hasFocus()) {
        _focus_parked = _btn_stop->parentWidget();
        _focus_parked->setFocus(Qt::OtherFocusReason);
    }
    _btn_stop->setEnabled(false);
    // The worker notices within one block of audio; what it reported and
    // the window has not shown yet is let go, so the stop holds at once
    // however far the window trails the worker.
    _worker.request_stop();
    if (_reports) _reports->close();
    _reports_waiting.clear();
    _scan_stopped();
}

void DropoutApp::_scan_stopped() {
    // The rows shown are every dropout the window had shown when the user
    // stopped, in the table's order: they are the results.
    _log_write(QStringLiteral("Scan stopped."), LogTag::warn);
    _lbl_progress->setText(QStringLiteral("Scan stopped."));
    // Amber whatever was found: a stopped scan has not checked everything.
    const std::vector<DropoutRecord>& rows = _results_pane->records();
    const auto dropouts =
        std::count_if(rows.begin(), rows.end(), [](const DropoutRecord& r) { return r.kind == FindingKind::dropout; });
    _summary_text = QStringLiteral("%1 dropout(s) found (stopped)").arg(dropouts);
    _summary_colour = TEXT_WARN;
    _show_summary();
    _finish_scan();
}

void DropoutApp::_finish_scan() {
    _running = false;
    _reports.reset();
    _reports_waiting.clear();
    _reports_timer->stop();
    _stopping = false;
    const bool focus_to_run = _btn_stop->hasFocus() || (_focus_parked && _focus_parked->hasFocus());
    _focus_parked = nullptr;
    _btn_run->setEnabled(true);
    if (focus_to_run) _btn_run->setFocus(Qt::OtherFocusReason);
    _btn_stop->setEnabled(false);
    _set_button_text(_btn_run, QString::fromUtf8(RUN_AGAIN_LABEL));
    _btn_browse->setEnabled(true);
    _btn_detection->setEnabled(true);
    if (!_results_pane->records().empty()) _btn_export->setEnabled(true);
    // A card without a dropout has its QC report too.
    if (!_scanned_files.empty()) _btn_export_menu->setEnabled(true);
}

void DropoutApp::_stop_worker() {
    if (!_worker.joinable()) return;
    _worker.request_stop();
    _worker.join();
}

void DropoutApp::closeEvent(QCloseEvent* event) {
    // Closing ends the program, also mid-scan: the worker stops within one
    // block of audio, and the tasks it already posted die with the window.
    _stop_worker();
    _save_settings();
    event->accept();
}

}  // namespace gapwarden
