// One dropout as the analysis found it: the numbers it was found as, and the
// texts made from them where a record is shown or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/text/analysis_base.h"
#include "analysis/text/timecode.h"
#include "analysis/wav/metadata_reader.h"

namespace gapwarden {

// What turns a recording's frame numbers into times of day and timecodes.
struct TimeBase {
    int sample_rate = 0;
    std::uint64_t time_reference = 0;  // bext samples since midnight; 0 when none
    FrameRate timecode_rate;           // the rate the file's timecodes count at

    // A frame's time in seconds: since midnight when the file has a time
    // reference, else since the start of the file. Each division and the
    // addition of the time of day are double operations in this order.
    double seconds(std::uint64_t frame) const;

    bool operator==(const TimeBase&) const = default;
};

// What the user made of a finding on review: not looked at yet, looked at
// and real, or no dropout at all. Kept by review_marks.h, never by the
// analysis, which leaves every record unmarked.
enum class ReviewMark : std::uint8_t { none, reviewed, false_alarm };

// "reviewed", "false_alarm"; nothing for none. The JSON and the store of
// marks name a mark so.
const char* review_mark_key(ReviewMark mark);
// The mark as the table shows it: "Reviewed", "False alarm", "".
const char* review_mark_text(ReviewMark mark);

// One channel of one file.
struct ChannelRef {
    std::filesystem::path file;
    std::size_t channel = 0;  // 0-based
    bool operator==(const ChannelRef&) const = default;
};

// What a finding is: a dropout of an input under a live mix, a stretch of
// clipped samples, a write gap (every channel exactly zero) or a held sample
// (one channel stuck on one value).
enum class FindingKind { dropout, clipping, write_gap, held_sample };
// "dropout", "clipping", "write_gap", "held_sample"
const char* finding_kind_name(FindingKind kind);
// "Dropout", "Clipping", "Write gap", "Held sample"
const char* finding_kind_label(FindingKind kind);
// How a count of findings of a kind is said in the log: "2 dropout(s)",
// "1 clipped stretch", "3 write gaps", "1 held sample".
std::string finding_count_text(FindingKind kind, std::size_t count);

// One finding; by default a detected dropout. It keeps the numbers the analysis found it as; the
// texts the table, the log and the reports show (channel, timecodes, rounded
// seconds) are made from them when asked for, so that nothing is ever read
// back from a text. Where it was read and what it was held against are
// kept apart from the rest (FindingFacts), so that a list that shows
// neither can copy a finding without them.
struct FindingFacts {
    // The name the scan gives the file, relative to the scanned folder;
    // empty until the scan sets it.
    std::string file;
    std::size_t channel_index = 0;   // shown as "Ch N": 1-based
    std::size_t source_channel = 0;  // the channel's 0-based position in source
    std::string track_name;          // from the iXML, or the same "Ch N" text
    // The take's slate, as the file's take facts give it: empty when the
    // file does not say; circled only when it says so.
    std::string scene;
    std::string take;
    bool circled = false;
    // The run, in frames of source: it starts on a window boundary and ends
    // on one, or at the file's true end.
    std::uint64_t first_frame = 0;
    std::uint64_t end_frame = 0;
    std::uint64_t window_samples = 0;   // the window grid it was found on
    float dead_level = DEAD_THRESHOLD;  // the input's level that counted as dead
    TimeBase time;
    // The user's mark, set from the kept marks where the record is shown or
    // reported; the marker exports leave a false alarm out.
    ReviewMark review = ReviewMark::none;

    FindingKind kind = FindingKind::dropout;
    // A dropout: whether nearly all of its samples are exactly zero (a
    // digital mute) rather than quiet; its highest window peak. Clipping:
    // the largest |sample|. Full scale is 1.
    bool zero = false;
    float peak = 0.0f;
    // Clipping: the clipped samples and the longest run of them. A held
    // sample: the samples held (both counts) and the value, full scale 1.
    std::uint64_t samples = 0;
    std::uint64_t longest_run = 0;
    float value = 0.0f;
    // A clipped stretch or a dropout on a track that has a dual-level copy
    // in its take (or on the copy): the other file's name, and whether the
    // other is free of findings over the same stretch. Empty when unpaired.
    std::string pair_file;
    bool pair_clean = false;

    bool operator==(const FindingFacts&) const = default;
};

struct DropoutRecord : FindingFacts {
    // Where the file was read: what the window opens again.
    std::filesystem::path source;
    // What the input was held against: the channels whose loudest peak is
    // the mix level (the file's own mix channels, a take's mix file, or a
    // take's other inputs); none when the rule had no mix condition.
    std::vector<ChannelRef> mix;

    // "Ch 3"; "All" for a write gap, which is on every channel.
    std::string channel() const;
    std::string start_tc() const;  // HH:MM:SS:FF (HH:MM:SS;FF drop-frame)
    std::string end_tc() const;
    // "zero" or "floor" for a dropout; empty for the other kinds.
    std::string dropout_kind() const;
    // The level the finding is known by in dBFS: a dropout's highest level,
    // clipping's peak, the held value's level; -inf for zero, NaN for a write gap.
    double level_db() const;
    // In seconds rounded to 3 decimals; start and end include the time of
    // day, the duration never does.
    double duration_sec() const;
    double start_sec() const;
    double end_sec() const;
    // The exact times of day of the first frame and of the end, unrounded:
    // what timecodes and markers are made from.
    double start_time() const { return time.seconds(first_frame); }
    double end_time() const { return time.seconds(end_frame); }
    // The run in windows of its grid, the last one included even when the
    // run ends in a short last window: [first, end).
    std::uint64_t first_window() const { return window_samples ? first_frame / window_samples : 0; }
    std::uint64_t end_window() const {
        return window_samples ? end_frame / window_samples + (end_frame % window_samples != 0) : 0;
    }

    bool operator==(const DropoutRecord&) const = default;
};

// A copy of record without where it was read and what it was held against.
DropoutRecord facts_of(const DropoutRecord& record);

}  // namespace gapwarden
