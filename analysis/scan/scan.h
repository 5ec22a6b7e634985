// A whole scan: listing, takes, workers, verdicts and the tally.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "analysis/analyse/analyse_file.h"
#include "analysis/measure/detection.h"
#include "analysis/record/dropout_record.h"
#include "analysis/record/scan_messages.h"
#include "analysis/scan/ordered_pool.h"
#include "analysis/scan/scan_roots.h"

namespace gapwarden {

// One file as the scan saw it, for reports that list every file.
struct ScannedFile {
    std::string rel;             // path relative to the scanned folder
    FileAnalysis analysis;       // dropouts carry file = rel
    std::filesystem::path path;  // where the file was read from
    // For a file of a take recorded as one file per track: the take's id
    // (shared by its files) and its mix's name; empty otherwise.
    std::string take;
    std::string mix_file;
};

// How one file came out of the scan. A file whose analysis left a note was
// not checked, whatever else the analysis says; a file without an input
// channel (all mix) had nothing to check; a take's mix file is the take's
// mix, checked through its inputs; a file whose every input was silent or
// unused (a spare track) was checked but had no input in use. A file with
// findings other than dropouts and without dropouts has faults; a take's mix
// file too, when it has one of its own (it has no dropouts).
enum class FileVerdict { clean, dropouts, not_checked, no_inputs, take_mix, all_unused, faults };
FileVerdict verdict_of(const FileAnalysis& analysis);
// "clean", "dropouts", "not_checked", "no_inputs", "take_mix", "all_unused", "faults"
const char* verdict_name(FileVerdict verdict);

// What a finished scan counted. A scan that could not check everything is
// incomplete, whatever it found in the rest.
struct ScanTally {
    std::size_t files = 0;  // WAV files found, checked or not
    std::size_t dropouts = 0;
    std::size_t files_not_checked = 0;
    std::size_t folders_not_read = 0;      // the scanned folder itself included
    std::size_t files_without_inputs = 0;  // checked, with no input channel to look at
    // Every finding by FindingKind, the dropouts first; any is a finding.
    std::vector<std::size_t> findings = std::vector<std::size_t>(4, 0);
    bool complete() const { return files_not_checked == 0 && folders_not_read == 0; }
    // Findings other than dropouts.
    std::size_t faults() const { return findings[1] + findings[2] + findings[3]; }
    // Every file was read and none had an input to check.
    bool nothing_to_check() const { return files > 0 && files_without_inputs == files; }
};

// Where a scan reports. The window implements it by posting each call to the
// UI thread, the command by printing. While a long search for the files goes
// on, progress_label tells how many folders have been listed, at most ten
// times a second. Then calls come in the order listed for a file:
// progress_label, progress_value (during and after the analysis),
// log_line for notes, skipped channels and the verdict, record for each
// dropout, finding for each other finding, file_done. Before the first file:
// log_line for the start and for each folder that could not be read. After
// the last file: log_line (end, then the closing lines of what was not
// checked), summary,
// progress_label ("Scan complete."), finished. A folder without WAV files,
// or one that cannot be read, gives only log_line (err) and finished.
// Records are handed over once, as their file is reported: the scan keeps
// none of them, and a sink that wants them all keeps them itself.
class ScanSink {
public:
    virtual ~ScanSink() = default;
    virtual void progress_label(const std::string& text) = 0;
    virtual void progress_value(double percent) = 0;
    virtual void log_line(const LogLine& line) = 0;
    virtual void record(const DropoutRecord& record) = 0;
    // Each finding of another kind, after the file's dropouts.
    virtual void finding(const DropoutRecord& /*record*/) {}
    virtual void file_done(const ScannedFile&) {}
    // Beside the log line of a folder that could not be listed: its name as
    // the log shows it (the path given for the scanned folder itself).
    virtual void folder_not_read(const std::string& /*folder*/, const std::string& /*reason*/) {}
    virtual void summary(const std::string& text, const ScanTally& tally) = 0;
    virtual void finished() = 0;
};

// Which value to hand an input check's failure to.
enum class InputProblem { no_folder, folder_not_found, invalid_fps };

// What a scan starts from, read from the folder and frame-rate texts.
struct ScanInput {
    std::filesystem::path folder;
    FrameRate fps;
};

// The outcome of the input checks: the first problem found, or the folder
// and the frame rate as read, so that nobody reads the texts a second time.
struct CheckedInput {
    std::optional<InputProblem> problem;
    ScanInput input;  // meaningful only without a problem
};
CheckedInput check_scan_input(const std::string& folder_text, const std::string& fps_text);
// The message for a problem, as shown in the dialog or on stderr.
std::string input_problem_text(InputProblem problem, const std::string& folder_text);

// Scans every WAV file under folder, reporting to sink. Up to jobs files are
// analysed at once on threads of their own (see default_jobs); the sink is
// called on the caller's thread only, and sees every file in sorted order,
// each file's reports together, exactly as a scan of one file at a time.
// Progress is the share of the files' bytes analysed so far. When stop is
// requested the scan ends within one block of audio in every job and
// reports nothing more; returns nothing then. The search for the files
// before the scan heeds the stop as promptly.
// detection sets the rule the dropouts are found by (the standard one unless
// given); a scan by another rule says which at the start of its log.
std::optional<ScanTally> run_scan(const std::filesystem::path& folder, const FrameRate& fps, ScanSink& sink,
                                  std::stop_token stop = {}, unsigned jobs = 1,
                                  const DetectionSettings& detection = {});
// The same over several folders and single files, in the order given (see
// list_scan_items for the names the files get). open, when given, opens
// every recording's bytes (for its take's facts and for its samples)
// instead of the disk; the listing still reads the folders.
std::optional<ScanTally> run_scan(const std::vector<ScanRoot>& roots, const FrameRate& fps, ScanSink& sink,
                                  std::stop_token stop = {}, unsigned jobs = 1, const DetectionSettings& detection = {},
                                  const OpenBytes& open = {});

}  // namespace gapwarden
