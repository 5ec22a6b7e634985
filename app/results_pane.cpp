// Building the results pane and wiring the table to the inspector.
#include "app/results_pane.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/dropout_viewer.h"
#include "app/fonts.h"
#include "app/level_plot.h"
#include "app/palette.h"
#include "app/results_filter.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app/theme.h"

namespace gapwarden {

namespace {

constexpr int TABLE_MARGIN = 8;

QWidget* make_section(const char* background, QWidget* parent) {
    auto* section = new QWidget(parent);
    paint_background(section, background);
    return section;
}

}  // namespace

ResultsPane::ResultsPane(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
    paint_background(this, PANEL_BG);
    setMinimumWidth(300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(build_header_strip());
    filter_bar_ = new FilterBar(this);
    column->addWidget(filter_bar_);

    // The inspector shares the pane's height with the table; closed at
    // first, so the pane looks as it always did.
    split_ = new QSplitter(Qt::Vertical, this);
    paint_background(split_, BORDER);
    split_->setHandleWidth(4);
    split_->setChildrenCollapsible(false);
    split_->setStyleSheet(split_style_sheet());
    QWidget* table = build_table();
    split_->addWidget(table);
    inspector_ = new DropoutViewer(split_);
    split_->addWidget(inspector_);
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 0);
    inspector_->hide();
    // However the split is dragged, five rows stay in view.
    table->setMinimumHeight(table_five_rows());
    column->addWidget(split_, 1);

    connect(btn_inspect_, &QPushButton::toggled, this, &ResultsPane::show_inspector);
    connect(inspector_->close_button(), &QPushButton::clicked, this, [this] { btn_inspect_->setChecked(false); });
    connect(tree_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { inspect_current(); });
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { inspect_current(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { inspect_current(); });
    filter_bar_->on_change([this] { apply_filter(); });
    // Ctrl+F goes to the search field from anywhere in the window.
    auto* find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        filter_bar_->search_box()->setFocus(Qt::ShortcutFocusReason);
        filter_bar_->search_box()->selectAll();
    });
    // The count of rows shown follows every change of the rows.
    const auto count = [this] { filter_bar_->show_count(filter_->rowCount(), model_->rowCount()); };
    connect(filter_, &QAbstractItemModel::rowsInserted, this, count);
    connect(filter_, &QAbstractItemModel::rowsRemoved, this, count);
    connect(filter_, &QAbstractItemModel::modelReset, this, count);
    connect(filter_, &QAbstractItemModel::layoutChanged, this, count);
    connect(model_, &QAbstractItemModel::rowsInserted, this, count);

    // Space plays from the table and from the plot; everywhere else it is
    // the focused control's own (a choice is made, a toggle flips, a
    // button is pressed).
    for (QWidget* from : {static_cast<QWidget*>(tree_), static_cast<QWidget*>(inspector_->plot())}) {
        auto* space = new QShortcut(QKeySequence(Qt::Key_Space), from);
        space->setContext(Qt::WidgetShortcut);
        connect(space, &QShortcut::activated, this, &ResultsPane::toggle_play);
    }
}

int ResultsPane::table_five_rows() const {
    return tree_->header()->sizeHint().height() + 5 * ROW_HEIGHT + tree_->horizontalScrollBar()->sizeHint().height() +
           2 * tree_->frameWidth();
}

QWidget* ResultsPane::build_header_strip() {
    QWidget* strip = make_section(HEADER_BG, this);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(10, 6, 10, 6);
    auto* caption = new QLabel(QStringLiteral("RESULTS"), strip);
    caption->setFont(arial(8));
    paint_text(caption, TEXT_DIM);
    row->addWidget(caption);
    row->addStretch(1);
    // Opens and closes the dropout inspector below the table; no taller
    // than the caption, so the strip keeps the log strip's height.
    btn_inspect_ = new QPushButton(QStringLiteral("Inspector"), strip);
    btn_inspect_->setCheckable(true);
    btn_inspect_->setFlat(true);
    btn_inspect_->setFont(arial(8));
    btn_inspect_->setCursor(Qt::PointingHandCursor);
    btn_inspect_->setAccessibleName(QStringLiteral("Inspector"));
    btn_inspect_->setToolTip(QStringLiteral("Show the level around the selected dropout"));
    btn_inspect_->setStyleSheet(
        button_style_sheet(false) +
        QStringLiteral("QPushButton { padding: 0px 8px; background-color: %1; border-color: %1; }"
                       "QPushButton:checked { color: %2; }")
            .arg(QLatin1String(HEADER_BG), QLatin1String(WHITE)));
    btn_inspect_->setFixedHeight(caption->sizeHint().height());
    row->addWidget(btn_inspect_);
    return strip;
}

QWidget* ResultsPane::build_table() {
    // The table keeps a margin on its left, in the pane's colour.
    QWidget* table_box = make_section(PANEL_BG, this);
    auto* body = new QHBoxLayout(table_box);
    body->setContentsMargins(TABLE_MARGIN, 0, 0, 0);
    body->setSpacing(0);

    model_ = new ResultsModel(this);
    filter_ = new ResultsFilter(model_, this);
    tree_ = new ResultsTree(table_box);
    tree_->setObjectName(QString::fromLatin1(TABLE_STYLE));
    tree_->setHeader(new ResultsHeader(tree_));
    tree_->setModel(filter_);
    tree_->setRootIsDecorated(false);
    tree_->setItemsExpandable(false);
    tree_->setIndentation(0);
    tree_->setUniformRowHeights(true);
    // No style focus frame across the current row: over the selection it
    // would tint the flat band. The view frames the current row itself.
    tree_->setAllColumnsShowFocus(false);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setItemDelegate(new ResultsDelegate(tree_));
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree_->setSortingEnabled(false);  // the pane sorts the model's rows itself
    tree_->setFont(arial(9));
    tree_->setStyleSheet(table_style_sheet());
    tree_->setAccessibleName(QStringLiteral("RESULTS"));

    build_row_actions();
    build_heading();
    body->addWidget(tree_, 1);
    return table_box;
}

void ResultsPane::build_heading() {
    QHeaderView* heading = tree_->header();
    heading->setObjectName(QString::fromLatin1(HEADING_STYLE));
    heading->setFont(arial(8, true));
    heading->setSectionsClickable(true);
    heading->setSectionsMovable(false);
    heading->setHighlightSections(false);
    heading->setStretchLastSection(false);
    heading->setMinimumSectionSize(MIN_COLUMN_WIDTH);
    heading->setSortIndicatorShown(false);
    size_sections(0, heading->count() - 1);
    // Only the file column takes up or gives back width as the pane changes.
    file_fit_ = new FileColumnFit(tree_);
    // The Fault column comes with the first row that is not a dropout, the
    // scene and take columns with the first row that has one.
    connect(model_, &QAbstractItemModel::columnsInserted, this, [this](const QModelIndex&, int first, int last) {
        size_sections(first, last);
        file_fit_->fit();
        show_sort_indicator();
    });
    connect(heading, &QHeaderView::sectionClicked, this, [this](int section) {
        if (section >= 0 && section < model_->columnCount()) sort_by(model_->column_at(section));
    });
}

const std::vector<DropoutRecord>& ResultsPane::records() const { return model_->rows(); }

std::vector<DropoutRecord> ResultsPane::records_in_scan_order() const { return model_->rows_in_arrival_order(); }

void ResultsPane::add_record(const DropoutRecord& record) { add_records({record}); }

void ResultsPane::add_records(std::vector<DropoutRecord> batch) {
    // Each row comes with the mark the user gave the same finding before.
    if (!marks_.empty())
        for (DropoutRecord& record : batch) record.review = marks_.mark_of(record);
    update_filter_choices(batch);
    if (sort_col_)
        model_->merge_sorted(std::move(batch), *sort_col_, sort_rev_);
    else
        model_->append(std::move(batch));
}

void ResultsPane::clear() {
    model_->clear();
    tracks_.clear();
    kinds_.clear();
    update_filter_choices({});
    load_marks();
}

void ResultsPane::load_marks() {
    marks_ = ReviewMarks();
    if (marks_store_.empty()) return;
    try {
        marks_ = load_review_marks(marks_store_);
    } catch (const std::exception& e) {
        if (report_status_)
            report_status_(QStringLiteral("Cannot read the review marks: %1").arg(QString::fromStdString(e.what())));
    }
}

void ResultsPane::update_filter_choices(const std::vector<DropoutRecord>& batch) {
    bool added = batch.empty();
    for (const DropoutRecord& record : batch) {
        added |= tracks_.insert(QString::fromStdString(record.track_name)).second;
        added |= kinds_.insert(finding_kind(record)).second;
    }
    if (!added) return;
    filter_bar_->set_choices(QStringList(tracks_.begin(), tracks_.end()), QStringList(kinds_.begin(), kinds_.end()));
}

void ResultsPane::apply_filter() {
    filter_->set_filter(filter_bar_->filter());
    filter_bar_->show_count(filter_->rowCount(), model_->rowCount());
    // The row the user was on stays in view when it is still shown.
    if (tree_->currentIndex().isValid()) tree_->scrollTo(tree_->currentIndex());
}

void ResultsPane::sort_by(Column column) { restore_sort(column, sort_col_ == column && !sort_rev_); }

void ResultsPane::restore_sort(Column column, bool descending) {
    // Redrawn from the sorted rows: the stripes start again from the first.
    sort_col_ = column;
    sort_rev_ = descending;
    model_->sort_rows(column, descending);
    show_sort_indicator();
}

void ResultsPane::size_sections(int first, int last) {
    QHeaderView* heading = tree_->header();
    for (int i = first; i <= last; ++i) {
        const Column column = model_->column_at(i);
        // Wide enough for the heading with its sort arrow, never cut.
        int width = std::max(column_info(column).width, static_cast<ResultsHeader*>(heading)->whole_width(i));
        // A width the user gave it before, in this session or the last.
        const std::string_view key = column_info(column).key;
        bool ok = false;
        const int kept =
            restored_widths_.value(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()))).toInt(&ok);
        if (ok && column != Column::file && kept >= heading->minimumSectionSize() && kept <= MAX_COLUMN_WIDTH)
            width = kept;
        heading->resizeSection(i, width);
        heading->setSectionResizeMode(i, QHeaderView::Interactive);
    }
}

void ResultsPane::show_sort_indicator() {
    QHeaderView* heading = tree_->header();
    // The rows are always in the order of the sort: its arrow always shows.
    const int section = sort_col_ ? model_->section_of(*sort_col_) : -1;
    heading->setSortIndicatorShown(section >= 0);
    if (section >= 0) heading->setSortIndicator(section, sort_rev_ ? Qt::DescendingOrder : Qt::AscendingOrder);
    heading->viewport()->update();
}

QVariantMap ResultsPane::column_widths() const {
    // The widths of columns not shown now are kept as they were.
    QVariantMap widths = restored_widths_;
    const QHeaderView* heading = tree_->header();
    for (int i = 0; i < heading->count(); ++i) {
        const Column column = model_->column_at(i);
        // The file column's width follows the window; only a hand-set one is the user's.
        const int width = column == Column::file ? file_fit_->hand_width() : heading->sectionSize(i);
        const std::string_view key = column_info(column).key;
        if (width > 0) widths.insert(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())), width);
    }
    return widths;
}

void ResultsPane::restore_column_widths(const QVariantMap& widths) {
    restored_widths_ = widths;
    QHeaderView* heading = tree_->header();
    for (int i = 0; i < heading->count(); ++i) {
        const Column column = model_->column_at(i);
        const std::string_view key = column_info(column).key;
        bool ok = false;
        const int width = widths.value(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()))).toInt(&ok);
        // A width no one could have dragged is passed over.
        if (!ok || width < heading->minimumSectionSize() || width > MAX_COLUMN_WIDTH) continue;
        if (column == Column::file)
            file_fit_->set_hand_width(width);
        else
            heading->resizeSection(i, width);
    }
    file_fit_->fit();
}

int ResultsPane::full_width() const {
    const QHeaderView* heading = tree_->header();
    int columns = file_fit_->min_width();
    for (int i = 1; i < heading->count(); ++i) columns += heading->sectionSize(i);
    // Around the rows: the table's margin, frame and scroll bar.
    return columns + TABLE_MARGIN + 2 * tree_->frameWidth() + tree_->verticalScrollBar()->sizeHint().width();
}

void ResultsPane::show_inspector(bool open) {
    if (btn_inspect_->isChecked() != open) btn_inspect_->setChecked(open);
    inspector_->setVisible(open);
    if (open) {
        // The table keeps five rows, the inspector what is left, up to 260 px.
        const int total = split_->height();
        const int table = std::max(table_five_rows(), total - std::min(260, total / 2));
        split_->setSizes({table, std::max(0, total - table)});
        prompt_shown_ = false;  // whatever is selected is new to the pane
        inspector_->look_for_audio_output();
        inspect_current();
    } else {
        inspector_->stop_playing();
    }
}

void ResultsPane::inspect_current() {
    if (!inspector_->isVisible()) return;
    const QModelIndex current = tree_->currentIndex();
    const bool selected = current.isValid() && tree_->selectionModel()->isRowSelected(current.row(), {});
    if (!selected) {
        if (!prompt_shown_) inspector_->show_message(QStringLiteral("Select a dropout to see the level around it."));
        prompt_shown_ = true;
        inspected_ = std::nullopt;
        return;
    }
    // A new mark is no new dropout to read: the inspector stays as it is.
    DropoutRecord record = model_->record(model_row(current));
    record.review = ReviewMark::none;
    if (inspected_ && *inspected_ == record) return;
    prompt_shown_ = false;
    inspected_ = record;
    inspector_->inspect(record);
}

}  // namespace gapwarden
