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
    for (const auto& p : find_wav_files(folder)) rels.push_back(relative_to(p, folder).generic_string());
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
    EXPECT_TRUE(find_wav_files(dir.path()).empty());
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

TEST(FindWavFiles, UnlistableSubfolderIsPassedOver) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root from listing folders";
    TempDir dir;
    touch(dir, "a.wav");
    touch(dir, "locked/hidden.wav");
    touch(dir, "open/b.wav");
    fs::permissions(dir.path() / "locked", fs::perms::none);
    const auto rels = found(dir.path());
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    EXPECT_EQ(rels, (std::vector<std::string>{"a.wav", "open/b.wav"}));
}

TEST(RelativeTo, PathInsideTheFolder) {
    EXPECT_EQ(relative_to("/rec/day1/A001.WAV", "/rec").generic_string(), "day1/A001.WAV");
    EXPECT_EQ(relative_to("/rec/A001.WAV", "/rec").generic_string(), "A001.WAV");
}

}  // namespace
}  // namespace gapwarden
