#pragma once

#include <array>
#include <string_view>
#include <vector>

#include <QAbstractTableModel>

#include "dropout_record.h"

namespace gapwarden {

struct ResultColumn {
    std::string_view key;  // the DropoutRecord key the column shows
    const char* heading;
    int width;             // initial width in pixels
};

inline constexpr std::array<ResultColumn, 6> RESULT_COLUMNS = {{
    {"file", "File", 220},
    {"channel", "Ch", 40},
    {"track_name", "Track Name", 110},
    {"start_tc", "Start TC", 95},
    {"end_tc", "End TC", 95},
    {"duration_sec", "Duration (s)", 80},
}};
inline constexpr int MIN_COLUMN_WIDTH = 40;
inline constexpr int ROW_HEIGHT = 24;

// The rows the results table shows, in display order. Rows are striped by
// position: the first row (index 0) and every second one after it carry the
// tag "even" on ROW_B, the others "odd" on ROW_A.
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
    void replace(const std::vector<DropoutRecord>& records);
    // Sorts the rows shown (stable, like sort_records) and redraws them.
    void sort_rows(std::string_view column, bool descending);
    // Inserts a record after every row whose key does not follow its own, so
    // rows that arrive in scan order land where a stable sort puts them.
    void insert_sorted(const DropoutRecord& record, std::string_view column, bool descending);

    const std::vector<DropoutRecord>& rows() const { return rows_; }
    // Marks a heading with the sort direction (an arrow before its text);
    // -1 marks none. The style's own indicator is hidden by the theme's
    // heading look, so the arrow is part of the text.
    void set_sort_mark(int section, bool descending);

    const DropoutRecord& record(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
    static const char* stripe_tag(int row);

private:
    std::vector<DropoutRecord> rows_;
    int sort_section_ = -1;
    bool sort_descending_ = false;
};

}  // namespace gapwarden
