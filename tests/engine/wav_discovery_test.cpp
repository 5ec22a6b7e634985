// Finding the recordings under a folder, and their relative paths.

#include "analysis/scan/wav_discovery.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <unistd.h>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "analysis/scan/scan.h"
#include "collecting_sink.h"
#include "listing_tree.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

std::vector<std::string> found_in(const WavListing& listing, const fs::path& folder) {
    std::vector<std::string> rels;
    for (const FoundFile& f : listing.files) rels.push_back(relative_to(f.path, folder).generic_string());
    return rels;
}

std::vector<std::string> found(const fs::path& folder) { return found_in(find_wav_files(folder), folder); }

void touch(const TempDir& dir, const std::string& rel) { write_text(dir.file(rel), "x"); }

TEST(FindWavFiles, SortedComponentByComponentByCharacterCode) {
    TempDir dir;
    for (const char* rel : {"a.wav", "B.WAV", "a-b.wav", "a/b.wav", ".hidden.wav", "sub/.x.WAV", "z.wav",
                            "\xC3\x9C"
                            "ber.wav",
                            "folder.wav/in.wav", "a/c/d.WAV"}) {
        touch(dir, rel);
    }
    // Not recordings: other endings, mixed case, a folder named like a file.
    for (const char* rel : {"c.Wav", "d.wAV", "e.wav.txt", "f.wave", "wav", "g.WAv"}) touch(dir, rel);
    const std::vector<std::string> expected = {
        ".hidden.wav",
        "B.WAV",
        "a/b.wav",
        "a/c/d.WAV",
        "a-b.wav",
        "a.wav",
        "folder.wav/in.wav",
        "sub/.x.WAV",
        "z.wav",
        "\xC3\x9C"
        "ber.wav",
    };
    EXPECT_EQ(found(dir.path()), expected);
}

// The size each file had when listed weighs the scan's progress; a link
// counts with the size of the recording it leads to.
TEST(FindWavFiles, EachFileComesWithItsSize) {
    TempDir dir;
    write_text(dir.file("a.wav"), "12345");
    write_text(dir.file("b/c.WAV"), std::string(3000, 'x'));
    fs::create_symlink("a.wav", dir.path() / "link.wav");
    const WavListing listing = find_wav_files(dir.path());
    ASSERT_EQ(found_in(listing, dir.path()), (std::vector<std::string>{"a.wav", "b/c.WAV", "link.wav"}));
    std::vector<std::uint64_t> sizes;
    for (const FoundFile& f : listing.files) sizes.push_back(f.size);
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{5, 3000, 5}));
}

TEST(FindWavFiles, EmptyFolder) {
    TempDir dir;
    fs::create_directories(dir.path() / "sub" / "deeper");
    const WavListing listing = find_wav_files(dir.path());
    EXPECT_TRUE(listing.files.empty());
    EXPECT_TRUE(listing.unread.empty());
    EXPECT_FALSE(listing.folder_unreadable);
    EXPECT_EQ(listing.folders_listed, 3u);
}

TEST(FindWavFiles, SymbolicLinkLoopsEndAndListEachFileOnce) {
    TempDir dir;
    touch(dir, "top.wav");
    touch(dir, "a/x.wav");
    fs::create_directory_symlink(dir.path() / "a", dir.path() / "a" / "self");
    fs::create_directory_symlink(dir.path(), dir.path() / "a" / "up");
    EXPECT_EQ(found(dir.path()), (std::vector<std::string>{"a/x.wav", "top.wav"}));
}

TEST(FindWavFiles, FifoIsNotAFile) {
    TempDir dir;
    touch(dir, "a.wav");
    ASSERT_EQ(mkfifo((dir.path() / "x.wav").c_str(), 0600), 0);
    EXPECT_EQ(found(dir.path()), (std::vector<std::string>{"a.wav"}));
}

// An entry named as a recording that is not a regular file is passed over
// unopened with the reason; files ending .wav in another letter case are
// counted, not listed; a link to a recording is a recording.
TEST(FindWavFiles, EntriesPassedOverSayWhyAndOtherLetterCasesAreCounted) {
    TempDir dir;
    write_text(dir.file("a.wav"), "x");
    write_text(dir.file("day1/B.WAV"), "x");
    write_text(dir.file("day1/C.Wav"), "x");
    write_text(dir.file("day1/D.wAV"), "x");
    write_text(dir.file("notes.txt"), "x");
    ASSERT_EQ(mkfifo((dir.path() / "day1/pipe.WAV").c_str(), 0600), 0);
    fs::create_symlink("missing.wav", dir.path() / "dangling.wav");
    fs::create_symlink("loop.WAV", dir.path() / "loop.WAV");
    fs::create_symlink("a.wav", dir.path() / "link.wav");
    ASSERT_EQ(mkfifo((dir.path() / "pipe.Wav").c_str(), 0600), 0);  // neither listed nor counted
    const WavListing listing = find_wav_files(dir.path());
    std::vector<std::string> files;
    for (const FoundFile& f : listing.files) files.push_back(relative_to(f.path, dir.path()).string());
    EXPECT_EQ(files, (std::vector<std::string>{"a.wav", "day1/B.WAV", "link.wav"}));
    std::vector<std::string> passed_over;
    for (const PassedOverEntry& e : listing.passed_over)
        passed_over.push_back(relative_to(e.path, dir.path()).string() + ": " + e.reason);
    EXPECT_EQ(passed_over,
              (std::vector<std::string>{"dangling.wav: a link to nothing", "day1/pipe.WAV: a FIFO, not a regular file",
                                        "loop.WAV: a link that loops"}));
    EXPECT_EQ(listing.other_case_files, 2u);
    EXPECT_TRUE(listing.unread.empty());
}

// The scan says so in its log: each entry passed over where the folder's
// files come, the letter cases counted at the end.
TEST(FindWavFiles, ScanLogsWhatItPassedOver) {
    TempDir dir;
    write_text(dir.file("card/C.Wav"), "x");
    ASSERT_EQ(mkfifo((dir.path() / "card/pipe.WAV").c_str(), 0600), 0);
    CollectingSink sink;
    run_scan(dir.path() / "card", 25.0, sink);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"  ! Passed over: pipe.WAV: a FIFO, not a regular file",
                                                      "No WAV files found in folder.",
                                                      "1 file(s) ending in another letter case than .wav or .WAV "
                                                      "(.Wav) passed over: name them to scan them"}));
}

TEST(FindWavFiles, UnlistableSubfolderIsReportedAndTheRestSearched) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root from listing folders";
    TempDir dir;
    touch(dir, "a.wav");
    touch(dir, "locked/hidden.wav");
    touch(dir, "open/b.wav");
    touch(dir, "unsearchable/c.wav");
    fs::permissions(dir.path() / "locked", fs::perms::none);
    // Names can be listed, but nothing behind them looked at.
    fs::permissions(dir.path() / "unsearchable", fs::perms::owner_read);
    const WavListing listing = find_wav_files(dir.path());
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    fs::permissions(dir.path() / "unsearchable", fs::perms::owner_all);

    EXPECT_EQ(found_in(listing, dir.path()), (std::vector<std::string>{"a.wav", "open/b.wav"}));
    const std::string denied = std::generic_category().message(EACCES);
    ASSERT_EQ(listing.unread.size(), 2u);
    EXPECT_EQ(listing.unread[0].folder, dir.path() / "locked");
    EXPECT_EQ(listing.unread[0].reason, denied);
    EXPECT_EQ(listing.unread[1].folder, dir.path() / "unsearchable");
    EXPECT_EQ(listing.unread[1].reason, denied);
    EXPECT_FALSE(listing.folder_unreadable);
}

// Deeper than the system lets a path name: no one can list it by its path,
// root included.
TEST(FindWavFiles, FolderBeyondThePathLimitIsReported) {
    TempDir dir;
    touch(dir, "a.wav");
    const std::string name(250, 'd');
    const fs::path deepest = make_nested_folders(dir.path(), name, 20);
    const WavListing listing = find_wav_files(dir.path());
    const WavListing inside = find_wav_files(deepest);
    remove_nested_folders(dir.path(), name);

    ASSERT_EQ(listing.files.size(), 1u);
    ASSERT_EQ(listing.unread.size(), 1u);
    EXPECT_EQ(listing.unread[0].reason, std::generic_category().message(ENAMETOOLONG));
    EXPECT_EQ(listing.unread[0].folder.native().rfind((dir.path() / name).native(), 0), 0u);
    EXPECT_FALSE(listing.folder_unreadable);

    EXPECT_TRUE(inside.folder_unreadable);
    EXPECT_TRUE(inside.files.empty());
    ASSERT_EQ(inside.unread.size(), 1u);
    EXPECT_EQ(inside.unread[0].reason, std::generic_category().message(ENAMETOOLONG));
}

// A chain of nested folders one letter long each, removed however deep.
class NestedTree {
public:
    explicit NestedTree(std::size_t depth) { make_nested_folders(dir_.path(), "d", depth); }
    ~NestedTree() { remove_nested_folders(dir_.path(), "d"); }
    const fs::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

using Clock = std::chrono::steady_clock;

double seconds_to_list(const fs::path& folder) {
    const auto start = Clock::now();
    const WavListing listing = find_wav_files(folder);
    EXPECT_TRUE(listing.unread.empty());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Made once for the tests that need a listing longer than the progress
// interval: making it is slower than listing it.
const LongListingTree& long_listing_tree() {
    static const LongListingTree tree(0.3);
    return tree;
}

// Listing 2000 nested folders once took minutes: every folder was resolved
// whole, over and over, a cost that grew with the cube of the depth (a
// thousand times for ten times the folders). Each name is now looked up in
// its own folder, so ten times the folders cost about ten times as much; the
// bound leaves room for a loaded machine and still fails a square.
TEST(FindWavFiles, NestedFoldersCostGrowsWithTheirNumber) {
    NestedTree shallow(200);
    const NestedTree deep(2000);
    double best_shallow = seconds_to_list(shallow.path());
    double best_deep = seconds_to_list(deep.path());
    for (int i = 0; i < 2; ++i) {
        best_shallow = std::min(best_shallow, seconds_to_list(shallow.path()));
        best_deep = std::min(best_deep, seconds_to_list(deep.path()));
    }
    EXPECT_LT(best_deep, 30 * std::max(best_shallow, 1e-4))
        << "200 folders: " << best_shallow << " s, 2000 folders: " << best_deep << " s";
}

// Deeper than the walk keeps folders open, reached through a link, with
// fewer descriptors allowed than there are levels: every folder on the way
// back up is the one it left, whether ".." leads there or not, so the
// recordings after each subfolder are all found, once each.
TEST(FindWavFiles, DeepTreeThroughALinkListsEveryLevelOnTheWayBack) {
    TempDir dir;
    const std::size_t depth = 300;
    const fs::path real = dir.path() / "z" / "real";
    fs::create_directories(real);
    make_nested_folders(real, "d", depth);
    fs::create_directory_symlink(real, dir.path() / "a");
    touch(dir, "b.wav");
    std::vector<std::string> expected;
    std::string rel = "a";
    std::vector<std::string> levels;
    for (std::size_t level = 0; level <= depth; ++level) {
        write_text(dir.path() / rel / "e.wav", "x");
        levels.push_back(rel + "/e.wav");
        rel += "/d";
    }
    expected.assign(levels.rbegin(), levels.rend());  // the deepest comes first
    expected.push_back("b.wav");
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit lowered = limit;
    lowered.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 100);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const WavListing listing = find_wav_files(dir.path());
    ::setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(found_in(listing, dir.path()), expected);
    EXPECT_TRUE(listing.unread.empty());
}

// The window closes, or the command is interrupted, while a long listing
// goes on: the search ends within 100 ms of the request.
TEST(FindWavFiles, StopEndsALongListingPromptly) {
    const LongListingTree& tree = long_listing_tree();
    std::stop_source stop;
    std::promise<void> started;
    std::atomic<bool> told{false};
    auto listing = std::async(std::launch::async, [&] {
        WavListing result = find_wav_files(
            tree.path(), stop.get_token(),
            [&](std::size_t) {
                if (!told.exchange(true)) started.set_value();
            },
            std::chrono::milliseconds(0));
        return std::make_pair(std::move(result), Clock::now());
    });
    started.get_future().wait();
    const auto requested = Clock::now();
    stop.request_stop();
    const auto [result, ended] = listing.get();
    EXPECT_TRUE(result.stopped) << "the listing ended before the stop; the tree is too small";
    EXPECT_LT(std::chrono::duration<double>(ended - requested).count(), 0.1);
}

// A scan tells how far the search has got while it takes a while, and a
// stop then ends the scan with nothing more reported.
TEST(FindWavFiles, ScanShowsTheFolderCountAndStopsDuringTheSearch) {
    const LongListingTree& tree = long_listing_tree();
    struct Sink : ScanSink {
        std::stop_source stop;
        std::vector<std::string> labels;
        std::size_t other_calls = 0;
        void progress_label(const std::string& text) override {
            labels.push_back(text);
            stop.request_stop();
        }
        void progress_value(double) override { ++other_calls; }
        void log_line(const LogLine&) override { ++other_calls; }
        void record(const DropoutRecord&) override { ++other_calls; }
        void summary(const std::string&, const ScanTally&) override { ++other_calls; }
        void finished() override { ++other_calls; }
    } sink;
    const std::optional<ScanTally> tally = run_scan(tree.path(), FrameRate(), sink, sink.stop.get_token());
    EXPECT_FALSE(tally.has_value());
    ASSERT_EQ(sink.labels.size(), 1u) << "no progress while listing; the tree is too small";
    EXPECT_EQ(sink.labels[0].rfind("Looking for WAV files\u2026 ", 0), 0u) << sink.labels[0];
    EXPECT_EQ(sink.labels[0].substr(sink.labels[0].size() - 10), " folder(s)");
    EXPECT_EQ(sink.other_calls, 0u);
}

TEST(RelativeTo, PathInsideTheFolder) {
    EXPECT_EQ(relative_to("/rec/day1/A001.WAV", "/rec").generic_string(), "day1/A001.WAV");
    EXPECT_EQ(relative_to("/rec/A001.WAV", "/rec").generic_string(), "A001.WAV");
}

}  // namespace
}  // namespace gapwarden
