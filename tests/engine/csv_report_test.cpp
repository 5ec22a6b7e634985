// The CSV dropout report.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "csv_report.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

const std::string HEADER = "file,channel,track_name,start_tc,end_tc,duration_sec\r\n";

std::string csv_of(const std::vector<DropoutRecord>& records) {
    std::ostringstream out;
    write_csv_report(out, records);
    return out.str();
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<DropoutRecord> TWO = {
    {"Ch 3", "Boom", "10:00:00:08", "10:00:01:08", 1.0, 36000.32, 36001.32, "day1/A001.WAV"},
    {"Ch 5", "Ch 5", "00:01:12:00", "00:01:12:13", 0.52, 72.0, 72.52, "day1/A002.WAV"},
};
const std::string TWO_CSV = HEADER +
                            "day1/A001.WAV,Ch 3,Boom,10:00:00:08,10:00:01:08,1.0\r\n"
                            "day1/A002.WAV,Ch 5,Ch 5,00:01:12:00,00:01:12:13,0.52\r\n";

TEST(CsvReport, HeaderAndRowsWithCrLf) {
    EXPECT_EQ(csv_of(TWO), TWO_CSV);
}

TEST(CsvReport, HeaderOnlyWithoutRecords) {
    EXPECT_EQ(csv_of({}), HEADER);
}

TEST(CsvReport, MinimalQuoting) {
    struct Case {
        const char* track_name;
        const char* field;
    };
    const Case cases[] = {
        {"Boom", "Boom"},
        {"Boom, left", "\"Boom, left\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {" spaced ", " spaced "},
        {"semi;colon", "semi;colon"},
        {"", ""},
        {"Se\xC3\xB1or", "Se\xC3\xB1or"},  // UTF-8 as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.track_name);
        DropoutRecord r = TWO[0];
        r.track_name = c.track_name;
        EXPECT_EQ(csv_of({r}),
                  HEADER + "day1/A001.WAV,Ch 3," + c.field + ",10:00:00:08,10:00:01:08,1.0\r\n");
    }
}

TEST(CsvReport, FileFieldQuotedWhenItHoldsAComma) {
    DropoutRecord r = TWO[0];
    r.file = "day1/Scene 4, take 2.WAV";
    EXPECT_EQ(csv_of({r}),
              HEADER + "\"day1/Scene 4, take 2.WAV\",Ch 3,Boom,10:00:00:08,10:00:01:08,1.0\r\n");
}

TEST(CsvReport, DurationAsNumberText) {
    struct Case {
        double duration;
        const char* text;
    };
    const Case cases[] = {{0.3, "0.3"}, {2.0, "2.0"}, {0.52, "0.52"}, {12.345, "12.345"}, {60.0, "60.0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DropoutRecord r = TWO[0];
        r.duration_sec = c.duration;
        EXPECT_EQ(csv_of({r}), HEADER + "day1/A001.WAV,Ch 3,Boom,10:00:00:08,10:00:01:08," + c.text + "\r\n");
    }
}

TEST(SaveCsvReport, WritesWithoutBomAndLeavesNothingBeside) {
    TempDir dir;
    const auto target = dir.path() / "dropout_report.csv";
    save_csv_report(target, TWO);
    EXPECT_EQ(read_all(target), TWO_CSV);  // starts with "file", no byte-order mark
    std::vector<fs::path> entries(fs::directory_iterator(dir.path()), fs::directory_iterator{});
    EXPECT_EQ(entries, std::vector<fs::path>{target});
}

TEST(SaveCsvReport, OverwritesAnExistingReport) {
    TempDir dir;
    const auto target = dir.path() / "report.csv";
    save_csv_report(target, TWO);
    save_csv_report(target, {TWO[1]});
    EXPECT_EQ(read_all(target),
              HEADER + "day1/A002.WAV,Ch 5,Ch 5,00:01:12:00,00:01:12:13,0.52\r\n");
}

TEST(SaveCsvReport, FailureThrowsSystemError) {
    TempDir dir;
    const auto blocker = dir.path() / "regular.txt";
    write_text(blocker, "a file, not a folder");
    try {
        save_csv_report(blocker / "report.csv", TWO);
        FAIL() << "no error for a target inside a regular file";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()), "");
    }
    EXPECT_EQ(read_all(blocker), "a file, not a folder");
}

}  // namespace
}  // namespace gapwarden
