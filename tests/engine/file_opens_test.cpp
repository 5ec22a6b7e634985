// How often a scan opens each recording: once, however the files are named
// and whatever they form (recordings on their own, polyphonic files, takes
// of one file per track, a take's mix read beside the files named), the
// facts that group a file into its take read through the open file its
// samples come from. A file that had to be closed in between is opened
// again only if it is still the same file.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/measure/detection.h"
#include "analysis/record/scan_messages.h"
#include "analysis/scan/folder_takes.h"
#include "analysis/scan/scan.h"
#include "analysis/text/byte_source.h"
#include "analysis/wav/file_access.h"
#include "collecting_sink.h"
#include "test_files.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

constexpr int RATE = 8000;
constexpr std::uint64_t TEN_AM = std::uint64_t{RATE} * 36000;

std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * RATE); }

// A tone on every channel for two seconds, silent on the last from 0.8 s
// for 0.5 s when with_dropout.
Samples sound(std::size_t channels, bool with_dropout = false) {
    Samples s = Samples::zeros(at(2.0), channels);
    for (std::size_t c = 0; c < channels; ++c)
        s.tone(c, 0, s.frames(), 0.3, 300.0 + 50.0 * static_cast<double>(c), RATE);
    if (with_dropout) s.silence(channels - 1, at(0.8), at(0.5));
    return s;
}

void write_file(const fs::path& path, const Samples& samples, const std::string& ixml = "") {
    WavSpec spec;
    spec.sample_rate = RATE;
    if (!ixml.empty()) spec.before_data.push_back(ixml_chunk(ixml));
    spec.before_data.push_back(bext_chunk(TEN_AM));
    fs::create_directories(path.parent_path());
    write_wav(path, spec, samples);
}

// Opens recordings from the disk and counts the opens of each, by file
// name; safe to call from the scan's jobs at once.
class CountingOpener {
public:
    OpenBytes opener() {
        return [this](const fs::path& path) -> std::unique_ptr<ByteSource> {
            {
                const std::lock_guard lock(mutex_);
                ++opens_[path.filename().string()];
            }
            return std::make_unique<ReadOnlyFile>(path);
        };
    }
    std::map<std::string, std::size_t> opens() const {
        const std::lock_guard lock(mutex_);
        return opens_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::size_t> opens_;
};

// A card with every kind of recording: a take of one file per track (a
// FAMILY_UID, the dropout on its second input), one of the same kind told
// by its names alone, polyphonic files beside each other, and a recording
// alone in its folder.
struct Card {
    TempDir dir;
    Card() {
        const fs::path take = dir.path() / "TAKE";
        write_file(take / "T1_TrL_R.WAV", sound(2), ixml_for_take("UID-1", {{1, "Mix-L"}, {2, "Mix-R"}}));
        write_file(take / "T1_Tr1.WAV", sound(1), ixml_for_take("UID-1", {{3, "Boom"}}));
        write_file(take / "T1_Tr2.WAV", sound(1, true), ixml_for_take("UID-1", {{4, "Lav"}}));
        write_file(take / "T2_TrL_R.WAV", sound(2));
        write_file(take / "T2_Tr1.WAV", sound(1));
        write_file(take / "T2_Tr2.WAV", sound(1, true));
        write_file(dir.path() / "POLY/A001.WAV", sound(4, true), ixml_with_tracks({"MixL", "MixR", "Boom", "Lav"}));
        write_file(dir.path() / "POLY/A002.WAV", sound(3));
        write_file(dir.path() / "ALONE/B001.WAV", sound(3, true));
    }
    fs::path path(const std::string& rel) const { return dir.path() / rel; }
};

struct Named {
    const char* name;
    std::vector<std::string> roots;  // relative to the card; several as a list of files names them
    DetectionSettings detection;
    // Every file the scan reads, with the files reported among them.
    std::vector<std::string> read;
    std::size_t reported;
    std::size_t dropouts;
};

DetectionSettings mix_none() {
    DetectionSettings detection;
    detection.mix.kind = MixChoice::Kind::none;
    return detection;
}

TEST(FileOpens, EveryRecordingIsOpenedOnceHoweverItIsNamed) {
    const Card card;
    const std::vector<std::string> all = {"T1_TrL_R.WAV", "T1_Tr1.WAV", "T1_Tr2.WAV", "T2_TrL_R.WAV", "T2_Tr1.WAV",
                                          "T2_Tr2.WAV",   "A001.WAV",   "A002.WAV",   "B001.WAV"};
    const std::vector<std::string> take(all.begin(), all.begin() + 6);
    const std::vector<Named> cases = {
        {"the card's folder", {""}, {}, all, 9, 3 + 1},
        {"the card's folder, no mix condition", {""}, mix_none(), all, 9, 4},
        {"a list of every file",
         {"ALONE/B001.WAV", "POLY/A001.WAV", "POLY/A002.WAV", "TAKE/T1_Tr1.WAV", "TAKE/T1_Tr2.WAV", "TAKE/T1_TrL_R.WAV",
          "TAKE/T2_Tr1.WAV", "TAKE/T2_Tr2.WAV", "TAKE/T2_TrL_R.WAV"},
         {},
         all,
         9,
         4},
        // A file named alone that states a FAMILY_UID has its folder's
        // other files read for their facts: each once, the mixes too.
        {"a list of inputs without their mixes", {"TAKE/T2_Tr2.WAV", "TAKE/T1_Tr2.WAV"}, {}, take, 2, 2},
        {"one input alone", {"TAKE/T1_Tr2.WAV"}, {}, take, 1, 1},
        {"one input alone, by its name", {"TAKE/T2_Tr2.WAV"}, {}, {"T2_TrL_R.WAV", "T2_Tr1.WAV", "T2_Tr2.WAV"}, 1, 1},
        {"polyphonic files named", {"POLY/A002.WAV", "POLY/A001.WAV"}, {}, {"A001.WAV", "A002.WAV"}, 2, 1},
    };
    for (const Named& c : cases) {
        for (const unsigned jobs : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(jobs));
            std::vector<ScanRoot> roots;
            for (const std::string& rel : c.roots)
                roots.push_back(ScanRoot{card.path(rel), c.roots.size() > 1 ? rel : ""});
            CountingOpener counting;
            CollectingSink sink;
            const std::optional<ScanTally> tally =
                run_scan(roots, 25.0, sink, {}, jobs, c.detection, counting.opener());
            ASSERT_TRUE(tally);
            EXPECT_TRUE(tally->complete());
            EXPECT_EQ(sink.files.size(), c.reported);
            EXPECT_EQ(tally->dropouts, c.dropouts);
            std::map<std::string, std::size_t> expected;
            for (const std::string& name : c.read) expected[name] = 1;
            EXPECT_EQ(counting.opens(), expected);
        }
    }
}

// Takes are told apart one folder at a time, yet reported as a grouping of
// the whole listing would: each at the place of its first listed file, its
// files by name, the other files in their places, the labels as before,
// two takes of one name told apart by their ids, for any number of jobs.
TEST(FileOpens, FoldersGroupedOneAtATimeKeepTheListingsOrder) {
    TempDir dir;
    const fs::path take = dir.path() / "TAKE";
    write_file(take / "T_Tr1.WAV", sound(1), ixml_for_take("UID-A", {{3, "Boom"}}));
    write_file(take / "T_Tr2.WAV", sound(1, true), ixml_for_take("UID-A", {{4, "Lav"}}));
    write_file(take / "T_Tr3.WAV", sound(1), ixml_for_take("UID-B", {{3, "Boom"}}));
    write_file(take / "T_Tr4.WAV", sound(1), ixml_for_take("UID-B", {{4, "Lav"}}));
    write_file(dir.path() / "POLY/A.WAV", sound(3));
    write_file(dir.path() / "POLY/B.WAV", sound(3, true));
    // As a list of files names them, the folders taking turns.
    const std::vector<std::string> listed = {"TAKE/T_Tr2.WAV", "POLY/B.WAV", "TAKE/T_Tr3.WAV",
                                             "TAKE/T_Tr1.WAV", "POLY/A.WAV", "TAKE/T_Tr4.WAV"};
    std::vector<ScanRoot> roots;
    for (const std::string& rel : listed) roots.push_back(ScanRoot{dir.path() / rel, rel});
    for (const unsigned jobs : {1u, 3u}) {
        SCOPED_TRACE(jobs);
        CollectingSink sink;
        std::vector<std::string> labels;
        sink.on_label = [&](const std::string& label) {
            if (label.rfind("Scanning ", 0) == 0) labels.push_back(label);
        };
        ASSERT_TRUE(run_scan(roots, 25.0, sink, {}, jobs));
        std::vector<std::string> reported;
        for (const ScannedFile& f : sink.files) reported.push_back(f.rel + " [" + f.take + "]");
        EXPECT_EQ(reported, (std::vector<std::string>{"TAKE/T_Tr1.WAV [TAKE/T]", "TAKE/T_Tr2.WAV [TAKE/T]",
                                                      "POLY/B.WAV []", "TAKE/T_Tr3.WAV [TAKE/T (2)]",
                                                      "TAKE/T_Tr4.WAV [TAKE/T (2)]", "POLY/A.WAV []"}));
        EXPECT_EQ(labels, (std::vector<std::string>{"Scanning 4/6: T_Tr1.WAV", "Scanning 2/6: B.WAV",
                                                    "Scanning 3/6: T_Tr3.WAV", "Scanning 5/6: A.WAV"}));
        ASSERT_EQ(sink.records.size(), 2u);
        EXPECT_EQ(sink.records[0].file, "TAKE/T_Tr2.WAV");
        EXPECT_EQ(sink.records[1].file, "POLY/B.WAV");
    }
}

// A take is analysed whole at its first file's turn: its progress runs
// over the bytes of all its files, not its first file's share alone.
TEST(FileOpens, ATakesProgressRunsOverAllItsFiles) {
    TempDir dir;
    write_file(dir.file("T_TrL_R.WAV"), sound(2), ixml_for_take("UID-A", {{1, "Mix-L"}, {2, "Mix-R"}}));
    for (int k = 1; k <= 3; ++k)
        write_file(dir.file("T_Tr" + std::to_string(k) + ".WAV"), sound(1),
                   ixml_for_take("UID-A", {{static_cast<std::size_t>(k + 2), "In"}}));
    struct ProgressSink : CollectingSink {
        std::vector<double> values;
        std::optional<double> when_reported;  // the progress when the take's first file is reported
        void progress_value(double percent) override { values.push_back(percent); }
        void file_done(const ScannedFile& file) override {
            if (!when_reported && !values.empty()) when_reported = values.back();
            CollectingSink::file_done(file);
        }
    } sink;
    ASSERT_TRUE(run_scan(dir.path(), 25.0, sink));
    ASSERT_EQ(sink.files.size(), 4u);
    EXPECT_TRUE(std::is_sorted(sink.values.begin(), sink.values.end()));
    // The whole take has been read when its files are reported; its first
    // file by name holds only a fifth of the bytes.
    ASSERT_TRUE(sink.when_reported);
    EXPECT_GT(*sink.when_reported, 95.0);
    EXPECT_TRUE(std::any_of(sink.values.begin(), sink.values.end(), [](double v) { return v > 30.0 && v < 90.0; }));
    EXPECT_DOUBLE_EQ(sink.values.back(), 100.0);
}

// With room for one open file only, a file is closed again to make room
// for the next one read (the one kept last goes first); opened again for
// its samples, it is read only if it is still the file whose facts grouped
// it.
TEST(FileOpens, AFileClosedInBetweenMustBeTheSameWhenOpenedAgain) {
    TempDir dir;
    const fs::path closed_path = dir.file("a.wav");
    const fs::path kept_path = dir.file("b.wav");
    write_file(closed_path, sound(3));
    write_file(kept_path, sound(3));
    struct Change {
        const char* name;
        void (*change)(const fs::path&);
        bool same;
    };
    const Change changes[] = {
        {"unchanged", [](const fs::path&) {}, true},
        {"replaced by a copy of itself",
         [](const fs::path& p) {
             fs::copy_file(p, p.string() + ".new");
             fs::rename(p.string() + ".new", p);
         },
         false},
        {"rewritten in place, longer", [](const fs::path& p) { write_file(p, Samples::zeros(at(3.0), 3)); }, false},
        {"its time of change moved",
         [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1)); }, false},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        CountingOpener counting;
        KeptFiles kept(counting.opener(), 1);
        EXPECT_EQ(kept.read_facts(closed_path).channels, 3);
        EXPECT_EQ(kept.read_facts(kept_path).channels, 3);
        EXPECT_EQ(kept.held_open(), 1u);
        c.change(closed_path);
        UnitFiles files(kept, {closed_path, kept_path});
        const OpenBytes open = files.opener();
        {
            std::unique_ptr<ByteSource> bytes;
            EXPECT_NO_THROW(bytes = open(kept_path));
            EXPECT_EQ(kept.held_open(), 0u);
            EXPECT_EQ(kept.open_now(), 1u);
        }
        EXPECT_EQ(kept.open_now(), 0u);
        if (c.same) {
            EXPECT_NO_THROW(open(closed_path));
        } else {
            try {
                open(closed_path);
                ADD_FAILURE() << "a changed file was taken for the one read before";
            } catch (const SampleReadError& e) {
                EXPECT_EQ(std::string(e.what()), messages::file_changed_since_read());
            }
        }
        EXPECT_EQ(counting.opens(), (std::map<std::string, std::size_t>{{"a.wav", 2}, {"b.wav", 1}}));
        write_file(closed_path, sound(3));
    }
}

// Files kept for their analysis give way to the files the analysis opens:
// never more open at once than the scan may hold.
TEST(FileOpens, KeptFilesMakeRoomForTheAnalysis) {
    TempDir dir;
    std::vector<fs::path> paths;
    for (int k = 0; k < 5; ++k) {
        paths.push_back(dir.file("f" + std::to_string(k) + ".wav"));
        write_file(paths.back(), sound(3));
    }
    CountingOpener counting;
    KeptFiles kept(counting.opener(), 3);
    for (const fs::path& path : paths) kept.read_facts(path);
    EXPECT_EQ(kept.held_open(), 3u);  // the last read closing the one kept before it
    std::vector<std::unique_ptr<ByteSource>> open;
    UnitFiles files(kept, paths);
    for (const fs::path& path : paths) {
        open.push_back(files.opener()(path));
        EXPECT_LE(kept.open_now(), std::max<std::size_t>(3, open.size()));
    }
    EXPECT_EQ(kept.held_open(), 0u);
    open.clear();
    EXPECT_EQ(kept.open_now(), 0u);
}

// Bytes that are no file's are known again by their size; an open that
// failed fails the same way for the samples, without another try.
TEST(FileOpens, BytesOfNoFileAndOpensThatFailed) {
    const std::vector<std::uint8_t> first = wav_bytes(WavSpec{}, sound(3));
    const std::vector<std::uint8_t> longer = wav_bytes(WavSpec{}, Samples::zeros(at(3.0), 3));
    const std::vector<std::uint8_t>* bytes = &first;
    std::size_t opens = 0;
    const OpenBytes open = [&](const fs::path& path) -> std::unique_ptr<ByteSource> {
        ++opens;
        if (path == "missing.wav") throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
        return std::make_unique<MemoryBytes>(bytes->data(), bytes->size());
    };
    KeptFiles kept(open, 1);  // m.wav closed as missing.wav is opened
    EXPECT_EQ(kept.read_facts("m.wav").channels, 3);
    EXPECT_EQ(kept.read_facts("missing.wav").failure, std::generic_category().message(ENOENT));
    UnitFiles files(kept, {"m.wav", "missing.wav"});
    const OpenBytes unit_open = files.opener();
    EXPECT_NO_THROW(unit_open("m.wav"));
    bytes = &longer;
    EXPECT_THROW(unit_open("m.wav"), SampleReadError);
    EXPECT_THROW(unit_open("missing.wav"), std::system_error);
    EXPECT_EQ(opens, 4u);  // each once for its facts, m.wav twice more
}

// A file replaced after the scan closed it, in a scan that can keep no
// file open: it is not checked, and says why.
TEST(FileOpens, AScanReadsNoFileOtherThanTheOneItGrouped) {
    TempDir dir;
    write_file(dir.file("a.wav"), sound(3));
    write_file(dir.file("b.wav"), sound(3));
    CollectingSink sink;
    std::size_t b_opens = 0;
    const OpenBytes open = [&](const fs::path& path) -> std::unique_ptr<ByteSource> {
        if (path.filename() == "b.wav" && ++b_opens == 2) write_file(path, sound(1));
        return std::make_unique<ReadOnlyFile>(path);
    };
    // b.wav changes as it is opened a second time: only a scan that opens
    // it twice sees another file.
    const std::optional<ScanTally> tally = run_scan({ScanRoot{dir.path(), ""}}, 25.0, sink, {}, 1, {}, open);
    ASSERT_TRUE(tally);
    EXPECT_EQ(b_opens, 1u);
    ASSERT_EQ(sink.files.size(), 2u);
    ASSERT_TRUE(sink.files[1].analysis.format);
    EXPECT_EQ(sink.files[1].analysis.format->channels, 3);
}

}  // namespace
}  // namespace gapwarden
