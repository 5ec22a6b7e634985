// Every text a scan writes to its log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/text/timecode.h"

namespace gapwarden {

// The tag of a scan log line; the window and the command colour by it.
enum class LogTag { none, ok, warn, err, dim };

const char* tag_name(LogTag tag);  // "", "ok", "warn", "err", "dim"

struct LogLine {
    std::string text;
    LogTag tag = LogTag::none;
    // Something could not be checked: a quiet log still shows the line.
    bool problem = false;
    bool operator==(const LogLine&) const = default;
};

// Every text a scan writes, in one place so the window and the command agree.
// Names and notes from outside are shown through escape_controls, so a log
// line stays one line whatever a file is called; the reports (CSV, JSON) take
// the names from the scan's results, as they are.
namespace messages {
LogLine no_wav_files();
LogLine scan_start(std::size_t file_count, const FrameRate& fps);
LogLine file_note(const std::string& note);
// The line after a file's verdict about its frame rate, if one is due: with
// a rate asked for, that the recorder ran at another. Advice only: the file
// counts as checked. Under an automatic rate there is none; the files that
// state no rate are counted for files_without_frame_rate.
std::optional<LogLine> frame_rate_advice(const FrameRate& asked, const std::optional<FrameRate>& recorded);
// The line after a file's verdict when the file ends before the frames its
// header announces: it was analysed for what it holds. Advice only.
std::optional<LogLine> shorter_than_header(std::uint64_t frames, std::uint64_t header_frames, int sample_rate);
// The line after a file's verdict when its iXML chunk could not be read:
// the track names and the other facts are the defaults. Advice only.
LogLine ixml_not_read(const std::string& reason);
// An entry of a folder named as a recording that is not a regular file,
// passed over unopened, and why. Advice only.
LogLine entry_passed_over(const std::string& rel, const std::string& reason);
// After the scan: files inside the folders whose names end .wav in another
// letter case than .wav and .WAV, which are not scanned there.
LogLine other_case_files(std::size_t count);
// What the analysis says of how it read a file, after the verdict.
LogLine file_remark(const std::string& remark);
LogLine skipped_channels(const std::vector<std::string>& track_names);
LogLine file_with_dropouts(const std::string& rel, std::size_t dropout_count);
// A file with findings: every kind found and its count, in the order of the
// kinds ("!! A001.WAV — 2 dropout(s), 1 clipped stretch found"); counts by
// FindingKind, dropouts first.
LogLine file_with_findings(const std::string& rel, const std::vector<std::size_t>& counts);
// After the end line of a scan that found more than dropouts:
// "Also found: 1 clipped stretch, 2 write gaps."
LogLine other_findings(const std::vector<std::size_t>& counts);
// "1 clipped stretch, 2 write gaps": the kinds with a count, from the
// FindingKind numbered `first`.
std::string counts_text(const std::vector<std::size_t>& counts, std::size_t first);
LogLine file_ok(const std::string& rel);
LogLine file_not_checked(const std::string& rel);
// A file with no input channel to look at: one or two channels, all mix.
LogLine file_no_inputs(const std::string& rel);
// A file whose every input was skipped as silent or unused: checked, but
// nothing in it was in use, which OK would hide.
LogLine file_all_unused(const std::string& rel);
// The file of a take whose channels are the take's mix.
LogLine file_take_mix(const std::string& rel, const std::string& take_name);
// Before the files of a take recorded as one file per track.
LogLine take_header(const std::string& take_name, std::size_t file_count, const std::string& mix_file);
LogLine take_without_mix(const std::string& take_name);
// A take scanned without a mix condition: its mix file's channels are inputs too.
LogLine take_without_mix_condition(const std::string& take_name);
// The closing line of a scan in which no file had an input to check.
LogLine no_inputs_anywhere(std::size_t file_count);
LogLine folder_not_read(const std::string& rel, const std::string& reason);
LogLine scanned_folder_not_read(const std::string& reason);
LogLine scan_end(std::size_t total_dropouts, std::size_t file_count);
// After the end line of an automatic-rate scan in which files stated no rate.
LogLine files_without_frame_rate(std::size_t file_count);
LogLine files_not_checked(std::size_t file_count);
LogLine folders_not_read(std::size_t folder_count);
// While a long search for the files goes on.
std::string looking_for_wav_files_label(std::size_t folders_listed);
std::string scanning_label(std::size_t index_from_1, std::size_t count, const std::string& name);
std::string scan_complete_label();
std::string summary(std::size_t total_dropouts, std::size_t files_not_checked = 0, std::size_t folders_not_read = 0);
// The summary of a scan in which no file had an input to check.
std::string summary_no_inputs(std::size_t file_count);
std::string could_not_read(const std::string& reason);
std::string could_not_analyse(const std::string& reason);
// An input file of a take whose mix could not be read.
std::string could_not_read_take_mix(const std::string& reason);
// The note of a file of a take recorded at another rate than its take's
// mix (or, without a mix, than the take's first file).
// After the verdict of a file whose track has a dual-level copy: the
// level offset measured between them, or that none could be.
std::string safety_pair_offset(const std::string& copy, std::optional<double> offset_db);
// After the verdict: whether the other of a safety pair is clean where a
// clip or dropout was found ("safety copy clean: A_Tr1_D.WAV").
std::string safety_pair_clean(bool on_copy, bool clean, const std::string& other, const std::string& finding);
std::string take_rate_differs(int file_rate, int take_rate, bool against_mix);
// The line after an input file's verdict when it lacks part of its take:
// how much later it starts and how much sooner it ends than its take's mix
// (or, without a mix, than the take's other files).
std::optional<LogLine> take_part_missing(std::uint64_t starts_after, std::uint64_t ends_before, int sample_rate,
                                         bool against_mix);
// The line after an input file's verdict when part of it was held against
// no mix: the take's mix (or its other files) did not cover it.
std::optional<LogLine> held_against_no_mix(std::uint64_t frames, int sample_rate, bool against_mix);
// The note of each file of a take without a mix that has more files than
// can be open at once.
std::string take_too_large(std::size_t files, std::size_t max_open);
// The reason for a read that ended before the frames the file held.
std::string frames_not_read(std::uint64_t frames_read, std::uint64_t frames);
// The reason for a file opened again for its samples that is no longer
// the file its take was told from.
std::string file_changed_since_read();

// Input checks, shared by the window's dialogs and the command.
inline constexpr const char* NO_FOLDER = "Please select a WAV folder first.";
inline constexpr const char* FOLDER_NOT_FOUND = "Folder not found:";
inline constexpr const char* INVALID_FPS = "FPS must be a positive number (e.g. 25).";
}  // namespace messages

}  // namespace gapwarden
