// The results table's model: the one list of dropout rows.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QAbstractTableModel>

#include "analysis/record/dropout_record.h"
#include "analysis/record/record_columns.h"
#include "app/record_sort.h"

namespace gapwarden {

inline constexpr int MIN_COLUMN_WIDTH = 40;
// The widest a remembered column width is taken.
inline constexpr int MAX_COLUMN_WIDTH = 4000;
inline constexpr int ROW_HEIGHT = 24;

// The rows the results table shows, in display order, one column per entry
// of TABLE_COLUMNS; the scene and take columns only once some row has a
// scene or a take (a circled take's number marked with a ring). Rows are striped by
// position: the first row (index 0) and every second one after it on ROW_B,
// the others on ROW_A.
class ResultsModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Appends a batch of rows in one insertion, in the order given.
    void append(std::vector<DropoutRecord> batch);
    void clear();
    // Sorts the rows shown (stable, like sort_records) and redraws them.
    // The rows' keys are kept, so that rows arriving later merge in.
    void sort_rows(Column column, bool descending);
    // Merges a batch into the sorted rows in one pass: each record lands
    // after every row whose key does not follow its own, so rows that arrive
    // in scan order land where a stable sort of them all puts them. The
    // selection and the current row follow their records.
    void merge_sorted(std::vector<DropoutRecord> batch, Column column, bool descending);

    // Gives a row the user's mark; a false alarm is shown dimmed and struck
    // through, and the first cell of each row shows its mark's sign.
    void set_review(int row, ReviewMark mark);

    const std::vector<DropoutRecord>& rows() const { return rows_; }

    const DropoutRecord& record(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

private:
    // The sort key of each row, while the rows are sorted by sorted_by_.
    void keep_keys(Column column, bool descending);

    // Adds the scene and take columns when a row of batch has one.
    void add_take_columns_for(const std::vector<DropoutRecord>& batch);

    std::vector<DropoutRecord> rows_;
    bool take_columns_ = false;  // the scene and take columns are shown
    std::vector<SortKey> keys_;
    std::optional<std::pair<Column, bool>> sorted_by_;
};

}  // namespace gapwarden
