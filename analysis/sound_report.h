// The sound report of a scan: each file's take facts as a sound report
// carries them.
#pragma once

#include <optional>
#include <string>

#include "analysis/analyse_file.h"

namespace gapwarden {

// The file's start as a timecode at the rate its timecodes count at, made
// from the bext time reference; nothing for a file without a bext chunk.
std::optional<std::string> file_start_tc(const RecordingFormat& format);
// Its length in seconds, rounded to 3 decimals.
double file_duration_sec(const RecordingFormat& format);

}  // namespace gapwarden
