// Scans with several files at once report exactly what a scan of one file at
// a time reports, in the same order: through the engine's sink, and as the
// command's log, JSON and CSV, byte for byte.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/scan/scan.h"
#include "command_run.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

// A card of takes of very different lengths, so that short files finish
// while a long one before them is still being read: dropouts, unused
// inputs, every encoding, and files that cannot be read.
class Card {
public:
    // Writes nine good takes, then three damaged files among them. The order of the steps for a
    // take matters: tones first, then the gaps and unused channels cut into them, since silence
    // written first would be covered by the tone.
    Card() {
        struct Take {
            const char* rel;
            double seconds;
            std::size_t channels;
            Encoding encoding;
            bool rf64 = false;
            bool extensible = false;
            std::vector<std::vector<double>> gaps = {};  // channel, start s, length s
            // Channel numbers here count from 0, while the reports count from 1: unused channel 5
            // of A001.WAV is reported as Ch 6.
            std::vector<std::size_t> unused = {};
        };
        // A001.WAV is the longest at 6 s and A002.WAV, right after it, lasts 0.5 s, so with two
        // jobs the second can be done well before the first. Its report must wait all the same.
        const Take takes[] = {
            {"day1/A001.WAV",
             6.0,
             6,
             Encoding::pcm24,
             false,
             false,
             {{2, 1.0, 0.5}, {4, 3.0, 1.0}, {2, 5.5, 0.5}},
             {5}},
            {"day1/A002.WAV", 0.5, 4, Encoding::pcm16, false, false, {{3, 0.1, 0.35}}},
            {"day1/A004.WAV", 3.0, 3, Encoding::float32},
            {"day2/B001.WAV", 3.0, 8, Encoding::pcm16, false, true, {{2, 0.0, 0.4}, {5, 1.0, 0.3}, {7, 2.0, 0.6}}, {6}},
            {"day2/B002.wav", 2.0, 2, Encoding::pcm24},
            {"day2/sub/C001.WAV", 1.0, 1, Encoding::pcm16},
            {"day2/sub/C002.WAV", 4.0, 4, Encoding::pcm24, true, false, {{3, 0.5, 2.0}}},
            {"z.wav", 1.5, 5, Encoding::pcm_u8, false, false, {{4, 0.2, 0.5}}, {2}},
            {"a-b.wav", 0.4, 3, Encoding::float64, false, false, {{2, 0.0, 0.4}}},
        };
        for (const Take& t : takes) {
            // Seconds become frames at 48 kHz. For A002.WAV that is 24000 frames, with a gap from
            // frame 4800 that is 16800 frames long.
            const auto frames = static_cast<std::size_t>(t.seconds * RATE);
            Samples s = Samples::zeros(frames, t.channels);
            // Each channel has a pitch of its own, 300 Hz and up in steps of 50, and the first two
            // are louder than the rest.
            for (std::size_t c = 0; c < t.channels; ++c)
                s.tone(c, 0, frames, c < 2 ? 0.5 : 0.2, 300.0 + 50.0 * static_cast<double>(c), RATE);
            for (const auto& g : t.gaps)
                s.silence(static_cast<std::size_t>(g[0]), static_cast<std::size_t>(g[1] * RATE),
                          static_cast<std::size_t>(g[2] * RATE));
            for (std::size_t c : t.unused) s.silence(c, 0, frames);
            WavSpec spec;
            spec.encoding = t.encoding;
            spec.rf64 = t.rf64;
            spec.extensible = t.extensible;
            // Nine hours after midnight in samples. The cast comes first, so the product is worked
            // out in 64 bits.
            spec.before_fmt.push_back(bext_chunk(static_cast<std::uint64_t>(RATE) * 3600 * 9));
            write_wav(dir.file(t.rel), spec, s);
        }
        // Two files with a recording's name but no recording inside, one of text and one empty.
        // Their names sort between good takes, so their errors also have to come out in the right
        // place.
        write_text(dir.file("day1/A003.WAV"), "a text file, not a recording\n");
        write_text(dir.file("day1/A005.WAV"), "");
        // A take cut off in the middle of its samples.
        Samples cut = Samples::zeros(RATE, 4);
        cut.tone(0, 0, RATE, 0.5, 440.0, RATE).tone(2, 0, RATE / 2, 0.3, 440.0, RATE);
        // The file is built whole and then cut to two thirds, so its header still promises a full
        // second of samples that are not there.
        std::vector<std::uint8_t> bytes = wav_bytes(WavSpec{}, cut);
        bytes.resize(bytes.size() * 2 / 3);
        write_bytes(dir.file("day2/B003.wav"), bytes);
    }
    const fs::path& path() const { return dir.path(); }

    static constexpr int RATE = 48000;

private:
    TempDir dir;
};

// Built on first use and shared by the tests in this file, as writing the card takes time. It is
// handed out as const and the tests must leave its files alone, or they would depend on the order
// they run in.
const Card& card() {
    static const Card shared;
    return shared;
}

// Every call but progress as text; progress values apart.
class TextSink : public ScanSink {
public:
    // The calls that must be equal for any number of jobs, in the order they came. Progress goes
    // to values, because its steps may differ with the number of jobs. Neither list has a lock, so
    // the sink counts on run_scan not calling it from two threads at once.
    std::vector<std::string> calls;
    std::vector<double> values;
    // May be empty. When set, it runs inside the progress call, after the value was stored.
    std::function<void(double)> on_progress;

    void progress_label(const std::string& text) override { calls.push_back("label: " + text); }
    void progress_value(double percent) override {
        values.push_back(percent);
        if (on_progress) on_progress(percent);
    }
    void log_line(const LogLine& line) override {
        calls.push_back(std::string("log ") + tag_name(line.tag) + ": " + line.text);
    }
    void record(const DropoutRecord& r) override { calls.push_back("record: " + describe(r)); }
    // The format is added only when there is one, so a file that could not be read gives a shorter
    // line and not a crash.
    void file_done(const ScannedFile& f) override {
        std::ostringstream text;
        text << "file_done: " << f.rel << " notes " << f.analysis.notes.size() << " skipped "
             << f.analysis.skipped.size() << " dropouts " << f.analysis.dropouts.size();
        if (f.analysis.format)
            text << " format " << f.analysis.format->sample_rate << " " << f.analysis.format->channels << " "
                 << f.analysis.format->time_reference;
        calls.push_back(text.str());
    }
    void summary(const std::string& text, const ScanTally& tally) override {
        calls.push_back("summary: " + text + " / " + std::to_string(tally.files) + " " +
                        std::to_string(tally.dropouts) + " " + std::to_string(tally.files_not_checked) + " " +
                        std::to_string(tally.folders_not_read));
    }
    void finished() override { calls.push_back("finished"); }

private:
    static std::string describe(const DropoutRecord& r) {
        std::ostringstream text;
        // Seventeen significant digits tell any two different doubles apart, so even a difference
        // in the last bit shows up as different text.
        text.precision(17);
        text << r.file << " " << r.channel() << " " << r.track_name << " " << r.start_tc() << " " << r.end_tc() << " "
             << r.duration_sec() << " " << r.start_sec() << " " << r.end_sec() << " " << r.first_frame << " "
             << r.end_frame;
        return text.str();
    }
};

// The reference the parallel scans are held against. The lambda runs a single time, at the first
// call, with one job and an empty stop token, and later calls reuse its list.
const std::vector<std::string>& one_at_a_time() {
    static const std::vector<std::string> calls = [] {
        TextSink sink;
        EXPECT_TRUE(run_scan(card().path(), 25.0, sink, {}, 1));
        return sink.calls;
    }();
    return calls;
}

class ScanOrder : public testing::TestWithParam<unsigned> {};

TEST_P(ScanOrder, SameReportsAsOneFileAtATime) {
    // The reference is checked first, since two empty or broken reports would be equal as well.
    // Twelve files are the nine takes, the text file, the empty file and the one cut short.
    const std::vector<std::string>& expected = one_at_a_time();
    // The card is what it should be: every file, dropouts, notes, skipped channels.
    ASSERT_EQ(std::count_if(expected.begin(), expected.end(),
                            [](const std::string& c) { return c.rfind("file_done: ", 0) == 0; }),
              12);
    // The takes have ten gaps. Eight is a lower bound, so this test does not fix the exact count
    // the detection gives.
    ASSERT_GE(std::count_if(expected.begin(), expected.end(),
                            [](const std::string& c) { return c.rfind("record: ", 0) == 0; }),
              8);
    ASSERT_NE(std::find(expected.begin(), expected.end(), "log dim:   Skipped (silent/unused): Ch 6"), expected.end());
    ASSERT_GE(std::count_if(expected.begin(), expected.end(),
                            [](const std::string& c) { return c.rfind("log warn:   ! ", 0) == 0; }),
              2);

    TextSink sink;
    ASSERT_TRUE(run_scan(card().path(), 25.0, sink, {}, GetParam()));
    EXPECT_EQ(sink.calls, expected);
    // Runs over the shorter of the two lists, as they may differ in length, and stops at the first
    // difference. What follows it is mostly shifted and would bury the cause.
    for (std::size_t k = 0; k < std::min(sink.calls.size(), expected.size()); ++k)
        if (sink.calls[k] != expected[k]) {
            ADD_FAILURE() << "first difference at " << k << ":\n" << sink.calls[k] << "\ninstead of\n" << expected[k];
            break;
        }

    ASSERT_FALSE(sink.values.empty());
    // Equal neighbours are allowed, a step back is not. Together with a first value of at least 0
    // and a last one of exactly 100, this keeps the values in between inside that range too.
    EXPECT_TRUE(std::is_sorted(sink.values.begin(), sink.values.end())) << "progress went backwards";
    EXPECT_GE(sink.values.front(), 0.0);
    EXPECT_EQ(sink.values.back(), 100.0);
}

// Asks for the stop from inside a progress call, notes how much had been reported by then, and
// expects not one call more.
TEST_P(ScanOrder, StopEndsTheScanAndItsReports) {
    std::stop_source stop;
    TextSink sink;
    std::size_t calls_at_stop = 0;
    std::size_t values_at_stop = 0;
    sink.on_progress = [&](double percent) {
        // Waits for 5 percent so the scan is under way. Once the stop is asked for it returns
        // early, because a later progress call would otherwise overwrite the counts and hide the
        // very thing being tested.
        if (stop.stop_requested() || percent < 5.0) return;
        calls_at_stop = sink.calls.size();
        // The value that triggers the stop is already stored at this point, so it is part of the
        // count.
        values_at_stop = sink.values.size();
        stop.request_stop();
    };
    EXPECT_FALSE(run_scan(card().path(), 25.0, sink, stop.get_token(), GetParam()));
    // Without this, a scan that failed before reaching 5 percent would be compared with counts of
    // zero.
    ASSERT_TRUE(stop.stop_requested());
    EXPECT_EQ(sink.calls.size(), calls_at_stop) << "after the stop: " << sink.calls.back();
    EXPECT_EQ(sink.values.size(), values_at_stop) << "progress went on after the stop";
    EXPECT_EQ(std::find(sink.calls.begin(), sink.calls.end(), "finished"), sink.calls.end());
}

// Eight is the highest number of jobs the command takes, as the last test below shows with 9. The
// name generator gives test names such as 2_jobs in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Jobs, ScanOrder, testing::Values(2u, 3u, 8u),
                         [](const testing::TestParamInfo<unsigned>& test) {
                             return std::to_string(test.param) + "_jobs";
                         });

#ifdef GAPWARDEN_SCAN_COMMAND

CommandOutcome run_scan_command(const std::vector<std::string>& args) {
    return run_command(GAPWARDEN_SCAN_COMMAND, args);
}

// Runs the built command as a process of its own and compares exit status, standard output and
// standard error with those of a run on one job.
TEST(ScanOrderCommand, LogJsonAndCsvAlikeForAnyNumberOfJobs) {
    const std::string folder = card().path().string();
    // The first element names its type, which lets the list's type be deduced. The second is then
    // converted to it.
    for (const std::vector<std::string>& output : {std::vector<std::string>{"--json"}, {"--csv", "-"}}) {
        std::vector<std::string> args = output;
        args.insert(args.end(), {"--jobs", "1", folder});
        const CommandOutcome one = run_scan_command(args);
        SCOPED_TRACE(output[0]);
        // The damaged files are on the card on purpose, so status 3 is the expected end here and
        // not a failure.
        EXPECT_EQ(one.status, 3) << "files not checked make the scan incomplete\n" << one.err;
        EXPECT_NE(one.out.find("day2/sub/C002.WAV"), std::string::npos) << one.out;
        EXPECT_NE(one.err.find("!! day2/B001.WAV"), std::string::npos) << one.err;
        // The empty string stands for leaving --jobs out, which tests the default number of jobs.
        for (const char* jobs : {"2", "3", "8", ""}) {
            SCOPED_TRACE(testing::Message() << "jobs " << (*jobs ? jobs : "(default)"));
            std::vector<std::string> parallel = output;
            if (*jobs) parallel.insert(parallel.end(), {"--jobs", jobs});
            parallel.push_back(folder);
            const CommandOutcome many = run_scan_command(parallel);
            EXPECT_EQ(many.status, one.status);
            EXPECT_EQ(many.out, one.out);
            EXPECT_EQ(many.err, one.err);
        }
    }
}

TEST(ScanOrderCommand, JobsOutOfRangeAreRefused) {
    const std::string folder = card().path().string();
    // -1 looks like an option of its own, and two is no number. In both cases the message must
    // still name --jobs.
    for (const char* jobs : {"0", "9", "-1", "two"}) {
        SCOPED_TRACE(jobs);
        const CommandOutcome o = run_scan_command({"--jobs", jobs, folder});
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find("--jobs"), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
}

#endif

}  // namespace
}  // namespace gapwarden
