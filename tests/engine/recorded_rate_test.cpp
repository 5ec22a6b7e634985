// Scans at the frame rate each recording states, and the advice when the
// rate asked for is not the one the recorder ran at.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/record/scan_messages.h"
#include "analysis/scan/scan.h"
#include "collecting_sink.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

// Keeps what the scan reports, with look-ups by file.
class LogSink : public CollectingSink {
public:
    // The line after the verdict of the file rel, if any.
    std::optional<LogLine> line_after_verdict(const std::string& rel) const {
        const auto verdict = std::find_if(lines.begin(), lines.end(), [&](const LogLine& line) {
            return line.text.rfind("!! " + rel + " \u2014", 0) == 0;
        });
        if (verdict == lines.end() || verdict + 1 == lines.end()) return std::nullopt;
        const LogLine& next = *(verdict + 1);
        if (next.text.rfind("!! ", 0) == 0 || next.text.rfind("\nDone.", 0) == 0) return std::nullopt;
        return next;
    }
    const ScannedFile& file(const std::string& rel) const {
        return *std::find_if(files.begin(), files.end(), [&](const ScannedFile& f) { return f.rel == rel; });
    }
};

std::string speed(const char* rate, const char* flag) {
    return "<BWFXML><SPEED><TIMECODE_RATE>" + std::string(rate) + "</TIMECODE_RATE><TIMECODE_FLAG>" + flag +
           "</TIMECODE_FLAG></SPEED><TRACK_LIST><TRACK><NAME>MixL</NAME></TRACK></TRACK_LIST></BWFXML>";
}

// Three channels at 48 kHz whose input falls silent 0.3 s in for a second.
void write_take(const fs::path& path, std::uint64_t time_reference, const std::string& ixml) {
    WavSpec spec;
    if (time_reference != 0) spec.before_data.push_back(bext_chunk(time_reference));
    if (!ixml.empty()) spec.after_data.push_back(ixml_chunk(ixml));
    write_wav(path, spec, dropout_take(3));
}

class RecordedRates : public ::testing::Test {
protected:
    void SetUp() override {
        write_take(dir.file("a_2398.wav"), 2190940753, speed("24000/1001", "NDF"));
        write_take(dir.file("b_25.wav"), 2350375830, speed("25/1", "NDF"));
        write_take(dir.file("c_2997df.wav"), 48000 * 600, speed("30000/1001", "DF"));
        write_take(dir.file("d_none.wav"), 0, "");
    }
    LogSink scan(const char* fps_text) {
        LogSink sink;
        run_scan(dir.path(), *parse_frame_rate(fps_text), sink);
        return sink;
    }
    TempDir dir;
};

TEST_F(RecordedRates, AutoUsesEachFilesOwnRate) {
    const LogSink sink = scan("Auto");
    ASSERT_FALSE(sink.lines.empty());
    EXPECT_EQ(sink.lines.front(),
              (LogLine{"Found 4 WAV file(s). Scanning at the recorded frame rates\u2026\n", LogTag::dim}));
    struct Case {
        const char* rel;
        const char* start_tc;
        double fps;
        bool drop_frame;
    };
    const Case cases[] = {
        {"a_2398.wav", "12:39:59:07", 24000.0 / 1001.0, false},
        {"b_25.wav", "13:36:06:12", 25.0, false},
        {"c_2997df.wav", "00:10:00;09", 30000.0 / 1001.0, true},
        {"d_none.wav", "00:00:00:08", 25.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        const ScannedFile& file = sink.file(c.rel);
        ASSERT_EQ(file.analysis.dropouts.size(), 1u);
        EXPECT_EQ(file.analysis.dropouts[0].start_tc(), c.start_tc);
        ASSERT_TRUE(file.analysis.format.has_value());
        EXPECT_EQ(file.analysis.format->timecode_rate.typed(), c.fps);
        EXPECT_EQ(file.analysis.format->timecode_rate.drop_frame(), c.drop_frame);
    }
    // No file says anything of its rate; the file without one is counted
    // once, right after the end line.
    for (const char* rel : {"a_2398.wav", "b_25.wav", "c_2997df.wav", "d_none.wav"}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(sink.line_after_verdict(rel), std::nullopt);
    }
    const auto done = std::find_if(sink.lines.begin(), sink.lines.end(),
                                   [](const LogLine& line) { return line.text.rfind("\nDone.", 0) == 0; });
    ASSERT_NE(done, sink.lines.end());
    ASSERT_NE(done + 1, sink.lines.end());
    EXPECT_EQ(*(done + 1), (LogLine{"1 file(s) had no frame rate; their timecodes are at 25.0fps", LogTag::dim}));
    EXPECT_EQ(std::count_if(sink.lines.begin(), sink.lines.end(),
                            [](const LogLine& line) { return line.text.find("no frame rate") != std::string::npos; }),
              1);
}

// Every file without a rate counts toward the one closing line; with a
// rate typed there is no such line, whatever the files state.
TEST_F(RecordedRates, FilesWithoutARateAreCountedOnce) {
    write_take(dir.file("e_none.wav"), 0, "");
    write_take(dir.file("f_none.wav"), 48000 * 60, "");
    const auto closing = [](const LogSink& sink) {
        std::vector<LogLine> found;
        for (const LogLine& line : sink.lines)
            if (line.text.find("had no frame rate") != std::string::npos) found.push_back(line);
        return found;
    };
    EXPECT_EQ(closing(scan("auto")),
              (std::vector<LogLine>{{"3 file(s) had no frame rate; their timecodes are at 25.0fps", LogTag::dim}}));
    EXPECT_TRUE(closing(scan("25")).empty());
    EXPECT_TRUE(closing(scan("29.97DF")).empty());
}

TEST_F(RecordedRates, ATypedRateThatDiffersFromTheRecordersIsPointedOut) {
    struct Case {
        const char* fps;
        const char* rel;
        const char* advice;  // nullptr: none
    };
    const Case cases[] = {
        {"25", "a_2398.wav", "  ! Recorded at 23.976; timecodes use 25.0fps"},
        {"25", "b_25.wav", nullptr},
        {"25", "c_2997df.wav", "  ! Recorded at 29.97 DF; timecodes use 25.0fps"},
        {"25", "d_none.wav", nullptr},
        {"23.98", "a_2398.wav", nullptr},  // the same clock, typed another way
        {"24", "a_2398.wav", "  ! Recorded at 23.976; timecodes use 24.0fps"},
        {"29.97", "c_2997df.wav", "  ! Recorded at 29.97 DF; timecodes use 29.97fps"},
        {"29.97DF", "c_2997df.wav", nullptr},
        {"29.97DF", "b_25.wav", "  ! Recorded at 25.0; timecodes use 29.97fps DF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rel << " at " << c.fps);
        const LogSink sink = scan(c.fps);
        const std::optional<LogLine> after = sink.line_after_verdict(c.rel);
        if (c.advice) {
            EXPECT_EQ(after, (LogLine{c.advice, LogTag::warn}));
        } else {
            EXPECT_EQ(after, std::nullopt);
        }
        // Advice, not a note: the file was still checked and its dropout kept.
        EXPECT_TRUE(sink.file(c.rel).analysis.notes.empty());
        EXPECT_EQ(sink.file(c.rel).analysis.dropouts.size(), 1u);
    }
}

}  // namespace
}  // namespace gapwarden
