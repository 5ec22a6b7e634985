// Building the results pane and wiring the table to the inspector.
#include "app/results_pane.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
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

// A cell as one field of tab-separated text: tabs and line breaks would
// split it, so they become blanks.
QString tsv_field(QString text) {
    for (QChar& c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
    return text;
}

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

    // Copy works with the table focused; the same actions fill the row menu.
    act_copy_ = new QAction(QStringLiteral("Copy"), tree_);
    act_copy_->setShortcut(QKeySequence::Copy);
    act_copy_->setShortcutContext(Qt::WidgetShortcut);
    connect(act_copy_, &QAction::triggered, this, &ResultsPane::copy_rows);
    tree_->addAction(act_copy_);
    act_copy_tc_ = new QAction(QStringLiteral("Copy start timecode"), tree_);
    connect(act_copy_tc_, &QAction::triggered, this, &ResultsPane::copy_start_tc);
    act_open_folder_ = new QAction(QStringLiteral("Open containing folder"), tree_);
    connect(act_open_folder_, &QAction::triggered, this, &ResultsPane::open_containing_folder);
    // Marks from the keyboard while the table has the focus, and from the
    // row menu, where each shows whether the rows have it.
    act_reviewed_ = new QAction(QStringLiteral("Reviewed"), tree_);
    act_reviewed_->setShortcut(QKeySequence(Qt::Key_R));
    act_reviewed_->setShortcutContext(Qt::WidgetShortcut);
    act_reviewed_->setCheckable(true);
    connect(act_reviewed_, &QAction::triggered, this, [this] { toggle_mark(ReviewMark::reviewed); });
    tree_->addAction(act_reviewed_);
    act_false_alarm_ = new QAction(QStringLiteral("False alarm"), tree_);
    act_false_alarm_->setShortcut(QKeySequence(Qt::Key_F));
    act_false_alarm_->setShortcutContext(Qt::WidgetShortcut);
    act_false_alarm_->setCheckable(true);
    connect(act_false_alarm_, &QAction::triggered, this, [this] { toggle_mark(ReviewMark::false_alarm); });
    tree_->addAction(act_false_alarm_);
    act_clear_mark_ = new QAction(QStringLiteral("Clear mark"), tree_);
    act_clear_mark_->setShortcut(QKeySequence(Qt::Key_Backspace));
    act_clear_mark_->setShortcutContext(Qt::WidgetShortcut);
    connect(act_clear_mark_, &QAction::triggered, this, [this] { mark_selected(ReviewMark::none); });
    tree_->addAction(act_clear_mark_);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!tree_->indexAt(at).isValid()) return;
        QMenu* menu = build_row_menu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(tree_->viewport()->mapToGlobal(at));
    });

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

    body->addWidget(tree_, 1);
    return table_box;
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

void ResultsPane::toggle_mark(ReviewMark mark) {
    const std::vector<int> rows = selected_rows();
    if (rows.empty()) return;
    const bool all_have_it =
        std::all_of(rows.begin(), rows.end(), [&](int row) { return model_->record(row).review == mark; });
    mark_selected(all_have_it ? ReviewMark::none : mark);
}

void ResultsPane::mark_selected(ReviewMark mark) {
    const std::vector<int> rows = selected_rows();
    if (rows.empty()) return;
    std::vector<std::pair<FindingKey, ReviewMark>> changes;
    for (int row : rows) {
        const FindingKey key = finding_key(model_->record(row));
        marks_.set(key, mark);
        changes.emplace_back(key, mark);
    }
    // The rows take their marks before the filter may hide them.
    for (int row : rows) model_->set_review(row, mark);
    // Under a filter by mark (the rows not marked yet, say) a row marked
    // out of it goes, and the next one is at hand.
    if (filter_->filter().review) {
        int first_shown = filter_->rowCount();
        for (const QModelIndex& index : tree_->selectionModel()->selectedRows())
            first_shown = std::min(first_shown, index.row());
        filter_->refilter();
        filter_bar_->show_count(filter_->rowCount(), model_->rowCount());
        // The row that took the marked rows' place is the next to review.
        if (!tree_->currentIndex().isValid() && filter_->rowCount() > 0) {
            const QModelIndex next = filter_->index(std::min(first_shown, filter_->rowCount() - 1), 0);
            tree_->selectionModel()->setCurrentIndex(next,
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            tree_->scrollTo(next);
        }
    }
    if (marks_store_.empty()) {
        if (report_status_)
            report_status_(QStringLiteral("Cannot keep the review marks: no home folder to keep them in."));
        return;
    }
    try {
        // What the store now holds, other windows' marks included.
        marks_ = update_review_marks(marks_store_, changes, scanned_);
    } catch (const std::exception& e) {
        if (report_status_)
            report_status_(QStringLiteral("Cannot keep the review marks: %1").arg(QString::fromStdString(e.what())));
    }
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

int ResultsPane::model_row(const QModelIndex& shown) const {
    return shown.isValid() ? filter_->mapToSource(shown).row() : -1;
}

std::vector<int> ResultsPane::selected_rows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : tree_->selectionModel()->selectedRows()) rows.push_back(model_row(index));
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString ResultsPane::selected_rows_text() const {
    const std::vector<int> rows = selected_rows();
    if (rows.empty()) return {};
    QStringList lines;
    QStringList headings;
    // The columns the table shows, in its order.
    const std::vector<Column>& shown = model_->columns();
    for (const Column column : shown) headings << QString::fromLatin1(column_info(column).heading);
    lines << headings.join(QLatin1Char('\t'));
    for (int row : rows) {
        QStringList cells;
        for (const Column column : shown)
            cells << tsv_field(QString::fromStdString(column_text(model_->record(row), column)));
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString ResultsPane::selected_start_tc_text() const {
    QStringList lines;
    for (int row : selected_rows()) lines << QString::fromStdString(model_->record(row).start_tc());
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void ResultsPane::copy_rows() {
    const QString text = selected_rows_text();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void ResultsPane::copy_start_tc() {
    const QString text = selected_start_tc_text();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void ResultsPane::open_containing_folder() {
    const QModelIndex current = tree_->currentIndex();
    const std::vector<int> rows = selected_rows();
    const int row = current.isValid() ? model_row(current) : (rows.empty() ? -1 : rows.front());
    if (row < 0) return;
    const std::filesystem::path& source = model_->record(row).source;
    if (source.empty()) return;
    // The scan was handed its folder as UTF-8, so the path it read comes back the same way.
    const QString file = QString::fromStdString(source.string());
    // Said where the window says such things: a menu entry that does
    // nothing would leave the user guessing. The answer may come after
    // the pane is gone.
    dialogs_.open_folder(QDir::toNativeSeparators(QFileInfo(file).absolutePath()),
                         [pane = QPointer<ResultsPane>(this)](const QString& reason) {
                             if (pane && pane->report_status_)
                                 pane->report_status_(QStringLiteral("Cannot show the folder: %1.").arg(reason));
                         });
}

void ResultsPane::toggle_play() {
    if (inspector_->playing()) {
        inspector_->stop_playing();
        return;
    }
    const QModelIndex current = tree_->currentIndex();
    if (!current.isValid() || !tree_->selectionModel()->isRowSelected(current.row(), {})) return;
    // The inspector reads the dropout when it opens; it plays once read.
    if (!inspector_->isVisible()) show_inspector(true);
    inspector_->play_when_shown();
}

QMenu* ResultsPane::build_row_menu() {
    auto* menu = new QMenu(this);
    menu->setStyleSheet(menu_style_sheet());
    menu->setPalette(theme_palette());
    menu->addAction(act_copy_);
    menu->addAction(act_copy_tc_);
    menu->addSeparator();
    // Checked when every selected row has the mark.
    const std::vector<int> rows = selected_rows();
    const auto all_marked = [&](ReviewMark mark) {
        return !rows.empty() &&
               std::all_of(rows.begin(), rows.end(), [&](int row) { return model_->record(row).review == mark; });
    };
    act_reviewed_->setChecked(all_marked(ReviewMark::reviewed));
    act_false_alarm_->setChecked(all_marked(ReviewMark::false_alarm));
    menu->addAction(act_reviewed_);
    menu->addAction(act_false_alarm_);
    // The menu's own entry, greyed when no selected row has a mark; the
    // table's Backspace stays ready whatever a menu showed.
    QAction* clear = menu->addAction(act_clear_mark_->text(), this, [this] { mark_selected(ReviewMark::none); });
    clear->setShortcut(act_clear_mark_->shortcut());
    clear->setShortcutContext(Qt::WidgetShortcut);  // shown in the menu; the table's own takes the key
    clear->setEnabled(
        std::any_of(rows.begin(), rows.end(), [&](int row) { return model_->record(row).review != ReviewMark::none; }));
    menu->addSeparator();
    menu->addAction(act_open_folder_);
    return menu;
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
