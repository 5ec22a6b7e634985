// The results table's model: the one list of dropout rows.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>

#include "analysis/record/dropout_record.h"
#include "analysis/record/record_columns.h"
#include "app/record_sort.h"

namespace gapwarden {

inline constexpr int MIN_COLUMN_WIDTH = 40;
// The widest a remembered column width is taken.
inline constexpr int MAX_COLUMN_WIDTH = 4000;
inline constexpr int ROW_HEIGHT = 24;

// The colour a kind of finding is shown in (its Fault cell), from the
// window's palette: dropouts red, clipping yellow, write gaps magenta, held
// samples cyan.
QColor finding_colour(FindingKind kind);

// The rows the results table shows, in display order, in the columns of
// TABLE_COLUMNS it shows (columns()): the Fault column only once some row is
// not a dropout, the scene and take columns only once some row has a scene
// or a take (a circled take's number marked with a ring). Rows are striped by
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
    // The rows in the order they were appended or merged, whatever their
    // sort: the scan's order.
    std::vector<DropoutRecord> rows_in_arrival_order() const;

    // The columns shown, in their order: a section's column.
    const std::vector<Column>& columns() const { return columns_; }
    Column column_at(int section) const { return columns_.at(static_cast<std::size_t>(section)); }
    // The section a column is shown in; -1 when it is not shown.
    int section_of(Column column) const;

    const DropoutRecord& record(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

private:
    // The sort key of each row, while the rows are sorted by sorted_by_.
    void keep_keys(Column column, bool descending);

    // Adds the Fault column when a row of batch is not a dropout, the scene
    // and take columns when one has a scene or a take.
    void add_columns_for(const std::vector<DropoutRecord>& batch);
    // Shows the columns (not shown yet), each in its place of TABLE_COLUMNS.
    void show_columns(std::initializer_list<Column> added);
    // Puts the rows (and their arrival numbers) in the order given.
    void reorder(const std::vector<std::size_t>& order);

    // A batch of rows in the sort's order, with their keys and arrival numbers.
    struct SortedBatch {
        std::vector<DropoutRecord> rows;
        std::vector<SortKey> keys;
        std::vector<std::uint64_t> arrival;
    };
    using KeyOrder = std::function<bool(const SortKey&, const SortKey&)>;
    SortedBatch sorted_batch(std::vector<DropoutRecord> batch, Column column, bool descending);
    // Merges sorted rows into the rows shown: one row, or many in one pass.
    void insert_one(SortedBatch& one, const KeyOrder& before);
    void merge_in_place(SortedBatch& batch, const KeyOrder& before);

    std::vector<DropoutRecord> rows_;
    std::vector<std::uint64_t> arrival_;  // each row's place in the order the rows came
    std::uint64_t arrived_ = 0;
    // Those always shown: the report's.
    std::vector<Column> columns_{REPORT_COLUMNS.begin(), REPORT_COLUMNS.end()};
    std::vector<SortKey> keys_;
    std::optional<std::pair<Column, bool>> sorted_by_;
};

}  // namespace gapwarden
