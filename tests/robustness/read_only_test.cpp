// Recordings are only ever read: after a scan every file holds the same bytes
// with the same modification time, no file has appeared or gone beside them,
// and no file is left open.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analyse/analyse_file.h"
#include "analysis/scan/scan.h"
#include "analysis/wav/metadata_reader.h"
#include "collecting_sink.h"
#include "robustness_support.h"
#include "wav_writer.h"

#ifndef GAPWARDEN_REALDATA_DIR
// Takes a snapshot of a folder tree, runs the scan and the direct readers over it, then takes
// another and compares the two, with the open descriptors counted before and after the reading.
// One test builds sound, damaged and non-audio files and sets their times back; the other uses the
// folder this macro names and is skipped when that is not a directory. The first snapshot has to
// come after the last change made in setting up, or the test would report its own writes.
#define GAPWARDEN_REALDATA_DIR ""
#endif

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

struct EntryState {
    fs::file_type type = fs::file_type::none;
    fs::file_time_type modified;
    fs::perms permissions = fs::perms::none;
    std::string bytes;  // files only

    bool operator==(const EntryState&) const = default;
};

// Every entry under root, by relative path, without following links.
std::map<std::string, EntryState> snapshot(const fs::path& root) {
    std::map<std::string, EntryState> entries;
    auto add = [&](const fs::path& path) {
        EntryState state;
        const fs::file_status status = fs::symlink_status(path);
        state.type = status.type();
        state.permissions = status.permissions();
        // last_write_time follows links: it would give the target's time, or throw on a dangling
        // link. Links keep the default value, which compares equal in both snapshots.
        if (state.type != fs::file_type::symlink) state.modified = fs::last_write_time(path);
        if (state.type == fs::file_type::regular) {
            std::ifstream in(path, std::ios::binary);
            // The stream buffer iterator hands over raw bytes, where formatted reading would skip
            // white space.
            state.bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        entries[path.lexically_relative(root).string()] = std::move(state);
    };
    // The iterator does not yield root itself, so it is added by hand, under the name ".". Its
    // modification time shows a file made and removed directly inside it.
    add(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) add(entry.path());
    return entries;
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    // The listing's own descriptor is counted too. It is there in both counts, so only their
    // difference means anything.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Scans the folder, then reads every recording once more directly, the way
// the window and the command use the engine.
void scan_and_read_everything(const fs::path& folder) {
    CollectingSink sink;
    // A failed assertion leaves this function only; the caller still goes on to compare the
    // snapshots.
    ASSERT_TRUE(run_scan(folder, 25.0, sink));
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Names are not looked at, so notes.txt and .hidden.wav go through the readers as well.
        if (!entry.is_regular_file()) continue;
        analyse_file(entry.path(), 25.0);
        read_bwf_time_reference(entry.path());
        read_ixml_track_names(entry.path(), 8);
    }
}

void expect_unchanged(const std::map<std::string, EntryState>& before, const std::map<std::string, EntryState>& after) {
    std::vector<std::string> before_names;
    std::vector<std::string> after_names;
    for (const auto& [name, state] : before) before_names.push_back(name);
    for (const auto& [name, state] : after) after_names.push_back(name);
    // This must be fatal: after.at(name) below would throw for an entry that has gone, and an
    // added one would never be looked up.
    ASSERT_EQ(before_names, after_names) << "entries appeared or disappeared";
    for (const auto& [name, state] : before) {
        SCOPED_TRACE(name);
        const EntryState& now = after.at(name);
        EXPECT_EQ(now.type, state.type);
        EXPECT_EQ(now.permissions, state.permissions);
        EXPECT_TRUE(now.modified == state.modified) << "modification time changed";
        // A plain true or false keeps whole recordings out of the failure message, which EXPECT_EQ
        // would print.
        EXPECT_TRUE(now.bytes == state.bytes) << "contents changed";
    }
}

TEST(ReadOnly, ScanLeavesEveryFileAndFolderAsItWas) {
    TempDir dir;
    const fs::path root = dir.path() / "card";
    const auto at = [&](const char* relative) { return dir.file(fs::path("card") / relative); };
    Samples audio = Samples::zeros(48000, 4);
    audio.tone(0, 0, audio.frames(), 0.5, 1000.0, 48000);
    audio.tone(2, 0, audio.frames(), 0.5, 700.0, 48000);
    audio.silence(2, 12000, 24000);
    const std::string tracks = ixml_with_tracks({"MixL", "MixR", "Boom", "Lav"});

    WavSpec with_metadata;
    with_metadata.after_data = {bext_chunk(1'728'000'000), ixml_chunk(tracks, 5)};
    write_wav(at("day1/A001.WAV"), with_metadata, audio);
    WavSpec rf64 = with_metadata;
    rf64.rf64 = true;
    rf64.encoding = Encoding::pcm24;
    rf64.extensible = true;
    write_wav(at("day1/A002.WAV"), rf64, audio);
    WavSpec lying;
    // Claims 4,294,967,280 bytes of audio, far more than the one second written here.
    lying.data_size_field = 0xFFFFFFF0u;
    write_wav(at("day2/broken.wav"), lying, audio);
    std::vector<std::uint8_t> cut = wav_bytes(with_metadata, audio);
    // Only the first third of the bytes stays, so the sizes stated at the front promise more than
    // the file holds.
    cut.resize(cut.size() / 3);
    write_bytes(at("day2/cut.wav"), cut);
    write_bytes(at("day2/empty.wav"), {});
    write_text(at("day2/not_audio.wav"), "just some text\n");
    write_text(at(".hidden.wav"), "RIFF");
    write_text(at("notes.txt"), "take 3 was noisy\n");

    // An old, exact time on everything, folders after their contents, so
    // that any write or any file made and removed beside them would show.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    std::vector<fs::path> all;
    for (const auto& entry : fs::recursive_directory_iterator(root)) all.push_back(entry.path());
    std::sort(all.begin(), all.end(), [](const fs::path& a, const fs::path& b) {
        // More path components means deeper, so day2/cut.wav comes before day2 and a folder gets
        // its time after what it holds.
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& p : all) fs::last_write_time(p, old_time);
    // The list was filled by the iterator, which leaves root out.
    fs::last_write_time(root, old_time);

    const auto before = snapshot(root);
    const std::size_t descriptors = open_descriptors();
    scan_and_read_everything(root);
    EXPECT_EQ(open_descriptors(), descriptors) << "a file was left open";
    expect_unchanged(before, snapshot(root));
}

TEST(ReadOnly, RecorderFilesAreLeftAsTheyWere) {
    const fs::path realdata = GAPWARDEN_REALDATA_DIR;
    std::error_code ec;
    // With the error code, a path that does not exist gives false and a skip instead of an
    // exception.
    if (realdata.empty() || !fs::is_directory(realdata, ec)) GTEST_SKIP() << "no recorder files here";
    const auto before = snapshot(realdata);
    const std::size_t descriptors = open_descriptors();
    scan_and_read_everything(realdata);
    EXPECT_EQ(open_descriptors(), descriptors) << "a file was left open";
    expect_unchanged(before, snapshot(realdata));
}

}  // namespace
}  // namespace gapwarden
