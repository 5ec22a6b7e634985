// Finding the recordings under a folder, and their relative paths.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wav_discovery.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

std::vector<std::string> found(const fs::path& folder) {
    std::vector<std::string> rels;
    for (const auto& p : find_wav_files(folder).files) rels.push_back(relative_to(p, folder).generic_string());
    return rels;
}

void touch(const TempDir& dir, const std::string& rel) { write_text(dir.file(rel), "x"); }

TEST(FindWavFiles, SortedComponentByComponentByCharacterCode) {
    TempDir dir;
    for (const char* rel : {"a.wav", "B.WAV", "a-b.wav", "a/b.wav", ".hidden.wav", "sub/.x.WAV",
                            "z.wav", "\xC3\x9C" "ber.wav", "folder.wav/in.wav", "a/c/d.WAV"}) {
        touch(dir, rel);
    }
    // Not recordings: other endings, mixed case, a folder named like a file.
    for (const char* rel : {"c.Wav", "d.wAV", "e.wav.txt", "f.wave", "wav", "g.WAv"}) touch(dir, rel);
    const std::vector<std::string> expected = {
        ".hidden.wav", "B.WAV",  "a/b.wav",   "a/c/d.WAV",          "a-b.wav",
        "a.wav",       "folder.wav/in.wav",   "sub/.x.WAV",         "z.wav",
        "\xC3\x9C" "ber.wav",
    };
    EXPECT_EQ(found(dir.path()), expected);
}

TEST(FindWavFiles, EmptyFolder) {
    TempDir dir;
    fs::create_directories(dir.path() / "sub" / "deeper");
    const WavListing listing = find_wav_files(dir.path());
    EXPECT_TRUE(listing.files.empty());
    EXPECT_TRUE(listing.unread.empty());
    EXPECT_FALSE(listing.folder_unreadable);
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

    std::vector<std::string> rels;
    for (const auto& p : listing.files) rels.push_back(relative_to(p, dir.path()).generic_string());
    EXPECT_EQ(rels, (std::vector<std::string>{"a.wav", "open/b.wav"}));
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

TEST(RelativeTo, PathInsideTheFolder) {
    EXPECT_EQ(relative_to("/rec/day1/A001.WAV", "/rec").generic_string(), "day1/A001.WAV");
    EXPECT_EQ(relative_to("/rec/A001.WAV", "/rec").generic_string(), "A001.WAV");
}

}  // namespace
}  // namespace gapwarden
