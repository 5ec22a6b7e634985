#include "dropout_app.h"

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QSettings>
#include <QShortcut>
#include <QUrl>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include "dialogs.h"
#include "fonts.h"
#include "log_view.h"
#include "logo.h"
#include "palette.h"
#include "record_sort.h"
#include "resources.h"
#include "results_model.h"
#include "results_view.h"
#include "scan_roots.h"
#include "dropout_viewer.h"
#include "theme.h"
#include "version.h"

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

// A cell as one field of tab-separated text: tabs and line breaks would
// split it, so they become blanks.
QString tsv_field(QString text) {
    for (QChar& c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
    return text;
}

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

DropoutApp::DropoutApp(std::unique_ptr<Dialogs> dialogs, QString icon_dir, QWidget* parent)
    : QWidget(parent), _dialogs(std::move(dialogs)), _icon_dir(std::move(icon_dir)) {
    if (!_dialogs) _dialogs = std::make_unique<QtDialogs>(this);
    if (_icon_dir.isEmpty()) _icon_dir = resource_dir();

    setWindowTitle(QString::fromUtf8(APP_TITLE));
    resize(1100, 720);
    setMinimumSize(800, 560);
    paint_background(this, DARK_BG);
    _set_app_icon();
    _build_ui();
    setAcceptDrops(true);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &DropoutApp::_stop_scan);
}

DropoutApp::~DropoutApp() { _stop_worker(); }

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
}

void DropoutApp::_build_header(QVBoxLayout* root) {
    QWidget* header = make_section(HEADER_BG, this);
    auto* row = new QHBoxLayout(header);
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
    title_block->addWidget(
        make_label(QStringLiteral("ZEFT / ZOOM F8N WAV SCANNER"), arial(8), TEXT_DIM, header));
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
    row->setContentsMargins(20, 0, 20, 14);
    row->setSpacing(0);

    row->addWidget(make_label(QStringLiteral("FPS"), arial(8), TEXT_DIM, section));
    row->addSpacing(8);
    _fps = new QLineEdit(QString::number(DEFAULT_FPS), section);
    _fps->setFont(arial(10));
    _fps->setStyleSheet(entry_style_sheet());
    _fps->setAccessibleName(QStringLiteral("FPS"));
    connect(_fps, &QLineEdit::returnPressed, this, &DropoutApp::_start_scan);
    // Six average characters wide, plus the 6-pixel border on each side.
    _fps->setFixedWidth(QFontMetrics(_fps->font()).horizontalAdvance(QLatin1Char('0')) * 6 + 2 * 6);
    row->addWidget(_fps);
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
    row->addSpacing(20);

    _lbl_summary = make_label(QString(), arial(9), TEXT_DIM, section);
    row->addWidget(_lbl_summary, 1);

    root->addWidget(section);
}

void DropoutApp::_build_progress_section(QVBoxLayout* root) {
    QWidget* section = make_section(DARK_BG, this);
    auto* column = new QVBoxLayout(section);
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
    frame->setContentsMargins(20, 6, 20, 14);
    frame->setSpacing(0);

    auto* split = new QSplitter(Qt::Horizontal, section);
    _split = split;
    paint_background(split, BORDER);
    split->setHandleWidth(4);
    split->setChildrenCollapsible(false);
    split->setStyleSheet(split_style_sheet());

    // Log pane.
    QWidget* log_pane = make_section(PANEL_BG, split);
    log_pane->setMinimumWidth(200);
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
    split->addWidget(_build_results_pane());
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({430, 626});

    frame->addWidget(split, 1);
    root->addWidget(section, 1);
}

QWidget* DropoutApp::_build_results_pane() {
    QWidget* pane = make_section(PANEL_BG, nullptr);
    pane->setMinimumWidth(300);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QWidget* strip = make_section(HEADER_BG, pane);
    auto* strip_row = new QHBoxLayout(strip);
    strip_row->setContentsMargins(10, 6, 10, 6);
    QLabel* caption = make_label(QStringLiteral("RESULTS"), arial(8), TEXT_DIM, strip);
    strip_row->addWidget(caption);
    strip_row->addStretch(1);
    // Opens and closes the dropout inspector below the table; no taller
    // than the caption, so the strip keeps the log strip's height.
    _btn_inspect = new QPushButton(QStringLiteral("Inspector"), strip);
    _btn_inspect->setCheckable(true);
    _btn_inspect->setFlat(true);
    _btn_inspect->setFont(arial(8));
    _btn_inspect->setCursor(Qt::PointingHandCursor);
    _btn_inspect->setAccessibleName(QStringLiteral("Inspector"));
    _btn_inspect->setToolTip(QStringLiteral("Show the level around the selected dropout"));
    _btn_inspect->setStyleSheet(
        button_style_sheet(false) +
        QStringLiteral("QPushButton { padding: 0px 8px; background-color: %1; border-color: %1; }"
                       "QPushButton:checked { color: %2; }")
            .arg(QLatin1String(HEADER_BG), QLatin1String(WHITE)));
    _btn_inspect->setFixedHeight(caption->sizeHint().height());
    strip_row->addWidget(_btn_inspect);
    column->addWidget(strip);

    // The table keeps an 8-pixel margin on its left, in the pane's colour.
    auto* table_box = make_section(PANEL_BG, pane);
    auto* body = new QHBoxLayout(table_box);
    body->setContentsMargins(8, 0, 0, 0);
    body->setSpacing(0);

    _table = new ResultsModel(this);
    _tree = new QTreeView(pane);
    _tree->setObjectName(QString::fromLatin1(TABLE_STYLE));
    _tree->setModel(_table);
    _tree->setRootIsDecorated(false);
    _tree->setItemsExpandable(false);
    _tree->setIndentation(0);
    _tree->setUniformRowHeights(true);
    // No focus frame across the current row: over the selection it would
    // tint the flat band.
    _tree->setAllColumnsShowFocus(false);
    _tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _tree->setItemDelegate(new ResultsDelegate(_tree));
    _tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    _tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _tree->setFrameShape(QFrame::NoFrame);
    _tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _tree->setSortingEnabled(false);  // sorting rearranges _results instead
    _tree->setFont(arial(9));
    _tree->setStyleSheet(table_style_sheet());
    _tree->setAccessibleName(QStringLiteral("RESULTS"));

    // Copy works with the table focused; the same actions fill the row menu.
    _act_copy = new QAction(QStringLiteral("Copy"), _tree);
    _act_copy->setShortcut(QKeySequence::Copy);
    _act_copy->setShortcutContext(Qt::WidgetShortcut);
    connect(_act_copy, &QAction::triggered, this, &DropoutApp::_copy_rows);
    _tree->addAction(_act_copy);
    _act_copy_tc = new QAction(QStringLiteral("Copy start timecode"), _tree);
    connect(_act_copy_tc, &QAction::triggered, this, &DropoutApp::_copy_start_tc);
    _act_open_folder = new QAction(QStringLiteral("Open containing folder"), _tree);
    connect(_act_open_folder, &QAction::triggered, this, &DropoutApp::_open_containing_folder);
    _tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!_tree->indexAt(at).isValid()) return;
        QMenu* menu = _build_row_menu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(_tree->viewport()->mapToGlobal(at));
    });

    QHeaderView* heading = _tree->header();
    heading->setObjectName(QString::fromLatin1(HEADING_STYLE));
    heading->setFont(arial(8, true));
    heading->setSectionsClickable(true);
    heading->setSectionsMovable(false);
    heading->setHighlightSections(false);
    heading->setStretchLastSection(false);
    heading->setMinimumSectionSize(MIN_COLUMN_WIDTH);
    heading->setSortIndicatorShown(false);
    for (int i = 0; i < static_cast<int>(RESULT_COLUMNS.size()); ++i) {
        heading->resizeSection(i, RESULT_COLUMNS[i].width);
        heading->setSectionResizeMode(i, QHeaderView::Interactive);
    }
    // Only the file column takes up or gives back width as the pane changes.
    new FileColumnFit(_tree);
    connect(heading, &QHeaderView::sectionClicked, this, [this](int section) {
        if (section >= 0 && section < static_cast<int>(RESULT_COLUMNS.size()))
            _sort_by(RESULT_COLUMNS[section].key);
    });

    body->addWidget(_tree, 1);

    // The inspector shares the pane's height with the table; closed at
    // first, so the pane looks as it always did.
    _results_split = new QSplitter(Qt::Vertical, pane);
    paint_background(_results_split, BORDER);
    _results_split->setHandleWidth(4);
    _results_split->setChildrenCollapsible(false);
    _results_split->setStyleSheet(split_style_sheet());
    _results_split->addWidget(table_box);
    _inspector = new DropoutViewer(_results_split);
    _results_split->addWidget(_inspector);
    _results_split->setStretchFactor(0, 1);
    _results_split->setStretchFactor(1, 0);
    _inspector->hide();
    column->addWidget(_results_split, 1);

    connect(_btn_inspect, &QPushButton::toggled, this, &DropoutApp::_show_inspector);
    connect(_inspector->close_button(), &QPushButton::clicked, this, [this] { _btn_inspect->setChecked(false); });
    connect(_tree->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { _inspect_current(); });
    connect(_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { _inspect_current(); });
    connect(_table, &QAbstractItemModel::modelReset, this, [this] { _inspect_current(); });
    return pane;
}

void DropoutApp::_show_inspector(bool open) {
    if (_btn_inspect->isChecked() != open) _btn_inspect->setChecked(open);
    _inspector->setVisible(open);
    if (open) {
        const int total = std::max(300, _results_split->height());
        _results_split->setSizes({total - std::min(260, total / 2), std::min(260, total / 2)});
        _prompt_shown = false;  // whatever is selected is new to the pane
        _inspect_current();
    } else {
        _inspector->stop_playing();
    }
}

void DropoutApp::_inspect_current() {
    if (!_inspector->isVisible()) return;
    const QModelIndex current = _tree->currentIndex();
    const bool selected = current.isValid() && _tree->selectionModel()->isRowSelected(current.row(), {});
    if (!selected) {
        if (!_prompt_shown)
            _inspector->show_message(QStringLiteral("Select a dropout to see the level around it."));
        _prompt_shown = true;
        _inspected = std::nullopt;
        return;
    }
    const DropoutRecord& record = _table->record(current.row());
    if (_inspected && *_inspected == record) return;
    _prompt_shown = false;
    _inspected = record;
    const ScannedSource source = _source_of(record.file);
    _inspector->inspect(source.path, record, source.rate);
}

ScannedSource DropoutApp::_source_of(const std::string& rel) const {
    if (const auto found = _scanned_files.find(rel); found != _scanned_files.end()) return found->second;
    // A file the scan did not note: looked for under the scanned folder, at the scan's rate.
    const QString file = QDir(_scan_folder).filePath(QString::fromStdString(rel));
    return ScannedSource{std::filesystem::path(QFile::encodeName(file).toStdString()), _scan_fps};
}

void DropoutApp::_build_status_bar(QVBoxLayout* root) {
    QWidget* bar = make_section(HEADER_BG, this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 5, 20, 5);
    row->addWidget(make_label(QStringLiteral("Ready."), arial(8), TEXT_DIM, bar));
    row->addStretch(1);
    row->addWidget(make_label(QStringLiteral("v") + QString::fromUtf8(gapwarden::VERSION), arial(8), BORDER, bar));
    root->addWidget(bar);
}

QPushButton* DropoutApp::_make_button(QWidget* parent, const QString& text,
                                      void (DropoutApp::*command)(), bool primary) {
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

void DropoutApp::_log_write(const QString& text, LogTag tag) {
    _log->append_coloured(text + QLatin1Char('\n'), colour(tag_colour(tag)));
}

void DropoutApp::_log_clear() { _log->clear(); }

void DropoutApp::_add_table_row(const DropoutRecord& d) {
    // Once the user has sorted the rows of a running scan, later rows go to
    // their sorted place instead of the end.
    if (_running && _table_sorted && _sort_col)
        _table->insert_sorted(d, *_sort_col, _sort_rev);
    else
        _table->append(d);
}

void DropoutApp::_clear_table() {
    _table->clear();
    _table_sorted = false;
    _show_sort_indicator();
}

void DropoutApp::_show_sort_indicator() {
    QHeaderView* heading = _tree->header();
    // The arrow shows only while the rows are in that order: a new scan's
    // rows arrive in scan order until the next click.
    const bool sorted = _sort_col && _table_sorted;
    int section = -1;
    for (int i = 0; sorted && i < static_cast<int>(RESULT_COLUMNS.size()); ++i)
        if (RESULT_COLUMNS[i].key == *_sort_col) section = i;
    heading->setSortIndicatorShown(section >= 0);
    if (section >= 0) heading->setSortIndicator(section, _sort_rev ? Qt::DescendingOrder : Qt::AscendingOrder);
    _table->set_sort_mark(section, _sort_rev);
}

void DropoutApp::_sort_by(std::string_view col) {
    if (_sort_col && *_sort_col == col) {
        _sort_rev = !_sort_rev;
    } else {
        _sort_col = std::string(col);
        _sort_rev = false;
    }
    if (_running) {
        // The scan's list reaches _results only at its end; until then the
        // rows shown are all there is, so they are what gets sorted.
        _table->sort_rows(col, _sort_rev);
    } else {
        sort_records(_results, col, _sort_rev);
        // Redraw from _results: the stripes start again from the first row.
        _table->replace(_results);
    }
    _table_sorted = true;
    _show_sort_indicator();
}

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
    const QString chosen =
        _dialogs->choose_folder(QStringLiteral("Select WAV Folder"), _dialog_folder());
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

void DropoutApp::set_folder_text(const QString& text) { _folder->setText(text); }

namespace {

std::vector<int> selected_rows(const QTreeView* tree) {
    std::vector<int> rows;
    for (const QModelIndex& index : tree->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace

QString DropoutApp::_selected_rows_text() const {
    const std::vector<int> rows = selected_rows(_tree);
    if (rows.empty()) return {};
    QStringList lines;
    QStringList headings;
    for (const ResultColumn& column : RESULT_COLUMNS) headings << QString::fromLatin1(column.heading);
    lines << headings.join(QLatin1Char('\t'));
    for (int row : rows) {
        QStringList cells;
        for (const ResultColumn& column : RESULT_COLUMNS)
            cells << tsv_field(QString::fromStdString(record_text(_table->record(row), column.key)));
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString DropoutApp::_selected_start_tc_text() const {
    QStringList lines;
    for (int row : selected_rows(_tree)) lines << QString::fromStdString(_table->record(row).start_tc);
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void DropoutApp::_copy_rows() {
    const QString text = _selected_rows_text();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void DropoutApp::_copy_start_tc() {
    const QString text = _selected_start_tc_text();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void DropoutApp::_open_containing_folder() {
    const QModelIndex current = _tree->currentIndex();
    const std::vector<int> rows = selected_rows(_tree);
    const int row = current.isValid() ? current.row() : (rows.empty() ? -1 : rows.front());
    if (row < 0 || _scan_folder.isEmpty()) return;
    // The scan was handed its folder as UTF-8, so the path it read comes back the same way.
    const QString file = QString::fromStdString(_source_of(_table->record(row).file).path.string());
    _dialogs->open_folder(QDir::toNativeSeparators(QFileInfo(file).absolutePath()));
}

QMenu* DropoutApp::_build_row_menu() {
    auto* menu = new QMenu(this);
    menu->setStyleSheet(menu_style_sheet());
    menu->addAction(_act_copy);
    menu->addAction(_act_copy_tc);
    menu->addSeparator();
    menu->addAction(_act_open_folder);
    return menu;
}

bool DropoutApp::eventFilter(QObject* watched, QEvent* event) {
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
constexpr const char* SORT_COLUMN = "table/sort_column";
constexpr const char* SORT_DESCENDING = "table/sort_descending";
}  // namespace settings_keys

void DropoutApp::remember_in(std::unique_ptr<QSettings> settings) {
    _settings = std::move(settings);
    if (!_settings) return;
    using namespace settings_keys;
    QSettings& s = *_settings;
    if (s.contains(QLatin1String(FOLDER))) _folder->setText(s.value(QLatin1String(FOLDER)).toString());
    if (s.contains(QLatin1String(FPS))) _fps->setText(s.value(QLatin1String(FPS)).toString());
    if (s.contains(QLatin1String(GEOMETRY))) restoreGeometry(s.value(QLatin1String(GEOMETRY)).toByteArray());
    if (s.contains(QLatin1String(SPLIT))) _split->restoreState(s.value(QLatin1String(SPLIT)).toByteArray());
    const std::string column = s.value(QLatin1String(SORT_COLUMN)).toString().toStdString();
    for (const ResultColumn& known : RESULT_COLUMNS) {
        if (known.key != column) continue;
        _sort_col = column;
        _sort_rev = s.value(QLatin1String(SORT_DESCENDING)).toBool();
    }
}

void DropoutApp::_save_settings() {
    if (!_settings) return;
    using namespace settings_keys;
    QSettings& s = *_settings;
    s.setValue(QLatin1String(FOLDER), _folder->text());
    s.setValue(QLatin1String(FPS), _fps->text());
    s.setValue(QLatin1String(GEOMETRY), saveGeometry());
    s.setValue(QLatin1String(SPLIT), _split->saveState());
    if (_sort_col) {
        s.setValue(QLatin1String(SORT_COLUMN), QString::fromStdString(*_sort_col));
        s.setValue(QLatin1String(SORT_DESCENDING), _sort_rev);
    } else {
        s.remove(QLatin1String(SORT_COLUMN));
        s.remove(QLatin1String(SORT_DESCENDING));
    }
    s.sync();
}

}  // namespace gapwarden
