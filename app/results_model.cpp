// The rows, their cells, their sorting and their widths.
#include "app/results_model.h"

#include <algorithm>

#include <QBrush>
#include <QSize>

#include "analysis/utf8_text.h"
#include "app/palette.h"
#include "app/record_sort.h"

namespace gapwarden {

namespace {

// Keeps the table's rows in display order and answers the view's requests for them role by role:
// text, width and alignment follow from the column, the stripe from the row's position. Each
// change to rows_ sits between the matching begin and end calls, which keep attached views in
// step. append() and insert_sorted() announce one new row, while clear() and sort_rows() reset the
// whole model.
Column column_at(int section) { return REPORT_COLUMNS.at(static_cast<std::size_t>(section)); }

}  // namespace

int ResultsModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is itself a cell, and a cell has no rows under it.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(REPORT_COLUMNS.size());
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole: {
            // Names come from outside: a cell shows one on one line, its control
            // characters escaped as in the log. The report keeps them as they are.
            const std::string text = column_text(record(index.row()), column_at(index.column()));
            return QString::fromStdString(escape_controls(text));
        }
        case Qt::BackgroundRole: return QBrush(colour(index.row() % 2 == 0 ? ROW_B : ROW_A));
        case Qt::SizeHintRole: return QSize(column_info(column_at(index.column())).width, ROW_HEIGHT);
        case Qt::TextAlignmentRole: {
            const bool right = column_info(column_at(index.column())).align == ColumnAlign::right;
            return QVariant::fromValue(Qt::AlignVCenter | (right ? Qt::AlignRight : Qt::AlignLeft));
        }
        default: return {};
    }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role != Qt::DisplayRole) return {};
    // The column's name alone: the heading draws the sort arrow (ResultsHeader).
    return QString::fromLatin1(column_info(column_at(section)).heading);
}

void ResultsModel::append(const DropoutRecord& record) {
    // The count before the insertion is the new row's index: with 3 rows present, it becomes row
    // 3.
    const int row = rowCount();
    beginInsertRows({}, row, row);
    rows_.push_back(record);
    endInsertRows();
}

void ResultsModel::clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void ResultsModel::sort_rows(Column column, bool descending) {
    // The reset makes views drop their selection and current row, whose positions may hold other
    // records after the sort.
    beginResetModel();
    sort_records(rows_, column, descending);
    endResetModel();
}

void ResultsModel::insert_sorted(const DropoutRecord& record, Column column, bool descending) {
    const SortKey key = sort_key(record, column);
    // The search needs rows_ already sorted by this column and direction. With ascending keys 1,
    // 2, 2, 5, a new 2 goes in at index 3, before the 5.
    const auto place =
        std::upper_bound(rows_.begin(), rows_.end(), key, [&](const SortKey& k, const DropoutRecord& row) {
            // Keys are worked out just for the rows the search probes, about 10 of 1000.
            const SortKey other = sort_key(row, column);
            return descending ? sort_key_less(other, k) : sort_key_less(k, other);
        });
    const int row = static_cast<int>(place - rows_.begin());
    beginInsertRows({}, row, row);
    rows_.insert(place, record);
    endInsertRows();
}

}  // namespace gapwarden
