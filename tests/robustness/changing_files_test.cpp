// Recordings that change while the scan works on them: cut short or grown
// during the read, deleted or replaced between the listing and the analysis,
// unreadable files and folders. The scan reports what it could and goes on.

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "analysis/analyse/analyse_file.h"
#include "analysis/scan/scan.h"
#include "child_process.h"
#include "collecting_sink.h"
#include "robustness_support.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

constexpr int RATE = 48000;
constexpr std::size_t SECONDS = 20;
constexpr std::size_t HEADER_BYTES = 44;  // plain RIFF, 16-bit PCM, no extra chunks before data

// Twenty seconds of three channels: the mix carries a tone throughout, the
// first input too, except for an early dropout (2 s to 3 s) and a late one
// (15 s to 16 s).
Samples twenty_seconds() {
    Samples s = Samples::zeros(SECONDS * RATE, 3);
    s.tone(0, 0, s.frames(), 0.5, 1000.0, RATE);
    s.tone(2, 0, s.frames(), 0.5, 700.0, RATE);
    s.silence(2, 2 * RATE, RATE);
    s.silence(2, 15 * RATE, RATE);
    return s;
}

std::vector<std::pair<double, double>> dropout_times(const FileAnalysis& analysis) {
    std::vector<std::pair<double, double>> times;
    for (const DropoutRecord& r : analysis.dropouts) times.emplace_back(r.start_sec(), r.end_sec());
    return times;
}

TEST(ChangingFile, CutShortWhileItsSamplesAreRead) {
    TempDir dir;
    const fs::path path = dir.file("take.wav");
    write_wav(path, WavSpec{}, twenty_seconds());
    ASSERT_EQ(fs::file_size(path), HEADER_BYTES + SECONDS * RATE * 3 * 2);

    bool cut = false;
    const FileAnalysis analysis = analyse_file(path, 25.0, [&](double) {
        if (cut) return;
        cut = true;
        fs::resize_file(path, HEADER_BYTES + 5 * RATE * 3 * 2);  // five seconds left
    });
    ASSERT_TRUE(cut) << "no progress was reported during the read";
    // Whatever was read before the cut, the file was not checked to its end:
    // the late dropout may have been lost with it.
    ASSERT_EQ(analysis.notes.size(), 1u);
    EXPECT_TRUE(std::regex_match(analysis.notes[0],
                                 std::regex("Could not read file: only [0-9]+ of 960000 frames could be read")))
        << analysis.notes[0];
    EXPECT_EQ(verdict_of(analysis), FileVerdict::not_checked);
}

TEST(ChangingFile, GrownWhileItsSamplesAreRead) {
    TempDir dir;
    const fs::path path = dir.file("take.wav");
    const fs::path untouched = dir.file("copy.wav");
    write_wav(path, WavSpec{}, twenty_seconds());
    fs::copy_file(path, untouched);

    bool grown = false;
    const FileAnalysis analysis = analyse_file(path, 25.0, [&](double) {
        if (grown) return;
        grown = true;
        // A recorder still writing: another chunk arrives after the audio.
        const Chunk ixml = ixml_chunk(ixml_with_tracks({"MixL", "MixR", "Boom"}));
        std::vector<std::uint8_t> bytes(ixml.id.begin(), ixml.id.end());
        put_u32(bytes, static_cast<std::uint32_t>(ixml.data.size()));
        bytes.insert(bytes.end(), ixml.data.begin(), ixml.data.end());
        append_bytes(path, bytes);
    });
    ASSERT_TRUE(grown) << "no progress was reported during the read";
    const FileAnalysis reference = analyse_file(untouched, 25.0);
    ASSERT_TRUE(analysis.format.has_value());
    // The data chunk's size bounds the audio: the growth does not change it.
    EXPECT_EQ(dropout_times(analysis), dropout_times(reference));
    EXPECT_EQ(dropout_times(analysis), (std::vector<std::pair<double, double>>{{2.0, 3.0}, {15.0, 16.0}}));
    const auto& names = analysis.format->track_names;
    EXPECT_TRUE(names == default_names(3) || names == (std::vector<std::string>{"MixL", "MixR", "Boom"}))
        << joined(names);
}

// Three recordings a.wav, b.wav, c.wav; `change` runs once the listing is
// done, before the scan opens any file, or when it is about to analyse
// b.wav (each file of the folder open since it came to the folder).
class ChangingFolder : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
            Samples s = Samples::zeros(RATE, 3);
            s.tone(0, 0, s.frames(), 0.5, 1000.0, RATE);
            s.tone(2, 0, s.frames(), 0.5, 700.0, RATE);
            write_wav(dir.file(name), WavSpec{}, s);
        }
    }

    enum class When { after_listing, at_b };
    CollectingSink scan_changing_b(const std::function<void()>& change, const std::vector<fs::path>& fifos = {},
                                   When when = When::after_listing) {
        CollectingSink sink;
        sink.on_label = [&](const std::string& label) {
            if (when == When::at_b && label.find("b.wav") != std::string::npos) change();
        };
        sink.on_line = [&](const LogLine& line) {
            if (when == When::after_listing && line.text.rfind("Found ", 0) == 0) change();
        };
        EXPECT_TRUE(returns_without_blocking([&] { run_scan(dir.path(), 25.0, sink); }, fifos)) << "the scan blocked";
        return sink;
    }

    // The note for b.wav, and that a.wav and c.wav were read.
    static void expect_b_unread(const CollectingSink& sink, const std::string& reason) {
        ASSERT_TRUE(sink.finished_called);
        ASSERT_EQ(sink.files.size(), 3u);
        EXPECT_TRUE(sink.files[0].analysis.format.has_value());
        EXPECT_FALSE(sink.files[1].analysis.format.has_value());
        EXPECT_EQ(sink.files[1].analysis.notes, std::vector<std::string>{"Could not read file: " + reason});
        EXPECT_TRUE(sink.files[2].analysis.format.has_value());
        const auto texts = sink.texts();
        EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                               [&](const std::string& t) {
                                   return t.find("Could not read file: " + reason) != std::string::npos;
                               }),
                  texts.end());
    }

    TempDir dir;
};

TEST_F(ChangingFolder, FileDeletedAfterTheListing) {
    const CollectingSink sink = scan_changing_b([&] { fs::remove(dir.path() / "b.wav"); });
    expect_b_unread(sink, "No such file or directory");
}

TEST_F(ChangingFolder, FileReplacedByAFifoAfterTheListing) {
    const fs::path b = dir.path() / "b.wav";
    const CollectingSink sink = scan_changing_b(
        [&] {
            fs::remove(b);
            ASSERT_EQ(::mkfifo(b.c_str(), 0644), 0);
        },
        {b});
    expect_b_unread(sink, "Invalid argument");
}

TEST_F(ChangingFolder, FileReplacedByAFolderAfterTheListing) {
    const fs::path b = dir.path() / "b.wav";
    const CollectingSink sink = scan_changing_b([&] {
        fs::remove(b);
        fs::create_directory(b);
    });
    expect_b_unread(sink, "Is a directory");
}

TEST_F(ChangingFolder, FileEmptiedAfterTheListing) {
    for (const When when : {When::after_listing, When::at_b}) {
        SCOPED_TRACE(when == When::at_b ? "while open" : "before it is opened");
        write_wav(dir.file("b.wav"), WavSpec{}, Samples::zeros(RATE, 3).tone(0, 0, RATE, 0.5, 1000.0, RATE));
        const CollectingSink sink = scan_changing_b([&] { fs::resize_file(dir.path() / "b.wav", 0); }, {}, when);
        ASSERT_EQ(sink.files.size(), 3u);
        ASSERT_EQ(sink.files[1].analysis.notes.size(), 1u);
        EXPECT_EQ(sink.files[1].analysis.notes[0].rfind("Could not read file: ", 0), 0u);
        EXPECT_TRUE(sink.files[2].analysis.format.has_value());
    }
}

// A file the scan has opened is read through that open file to its end,
// whatever takes its name meanwhile: its take and its samples are of one
// file.
TEST_F(ChangingFolder, FileRemovedOrReplacedWhileOpenIsReadAsOpened) {
    const CollectingSink reference = scan_changing_b([] {});
    ASSERT_EQ(reference.files.size(), 3u);
    const std::vector<std::function<void(const fs::path&)>> changes = {
        [](const fs::path& b) { fs::remove(b); },
        [](const fs::path& b) {
            fs::remove(b);
            fs::create_directory(b);
        },
        [](const fs::path& b) {
            fs::remove(b);
            write_wav(b, WavSpec{}, Samples::zeros(RATE / 2, 1));
        },
    };
    for (std::size_t k = 0; k < changes.size(); ++k) {
        SCOPED_TRACE(k);
        const fs::path b = dir.path() / "b.wav";
        fs::remove_all(b);
        fs::copy_file(dir.path() / "a.wav", b);
        const CollectingSink sink = scan_changing_b([&] { changes[k](b); }, {}, When::at_b);
        ASSERT_EQ(sink.files.size(), 3u);
        EXPECT_EQ(sink.files[1].analysis.notes, std::vector<std::string>{});
        ASSERT_TRUE(sink.files[1].analysis.format.has_value());
        EXPECT_EQ(sink.files[1].analysis.format->channels, 3);
        EXPECT_EQ(sink.files[1].analysis.format->frames, static_cast<std::uint64_t>(RATE));
    }
}

// Scans the folder as an ordinary user (root may read and list everything)
// in a child process and returns one line per file: its path and "read" or
// its note; then every log line of something that could not be checked.
std::string scan_as_ordinary_user(const fs::path& folder) {
    const ChildOutcome outcome = run_in_child([&] {
        if (!become_ordinary_user()) return std::string("cannot become an ordinary user");
        CollectingSink sink;
        run_scan(folder, 25.0, sink);
        std::string lines;
        for (const ScannedFile& f : sink.files) {
            lines += f.rel + ": ";
            lines += f.analysis.format ? std::string("read") : joined(f.analysis.notes);
            lines += "\n";
        }
        for (const LogLine& line : sink.lines)
            if (line.problem) lines += line.text + "\n";
        return lines + (sink.finished_called ? "finished" : "not finished");
    });
    EXPECT_TRUE(outcome.exited_normally);
    return outcome.output;
}

TEST_F(ChangingFolder, FileWithoutReadPermission) {
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.path() / "b.wav", fs::perms::none);
    EXPECT_EQ(scan_as_ordinary_user(dir.path()),
              "a.wav: read\n"
              "b.wav: Could not read file: Permission denied\n"
              "c.wav: read\n"
              "  ! Could not read file: Permission denied\n"
              "?? b.wav \u2014 not checked\n"
              "1 file(s) could not be checked.\n"
              "finished");
}

TEST_F(ChangingFolder, SubfolderWithoutListPermission) {
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path locked = dir.path() / "b_locked";
    fs::create_directory(locked);
    fs::copy_file(dir.path() / "a.wav", locked / "hidden.wav");
    fs::permissions(locked, fs::perms::none);
    EXPECT_EQ(scan_as_ordinary_user(dir.path()),
              "a.wav: read\n"
              "b.wav: read\n"
              "c.wav: read\n"
              "  ! Could not read folder: b_locked: Permission denied\n"
              "1 folder(s) could not be read.\n"
              "finished");
    fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace
}  // namespace gapwarden
