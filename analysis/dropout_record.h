#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>

namespace gapwarden {

// One detected dropout. The field names double as the table's column keys
// and the report's header, so they are part of the report format.
struct DropoutRecord {
    std::string channel;      // "Ch 3" for the third channel of the file
    std::string track_name;   // from the iXML, or the same "Ch N" text
    std::string start_tc;     // HH:MM:SS:FF
    std::string end_tc;       // HH:MM:SS:FF
    double duration_sec = 0.0;  // rounded to 3 decimals, never carries the time of day
    double start_sec = 0.0;     // rounded to 3 decimals, includes the time-of-day offset
    double end_sec = 0.0;       // rounded to 3 decimals, includes the time-of-day offset
    std::string file;         // relative to the scanned folder; empty until the scan sets it

    bool operator==(const DropoutRecord&) const = default;
};

// The columns shown in the results table and written to the report, in order.
inline constexpr std::array<std::string_view, 6> REPORT_KEYS = {
    "file", "channel", "track_name", "start_tc", "end_tc", "duration_sec"};

// A record's value under one of its keys; an unknown key gives the empty text.
using RecordValue = std::variant<std::string, double>;
RecordValue record_value(const DropoutRecord& record, std::string_view key);

// The value as shown in a table cell or report field (numbers as format_number).
std::string record_text(const DropoutRecord& record, std::string_view key);

}  // namespace gapwarden
