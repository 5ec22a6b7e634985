// The results table's model: the one list of dropout rows.
#pragma once

#include <vector>

#include <QAbstractTableModel>

#include "analysis/dropout_record.h"
#include "analysis/record_columns.h"

namespace gapwarden {

inline constexpr int MIN_COLUMN_WIDTH = 40;
// The widest a remembered column width is taken.
inline constexpr int MAX_COLUMN_WIDTH = 4000;
inline constexpr int ROW_HEIGHT = 24;

// The rows the results table shows, in display order, one column per entry
// of REPORT_COLUMNS. Rows are striped by
// position: the first row (index 0) and every second one after it on ROW_B,
// the others on ROW_A.
class ResultsModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void append(const DropoutRecord& record);
    void clear();
    // Replaces every row at once (one reset instead of a removal and many insertions).
    // Sorts the rows shown (stable, like sort_records) and redraws them.
    void sort_rows(Column column, bool descending);
    // Inserts a record after every row whose key does not follow its own, so
    // rows that arrive in scan order land where a stable sort puts them.
    void insert_sorted(const DropoutRecord& record, Column column, bool descending);

    const std::vector<DropoutRecord>& rows() const { return rows_; }

    const DropoutRecord& record(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

private:
    std::vector<DropoutRecord> rows_;
};

}  // namespace gapwarden
