// gapwarden-scan: checks a folder of recordings for microphone dropouts from
// a terminal, a script or a server, with the same log texts and report as
// the desktop window.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include <csignal>
#include <unistd.h>

#include "csv_report.h"
#include "file_access.h"
#include "json_output.h"
#include "scan.h"
#include "terminal_sink.h"
#include "utf8_text.h"
#include "version.h"

namespace {

constexpr int EXIT_CLEAN = 0;
constexpr int EXIT_DROPOUTS = 1;
constexpr int EXIT_BAD_INPUT = 2;
// Some file or folder could not be checked: whatever else was found, the
// result is incomplete, which a script must not take for clean.
constexpr int EXIT_INCOMPLETE = 3;

// Stopped while the report is being saved: its temporary file goes, then
// the signal ends the program as it would have.
extern "C" void remove_unfinished_report_and_stop(int signal_number) {
    gapwarden::remove_unfinished_file();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace gapwarden;

    CLI::App app{"Finds microphone dropouts in the WAV recordings under FOLDER: stretches of at "
                 "least 0.3 s where an input falls to near digital silence while the mix on "
                 "channels 1-2 still carries sound.\n\nExit status: 0 no dropout found, 1 "
                 "dropouts found, 2 bad input, 3 some files or folders could not be checked.",
                 "gapwarden-scan"};
    std::string fps_text = "25";
    std::string csv_target;
    bool json = false;
    bool quiet = false;
    std::string folder_text;
    unsigned jobs = default_jobs();
    app.add_option("--fps", fps_text,
                   "frame rate for the timecodes (default 25): a number up to 1000, 29.97DF or "
                   "59.94DF for drop-frame, or auto for the rate each file's iXML states")
        ->option_text("N|NDF|auto");
    app.add_option("--csv", csv_target, "write the CSV report to FILE, or to standard output for -")
        ->option_text("FILE|-");
    app.add_flag("--json", json, "print every scanned file and its dropouts as JSON on standard output");
    app.add_flag("--quiet", quiet, "leave out the scan log; errors and what could not be checked are still shown");
    app.add_option("--jobs", jobs,
                   "files analysed at once, 1 to " + std::to_string(MAX_JOBS) +
                       " (default one per core, here " + std::to_string(default_jobs()) +
                       "); the output is the same for any number")
        ->check(CLI::Range(1u, MAX_JOBS))
        ->option_text("N");
    app.set_version_flag("-V,--version", std::string("gapwarden-scan ") + VERSION,
                         "print the program's name and version and exit");
    app.add_option("FOLDER", folder_text, "folder of WAV recordings, searched at any depth");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help or --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return EXIT_BAD_INPUT;
    }

    const CheckedInput checked = check_scan_input(folder_text, fps_text);
    if (checked.problem) {
        std::fprintf(stderr, "%s\n", input_problem_text(*checked.problem, folder_text).c_str());
        return EXIT_BAD_INPUT;
    }
    if (json && csv_target == "-") {
        std::fprintf(stderr, "--json and --csv - both write to standard output; choose one.\n");
        return EXIT_BAD_INPUT;
    }
    const FrameRate& fps = checked.input.fps;
    // A report that cannot be written is found before a long scan, not after.
    if (!csv_target.empty() && csv_target != "-") {
        try {
            check_csv_target(csv_target);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Export failed: %s\n", e.what());
            return EXIT_BAD_INPUT;
        }
    }

    TerminalSink sink(stderr, ::isatty(::fileno(stderr)) != 0, quiet);
    const std::optional<ScanTally> tally = run_scan(checked.input.folder, fps, sink, {}, jobs);

    if (!csv_target.empty()) {
        try {
            if (csv_target == "-") {
                write_csv_report(std::cout, sink.all_records());
                std::cout.flush();
            } else {
                struct sigaction stop {};
                stop.sa_handler = remove_unfinished_report_and_stop;
                sigemptyset(&stop.sa_mask);
                ::sigaction(SIGINT, &stop, nullptr);
                ::sigaction(SIGTERM, &stop, nullptr);
                save_csv_report(csv_target, sink.all_records());
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Export failed: %s\n", e.what());
            return EXIT_BAD_INPUT;
        }
    }
    if (json) {
        nlohmann::ordered_json document = nlohmann::ordered_json::object();
        if (fps.is_auto())
            document["fps"] = "auto";
        else
            document["fps"] = fps.typed();
        document["files"] = sink.files_json();
        std::cout << to_json_text(document) << '\n';
    }
    if (!tally || !tally->complete()) return EXIT_INCOMPLETE;
    return tally->dropouts == 0 ? EXIT_CLEAN : EXIT_DROPOUTS;
}
