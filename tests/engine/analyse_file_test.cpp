// analyse_file: window geometry, dead and active windows, dropout runs,
// sample conversions, metadata in the records, failures, progress, cancelling.

#include "analysis/analyse/analyse_file.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "analysis/text/number_text.h"
#include "analysis/text/timecode.h"
#include "record_texts.h"
#include "recorder_catalogue.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

// At this rate a default scene of 100 windows holds 96,000 frames, exactly 2.0 s. At the 25 fps
// used by most tests one frame lasts 40 ms, or two windows, so a dropout edge on an odd window
// lands halfway between two timecode frames.
constexpr int RATE = 48000;
// Must agree with the window size the analysis derives from the rate: 48000 x 20 / 1000 = 960. If
// the two drifted apart, kill_windows would silence spans that straddle the analysis windows, and
// the exact expected times below would no longer hold.
constexpr std::size_t WIN = 960;  // 20 ms at 48 kHz
const std::string READ_NOTE = "Could not read file: ";

// A 48 kHz scene: the mix (channel 1) carries a tone throughout, channel 2 is
// silent, every input channel carries a quieter tone.
Samples scene(std::size_t n_windows, std::size_t channels = 3, int rate = RATE, std::size_t win = WIN) {
    // Channel indices are zero-based here, while the reports count from one: index 2 is "Ch 3",
    // the first input channel.
    Samples s = Samples::zeros(n_windows * win, channels);
    // At 1000 Hz a 20 ms window holds 20 whole cycles, and at 500 Hz it holds ten, so at 48 kHz no
    // window of a tone is quiet unless a test silences it.
    s.tone(0, 0, s.frames(), 0.5, 1000.0, rate);
    for (std::size_t c = 2; c < channels; ++c) s.tone(c, 0, s.frames(), 0.25, 500.0, rate);
    return s;
}

// Digital silence on a channel over windows [first, first + count).
void kill_windows(Samples& s, std::size_t channel, std::size_t first, std::size_t count, std::size_t win = WIN) {
    // The win given here has to be the one the scene was built with. Otherwise first and count
    // address different frames than intended.
    s.silence(channel, first * win, count * win);
}

// Each call overwrites the same take.wav, so one TempDir can serve a whole loop of cases. The
// result is returned by value and is compared before the next file is written.
FileAnalysis analyse(const TempDir& dir, const WavSpec& spec, const Samples& s, double fps = 25.0) {
    const auto path = dir.file("take.wav");
    write_wav(path, spec, s);
    return analyse_file(path, fps);
}

// Takes integer sample codes instead of levels, so a test can place the exact stored value next to
// a threshold. The codes must fit the encoding named in spec.
FileAnalysis analyse_raw(const TempDir& dir, const WavSpec& spec, const RawSamples& s) {
    const auto path = dir.file("raw.wav");
    write_wav(path, spec, s);
    return analyse_file(path, 25.0);
}

// ---------------------------------------------------------------------------
// Runs of dead windows

TEST(AnalyseFile, DropoutLengthAgainstTheMinimum) {
    // The minimum dropout is 0.3 s, which is 15 windows of 20 ms. The three cases sit one below,
    // on and one above it, so an off-by-one in the run length changes a result.
    TempDir dir;
    struct Case {
        std::size_t dead_windows;
        std::vector<RecordTexts> expected;
    };
    // The fields run: channel label, track name, start and end timecode, then duration, start and
    // end in seconds. Window 20 starts at 0.4 s, which is frame 10. In these short scenes a
    // position halfway between frames goes to the even one: 0.7 s is 17.5 frames, shown as 18,
    // while 1.7 s is 42.5 frames, shown further down as 1 s and 17 frames.
    const Case cases[] = {
        {14, {}},  // 0.28 s
        {15, {{"Ch 3", "Ch 3", "00:00:00:10", "00:00:00:18", 0.3, 0.4, 0.7, ""}}},
        {16, {{"Ch 3", "Ch 3", "00:00:00:10", "00:00:00:18", 0.32, 0.4, 0.72, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dead_windows << " dead windows");
        Samples s = scene(100);
        kill_windows(s, 2, 20, c.dead_windows);
        const auto result = analyse(dir, WavSpec{}, s);
        EXPECT_EQ(texts_of(result.dropouts), c.expected);
        EXPECT_TRUE(result.skipped.empty());
        EXPECT_TRUE(result.notes.empty());
    }
}

// A dropout needs an active mix while the input is dead. With channel 1 silenced and channel 2
// silent from the start, no window is active, so 30 dead windows, twice the minimum, report
// nothing. The input is dead in only 30 % of the file, so it is not skipped either.
TEST(AnalyseFile, SilentMixFlagsNothing) {
    TempDir dir;
    Samples s = scene(100);
    s.silence(0, 0, s.frames());
    kill_windows(s, 2, 20, 30);
    const auto result = analyse(dir, WavSpec{}, s);
    EXPECT_TRUE(result.dropouts.empty());
    EXPECT_TRUE(result.skipped.empty());
}

TEST(AnalyseFile, MixIsTheLouderOfTheFirstTwoChannels) {
    TempDir dir;
    Samples s = scene(100);
    // With channel 1 silent, a reader that took only the first channel as the mix would see no
    // active window and find nothing. The tone on channel 2 has to be enough.
    s.silence(0, 0, s.frames());
    s.tone(1, 0, s.frames(), 0.5, 1000.0, RATE);  // the mix on channel 2 alone
    kill_windows(s, 2, 20, 15);
    const auto result = analyse(dir, WavSpec{}, s);
    ASSERT_EQ(result.dropouts.size(), 1u);
    EXPECT_EQ(result.dropouts[0].start_sec(), 0.4);
}

TEST(AnalyseFile, QuietMixWindowsSplitARun) {
    TempDir dir;
    Samples s = scene(100);
    // Without the quiet mix windows this would be one run of 40. The inactive windows belong to
    // neither part, and each part must reach 15 windows by itself to be reported.
    kill_windows(s, 2, 10, 40);  // input dead in windows 10..49
    kill_windows(s, 0, 30, 3);   // mix quiet in windows 30..32
    const auto result = analyse(dir, WavSpec{}, s);
    ASSERT_EQ(result.dropouts.size(), 2u);
    // 10..29: 20 windows; 33..49: 17 windows.
    EXPECT_EQ(texts_of(result.dropouts[0]),
              (RecordTexts{"Ch 3", "Ch 3", "00:00:00:05", "00:00:00:15", 0.4, 0.2, 0.6, ""}));
    // The second run starts at window 33, which is 0.66 s or 16.5 frames, shown as frame 16.
    EXPECT_EQ(texts_of(result.dropouts[1]),
              (RecordTexts{"Ch 3", "Ch 3", "00:00:00:16", "00:00:01:00", 0.34, 0.66, 1.0, ""}));
}

TEST(AnalyseFile, OrderedByChannelThenTime) {
    TempDir dir;
    Samples s = scene(100, 5);
    // The gaps are made in the reverse of the expected order. Ch 5 starts at 0.2 s, before the
    // second gap of Ch 3 at 1.2 s, yet comes last, so sorting by time alone would fail here.
    kill_windows(s, 4, 10, 15);
    kill_windows(s, 2, 60, 20);
    kill_windows(s, 2, 5, 15);
    const auto result = analyse(dir, WavSpec{}, s);
    ASSERT_EQ(result.dropouts.size(), 3u);
    EXPECT_EQ(result.dropouts[0].channel(), "Ch 3");
    EXPECT_EQ(result.dropouts[0].start_sec(), 0.1);
    EXPECT_EQ(result.dropouts[1].channel(), "Ch 3");
    EXPECT_EQ(result.dropouts[1].start_sec(), 1.2);
    EXPECT_EQ(result.dropouts[2].channel(), "Ch 5");
    EXPECT_EQ(result.dropouts[2].start_sec(), 0.2);
}

TEST(AnalyseFile, DropoutToTheEndUsesTheTrueEnd) {
    // A trailing partial window counts as a full one when the run is compared with the minimum,
    // but the reported end and duration come from the real number of samples. 95,900 / 48,000
    // gives 1.998 s, not 2.0 s.
    TempDir dir;
    // 95 900 samples: 99 whole windows and a last one of 860 samples.
    struct Case {
        std::size_t first_dead_window;
        RecordTexts expected;
    };
    const Case cases[] = {
        // 19 100 samples to the end: 0.397916... s.
        {80, {"Ch 3", "Ch 3", "00:00:01:15", "00:00:02:00", 0.398, 1.6, 1.998, ""}},
        // 15 windows counting the short one: shorter than 0.3 s, still reported.
        {85, {"Ch 3", "Ch 3", "00:00:01:17", "00:00:02:00", 0.298, 1.7, 1.998, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_dead_window);
        Samples s = scene(100);
        // The values are interleaved, so the new size is frames times channels. This cuts the last
        // 100 of the 96,000 frames and leaves window 99 short.
        s.values.resize(95900 * 3);
        // The count reaches past the end of the shortened scene, so this relies on silence()
        // stopping at the last frame.
        s.silence(2, c.first_dead_window * WIN, s.frames());
        const auto result = analyse(dir, WavSpec{}, s);
        ASSERT_EQ(result.dropouts.size(), 1u);
        EXPECT_EQ(texts_of(result.dropouts[0]), c.expected);
    }
    // 14 windows counting the short one: nothing.
    Samples s = scene(100);
    s.values.resize(95900 * 3);
    // Windows 86 to 99 are 14 windows, one below the minimum, so the short window at the end does
    // not earn a run any extra allowance.
    s.silence(2, 86 * WIN, s.frames());
    EXPECT_TRUE(analyse(dir, WavSpec{}, s).dropouts.empty());
}

TEST(AnalyseFile, MostlySilentChannelsAreSkippedByTrackName) {
    TempDir dir;
    WavSpec spec;
    spec.before_data.push_back(ixml_chunk(ixml_with_tracks({"MixL", "MixR", "Boom", "Lav1", "Lav2"})));
    Samples s = scene(100, 5);
    // The limit is exclusive: a channel is skipped only when more than 95 % of its windows are
    // dead. At exactly 95 of 100 it is still analysed, and its dead stretch comes out as one
    // dropout of 95 x 0.02 = 1.9 s.
    kill_windows(s, 2, 0, 95);   // exactly 95 %: analysed
    kill_windows(s, 3, 0, 96);   // above 95 %: skipped
    kill_windows(s, 4, 0, 100);  // never used: skipped
    const auto result = analyse(dir, spec, s);
    // Skipped channels are listed by track name alone, while a dropout record carries both the
    // channel label and the track name.
    EXPECT_EQ(skipped_names(result), (std::vector<std::string>{"Lav1", "Lav2"}));
    ASSERT_EQ(result.dropouts.size(), 1u);
    EXPECT_EQ(texts_of(result.dropouts[0]),
              (RecordTexts{"Ch 3", "Boom", "00:00:00:00", "00:00:01:23", 1.9, 0.0, 1.9, ""}));
}

TEST(AnalyseFile, MonoAndStereoHaveNoInputs) {
    // The first two channels are the mix, so inputs begin with the third. The 30 dead windows put
    // into channel 1 would be a dropout on an input, but in the mix they only make windows
    // inactive. Progress must stay silent too, because no window is analysed.
    TempDir dir;
    for (std::size_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        Samples s = scene(100, channels);
        if (channels == 2) kill_windows(s, 1, 0, 100);
        kill_windows(s, 0, 20, 30);
        std::vector<double> progress;
        const auto path = dir.file("few.wav");
        write_wav(path, WavSpec{}, s);
        const auto result = analyse_file(path, 25.0, [&](double p) { progress.push_back(p); });
        EXPECT_TRUE(result.dropouts.empty());
        EXPECT_TRUE(result.skipped.empty());
        EXPECT_TRUE(result.notes.empty());
        EXPECT_TRUE(progress.empty());
    }
}

// Bytes this process has read so far, from the kernel's count; nullopt where
// there is no such count.
std::optional<std::uint64_t> bytes_read_so_far() {
    // Each line of this file is a name with its colon followed by a number, which is why the key
    // is compared as "rchar:". Where the file does not exist the stream fails at once, the loop
    // never runs and the caller gets nullopt. The count covers read calls even when the page cache
    // serves them, so a cached file is still measured.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return std::nullopt;
}

// A file with nothing to analyse is described from its header and metadata;
// its samples (here 64 MiB of them, a hole in a sparse file) are not read.
// With a third channel they are.
TEST(AnalyseFile, SamplesOfFilesWithoutInputsAreNotRead) {
    if (!bytes_read_so_far()) GTEST_SKIP() << "no count of bytes read on this system";
    // 64 MiB is far above what headers and metadata need, so the two outcomes cannot be confused:
    // below 1 MiB the samples were left alone, at 64 MiB or more they were read.
    constexpr std::uint64_t DATA_BYTES = std::uint64_t{64} << 20;
    for (std::size_t channels : {1u, 2u, 3u}) {
        SCOPED_TRACE(channels);
        TempDir dir;
        const auto path = dir.file("long.wav");
        WavSpec spec;
        spec.before_fmt.push_back(bext_chunk(48000));
        // The same three names are written whatever the channel count. Only the first is checked
        // below, since track 0 exists in all three cases.
        spec.before_fmt.push_back(ixml_chunk(ixml_with_tracks({"MixL", "MixR", "Boom"})));
        write_sparse_take(path, spec, channels, DATA_BYTES);

        // Taken after the file is written, so the difference covers the analysis and the few bytes
        // of reading the counter itself. The 1 MiB limit leaves ample room for those.
        const std::uint64_t before = *bytes_read_so_far();
        const auto result = analyse_file(path, 25.0);
        const std::uint64_t read = *bytes_read_so_far() - before;
        ASSERT_TRUE(result.format.has_value());
        EXPECT_EQ(result.format->channels, static_cast<int>(channels));
        // The format holds the time reference as a count of samples, not seconds: 48000 here
        // stands for one second.
        EXPECT_EQ(result.format->time_reference, 48000u);
        EXPECT_EQ(result.format->track_names[0], "MixL");
        EXPECT_TRUE(result.notes.empty());
        EXPECT_TRUE(result.dropouts.empty());
        if (channels < 3) {
            EXPECT_TRUE(result.skipped.empty());
            EXPECT_LT(read, std::uint64_t{1} << 20);
        } else {
            EXPECT_EQ(skipped_names(result), std::vector<std::string>{"Boom"});  // silent throughout
            // This is the control for the two cases above. It shows that the counter does see the
            // analysis reading samples, so a low count for one or two channels means they were not
            // read.
            EXPECT_GE(read, DATA_BYTES);
        }
    }
}

TEST(AnalyseFile, EmptyRecordingReportsNothing) {
    TempDir dir;
    std::vector<double> progress;
    const auto path = dir.file("empty.wav");
    // There is an input channel but not a single window. The share of dead windows then has
    // nothing to divide by, and the channel must not be listed as skipped. The header is intact,
    // so the format is still filled in.
    write_wav(path, WavSpec{}, Samples::zeros(0, 3));
    const auto result = analyse_file(path, 25.0, [&](double p) { progress.push_back(p); });
    EXPECT_TRUE(result.dropouts.empty());
    EXPECT_TRUE(result.skipped.empty());
    EXPECT_TRUE(result.notes.empty());
    EXPECT_TRUE(progress.empty());
    ASSERT_TRUE(result.format.has_value());
    EXPECT_EQ(result.format->channels, 3);
    EXPECT_EQ(result.format->sample_rate, RATE);
}

// ---------------------------------------------------------------------------
// Metadata in the records

TEST(AnalyseFile, TimeOfDayFromBextAndNamesFromIxml) {
    TempDir dir;
    WavSpec spec;
    // The time reference is divided by the sample rate and added to every position: 1,728,000,000
    // / 48,000 = 36,000 s, so a gap 0.3 s into the file starts at 36000.3 s. The duration is
    // unaffected.
    spec.before_fmt.push_back(bext_chunk(1'728'000'000));  // 10 h at 48 kHz
    spec.before_fmt.push_back(ixml_chunk(ixml_with_tracks({"MixL", "MixR", "Boom"})));
    Samples s = scene(100);
    // The start is 7.5 frames into its second and is shown as frame 8. The end shows frame 8 as
    // well: 36001.3 as a double lies slightly above its decimal value, which tips 900032.5 frames
    // upwards instead of to the even frame.
    kill_windows(s, 2, 15, 50);  // from 0.3 s, one second long
    const auto result = analyse(dir, spec, s);
    ASSERT_EQ(result.dropouts.size(), 1u);
    EXPECT_EQ(texts_of(result.dropouts[0]),
              (RecordTexts{"Ch 3", "Boom", "10:00:00:08", "10:00:01:08", 1.0, 36000.3, 36001.3, ""}));
    ASSERT_TRUE(result.format.has_value());
    EXPECT_EQ(result.format->sample_rate, RATE);
    EXPECT_EQ(result.format->channels, 3);
    EXPECT_EQ(result.format->time_reference, 1'728'000'000u);
    EXPECT_EQ(result.format->track_names, (std::vector<std::string>{"MixL", "MixR", "Boom"}));
}

TEST(AnalyseFile, FormatWithoutMetadata) {
    TempDir dir;
    // Without a time reference the positions count from zero, and without track names each
    // channel, mix channels included, is named by its one-based number.
    const auto result = analyse(dir, WavSpec{}, scene(10, 4));
    ASSERT_TRUE(result.format.has_value());
    EXPECT_EQ(result.format->time_reference, 0u);
    EXPECT_EQ(result.format->track_names, (std::vector<std::string>{"Ch 1", "Ch 2", "Ch 3", "Ch 4"}));
}

TEST(AnalyseFile, TimecodesFollowTheFrameRate) {
    TempDir dir;
    Samples s = scene(200);
    // Both edges fall on whole seconds, so the frame field is 00 at every rate and the expected
    // texts can be the same. One file serves all cases, which leaves the frame rate as the only
    // thing that changes; the duration in seconds must not follow it.
    kill_windows(s, 2, 50, 50);  // 1.0 s to 2.0 s
    const auto path = dir.file("fps.wav");
    write_wav(path, WavSpec{}, s);
    struct Case {
        double fps;
        const char* start_tc;
        const char* end_tc;
    };
    const Case cases[] = {
        {25.0, "00:00:01:00", "00:00:02:00"},
        {24.0, "00:00:01:00", "00:00:02:00"},
        {29.97, "00:00:01:00", "00:00:02:00"},  // 29.97 -> 30 frames, 59.94 -> 60
        {50.0, "00:00:01:00", "00:00:02:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        const auto result = analyse_file(path, c.fps);
        ASSERT_EQ(result.dropouts.size(), 1u);
        EXPECT_EQ(result.dropouts[0].start_tc(), c.start_tc);
        EXPECT_EQ(result.dropouts[0].end_tc(), c.end_tc);
        EXPECT_EQ(result.dropouts[0].duration_sec(), 1.0);
    }
}

// ---------------------------------------------------------------------------
// Encodings and containers: the same scene read from every layout.

TEST(AnalyseFile, EveryEncodingAndHeaderGivesTheSameDropout) {
    // Six encodings, each with and without RF64 and with and without the extensible format, make
    // 24 layouts. The expected record is the same for all because the tones and the silence lie
    // far from the dead threshold, so coarser rounding in a narrow encoding cannot move an edge.
    TempDir dir;
    Samples s = scene(100);
    kill_windows(s, 2, 20, 15);
    const RecordTexts expected{"Ch 3", "Ch 3", "00:00:00:10", "00:00:00:18", 0.3, 0.4, 0.7, ""};
    const Encoding encodings[] = {Encoding::pcm_u8, Encoding::pcm16,   Encoding::pcm24,
                                  Encoding::pcm32,  Encoding::float32, Encoding::float64};
    for (const bool rf64 : {false, true}) {
        for (const bool extensible : {false, true}) {
            for (const Encoding e : encodings) {
                // The width alone does not identify an encoding, since 32-bit integer and 32-bit
                // float both take four bytes. The trace therefore adds the sample kind.
                SCOPED_TRACE(testing::Message()
                             << "rf64=" << rf64 << " extensible=" << extensible << " bytes=" << bytes_per_sample(e)
                             << (e == Encoding::float32 || e == Encoding::float64 ? " float" : " pcm"));
                WavSpec spec;
                spec.rf64 = rf64;
                spec.extensible = extensible;
                spec.encoding = e;
                const auto result = analyse(dir, spec, s);
                ASSERT_EQ(result.dropouts.size(), 1u);
                EXPECT_EQ(texts_of(result.dropouts[0]), expected);
                EXPECT_TRUE(result.notes.empty());
            }
        }
    }
}

// Each input channel gets its own dropout, at its own time and length, so a
// reader that mixes up channels within a frame is caught.
TEST(AnalyseFile, EveryChannelIsMeasuredOnItsOwn) {
    TempDir dir;
    const Encoding encodings[] = {Encoding::pcm16, Encoding::pcm24, Encoding::pcm32, Encoding::float32,
                                  Encoding::float64};
    for (const std::size_t channels : {5u, 8u, 11u}) {
        Samples s = scene(200, channels);
        std::vector<RecordTexts> expected;
        for (std::size_t c = 2; c < channels; ++c) {
            // Index 2 is dead in windows 20 to 36 and index 10 in windows 100 to 124, so no two
            // channels share a start or a length. All gaps end well inside the 200 windows, and
            // even the longest is only 12.5 % of the file, so no channel is skipped.
            const std::size_t first = 10 * c;
            const std::size_t count = 15 + c;
            kill_windows(s, c, first, count);
            const double start = static_cast<double>(first * WIN) / RATE;
            const double end = static_cast<double>((first + count) * WIN) / RATE;
            // Divided from its own sample count instead of taken as end minus start, because
            // subtracting two rounded doubles could leave a small error ahead of the rounding to
            // three places.
            const double duration = static_cast<double>(count * WIN) / RATE;
            const std::string label = "Ch " + std::to_string(c + 1);
            // Pushed in ascending channel order, which is the order the analysis reports. The
            // texts go through format_tc and round3, so the literal values in the other tests are
            // what pin the formatting itself.
            expected.push_back({label, label, format_tc(start, 25.0), format_tc(end, 25.0), round3(duration),
                                round3(start), round3(end), ""});
        }
        for (const Encoding e : encodings) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << bytes_per_sample(e) << "-byte samples");
            WavSpec spec;
            spec.encoding = e;
            EXPECT_EQ(texts_of(analyse(dir, spec, s).dropouts), expected);
        }
    }
}

// Raw sample values just either side of the dead threshold (0.001, compared
// as a 32-bit float), held by the input channel over 15 windows.
TEST(AnalyseFile, SampleConversionAroundTheThreshold) {
    TempDir dir;
    struct Case {
        const char* name;
        Encoding encoding;
        std::int64_t loud;
        std::int64_t probe;
        bool dead;
    };
    // The integer cases straddle 0.001 of full scale: 33 / 32768 is about 0.001007 and 8389 /
    // 8388608 about 0.00100005, both just over. The negative codes show that the size of a sample
    // counts, not its sign. Unsigned 8-bit has its zero at 128, and a single step of 1/128 is
    // already far above the threshold, so only the midpoint is dead.
    const Case cases[] = {
        {"u8 midpoint is zero", Encoding::pcm_u8, 250, 128, true},
        {"u8 one step up", Encoding::pcm_u8, 250, 129, false},
        {"u8 one step down", Encoding::pcm_u8, 250, 127, false},
        {"16-bit 32 = 0.0009765625", Encoding::pcm16, 16000, 32, true},
        {"16-bit 33", Encoding::pcm16, 16000, 33, false},
        {"16-bit -32", Encoding::pcm16, 16000, -32, true},
        {"16-bit -33", Encoding::pcm16, 16000, -33, false},
        {"24-bit 8388", Encoding::pcm24, 4000000, 8388, true},
        {"24-bit 8389", Encoding::pcm24, 4000000, 8389, false},
        {"24-bit -8389", Encoding::pcm24, 4000000, -8389, false},
        {"32-bit 2147483", Encoding::pcm32, 1000000000, 2147483, true},
        {"32-bit 2147484", Encoding::pcm32, 1000000000, 2147484, false},
        {"32-bit -2147484", Encoding::pcm32, 1000000000, -2147484, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::int64_t>> rows;
        for (std::size_t f = 0; f < 100 * WIN; ++f) {
            // Windows 20 to 34, exactly the minimum of 15. If even one of them were judged alive,
            // the run would be too short and the case would report nothing.
            const bool in_gap = f >= 20 * WIN && f < 35 * WIN;
            // Alternate signs so the loud samples are a square wave, not DC.
            const std::int64_t sign = (c.encoding == Encoding::pcm_u8) ? 1 : (f % 2 ? -1 : 1);
            // Unsigned samples cannot change sign, so the wave is mirrored around the midpoint
            // instead: 250 alternates with 255 - 250 = 5, which is 122 above and 123 below 128.
            const std::int64_t loud = c.encoding == Encoding::pcm_u8 ? (f % 2 ? 255 - c.loud : c.loud) : sign * c.loud;
            const std::int64_t silent = c.encoding == Encoding::pcm_u8 ? 128 : 0;
            // The columns are the mix, a silent second channel and the input. Outside the gap the
            // input repeats the loud mix, so nothing but the probe value can make it dead.
            rows.push_back({loud, silent, in_gap ? c.probe : loud});
        }
        WavSpec spec;
        spec.encoding = c.encoding;
        const auto result = analyse_raw(dir, spec, RawSamples::from_rows(rows));
        EXPECT_EQ(result.dropouts.size(), c.dead ? 1u : 0u);
    }
}

TEST(AnalyseFile, FloatThresholdsAreThirtyTwoBit) {
    TempDir dir;
    // As a double, 0.001f is about 0.0010000000475, a little above 0.001. A comparison made in
    // double precision against 0.001 would call this sample alive, so the first case fails if the
    // threshold is ever widened.
    const double at = static_cast<double>(0.001f);
    const double above = static_cast<double>(std::nextafter(0.001f, 1.0f));
    struct Case {
        const char* name;
        Encoding encoding;
        double mix;    // mix level throughout
        double probe;  // input level in the gap
        bool dropout;
    };
    // The next float after 0.001f is about 0.0010000001639, and the midpoint between them about
    // 0.0010000001057. So 0.0010000001 narrows down onto the threshold and 0.00100000011 narrows
    // up past it. The mix cases use the same limit from the other side: a window is active only
    // above it, never on it.
    const Case cases[] = {
        {"float at the threshold is dead", Encoding::float32, 0.5, at, true},
        {"float just above is not", Encoding::float32, 0.5, above, false},
        {"negative float at the threshold", Encoding::float32, 0.5, -at, true},
        // 0.0010000001 narrows to 0.001f: dead, although above 0.001 as a double.
        {"double narrowed onto the threshold", Encoding::float64, 0.5, 0.0010000001, true},
        {"double narrowed above it", Encoding::float64, 0.5, 0.00100000011, false},
        {"mix at the threshold is not active", Encoding::float32, at, 0.0, false},
        {"mix just above is active", Encoding::float32, above, 0.0, true},
        {"values beyond full scale as they are", Encoding::float32, 3.5, 0.0, true},
        {"beyond full scale is not dead", Encoding::float32, 3.5, -2.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Samples s = Samples::zeros(100 * WIN, 3);
        s.fill(0, 0, s.frames(), c.mix);
        // A negative level also shows that the input is judged by magnitude. Compared as a signed
        // number, -4.0 would be below the threshold and the whole channel would look dead.
        s.fill(2, 0, s.frames(), -4.0);  // input far beyond full scale outside the gap
        s.fill(2, 20 * WIN, 15 * WIN, c.probe);
        WavSpec spec;
        spec.encoding = c.encoding;
        const auto result = analyse(dir, spec, s);
        // This has to be an ASSERT, since the lines below index the first dropout.
        ASSERT_EQ(result.dropouts.size(), c.dropout ? 1u : 0u);
        if (c.dropout) {
            EXPECT_EQ(result.dropouts[0].start_sec(), 0.4);
            EXPECT_EQ(result.dropouts[0].end_sec(), 0.7);
        }
    }
}

TEST(AnalyseFile, NanWindowIsNeitherDeadNorActive) {
    TempDir dir;
    // The 64-bit case also checks that a NaN is still a NaN after the sample is narrowed to 32
    // bits.
    for (const Encoding encoding : {Encoding::float32, Encoding::float64}) {
        SCOPED_TRACE(encoding == Encoding::float32 ? "32-bit float" : "64-bit float");
        WavSpec spec;
        spec.encoding = encoding;
        {
            SCOPED_TRACE("NaN in the input channel ends the run");
            Samples s = scene(100);
            kill_windows(s, 2, 20, 30);     // dead 20..49
            // A single NaN among 959 zeros. Any comparison with NaN is false, so a running maximum
            // can lose it without notice; window 35 would then look dead and the run would stay
            // whole from 20 to 49.
            s.at(35 * WIN + 100, 2) = NaN;  // window 35 neither dead nor alive
            const auto result = analyse(dir, spec, s);
            // 20..34 is long enough, 36..49 (14 windows) is not.
            ASSERT_EQ(result.dropouts.size(), 1u);
            EXPECT_EQ(texts_of(result.dropouts[0]),
                      (RecordTexts{"Ch 3", "Ch 3", "00:00:00:10", "00:00:00:18", 0.3, 0.4, 0.7, ""}));
        }
        {
            SCOPED_TRACE("NaN in the mix makes the window inactive");
            Samples s = scene(100);
            kill_windows(s, 2, 20, 30);   // dead 20..49
            // If this NaN were lost, the loud rest of the window would keep it active and one
            // dropout of 30 windows would be reported instead of the 19 from window 31 on.
            s.at(30 * WIN + 5, 0) = NaN;  // the rest of window 30 stays loud
            const auto result = analyse(dir, spec, s);
            // 20..29 is too short, 31..49 is a dropout.
            ASSERT_EQ(result.dropouts.size(), 1u);
            EXPECT_EQ(texts_of(result.dropouts[0]),
                      (RecordTexts{"Ch 3", "Ch 3", "00:00:00:16", "00:00:01:00", 0.38, 0.62, 1.0, ""}));
        }
        {
            SCOPED_TRACE("NaN windows are not dead when counting unused channels");
            Samples s = scene(100);
            s.fill(2, 0, s.frames(), 0.0);
            // One NaN in the first sample of windows 0 to 4 leaves 95 of 100 dead, exactly on the
            // limit, so the channel is kept. Counting NaN windows as dead would make it 100 % and
            // skip it. The dropout then runs from window 5, at 0.1 s, to the end.
            for (std::size_t w = 0; w < 5; ++w) s.at(w * WIN, 2) = NaN;  // 95 % dead, 5 % NaN
            const auto result = analyse(dir, spec, s);
            EXPECT_TRUE(result.skipped.empty());
            ASSERT_EQ(result.dropouts.size(), 1u);
            EXPECT_EQ(result.dropouts[0].start_sec(), 0.1);
            EXPECT_EQ(result.dropouts[0].end_sec(), 2.0);
        }
    }
}

// ---------------------------------------------------------------------------
// Window geometry at other rates

TEST(AnalyseFile, WindowGeometryAtOtherRates) {
    TempDir dir;
    struct Case {
        int rate;
        std::size_t win;  // rate x 20 / 1000, fraction cut off
        std::size_t dead_windows;
        std::vector<RecordTexts> expected;
    };
    // The number of windows needed is rounded up, so a reported run is never shorter than 0.3 s
    // unless it reaches the end of the file. At 11025 Hz, 0.3 x 11025 / 220 is about 15.03, hence
    // 16: fifteen windows would last only 0.2993 s.
    const Case cases[] = {
        // 882-sample windows, 15 of them needed.
        {44100, 882, 14, {}},
        {44100, 882, 15, {{"Ch 3", "Ch 3", "00:00:00:10", "00:00:00:18", 0.3, 0.4, 0.7, ""}}},
        // 220-sample windows (220.5 cut), ceil(0.3 x 11025 / 220) = 16 needed.
        {11025, 220, 15, {}},
        {11025,
         220,
         16,
         // 4400 / 11025 = 0.39909 s, 7920 / 11025 = 0.71837 s, 3520 / 11025 = 0.31927 s
         {{"Ch 3", "Ch 3", "00:00:00:10", "00:00:00:18", 0.319, 0.399, 0.718, ""}}},
        {96000, 1920, 15, {{"Ch 3", "Ch 3", "00:00:00:10", "00:00:00:18", 0.3, 0.4, 0.7, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.dead_windows << " windows");
        // The scene, the gap and the header must all use the same rate. The analysis sees only the
        // rate in the header and works out its windows from that.
        Samples s = scene(100, 3, c.rate, c.win);
        kill_windows(s, 2, 20, c.dead_windows, c.win);
        WavSpec spec;
        spec.sample_rate = c.rate;
        EXPECT_EQ(texts_of(analyse(dir, spec, s).dropouts), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Files that cannot be read

TEST(AnalyseFile, UnreadableFilesGiveOneNote) {
    TempDir dir;
    struct Case {
        const char* name;
        fs::path path;
    };
    write_text(dir.file("notes.wav"), "not a recording at all\n");
    write_bytes(dir.file("empty.wav"), {});
    WavSpec rate0;
    // Only the value declared in the header is replaced; the samples written are those of a normal
    // scene. A rate of zero would give empty windows and a division by zero, so it has to be
    // refused before any window is computed.
    rate0.fmt_sample_rate = 0;
    write_wav(dir.file("rate0.wav"), rate0, scene(10));
    WavSpec no_channels;
    no_channels.fmt_channels = 0;
    write_wav(dir.file("nochannels.wav"), no_channels, scene(10));
    fs::create_directory(dir.path() / "folder.wav");
    const Case cases[] = {
        {"text file", dir.path() / "notes.wav"},     {"zero bytes", dir.path() / "empty.wav"},
        {"sample rate 0", dir.path() / "rate0.wav"}, {"channel count 0", dir.path() / "nochannels.wav"},
        {"missing", dir.path() / "missing.wav"},     {"folder", dir.path() / "folder.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> progress;
        // A file that cannot be read is an ordinary result and not an exception. It has exactly
        // one note, no format and no progress, which also tells it apart from an empty recording,
        // where the format is present and the notes are empty.
        const auto result = analyse_file(c.path, 25.0, [&](double p) { progress.push_back(p); });
        EXPECT_TRUE(result.dropouts.empty());
        EXPECT_TRUE(result.skipped.empty());
        EXPECT_FALSE(result.format.has_value());
        EXPECT_TRUE(progress.empty());
        ASSERT_EQ(result.notes.size(), 1u);
        // rfind with position 0 tries only the start of the text, so this checks that the note
        // begins with the prefix. The size check after it makes sure that something follows.
        EXPECT_EQ(result.notes[0].rfind(READ_NOTE, 0), 0u) << result.notes[0];
        EXPECT_GT(result.notes[0].size(), READ_NOTE.size()) << "the reader's reason is missing";
    }
}

// ---------------------------------------------------------------------------
// A recording longer than one read block: 20 s, 1000 windows.

class LongRecording : public testing::Test {
protected:
    static constexpr std::size_t WINDOWS = 1000;

    // Runs once for the suite, so the 960,000 frames are written a single time. The tests share
    // the file and must only read it.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        Samples s = scene(WINDOWS);
        kill_windows(s, 2, 100, 20);   // 2.0 .. 2.4 s
        kill_windows(s, 2, 350, 30);   // 7.0 .. 7.6 s
        // Together with the two shorter gaps, 350 of the 1000 windows are dead. That is 35 %, well
        // under the limit at which the channel would be skipped.
        kill_windows(s, 2, 700, 300);  // 14.0 s to the end
        path_ = dir_->file("long.wav");
        write_wav(path_, WavSpec{}, s);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Static because the suite-level set-up and tear-down have no fixture object. A pointer lets
    // the directory be created and deleted at those two points instead of at program start and
    // exit.
    static TempDir* dir_;
    static fs::path path_;
};
TempDir* LongRecording::dir_ = nullptr;
fs::path LongRecording::path_;

TEST_F(LongRecording, DropoutsAcrossTheWholeFile) {
    const auto result = analyse_file(path_, 25.0);
    // The gaps lie seconds apart and the last one runs to the end, so window numbers and open runs
    // have to carry over correctly from one read block to the next.
    const std::vector<RecordTexts> expected = {
        {"Ch 3", "Ch 3", "00:00:02:00", "00:00:02:10", 0.4, 2.0, 2.4, ""},
        {"Ch 3", "Ch 3", "00:00:07:00", "00:00:07:15", 0.6, 7.0, 7.6, ""},
        {"Ch 3", "Ch 3", "00:00:14:00", "00:00:20:00", 6.0, 14.0, 20.0, ""},
    };
    EXPECT_EQ(texts_of(result.dropouts), expected);
}

TEST_F(LongRecording, ProgressIsEveryWindowInOrderNeverOne) {
    // Each window reports its index over the total before it counts as done, so the values run
    // from 0.0 to 0.999 and a caller must not wait for 1.0. The plain vector relies on the
    // callback not being called from several threads at once.
    std::vector<double> progress;
    analyse_file(path_, 25.0, [&](double p) { progress.push_back(p); });
    ASSERT_EQ(progress.size(), WINDOWS);
    for (std::size_t w = 0; w < WINDOWS; ++w) {
        ASSERT_EQ(progress[w], static_cast<double>(w) / static_cast<double>(WINDOWS)) << "w = " << w;
    }
}

TEST(AnalyseFileProgress, AlsoWhenTheFirstInputIsSkipped) {
    TempDir dir;
    Samples s = scene(10);
    // The only input is dead in all ten windows, so it is skipped, yet the windows had to be read
    // to find that out. Progress therefore depends on there being an input channel, not on one
    // being kept.
    kill_windows(s, 2, 0, 10);
    const auto path = dir.file("skipped.wav");
    write_wav(path, WavSpec{}, s);
    std::vector<double> progress;
    const auto result = analyse_file(path, 25.0, [&](double p) { progress.push_back(p); });
    EXPECT_EQ(skipped_names(result), (std::vector<std::string>{"Ch 3"}));
    EXPECT_EQ(progress, (std::vector<double>{0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}));
}

TEST_F(LongRecording, StopRequestedBeforehandCancels) {
    std::stop_source stop;
    stop.request_stop();
    // Cancelling is reported by an exception, unlike an unreadable file, so a caller cannot
    // mistake it for a finished result. The empty callback shows that progress may be left out
    // while a stop token is passed.
    EXPECT_THROW(analyse_file(path_, 25.0, {}, stop.get_token()), AnalysisCancelled);
}

TEST_F(LongRecording, StopDuringTheReadCancelsWithinABlock) {
    std::stop_source stop;
    std::size_t calls = 0;
    // The first progress call requests the stop, and repeating the request has no effect. Further
    // calls may still arrive until the token is next checked, so the test accepts any count from 1
    // to 999 instead of fixing the block size.
    const auto progress = [&](double) {
        ++calls;
        stop.request_stop();
    };
    EXPECT_THROW(analyse_file(path_, 25.0, progress, stop.get_token()), AnalysisCancelled);
    EXPECT_GE(calls, 1u);
    EXPECT_LT(calls, WINDOWS) << "the whole file was read after the stop";
}

// ---------------------------------------------------------------------------
// Files from real recorders, read in place: what the analysis read from each
// matches the catalogue beside them. They are mono or stereo, so nothing is
// looked for.

TEST(AnalyseFileRealFiles, FormatMatchesTheCatalogue) {
    const fs::path root = test::recorder_files_root();
    const auto catalogue = test::recorder_catalogue();
    // The recordings are optional: without a catalogue the test is skipped, not failed.
    if (!catalogue) GTEST_SKIP() << "no recorder files at " << root;
    const auto& doc = *catalogue;
    // An empty list would let the loop below pass without checking a single file.
    ASSERT_FALSE(doc.at("files").empty());
    for (const auto& f : doc.at("files")) {
        const std::string rel = f.at("path");
        SCOPED_TRACE(rel);
        const auto result = analyse_file(root / rel, 25.0);
        // The message is evaluated only when the check fails, that is, when there is at least one
        // note, so front() is never called on an empty list.
        EXPECT_TRUE(result.notes.empty()) << result.notes.front();
        EXPECT_TRUE(result.dropouts.empty());
        ASSERT_TRUE(result.format.has_value());
        EXPECT_EQ(result.format->sample_rate, f.at("sample_rate").get<int>());
        EXPECT_EQ(result.format->channels, f.at("channels").get<int>());
        EXPECT_EQ(result.format->time_reference, f.at("bext_time_reference").get<std::uint64_t>());
        EXPECT_EQ(result.format->track_names, f.at("ixml_track_names").get<std::vector<std::string>>());
    }
}

}  // namespace
}  // namespace gapwarden
