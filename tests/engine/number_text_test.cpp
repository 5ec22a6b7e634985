// Rounding, number text, timecodes and the dropout record's fields.

#include "analysis/text/number_text.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "analysis/record/dropout_record.h"
#include "analysis/record/record_columns.h"
#include "analysis/text/timecode.h"
#include "record_texts.h"

namespace gapwarden {
namespace {

// Checks the conversions between numbers, text and timecodes, and then the record columns that
// show such values. Most tests walk a table of inputs with their expected results, and a trace
// names the row that failed. The column tests build one record from a start, a length and a time
// reference, and compare what is read back both as a value and as text. The tables lean on the
// edges: exact ties, carries into the next hour, and texts that are almost numbers.
constexpr double INF = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// round3: the exact binary value, correctly rounded, exact ties to even.

TEST(Round3, RoundsTheExactValueWithTiesToEven) {
    struct Case {
        double in;
        double out;
    };
    // A tie is exact only where the binary value ends on half a thousandth. 2.0625 is 33/16, or
    // 2062.5 thousandths, and goes to the even 2062; 2.1875 is 35/16, or 2187.5 thousandths, and
    // goes to the even 2188.
    const Case cases[] = {
        {2.0625, 2.062},                           // exact tie: even digit 2
        {2.1875, 2.188},                           // exact tie: even digit 8
        {-2.0625, -2.062},                         // ties to even below zero as well
        {0.0625, 0.062},         {0.0005, 0.001},  // the double lies just above the tie
        {0.0004999, 0.0},        {2.6745, 2.675},  // just above the tie (x*1000 would give 2674.5 -> 2674)
        {1.2345, 1.234},                           // just below the tie (x*1000 would give 1234.5 -> 1235)
        {36000.3205, 36000.321}, {0.3, 0.3},      {0.29791666666666666, 0.298},
        {36000.32, 36000.32},    {0.0, 0.0},      {1e20, 1e20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "round3(" << c.in << ")");
        // Compared with no tolerance: the result must be the very double that the short literal
        // gives, so that its shortest text is short too.
        EXPECT_EQ(round3(c.in), c.out);
    }
}

// ---------------------------------------------------------------------------
// format_number: shortest round-trip text, at least one decimal digit.

TEST(FormatNumber, ShortestRoundTripWithOneDecimalAtLeast) {
    struct Case {
        double in;
        const char* out;
    };
    // 0.1 + 0.2 needs all 17 digits, as a shorter text would read back as another double. The rows
    // on either side of 1e16 and of 0.0001 fix where the exponent form takes over; in that form a
    // whole mantissa gets no ".0", and the exponent has at least two digits.
    const Case cases[] = {
        {0.3, "0.3"},
        {2.0, "2.0"},
        {0.52, "0.52"},
        {25.0, "25.0"},
        {29.97, "29.97"},
        {36000.32, "36000.32"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {1.5e-05, "1.5e-05"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.2345e16, "1.2345e+16"},
        {1.5e300, "1.5e+300"},
        {INF, "inf"},
        {-INF, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(format_number(c.in), c.out);
    }
}

// ---------------------------------------------------------------------------
// parse_number: a decimal number in full, white space around it allowed.

TEST(ParseNumber, AcceptsDecimalNumbersAndTheWordsOnly) {
    struct Case {
        const char* text;
        std::optional<double> value;  // nullopt: refused
    };
    // Digits on one side of the point are enough, but there must be at least one, and an exponent
    // needs digits of its own. A text is taken whole or refused: "1.2.3" does not become 1.2, nor
    // "25fps" 25.
    const Case cases[] = {
        {" 25 ", 25.0},
        {"\t25\n", 25.0},
        {"25", 25.0},
        {"23.976", 23.976},
        {"-25", -25.0},
        {"+1e3", 1000.0},
        {"1E3", 1000.0},
        {"2.5e-1", 0.25},
        {".5", 0.5},
        {"5.", 5.0},
        {"0", 0.0},
        {"inf", INF},
        {"Infinity", INF},
        {"INF", INF},
        {"-inf", -INF},
        {"abc", std::nullopt},
        {"1.2.3", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"e5", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"1,5", std::nullopt},
        {"1 2", std::nullopt},
        {"25fps", std::nullopt},
        {"infinit", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.text << "\"");
        const auto got = parse_number(c.text);
        // An assertion that ends the test here, since the value is dereferenced below and an empty
        // optional has none.
        ASSERT_EQ(got.has_value(), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(*got, *c.value);
        }
    }
}

// Kept out of the table above because NaN is unequal even to itself, so an equality check would
// fail on a correct result.
TEST(ParseNumber, NanInAnyCaseIsANumber) {
    for (const char* text : {"nan", "NaN", "NAN", " nan "}) {
        SCOPED_TRACE(text);
        const auto got = parse_number(text);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(std::isnan(*got));
    }
}

// ---------------------------------------------------------------------------
// Timecode

TEST(FormatTc, SplitsFramesAtWholeRates) {
    struct Case {
        double seconds;
        double fps;
        const char* tc;
    };
    // The total is rounded to whole frames before it is split, so a carry reaches every field.
    // 3599.99 s at 25 is 89999.75 frames, rounded to 90000, which is 3600 s and 0 frames. 3723.16
    // s is 93079 frames: 3723 s, or 01:02:03, and 4 frames over.
    const Case cases[] = {
        {0.0, 25, "00:00:00:00"},
        {12.34, 25, "00:00:12:08"},           // 308.5 frames go to the even 308
        {0.3, 25, "00:00:00:08"},             // 7.5 frames go to the even 8
        {0.7, 25, "00:00:00:18"},             // 17.5 frames go to the even 18
        {3600.0 - 0.01, 25, "01:00:00:00"},   // 0.25 frame short rounds up into the hour
        {86400.0 - 0.02, 25, "24:00:00:00"},  // hours continue past 23
        {12.5, 24, "00:00:12:12"},
        {36000.32, 25, "10:00:00:08"},
        {36001.32, 25, "10:00:01:08"},
        {360000.0, 25, "100:00:00:00"},  // hours may have three digits
        {3723.16, 25, "01:02:03:04"},
        {59.0, 50, "00:00:59:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s at " << c.fps << " fps");
        EXPECT_EQ(format_tc(c.seconds, c.fps), c.tc);
    }
}

TEST(FormatTc, FractionalRatesSplitOnTheNominalWholeRate) {
    struct Case {
        double seconds;
        double fps;
        const char* tc;
    };
    // Frames are counted at the true rate but split at the whole one, with no frame numbers
    // skipped, so the timecode falls behind the clock. An hour at 29.97 is 107892 frames; divided
    // by 30 that is 3596 s and 12 frames, hence 00:59:56:12.
    const Case cases[] = {
        {1.0, 29.97, "00:00:01:00"},      // 29.97 frames -> 30 -> one second
        {60.0, 29.97, "00:00:59:28"},     // 1798.2 -> 1798 = 59 s + 28 frames of 30
        {3600.0, 29.97, "00:59:56:12"},   // 107892 frames
        {0.5, 23.976, "00:00:00:12"},     // 11.988 -> 12
        {3600.0, 23.976, "00:59:56:10"},  // 86313.6 -> 86314 = 3596 s + 10 frames of 24
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s at " << c.fps << " fps");
        EXPECT_EQ(format_tc(c.seconds, c.fps), c.tc);
    }
}

TEST(NominalFrameRate, NearestWholeNumberAtLeastOne) {
    struct Case {
        double fps;
        double nominal;
    };
    // 0.4 would round to 0, a second without frames, so the lower bound of 1 takes over.
    const Case cases[] = {
        {25.0, 25.0},  {24.0, 24.0}, {29.97, 30.0}, {23.976, 24.0},
        {59.94, 60.0}, {0.4, 1.0},   {1.0, 1.0},    {1000.0, 1000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        EXPECT_EQ(nominal_frame_rate(c.fps), c.nominal);
    }
}

// ---------------------------------------------------------------------------
// DropoutRecord and its columns

TEST(RecordColumns, ReportColumnsInOrderAndEveryKeyOnce) {
    const std::string_view expected[] = {"file", "channel", "track_name", "start_tc", "end_tc", "duration_sec"};
    // The sizes must agree before the loop, which indexes the expected keys by the position in the
    // report's columns and would otherwise run past their end.
    ASSERT_EQ(REPORT_COLUMNS.size(), std::size(expected));
    for (std::size_t i = 0; i < REPORT_COLUMNS.size(); ++i) EXPECT_EQ(column_info(REPORT_COLUMNS[i]).key, expected[i]);
    // Goes through the full list, which also has columns the report leaves out, such as
    // channel_index and start_sec.
    for (const ColumnInfo& info : COLUMNS) {
        SCOPED_TRACE(std::string(info.key));
        EXPECT_EQ(column_info(info.column).key, info.key);  // each column listed once
        // The way back from key to column: a key used twice would lead to one column and fail for
        // the other.
        EXPECT_EQ(column_named(info.key), info.column);
    }
    EXPECT_EQ(column_named("no_such_key"), std::nullopt);
}

// Ten hours at 48 kHz as the time of day, a dropout 0.32 s into the file
// lasting two seconds: every text comes from those numbers.
TEST(RecordColumns, TextsAndValuesFromTheRecordsNumbers) {
    // The reference is 1,728,000,000 samples, or 36000 s at 48 kHz. The dropout thus starts at
    // 36000.32 s, where 0.32 s is 8 frames at 25 a second, and ends at 36002.32 s.
    const DropoutRecord r = test::make_record("day1/A001.WAV", 3, "Boom", 0.32, 2.0, std::uint64_t{48000} * 36000);
    struct Case {
        Column column;
        ColumnValue value;
        const char* text;
    };
    // The seconds columns count from midnight like the timecodes, not from the start of the file:
    // 36000.32 rather than 0.32.
    const Case cases[] = {
        {Column::file, std::string("day1/A001.WAV"), "day1/A001.WAV"},
        {Column::channel, std::string("Ch 3"), "Ch 3"},
        {Column::channel_index, std::uint64_t{3}, "3"},
        {Column::track_name, std::string("Boom"), "Boom"},
        {Column::start_tc, std::string("10:00:00:08"), "10:00:00:08"},
        {Column::end_tc, std::string("10:00:02:08"), "10:00:02:08"},
        {Column::duration_sec, 2.0, "2.0"},
        {Column::start_sec, 36000.32, "36000.32"},
        {Column::end_sec, 36002.32, "36002.32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(column_info(c.column).key));
        EXPECT_EQ(column_value(r, c.column), c.value);
        EXPECT_EQ(column_text(r, c.column), c.text);
    }
}

TEST(RecordColumns, DurationTextKeepsOneDecimal) {
    // One decimal is the least, not a fixed width: 0.3 is not padded, and 0.52 below keeps both
    // its digits.
    EXPECT_EQ(column_text(test::make_record("a.wav", 3, "Boom", 1.0, 0.3), Column::duration_sec), "0.3");
    EXPECT_EQ(column_text(test::make_record("a.wav", 3, "Boom", 1.0, 0.52), Column::duration_sec), "0.52");
}

}  // namespace
}  // namespace gapwarden
