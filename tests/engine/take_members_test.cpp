// Takes found however their files are named, and every file of a take
// accounted for: files named one by one, unreadable files and mixes, files
// that start later or stop sooner than their mix, other rates.

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "analysis/analyse/analyse_take.h"
#include "analysis/measure/detection.h"
#include "analysis/scan/scan.h"
#include "analysis/scan/takes.h"
#include "analysis/text/byte_source.h"
#include "analysis/text/number_text.h"
#include "analysis/wav/file_access.h"
#include "analysis/wav/riff_chunks.h"
#include "cli/json_output.h"
#include "collecting_sink.h"
#include "command_run.h"
#include "faulty_bytes.h"
#include "record_texts.h"
#include "recorder_catalogue.h"
#include "test_files.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

constexpr int RATE = 8000;
constexpr std::uint64_t TEN_AM = std::uint64_t{RATE} * 36000;

std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * RATE); }

// A tone on every channel for `seconds`, silent where given.
Samples track(double seconds, std::size_t channels, std::vector<std::pair<double, double>> silent = {}) {
    Samples s = Samples::zeros(at(seconds), channels);
    for (std::size_t c = 0; c < channels; ++c)
        s.tone(c, 0, s.frames(), 0.3, 300.0 + 50.0 * static_cast<double>(c), RATE);
    for (const auto& [from, length] : silent)
        for (std::size_t c = 0; c < channels; ++c) s.silence(c, at(from), at(length));
    return s;
}

void write_track(const fs::path& path, const Samples& samples, const std::string& ixml, std::uint64_t time_reference,
                 int rate = RATE) {
    WavSpec spec;
    spec.sample_rate = rate;
    spec.encoding = Encoding::pcm24;
    if (!ixml.empty()) spec.before_data.push_back(ixml_chunk(ixml));
    spec.before_data.push_back(bext_chunk(time_reference));
    fs::create_directories(path.parent_path());
    write_wav(path, spec, samples);
}

// The take the tests share: a stereo mix and three mono inputs (the
// recorder's tracks 3 to 5), the second input silent from 1.0 s for 0.6 s.
const std::vector<std::string> TAKE_FILES = {"T001_Tr1.WAV", "T001_Tr2.WAV", "T001_Tr3.WAV", "T001_TrL_R.WAV"};

void write_take(const fs::path& folder, const std::string& uid) {
    write_track(folder / "T001_TrL_R.WAV", track(3.0, 2), ixml_for_take(uid, {{1, "Mix-L"}, {2, "Mix-R"}}), TEN_AM);
    write_track(folder / "T001_Tr1.WAV", track(3.0, 1), ixml_for_take(uid, {{3, "Boom"}}), TEN_AM);
    write_track(folder / "T001_Tr2.WAV", track(3.0, 1, {{1.0, 0.6}}), ixml_for_take(uid, {{4, "Lav A"}}), TEN_AM);
    write_track(folder / "T001_Tr3.WAV", track(3.0, 1), ixml_for_take(uid, {{5, "Lav B"}}), TEN_AM);
}

using Scanned = ScannedCard;

std::unique_ptr<Scanned> scan(const std::vector<ScanRoot>& roots, const DetectionSettings& detection = {}) {
    auto scanned = std::make_unique<Scanned>();
    scanned->tally = run_scan(roots, 25.0, scanned->sink, {}, 2, detection);
    return scanned;
}

std::unique_ptr<Scanned> scan(const fs::path& folder) { return scan({ScanRoot{folder, ""}}); }

#ifdef GAPWARDEN_SCAN_COMMAND

// The JSON lines of a run, one object per reported file.
std::vector<nlohmann::json> json_lines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// Every way a take's files can reach the command gives the same findings:
// the dropout of its second input, held against the take's mix.
TEST(TakeMembers, EveryWayOfNamingATakeGivesTheSameFindings) {
    for (const std::string uid : {"F8-7", ""}) {
        SCOPED_TRACE(uid.empty() ? "by name" : "by FAMILY_UID");
        TempDir dir;
        write_take(dir.path() / "TAKE", uid);
        const auto listed = [](const std::vector<std::string>& names, char end) {
            std::string text;
            for (const std::string& name : names) text += "TAKE/" + name + end;
            return text;
        };
        std::vector<std::string> each;
        for (const std::string& name : TAKE_FILES) each.push_back("TAKE/" + name);
        struct Way {
            const char* name;
            std::vector<std::string> args;
            std::string input;
            std::size_t reported;
        };
        const std::vector<Way> ways = {
            {"folder", {"TAKE"}, "", 4},
            {"list", {"--files-from", "-"}, listed(TAKE_FILES, '\n'), 4},
            {"NUL list", {"-0", "--files-from", "-"}, listed(TAKE_FILES, '\0'), 4},
            {"several paths (a glob)", each, "", 4},
            {"a list cut in two", {"--files-from", "-"}, listed({"T001_Tr1.WAV", "T001_Tr2.WAV"}, '\n'), 2},
            {"one member alone", {"TAKE/T001_Tr2.WAV"}, "", 1},
        };
        for (const Way& way : ways) {
            SCOPED_TRACE(way.name);
            std::vector<std::string> args = {"-q", "--jsonl"};
            args.insert(args.end(), way.args.begin(), way.args.end());
            const CommandOutcome run =
                run_command(GAPWARDEN_SCAN_COMMAND, args, way.input, "cd " + quoted(dir.path().string()) + " && ");
            EXPECT_EQ(run.status, 1) << run.err;
            const std::vector<nlohmann::json> files = json_lines(run.out);
            ASSERT_EQ(files.size(), way.reported) << run.out;
            std::vector<nlohmann::json> dropouts;
            for (const nlohmann::json& file : files) {
                EXPECT_FALSE(file["take"].is_null()) << file["file"];
                const std::string mix = file["mix_file"];
                EXPECT_TRUE(mix.ends_with("T001_TrL_R.WAV")) << mix;
                for (const nlohmann::json& d : file["dropouts"])
                    dropouts.push_back({{"channel", d["channel"]},
                                        {"track_name", d["track_name"]},
                                        {"start_tc", d["start_tc"]},
                                        {"duration_sec", d["duration_sec"]},
                                        {"file", fs::path(std::string(d["file"])).filename().string()}});
            }
            EXPECT_EQ(dropouts, (std::vector<nlohmann::json>{{{"channel", "Ch 4"},
                                                              {"track_name", "Lav A"},
                                                              {"start_tc", "10:00:01:00"},
                                                              {"duration_sec", 0.6},
                                                              {"file", "T001_Tr2.WAV"}}}));
        }
    }
}

// The README's batch recipes on a card of one per-track take: the lists
// that find and split hand over keep the take together with its mix.
TEST(TakeMembers, TheBatchRecipesFindATakesDropout) {
    TempDir dir;
    write_take(dir.path() / "card/day1/T001.TAKE", "ZOOM-9");
    const std::string in_dir = "cd " + quoted(dir.path().string()) + " && ";
    const fs::path command = GAPWARDEN_SCAN_COMMAND;
    const auto sh = [&](const std::string& script) {
        return run_command("/bin/sh", {"-c", script, "sh", command.string()}, "", in_dir);
    };
    // find -print0 into a NUL-separated list.
    const CommandOutcome nul =
        sh("find card -iname '*.wav' -print0 | \"$1\" -q --jsonl -0 --files-from - > all.jsonl; echo $?");
    EXPECT_EQ(nul.out, "1\n") << nul.err;
    // One list per job, two files each, as split makes them.
    const CommandOutcome parts =
        sh("mkdir -p lists out && find card -iname '*.wav' | sort | split -l 2 -d - lists/part- && "
           "for list in lists/part-*; do \"$1\" -q --jsonl --files-from \"$list\" > out/${list##*/}.jsonl; "
           "echo $?; done");
    EXPECT_EQ(parts.out, "1\n0\n") << parts.err;
    for (const fs::path& report : {dir.path() / "all.jsonl", dir.path() / "out/part-00.jsonl"}) {
        SCOPED_TRACE(report.string());
        std::vector<std::string> with_dropouts;
        for (const nlohmann::json& file : json_lines(read_all(report)))
            if (!file["dropouts"].empty()) with_dropouts.push_back(file["path"]);
        EXPECT_EQ(with_dropouts, std::vector<std::string>{"card/day1/T001.TAKE/T001_Tr2.WAV"});
    }
}

// A take of 2,000 files under a soft limit of 256 open files, and under a
// hard one: every file is checked, and the one dropout found.
TEST(TakeMembers, ATakeOfMoreFilesThanTheOpenFileLimit) {
    TempDir dir;
    constexpr std::size_t INPUTS = 1999;
    const std::string uid = "ZOOM-BIG";
    write_track(dir.file("take/T_TrL_R.WAV"), track(0.5, 2), ixml_for_take(uid, {{1, "Mix-L"}, {2, "Mix-R"}}), TEN_AM);
    for (std::size_t i = 1; i <= INPUTS; ++i)
        write_track(dir.file("take/T_Tr" + std::to_string(i) + ".WAV"),
                    track(0.5, 1,
                          i == 1234 ? std::vector<std::pair<double, double>>{{0.1, 0.35}}
                                    : std::vector<std::pair<double, double>>{}),
                    ixml_for_take(uid, {{i + 2, "In " + std::to_string(i)}}), TEN_AM);
    for (const char* limit : {"ulimit -S -n 256", "ulimit -n 256"}) {
        SCOPED_TRACE(limit);
        const CommandOutcome run = run_command(GAPWARDEN_SCAN_COMMAND, {"-q", "--jsonl", "take"}, "",
                                               "cd " + quoted(dir.path().string()) + " && " + limit + " && ");
        EXPECT_EQ(run.status, 1) << run.err.substr(0, 2000);
        const std::vector<nlohmann::json> files = json_lines(run.out);
        ASSERT_EQ(files.size(), INPUTS + 1);
        std::size_t not_checked = 0;
        std::vector<std::string> with_dropouts;
        for (const nlohmann::json& file : files) {
            not_checked += file["status"] == "not_checked";
            if (!file["dropouts"].empty()) with_dropouts.push_back(file["file"]);
        }
        EXPECT_EQ(not_checked, 0u);
        EXPECT_EQ(with_dropouts, std::vector<std::string>{"T_Tr1234.WAV"});
    }
}

#endif

// A take read in passes, a few files open at a time, finds what it finds
// with all open; a take without a mix cannot be, and says so.
TEST(TakeMembers, ATakeReadInPasses) {
    TempDir dir;
    std::vector<fs::path> files;
    for (std::size_t i = 1; i <= 6; ++i) {
        files.push_back(dir.file("T_Tr" + std::to_string(i) + ".WAV"));
        write_track(files.back(), track(2.0, 1, {{0.2 * static_cast<double>(i), 0.4}}),
                    ixml_for_take("", {{i + 2, "In"}}), TEN_AM);
    }
    files.push_back(dir.file("T_TrL_R.WAV"));
    write_track(files.back(), track(2.0, 2, {{1.5, 0.5}}), ixml_for_take("", {{1, "Mix-L"}, {2, "Mix-R"}}), TEN_AM);
    const auto records = [](const std::vector<FileAnalysis>& analyses) {
        std::vector<RecordTexts> all;
        for (const FileAnalysis& a : analyses)
            for (const RecordTexts& t : texts_of(a.dropouts)) all.push_back(t);
        return all;
    };
    const std::vector<FileAnalysis> at_once = analyse_take(files, 6, 25.0);
    const std::vector<FileAnalysis> in_passes = analyse_take(files, 6, 25.0, {}, {}, {}, nullptr, 3);
    EXPECT_EQ(records(at_once).size(), 6u);
    EXPECT_EQ(records(in_passes), records(at_once));
    EXPECT_EQ(verdict_of(in_passes[6]), FileVerdict::take_mix);

    files.pop_back();
    for (const FileAnalysis& a : analyse_take(files, std::nullopt, 25.0, {}, {}, {}, nullptr, 3))
        EXPECT_EQ(a.notes, std::vector<std::string>{"The take's 6 files cannot be open at once (at most 3), and "
                                                    "without a mix each is held against all the others"});
}

// A file named alone reports itself only: the mix beside it is read, not
// reported, and the take's header and the file's mix name it.
TEST(TakeMembers, AMemberNamedAloneReadsItsMixFromItsFolder) {
    TempDir dir;
    write_take(dir.path(), "");
    const auto s = scan({ScanRoot{dir.path() / "T001_Tr2.WAV", ""}});
    ASSERT_TRUE(s->tally && s->tally->complete());
    EXPECT_EQ(s->verdicts(), std::vector<std::string>{"T001_Tr2.WAV dropouts"});
    EXPECT_TRUE(s->logged("  Take T001: 2 file(s), mix T001_TrL_R.WAV"));
    EXPECT_EQ(s->file("T001_Tr2.WAV").mix_file, "T001_TrL_R.WAV");
    EXPECT_EQ(s->file("T001_Tr2.WAV").take, "T001");
    ASSERT_EQ(s->sink.records.size(), 1u);
    EXPECT_EQ(s->sink.records[0].mix.front().file, dir.path() / "T001_TrL_R.WAV");

    // Files of another folder never join it, whatever their names.
    TempDir other;
    write_take(other.path() / "a", "");
    write_take(other.path() / "b", "");
    const auto apart = scan({ScanRoot{other.path() / "a/T001_Tr1.WAV", "a/T001_Tr1.WAV"},
                             ScanRoot{other.path() / "b/T001_Tr2.WAV", "b/T001_Tr2.WAV"}});
    EXPECT_EQ(apart->verdicts(), (std::vector<std::string>{"a/T001_Tr1.WAV clean", "b/T001_Tr2.WAV dropouts"}));
    EXPECT_EQ(apart->file("a/T001_Tr1.WAV").take, "a/T001");
    EXPECT_EQ(apart->file("b/T001_Tr2.WAV").take, "b/T001");
    EXPECT_EQ(apart->file("b/T001_Tr2.WAV").mix_file, "b/T001_TrL_R.WAV");
}

// Without a mix, a file named alone is held against the take's other files
// found beside it, as in a scan of the folder.
TEST(TakeMembers, AMemberOfATakeWithoutAMixNamedAlone) {
    TempDir dir;
    for (std::size_t i = 0; i < 3; ++i)
        write_track(dir.file("Sr01_0" + std::to_string(i + 1) + ".WAV"),
                    track(3.0, 1,
                          i == 1 ? std::vector<std::pair<double, double>>{{0.5, 0.4}}
                                 : std::vector<std::pair<double, double>>{}),
                    ixml_for_take("MC-9", {{i + 1, "Mic " + std::to_string(i + 1)}}), TEN_AM);
    const auto alone = scan({ScanRoot{dir.path() / "Sr01_02.WAV", ""}});
    const auto folder = scan(dir.path());
    EXPECT_EQ(alone->verdicts(), std::vector<std::string>{"Sr01_02.WAV dropouts"});
    EXPECT_EQ(texts_of(alone->sink.records), texts_of(folder->sink.records));
    EXPECT_TRUE(alone->logged("  Take Sr01: 3 file(s), mix none"));
}

// An unreadable file stays in its take, in its place, with the take's name
// and mix; the others are checked.
TEST(TakeMembers, AnUnreadableMemberKeepsItsPlaceInItsTake) {
    for (const std::string uid : {"F8-7", ""}) {
        SCOPED_TRACE(uid.empty() ? "by name" : "by FAMILY_UID");
        TempDir dir;
        write_take(dir.path(), uid);
        write_text(dir.file("T001_Tr1.WAV"), "no longer a recording");
        write_track(dir.file("T001b.WAV"), track(1.0, 3), "", 0);  // after the take by name
        const auto s = scan(dir.path());
        EXPECT_EQ(s->verdicts(),
                  (std::vector<std::string>{"T001_Tr1.WAV not_checked", "T001_Tr2.WAV dropouts", "T001_Tr3.WAV clean",
                                            "T001_TrL_R.WAV take_mix", "T001b.WAV clean"}));
        EXPECT_EQ(s->file("T001_Tr1.WAV").take, "T001");
        EXPECT_EQ(s->file("T001_Tr1.WAV").mix_file, "T001_TrL_R.WAV");
        EXPECT_EQ(s->file("T001_Tr1.WAV").analysis.notes,
                  std::vector<std::string>{"Could not read file: not a WAV file"});
    }
}

// The data chunk's id spoilt: the mix's iXML still says it is the mix, so
// its inputs cannot be checked, and say why.
void spoil_data_chunk_id(const fs::path& file) {
    std::string bytes = read_all(file);
    const MemoryBytes memory(bytes);
    const std::uint64_t data = ChunkList::walk(memory)->find(ChunkId::data)->data_offset;
    bytes.replace(static_cast<std::size_t>(data - 8), 4, "dat?");
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    write_text(file, bytes);
}

TEST(TakeMembers, AnUnreadableMixLeavesItsInputsNotChecked) {
    struct Case {
        const char* name;
        std::string uid;
        bool garbage;  // nothing of the file can be read, not even its iXML: its name says it is the mix
    };
    for (const Case& c : {Case{"data chunk spoilt, FAMILY_UID", "F8-7", false},
                          Case{"data chunk spoilt, names", "", false}, Case{"no recording at all", "", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_take(dir.path(), c.uid);
        if (c.garbage)
            write_text(dir.file("T001_TrL_R.WAV"), "no longer a recording");
        else
            spoil_data_chunk_id(dir.file("T001_TrL_R.WAV"));
        for (const std::vector<ScanRoot>& roots :
             {std::vector<ScanRoot>{{dir.path(), ""}}, std::vector<ScanRoot>{{dir.path() / "T001_Tr2.WAV", ""}}}) {
            const auto s = scan(roots);
            ASSERT_TRUE(s->tally);
            EXPECT_FALSE(s->tally->complete());
            EXPECT_EQ(s->sink.records.size(), 0u);
            EXPECT_TRUE(s->logged("  Take T001: " + std::to_string(roots.front().path == dir.path() ? 4 : 2) +
                                  " file(s), mix T001_TrL_R.WAV"));
            const FileAnalysis& input = s->file("T001_Tr2.WAV").analysis;
            ASSERT_EQ(input.notes.size(), 1u);
            EXPECT_TRUE(input.notes[0].starts_with("Could not read the take's mix: ")) << input.notes[0];
            EXPECT_EQ(verdict_of(input), FileVerdict::not_checked);
        }
    }
}

// A file read from the disk with a bad stretch from `at`: every read that
// touches it fails with EIO.
class FileWithBadBytes final : public ByteSource {
public:
    FileWithBadBytes(const fs::path& path, std::uint64_t at)
        : file_(path), faulty_(file_, at, FaultyBytes::Fault::read_error) {}
    std::uint64_t size() const override { return faulty_.size(); }
    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t n) const override {
        return faulty_.read_at(offset, buffer, n);
    }

private:
    ReadOnlyFile file_;
    FaultyBytes faulty_;
};

// The mix's header cannot be read (a bad sector at byte 100, so neither
// its format nor its iXML nor its FAMILY_UID): the mix keeps its place by
// its name, the take line names it, and every input is not checked for it,
// with the disk's reason.
TEST(TakeMembers, AMixWhoseHeaderCannotBeReadLeavesEveryInputNotChecked) {
    const std::string eio = std::generic_category().message(EIO);
    const std::string mix = "T001_TrL_R.WAV";
    const OpenBytes open = [&mix](const fs::path& path) -> std::unique_ptr<ByteSource> {
        if (path.filename() == mix) return std::make_unique<FileWithBadBytes>(path, 100);
        return std::make_unique<ReadOnlyFile>(path);
    };
    for (const std::string uid : {"F8-7", ""}) {
        SCOPED_TRACE(uid.empty() ? "by name" : "by FAMILY_UID");
        TempDir dir;
        write_take(dir.path(), uid);
        for (const std::vector<ScanRoot>& roots :
             {std::vector<ScanRoot>{{dir.path(), ""}}, std::vector<ScanRoot>{{dir.path() / "T001_Tr2.WAV", ""}}}) {
            const bool whole = roots.front().path == dir.path();
            SCOPED_TRACE(whole ? "the folder" : "one input named");
            Scanned s;
            s.tally = run_scan(roots, 25.0, s.sink, {}, 2, {}, open);
            ASSERT_TRUE(s.tally);
            EXPECT_FALSE(s.tally->complete());
            EXPECT_EQ(s.tally->files_not_checked, whole ? 4u : 1u);
            EXPECT_EQ(s.sink.records.size(), 0u);
            EXPECT_TRUE(s.logged("  Take T001: " + std::to_string(whole ? 4 : 2) + " file(s), mix " + mix));
            ASSERT_EQ(s.sink.files.size(), whole ? 4u : 1u);
            for (const ScannedFile& f : s.sink.files) {
                SCOPED_TRACE(f.rel);
                EXPECT_EQ(verdict_of(f.analysis), FileVerdict::not_checked);
                EXPECT_EQ(f.mix_file, mix);
                EXPECT_EQ(f.analysis.notes,
                          std::vector<std::string>{f.rel == mix ? "Could not read file: " + eio
                                                                : "Could not read the take's mix: " + eio});
            }
        }
    }
}

// A mix whose iXML is too large to be read (over 16 MiB, so its track
// names are not taken) is still the take's mix by its name.
TEST(TakeMembers, AMixWhoseIxmlCannotBeReadIsFoundByItsName) {
    TempDir dir;
    write_take(dir.path(), "");
    WavSpec spec;
    spec.sample_rate = RATE;
    spec.encoding = Encoding::pcm24;
    const std::string huge = "<BWFXML><NOTE>" + std::string(std::size_t{17} << 20, 'x') + "</NOTE></BWFXML>";
    spec.before_data.push_back(ixml_chunk(huge));
    spec.before_data.push_back(bext_chunk(TEN_AM));
    write_wav(dir.file("T001_TrL_R.WAV"), spec, track(3.0, 2));
    const auto s = scan(dir.path());
    EXPECT_TRUE(s->logged("  Take T001: 4 file(s), mix T001_TrL_R.WAV"));
    EXPECT_EQ(verdict_of(s->file("T001_TrL_R.WAV").analysis), FileVerdict::take_mix);
    EXPECT_EQ(s->sink.records.size(), 1u);
}

// The recorder's own take with its mix's data chunk id spoilt.
TEST(TakeMembers, RecorderTakeWithAnUnreadableMix) {
    const fs::path take = recorder_files_root() / "zoom_F8/DISCRETE/Scene_1_2AG-T001.TAKE";
    if (!fs::is_directory(take)) GTEST_SKIP() << "no recorder files at " << take;
    TempDir dir;
    for (const auto& entry : fs::directory_iterator(take))
        fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    spoil_data_chunk_id(dir.path() / "Scene_1_2AG-T001_TrL_R.WAV");
    const auto s = scan(dir.path());
    EXPECT_TRUE(s->logged("  Take Scene_1_2AG-T001: 9 file(s), mix Scene_1_2AG-T001_TrL_R.WAV"));
    std::size_t not_checked = 0;
    for (const ScannedFile& f : s->sink.files) {
        SCOPED_TRACE(f.rel);
        EXPECT_EQ(verdict_of(f.analysis), FileVerdict::not_checked);
        if (f.rel != "Scene_1_2AG-T001_TrL_R.WAV") {
            ++not_checked;
            ASSERT_EQ(f.analysis.notes.size(), 1u);
            EXPECT_TRUE(f.analysis.notes[0].starts_with("Could not read the take's mix: ")) << f.analysis.notes[0];
        }
    }
    EXPECT_EQ(not_checked, 8u);
}

// Same FAMILY_UID, another time reference: the file stays in its take,
// laid on the mix's time line by its time reference; its dropout is found
// at its own time of day.
TEST(TakeMembers, FamilyUidKeepsAFileOfAnotherTimeReference) {
    struct Case {
        const char* name;
        std::uint64_t later;  // samples after the mix
        std::vector<std::string> advice;
    };
    const std::vector<Case> cases = {
        {"one sample later", 1, {}},
        {"a second later",
         RATE,
         {"  ! Track starts 1.0 s after its take's mix",
          "  ! 1.0 s of the track were held against no mix: its take's mix does not cover them, so they were not "
          "checked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_take(dir.path(), "F8-7");
        write_track(dir.file("T001_Tr2.WAV"), track(3.0, 1, {{1.0, 0.6}}), ixml_for_take("F8-7", {{4, "Lav A"}}),
                    TEN_AM + c.later);
        const auto s = scan(dir.path());
        ASSERT_TRUE(s->tally && s->tally->complete());
        EXPECT_EQ(s->file("T001_Tr2.WAV").take, "T001");
        ASSERT_EQ(s->sink.records.size(), 1u);
        const RecordTexts found = texts_of(s->sink.records[0]);
        EXPECT_EQ(found.channel, "Ch 4");
        EXPECT_EQ(found.duration_sec, 0.6);
        EXPECT_EQ(found.start_sec, round3(36001.0 + static_cast<double>(c.later) / RATE));
        std::vector<std::string> advice;
        const std::vector<std::string> texts = s->sink.texts();
        for (auto it = std::find(texts.begin(), texts.end(), "!! T001_Tr2.WAV \u2014 1 dropout(s) found");
             it != texts.end() && ++it != texts.end() && it->starts_with("  ! ");)
            advice.push_back(*it);
        EXPECT_EQ(advice, c.advice);
        const nlohmann::ordered_json json = file_to_json(s->file("T001_Tr2.WAV"));
        if (c.advice.empty())
            EXPECT_TRUE(json["take_coverage"].is_null());
        else
            EXPECT_EQ(
                json["take_coverage"],
                (nlohmann::ordered_json{{"starts_late_sec", 1.0}, {"ends_early_sec", 0.0}, {"without_mix_sec", 1.0}}));
    }
}

// A file at another rate than its take's mix cannot be compared with it:
// it is not checked, and says why, naming both rates.
TEST(TakeMembers, AFileAtAnotherRateIsNotCheckedAndSaysWhy) {
    TempDir dir;
    write_take(dir.path(), "F8-7");
    write_track(dir.file("T001_Tr3.WAV"), Samples::zeros(48000, 1).tone(0, 0, 48000, 0.3, 300.0, 16000),
                ixml_for_take("F8-7", {{5, "Lav B"}}), TEN_AM * 2, 16000);
    const auto s = scan(dir.path());
    EXPECT_EQ(s->file("T001_Tr3.WAV").take, "T001");
    EXPECT_EQ(s->file("T001_Tr3.WAV").analysis.notes,
              std::vector<std::string>{
                  "Recorded at 16000 Hz, its take's mix at 8000 Hz: a take's files are compared at one rate"});
    EXPECT_EQ(verdict_of(s->file("T001_Tr3.WAV").analysis), FileVerdict::not_checked);
    EXPECT_EQ(verdict_of(s->file("T001_Tr2.WAV").analysis), FileVerdict::dropouts);
}

// A file that stops before its mix is checked for what it holds and says
// how much of the take it lacks; inputs that outlast their mix say how
// much of them no mix covered, where a dropout goes unseen.
TEST(TakeMembers, FilesThatCoverLessOrMoreThanTheirMix) {
    TempDir dir;
    write_take(dir.path(), "F8-7");
    write_track(dir.file("T001_Tr1.WAV"), track(2.0, 1), ixml_for_take("F8-7", {{3, "Boom"}}), TEN_AM);
    const auto early = scan(dir.path());
    EXPECT_EQ(verdict_of(early->file("T001_Tr1.WAV").analysis), FileVerdict::clean);
    EXPECT_TRUE(early->logged("  ! Track ends 1.0 s before its take's mix"));
    EXPECT_EQ(file_to_json(early->file("T001_Tr1.WAV"))["take_coverage"]["ends_early_sec"], 1.0);
    EXPECT_TRUE(file_to_json(early->file("T001_Tr3.WAV"))["take_coverage"].is_null());

    // Inputs of 6 s against a mix of 2 s: the dropout at 4 s is past the mix.
    TempDir longer;
    // Grouped by name only when their lengths agree: by FAMILY_UID they join.
    write_track(longer.file("M_TrL_R.WAV"), track(2.0, 2), ixml_for_take("M-1", {{1, "Mix-L"}, {2, "Mix-R"}}), TEN_AM);
    write_track(longer.file("M_Tr1.WAV"), track(6.0, 1, {{4.0, 1.0}}), ixml_for_take("M-1", {{3, "Boom"}}), TEN_AM);
    write_track(longer.file("M_Tr2.WAV"), track(6.0, 1), ixml_for_take("M-1", {{4, "Lav"}}), TEN_AM);
    const auto s = scan(longer.path());
    ASSERT_TRUE(s->tally);
    EXPECT_EQ(s->file("M_Tr1.WAV").take, "M");
    EXPECT_EQ(s->sink.records.size(), 0u);
    EXPECT_TRUE(
        s->logged("  ! 4.0 s of the track were held against no mix: its take's mix does not cover them, so "
                  "they were not checked"));
    EXPECT_EQ(file_to_json(s->file("M_Tr1.WAV"))["take_coverage"]["without_mix_sec"], 4.0);
}

// A dropout's place in its own file beside the recorder's track number.
TEST(TakeMembers, JsonGivesTheChannelsPlaceInItsFile) {
    TempDir dir;
    write_take(dir.path(), "");
    const auto s = scan(dir.path());
    const nlohmann::ordered_json json = file_to_json(s->file("T001_Tr2.WAV"));
    ASSERT_EQ(json["dropouts"].size(), 1u);
    EXPECT_EQ(json["dropouts"][0]["channel_index"], 4);
    EXPECT_EQ(json["dropouts"][0]["file_channel"], 1);
}

// ---------------------------------------------------------------------------
// One mix rule for polyphonic files and takes

// A take of ten tracks as one polyphonic file and as one file per track
// (the mix as a stereo file, tracks 3 to 10 mono), the same samples: both
// give the same findings at every setting.
TEST(TakeMembers, ATakeAndItsPolyphonicFileAgreeAtEverySetting) {
    constexpr double SECONDS = 4.013;
    // Gaps of every kind on every track, the mix's and 9-10's included.
    const std::vector<std::vector<std::pair<double, double>>> gaps = {
        {{2.6, 0.6}},
        {{2.6, 0.6}},  // the mix
        {{0.4, 0.3}, {2.0, 0.29}},
        {{1.1, 1.0}},
        {{0.0, 0.5}, {3.7, 0.3}},
        {{2.5, 1.0}},
        {{0.2, 0.35}},
        {{3.0, 0.5}},  // tracks 7, 8
        {{0.5, 1.0}},
        {{1.0, 0.6}},  // tracks 9, 10
    };
    std::vector<Samples> tracks;
    for (const auto& g : gaps) tracks.push_back(track(SECONDS, 1, g));
    Samples poly = Samples::zeros(tracks[0].frames(), tracks.size());
    for (std::size_t f = 0; f < poly.frames(); ++f)
        for (std::size_t c = 0; c < tracks.size(); ++c) poly.at(f, c) = tracks[c].at(f, 0);
    Samples mix = Samples::zeros(tracks[0].frames(), 2);
    for (std::size_t f = 0; f < mix.frames(); ++f)
        for (std::size_t c = 0; c < 2; ++c) mix.at(f, c) = tracks[c].at(f, 0);

    struct Case {
        const char* name;
        std::string mix;
        double window_ms = 20.0;
        std::vector<std::string> names = {"Mix-L", "Mix-R", "Boom",  "Lav A",  "Lav B",
                                          "Lav C", "Lav D", "Plant", "Wide L", "Wide R"};
    };
    std::vector<Case> cases = {{"defaults", "1,2"},
                               {"--mix 9,10", "9,10"},
                               {"--mix none", "none"},
                               {"--mix auto", "auto"},
                               {"5 ms windows", "1,2", 5.0}};
    cases.push_back({"--mix auto, no track named as the mix", "auto"});
    cases.back().names[0] = "Left";
    cases.back().names[1] = "Right";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<IxmlTrack> all;
        for (std::size_t i = 0; i < c.names.size(); ++i) all.push_back({i + 1, c.names[i]});
        write_track(dir.file("poly/T9.WAV"), poly, ixml_for_take("", all), TEN_AM);
        write_track(dir.file("tracks/T9_TrL_R.WAV"), mix, ixml_for_take("", {{1, c.names[0]}, {2, c.names[1]}}),
                    TEN_AM);
        for (std::size_t i = 2; i < tracks.size(); ++i)
            write_track(dir.file("tracks/T9_Tr" + std::to_string(i - 1) + ".WAV"), tracks[i],
                        ixml_for_take("", {{i + 1, c.names[i]}}), TEN_AM);
        DetectionSettings detection;
        detection.mix = *parse_mix_choice(c.mix);
        detection.window_ms = c.window_ms;
        detection.min_dropout_sec = 0.3;
        const auto sorted_texts = [](const Scanned& s) {
            std::vector<RecordTexts> texts = texts_of(s.sink.records);
            for (RecordTexts& t : texts) t.file.clear();
            std::sort(texts.begin(), texts.end(), [](const RecordTexts& a, const RecordTexts& b) {
                return std::pair(std::stoi(a.channel.substr(3)), a.start_sec) <
                       std::pair(std::stoi(b.channel.substr(3)), b.start_sec);
            });
            return texts;
        };
        const auto from_poly = scan({ScanRoot{dir.path() / "poly", ""}}, detection);
        const auto from_take = scan({ScanRoot{dir.path() / "tracks", ""}}, detection);
        ASSERT_TRUE(from_poly->tally && from_poly->tally->complete());
        ASSERT_TRUE(from_take->tally && from_take->tally->complete());
        EXPECT_GE(from_poly->sink.records.size(), 5u);
        EXPECT_EQ(sorted_texts(*from_take), sorted_texts(*from_poly));
    }
}

// Under none the take's mix file is an input file like the others, and the
// log says there is no mix condition.
TEST(TakeMembers, WithoutAMixConditionTheMixFileIsChecked) {
    TempDir dir;
    write_take(dir.path(), "");
    write_track(dir.file("T001_TrL_R.WAV"), track(3.0, 2, {{2.0, 0.5}}),
                ixml_for_take("", {{1, "Mix-L"}, {2, "Mix-R"}}), TEN_AM);
    DetectionSettings detection;
    detection.mix = MixChoice{MixChoice::Kind::none, {}};
    const auto s = scan({ScanRoot{dir.path(), ""}}, detection);
    EXPECT_TRUE(s->logged("  Take T001: 4 file(s), mix none"));
    EXPECT_TRUE(s->logged("  No mix condition in take T001: every channel of its files is an input"));
    EXPECT_FALSE(s->logged("  No mix in take T001: each input is held against the loudest of the take's other inputs"));
    EXPECT_EQ(verdict_of(s->file("T001_TrL_R.WAV").analysis), FileVerdict::dropouts);
    EXPECT_EQ(s->file("T001_TrL_R.WAV").analysis.dropouts.size(), 2u);
    EXPECT_EQ(s->file("T001_Tr2.WAV").mix_file, "");
}

// A listed mix channel that the take does not hold leaves it not checked.
TEST(TakeMembers, AMixChannelTheTakeDoesNotHold) {
    TempDir dir;
    write_take(dir.path(), "");
    DetectionSettings detection;
    detection.mix = MixChoice{MixChoice::Kind::channels, {9, 10}};
    const auto s = scan({ScanRoot{dir.path(), ""}}, detection);
    for (const ScannedFile& f : s->sink.files)
        EXPECT_EQ(f.analysis.notes,
                  std::vector<std::string>{"Could not analyse file: the mix channel 9 is not in the take"})
            << f.rel;
}

// Two microphones and no mix in one stereo file, its tracks named: under
// auto each is held against the other, and a dropout of one is found; at
// the standard 1,2 the file is all mix, and the closing line says how to
// check it.
void expect_two_tracks_checked_under_auto(const fs::path& file, const std::string& boom_start_tc) {
    const auto standard = scan({ScanRoot{file, ""}});
    EXPECT_EQ(standard->verdicts(), std::vector<std::string>{file.filename().string() + " no_inputs"});
    EXPECT_TRUE(
        standard->logged("No input channels to check in 1 file(s): a mono or stereo file is all mix on "
                         "channels 1,2; nothing was compared. A two-track recording without a mix is checked "
                         "with the mix set to auto (--mix auto)."));
    DetectionSettings detection;
    detection.mix = MixChoice{MixChoice::Kind::automatic, {}};
    const auto automatic = scan({ScanRoot{file, ""}}, detection);
    ASSERT_EQ(automatic->sink.records.size(), 1u);
    EXPECT_EQ(automatic->sink.records[0].channel_index, 2u);
    EXPECT_EQ(automatic->sink.records[0].track_name, "Boom");
    EXPECT_EQ(texts_of(automatic->sink.records[0]).start_tc, boom_start_tc);
    EXPECT_TRUE(automatic->logged("  " + std::string(NO_TRACK_NAMED_MIX)));
}

TEST(TakeMembers, ATwoTrackRecordingIsCheckedUnderAuto) {
    TempDir dir;
    Samples two = track(3.0, 2);
    two.silence(1, at(1.0), at(1.0));
    write_track(dir.file("A7_2.WAV"), two, ixml_with_tracks({"MKH516 A", "Boom"}), TEN_AM);
    expect_two_tracks_checked_under_auto(dir.file("A7_2.WAV"), "10:00:01:00");
}

TEST(TakeMembers, TheRecordersTwoTrackFileWithADropoutOnItsBoom) {
    const fs::path original = recorder_files_root() / "sounddevices/A101_2.WAV";
    if (!fs::exists(original)) GTEST_SKIP() << "no recorder files at " << original;
    TempDir dir;
    const fs::path file = dir.path() / "A101_2.WAV";
    fs::copy_file(original, file);
    // Boom (channel 2, 24-bit) zeroed for the last second, where MKH516 A
    // carries sound from 9.16 s.
    std::string bytes = read_all(file);
    const MemoryBytes memory(bytes);
    const std::uint64_t data = ChunkList::walk(memory)->find(ChunkId::data)->data_offset;
    for (std::size_t frame = 9 * 48000; frame < 480476; ++frame)
        for (std::size_t b = 0; b < 3; ++b) bytes[static_cast<std::size_t>(data) + frame * 6 + 3 + b] = '\0';
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    write_text(file, bytes);
    // 2191180996 samples at 48 kHz is 12:40:49.604; 9.16 s later, 12:40:58.76 (frame 19 at 25 fps).
    expect_two_tracks_checked_under_auto(file, "12:40:58:19");
}

}  // namespace
}  // namespace gapwarden
