// Scans over several folders and single files: what is listed, in which
// order, under which names.

#include "analysis/scan/scan_roots.h"

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "analysis/scan/scan.h"
#include "collecting_sink.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

// Takes are written without a dropout unless the caller asks for one, so a test that expects a
// record must rewrite a file with true.
void write_take(const fs::path& path, bool with_dropout = false) {
    write_wav(path, WavSpec{}, dropout_take(3, with_dropout));
}

// Keeps only the names, in listing order, so one comparison covers which files are listed, how
// often, and in what order.
std::vector<std::string> rels(const ScanListing& listing) {
    std::vector<std::string> out;
    for (const ScanItem& item : listing.items) out.push_back(item.rel);
    return out;
}

class ScanRoots : public testing::Test {
protected:
    // cardB/ listed before cardA/ on purpose: roots keep the order given.
    void SetUp() override {
        // The deeper file is written first, the reverse of the order NamesAndOrder expects, so
        // creation order cannot stand in for the listing's own order.
        write_take(dir.file("cardB/day2/B002.WAV"));
        write_take(dir.file("cardB/B001.WAV"));
        write_take(dir.file("cardA/A001.wav"));
        write_take(dir.file("cardA/A000.Wav"));  // not listed from a folder
        // The same mixed-case ending as A000.Wav, but this file is given as a root itself and is
        // then listed.
        write_take(dir.file("single/Take 7.Wav"));
    }
    // Only joins the path, so it can also name things that do not exist, such as "nowhere".
    fs::path p(const std::string& rel) const { return dir.path() / rel; }

    TempDir dir;
};

TEST_F(ScanRoots, NamesAndOrder) {
    struct Case {
        const char* what;
        std::vector<ScanRoot> roots;
        std::vector<std::string> expected;
    };
    // A folder's label goes in front of each relative path with one slash between: "cardA" style
    // labels get one added, "/media/cardA/" keeps its own and gives "/media/cardA/A001.wav". A
    // file's label replaces its whole name. With an empty label a folder's files keep their
    // relative paths and a file its own name.
    const std::vector<Case> cases = {
        {"one folder, no label", {{p("cardB"), ""}}, {"B001.WAV", "day2/B002.WAV"}},
        {"one file, no label: its name", {{p("single/Take 7.Wav"), ""}}, {"Take 7.Wav"}},
        {"labelled roots in the order given",
         {{p("cardB"), "cardB"}, {p("cardA"), "/media/cardA/"}, {p("single/Take 7.Wav"), "single/Take 7.Wav"}},
         {"cardB/B001.WAV", "cardB/day2/B002.WAV", "/media/cardA/A001.wav", "single/Take 7.Wav"}},
        {"the same folder twice is listed twice", {{p("cardA"), "a"}, {p("cardA"), "b"}}, {"a/A001.wav", "b/A001.wav"}},
        {"missing roots give nothing", {{p("nowhere"), "x"}, {p("cardA"), ""}, {p("nowhere.wav"), ""}}, {"A001.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rels(list_scan_items(c.roots)), c.expected);
    }
}

TEST_F(ScanRoots, ItemsAreReadFromTheirOwnPaths) {
    // Labels change rel only. The label "B" must not turn up in any path, since path is where the
    // file is read from.
    const auto items = list_scan_items({{p("cardB"), "B"}, {p("single/Take 7.Wav"), ""}}).items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].path, p("cardB/B001.WAV"));
    EXPECT_EQ(items[1].path, p("cardB/day2/B002.WAV"));
    EXPECT_EQ(items[2].path, p("single/Take 7.Wav"));
}

TEST_F(ScanRoots, NamedFifoIsNeverOpened) {
    // The name ends in .wav, so it is the kind of file and not the ending that must keep it out of
    // the listing.
    const fs::path fifo = p("pipe.wav");
    // Were the FIFO not created, the path would be a missing root, which gives nothing either, and
    // the test would pass without trying a FIFO.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading would block here until a writer came.
    EXPECT_EQ(rels(list_scan_items({{fifo, ""}, {p("cardA"), ""}})), std::vector<std::string>{"A001.wav"});
}

// The same names, paths and order whether the files are analysed one at a
// time or several at once.
TEST_F(ScanRoots, ScanReportsEveryRootUnderItsNames) {
    // Replaces the clean take from SetUp. It is the one file with a dropout, so exactly one record
    // is due below.
    write_take(dir.file("cardA/A001.wav"), true);
    // Three jobs for four files: at least one job has to take a second file, and the order must
    // still hold.
    for (const unsigned jobs : {1u, 3u}) {
        SCOPED_TRACE(jobs);
        CollectingSink sink;
        ASSERT_TRUE(run_scan({{p("cardA"), "cardA"}, {p("single/Take 7.Wav"), "Take 7.Wav"}, {p("cardB"), "cardB"}},
                             25.0, sink, {}, jobs));
        const std::vector<std::string> expected = {"cardA/A001.wav", "Take 7.Wav", "cardB/B001.WAV",
                                                   "cardB/day2/B002.WAV"};
        std::vector<std::string> done;
        std::vector<fs::path> paths;
        for (const ScannedFile& f : sink.files) {
            done.push_back(f.rel);
            paths.push_back(f.path);
        }
        std::vector<std::string> records;
        for (const DropoutRecord& r : sink.records) records.push_back(r.file);
        EXPECT_EQ(done, expected);
        EXPECT_EQ(paths, (std::vector<fs::path>{p("cardA/A001.wav"), p("single/Take 7.Wav"), p("cardB/B001.WAV"),
                                                p("cardB/day2/B002.WAV")}));
        EXPECT_EQ(records, std::vector<std::string>{"cardA/A001.wav"});
        ASSERT_EQ(sink.records.size(), 1u);
        EXPECT_EQ(sink.records[0].file, "cardA/A001.wav");
        const std::vector<std::string> logged = sink.texts();
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.front(), messages::scan_start(4, 25.0).text);
        // The .Wav file inside a folder is passed over and counted at the end.
        ASSERT_GE(logged.size(), 2u);
        // The size check above keeps size() - 2 from wrapping round. One dropout in four files:
        // A000.Wav is not among the four.
        EXPECT_EQ(logged[logged.size() - 2], messages::scan_end(1, 4).text);
        EXPECT_EQ(logged.back(), messages::other_case_files(1).text);
    }
}

// The ending needs its dot and must close the last part of the path: "wav" and "a_wav" lack the
// dot, and in "folder.wav/a" it belongs to the folder.
TEST(NamedAsWav, AnyLetterCaseOfTheEnding) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"a.wav", true},   {"A.WAV", true}, {"take.Wav", true}, {"x/y/take.wAV", true},  {"a.wav.txt", false},
        {"a.wave", false}, {"wav", false},  {"a_wav", false},   {"folder.wav/a", false}, {"", false},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(named_as_wav(name), expected);
    }
}

}  // namespace
}  // namespace gapwarden
