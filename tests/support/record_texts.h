// Dropout records as the table, the log and the reports show them, for
// tests that state what a scan must show; and records made from numbers, as
// a scan of a file would make them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/analyse/analyse_file.h"
#include "analysis/record/dropout_record.h"

namespace gapwarden::test {

// The texts and rounded seconds of a record, in the order they used to be
// listed: channel, track_name, start_tc, end_tc, duration_sec, start_sec,
// end_sec, file.
struct RecordTexts {
    std::string channel;
    std::string track_name;
    std::string start_tc;
    std::string end_tc;
    double duration_sec = 0.0;
    double start_sec = 0.0;
    double end_sec = 0.0;
    std::string file;
    bool operator==(const RecordTexts&) const = default;
};

RecordTexts texts_of(const DropoutRecord& record);
std::vector<RecordTexts> texts_of(const std::vector<DropoutRecord>& records);
std::ostream& operator<<(std::ostream& out, const RecordTexts& texts);

// The track names of the skipped channels, in order.
std::vector<std::string> skipped_names(const FileAnalysis& analysis);

// A record as a scan of a file at sample_rate would make it: the run from
// start_sec for duration_sec after the start of the file (whole frames),
// on the 20 ms window grid.
DropoutRecord make_record(const std::string& file, std::size_t channel, const std::string& track, double start_sec,
                          double duration_sec, std::uint64_t time_reference = 0, FrameRate fps = 25.0,
                          int sample_rate = 48000);

// The EDL of records that fit in one list; throws std::logic_error (a
// failure of the test) when they make more lists than one.
std::string one_edl(const std::vector<DropoutRecord>& records, const std::string& title);

}  // namespace gapwarden::test
