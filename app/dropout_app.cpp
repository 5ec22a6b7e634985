#include "dropout_app.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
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
    // Six average characters wide, plus the 6-pixel border on each side.
    _fps->setFixedWidth(QFontMetrics(_fps->font()).horizontalAdvance(QLatin1Char('0')) * 6 + 2 * 6);
    row->addWidget(_fps);
    row->addSpacing(24);

    _btn_run = _make_button(section, QString::fromUtf8(RUN_LABEL), &DropoutApp::_start_scan, true);
    row->addWidget(_btn_run);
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
    strip_row->addWidget(make_label(QStringLiteral("RESULTS"), arial(8), TEXT_DIM, strip));
    column->addWidget(strip);

    // The table keeps an 8-pixel margin on its left, in the pane's colour.
    auto* body = new QHBoxLayout;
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
    _tree->setSelectionMode(QAbstractItemView::SingleSelection);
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
    column->addLayout(body, 1);
    return pane;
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
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(primary ? arial(11, true) : arial(8));
    button->setStyleSheet(button_style_sheet(primary));
    button->setCursor(Qt::PointingHandCursor);
    // Screen readers get the words without the decorative play symbol.
    button->setAccessibleName(QString(text).remove(QChar(0x25B6)).trimmed());
    connect(button, &QPushButton::clicked, this, command);
    return button;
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

// The folder a drag from the file manager carries, or an empty text.
QString dragged_folder(const QMimeData* mime) {
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1) return {};
    const QUrl url = mime->urls().front();
    if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isDir()) return {};
    return QDir::toNativeSeparators(url.toLocalFile());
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
    const QString chosen = _dialogs->choose_folder(QStringLiteral("Select WAV Folder"));
    if (!chosen.isEmpty()) _folder->setText(QDir::toNativeSeparators(chosen));
}

}  // namespace gapwarden
