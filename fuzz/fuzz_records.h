// The dropout records and timeline files the marker writers' fuzz targets
// hand over, made from an input's records (fuzz_fields.h). Each record is
// one dropout: file, track name, channel (1 to 200), first frame, length,
// window, sample rate, time reference (any 64-bit value), frame rate
// (one of the rates a scan resolves), review mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis/report/marker_exports.h"

namespace gapwarden::fuzz {

struct MarkerInput {
    std::vector<DropoutRecord> records;
    std::vector<TimelineFile> files;  // one per file named, long enough for its dropouts
};

MarkerInput read_marker_input(std::string_view input);

// The frame rates a record may count at, in the order the seeds name them.
inline constexpr const char* RECORD_RATES[] = {"25", "24", "23.976",  "29.97", "29.97DF",
                                               "30", "50", "59.94DF", "60",    "1000"};

}  // namespace gapwarden::fuzz
