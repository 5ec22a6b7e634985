// The OpenTimelineIO timeline of a scan: what it keeps of each recording,
// and its text, written as it is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/record/dropout_record.h"
#include "analysis/scan/scan.h"
#include "analysis/text/timecode.h"

namespace gapwarden {

// One channel of a scanned recording.
struct TimelineChannel {
    std::size_t number = 0;  // shown as "Ch N": the recorder's track number for a take's file
    std::string track_name;
    bool operator==(const TimelineChannel&) const = default;
};

// What the timeline keeps of every recording the scan read, with dropouts
// or without: where it sits in the day, how long it runs and where it is.
struct TimelineFile {
    std::string file;              // as the log names it, relative to the scanned folder
    std::filesystem::path source;  // where it was read
    std::string take;              // the take's id for a file of a take recorded one file per track
    int sample_rate = 0;
    std::uint64_t time_reference = 0;  // bext samples since midnight; 0 when none
    std::uint64_t frames = 0;
    FrameRate timecode_rate;                // the rate its timecodes count at
    std::vector<TimelineChannel> channels;  // in the file's order
    bool operator==(const TimelineFile&) const = default;
};

// The timeline's view of a scanned file, its path made absolute against the
// current folder; nothing for a file that could not be read.
std::optional<TimelineFile> timeline_file(const ScannedFile& file);

// The timeline's view of the file of a record whose file the scan did not
// hand over: its name, where it is and its time base; no length and no
// channels yet.
TimelineFile timeline_file_of(const DropoutRecord& record);

// A file:// address for a path: absolute, every byte but the unreserved
// characters and the separators percent-encoded, so that blanks, '#', '%'
// and bytes that are not UTF-8 survive.
std::string file_url(const std::filesystem::path& path);

// The name a timeline or an EDL of a scan of folder goes by: the folder's
// own name ("day1"), or "Dropouts" for one without (the root).
std::string timeline_title(const std::filesystem::path& folder);

// The timeline's text (see otio_timeline_text) of the records given, in
// their order, none left out: kept whole in text or, with a sink, handed to
// it in pieces of about a megabyte as it is made (text then holds what is
// left to hand over, nothing at the end).
void write_otio_timeline(std::string& text, const std::function<void(std::string_view)>* sink,
                         const std::vector<TimelineFile>& files, const std::vector<const DropoutRecord*>& records,
                         const std::string& title, const FrameRate& rate);

}  // namespace gapwarden
