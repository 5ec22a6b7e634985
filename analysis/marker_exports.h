// The dropouts as the editing programs take them in: an OpenTimelineIO
// timeline of every scanned take with a marker per dropout, an EDL of marker
// events, an Avid marker list and Audacity label files. Each writer only
// makes the bytes; they are saved through save_report like the CSV report.
// Names from the recordings are outside input: every writer shows their
// control characters escaped as the log does ("\n", "\x1b"), and replaces
// what its format cannot carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/dropout_record.h"
#include "analysis/scan.h"
#include "analysis/timecode.h"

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

// The name a timeline or an EDL of a scan of folder goes by: the folder's
// own name ("day1"), or "Dropouts" for one without (the root).
std::string timeline_title(const std::filesystem::path& folder);

// The texts every format gives a dropout: "{track name} dropout" (with
// ", reviewed" after it for one the user marked reviewed), and
// "{file}, Ch N, {duration} s".
std::string marker_name(const DropoutRecord& record);
std::string marker_comment(const DropoutRecord& record);

// The records a marker export writes, in their order: every one but those
// the user marked as false alarms. Every writer below takes its records
// through it.
std::vector<DropoutRecord> marker_records(const std::vector<DropoutRecord>& records);

// A list that holds one frame rate (the EDL, the Avid marker list) refused
// for dropouts whose timecodes count at different rates (a scan at auto of
// files recorded at different rates); what() names the rates found.
class MixedFrameRates : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The rate the timeline counts at: the first file's (or, without files, the
// first record's; 25 without either), and, when other files or records count
// at another rate, the warning the log shows for it.
struct TimelineRate {
    FrameRate rate;
    std::optional<std::string> warning;
};
TimelineRate timeline_rate(const std::vector<TimelineFile>& files, const std::vector<DropoutRecord>& records);

// The OpenTimelineIO timeline (Timeline.1), indented JSON: one audio track
// per recorder track number in a stack, each recording a clip (Clip.1) on
// the track of each of its channels, at its own time of day, with an
// external reference to its file, and each dropout a red marker (Marker.2)
// on its clip. Times count at rate. A record whose file is not among files
// gets a clip of its own, as long as its last dropout.
std::string otio_timeline_text(const std::vector<TimelineFile>& files, const std::vector<DropoutRecord>& records,
                               const std::string& title, const FrameRate& rate);

// CMX 3600 EDL of marker events in the order given: TITLE, FCM, then per
// dropout an event from its start to its end timecode (source and record
// alike) and a comment line "{comment} |C:ResolveColorRed |M:{name} |D:{frames}".
// Throws MixedFrameRates.
std::string edl_markers_text(const std::vector<DropoutRecord>& records, const std::string& title);

// The Avid marker list, one line per dropout in the order given, CRLF after
// each: name, start timecode, track (A + channel number), colour, comment,
// duration in frames, separated by tabs. Throws MixedFrameRates.
std::string avid_markers_text(const std::vector<DropoutRecord>& records);

// One Audacity label file per recording with dropouts, in the order the
// recordings first appear, its labels by time: "start\tend\tlabel\n" in
// seconds from the start of the file, six decimals. Files are named
// "{file stem}.labels.txt"; recordings whose stems would share a name (in
// any letter case) are named by their whole relative path instead, folders
// joined with '_', and a number is added where that still does not set them
// apart.
struct LabelFile {
    std::string name;
    std::string text;
    bool operator==(const LabelFile&) const = default;
};
std::vector<LabelFile> audacity_label_files(const std::vector<DropoutRecord>& records);

// Throws std::system_error naming folder when it is not a folder the label
// files can be written to: missing, not a folder, read-only, closed to the user.
void check_label_folder(const std::filesystem::path& folder);
// Checks folder and every label file's target (check_report_target) before
// anything is written, then saves each through save_report. Returns the
// paths written.
std::vector<std::filesystem::path> save_audacity_labels(const std::filesystem::path& folder,
                                                        const std::vector<DropoutRecord>& records);

}  // namespace gapwarden
