// gapwarden-scan's marker exports, run as a separate process: --otio, --edl,
// --avid-markers and --audacity-labels, their checks before the scan and
// their refusals.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "analysis/report/review_marks.h"
#include "analysis/scan/scan.h"
#include "collecting_sink.h"
#include "command_run.h"
#include "test_files.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;
using nlohmann::json;

#ifdef GAPWARDEN_SCAN_COMMAND

const auto run = run_scan_command;

// An iXML document stating the recorder's timecode rate, e.g. "25/1" NDF.
std::string ixml_with_rate(const std::string& rate, const std::string& flag) {
    // The two values are pasted in as they are, with no XML escaping, so callers must pass text
    // without markup characters such as < or &.
    return "<BWFXML><SPEED><TIMECODE_RATE>" + rate + "</TIMECODE_RATE><TIMECODE_FLAG>" + flag +
           "</TIMECODE_FLAG></SPEED></BWFXML>";
}

// The time reference counts samples since midnight, not seconds: at 48 kHz, 10:00:00 is 48000 x
// 36000 = 1,728,000,000. The iXML chunk carries the track names or the timecode rate, depending on
// the test.
void write_recording(const fs::path& path, std::uint64_t time_reference, const std::string& ixml, Samples samples) {
    WavSpec spec;
    spec.before_fmt.push_back(bext_chunk(time_reference));
    spec.before_fmt.push_back(ixml_chunk(ixml));
    write_wav(path, spec, samples);
}

// A card of two takes with a dropout each, in/a.wav at 25 fps from 10:00:00
// and in/b.wav at 29.97 DF ten seconds later.
void write_mixed_rate_card(TempDir& dir) {
    write_recording(dir.file("in/a.wav"), std::uint64_t{48000} * 36000, ixml_with_rate("25/1", "NDF"), dropout_take(3));
    write_recording(dir.file("in/b.wav"), std::uint64_t{48000} * 36010, ixml_with_rate("30000/1001", "DF"),
                    dropout_take(3));
}

// day1/A001.WAV at 10:00:00 with a dropout on Boom (channel 3) from 0.3 s
// to 1.3 s, and day1/A002.WAV, clean, at 10:00:10.
class MarkerCommand : public testing::Test {
protected:
    void SetUp() override {
        write_recording(dir.file("day1/A001.WAV"), std::uint64_t{48000} * 36000,
                        ixml_with_tracks({"MixL", "MixR", "Boom", "Lav"}), dropout_take(4));
        // Passing false leaves the dropout out, so this take must show up in the timeline but not
        // in the report, the marker lists or the label files.
        write_recording(dir.file("day1/A002.WAV"), std::uint64_t{48000} * 36010,
                        ixml_with_tracks({"MixL", "MixR", "Boom", "Lav"}), dropout_take(4, false));
        // The exports go beside day1, not inside it, so they never land in the folder being
        // scanned.
        fs::create_directory(out_dir());
    }
    // The last part of this path, day1, is what the exports use as the EDL's title and the
    // timeline's name.
    std::string folder() const { return (dir.path() / "day1").string(); }
    fs::path out_dir() const { return dir.path() / "out"; }

    TempDir dir;
};

TEST_F(MarkerCommand, EveryExportAgreesWithTheCsvReport) {
    const fs::path out = out_dir();
    const auto o = run({"-q", "--csv", (out / "r.csv").string(), "--otio", (out / "t.otio").string(), "--edl",
                        (out / "m.edl").string(), "--avid-markers", (out / "m.txt").string(), "--audacity-labels",
                        out.string(), folder()});
    ASSERT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(read_all(out / "r.csv"),
              "file,channel,track_name,start_tc,end_tc,duration_sec\r\n"
              "A001.WAV,Ch 3,Boom,10:00:00:08,10:00:01:08,1.0\r\n");
    EXPECT_EQ(read_all(out / "m.edl"),
              "TITLE: day1\n"
              "FCM: NON-DROP FRAME\n"
              "\n"
              "001  001      V     C        10:00:00:08 10:00:01:08 10:00:00:08 10:00:01:08\n"
              "* LOC: 10:00:00:08 RED Boom dropout\n"
              "* A001.WAV, Ch 3, 1.0 s |C:ResolveColorRed |M:Boom dropout |D:25\n");
    EXPECT_EQ(read_all(out / "m.txt"), "Gapwarden\t10:00:00:08\tA3\tred\tBoom dropout: A001.WAV, Ch 3, 1.0 s\t25\r\n");
    // One label file, for the one recording with a dropout.
    EXPECT_EQ(read_all(out / "A001.labels.txt"), "0.300000\t1.300000\tBoom dropout (Ch 3)\n");
    EXPECT_FALSE(fs::exists(out / "A002.labels.txt"));

    // The timeline holds the clean take too, each at its time of day.
    const json timeline = json::parse(read_all(out / "t.otio"));
    EXPECT_EQ(timeline["name"], "day1");
    const json& tracks = timeline["tracks"]["children"];
    ASSERT_EQ(tracks.size(), 4u);
    EXPECT_EQ(tracks[2]["name"], "Boom");
    const json& boom = tracks[2]["children"];
    ASSERT_EQ(boom.size(), 3u);  // A001 for 2 s, a gap of 8 s, A002
    EXPECT_EQ(boom[0]["name"], "A001.WAV");
    EXPECT_EQ(boom[0]["markers"][0]["marked_range"]["start_time"]["value"], 900008.0);
    EXPECT_EQ(boom[0]["markers"][0]["marked_range"]["duration"]["value"], 25.0);
    EXPECT_EQ(boom[0]["media_reference"]["target_url"], "file://" + (dir.path() / "day1" / "A001.WAV").string());
    EXPECT_EQ(boom[1]["OTIO_SCHEMA"], "Gap.1");
    EXPECT_EQ(boom[1]["source_range"]["duration"]["value"], 200.0);
}

TEST_F(MarkerCommand, OneFileExportToStandardOutput) {
    const auto edl = run({"-q", "--edl", "-", folder()});
    EXPECT_EQ(edl.status, 1) << edl.err;
    EXPECT_EQ(edl.out.substr(0, 12), "TITLE: day1\n");
    const auto avid = run({"-q", "--avid-markers", "-", folder()});
    EXPECT_EQ(avid.out, "Gapwarden\t10:00:00:08\tA3\tred\tBoom dropout: A001.WAV, Ch 3, 1.0 s\t25\r\n");
    const auto otio = run({"-q", "--otio", "-", folder()});
    EXPECT_EQ(json::parse(otio.out)["OTIO_SCHEMA"], "Timeline.1");
}

// Targets are checked before the scan: the command says what is wrong and
// nothing else, and writes nothing.
TEST_F(MarkerCommand, TargetsRefusedBeforeScanning) {
    const fs::path recording = dir.path() / "day1" / "A001.WAV";
    // Kept to prove at the end that naming a recording as the target left its bytes untouched.
    const std::string before = read_all(recording);
    const std::string missing = (dir.path() / "missing").string();
    write_text(dir.file("plain"), "a file");
    const std::string plain = (dir.path() / "plain").string();
    const std::string prefix = "gapwarden-scan: ";
    struct Case {
        std::vector<std::string> args;
        // The message alone; the loop adds the program's prefix and the line break.
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--otio", recording.string()},
         "Export failed: " + recording.string() + " is a recording; choose another name."},
        {{"--edl", recording.string()},
         "Export failed: " + recording.string() + " is a recording; choose another name."},
        {{"--avid-markers", folder()}, "Export failed: " + folder() + ": Is a directory"},
        {{"--otio", missing + "/t.otio"}, "Export failed: " + missing + "/t.otio: No such file or directory"},
        {{"--audacity-labels", missing}, "Export failed: " + missing + ": No such file or directory"},
        {{"--audacity-labels", plain}, "Export failed: " + plain + ": Not a directory"},
        {{"--audacity-labels", "-"}, "--audacity-labels writes one file per recording: name a folder, not -"},
        {{"--otio", "-", "--edl", "-"}, "--otio - and --edl - both write to standard output; choose one."},
        {{"--json", "--avid-markers", "/dev/stdout"},
         "--json and --avid-markers /dev/stdout both write to standard output; choose one."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        // The table is const, and the folder to scan has to follow the options, so each case works
        // on its own copy.
        std::vector<std::string> args = c.args;
        args.push_back(folder());
        const auto o = run(args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, prefix + c.err + "\n");
        EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(read_all(recording), before);
    EXPECT_TRUE(fs::is_empty(out_dir()));
}

// The same card through a relative path, ".", an absolute path, "./day1"
// and a path list: the same documents, but for the absolute file addresses.
TEST_F(MarkerCommand, EveryPathToTheCardGivesTheSameDocuments) {
    write_text(dir.file("list.txt"), "day1\n");
    const std::string cd_top = "cd '" + dir.path().string() + "' && ";
    const std::string cd_card = "cd '" + (dir.path() / "day1").string() + "' && ";
    struct Way {
        const char* what;
        std::string prefix;
        std::vector<std::string> paths;
    };
    const std::vector<Way> ways = {
        {"relative", cd_top, {"day1"}},
        {"dot", cd_card, {"."}},
        {"absolute", cd_top, {folder()}},
        {"dot slash", cd_top, {"./day1"}},
        {"path list", cd_top, {"--files-from", "list.txt"}},
    };
    std::vector<std::string> timelines, edls, avids, csvs;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        const fs::path out = out_dir() / way.what;
        fs::create_directories(out);
        std::vector<std::string> args = {"-q",
                                         "--otio",
                                         (out / "t.otio").string(),
                                         "--edl",
                                         (out / "m.edl").string(),
                                         "--avid-markers",
                                         (out / "m.txt").string(),
                                         "--csv",
                                         (out / "r.csv").string()};
        args.insert(args.end(), way.paths.begin(), way.paths.end());
        const auto o = run_command(GAPWARDEN_SCAN_COMMAND, args, "", way.prefix);
        ASSERT_EQ(o.status, 1) << o.err;
        json timeline = json::parse(read_all(out / "t.otio"));
        // Every marker on the clip of its own file and channel, on the
        // track of that channel, and no track but the file's four.
        std::size_t markers = 0;
        ASSERT_EQ(timeline["tracks"]["children"].size(), 4u);
        for (json& track : timeline["tracks"]["children"])
            for (json& clip : track["children"]) {
                for (const json& marker : clip.value("markers", json::array())) {
                    ++markers;
                    EXPECT_EQ(clip["name"], "A001.WAV");
                    EXPECT_EQ(track["name"], "Boom");
                    EXPECT_EQ(marker["comment"], "A001.WAV, Ch 3, 1.0 s");
                }
                if (clip["OTIO_SCHEMA"] != "Clip.1") continue;
                json& url = clip["media_reference"]["target_url"];
                EXPECT_EQ(url, "file://" + (dir.path() / "day1" / clip["name"].get<std::string>()).string());
                url = "";
            }
        EXPECT_EQ(markers, 1u);
        timelines.push_back(timeline.dump());
        edls.push_back(read_all(out / "m.edl"));
        avids.push_back(read_all(out / "m.txt"));
        csvs.push_back(read_all(out / "r.csv"));
    }
    for (std::size_t i = 1; i < ways.size(); ++i) {
        SCOPED_TRACE(ways[i].what);
        EXPECT_EQ(timelines[i], timelines[0]);
        EXPECT_EQ(edls[i], edls[0]);
        EXPECT_EQ(avids[i], avids[0]);
        EXPECT_EQ(csvs[i], csvs[0]);
    }
}

// Two reports to one file, or a report among the label files: refused
// before the scan, nothing written or replaced.
TEST_F(MarkerCommand, TheSameTargetTwiceRefused) {
    const fs::path out = out_dir();
    write_text(out / "x", "kept");
    fs::create_directory(out / "lab");
    fs::create_symlink(out / "x", out / "link");
    const std::string x = (out / "x").string();
    const std::string lab = (out / "lab").string();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--otio", x, "--edl", x, "--csv", x}, "--csv " + x + " and --otio " + x},
        {{"--csv", x, "--avid-markers", (out / "lab" / ".." / "x").string()}, "--csv " + x + " and --avid-markers "},
        {{"--edl", x, "--otio", (out / "link").string()}, "--otio " + (out / "link").string() + " and --edl " + x},
        {{"--csv", lab + "/T001_Tr2.labels.txt", "--audacity-labels", lab},
         "--csv " + lab + "/T001_Tr2.labels.txt lies among the label files --audacity-labels " + lab +
             " writes; choose another name or folder."},
        // The reports beside the markers go through the same check.
        {{"--report", x, "--faults-csv", x}, "--faults-csv " + x + " and --report " + x + " are the same file"},
        {{"--sound-report-csv", x, "--csv", (out / "link").string()},
         "--csv " + (out / "link").string() + " and --sound-report-csv " + x},
        {{"--report", (out / "lab" / ".." / "x").string(), "--sound-report-csv", x},
         "--report " + (out / "lab" / ".." / "x").string() + " and --sound-report-csv " + x},
        {{"--otio", x, "--report", x}, "--otio " + x + " and --report " + x},
        {{"--faults-csv", lab + "/A.LABELS.TXT", "--audacity-labels", lab},
         "--faults-csv " + lab + "/A.LABELS.TXT lies among the label files --audacity-labels " + lab},
        {{"--audacity-labels", lab, "--sound-report-csv", lab + "/sound.labels.txt"},
         "--sound-report-csv " + lab + "/sound.labels.txt lies among the label files --audacity-labels " + lab},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> args = c.args;
        args.push_back(folder());
        const auto o = run(args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err.rfind("gapwarden-scan: " + c.err, 0), 0u) << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;  // one line, before any scan
    }
    EXPECT_EQ(read_all(out / "x"), "kept");
    EXPECT_TRUE(fs::is_empty(out / "lab"));
}

// A link planted in the labels folder under a name the export will write
// is never followed: the label export fails naming it, the file it leads to
// is untouched, and the other reports are written.
TEST_F(MarkerCommand, PlantedLinkInTheLabelsFolder) {
    const fs::path out = out_dir();
    write_text(dir.file("victim.txt"), "precious");
    fs::create_symlink(dir.path() / "victim.txt", out / "A001.labels.txt");
    const auto o =
        run({"-q", "--json", "--csv", (out / "r.csv").string(), "--audacity-labels", out.string(), folder()});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "gapwarden-scan: Export failed: " + (out / "A001.labels.txt").string() +
                         " is a symbolic link; files the program names are never written through one.\n");
    EXPECT_EQ(read_all(dir.path() / "victim.txt"), "precious");
    EXPECT_TRUE(fs::is_symlink(out / "A001.labels.txt"));
    EXPECT_EQ(json::parse(o.out)["files"].size(), 2u);
    EXPECT_NE(read_all(out / "r.csv").find("A001.WAV,Ch 3,Boom"), std::string::npos);
}

// Under auto, files recorded at different rates: the timeline counts at the
// first file's rate and the log says so; the EDL and the Avid list are
// written one file per rate, and the log says which.
TEST(MarkerCommandRates, FilesAtDifferentRatesUnderAuto) {
    TempDir dir;
    write_mixed_rate_card(dir);
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    const auto o = run({"--fps", "auto", "--otio", (out / "t.otio").string(), "--edl", (out / "m.edl").string(),
                        "--avid-markers", (out / "m.txt").string(), (dir.path() / "in").string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("\nFiles run at different frame rates (25.0, 29.97 DF): the timeline counts at 25.0, the "
                         "first file's rate.\n"),
              std::string::npos)
        << o.err;
    for (const auto& [list, name] : {std::pair{"EDL", "m"}, {"Avid marker list", "m"}}) {
        const std::string ext = std::string(list) == "EDL" ? ".edl" : ".txt";
        EXPECT_NE(o.err.find("\nThe dropouts' files run at different frame rates (25.0, 29.97 DF): one " +
                             std::string(list) + " per rate, " + (out / (std::string(name) + ".25" + ext)).string() +
                             " and " + (out / (std::string(name) + ".29.97DF" + ext)).string() + ".\n"),
                  std::string::npos)
            << o.err;
    }
    EXPECT_FALSE(fs::exists(out / "m.edl"));
    EXPECT_FALSE(fs::exists(out / "m.txt"));
    // Each rate's list holds its own file's dropout, at its own rate.
    EXPECT_EQ(read_all(out / "m.25.edl").substr(0, 30), "TITLE: in\nFCM: NON-DROP FRAME\n");
    EXPECT_NE(read_all(out / "m.25.edl").find("* a.wav, Ch 3"), std::string::npos);
    EXPECT_EQ(read_all(out / "m.25.edl").find("b.wav"), std::string::npos);
    EXPECT_EQ(read_all(out / "m.29.97DF.edl").substr(0, 26), "TITLE: in\nFCM: DROP FRAME\n");
    EXPECT_NE(read_all(out / "m.29.97DF.edl").find("* b.wav, Ch 3"), std::string::npos);
    EXPECT_EQ(read_all(out / "m.25.txt"), "Gapwarden\t10:00:00:08\tA3\tred\tCh 3 dropout: a.wav, Ch 3, 1.0 s\t25\r\n");
    EXPECT_EQ(read_all(out / "m.29.97DF.txt"),
              "Gapwarden\t10:00:10;10\tA3\tred\tCh 3 dropout: b.wav, Ch 3, 1.0 s\t30\r\n");
    const json timeline = json::parse(read_all(out / "t.otio"));
    EXPECT_EQ(timeline["global_start_time"]["rate"], 25.0);
    // b.wav's dropout from 0.3 s at 10:00:10, counted at 25.
    EXPECT_EQ(timeline["tracks"]["children"][2]["children"][2]["markers"][0]["marked_range"]["start_time"]["value"],
              900258.0);
}

// The marks the window keeps in the user's data folder reach the command's
// JSON and markers for the same files; the CSV report stays as it is.
TEST_F(MarkerCommand, TheUsersReviewMarksReachTheJsonAndTheMarkers) {
    CollectingSink sink;
    ASSERT_TRUE(run_scan(fs::path(folder()), FrameRate(25.0), sink));
    ASSERT_EQ(sink.records.size(), 1u);
    const FindingKey finding = finding_key(sink.records[0]);
    const fs::path data = dir.path() / "data";
    const fs::path store = data / "gapwarden" / "review-marks.json";
    const std::string with_data = "XDG_DATA_HOME=" + quoted(data.string()) + " ";
    const fs::path out = out_dir();
    const std::vector<std::string> args = {
        "-q", "--json", "--csv", (out / "r.csv").string(), "--edl", (out / "m.edl").string(), folder()};
    const auto review_of = [](const CommandOutcome& o) {
        return json::parse(o.out)["files"][0]["dropouts"][0]["review"];
    };

    // Nothing kept yet: unmarked.
    auto o = run_command(GAPWARDEN_SCAN_COMMAND, args, {}, with_data);
    ASSERT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(review_of(o).is_null());
    const std::string csv = read_all(out / "r.csv");

    update_review_marks(store, {{finding, ReviewMark::reviewed}});
    o = run_command(GAPWARDEN_SCAN_COMMAND, args, {}, with_data);
    ASSERT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(review_of(o), "reviewed");
    EXPECT_NE(read_all(out / "m.edl").find("|M:Boom dropout, reviewed |D:25\n"), std::string::npos);
    EXPECT_EQ(read_all(out / "r.csv"), csv);
    EXPECT_EQ(json::parse(o.out)["files"][0]["findings"][0]["review"], "reviewed");
    // The report of every finding carries it in its last column.
    o = run_command(GAPWARDEN_SCAN_COMMAND, {"-q", "--faults-csv", "-", folder()}, {}, with_data);
    EXPECT_NE(o.out.find("\r\nA001.WAV,dropout,Ch 3,Boom,10:00:00:08,"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(",reviewed\r\n"), std::string::npos) << o.out;
    // The streamed lines carry it too.
    o = run_command(GAPWARDEN_SCAN_COMMAND, {"-q", "--jsonl", folder()}, {}, with_data);
    EXPECT_EQ(json::parse(o.out.substr(0, o.out.find('\n')))["dropouts"][0]["review"], "reviewed") << o.out;

    // A false alarm is left out of the markers; the scan's findings, and
    // so the exit status and the CSV, stay as they were.
    update_review_marks(store, {{finding, ReviewMark::false_alarm}});
    o = run_command(GAPWARDEN_SCAN_COMMAND, args, {}, with_data);
    ASSERT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(review_of(o), "false_alarm");
    EXPECT_EQ(read_all(out / "m.edl"), "TITLE: day1\nFCM: NON-DROP FRAME\n");
    EXPECT_EQ(read_all(out / "r.csv"), csv);

    // --no-marks leaves them out; --marks reads another store (one handed
    // on from the mixer's machine) instead of the user's own.
    std::vector<std::string> without = args;
    without.insert(without.begin(), "--no-marks");
    o = run_command(GAPWARDEN_SCAN_COMMAND, without, {}, with_data);
    EXPECT_TRUE(review_of(o).is_null()) << o.err;
    const fs::path handed_on = dir.path() / "from-set.json";
    fs::copy_file(store, handed_on);
    fs::remove(store);
    std::vector<std::string> other = args;
    other.insert(other.begin(), {"--marks", handed_on.string()});
    o = run_command(GAPWARDEN_SCAN_COMMAND, other, {}, with_data);
    ASSERT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(review_of(o), "false_alarm");

    // A store that cannot be read is said before the scan: status 2, nothing written.
    struct Refusal {
        std::vector<std::string> before;
        std::string store_text;  // written to the user's store; none when empty
        std::string message;
    };
    const std::string missing = (dir.path() / "missing.json").string();
    const Refusal refusals[] = {
        {{"--marks", missing}, "", "gapwarden-scan: cannot read the review marks " + missing + ": "},
        {{}, "{broken", "gapwarden-scan: cannot read the review marks " + store.string() + ": not a store"},
        {{"--marks", handed_on.string(), "--no-marks"}, "", "gapwarden-scan: --marks and --no-marks"},
    };
    for (const Refusal& r : refusals) {
        fs::remove(out / "r.csv");
        if (!r.store_text.empty()) write_text(store, r.store_text);
        std::vector<std::string> refused = args;
        refused.insert(refused.begin(), r.before.begin(), r.before.end());
        o = run_command(GAPWARDEN_SCAN_COMMAND, refused, {}, with_data);
        EXPECT_EQ(o.status, 2) << r.message;
        EXPECT_EQ(o.err.rfind(r.message, 0), 0u) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_FALSE(fs::exists(out / "r.csv"));
    }
}

// An export refused after the scan (one file per rate where one of the
// names is a folder, or to standard output) takes nothing else with it: the
// JSON report is printed, the other files saved, the exit status is 2 and
// the message names what was refused.
TEST(MarkerCommandRates, ARefusedExportKeepsTheOthers) {
    TempDir dir;
    write_mixed_rate_card(dir);
    const fs::path out = dir.path() / "out";
    fs::create_directories(out / "m.25.edl");
    const std::string in = (dir.path() / "in").string();
    {
        const auto o = run({"-q", "--fps", "auto", "--json", "--csv", (out / "r.csv").string(), "--edl",
                            (out / "m.edl").string(), "--otio", (out / "t.otio").string(), in});
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "gapwarden-scan: Export failed: " + (out / "m.25.edl").string() + ": Is a directory\n");
        EXPECT_EQ(json::parse(o.out)["files"].size(), 2u);
        EXPECT_NE(read_all(out / "r.csv").find("b.wav,Ch 3"), std::string::npos);
        EXPECT_EQ(json::parse(read_all(out / "t.otio"))["OTIO_SCHEMA"], "Timeline.1");
        EXPECT_FALSE(fs::exists(out / "m.29.97DF.edl"));  // every rate's target checked first
    }
    {
        const auto o = run({"-q", "--fps", "auto", "--avid-markers", "-", "--csv", (out / "s.csv").string(), in});
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err,
                  "gapwarden-scan: --avid-markers -: the dropouts' files run at 25.0, 29.97 DF: one Avid marker list "
                  "per frame rate needs a file name, not standard output.\n");
        EXPECT_EQ(o.out, "");
        EXPECT_NE(read_all(out / "s.csv").find("a.wav,Ch 3"), std::string::npos);
    }
}

// The files a mixed card's EDL is split into are checked against the other
// reports of the run: one that another report writes refuses the EDL after
// the scan (status 2, every file of the split left unwritten), and the other
// report, the rest of the exports and the JSON are written all the same.
TEST(MarkerCommandRates, ASplitFileThatAnotherReportWritesRefused) {
    TempDir dir;
    write_mixed_rate_card(dir);
    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    const std::string edl = (out / "m.edl").string();
    struct Case {
        std::string option;  // the other report
        std::string name;    // its file, a name of the split
        std::string start;   // what the other report's file starts with
    };
    const Case cases[] = {
        {"--csv", "m.25.edl", "file,channel,"},
        {"--sound-report-csv", "m.29.97DF.edl", "file,project,"},
        {"--report", "m.25.edl", "<!DOCTYPE html>"},
        {"--faults-csv", "m.29.97DF.edl", "file,kind,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        fs::remove_all(out);
        fs::create_directory(out);
        const std::string other = (out / c.name).string();
        const auto o = run({"-q", "--fps", "auto", "--json", c.option, other, "--edl", edl, "--otio",
                            (out / "t.otio").string(), (dir.path() / "in").string()});
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "gapwarden-scan: Export failed: --edl " + edl + ": one EDL per frame rate would write " +
                             other + ", the file of " + c.option + " " + other +
                             "; none of them was written: give --edl another name.\n");
        EXPECT_EQ(read_all(out / c.name).rfind(c.start, 0), 0u) << read_all(out / c.name).substr(0, 80);
        for (const char* split : {"m.25.edl", "m.29.97DF.edl"})
            if (c.name != split) {
                EXPECT_FALSE(fs::exists(out / split)) << split;
            }
        EXPECT_EQ(json::parse(read_all(out / "t.otio"))["OTIO_SCHEMA"], "Timeline.1");
        EXPECT_EQ(json::parse(o.out)["files"].size(), 2u);
    }
}

#else
TEST(MarkerCommand, NotBuilt) { GTEST_SKIP() << "gapwarden-scan is not part of this build"; }

#endif

}  // namespace
}  // namespace gapwarden
