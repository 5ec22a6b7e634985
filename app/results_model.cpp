// The rows, their cells, their sorting and their widths.
#include "app/results_model.h"

#include <algorithm>
#include <iterator>
#include <numeric>

#include <QBrush>
#include <QFont>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPolygonF>
#include <QSize>

#include "analysis/text/utf8_text.h"
#include "app/palette.h"
#include "app/record_sort.h"

namespace gapwarden {

namespace {

// Keeps the table's rows in display order and answers Qt's queries for cells and headings from
// them. Rows arrive through append, which puts them at the end and drops the sort, or through
// merge_sorted, which sorts the batch and merges it in by key. rows_ and arrival_ run in parallel,
// one entry per row at the same index, and so does keys_ while the rows are sorted, so a change to
// one must be made to the others. Both ways in add the columns a batch needs before they add its
// rows.
QVariant column_alignment(Column column) {
    const bool right = column_info(column).align == ColumnAlign::right;
    return QVariant::fromValue(Qt::AlignVCenter | (right ? Qt::AlignRight : Qt::AlignLeft));
}

constexpr int MARK_ICON_SIZE = 12;

// The sign of a row's mark before its first cell: a tick for reviewed, a
// cross for a false alarm.
QPixmap mark_icon(ReviewMark mark) {
    QPixmap icon(MARK_ICON_SIZE, MARK_ICON_SIZE);
    // A new pixmap's contents are undefined, so it is cleared before anything is drawn.
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool reviewed = mark == ReviewMark::reviewed;
    painter.setPen(QPen(colour(reviewed ? TEXT_GOOD : TEXT_MAIN), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (reviewed) {
        // y grows downwards, so the stroke drops to (5, 9.5) and then climbs. With the pen 2 wide,
        // the tick spans 1 to 11 across, inside the 12 pixels.
        painter.drawPolyline(QPolygonF({QPointF(2, 6.5), QPointF(5, 9.5), QPointF(10, 2.5)}));
    } else {
        painter.drawLine(QPointF(2.5, 2.5), QPointF(9.5, 9.5));
        painter.drawLine(QPointF(9.5, 2.5), QPointF(2.5, 9.5));
    }
    return icon;
}

// The two pixmaps are drawn once, on the first call that needs a sign, and shared by later calls.
// A row without a mark gives an empty variant, so no icon is shown.
QVariant mark_sign(ReviewMark mark) {
    if (mark == ReviewMark::none) return {};
    static const QPixmap reviewed = mark_icon(ReviewMark::reviewed);
    static const QPixmap false_alarm = mark_icon(ReviewMark::false_alarm);
    return mark == ReviewMark::reviewed ? reviewed : false_alarm;
}

}  // namespace

QColor finding_colour(FindingKind kind) {
    switch (kind) {
        case FindingKind::dropout: return colour(FAULT_DROPOUT);
        case FindingKind::clipping: return colour(FAULT_CLIPPING);
        case FindingKind::write_gap: return colour(FAULT_WRITE_GAP);
        case FindingKind::held_sample: return colour(FAULT_HELD_SAMPLE);
    }
    // Reached only by a value that none of the cases names.
    return colour(TEXT_MAIN);
}

// A valid parent means a cell, and cells have no children in this flat table. Without the zero, a
// tree view would find the whole table again under each row.
int ResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

int ResultsModel::section_of(Column column) const {
    const auto at = std::find(columns_.begin(), columns_.end(), column);
    return at == columns_.end() ? -1 : static_cast<int>(at - columns_.begin());
}

void ResultsModel::show_columns(std::initializer_list<Column> added) {
    for (const Column column : added) {
        // Makes the call repeatable: each batch may ask for the same columns, and those already
        // shown stay where they are.
        if (section_of(column) >= 0) continue;
        // After every shown column that comes before it in the table's order.
        const auto place = std::find(TABLE_COLUMNS.begin(), TABLE_COLUMNS.end(), column);
        // Counts the shown columns that precede this one in TABLE_COLUMNS. With three of them
        // shown, the new column becomes section 3. Columns are added one at a time, so the count
        // includes those added earlier in the same call.
        int section = 0;
        for (auto before = TABLE_COLUMNS.begin(); before != place; ++before)
            if (section_of(*before) >= 0) ++section;
        beginInsertColumns({}, section, section);
        columns_.insert(columns_.begin() + section, column);
        endInsertColumns();
    }
}

void ResultsModel::add_columns_for(const std::vector<DropoutRecord>& batch) {
    // Only the batch is searched, not the rows already shown: their columns were added when they
    // came, and columns leave only in clear().
    if (std::any_of(batch.begin(), batch.end(),
                    [](const DropoutRecord& row) { return row.kind != FindingKind::dropout; }))
        show_columns({Column::fault});
    // Either field brings both columns, even if the other is empty throughout the batch.
    if (std::any_of(batch.begin(), batch.end(),
                    [](const DropoutRecord& row) { return !row.scene.empty() || !row.take.empty(); }))
        show_columns({Column::scene, Column::take});
}

// Sorts indexes rather than rows, and leaves the model untouched. Arrival numbers are unique, so a
// plain sort has no ties to settle. Arrivals 2, 0, 1 give the order 1, 2, 0.
std::vector<DropoutRecord> ResultsModel::rows_in_arrival_order() const {
    std::vector<std::size_t> order(rows_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return arrival_[a] < arrival_[b]; });
    std::vector<DropoutRecord> rows;
    rows.reserve(rows_.size());
    for (std::size_t i : order) rows.push_back(rows_[i]);
    return rows;
}

// The order must name each row's index exactly once: records are moved out, so an index named
// twice would read an emptied record and one left out would lose its row. The order 2, 0, 1 puts
// old row 2 first. keys_ is not touched, so keep_keys has to follow.
void ResultsModel::reorder(const std::vector<std::size_t>& order) {
    std::vector<DropoutRecord> rows;
    std::vector<std::uint64_t> arrival;
    rows.reserve(order.size());
    arrival.reserve(order.size());
    for (std::size_t i : order) {
        rows.push_back(std::move(rows_[i]));
        arrival.push_back(arrival_[i]);
    }
    rows_ = std::move(rows);
    arrival_ = std::move(arrival);
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole: {
            // Names come from outside: a cell shows one on one line, its control
            // characters escaped as in the log. The report keeps them as they are.
            const DropoutRecord& row = record(index.row());
            const Column column = column_at(index.column());
            const QString text = QString::fromStdString(escape_controls(column_text(row, column)));
            // A circled take is marked with a ring after its number.
            if (column != Column::take || !row.circled || row.take.empty()) return text;
            return role == Qt::ToolTipRole ? QStringLiteral("Take %1, circled").arg(text)
                                           : text + QString::fromUtf8(" \u25CB");
        }
        case Qt::BackgroundRole: return QBrush(colour(index.row() % 2 == 0 ? ROW_B : ROW_A));
        case Qt::SizeHintRole: return QSize(column_info(column_at(index.column())).width, ROW_HEIGHT);
        case Qt::TextAlignmentRole: return column_alignment(column_at(index.column()));
        // A false alarm reads as set aside: dimmed and struck through. The
        // Fault cell shows its kind in the kind's colour.
        case Qt::ForegroundRole:
            // Tested before the column, so a false alarm's Fault cell is dimmed too and loses its
            // kind's colour.
            if (record(index.row()).review == ReviewMark::false_alarm) return QBrush(colour(TEXT_DIM));
            if (column_at(index.column()) == Column::fault) return QBrush(finding_colour(record(index.row()).kind));
            return {};
        case Qt::FontRole: {
            if (record(index.row()).review != ReviewMark::false_alarm) return {};
            QFont struck;
            struck.setStrikeOut(true);
            return struck;
        }
        case Qt::DecorationRole:
            // The sign goes with section 0, whichever column is shown there.
            if (index.column() != 0) return {};
            return mark_sign(record(index.row()).review);
        case Qt::AccessibleDescriptionRole: {
            const char* mark = review_mark_text(record(index.row()).review);
            return *mark ? QString::fromLatin1(mark) : QString();
        }
        default: return {};
    }
}

// A row out of range is ignored. The whole row is announced as changed, since a false alarm alters
// the colour and font of its other cells as well. The row keeps its place and its key.
void ResultsModel::set_review(int row, ReviewMark mark) {
    if (row < 0 || row >= rowCount()) return;
    rows_[static_cast<std::size_t>(row)].review = mark;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    // A heading lines up with its cells.
    if (role == Qt::TextAlignmentRole) return column_alignment(column_at(section));
    if (role != Qt::DisplayRole) return {};
    // The column's name alone: the heading draws the sort arrow (ResultsHeader).
    return QString::fromLatin1(column_info(column_at(section)).heading);
}

void ResultsModel::append(std::vector<DropoutRecord> batch) {
    // An empty batch has no last row to announce: the range below would end before it begins.
    if (batch.empty()) return;
    add_columns_for(batch);
    const int first = rowCount();
    // Both ends are inclusive: 3 rows added to 10 are announced as 10 to 12.
    beginInsertRows({}, first, first + static_cast<int>(batch.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    // Moving the records out leaves the batch's size as it was, so it still counts the rows.
    for (std::size_t i = 0; i < batch.size(); ++i) arrival_.push_back(arrived_++);
    endInsertRows();
    // Appended rows are in no column's order.
    sorted_by_.reset();
    // With sorted_by_ empty, the next merge_sorted sorts all the rows and builds their keys anew.
    keys_.clear();
}

void ResultsModel::clear() {
    beginResetModel();
    rows_.clear();
    arrival_.clear();
    // Numbering starts again with the next scan's first row. sorted_by_ may stay: no keys for no
    // rows agrees with any sort, and a merge can go straight on.
    arrived_ = 0;
    columns_.assign(REPORT_COLUMNS.begin(), REPORT_COLUMNS.end());
    keys_.clear();
    endResetModel();
}

// Must run once rows_ is in its final order, as keys_ is matched to it by index. Each key is
// worked out once here, so later merges only compare.
void ResultsModel::keep_keys(Column column, bool descending) {
    keys_.clear();
    keys_.reserve(rows_.size());
    for (const DropoutRecord& row : rows_) keys_.push_back(sort_key(row, column));
    sorted_by_ = std::make_pair(column, descending);
}

void ResultsModel::sort_rows(Column column, bool descending) {
    // A reset makes the views drop their selection and current row, so no indexes need mapping to
    // the new order.
    beginResetModel();
    reorder(sorted_order(rows_, column, descending));
    keep_keys(column, descending);
    endResetModel();
}

ResultsModel::SortedBatch ResultsModel::sorted_batch(std::vector<DropoutRecord> batch, Column column, bool descending) {
    // Each row numbered by the order it came in, then sorted.
    SortedBatch sorted;
    sorted.rows.reserve(batch.size());
    sorted.arrival.reserve(batch.size());
    for (const std::size_t i : sorted_order(batch, column, descending)) {
        sorted.rows.push_back(std::move(batch[i]));
        // i is the row's place in the batch before sorting. With arrived_ at 10 and three rows
        // sorted as 2, 0, 1, the numbers are 12, 10, 11, and arrived_ then becomes 13.
        sorted.arrival.push_back(arrived_ + i);
    }
    arrived_ += batch.size();
    sorted.keys.reserve(sorted.rows.size());
    // Taken from the sorted rows, since those of batch have been moved from by now.
    for (const DropoutRecord& record : sorted.rows) sorted.keys.push_back(sort_key(record, column));
    return sorted;
}

void ResultsModel::merge_sorted(std::vector<DropoutRecord> batch, Column column, bool descending) {
    if (batch.empty()) return;
    add_columns_for(batch);
    if (sorted_by_ != std::make_pair(column, descending)) {
        reorder(sorted_order(rows_, column, descending));
        keep_keys(column, descending);
    }
    SortedBatch sorted = sorted_batch(std::move(batch), column, descending);
    const auto before = [descending](const SortKey& a, const SortKey& b) {
        // Descending swaps the arguments instead of negating the result. Equal keys then come
        // before each other in neither direction, which the searches and the merge need to keep
        // ties in arrival order.
        return descending ? sort_key_less(b, a) : sort_key_less(a, b);
    };
    if (sorted.rows.size() == 1)
        insert_one(sorted, before);
    else
        merge_in_place(sorted, before);
}

void ResultsModel::insert_one(SortedBatch& one, const KeyOrder& before) {
    // A plain insertion, which the views take as one.
    const auto place = std::upper_bound(keys_.begin(), keys_.end(), one.keys.front(), before);
    // Kept as a number because inserting into keys_ invalidates its iterators, and the other two
    // lists need the same position.
    const auto row = place - keys_.begin();
    beginInsertRows({}, static_cast<int>(row), static_cast<int>(row));
    keys_.insert(place, std::move(one.keys.front()));
    rows_.insert(rows_.begin() + row, std::move(one.rows.front()));
    arrival_.insert(arrival_.begin() + row, one.arrival.front());
    endInsertRows();
}

void ResultsModel::merge_in_place(SortedBatch& batch, const KeyOrder& before) {
    // A stable merge in place, from the back, the rows already shown first
    // among equal keys. An old row moves down by the number of new rows
    // that sort strictly before it, which is where the views' persistent
    // indexes (the selection, the current row) go.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (const QModelIndex& index : persistent) {
        if (!index.isValid() || static_cast<std::size_t>(index.row()) >= keys_.size()) {
            // Holds the place of an index that cannot be mapped, since the two lists are paired by
            // position.
            moved.push_back(QModelIndex());
            continue;
        }
        const SortKey& key = keys_[static_cast<std::size_t>(index.row())];
        const auto ahead = std::lower_bound(batch.keys.begin(), batch.keys.end(), key, before) - batch.keys.begin();
        moved.push_back(this->index(index.row() + static_cast<int>(ahead), index.column()));
    }
    std::size_t old_end = rows_.size();
    std::size_t new_end = batch.rows.size();
    // Opens room behind the old rows, which the loop fills from the end. The slot written is
    // always old_end + new_end, so no old row is overwritten before it has moved.
    rows_.resize(old_end + new_end);
    keys_.resize(old_end + new_end);
    arrival_.resize(old_end + new_end);
    // Ends when the new rows run out, as the old ones left are already in place. Merging 4, 5 into
    // 2, 4, 7 moves 7 to slot 4, puts 5 in slot 3 and the new 4 in slot 2, and stops with 2 and
    // the old 4 unmoved.
    for (std::size_t out = rows_.size(); new_end > 0;) {
        --out;
        // Strictly before: on a tie the new row is placed first, from the back, and so lands below
        // the old one. Once old_end is 0, the remaining new rows fill the top.
        if (old_end > 0 && before(batch.keys[new_end - 1], keys_[old_end - 1])) {
            --old_end;
            rows_[out] = std::move(rows_[old_end]);
            keys_[out] = std::move(keys_[old_end]);
            arrival_[out] = arrival_[old_end];
        } else {
            --new_end;
            rows_[out] = std::move(batch.rows[new_end]);
            keys_[out] = std::move(batch.keys[new_end]);
            arrival_[out] = batch.arrival[new_end];
        }
    }
    changePersistentIndexList(persistent, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace gapwarden
