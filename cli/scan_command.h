// The gapwarden-scan command in its steps: its arguments read into options,
// then the targets checked, the scan run and the reports written.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/measure/detection.h"
#include "analysis/record/dropout_record.h"
#include "analysis/report/marker_exports.h"
#include "cli/standard_output.h"

namespace gapwarden {

// What a run of the command was asked for, read and checked.
struct ScanOptions {
    std::vector<std::string> paths;  // the arguments first, then each list's
    FrameRate fps;
    DetectionSettings detection;
    unsigned jobs = 1;
    bool json = false;
    bool jsonl = false;
    bool quiet = false;
    std::string marks_store;  // --marks, "" for the user's own
    bool no_marks = false;
    // Every report option given, in the order the options are declared.
    std::vector<ReportTarget> reports;
    bool report_to_stdout = false;  // one report goes to standard output
};

// The options as the command's parser holds them, for the run.
class ScanCommand;

// The arguments read: the options, or the status the command ends with and
// what it says on standard output (--help, --version) and standard error
// (what is wrong with the arguments).
struct ParsedCommand {
    std::optional<ScanOptions> options;
    std::shared_ptr<ScanCommand> command;
    int status = 0;
    std::string out;
    std::string err;
};

// Reads the arguments (without the program's name), the --files-from lists
// among them, and checks them: each path there, the numbers in range, at
// most one report on standard output.
ParsedCommand parse_scan_command(const std::vector<std::string>& arguments);

// Checks the report targets, runs the scan and writes the reports of a
// command parse_scan_command read; returns the command's exit status.
// stderr_closed: standard error was closed when the command started.
int run_scan_command(const ParsedCommand& parsed, StandardOutput& out, bool stderr_closed);

}  // namespace gapwarden
