// The one table of a dropout record's columns: their keys, headings, kinds,
// widths and alignment, for the results table, its sorting and remembered
// sort, the clipboard, the CSV report and the JSON.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "analysis/record/dropout_record.h"

namespace gapwarden {

enum class Column {
    channel,
    channel_index,
    track_name,
    start_tc,
    end_tc,
    duration_sec,
    start_sec,
    end_sec,
    file,
    scene,
    take,
    fault
};

// How a column's values compare: texts as texts (or as numbers where they
// read in full as one), numbers and timecodes by their value.
enum class ColumnKind { text, number, timecode };
enum class ColumnAlign { left, right };

struct ColumnInfo {
    Column column;
    std::string_view key;  // the report's header, the JSON key, the remembered sort
    const char* heading;   // in the results table and the copied rows
    ColumnKind kind;
    int width;  // initial width in the table, in pixels
    ColumnAlign align;
};

// Every column, in the order the JSON lists a dropout's keys (scene and take
// excepted: the JSON gives them once for the file, in its take_facts; the
// fault too, which the JSON gives as a finding's kind).
inline constexpr std::array<ColumnInfo, 12> COLUMNS = {{
    {Column::channel, "channel", "Ch", ColumnKind::number, 40, ColumnAlign::left},
    {Column::channel_index, "channel_index", "Ch #", ColumnKind::number, 40, ColumnAlign::left},
    {Column::track_name, "track_name", "Track Name", ColumnKind::text, 110, ColumnAlign::left},
    {Column::start_tc, "start_tc", "Start TC", ColumnKind::timecode, 95, ColumnAlign::left},
    {Column::end_tc, "end_tc", "End TC", ColumnKind::timecode, 95, ColumnAlign::left},
    {Column::duration_sec, "duration_sec", "Duration (s)", ColumnKind::number, 80, ColumnAlign::left},
    {Column::start_sec, "start_sec", "Start (s)", ColumnKind::number, 80, ColumnAlign::left},
    {Column::end_sec, "end_sec", "End (s)", ColumnKind::number, 80, ColumnAlign::left},
    {Column::file, "file", "File", ColumnKind::text, 220, ColumnAlign::left},
    {Column::scene, "scene", "Scene", ColumnKind::text, 60, ColumnAlign::left},
    {Column::take, "take", "Take", ColumnKind::text, 50, ColumnAlign::left},
    {Column::fault, "fault", "Fault", ColumnKind::text, 80, ColumnAlign::left},
}};

// The columns of the CSV report, in their order.
inline constexpr std::array<Column, 6> REPORT_COLUMNS = {Column::file,     Column::channel, Column::track_name,
                                                         Column::start_tc, Column::end_tc,  Column::duration_sec};

// The columns of the results table and the copied rows, in their order: the
// report's, the finding's kind, then the take's scene and take. The table
// shows the kind only while a row is not a dropout, and the scene and take
// only while a row has one.
inline constexpr std::array<Column, 9> TABLE_COLUMNS = {Column::file,     Column::channel, Column::track_name,
                                                        Column::start_tc, Column::end_tc,  Column::duration_sec,
                                                        Column::fault,    Column::scene,   Column::take};

constexpr const ColumnInfo& column_info(Column column) {
    for (const ColumnInfo& info : COLUMNS)
        if (info.column == column) return info;
    return COLUMNS.front();  // every column is in the table
}

// The column with the key, if there is one (a remembered sort may name a
// column this version no longer has).
std::optional<Column> column_named(std::string_view key);

// A record's value in a column: the number itself for number columns
// (duration_sec as it is shown, rounded), text otherwise.
using ColumnValue = std::variant<std::string, double, std::uint64_t>;
ColumnValue column_value(const DropoutRecord& record, Column column);

// The value as a table cell or a report field shows it (numbers as
// format_number: 0.3, 2.0).
std::string column_text(const DropoutRecord& record, Column column);

// What a number or timecode column sorts by: the channel's number, the
// seconds, the unrounded time of day of a timecode. Nothing for a text column.
std::optional<double> column_order_value(const DropoutRecord& record, Column column);

}  // namespace gapwarden
