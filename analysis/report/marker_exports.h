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
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/record/dropout_record.h"
#include "analysis/report/otio_timeline.h"
#include "analysis/scan/scan.h"
#include "analysis/text/timecode.h"

namespace gapwarden {

// The texts every format gives a finding: "{track name} dropout" (or
// clipping, write gap, held sample; a write gap's track is "All channels"),
// with ", reviewed" after it for one the user marked reviewed, and
// "{file}, Ch N, {duration} s".
std::string marker_name(const DropoutRecord& record);

// The colour each format gives a kind of finding: dropouts red, clipping
// yellow, write gaps magenta, held samples cyan.
struct MarkerColour {
    const char* otio;     // an OpenTimelineIO marker colour
    const char* edl;      // the EDL's locator colour
    const char* resolve;  // the colour of Resolve's marker comment
    const char* avid;     // an Avid marker colour
};
MarkerColour marker_colour(FindingKind kind);
std::string marker_comment(const DropoutRecord& record);

// The records a marker export writes, in their order: every one but those
// the user marked as false alarms. Every writer below takes its records
// through it.
std::vector<DropoutRecord> marker_records(const std::vector<DropoutRecord>& records);

// A list that holds one frame rate (the EDL, the Avid marker list) refused
// for dropouts whose timecodes count at different rates (a scan at auto of
// files recorded at different rates); what() names the rates found. The
// export formats below split such a scan into one list per rate instead.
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
// external reference to its file (an absolute file:// address), and each
// dropout a red marker (Marker.2) on its clip. A record belongs to the file
// whose name (the CSV's and the JSON's file) is its own, whatever path the
// scan was given. Times count at rate, as frame counts of the day the clip
// lies in (never wrapped). A record whose file is not among files gets a
// clip of its own, as long as its last dropout.
std::string otio_timeline_text(const std::vector<TimelineFile>& files, const std::vector<DropoutRecord>& records,
                               const std::string& title, const FrameRate& rate);

// The most events one EDL numbers: CMX 3600 gives an event three digits,
// 001 to 999.
constexpr std::size_t EDL_MAX_EVENTS = 999;

// CMX 3600 EDLs of marker events, in the order of their record-in (then by
// track number): TITLE, FCM, then per start frame an event from the start to
// the end timecode (source and record alike), a locator line
// "* LOC: {timecode} RED {name}" and a comment line
// "* {comment} |C:ResolveColorRed |M:{name} |D:{frames}". Dropouts that
// start on the same frame are one event whose name lists their tracks
// ("Boom, Lav dropout"), as long as the longest. Timecodes wrap at 24 hours;
// every text is ASCII (ascii_approximation). One list holds EDL_MAX_EVENTS
// events; the events after them go on in a further list (and so on), whose
// title has its number after it ("Day 1 (2)") and whose events are numbered
// from 001 again: every list is one a strict reader takes, and together
// they hold every event in order. Always at least one list. Throws
// MixedFrameRates.
std::vector<std::string> edl_marker_lists(const std::vector<DropoutRecord>& records, const std::string& title);

// The Avid marker list, one line per dropout by start time (then track),
// CRLF after each, fields separated by tabs in the order the editing system
// itself exports them: user ("Gapwarden"), start timecode (wrapped at 24
// hours), track (A + channel number), colour, comment ("{name}: {file}, Ch N,
// {duration} s"), duration in frames. Throws MixedFrameRates.
std::string avid_markers_text(const std::vector<DropoutRecord>& records);

// A file an export makes: its name within a folder (a label file), or, for
// a format written one file per frame rate, the rate's tag ("25", "29.97DF")
// when the scan's rates differ, followed by the part's number for a list
// that goes on in further files ("2", "29.97DF.2"); empty for the one file
// of a format.
struct ExportPiece {
    std::string name;
    std::string text;
    bool operator==(const ExportPiece&) const = default;
};
using LabelFile = ExportPiece;

// One Audacity label file per recording with dropouts, ordered by the
// recordings' names, its labels by time: "start\tend\tlabel\n" in seconds
// from the start of the file, six decimals. Files are named
// "{file stem}.labels.txt"; recordings whose stems would share a name (in
// any letter case) are named by their whole relative path instead, folders
// joined with '_', and a number is added where that still does not set them
// apart. The order of the records given changes nothing.
std::vector<LabelFile> audacity_label_files(const std::vector<DropoutRecord>& records);

// Throws std::system_error naming folder when it is not a folder the label
// files can be written to: missing, not a folder, read-only, closed to the user.
void check_label_folder(const std::filesystem::path& folder);
// Checks folder, then saves the label files into it as one set through
// save_report_set (never through a link). Returns the paths written.
std::vector<std::filesystem::path> save_audacity_labels(const std::filesystem::path& folder,
                                                        const std::vector<DropoutRecord>& records);

// ---------------------------------------------------------------------------
// The export formats, as the command's options and the window's Export menu
// offer them: one table, so that both give the same files for the same scan.

// What every export is made from: the scan's files (for the timeline; may be
// empty) and the rows to export, in any order, and the title of the scan.
// Every format puts the rows in its own order.
struct ExportScan {
    const std::vector<TimelineFile>& files;
    const std::vector<DropoutRecord>& records;
    std::string title;
};

// What a format made of a scan: its files, and the lines the log shows
// about them (a timeline counted at one of several rates).
struct ExportMade {
    std::vector<ExportPiece> pieces;
    std::vector<std::string> warnings;
    std::string rates;    // "25.0, 29.97 DF" when split one file per rate
    bool parted = false;  // a list too long for one file went on in further files
};

enum class ExportTarget { file, folder };

struct ExportFormat {
    const char* option;         // "--edl"
    const char* option_help;    // the command's help text
    const char* menu_entry;     // "EDL markers"
    const char* dialog_title;   // "Save EDL Markers"
    const char* proposed_name;  // "dropout_markers.edl"
    const char* suffix;         // "edl"
    const char* filter;         // "EDL files (*.edl)"
    const char* counted;        // what the log counts: "marker(s)"
    const char* list_name;      // "EDL", in the texts about rates
    ExportTarget target;
    // Markers (every format but the two CSV reports): the rows marked false
    // alarms are left out.
    bool markers;
    // One file per frame rate when the scan's rates differ
    // ("name.25.edl", "name.29.97DF.edl").
    bool one_file_per_rate;
    // Made from the rows in the order the window's table shows them (the
    // CSV report follows the table's sort); every other format is made from
    // them in the order the scan found them, as the command makes it.
    bool table_order;
    // The format's files; names shown escaped when to_terminal.
    ExportMade (*make)(const ExportScan& scan, bool to_terminal);
    // For a format of one file that may be long (the timeline): writes the
    // file's bytes as make would make them, a piece at a time, and returns
    // the lines make would give the log; nullptr for the others.
    std::vector<std::string> (*write)(const ExportScan& scan, const std::function<void(std::string_view)>& put);
};

// CSV report, OpenTimelineIO timeline, EDL markers, Avid markers, Audacity
// labels, findings CSV (every kind of finding), in the menu's order.
const std::vector<ExportFormat>& export_formats();
// The format of an option ("--csv"); nullptr for none.
const ExportFormat* export_format(std::string_view option);

// The name of one piece's file: "markers.edl" at "29.97DF" is
// "markers.29.97DF.edl", its second part "markers.29.97DF.2.edl"; the empty
// tag is the target itself.
std::filesystem::path rate_file_name(const std::filesystem::path& target, const std::string& rate_tag);

// What save_export wrote, and the lines the log shows about it.
struct ExportSaved {
    std::vector<std::filesystem::path> written;
    std::vector<std::string> notes;
};

// A report the command writes to a path: the option that names it, the
// target as the user gave it, and whether it is one file or a folder of
// label files.
struct ReportTarget {
    std::string option;  // "--csv"
    std::string target;
    ExportTarget kind = ExportTarget::file;
};

// Makes format's files and saves them at target, a file or, for a folder
// format, the folder, through the safe save of the CSV report. A format of
// one file per rate writes one file per rate beside target when the rates
// differ, and says so in a note; every one of those targets is checked before
// any is written, and a target that is no file name (a device, a pipe, one of
// the program's open files) refuses the split, and so does a file of the
// split that is the target of one of others (the other reports of the same
// run) or lies among their label files: no file of the split is written
// then. Throws what the save throws, and std::runtime_error naming target
// for a refused split.
ExportSaved save_export(const ExportFormat& format, const ExportScan& scan, const std::filesystem::path& target,
                        const std::vector<ReportTarget>& others = {});

// One export to save with save_export: its format, its target, and the
// other reports of the same run.
struct ExportJob {
    const ExportFormat* format = nullptr;
    std::filesystem::path target;
    std::vector<ReportTarget> others;
};

// What one export's save gave: what save_export returned, or, when it
// threw, the exception's text.
struct ExportOutcome {
    ExportSaved saved;
    std::optional<std::string> error;
};

// Saves every job through save_export side by side, each on a thread of its
// own, and returns their outcomes in the order given: one that fails takes
// none of the others with it. The jobs' targets must be apart (as
// report_targets_clash checks), so that no two write the same file.
std::vector<ExportOutcome> save_exports(const std::vector<ExportJob>& jobs, const ExportScan& scan);

// Why a format made several files: "one EDL per frame rate", "one EDL per
// 999 events" or both.
std::string split_reason(const ExportFormat& format, const ExportMade& made);

// The text of a refusal to write several files to standard output or
// another single stream ("the dropouts' files run at 25.0, 29.97 DF: one EDL
// per frame rate needs a file name").
std::string one_file_per_rate_refusal(const ExportFormat& format, const ExportMade& made);

// Refuses, before anything is scanned, two reports whose targets resolve to
// the same file (through links, "." and "..") and a file report inside a
// folder report's set (a name ending in ".labels.txt" in the labels folder).
// Returns the message naming both options, or nothing when the targets are
// apart; empty targets, "-" and targets that are no regular file (devices,
// pipes) are left to the caller.
std::optional<std::string> report_targets_clash(const std::vector<ReportTarget>& targets);

}  // namespace gapwarden
