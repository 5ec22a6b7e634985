// The texts of records, and records made from numbers.
#include "record_texts.h"

#include <cmath>
#include <stdexcept>

#include "analysis/measure/dropout_finder.h"
#include "analysis/report/marker_exports.h"

namespace gapwarden::test {

// Turns dropout records into plain values that tests can compare, and makes records and a single
// EDL from given numbers. The values here are matched to the fields of RecordTexts by position,
// and neighbours share a type, so a swapped pair would still compile.
RecordTexts texts_of(const DropoutRecord& r) {
    return {r.channel(), r.track_name, r.start_tc(), r.end_tc(), r.duration_sec(), r.start_sec(), r.end_sec(), r.file};
}

std::vector<RecordTexts> texts_of(const std::vector<DropoutRecord>& records) {
    std::vector<RecordTexts> all;
    for (const DropoutRecord& r : records) all.push_back(texts_of(r));
    return all;
}

// GoogleTest uses this operator to print records when a comparison fails.
std::ostream& operator<<(std::ostream& out, const RecordTexts& t) {
    return out << "{" << t.channel << ", " << t.track_name << ", " << t.start_tc << ", " << t.end_tc << ", "
               << t.duration_sec << ", " << t.start_sec << ", " << t.end_sec << ", " << t.file << "}";
}

std::vector<std::string> skipped_names(const FileAnalysis& analysis) {
    std::vector<std::string> names;
    for (const SkippedChannel& channel : analysis.skipped) names.push_back(channel.track_name);
    return names;
}

DropoutRecord make_record(const std::string& file, std::size_t channel, const std::string& track, double start_sec,
                          double duration_sec, std::uint64_t time_reference, FrameRate fps, int sample_rate) {
    DropoutRecord r;
    r.file = file;
    r.channel_index = channel;
    // Channels are given from 1 and stored here from 0, so 3 becomes 2; 0 would wrap round.
    r.source_channel = channel - 1;
    r.track_name = track;
    r.first_frame = static_cast<std::uint64_t>(std::llround(start_sec * sample_rate));
    // The length is rounded by itself: at 48000, 1.5 s for 0.5 s starts at frame 72000 and ends at
    // 96000.
    r.end_frame = r.first_frame + static_cast<std::uint64_t>(std::llround(duration_sec * sample_rate));
    r.window_samples = window_samples(sample_rate);
    r.time = TimeBase{sample_rate, time_reference, fps};
    return r;
}

std::string one_edl(const std::vector<DropoutRecord>& records, const std::string& title) {
    const std::vector<std::string> lists = edl_marker_lists(records, title);
    // No list at all throws too, as front() needs an element.
    if (lists.size() != 1) throw std::logic_error(std::to_string(lists.size()) + " EDLs where one was expected");
    return lists.front();
}

}  // namespace gapwarden::test
