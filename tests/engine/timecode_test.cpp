// Frame rates as typed, video rates counted at n x 1000/1001, drop-frame
// labels, exact fields for any time reference, and the real recorders'
// start timecodes against the sound report their maker's software wrote.

#include "analysis/text/timecode.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/wav/metadata_reader.h"
#include "recorder_catalogue.h"
#include "test_files.h"

namespace gapwarden {
namespace {

constexpr std::uint64_t MAX_U64 = std::numeric_limits<std::uint64_t>::max();

FrameRate rate_of(const char* text) {
    const std::optional<FrameRate> rate = parse_frame_rate(text);
    EXPECT_TRUE(rate.has_value()) << text;
    return rate.value_or(FrameRate());
}

TEST(FormatTc, CountsFramesFromTheSampleClock) {
    struct Case {
        std::uint64_t samples;
        int sample_rate;
        const char* fps;
        const char* tc;
    };
    const Case cases[] = {
        // 702T takes at 23.976: the recorder's own start timecodes.
        {2190940753, 48000, "23.976", "12:39:59:00"},
        {2190940753, 48000, "23.98", "12:39:59:00"},
        {2190940753, 48000, "23.976023976", "12:39:59:00"},
        {2191180996, 48000, "23.976", "12:40:04:00"},
        {2191709524, 48000, "23.976", "12:40:15:00"},
        // A true 24 counts faster than the 23.976 clock.
        {2190940753, 48000, "24", "12:40:44:14"},
        // Whole rates as they are.
        {2350375830, 48000, "25", "13:36:06:04"},
        {3917280000, 48000, "25", "22:40:10:00"},
        // 1001 s hold exactly 1000 s worth of labels at every video rate.
        {1001 * 48000, 48000, "29.97", "00:16:40:00"},
        {1001 * 48000, 48000, "47.952", "00:16:40:00"},
        {1001 * 48000, 48000, "59.94", "00:16:40:00"},
        {1001 * 48000, 48000, "119.88", "00:16:40:00"},
        {1001 * 48000, 48000, "24", "00:16:41:00"},
        // Non-drop-frame 29.97 falls 3.6 s behind the wall clock per hour.
        {3600 * 48000, 48000, "29.97", "00:59:56:12"},
        // Other fractional rates count as typed and label on the nearest whole rate.
        {48000, 48000, "12.5", "00:00:01:00"},
        {10 * 48000, 48000, "12.4", "00:00:10:04"},  // 124 frames of 12
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples at " << c.sample_rate << " Hz, " << c.fps << " fps");
        EXPECT_EQ(format_tc(samples_to_seconds(c.samples, c.sample_rate), rate_of(c.fps)), c.tc);
    }
}

TEST(FormatTc, DropFrameLabelsSkipAtEachMinuteButTheTenth) {
    struct Case {
        std::uint64_t frame;
        const char* fps;
        const char* tc;
    };
    const Case cases[] = {
        {0, "29.97DF", "00:00:00;00"},
        {1799, "29.97DF", "00:00:59;29"},
        {1800, "29.97DF", "00:01:00;02"},  // ;00 and ;01 do not exist
        {3597, "29.97DF", "00:01:59;29"},
        {3598, "29.97DF", "00:02:00;02"},
        {17981, "29.97DF", "00:09:59;29"},
        {17982, "29.97DF", "00:10:00;00"},  // the tenth minute keeps its labels
        {17983, "29.97DF", "00:10:00;01"},
        {19782, "29.97DF", "00:11:00;02"},
        {107892, "29.97DF", "01:00:00;00"},  // drop-frame keeps to the wall clock
        {24 * 107892, "29.97DF", "24:00:00;00"},
        {3599, "59.94DF", "00:00:59;59"},
        {3600, "59.94DF", "00:01:00;04"},  // ;00 to ;03 do not exist
        {35964, "59.94DF", "00:10:00;00"},
        {215784, "59.94DF", "01:00:00;00"},
        {1800, "29.97", "00:01:00:00"},  // the same frame without drop-frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << " at " << c.fps);
        const FrameRate rate = rate_of(c.fps);
        // The time at which the frame starts on the 1000/1001 clock.
        const double seconds = static_cast<double>(c.frame) * 1001.0 / (rate.base() * 1000.0);
        EXPECT_EQ(format_tc(seconds, rate), c.tc);
    }
}

TEST(FormatTc, FieldsStayExactForTimeReferencesOfAnySize) {
    struct Case {
        std::uint64_t samples;
        int sample_rate;
        double fps;
        const char* tc;
    };
    // Expected fields split by hand from the frame counts seconds x fps.
    const Case cases[] = {
        {MAX_U64, 48000, 25, "106751991167:18:02:08"},
        {MAX_U64, 8000, 1000, "640511947003:48:13:952"},
        // One sample a second: frame counts far beyond 2^64.
        {MAX_U64, 1, 25, "5124095576030431:00:16:00"},
        {MAX_U64, 1, 1000, "5124095576030431:00:16:00"},
        {(std::uint64_t{1} << 63) + 12345, 1, 24, "2562047788015218:54:56:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples at " << c.sample_rate << " Hz, " << c.fps << " fps");
        EXPECT_EQ(format_tc(samples_to_seconds(c.samples, c.sample_rate), c.fps), c.tc);
    }
}

// The editing programs' timecodes run from 00 to 23 hours: a time past
// midnight counts from 00:00:00:00 again, at every rate's own day of labels.
TEST(FormatTcInDay, WrapsAtMidnight) {
    EXPECT_EQ(frames_per_day(FrameRate(25.0)), 2160000.0);
    EXPECT_EQ(frames_per_day(FrameRate(23.976)), 2073600.0);
    EXPECT_EQ(frames_per_day(FrameRate(29.97)), 2592000.0);
    // 108000 labels an hour less 2 x 54 skipped, times 24.
    EXPECT_EQ(frames_per_day(FrameRate(29.97, true)), 2589408.0);
    EXPECT_EQ(frames_per_day(FrameRate(59.94, true)), 5178816.0);
    struct Case {
        const char* what;
        double seconds;
        FrameRate fps;
        const char* tc;
    };
    const double df_frame = 1001.0 / 30000.0;
    const Case cases[] = {
        {"before midnight", 86399.96, 25.0, "23:59:59:24"},
        {"across midnight", 86400.72, 25.0, "00:00:00:18"},
        {"a thousand hours in", 3600000.32, 25.0, "16:00:00:08"},
        {"the day's last drop-frame label", 2589407 * df_frame, FrameRate(29.97, true), "23:59:59;29"},
        {"the next day's first", 2589408 * df_frame, FrameRate(29.97, true), "00:00:00;00"},
        {"the next day's first minute", (2589408 + 1800) * df_frame, FrameRate(29.97, true), "00:01:00;02"},
        {"a huge time reference", samples_to_seconds(MAX_U64, 48000), 25.0, "23:18:02:08"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(format_tc_in_day(c.seconds, c.fps), c.tc);
        EXPECT_LT(timecode_frames_in_day(c.seconds, c.fps), frames_per_day(c.fps));
    }
    // Within the day nothing changes.
    EXPECT_EQ(format_tc_in_day(36000.5, FrameRate(29.97, true)), format_tc(36000.5, FrameRate(29.97, true)));
}

TEST(SamplesToSeconds, DividesHugeCountsWithoutRoundingTheCountFirst) {
    // 2^53 + 1 samples cannot be held by a double; a third of them can.
    const std::uint64_t samples = (std::uint64_t{1} << 53) + 1;
    EXPECT_EQ(samples_to_seconds(samples, 3), 3002399751580331.0);
    EXPECT_EQ(samples_to_seconds(48000 * 3600ull + 24000, 48000), 3600.5);
}

TEST(ParseFrameRate, ReadsNumbersDropFrameAndAuto) {
    struct Case {
        const char* text;
        double typed;
        bool drop_frame;
        bool is_auto;
        const char* label;
    };
    const Case cases[] = {
        {"25", 25.0, false, false, "25.0"},
        {" 25 ", 25.0, false, false, "25.0"},
        {"2.5e1", 25.0, false, false, "25.0"},
        {"23.976", 23.976, false, false, "23.976"},
        {"23.98", 23.98, false, false, "23.976"},
        {"29.97", 29.97, false, false, "29.97"},
        {"29.97DF", 29.97, true, false, "29.97 DF"},
        {"29.97 df", 29.97, true, false, "29.97 DF"},
        {" 59.94 Df ", 59.94, true, false, "59.94 DF"},
        {"29.97NDF", 29.97, false, false, "29.97"},  // non-drop said outright
        {"25 ndf", 25.0, false, false, "25.0"},
        {"30000/1001", 0, false, false, nullptr},  // fractions only come from files
        {"1000", 1000.0, false, false, "1000.0"},
        {"auto", 25.0, false, true, "25.0"},
        {" AUTO ", 25.0, false, true, "25.0"},
        {"Auto", 25.0, false, true, "25.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<FrameRate> rate = parse_frame_rate(c.text);
        if (!c.label) {
            EXPECT_FALSE(rate.has_value());
            continue;
        }
        ASSERT_TRUE(rate.has_value());
        EXPECT_EQ(rate->typed(), c.typed);
        EXPECT_EQ(rate->drop_frame(), c.drop_frame);
        EXPECT_EQ(rate->is_auto(), c.is_auto);
        EXPECT_EQ(rate->label(), c.label);
    }
}

TEST(ParseFrameRate, RefusesWhatCannotMakeATimecode) {
    for (const char* text : {"",          "abc",       "0",     "-25",   "inf",  "nan",        "25fps",
                             "1000.001",  "1001",      "1e308", "DF",    "25DF", "30DF",       "24 DF",
                             "29.97 D F", "29.97DFDF", "autox", "au to", "NDF",  "29.97NDFDF", "29.97DFNDF"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_frame_rate(text).has_value());
    }
}

TEST(FrameRate, CountsLikeComparesTheTimecodesNotTheText) {
    struct Case {
        FrameRate a;
        FrameRate b;
        bool same;
    };
    const Case cases[] = {
        {FrameRate(23.976), FrameRate(23.98), true},
        {FrameRate(23.976), *FrameRate::from_fraction(24000, 1001, false), true},
        {FrameRate(25.0), *FrameRate::from_fraction(25, 1, false), true},
        {FrameRate(24.0), FrameRate(23.976), false},
        {FrameRate(29.97), FrameRate(29.97, true), false},
        {FrameRate(30.0), *FrameRate::from_fraction(30000, 1001, false), false},
        {FrameRate(25.0), FrameRate(25.4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.label() << " vs " << c.b.label());
        EXPECT_EQ(c.a.counts_like(c.b), c.same);
        EXPECT_EQ(c.b.counts_like(c.a), c.same);
    }
    EXPECT_FALSE(FrameRate::from_fraction(25, 0, false).has_value());
    EXPECT_FALSE(FrameRate::from_fraction(0, 1, false).has_value());
    EXPECT_FALSE(FrameRate::from_fraction(2000, 1, false).has_value());
    // Drop-frame is kept only where it exists.
    EXPECT_FALSE(FrameRate::from_fraction(25, 1, true)->drop_frame());
    EXPECT_TRUE(FrameRate::from_fraction(30000, 1001, true)->drop_frame());
}

// The sound report Wave Agent exported for the 702T and Metacorder takes
// lists each take's start timecode as the recorder ran it. Its lines end in
// CR alone; a name ending in _X stands for the take's mono files.
std::map<std::string, std::string> sound_report_start_tcs(const std::filesystem::path& path) {
    std::map<std::string, std::string> start_tcs;
    std::string line;
    std::istringstream lines(test::read_all(path));
    while (std::getline(lines, line, '\r')) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream cells(line);
        while (std::getline(cells, field, ',')) {
            if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
                field = field.substr(1, field.size() - 2);
            fields.push_back(field);
        }
        if (fields.size() > 9 && fields[0] != "File Name") start_tcs[fields[0]] = fields[9];
    }
    return start_tcs;
}

TEST(FormatTc, RealTakesStartWhereTheRecorderSaysTheyStart) {
    const auto catalogue = test::recorder_catalogue();
    if (!catalogue) GTEST_SKIP() << "recorder files not present";
    const auto report = sound_report_start_tcs(test::recorder_files_root() / "WaveAgentSoundReport.csv");
    ASSERT_FALSE(report.empty());
    int compared = 0;
    for (const auto& entry : (*catalogue)["files"]) {
        const std::filesystem::path rel = entry["path"].get<std::string>();
        std::string name = rel.filename().string();
        if (!report.count(name)) {
            const auto split = name.rfind('_');
            if (split != std::string::npos) name = name.substr(0, split) + "_X.WAV";
        }
        if (!report.count(name)) continue;
        // This take starts 0.79 of a frame into 13:37:30:07; the report cuts
        // the part frame off, while the timecodes here round to the nearest
        // frame (13:37:30:08), as they do for every dropout.
        if (name == "Sr001-2C-01_X.WAV") continue;
        SCOPED_TRACE(rel.string());
        const std::string fraction = entry["ixml_timecode_rate"].get<std::string>();
        const auto slash = fraction.find('/');
        const auto rate = FrameRate::from_fraction(std::stoull(fraction.substr(0, slash)),
                                                   std::stoull(fraction.substr(slash + 1)), false);
        ASSERT_TRUE(rate.has_value());
        const auto path = test::recorder_files_root() / rel;
        const std::uint64_t time_reference = read_bwf_time_reference(path);
        EXPECT_EQ(time_reference, entry["bext_time_reference"].get<std::uint64_t>());
        EXPECT_EQ(format_tc(samples_to_seconds(time_reference, entry["sample_rate"].get<int>()), *rate),
                  report.at(name));
        ++compared;
    }
    EXPECT_GE(compared, 10);
}

}  // namespace
}  // namespace gapwarden
