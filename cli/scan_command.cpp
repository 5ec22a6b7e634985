// The command's steps: its arguments read and checked, its targets checked,
// the scan run and its reports written.
#include "cli/scan_command.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <CLI/CLI.hpp>

#include "analysis/measure/detection.h"
#include "analysis/report/csv_report.h"
#include "analysis/report/marker_exports.h"
#include "analysis/report/qc_report.h"
#include "analysis/report/review_marks.h"
#include "analysis/report/sound_report.h"
#include "analysis/scan/scan.h"
#include "analysis/text/utf8_text.h"
#include "analysis/text/version.h"
#include "analysis/wav/file_access.h"
#include "cli/command_line.h"
#include "cli/command_reports.h"
#include "cli/command_sink.h"
#include "cli/json_output.h"
#include "cli/signal_stop.h"
#include "cli/standard_output.h"
#include "cli/terminal_log.h"

namespace gapwarden {

namespace fs = std::filesystem;

namespace {

constexpr int EXIT_CLEAN = 0;
constexpr int EXIT_DROPOUTS = 1;
constexpr int EXIT_BAD_INPUT = 2;
// Some file or folder could not be checked: whatever else was found, the
// result is incomplete, which a script must not take for clean.
constexpr int EXIT_INCOMPLETE = 3;

constexpr const char* PROGRAM = "gapwarden-scan";
constexpr const char* NO_PATH = "no path given";

// Every message of the command's own goes to stderr under the program's
// name, one line, so that a batch system's log says where it came from. The
// names in it come from outside: their control characters are shown escaped.
void error(const std::string& text) { std::fprintf(stderr, "%s: %s\n", PROGRAM, escape_controls(text).c_str()); }

// PATH is what a run is about; --files-from is the other way to give it.
std::string usage_text() {
    const std::string name = PROGRAM;
    return "Usage: " + name + " [OPTIONS] PATH...\n       " + name + " [OPTIONS] --files-from FILE [PATH...]\n\n";
}

// Every byte of a path list: a file, or standard input for "-". Returns the
// reason it could not be read, or nothing.
std::error_code read_list_bytes(const std::string& source, std::string& bytes) {
    const int fd = source == "-" ? 0 : ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code failure;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failure = {errno, std::generic_category()};
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (fd != 0) ::close(fd);
    return failure;
}

// The paths listed in a file, taken as they are: one per line, only the
// line end (LF or CRLF) removed, or with nul_separated one per NUL-ended
// record (find -print0), where nothing is removed. Empty entries are passed
// over. Blanks stay, as in a path argument: "B.WAV " is not "B.WAV".
std::error_code read_path_list(const std::string& source, bool nul_separated, std::vector<std::string>& paths) {
    std::string bytes;
    if (const std::error_code failure = read_list_bytes(source, bytes)) return failure;
    const char separator = nul_separated ? '\0' : '\n';
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find(separator, start);
        if (end == std::string::npos) end = bytes.size();
        std::string path = bytes.substr(start, end - start);
        if (!nul_separated && !path.empty() && path.back() == '\r') path.pop_back();
        if (!path.empty()) paths.push_back(std::move(path));
        start = end + 1;
    }
    return {};
}

// Why a path cannot be scanned, or "" when it can: a folder, or a regular
// file whose name ends in .wav in any letter case. The path is taken as it
// is, blanks and all; error() escapes the whole line.
std::string path_problem(const std::string& text) {
    if (text.empty()) return NO_PATH;
    std::error_code ec;
    const fs::file_status status = fs::status(fs::path(text), ec);
    if (ec || !fs::exists(status)) return std::string(messages::FOLDER_NOT_FOUND) + " " + text;
    if (fs::is_directory(status)) return {};
    if (fs::is_regular_file(status) && named_as_wav(text)) return {};
    return "Not a folder or a WAV file: " + text;
}

// The descriptor of the program's own a --csv target stands for
// (/dev/stdout, /dev/fd/2), or -1.
int descriptor_named(const std::string& target) {
    try {
        const WriteTarget found = inspect_write_target(target);
        return found.kind == WriteTarget::Kind::descriptor ? found.descriptor : -1;
    } catch (const std::system_error&) {
        return -1;
    }
}

// Says what keeps a report from being written to a target named by a path
// (not -) and returns false when something does; checked before the scan.
bool report_target_ok(const std::string& target, bool stderr_closed) {
    // /dev/null holds the place of a closed standard error: a report sent
    // there by name would vanish.
    if (stderr_closed && descriptor_named(target) == STDERR_FILENO) {
        error("Export failed: " + target + ": " + std::generic_category().message(EBADF));
        return false;
    }
    try {
        check_report_target(target);
    } catch (const std::exception& e) {
        error(std::string("Export failed: ") + e.what());
        return false;
    }
    return true;
}

// The paths to scan, arguments first, then each list's; every one checked
// before anything is scanned. Says what is wrong and gives nothing when
// something is. Paths are taken as they are: a folder may be called
// "card ", and "B.WAV " must never stand for "B.WAV".
std::optional<std::vector<std::string>> collect_paths(const std::vector<std::string>& arguments,
                                                      const std::vector<std::string>& lists, bool nul_separated,
                                                      std::string& problem) {
    std::vector<std::string> paths = arguments;
    for (const std::string& list : lists) {
        if (const std::error_code failure = read_path_list(list, nul_separated, paths)) {
            problem = "cannot read the path list " + list + ": " + failure.message();
            return std::nullopt;
        }
    }
    if (paths.empty()) {
        problem = NO_PATH;
        return std::nullopt;
    }
    for (const std::string& path : paths) {
        if (std::string wrong = path_problem(path); !wrong.empty()) {
            problem = std::move(wrong);
            return std::nullopt;
        }
    }
    return paths;
}

// ---------------------------------------------------------------------------
// Every report the command writes to a path, in the order its options are
// declared: each report option is declared through add_option, so that the
// check of two reports to one file before the scan, and of a split export's
// files after it, goes through every report the command has.
class ReportTargets {
public:
    // Declares option on app; its value is kept here. Returns where it is.
    const std::string& add_option(CLI::App& app, const char* option, const std::string& help, ExportTarget kind) {
        targets_.push_back(ReportTarget{option, {}, kind});
        app.add_option(option, targets_.back().target, help)
            ->option_text(kind == ExportTarget::folder ? "DIR" : "FILE|-");
        return targets_.back().target;
    }

    // Says which two reports resolve to the same file, or which lies among
    // the label files, and returns false then.
    bool apart() const {
        if (const std::optional<std::string> clash = report_targets_clash(list())) {
            error(*clash);
            return false;
        }
        return true;
    }

    // The reports given a target, in the order declared.
    std::vector<ReportTarget> given() const {
        std::vector<ReportTarget> given;
        for (const ReportTarget& each : targets_)
            if (!each.target.empty()) given.push_back(each);
        return given;
    }

    // Every report but the one whose target is mine.
    std::vector<ReportTarget> others_than(const std::string& mine) const {
        std::vector<ReportTarget> others;
        for (const ReportTarget& each : targets_)
            if (&each.target != &mine) others.push_back(each);
        return others;
    }

private:
    std::vector<ReportTarget> list() const { return {targets_.begin(), targets_.end()}; }

    std::deque<ReportTarget> targets_;  // never moved: the options write into them
};

// ---------------------------------------------------------------------------
// The reports and markers for the editing programs, one option per row of
// the export formats' table: --csv, --otio, --edl and --avid-markers (one
// file each, or standard output for -), --audacity-labels (a folder: one
// label file per recording) and --faults-csv (every finding with its kind).
// Their targets are checked before the scan; each is saved through the same
// safe save, and one that fails takes none of the others with it.
class ExportOptions {
public:
    void add_to(CLI::App& app, ReportTargets& reports) {
        reports_ = &reports;
        for (const ExportFormat& format : export_formats())
            chosen_.push_back(
                Chosen{&format, &reports.add_option(app, format.option, format.option_help, format.target)});
    }

    bool timeline_wanted() const {
        const ExportFormat* otio = export_format("--otio");
        return std::any_of(chosen_.begin(), chosen_.end(),
                           [&](const Chosen& c) { return c.format == otio && !c.target->empty(); });
    }
    // Whether any export made from every finding once the scan is done is
    // asked for: any but the CSV reports, which are written as the files
    // finish.
    bool records_wanted() const {
        return std::any_of(chosen_.begin(), chosen_.end(),
                           [](const Chosen& c) { return !c.target->empty() && !streamed(*c.format); });
    }
    // Opens the CSV reports asked for, to be written as the files finish;
    // says why one cannot be opened and returns false then.
    bool start_streamed(CommandReports& gathered, StandardOutput& out) const {
        for (const Chosen& c : chosen_) {
            const std::optional<CommandReports::Rows> rows = streamed(*c.format);
            if (!rows || c.target->empty()) continue;
            if (*c.target == "-") {
                gathered.stream_rows(*rows, out);
                continue;
            }
            try {
                gathered.stream_rows(*rows, std::make_unique<ReportStream>(*c.target));
            } catch (const std::exception& e) {
                error(std::string("Export failed: ") + e.what());
                return false;
            }
        }
        return true;
    }

    // Adds the options that write to standard output to users.
    void add_stdout_users(std::vector<std::string>& users) const {
        for (const Chosen& c : chosen_)
            if (c.format->target == ExportTarget::file && !c.target->empty() &&
                (*c.target == "-" || descriptor_named(*c.target) == STDOUT_FILENO))
                users.push_back(std::string(c.format->option) + " " + *c.target);
    }

    // Says what is wrong with a target and returns false when one cannot be
    // written.
    bool check_targets(bool stderr_closed) const {
        for (const Chosen& c : chosen_) {
            if (c.target->empty()) continue;
            if (c.format->target == ExportTarget::file) {
                if (*c.target != "-" && !report_target_ok(*c.target, stderr_closed)) return false;
                continue;
            }
            if (*c.target == "-") {
                error(std::string(c.format->option) + " writes one file per recording: name a folder, not -");
                return false;
            }
            try {
                check_label_folder(*c.target);
            } catch (const std::exception& e) {
                error(std::string("Export failed: ") + e.what());
                return false;
            }
        }
        return true;
    }

    // Writes every export asked for, in the table's order; says why one
    // failed and returns false then, after writing the others.
    bool write(CommandReports& gathered, TerminalLog& log, StandardOutput& out, const std::string& title) const {
        const ExportScan scan{gathered.timeline_files(), gathered.all_findings(), title};
        const Saved saved = save_to_paths(gathered, scan);
        const std::vector<ExportOutcome>& outcomes = saved.outcomes;
        std::size_t job = 0;
        bool written = true;
        for (const Chosen& c : chosen_) {
            if (c.target->empty()) continue;
            if (const std::optional<CommandReports::Rows> rows = streamed(*c.format)) {
                if (const std::optional<std::string>& failure = saved.rows_failed[static_cast<std::size_t>(*rows)]) {
                    error("Export failed: " + *failure);
                    written = false;
                }
                continue;
            }
            if (*c.target != "-") {
                const ExportOutcome& outcome = outcomes[job++];
                for (const std::string& note : outcome.saved.notes) log.log_line(LogLine{note, LogTag::warn});
                if (outcome.error) {
                    error("Export failed: " + *outcome.error);
                    written = false;
                }
                continue;
            }
            try {
                const ExportMade made = c.format->make(scan, out.is_terminal());
                for (const std::string& warning : made.warnings) log.log_line(LogLine{warning, LogTag::warn});
                if (made.pieces.size() != 1) {
                    error(std::string(c.format->option) + " -: " + one_file_per_rate_refusal(*c.format, made) +
                          ", not standard output.");
                    written = false;
                    continue;
                }
                out.write(made.pieces.front().text);
            } catch (const std::exception& e) {
                error(std::string("Export failed: ") + e.what());
                written = false;
            }
        }
        return written;
    }

private:
    // What the saves to files and folders gave: each export's outcome, in
    // the table's order, and why a CSV report could not be put in place.
    struct Saved {
        std::vector<ExportOutcome> outcomes;
        std::array<std::optional<std::string>, 2> rows_failed;  // by CommandReports::Rows
    };

    // Saves the exports to files and folders side by side, and puts the CSV
    // reports, written as the files finished, in place meanwhile.
    Saved save_to_paths(CommandReports& gathered, const ExportScan& scan) const {
        std::vector<ExportJob> jobs;
        for (const Chosen& c : chosen_)
            if (!c.target->empty() && *c.target != "-" && !streamed(*c.format))
                jobs.push_back(ExportJob{c.format, *c.target, reports_->others_than(*c.target)});
        Saved saved;
        const auto finish_rows = [&] {
            for (const Chosen& c : chosen_) {
                const std::optional<CommandReports::Rows> rows = streamed(*c.format);
                if (!rows || c.target->empty()) continue;
                try {
                    gathered.finish_rows(*rows);
                } catch (const std::exception& e) {
                    saved.rows_failed[static_cast<std::size_t>(*rows)] = e.what();
                }
            }
        };
        std::jthread rows_saved;
        try {
            rows_saved = std::jthread(finish_rows);
        } catch (const std::system_error&) {
            finish_rows();  // no thread to be had: in turn
        }
        saved.outcomes = save_exports(jobs, scan);
        if (rows_saved.joinable()) rows_saved.join();
        return saved;
    }

    // The CSV reports are written as the files finish, a row at a time, not
    // made at the end.
    static std::optional<CommandReports::Rows> streamed(const ExportFormat& format) {
        if (&format == export_format("--csv")) return CommandReports::Rows::dropouts;
        if (&format == export_format("--faults-csv")) return CommandReports::Rows::findings;
        return std::nullopt;
    }

    // An export that may be asked for: its format and its option's target.
    struct Chosen {
        const ExportFormat* format;
        const std::string* target;
    };
    std::vector<Chosen> chosen_;
    const ReportTargets* reports_ = nullptr;
};

// ---------------------------------------------------------------------------
// The reports that go to post with the cards: --report, the QC report as one
// HTML page, and --sound-report-csv, a row per file with its take facts and
// its QC. Their targets are checked before the scan, as --csv's are.
class SoundReportOptions {
public:
    void add_to(CLI::App& app, ReportTargets& reports) {
        html_ = &reports.add_option(app, "--report",
                                    "write the QC report, one self-contained HTML page that prints to A4 and Letter, "
                                    "to FILE, or to standard output for -",
                                    ExportTarget::file);
        csv_ = &reports.add_option(app, "--sound-report-csv",
                                   "write the sound report, one row per file with its take facts and QC, as CSV to "
                                   "FILE, or to standard output for -",
                                   ExportTarget::file);
    }

    bool wanted() const { return !html_->empty() || !csv_->empty(); }

    void add_stdout_users(std::vector<std::string>& users) const {
        for (const auto& [option, target] : files())
            if (*target == "-" || descriptor_named(*target) == STDOUT_FILENO)
                users.push_back(std::string(option) + " " + *target);
    }

    bool check_targets(bool stderr_closed) const {
        for (const auto& [option, target] : files())
            if (!target->empty() && *target != "-" && !report_target_ok(*target, stderr_closed)) return false;
        return true;
    }

    // Writes the reports asked for; says why one failed and returns false
    // then, after trying the other.
    bool write(const CommandReports& gathered, StandardOutput& out, const DetectionSettings& detection,
               const std::string& title, NameText stdout_names) const {
        bool written = true;
        const auto save = [&](const std::string& target, const ReportBytes& make) {
            if (target.empty()) return;
            try {
                if (target == "-")
                    out.write(make(stdout_names == NameText::escaped));
                else
                    save_report(target, make);
            } catch (const std::exception& e) {
                error(std::string("Export failed: ") + e.what());
                written = false;
            }
        };
        save(*html_, [&](bool) { return qc_report_html(gathered.scanned_files(), detection, title); });
        save(*csv_, [&](bool to_terminal) {
            return sound_report_csv_text(gathered.scanned_files(), to_terminal ? NameText::escaped : NameText::raw);
        });
        return written;
    }

private:
    std::array<std::pair<const char*, const std::string*>, 2> files() const {
        return {{{"--report", html_}, {"--sound-report-csv", csv_}}};
    }

    const std::string* html_ = nullptr;
    const std::string* csv_ = nullptr;
};

// The title of the timeline and the EDL: the name of the one path scanned.
std::string scan_title(const std::vector<std::string>& paths) {
    return paths.size() == 1 ? timeline_title(paths.front()) : "Dropouts";
}

// Colours and the progress line only on a terminal that wants them.
bool fancy_terminal(std::FILE* stream) {
    if (::isatty(::fileno(stream)) == 0) return false;
    const char* no_color = std::getenv("NO_COLOR");
    if (no_color != nullptr && *no_color != '\0') return false;
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

// The line the command says a problem with, as error() writes it.
std::string error_line(const std::string& text) { return std::string(PROGRAM) + ": " + escape_controls(text) + "\n"; }

}  // namespace

// The parser and the values its options write into, which stay in place.
class ScanCommand {
public:
    ScanCommand();

    CLI::App app{
        "Finds microphone dropouts in WAV recordings: stretches of at least 0.3 s where "
        "an input falls to near digital silence while the mix on channels 1-2 still "
        "carries sound. Each PATH is a folder, searched at any depth, or a WAV file.\n\n"
        "Also reports clipping, write gaps (every channel exactly zero) and held samples.\n\n"
        "Exit status: 0 nothing found, 1 dropouts or other faults found, 2 bad input or a report that "
        "could not be written, 3 some files or folders could not be checked, 130 and 143 "
        "stopped by SIGINT and SIGTERM, 141 the reader of standard output went away.",
        PROGRAM};
    ReportTargets reports;
    ExportOptions exports;
    SoundReportOptions sound_reports;
    std::string fps_text = "25";
    std::vector<std::string> lists;
    std::vector<std::string> path_args;
    bool json = false;
    bool jsonl = false;
    bool quiet = false;
    bool nul_separated = false;
    unsigned jobs = 1;
    DetectionSettings detection;
    std::string mix_text = mix_choice_text(detection.mix);
    bool no_clipping = false;
    bool no_write_gaps = false;
    bool no_held_samples = false;
    std::string marks_store;
    bool no_marks = false;

private:
    void add_scan_options();
    void add_detection_options();
};

ScanCommand::ScanCommand() {
    app.formatter(std::make_shared<WrappedHelp>(help_width(), usage_text()));
    app.set_help_flag("-h,--help", "print this help and exit");
    add_scan_options();
    add_detection_options();
    app.add_option("--marks", marks_store,
                   "read the review marks (reviewed, false alarm) from FILE instead of the user's own, "
                   "kept by the window in the user's data folder")
        ->option_text("FILE");
    app.add_flag("--no-marks", no_marks, "leave the review marks out: every finding as the scan found it");
    sound_reports.add_to(app, reports);
    app.set_version_flag("-V,--version", std::string(PROGRAM) + " " + VERSION,
                         "print the program's name and version and exit");
    app.add_option("PATH", path_args, "folder of WAV recordings, searched at any depth, or a WAV file");
}

void ScanCommand::add_scan_options() {
    app.add_option("--fps", fps_text,
                   "frame rate for the timecodes (default 25): a number up to 1000, 29.97DF or "
                   "59.94DF for drop-frame (NDF after a number says non-drop: 29.97NDF is 29.97), or auto "
                   "for the rate each file's iXML states")
        ->option_text("N|NDF|auto");
    exports.add_to(app, reports);
    app.add_flag("--json", json, "print every scanned file and its dropouts as one JSON document on standard output");
    app.add_flag("--jsonl", jsonl, "print each file as one line of JSON on standard output as soon as it is scanned");
    app.add_option("--files-from", lists,
                   "scan the paths listed in FILE too, one per line as they are; - for standard input; may be "
                   "given more than once")
        ->option_text("FILE|-");
    app.add_flag("-0,--null", nul_separated,
                 "the --files-from lists end each path with a NUL byte, not a line end (find -print0)");
    app.add_flag("-q,--quiet", quiet, "leave out the scan log; errors and what could not be checked are still shown");
    const unsigned default_job_count = default_jobs();
    jobs = default_job_count;
    app.add_option("--jobs", jobs,
                   "files analysed at once, 1 to " + std::to_string(MAX_JOBS) +
                       " (default one per CPU this process may use, as its CPU set and quota allow, here " +
                       std::to_string(default_job_count) + "); the output is the same for any number")
        ->option_text("N");
}

void ScanCommand::add_detection_options() {
    // The detection rule, tuned for a shoot; the defaults are the standard rule.
    for (const DetectionSetting& setting : DETECTION_SETTINGS)
        app.add_option(std::string(setting.option), detection.*setting.member, setting_help(setting))
            ->option_text(std::string(setting.value_name));
    app.add_option(std::string(MIX_SETTING.option), mix_text, std::string(MIX_SETTING.help))
        ->option_text(std::string(MIX_SETTING.value_name));
    app.add_flag("--no-clipping", no_clipping, "do not look for clipped samples");
    app.add_flag("--no-write-gaps", no_write_gaps, "do not look for write gaps (every channel exactly zero)");
    app.add_flag("--no-held-samples", no_held_samples, "do not look for a channel held on one value");
}

namespace {

// The options from the values the parser wrote; says what is wrong in
// problem and gives nothing when something is.
std::optional<ScanOptions> read_options(ScanCommand& c, std::string& problem) {
    if (c.jobs < 1 || c.jobs > MAX_JOBS) {
        problem = "--jobs must be from 1 to " + std::to_string(MAX_JOBS) + " (not " + std::to_string(c.jobs) + ")";
        return std::nullopt;
    }
    ScanOptions options;
    std::optional<std::vector<std::string>> paths = collect_paths(c.path_args, c.lists, c.nul_separated, problem);
    if (!paths) return std::nullopt;
    options.paths = std::move(*paths);
    const std::optional<FrameRate> fps = parse_frame_rate(c.fps_text);
    if (!fps) {
        problem = "invalid frame rate: " + c.fps_text + " (a number up to 1000, 29.97DF, 59.94DF or auto)";
        return std::nullopt;
    }
    options.fps = *fps;
    options.detection = c.detection;
    const std::optional<MixChoice> mix = parse_mix_choice(c.mix_text);
    if (!mix) {
        problem = "invalid " + std::string(MIX_SETTING.option) + ": " + c.mix_text +
                  " (channel numbers such as 1,2, none or auto)";
        return std::nullopt;
    }
    options.detection.mix = *mix;
    options.detection.clipping = !c.no_clipping;
    options.detection.write_gaps = !c.no_write_gaps;
    options.detection.held_samples = !c.no_held_samples;
    if (std::optional<std::string> wrong = detection_problem(options.detection, SettingNaming::option)) {
        problem = std::move(*wrong);
        return std::nullopt;
    }
    return options;
}

// Adds what read_options leaves: the outputs, each checked against the
// others' use of standard output, and the review marks' source.
bool read_outputs(const ScanCommand& c, ScanOptions& options, std::string& problem) {
    std::vector<std::string> to_stdout;
    if (c.json) to_stdout.push_back("--json");
    if (c.jsonl) to_stdout.push_back("--jsonl");
    c.exports.add_stdout_users(to_stdout);
    c.sound_reports.add_stdout_users(to_stdout);
    if (to_stdout.size() > 1) {
        problem = to_stdout[0] + " and " + to_stdout[1] + " both write to standard output; choose one.";
        return false;
    }
    if (c.no_marks && !c.marks_store.empty()) {
        problem = "--marks and --no-marks cannot both be given";
        return false;
    }
    options.report_to_stdout = !to_stdout.empty();
    options.json = c.json;
    options.jsonl = c.jsonl;
    options.quiet = c.quiet;
    options.jobs = c.jobs;
    options.marks_store = c.marks_store;
    options.no_marks = c.no_marks;
    options.reports = c.reports.given();
    return true;
}

}  // namespace

ParsedCommand parse_scan_command(const std::vector<std::string>& arguments) {
    ParsedCommand parsed;
    parsed.command = std::make_shared<ScanCommand>();
    ScanCommand& c = *parsed.command;
    parsed.status = EXIT_BAD_INPUT;
    const CheckedArguments checked = check_arguments(c.app, arguments);
    try {
        if (checked.problem) throw CLI::ParseError(*checked.problem, CLI::ExitCodes::ArgumentMismatch);
        std::vector<std::string> reversed(checked.arguments.rbegin(), checked.arguments.rend());
        c.app.parse(reversed);
    } catch (const CLI::Success& e) {  // --help or --version
        std::ostringstream out;
        std::ostringstream err;
        parsed.status = c.app.exit(e, out, err);
        parsed.out = out.str();
        parsed.err = err.str();
        return parsed;
    } catch (const CLI::ParseError& e) {
        parsed.err = error_line(e.what()) + "Run " + PROGRAM + " --help for the options.\n";
        return parsed;
    }
    std::string problem;
    std::optional<ScanOptions> options = read_options(c, problem);
    if (!options || !read_outputs(c, *options, problem)) {
        parsed.err = error_line(problem);
        return parsed;
    }
    parsed.status = EXIT_CLEAN;
    parsed.options = std::move(options);
    return parsed;
}

namespace {

// The marks the window keeps for the same files, read before the scan: a
// store that cannot be read is said at once, not after a long scan.
std::optional<ReviewMarks> read_marks(const ScanOptions& options) {
    ReviewMarks marks;
    if (options.no_marks) return marks;
    const fs::path store = options.marks_store.empty() ? review_marks_path() : fs::path(options.marks_store);
    if (!options.marks_store.empty() && !fs::exists(store)) {
        error("cannot read the review marks " + options.marks_store + ": " +
              std::make_error_code(std::errc::no_such_file_or_directory).message());
        return std::nullopt;
    }
    try {
        if (!store.empty()) marks = load_review_marks(store);
    } catch (const ReviewMarksUnreadable& e) {
        // Run under another user with this home (sudo -u), the home's store
        // is not this user's to read: a scan without marks.
        const bool not_ours = options.marks_store.empty() && e.code() == std::errc::permission_denied;
        if (!not_ours) {
            error(std::string("cannot read the review marks ") + e.what());
            return std::nullopt;
        }
    }
    return marks;
}

// A report that cannot be written is found before a long scan, not after.
// Gives the review marks when every target can be written.
std::optional<ReviewMarks> check_targets(const ScanCommand& c, const ScanOptions& options, StandardOutput& out,
                                         bool stderr_closed) {
    if (options.report_to_stdout && !out.usable()) {
        error(out.error_text());
        return std::nullopt;
    }
    if (!c.exports.check_targets(stderr_closed)) return std::nullopt;
    std::optional<ReviewMarks> marks = read_marks(options);
    if (!marks) return std::nullopt;
    if (!c.sound_reports.check_targets(stderr_closed)) return std::nullopt;
    if (!c.reports.apart()) return std::nullopt;
    return marks;
}

// The scan, and what its reports gather as its files finish: its tally, or
// nothing when it was stopped.
struct ScanRun {
    std::optional<ScanTally> tally;
    bool started = false;  // the reports written as the files finish could be opened
};

ScanRun run(const ScanCommand& c, const ScanOptions& options, ReviewMarks marks, StandardOutput& out, TerminalLog& log,
            CommandReports& gathered) {
    // One path: names relative to it, as the window gives them. Several:
    // each name starts with the path it came from, so they stay apart.
    std::vector<ScanRoot> roots;
    for (const std::string& path : options.paths)
        roots.push_back(ScanRoot{fs::path(path), options.paths.size() > 1 ? path : ""});
    std::stop_source stop;
    if (options.jsonl) gathered.stream_json_lines(out, stop, options.detection);
    if (options.json) gathered.stream_json_document(out, stop, options.fps, options.detection);
    // The markers carry every kind of finding.
    if (c.exports.records_wanted()) gathered.keep_findings();
    if (c.exports.timeline_wanted()) gathered.keep_timeline_files();
    gathered.use_review_marks(std::move(marks));
    ScanRun result;
    if (!c.exports.start_streamed(gathered, out)) return result;
    result.started = true;
    if (c.sound_reports.wanted()) gathered.keep_scanned_files();
    CommandSink sink(log, gathered);
    // Before the scan's threads start, which take the signal mask along.
    SignalStop signals({SIGINT, SIGTERM}, stop);
    result.tally = run_scan(roots, options.fps, sink, stop.get_token(), options.jobs, options.detection);
    if (!result.tally) {
        log.erase_progress();
        gathered.abandon_rows();
    }
    signals.end_if_caught();
    return result;
}

// Writes the reports made once the scan is done; returns the exit status.
int write_reports(const ScanCommand& c, const ScanOptions& options, const std::optional<ScanTally>& tally,
                  StandardOutput& out, TerminalLog& log, CommandReports& gathered) {
    if (options.json && tally) gathered.finish_json_document();
    if ((options.jsonl || options.json) && !out.usable()) {
        error(out.error_text());
        return EXIT_BAD_INPUT;
    }
    const NameText stdout_names = out.is_terminal() ? NameText::escaped : NameText::raw;
    // A report that could not be written leaves the others, and the JSON on
    // standard output, to be written all the same.
    const std::string title = scan_title(options.paths);
    const bool exported = c.exports.write(gathered, log, out, title);
    const bool reported = c.sound_reports.write(gathered, out, options.detection, title, stdout_names);
    if (options.report_to_stdout && !out.close()) {
        error(out.error_text());
        return EXIT_BAD_INPUT;
    }
    if (!exported || !reported) return EXIT_BAD_INPUT;
    if (!tally || !tally->complete()) return EXIT_INCOMPLETE;
    return tally->dropouts == 0 && tally->faults() == 0 ? EXIT_CLEAN : EXIT_DROPOUTS;
}

}  // namespace

int run_scan_command(const ParsedCommand& parsed, StandardOutput& out, bool stderr_closed) {
    const ScanCommand& c = *parsed.command;
    const ScanOptions& options = *parsed.options;
    std::optional<ReviewMarks> marks = check_targets(c, options, out, stderr_closed);
    if (!marks) return EXIT_BAD_INPUT;
    TerminalLog log(stderr, fancy_terminal(stderr), options.quiet);
    CommandReports gathered;
    const ScanRun scan = run(c, options, std::move(*marks), out, log, gathered);
    if (!scan.started) return EXIT_BAD_INPUT;
    return write_reports(c, options, scan.tally, out, log, gathered);
}

}  // namespace gapwarden
