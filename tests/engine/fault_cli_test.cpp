// gapwarden-scan's reports of the faults beside the dropouts, run as a
// separate process: the log's verdicts, the exit status, the JSON findings,
// --faults-csv, the options that turn each check off and the dropout CSV
// that stays as it was.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "command_run.h"
#include "test_files.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;
using nlohmann::json;

#ifdef GAPWARDEN_SCAN_COMMAND

// Runs gapwarden-scan as a separate process on small WAV takes built here and compares its log,
// exit status, JSON and exports with exact expected text. write_take starts from one clean
// two-second scene and lays a chosen fault over it, so any finding can be traced to known frame
// numbers. Each test writes its takes into a fresh temporary folder, runs the command over that
// folder and reads standard output, standard error or the written CSV. Exit status 0 stands for
// nothing found, 1 for findings and 2 for options the command refuses. Without
// GAPWARDEN_SCAN_COMMAND the tests give way to a single skipped one.
const auto run = run_scan_command;

// Frame numbers below turn into seconds through this rate: frame 24000 is 0.5 s and frame 72000 is
// 1.5 s.
constexpr int RATE = 48000;

// Two seconds of the mix on channel 1 and a quieter input on channel 3.
Samples scene() {
    // The channel with index 1 is left at zero throughout, so a write gap depends on silencing
    // indexes 0 and 2 as well.
    Samples s = Samples::zeros(2 * RATE, 3);
    s.tone(0, 0, s.frames(), 0.5, 1000.0, RATE);
    s.tone(2, 0, s.frames(), 0.25, 523.0, RATE);
    return s;
}

// The expected reports below are worked out from the frames and values that write_take uses for
// these, so a change there has to be followed in the tests.
enum class Fault { none, dropout, clipping, write_gap, held_sample, dropout_and_clipping };

// The take is stored as 24-bit PCM, where a sample of 1.0 or beyond is held to the highest code
// and -1.0 is the lowest, which is what makes the filled runs count as clipped.
void write_take(const fs::path& path, Fault fault) {
    Samples s = scene();
    switch (fault) {
        case Fault::none: break;
        // Half a second of zeros from 0.5 s to 1.0 s on channel 3 while the mix plays on, which
        // makes it a dropout and not a write gap.
        case Fault::dropout: s.silence(2, 24000, 24000); break;
        // The tone peaks at twice full scale for 0.2 s. Its crests are cut off one after another,
        // close enough together to be reported as one stretch.
        case Fault::clipping: s.tone(2, 48000, 9600, 2.0, 440.0, RATE); break;
        case Fault::write_gap:
            // All three channels have to be zero over the same frames, here 1.25 s to 1.75 s; one
            // channel still sounding would rule a write gap out.
            for (std::size_t c = 0; c < 3; ++c) s.silence(c, 60000, 24000);
            break;
        // Half of full scale is far from the PCM limits, so this long constant run is a held
        // sample and not clipping.
        case Fault::held_sample: s.fill(2, 30000, 24000, 0.5); break;
        case Fault::dropout_and_clipping:
            // The two clipped runs differ in length, 4 and 3 samples, so that a clip run of 4
            // keeps one and drops the other. The later run is on the lower channel, which lets the
            // tests tell ordering by channel from ordering by time.
            s.silence(2, 24000, 24000);
            s.fill(2, 72000, 4, 1.0);
            s.fill(0, 80000, 3, -1.0);
            break;
    }
    WavSpec spec;
    spec.encoding = Encoding::pcm24;
    write_wav(path, spec, s);
}

// Each take is scanned with the default checks and, where the row names an option, again with that
// one check off, after which the same file must come out clean.
TEST(FaultCommand, EachKindInTheLogTheJsonAndTheExitStatus) {
    struct Case {
        Fault fault;
        const char* verdict;  // the log's line for the file
        // A file with both a dropout and other faults reports "dropouts"; "faults" is for files
        // that have no dropout.
        const char* status;   // the JSON's
        // Compared in order and with repeats, so two clipped stretches need two entries after the
        // dropout.
        std::vector<std::string> kinds;
        // Null ends the case after the first scan. The combined take has none because a single
        // option would still leave a fault behind.
        const char* off;  // the option that turns the check off, if any
        // Matched together with a newline, so it has to be the last part of its log line.
        const char* detection;
    };
    const Case cases[] = {
        {Fault::none, "   A001.WAV \u2014 OK", "clean", {}, nullptr, nullptr},
        {Fault::dropout, "!! A001.WAV \u2014 1 dropout(s) found", "dropouts", {"dropout"}, nullptr, nullptr},
        {Fault::clipping,
         "!! A001.WAV \u2014 1 clipped stretch found",
         "faults",
         {"clipping"},
         "--no-clipping",
         "; clipping off"},
        {Fault::write_gap,
         "!! A001.WAV \u2014 1 write gap found",
         "faults",
         {"write_gap"},
         "--no-write-gaps",
         "; write gaps off"},
        {Fault::held_sample,
         "!! A001.WAV \u2014 1 held sample found",
         "faults",
         {"held_sample"},
         "--no-held-samples",
         "; held samples off"},
        {Fault::dropout_and_clipping,
         "!! A001.WAV \u2014 1 dropout(s), 2 clipped stretches found",
         "dropouts",
         {"dropout", "clipping", "clipping"},
         nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        TempDir dir;
        write_take(dir.file("A001.WAV"), c.fault);
        // Run without -q, since the verdict is looked for in the log on standard error.
        const CommandOutcome o = run({"--json", dir.path().string()});
        EXPECT_EQ(o.status, c.kinds.empty() ? 0 : 1) << o.err;
        // The newline closes the match: a verdict with further counts after the expected ones
        // would not pass.
        EXPECT_NE(o.err.find(std::string(c.verdict) + "\n"), std::string::npos) << o.err;
        // With default settings the log has no detection line; the second scan below checks that a
        // changed setting is mentioned.
        EXPECT_EQ(o.err.find("Detection:"), std::string::npos) << o.err;
        const json doc = json::parse(o.out);
        EXPECT_EQ(doc.at("format_version"), 3);
        const json& file = doc.at("files").at(0);
        EXPECT_EQ(file.at("status"), c.status);
        std::vector<std::string> kinds;
        for (const json& finding : file.at("findings")) kinds.push_back(finding.at("kind"));
        EXPECT_EQ(kinds, c.kinds);
        // The dropouts stay where they were, as they were.
        EXPECT_EQ(file.at("dropouts").size(), c.kinds.empty() ? 0u : (c.kinds[0] == "dropout" ? 1u : 0u));
        if (!c.off) continue;
        // The fault was the only one in the file, so turning its check off must bring the exit
        // status back to 0 and leave the findings empty.
        const CommandOutcome off = run({"--json", c.off, dir.path().string()});
        EXPECT_EQ(off.status, 0) << off.err;
        EXPECT_NE(off.err.find(std::string(c.detection) + "\n"), std::string::npos) << off.err;
        EXPECT_NE(off.err.find("   A001.WAV \u2014 OK\n"), std::string::npos) << off.err;
        EXPECT_TRUE(json::parse(off.out).at("files").at(0).at("findings").empty());
        // Adding 5 skips the leading "--no-", so "--no-write-gaps" becomes "write-gaps". The JSON
        // key has an underscore where the option has a hyphen, hence the mapping.
        EXPECT_EQ(json::parse(off.out)
                      .at("detection")
                      .at(std::string(c.off + 5) == "clipping"     ? "clipping"
                          : std::string(c.off + 5) == "write-gaps" ? "write_gaps"
                                                                   : "held_samples"),
                  false);
    }
}

// Checks the numbers inside the findings against the frames write_take used, with A001 expected
// first in the file list and A002 second.
TEST(FaultCommand, FindingsFactsInTheJson) {
    TempDir dir;
    write_take(dir.file("A001.WAV"), Fault::dropout_and_clipping);
    write_take(dir.file("A002.WAV"), Fault::held_sample);
    const CommandOutcome o = run({"--json", "-q", dir.path().string()});
    ASSERT_EQ(o.status, 1) << o.err;
    const json doc = json::parse(o.out);
    const json& first = doc.at("files").at(0).at("findings");
    // Has to stop the test on a mismatch, because indexing a const JSON array past its end is not
    // checked.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].at("dropout_kind"), "zero");
    // Exact zeros have a level of minus infinity, which JSON cannot hold as a number, so the field
    // is null.
    EXPECT_TRUE(first[0].at("level_db").is_null());
    EXPECT_EQ(first[0].at("start_sec"), 0.5);
    // By channel: the mix's clip comes before the input's.
    EXPECT_EQ(first[1].at("channel"), "Ch 1");
    // This is the run at frame 80000, later in time than the one at frame 72000 but on a lower
    // channel.
    EXPECT_EQ(first[1].at("samples_clipped"), 3);
    // The run sits at the lowest code, which is exactly full scale.
    EXPECT_EQ(first[1].at("peak_db"), 0.0);
    EXPECT_EQ(first[2].at("channel"), "Ch 3");
    EXPECT_EQ(first[2].at("samples_clipped"), 4);
    EXPECT_EQ(first[2].at("longest_run"), 4);
    // Frame 72000 divided by 48000 is 1.5 s.
    EXPECT_EQ(first[2].at("start_sec"), 1.5);
    const json& held = doc.at("files").at(1).at("findings").at(0);
    EXPECT_EQ(held.at("samples"), 24000);
    EXPECT_EQ(held.at("value"), 0.5);
    // 20 times log10 of 0.5 is -6.0206, given to two places.
    EXPECT_EQ(held.at("level_db"), -6.02);
    EXPECT_EQ(held.at("duration_sec"), 0.5);
}

// A take of mono tracks: a mix, a main track clipped for 0.2 s and its
// dual-level copy 12 dB lower and clean.
TEST(FaultCommand, SafetyPairInTheLogAndTheJson) {
    TempDir dir;
    WavSpec spec;
    spec.encoding = Encoding::pcm24;
    Samples mix = Samples::zeros(2 * RATE, 1);
    mix.tone(0, 0, mix.frames(), 0.5, 1000.0, RATE);
    write_wav(dir.file("T07_TrL.WAV"), spec, mix);
    Samples main = Samples::zeros(2 * RATE, 1);
    // The tone is overwritten with full scale from frame 24000 for 9600 frames, which is 0.2 s
    // starting at 0.5 s.
    main.tone(0, 0, main.frames(), 0.4, 523.0, RATE).fill(0, RATE / 2, RATE / 5, 1.0);
    write_wav(dir.file("T07_Tr1.WAV"), spec, main);
    Samples copy = Samples::zeros(2 * RATE, 1);
    // The same 523 Hz tone at a quarter of the main track's amplitude: 20 times log10 of 4 is
    // 12.04 dB, reported as 12.0. Its peak of 0.1 leaves the copy unclipped.
    copy.tone(0, 0, copy.frames(), 0.1, 523.0, RATE);
    write_wav(dir.file("T07_Tr1_D.WAV"), spec, copy);
    const CommandOutcome o = run({"--json", dir.path().string()});
    ASSERT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("  safety copy T07_Tr1_D.WAV: 12.0 dB below this track\n"), std::string::npos) << o.err;
    // The clip starts at 0.5 s, which is 12.5 frames at 25 frames a second and is shown as frame
    // 12.
    EXPECT_NE(o.err.find("  safety copy clean: T07_Tr1_D.WAV (clipping on Ch 1 at 00:00:00:12)\n"), std::string::npos)
        << o.err;
    const json doc = json::parse(o.out);
    // The detailed checks sit inside a branch of the loop, so without this flag a report that
    // lacks the main track would pass.
    bool seen_main = false;
    for (const json& file : doc.at("files")) {
        SCOPED_TRACE(file.at("file").get<std::string>());
        // The pair is listed on the main track alone; the mix and the copy itself must show an
        // empty list.
        if (file.at("file") != "T07_Tr1.WAV") {
            EXPECT_TRUE(file.at("safety_pairs").empty());
            continue;
        }
        seen_main = true;
        ASSERT_EQ(file.at("safety_pairs").size(), 1u);
        EXPECT_EQ(file.at("safety_pairs")[0].at("copy"), "T07_Tr1_D.WAV");
        EXPECT_EQ(file.at("safety_pairs")[0].at("main"), "T07_Tr1.WAV");
        EXPECT_EQ(file.at("safety_pairs")[0].at("level_offset_db"), 12.0);
        // A constant run at full scale is one clipping finding and is not reported a second time
        // as a held sample.
        ASSERT_EQ(file.at("findings").size(), 1u);
        const json& clip = file.at("findings")[0];
        EXPECT_EQ(clip.at("kind"), "clipping");
        // Whole objects are compared, so an added or missing key in safety_pair fails too.
        EXPECT_EQ(clip.at("safety_pair"), (json{{"file", "T07_Tr1_D.WAV"}, {"clean", true}}));
    }
    EXPECT_TRUE(seen_main);
}

TEST(FaultCommand, FaultsCsvListsEveryFindingAndTheDropoutCsvStaysAsItWas) {
    TempDir dir;
    write_take(dir.file("in/A001.WAV"), Fault::dropout_and_clipping);
    write_take(dir.file("in/A002.WAV"), Fault::write_gap);
    // The takes are in a subfolder so that the CSV files written beside it lie outside the scanned
    // folder.
    const std::string folder = (dir.path() / "in").string();
    const fs::path faults = dir.path() / "faults.csv";
    const fs::path with = dir.path() / "with.csv";
    const fs::path without = dir.path() / "without.csv";
    const CommandOutcome o = run({"-q", "--csv", with.string(), "--faults-csv", faults.string(), folder});
    ASSERT_EQ(o.status, 1) << o.err;
    // The timecodes round to the nearest frame at 25 a second, with halves going to the even one:
    // 0.5 s is 12.5 and gives 12, 1.5 s is 37.5 and gives 38, shown as 01:13. A run of 3 samples
    // lasts 0.0 s at the precision given, so its start and end read the same.
    EXPECT_EQ(read_all(faults),
              "file,kind,channel,track_name,start_tc,end_tc,duration_sec,start_sec,end_sec,level_db,samples,longest_"
              "run,dropout_kind,review\r\n"
              "A001.WAV,dropout,Ch 3,Ch 3,00:00:00:12,00:00:01:00,0.5,0.5,1.0,-inf,,,zero,\r\n"
              "A001.WAV,clipping,Ch 1,Ch 1,00:00:01:17,00:00:01:17,0.0,1.667,1.667,0.00,3,3,,\r\n"
              "A001.WAV,clipping,Ch 3,Ch 3,00:00:01:13,00:00:01:13,0.0,1.5,1.5,0.00,4,4,,\r\n"
              "A002.WAV,write_gap,All,All channels,00:00:01:06,00:00:01:19,0.5,1.25,1.75,,24000,,,\r\n");
    // The dropout report: the same bytes with the other checks off.
    const CommandOutcome off =
        run({"-q", "--no-clipping", "--no-write-gaps", "--no-held-samples", "--csv", without.string(), folder});
    // The dropout in A001 is still found with the other checks off, so the status stays 1.
    EXPECT_EQ(off.status, 1) << off.err;
    // A byte comparison, so the extra checks may not alter even the order or format of the dropout
    // rows.
    EXPECT_EQ(read_all(with), read_all(without));
    EXPECT_EQ(
        read_all(with),
        "file,channel,track_name,start_tc,end_tc,duration_sec\r\nA001.WAV,Ch 3,Ch 3,00:00:00:12,00:00:01:00,0.5\r\n");
}

// The three takes together hold all four kinds, so one export per format shows each name and
// colour. In the Avid rows a fault on all channels goes to track A1.
TEST(FaultCommand, MarkersGiveEachKindItsNameAndColour) {
    TempDir dir;
    write_take(dir.file("in/A001.WAV"), Fault::dropout_and_clipping);
    write_take(dir.file("in/A002.WAV"), Fault::write_gap);
    write_take(dir.file("in/A003.WAV"), Fault::held_sample);
    const std::string folder = (dir.path() / "in").string();
    struct Case {
        const char* option;
        std::vector<std::string> expected;  // texts the export holds
        // Looked for in the raw output, not in the rewritten marker lines.
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"--edl",
         {"* LOC: 00:00:00:12 RED Ch 3 dropout\n", "|C:ResolveColorRed |M:Ch 3 dropout |D:", " YELLOW Ch 1 clipping\n",
          "|C:ResolveColorYellow |M:Ch 3 clipping |D:", " MAGENTA All channels write gap\n",
          "|C:ResolveColorFuchsia |M:All channels write gap |D:", " CYAN Ch 3 held sample\n",
          "|C:ResolveColorCyan |M:Ch 3 held sample |D:"},
         {}},
        {"--avid-markers",
         {"\tA3\tred\tCh 3 dropout: ", "\tA1\tyellow\tCh 1 clipping: ", "\tA3\tyellow\tCh 3 clipping: ",
          "\tA1\tmagenta\tAll channels write gap: ", "\tA3\tcyan\tCh 3 held sample: "},
         {}},
        {"--otio",
         {"Ch 3 dropout RED", "Ch 1 clipping YELLOW", "All channels write gap MAGENTA", "Ch 3 held sample CYAN"},
         {}},
        // The dropout report keeps to the dropouts.
        {"--csv", {"A001.WAV,Ch 3,Ch 3,00:00:00:12,00:00:01:00,0.5\r\n"}, {"A002.WAV", "A003.WAV", "clipping"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // The "-" sends the export to standard output, and -q is given with it.
        const CommandOutcome o = run({"-q", c.option, "-", folder});
        EXPECT_EQ(o.status, 1) << o.err;
        // The timeline's markers as "name colour" lines.
        std::string shown = o.out;
        // In the timeline the name and the colour are separate JSON fields, so they are joined
        // into one line before the text search.
        if (std::string(c.option) == "--otio") {
            shown.clear();
            // A named std::function lets the lambda call itself, which one declared with auto
            // could not do through its own name.
            const std::function<void(const json&)> walk = [&](const json& value) {
                // The object test comes first because value() throws on anything that is not an
                // object. The empty default covers objects without a schema.
                if (value.is_object() && value.value("OTIO_SCHEMA", "") == "Marker.2")
                    shown += value.at("name").get<std::string>() + " " + value.at("color").get<std::string>() + "\n";
                // Iterating over a plain JSON value yields that value itself, so without this test
                // the walk would call itself endlessly on the first string or number.
                if (value.is_structured())
                    for (const json& child : value) walk(child);
            };
            walk(json::parse(o.out));
        }
        for (const std::string& text : c.expected)
            EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
        for (const std::string& text : c.absent) EXPECT_EQ(o.out.find(text), std::string::npos) << text;
    }
}

TEST(FaultCommand, ClipRunIsTunedAndChecked) {
    TempDir dir;
    write_take(dir.file("A001.WAV"), Fault::dropout_and_clipping);
    // The run of 3 on channel 1 falls below the limit, which leaves the dropout and the run of 4.
    const CommandOutcome four = run({"--json", "-q", "--clip-run", "4", dir.path().string()});
    EXPECT_EQ(four.status, 1) << four.err;
    // A copy and not a reference, because the parsed document is a temporary that ends with this
    // statement.
    const json findings = json::parse(four.out).at("files").at(0).at("findings");
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[1].at("samples_clipped"), 4);
    const CommandOutcome logged = run({"--clip-run", "4", dir.path().string()});
    EXPECT_NE(logged.err.find("; clipping from runs of 4\n"), std::string::npos) << logged.err;
    // Zero is just below the allowed range of 1 to 1000; it is refused with status 2 and not taken
    // as a way to switch the check off.
    const CommandOutcome bad = run({"--clip-run", "0", dir.path().string()});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--clip-run must be from 1 to 1000 samples (not 0)"), std::string::npos) << bad.err;
}

TEST(FaultCommand, FaultsCsvSharesStandardOutputWithNothingElse) {
    TempDir dir;
    write_take(dir.file("A001.WAV"), Fault::none);
    // Two reports on one stream could not be told apart, so the command refuses the pair of
    // options.
    const CommandOutcome both = run({"--json", "--faults-csv", "-", dir.path().string()});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--json and --faults-csv - both write to standard output"), std::string::npos) << both.err;
    // A clean take still gives the header row, and the status is 0.
    const CommandOutcome alone = run({"-q", "--faults-csv", "-", dir.path().string()});
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.out,
              "file,kind,channel,track_name,start_tc,end_tc,duration_sec,start_sec,end_sec,level_db,samples,longest_"
              "run,dropout_kind,review\r\n");
}

#else

// Leaves a visible skipped test in the results when the command is not built.
TEST(FaultCommand, NotBuilt) { GTEST_SKIP() << "gapwarden-scan is not part of this build"; }

#endif

}  // namespace
}  // namespace gapwarden
