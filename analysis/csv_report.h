#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

#include "dropout_record.h"

namespace gapwarden {

// The dropout report: UTF-8 without BOM, CRLF after every row, fields quoted
// only when they hold a comma, a double quote, CR or LF. Header first, then
// file, channel, track_name, start_tc, end_tc, duration_sec of each record.
void write_csv_report(std::ostream& out, const std::vector<DropoutRecord>& records);

// Writes the report to a temporary file beside target and renames it over
// target, so a failed write never leaves a half-written report. Throws
// std::system_error carrying the operating system's message on failure.
void save_csv_report(const std::filesystem::path& target,
                     const std::vector<DropoutRecord>& records);

}  // namespace gapwarden
