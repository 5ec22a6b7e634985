#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "analyse_file.h"
#include "dropout_record.h"
#include "scan_messages.h"

namespace gapwarden {

// One file as the scan saw it, for reports that list every file.
struct ScannedFile {
    std::string rel;          // path relative to the scanned folder
    FileAnalysis analysis;    // dropouts carry file = rel
};

// Where a scan reports. The window implements it by posting each call to the
// UI thread, the command by printing; calls come in the order listed for a
// file: progress_label, progress_value (during and after the analysis),
// log_line for notes, skipped channels and the verdict, record for each
// dropout, file_done. After the last file: results, log_line (end),
// summary, progress_label ("Scan complete."), finished. A folder without
// WAV files gives only log_line (err) and finished.
class ScanSink {
public:
    virtual ~ScanSink() = default;
    virtual void progress_label(const std::string& text) = 0;
    virtual void progress_value(double percent) = 0;
    virtual void log_line(const LogLine& line) = 0;
    virtual void record(const DropoutRecord& record) = 0;
    virtual void file_done(const ScannedFile&) {}
    virtual void results(std::vector<DropoutRecord> all) = 0;
    virtual void summary(const std::string& text, bool dropouts_found) = 0;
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

// Scans every WAV file under folder in sorted order, reporting to sink. Runs
// on the caller's thread. When stop is requested the scan ends within one
// block of audio and reports nothing more; returns false then.
bool run_scan(const std::filesystem::path& folder, const FrameRate& fps, ScanSink& sink,
              std::stop_token stop = {});

}  // namespace gapwarden
