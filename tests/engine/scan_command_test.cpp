// The command's arguments read in the process: the options each list of
// arguments gives, and what the command says and ends with for those it
// refuses, --help and --version.

#include "cli/scan_command.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/record/scan_messages.h"
#include "analysis/scan/ordered_pool.h"
#include "analysis/text/version.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;

// Runs the parser on argument lists it accepts and lets each case check the options it cares
// about. The folder has to exist on disk, as the parser refuses a path it cannot find.
TEST(ParseScanCommand, OptionsOfEachArgumentList) {
    TempDir dir;
    const std::string card = dir.file("card").string();
    std::filesystem::create_directories(card);
    const std::string list = dir.file("list.txt").string();
    // One path with a plain line end, one empty line and one path with a carriage return. Read
    // well, that is two paths, so the list case below expects three with the one given as an
    // argument.
    write_text(list, card + "\n\n" + card + "\r\n");
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        // The check is a std::function because the lambdas capture card from this test, which a
        // plain function pointer could not do.
        std::function<void(const ScanOptions&)> check;
    };
    const std::vector<Case> cases = {
        {"a folder alone",
         {card},
         [&](const ScanOptions& o) {
             EXPECT_EQ(o.paths, std::vector<std::string>{card});
             EXPECT_EQ(o.fps, FrameRate(25.0));
             EXPECT_EQ(o.jobs, default_jobs());
             // Joined into one check: if any of these flags were on by default, it fails.
             EXPECT_FALSE(o.json || o.jsonl || o.quiet || o.no_marks || o.report_to_stdout);
             EXPECT_TRUE(o.detection.is_default());
             EXPECT_TRUE(o.reports.empty());
         }},
        {"JSON at a drop-frame rate",
         {"--json", "--fps", "29.97DF", card},
         [&](const ScanOptions& o) {
             EXPECT_TRUE(o.json);
             // Set by --json without a report option, and further down by a report whose target is
             // a dash. It says that standard output is taken.
             EXPECT_TRUE(o.report_to_stdout);
             EXPECT_EQ(o.fps, FrameRate(29.97, true));
         }},
        {"JSON lines on three jobs, quiet",
         {"-q", "--jsonl", "--jobs", "3", card},
         [&](const ScanOptions& o) {
             EXPECT_TRUE(o.jsonl && o.quiet);
             EXPECT_EQ(o.jobs, 3u);
         }},
        {"reports in the order the options are declared",
         {"--edl", "-", "--csv", "r.csv", card},
         [&](const ScanOptions& o) {
             ASSERT_EQ(o.reports.size(), 2u);
             // --edl comes first in the arguments, yet --csv is first here: the list follows the
             // declaration of the options and not the command line.
             EXPECT_EQ(o.reports[0].option, "--csv");
             EXPECT_EQ(o.reports[0].target, "r.csv");
             EXPECT_EQ(o.reports[1].option, "--edl");
             EXPECT_EQ(o.reports[1].target, "-");
             EXPECT_TRUE(o.report_to_stdout);
         }},
        {"a tuned rule",
         {"--no-clipping", "--mix", "none", card},
         [&](const ScanOptions& o) {
             EXPECT_FALSE(o.detection.clipping);
             // Turning one rule off leaves the others on, but is enough for the detection to count
             // as no longer default.
             EXPECT_TRUE(o.detection.write_gaps);
             EXPECT_EQ(o.detection.mix.kind, MixChoice::Kind::none);
             EXPECT_FALSE(o.detection.is_default());
         }},
        {"paths from a list after the arguments, empty lines passed over",
         {card, "--files-from", list},
         [&](const ScanOptions& o) {
             EXPECT_EQ(o.paths, (std::vector<std::string>{card, card, card}));
         }},
        {"marks from a file",
         {"--marks", "m.json", card},
         [&](const ScanOptions& o) {
             EXPECT_EQ(o.marks_store, "m.json");
             EXPECT_FALSE(o.no_marks);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ParsedCommand parsed = parse_scan_command(c.arguments);
        // The error text is compared before the options are required, so a case refused by mistake
        // shows its reason ahead of the fatal check, which ends the test.
        EXPECT_EQ(parsed.err, "");
        EXPECT_EQ(parsed.out, "");
        ASSERT_TRUE(parsed.options.has_value());
        EXPECT_EQ(parsed.status, 0);
        c.check(*parsed.options);
    }
}

// Compares the whole of standard error, so wording, program name and line end are all fixed here.
// A changed message needs its case changed with it.
TEST(ParseScanCommand, RefusedArgumentsSayWhyAndEndWithStatusTwo) {
    TempDir dir;
    const std::string card = dir.file("card").string();
    std::filesystem::create_directories(card);
    // Never created, so it serves both as a missing folder and as a missing path list.
    const std::string missing = dir.file("gone").string();
    const std::string run_help = "Run gapwarden-scan --help for the options.\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string err;  // the whole of standard error
    };
    // The hint to run --help follows an unknown option and none of the other refusals. Two outputs
    // clash as soon as both go to standard output, which for a report means the target is a dash.
    // The job limit is taken from MAX_JOBS, so that message follows the constant.
    const std::vector<Case> cases = {
        {{}, "gapwarden-scan: no path given\n"},
        {{"--jobs", "0", card}, "gapwarden-scan: --jobs must be from 1 to " + std::to_string(MAX_JOBS) + " (not 0)\n"},
        {{"--fps", "31x", card},
         "gapwarden-scan: invalid frame rate: 31x (a number up to 1000, 29.97DF, 59.94DF or auto)\n"},
        {{"--mix", "left", card}, "gapwarden-scan: invalid --mix: left (channel numbers such as 1,2, none or auto)\n"},
        {{"--json", "--jsonl", card},
         "gapwarden-scan: --json and --jsonl both write to standard output; choose one.\n"},
        {{"--jsonl", "--csv", "-", card},
         "gapwarden-scan: --jsonl and --csv - both write to standard output; choose one.\n"},
        {{"--marks", "m.json", "--no-marks", card}, "gapwarden-scan: --marks and --no-marks cannot both be given\n"},
        {{missing}, std::string("gapwarden-scan: ") + messages::FOLDER_NOT_FOUND + " " + missing + "\n"},
        {{card, "--files-from", missing},
         "gapwarden-scan: cannot read the path list " + missing + ": No such file or directory\n"},
        {{"--no-such-option", card}, "gapwarden-scan: unknown option --no-such-option\n" + run_help},
    };
    for (const Case& c : cases) {
        std::string joined;
        // Brackets around each argument keep the borders visible in a failure, even for an
        // argument with spaces.
        for (const std::string& a : c.arguments) joined += " [" + a + "]";
        SCOPED_TRACE(joined);
        const ParsedCommand parsed = parse_scan_command(c.arguments);
        EXPECT_FALSE(parsed.options.has_value());
        EXPECT_EQ(parsed.status, 2);
        // Standard output stays empty on a refusal, so a program reading the report from a pipe
        // never gets an error text in its place.
        EXPECT_EQ(parsed.out, "");
        EXPECT_EQ(parsed.err, c.err);
    }
}

// Neither call gives a path, and neither is refused for it. Both come back without options but
// with status 0, so a caller has to take missing options as the sign to stop and cannot go by the
// status.
TEST(ParseScanCommand, HelpAndVersionGoToStandardOutput) {
    const ParsedCommand help = parse_scan_command({"--help"});
    EXPECT_FALSE(help.options.has_value());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Only the start of the help is fixed, plus one option name, so the descriptions may change
    // freely.
    EXPECT_EQ(help.out.rfind("Usage: gapwarden-scan [OPTIONS] PATH...\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--faults-csv"), std::string::npos);

    const ParsedCommand version = parse_scan_command({"-V"});
    EXPECT_FALSE(version.options.has_value());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("gapwarden-scan ") + VERSION + "\n");
}

}  // namespace
}  // namespace gapwarden
