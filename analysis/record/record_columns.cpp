// The columns' table and each column's value of a record.
#include "analysis/record/record_columns.h"

#include "analysis/text/number_text.h"

namespace gapwarden {

// Compares the key exactly, case included, against each entry's key and never its heading:
// "start_tc" gives Column::start_tc, "Start TC" gives nothing.
std::optional<Column> column_named(std::string_view key) {
    for (const ColumnInfo& info : COLUMNS)
        if (info.key == key) return info.column;
    return std::nullopt;
}

// The column alone decides which alternative the variant holds, and column_text relies on that.
// Column::channel yields text such as "Ch 3", although its kind is number.
ColumnValue column_value(const DropoutRecord& record, Column column) {
    switch (column) {
        case Column::channel: return record.channel();
        case Column::channel_index: return std::uint64_t{record.channel_index};
        case Column::track_name: return record.track_name;
        case Column::start_tc: return record.start_tc();
        case Column::end_tc: return record.end_tc();
        case Column::duration_sec: return record.duration_sec();
        case Column::start_sec: return record.start_sec();
        case Column::end_sec: return record.end_sec();
        case Column::file: return record.file;
        case Column::scene: return record.scene;
        case Column::take: return record.take;
        case Column::fault: return std::string(finding_kind_label(record.kind));
    }
    // Every enumerator returns above; only a value outside the enum gets here.
    return std::string();
}

std::string column_text(const DropoutRecord& record, Column column) {
    ColumnValue value = column_value(record, column);
    if (const double* number = std::get_if<double>(&value)) return format_number(*number);
    if (const std::uint64_t* whole = std::get_if<std::uint64_t>(&value)) return std::to_string(*whole);
    // With double and integer ruled out, the string is the one alternative left, so this get
    // cannot throw.
    return std::get<std::string>(std::move(value));
}

// Channels order by number because as text "Ch 10" would come before "Ch 2".
std::optional<double> column_order_value(const DropoutRecord& record, Column column) {
    switch (column) {
        case Column::channel:
        case Column::channel_index: return static_cast<double>(record.channel_index);
        // Unrounded, unlike start_sec: at 48000 Hz, frames 48000 and 48010 both round to 1.0 s but
        // still sort apart here.
        case Column::start_tc: return record.start_time();
        case Column::end_tc: return record.end_time();
        case Column::duration_sec: return record.duration_sec();
        case Column::start_sec: return record.start_sec();
        case Column::end_sec: return record.end_sec();
        case Column::track_name:
        case Column::file:
        case Column::scene:
        case Column::take:
        case Column::fault: break;
    }
    return std::nullopt;
}

}  // namespace gapwarden
