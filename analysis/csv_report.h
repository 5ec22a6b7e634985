#pragma once

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "dropout_record.h"

namespace gapwarden {

// The dropout report: UTF-8 without BOM, CRLF after every row, fields quoted
// only when they hold a comma, a double quote, CR or LF. Header first, then
// file, channel, track_name, start_tc, end_tc, duration_sec of each record.
void write_csv_report(std::ostream& out, const std::vector<DropoutRecord>& records);

// A target the report must never be written to; what() is the whole text,
// naming the path as the user gave it.
class CsvTargetRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Looks at target before anything is written (the command does so before it
// scans). Throws CsvTargetRefused for a WAV recording (by name, in any case,
// or by its first bytes) and std::system_error naming target for a
// directory, a block device, a missing folder or a name that cannot be
// looked at.
void check_csv_target(const std::filesystem::path& target);

// Checks target as above, then writes the report. A character device, FIFO
// or socket is written in place. Anything else is written to a temporary
// file beside the file a symbolic link leads to (the link stays a link),
// flushed to disk and renamed over it, so a failed write never leaves a
// half-written report; when that folder is not writable but the existing
// file is, the file is written in place. Throws std::system_error naming
// target (never the temporary file), which is removed on every failure.
void save_csv_report(const std::filesystem::path& target,
                     const std::vector<DropoutRecord>& records);

}  // namespace gapwarden
