// The faults beside the dropouts: clipped runs in PCM and flat tops in float,
// write gaps in a file and across a take's files, held samples at two rates,
// the kind of a dropout, and the streamed scanner against a reference that
// looks at every sample.

#include "analysis/measure/fault_scan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analyse/analyse_file.h"
#include "analysis/analyse/analyse_take.h"
#include "analysis/measure/raw_peaks.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

// Checks fault detection at two levels. The first tests write synthetic samples to a temporary WAV
// file, run analyse_file or analyse_take on it and compare the records with the frames that were
// altered, mostly just below and at each threshold. The later ones skip the files and stream raw
// bytes through RawPeakMeter and FaultScanner in random block sizes, then compare the result with
// reference(), a plain search over every sample. The random data come from fixed seeds, and counts
// of what the reference found make sure the comparison was not empty. The last test checks how
// zero stretches from several files are combined into write gaps.
constexpr int RATE = 48000;

// Two seconds, three channels: the mix on channel 1, a quieter tone on the
// input (channel 3), channel 2 silent. No sample is near full scale.
Samples scene(std::size_t channels = 3, int rate = RATE, double seconds = 2.0) {
    // The frame count is cut to a whole number. Channel index 1 gets no tone and stays zero, so it
    // never stands in the way of a write gap.
    Samples s = Samples::zeros(static_cast<std::size_t>(seconds * rate), channels);
    s.tone(0, 0, s.frames(), 0.5, 1000.0, rate);
    for (std::size_t c = 2; c < channels; ++c) s.tone(c, 0, s.frames(), 0.25, 523.0, rate);
    return s;
}

// Goes through a real file, so the writer's rounding and the reader's blocks are part of what is
// tested. It returns the faults alone; dropouts are kept in a separate list of the analysis.
std::vector<DropoutRecord> faults_of(const Samples& s, Encoding encoding, int rate = RATE,
                                     const DetectionSettings& detection = {}) {
    TempDir dir;
    WavSpec spec;
    spec.encoding = encoding;
    spec.sample_rate = rate;
    write_wav(dir.file("take.wav"), spec, s);
    const FileAnalysis analysis = analyse_file(dir.file("take.wav"), 25.0, detection);
    // An EXPECT and not an ASSERT, because GoogleTest's ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    EXPECT_TRUE(analysis.notes.empty());
    return analysis.faults;
}

// Keeps the order of the input, so front() and back() of the result are still the earliest and
// latest on a single channel.
std::vector<DropoutRecord> of_kind(const std::vector<DropoutRecord>& all, FindingKind kind) {
    std::vector<DropoutRecord> some;
    for (const DropoutRecord& r : all)
        if (r.kind == kind) some.push_back(r);
    return some;
}

// ---------------------------------------------------------------------------
// Clipping

TEST(Clipping, RunsAtThePcmLimits) {
    struct Case {
        Encoding encoding;
        std::size_t run;
        double value;  // full scale: the highest code for +1, the lowest for -1
        std::size_t channel;
        // Some starts are picked to straddle a boundary: 958 plus 4 samples crosses the window end
        // at 960, and 43688 plus 4 crosses the 16-bit block end at 43690.
        std::size_t at;
        // The default limit is 3 samples, so runs of 2 are not found and runs of 3 are.
        bool found;
    };
    // 43690 frames of 16-bit stereo-and-one make a read block; 960 a window.
    const Case cases[] = {
        {Encoding::pcm16, 2, 1.0, 2, 30000, false},
        {Encoding::pcm16, 3, 1.0, 2, 30000, true},
        {Encoding::pcm16, 4, 1.0, 2, 30000, true},
        {Encoding::pcm16, 2, -1.0, 2, 30000, false},
        {Encoding::pcm16, 3, -1.0, 2, 30000, true},
        {Encoding::pcm16, 4, -1.0, 2, 30000, true},
        {Encoding::pcm24, 2, 1.0, 2, 30000, false},
        {Encoding::pcm24, 3, 1.0, 2, 30000, true},
        {Encoding::pcm24, 4, 1.0, 2, 30000, true},
        {Encoding::pcm24, 2, -1.0, 2, 30000, false},
        {Encoding::pcm24, 3, -1.0, 2, 30000, true},
        {Encoding::pcm24, 4, -1.0, 2, 30000, true},
        // The mix is checked too; runs across a window's and a block's end.
        {Encoding::pcm16, 3, 1.0, 0, 30000, true},
        {Encoding::pcm16, 4, 1.0, 2, 958, true},
        {Encoding::pcm16, 4, -1.0, 2, 43688, true},
        {Encoding::pcm24, 5, 1.0, 2, 29126, true},
        // The other widths' limits: 8-bit unsigned and 32-bit.
        {Encoding::pcm_u8, 2, 1.0, 2, 30000, false},
        {Encoding::pcm_u8, 3, 1.0, 2, 30000, true},
        {Encoding::pcm_u8, 3, -1.0, 2, 30000, true},
        {Encoding::pcm32, 2, -1.0, 2, 30000, false},
        {Encoding::pcm32, 3, 1.0, 2, 30000, true},
        {Encoding::pcm32, 4, -1.0, 2, 30000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "run " << c.run << " of " << c.value << " at " << c.at << " on " << c.channel
                                        << " in " << bytes_per_sample(c.encoding) * 8 << "-bit");
        Samples s = scene();
        // A value of 1.0 has no code of its own in PCM and is stored as the highest one; -1.0 is
        // the lowest code exactly.
        s.fill(c.channel, c.at, c.run, c.value);
        const auto clips = of_kind(faults_of(s, c.encoding), FindingKind::clipping);
        if (!c.found) {
            EXPECT_TRUE(clips.empty());
            continue;
        }
        // A run cut by a block or window end must still come out as one finding and not as two
        // halves.
        ASSERT_EQ(clips.size(), 1u);
        EXPECT_EQ(clips[0].source_channel, c.channel);
        // Channels are counted from 0 in the record and from 1 in the name.
        EXPECT_EQ(clips[0].channel(), "Ch " + std::to_string(c.channel + 1));
        EXPECT_EQ(clips[0].first_frame, c.at);
        // The end frame is exclusive, one past the last clipped sample.
        EXPECT_EQ(clips[0].end_frame, c.at + c.run);
        EXPECT_EQ(clips[0].samples, c.run);
        EXPECT_EQ(clips[0].longest_run, c.run);
        // The highest code is a step short of full scale, the lowest at it.
        const double step = std::ldexp(1.0, -(bytes_per_sample(c.encoding) * 8 - 1));
        // In 16-bit the highest code is 32767/32768, about -0.00027 dB; in 8-bit it is 127/128,
        // about -0.07 dB. The lowest code gives 0 dB at any width.
        EXPECT_NEAR(clips[0].level_db(), c.value > 0 ? 20.0 * std::log10(1.0 - step) : 0.0, 1e-6);
    }
}

// Ten milliseconds are 480 frames at this rate. The distance counts from the end of one run to the
// start of the next.
TEST(Clipping, RunsCloserThanTenMillisecondsAreOneStretch) {
    struct Case {
        std::size_t apart;  // frames from the end of one run to the start of the next
        std::size_t stretches;
    };
    // 479 and 480 pin the limit: the distance has to be less than 480 frames for two runs to join.
    for (const Case c : {Case{200, 1}, Case{479, 1}, Case{480, 2}, Case{2000, 2}}) {
        SCOPED_TRACE(c.apart);
        Samples s = scene();
        s.fill(2, 20000, 3, 1.0);
        // Frame 20003 is the exclusive end of the first run of 3. The second run is at the
        // opposite limit, so the joined case also shows that the sign does not keep runs apart.
        s.fill(2, 20003 + c.apart, 5, -1.0);
        const auto clips = of_kind(faults_of(s, Encoding::pcm24), FindingKind::clipping);
        ASSERT_EQ(clips.size(), c.stretches);
        EXPECT_EQ(clips.front().first_frame, 20000u);
        // Holds for one stretch or two, since the last finding ends with the second run either
        // way.
        EXPECT_EQ(clips.back().end_frame, 20003 + c.apart + 5);
        if (c.stretches == 1) {
            // The samples are those at the limit, 3 plus 5, without the unclipped ones between the
            // runs; the longest run is the longer of the two.
            EXPECT_EQ(clips[0].samples, 8u);
            EXPECT_EQ(clips[0].longest_run, 5u);
        }
    }
}

TEST(Clipping, AnOverdrivenToneIsOneStretchWithItsSamplesCounted) {
    Samples s = scene();
    // 0.2 s of a tone at twice full scale: every crest is cut off.
    s.tone(2, 48000, 9600, 2.0, 440.0, RATE);
    std::size_t at_limit = 0;
    // As the writer stores them: rounded, then held to the codes there are.
    for (std::size_t f = 48000; f < 48000 + 9600; ++f) {
        // The same rounding as the writer's for 16-bit, so at_limit counts exactly the samples
        // that end up on the highest or lowest code.
        const double code = std::round(s.at(f, 2) * 32768.0);
        at_limit += code >= 32767.0 || code <= -32768.0;
    }
    const auto clips = of_kind(faults_of(s, Encoding::pcm16), FindingKind::clipping);
    ASSERT_EQ(clips.size(), 1u);
    // The tone passes full scale a little after it starts and drops below it before it ends, so
    // the stretch is bounded here and not matched to a frame.
    EXPECT_GE(clips[0].first_frame, 48000u);
    EXPECT_LE(clips[0].end_frame, 48000u + 9600u);
    // The tolerance of 0.005 s is 240 frames, room for the unclipped parts at both ends.
    EXPECT_NEAR(clips[0].duration_sec(), 0.2, 0.005);
    // Every run at the limit is at least three samples long at this pitch.
    EXPECT_EQ(clips[0].samples, at_limit);
    EXPECT_GT(clips[0].longest_run, 3u);
}

// Float samples can go beyond 1.0 without loss, so a high value alone proves nothing. Equal
// neighbours at a high level do: five or more in a row count as a flat top.
TEST(Clipping, FloatBeyondFullScaleIsNotClippedButAFlatTopIs) {
    struct Case {
        const char* what;
        std::size_t run;
        double value;
        bool varying;  // each sample a little above the last
        bool found;
    };
    // The rows vary one condition at a time: four equal samples are too few, 0.4 is about -8 dBFS
    // and too low, and the varying run is long and loud but has no two equal neighbours.
    const Case cases[] = {
        {"above full scale, varying", 50, 1.5, true, false},   {"four equal at -3 dBFS", 4, 0.7, false, false},
        {"five equal at -3 dBFS", 5, 0.7, false, true},        {"five equal below -6 dBFS", 5, 0.4, false, false},
        {"six equal above full scale", 6, -1.25, false, true},
    };
    for (const Encoding encoding : {Encoding::float32, Encoding::float64}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (encoding == Encoding::float32 ? " float32" : " float64"));
            Samples s = scene();
            // The varying run climbs by 0.01 a sample, 1.50, 1.51 and so on, so no run is longer
            // than one sample.
            for (std::size_t i = 0; i < c.run; ++i)
                s.at(30000 + i, 2) = c.varying ? c.value + 0.01 * static_cast<double>(i) : c.value;
            const auto clips = of_kind(faults_of(s, encoding), FindingKind::clipping);
            if (!c.found) {
                EXPECT_TRUE(clips.empty());
                continue;
            }
            ASSERT_EQ(clips.size(), 1u);
            EXPECT_EQ(clips[0].first_frame, 30000u);
            EXPECT_EQ(clips[0].samples, c.run);
            // The level comes from the magnitude, so -1.25 gives about +1.94 dB.
            EXPECT_NEAR(clips[0].level_db(), 20.0 * std::log10(std::fabs(c.value)), 0.001);
        }
    }
}

// One run of 4 samples is scanned under three settings, and only the setting changes the outcome.
TEST(Clipping, TurnedOffOrTunedBySettings) {
    Samples s = scene();
    s.fill(2, 30000, 4, 1.0);
    DetectionSettings off;
    off.clipping = false;
    EXPECT_TRUE(of_kind(faults_of(s, Encoding::pcm16, RATE, off), FindingKind::clipping).empty());
    DetectionSettings five;
    // One more than the run's length, so the clip is passed over.
    five.clip_run = 5;
    EXPECT_TRUE(of_kind(faults_of(s, Encoding::pcm16, RATE, five), FindingKind::clipping).empty());
    DetectionSettings four;
    // Equal to the run's length: the limit is inclusive.
    four.clip_run = 4;
    EXPECT_EQ(of_kind(faults_of(s, Encoding::pcm16, RATE, four), FindingKind::clipping).size(), 1u);
}

// ---------------------------------------------------------------------------
// Write gaps

TEST(WriteGaps, EveryChannelZeroWithSoundAround) {
    struct Case {
        const char* what;
        std::size_t first;
        std::size_t frames;
        bool found;
    };
    // Used to place the last row's silence so that it ends with the file.
    const std::size_t total = 2 * RATE;
    // The limit is 2 ms, 96 frames at this rate, and exactly 96 is enough. Zeros that touch the
    // first or last frame have no sound on one side and are not gaps, however long.
    const Case cases[] = {
        {"1 ms", 40000, 48, false},        {"3 ms", 40000, 144, true},       {"3 ms across a block", 43650, 144, true},
        {"2 ms exactly", 70001, 96, true}, {"at the start", 0, 4800, false}, {"at the end", total - 4800, 4800, false},
    };
    // The 8-bit format is unsigned and stores silence as 128, so a search for zero bytes would
    // fail there.
    for (const Encoding encoding : {Encoding::pcm16, Encoding::pcm24, Encoding::float32, Encoding::pcm_u8}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " in " + std::to_string(bytes_per_sample(encoding) * 8) + "-bit");
            Samples s = scene();
            // Includes the channel that is already silent; it is the two tones that matter.
            for (std::size_t ch = 0; ch < s.channels; ++ch) s.silence(ch, c.first, c.frames);
            const auto gaps = of_kind(faults_of(s, encoding), FindingKind::write_gap);
            if (!c.found) {
                EXPECT_TRUE(gaps.empty());
                continue;
            }
            ASSERT_EQ(gaps.size(), 1u);
            // The tones cross zero: the gap may reach a zero sample either side.
            EXPECT_LE(gaps[0].first_frame, c.first);
            // The 2 is added on the left and not taken from the right, which keeps the unsigned
            // values from wrapping below zero.
            EXPECT_GE(gaps[0].first_frame + 2, c.first);
            EXPECT_GE(gaps[0].end_frame, c.first + c.frames);
            EXPECT_LE(gaps[0].end_frame, c.first + c.frames + 2);
            EXPECT_EQ(gaps[0].channel(), "All");
        }
    }
}

// Two of three channels are zero for 0.1 s, far longer than the 2 ms limit, and the tone on the
// third is enough to rule the gap out.
TEST(WriteGaps, OneChannelStillSoundingIsNoGap) {
    Samples s = scene();
    s.silence(0, 40000, 4800);
    s.silence(1, 40000, 4800);
    EXPECT_TRUE(of_kind(faults_of(s, Encoding::pcm24), FindingKind::write_gap).empty());
}

TEST(WriteGaps, AcrossTheFilesOfATake) {
    struct Case {
        const char* what;
        // When false, the second file sounds on through the first file's zeros, so the take as a
        // whole has no gap although that one file does.
        bool second_silent;
        bool found;
    };
    for (const Case c : {Case{"both files zero", true, true}, Case{"one file zero", false, false}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<fs::path> files;
        // Two mono files with tones of different pitch, 700 Hz and 800 Hz, and the zeros at the
        // same frames in both.
        for (std::size_t i = 0; i < 2; ++i) {
            Samples s = Samples::zeros(2 * RATE, 1);
            s.tone(0, 0, s.frames(), 0.3, 700.0 + 100.0 * static_cast<double>(i), RATE);
            if (i == 0 || c.second_silent) s.silence(0, 50000, 144);
            files.push_back(dir.file("T01_Tr" + std::to_string(i + 1) + ".WAV"));
            write_wav(files.back(), WavSpec{}, s);
        }
        const std::vector<FileAnalysis> take = analyse_take(files, std::nullopt, 25.0, DetectionSettings{});
        ASSERT_EQ(take.size(), 2u);
        // A take's gap is said once, on its first file.
        EXPECT_EQ(of_kind(take[0].faults, FindingKind::write_gap).size(), c.found ? 1u : 0u);
        // Holds in both cases: when there is a gap it belongs to the first file, and otherwise
        // there is none.
        EXPECT_TRUE(of_kind(take[1].faults, FindingKind::write_gap).empty());
        if (c.found) {
            // The tolerance of 1 ms is 48 frames, enough for tone samples that happen to be zero
            // beside the gap.
            EXPECT_NEAR(of_kind(take[0].faults, FindingKind::write_gap)[0].start_sec(), 50000.0 / RATE, 0.001);
        }
    }
}

// ---------------------------------------------------------------------------
// Held samples

TEST(HeldSamples, OneMillisecondAtEachRate) {
    struct Case {
        int rate;
        std::size_t run;
        double value;
        bool found;
    };
    // One millisecond is 48 samples at 48 kHz and 96 at 96 kHz, so the limit must follow the rate.
    // A long run of zeros is silence and not a held sample.
    const Case cases[] = {
        {48000, 47, 0.5, false}, {48000, 48, 0.5, true},   {48000, 24000, 0.5, true}, {96000, 95, 0.5, false},
        {96000, 96, 0.5, true},  {48000, 200, 0.0, false}, {48000, 60, -0.125, true},
    };
    // In float32 a held 0.5, about -6.02 dBFS, must stay below the flat-top level, or it would be
    // reported as clipping and not as held.
    for (const Encoding encoding : {Encoding::pcm16, Encoding::pcm24, Encoding::float32}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.run << " samples of " << c.value << " at " << c.rate << " in "
                                            << bytes_per_sample(encoding) * 8 << "-bit");
            Samples s = scene(3, c.rate);
            s.fill(2, 30011, c.run, c.value);
            const auto held = of_kind(faults_of(s, encoding, c.rate), FindingKind::held_sample);
            if (!c.found) {
                EXPECT_TRUE(held.empty());
                continue;
            }
            ASSERT_EQ(held.size(), 1u);
            EXPECT_EQ(held[0].source_channel, 2u);
            // An exact match works because the tone beside the run does not have the held value;
            // an equal neighbour would lengthen the run.
            EXPECT_EQ(held[0].first_frame, 30011u);
            EXPECT_EQ(held[0].end_frame, 30011u + c.run);
            EXPECT_EQ(held[0].samples, c.run);
            EXPECT_NEAR(held[0].value, c.value, 1e-6);
        }
    }
}

// ---------------------------------------------------------------------------
// The kind of a dropout

TEST(DropoutKind, ExactZerosOrAQuietFloor) {
    struct Case {
        const char* what;
        double level;  // of the noise in the stretch; 0 for exact zeros
        const char* kind;
    };
    // 20 times log10 of 0.000316 is about -70 dB. In 24-bit that is some 2650 codes, so the noise
    // is not rounded away to zeros.
    for (const Case c : {Case{"exact zeros", 0.0, "zero"}, Case{"noise at -70 dBFS", 0.000316, "floor"}}) {
        SCOPED_TRACE(c.what);
        Samples s = scene();
        s.silence(2, 24000, 24000);
        // A fixed seed gives the same generator output on every run.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> noise(-c.level, c.level);
        // Exact zeros come from silence() alone, and the noise is skipped for that case.
        if (c.level > 0)
            for (std::size_t f = 24000; f < 48000; ++f) s.at(f, 2) = noise(rng);
        TempDir dir;
        WavSpec spec;
        spec.encoding = Encoding::pcm24;
        write_wav(dir.file("t.wav"), spec, s);
        const FileAnalysis analysis = analyse_file(dir.file("t.wav"), 25.0);
        ASSERT_EQ(analysis.dropouts.size(), 1u);
        EXPECT_EQ(analysis.dropouts[0].dropout_kind(), c.kind);
        if (c.level == 0.0) {
            EXPECT_TRUE(std::isinf(analysis.dropouts[0].level_db()));
        } else {
            // The level is that of the peak. The RMS of even noise lies about 4.8 dB below its
            // peak and would miss the tolerance of 0.5.
            EXPECT_NEAR(analysis.dropouts[0].level_db(), -70.0, 0.5);
        }
    }
}

// ---------------------------------------------------------------------------
// The streamed scanner against a look at every sample

struct Reference {
    // Sorted by channel and then by first frame, the order in which the scanner's own list must
    // come.
    std::vector<ChannelFault> faults;
    // Pairs of a first frame and an exclusive end frame.
    std::vector<ZeroStretch> zero;
};

// A stored encoding as the reference sees it: PCM codes of a width, or
// float values.
struct Stored {
    RawSampleFormat format;
    // Doubles as the switch between the two families: reference() treats 0 as float.
    int bits;  // PCM; 0 for float
    // For 16 bits this gives 32767, and lowest() gives -32768. Both make sense for PCM alone,
    // since a float format has no bits here.
    double highest() const { return std::ldexp(1.0, bits - 1) - 1.0; }
    double lowest() const { return -std::ldexp(1.0, bits - 1); }
    std::size_t bytes() const { return raw_bytes_per_sample(format); }
};

// Samples, PCM codes or float values, as the encoding stores them.
std::vector<unsigned char> stored_bytes(const std::vector<double>& v, const Stored& as) {
    std::vector<unsigned char> bytes(v.size() * as.bytes());
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Holds the sample's bit pattern before it is cut into bytes. A negative code goes through
        // a signed 64-bit integer, so its low bytes are the two's complement form at any width.
        std::uint64_t word = 0;
        // Floats keep their bits, so a NaN or a negative zero reaches the scanner unchanged. The
        // 8-bit codes are shifted by 128: -128 is stored as 0 and 127 as 255.
        if (as.format == RawSampleFormat::float32)
            word = std::bit_cast<std::uint32_t>(static_cast<float>(v[i]));
        else if (as.format == RawSampleFormat::float64)
            word = std::bit_cast<std::uint64_t>(v[i]);
        else if (as.format == RawSampleFormat::pcm8)
            word = static_cast<std::uint64_t>(static_cast<std::int64_t>(v[i]) + 128);
        else
            word = static_cast<std::uint64_t>(static_cast<std::int64_t>(v[i]));
        // Lowest byte first, as in a WAV file. The 16-bit code -5 is FFFB in hexadecimal and is
        // written as FB, then FF.
        for (std::size_t k = 0; k < as.bytes(); ++k)
            bytes[i * as.bytes() + k] = static_cast<unsigned char>(word >> (8 * k));
    }
    return bytes;
}

// Maximal runs of one value on one channel, and of all-zero frames, as the
// rule describes them, looking at every sample.
Reference reference(const std::vector<double>& v, std::size_t channels, const FaultRule& rule, const Stored& as) {
    const bool is_float = as.bits == 0;
    // Floats are compared by their bits as 32-bit values. A NaN therefore equals an identical NaN,
    // zero and negative zero differ, and two doubles that round to the same float count as the
    // same value.
    const auto same = [&](double a, double b) {
        return is_float ? std::bit_cast<std::uint32_t>(static_cast<float>(a)) ==
                              std::bit_cast<std::uint32_t>(static_cast<float>(b))
                        : a == b;
    };
    // In PCM the two limit codes alone are clipped. In float anything at or above the flat-top
    // level is, infinity included, while a NaN is not.
    const auto clipped = [&](double x) {
        return is_float ? !std::isnan(x) && std::fabs(x) >= rule.flat_level : x == as.highest() || x == as.lowest();
    };
    // On the scale where full scale is 1.
    const auto scaled = [&](double x) { return static_cast<float>(is_float ? x : x / -as.lowest()); };
    // Float has a run length of its own, so in those trials rule.clip_run has no effect.
    const std::uint64_t clip_run = is_float ? rule.flat_run : rule.clip_run;
    Reference ref;
    const std::size_t frames = v.size() / channels;
    for (std::size_t c = 0; c < channels; ++c) {
        // The clipped stretch still open on this channel. It is held back because a later run may
        // join it.
        std::optional<ChannelFault> stretch;
        std::size_t f = 0;
        while (f < frames) {
            // One past the last equal sample once the loop below ends, so the run is the frames
            // from f up to but not including e.
            std::size_t e = f + 1;
            while (e < frames && same(v[e * channels + c], v[f * channels + c])) ++e;
            const double x = v[f * channels + c];
            const std::uint64_t n = e - f;
            if (clipped(x) && n >= clip_run) {
                const float level = std::fabs(scaled(x));
                // Strictly less: with a merge distance of 480, a run that starts 479 frames after
                // the last one ended joins it and one at 480 does not.
                if (stretch && f - stretch->end_frame < rule.clip_merge) {
                    stretch->end_frame = e;
                    // Adds the clipped samples alone, so the total can be smaller than the
                    // stretch's length in frames.
                    stretch->samples += n;
                    stretch->longest_run = std::max(stretch->longest_run, n);
                    stretch->level = std::max(stretch->level, level);
                } else {
                    if (stretch) ref.faults.push_back(*stretch);
                    stretch = ChannelFault{ChannelFault::Kind::clipping, c, f, e, n, n, level};
                }
            } else if (x != 0 && !std::isnan(x) && !clipped(x) && n >= rule.held_run) {
                // A run at a clipped level does not get here even when it is too short to be
                // clipping, and runs of zero of either sign are left out as well.
                ref.faults.push_back(ChannelFault{ChannelFault::Kind::held_sample, c, f, e, n, n, scaled(x)});
            }
            f = e;
        }
        // No later run can close the last stretch, so it is added here.
        if (stretch) ref.faults.push_back(*stretch);
    }
    // Needed because a stretch is added when the next one begins or the channel ends, after held
    // samples that came later in time.
    std::stable_sort(ref.faults.begin(), ref.faults.end(), [](const ChannelFault& a, const ChannelFault& b) {
        return a.channel != b.channel ? a.channel < b.channel : a.first_frame < b.first_frame;
    });
    std::size_t f = 0;
    // Compares by value, so a negative zero counts as silence, though it breaks a run of equal
    // samples above. A NaN is not equal to zero and ends the stretch.
    const auto zero_frame = [&](std::size_t i) {
        for (std::size_t c = 0; c < channels; ++c)
            if (v[i * channels + c] != 0) return false;
        return true;
    };
    while (f < frames) {
        if (!zero_frame(f)) {
            ++f;
            continue;
        }
        std::size_t e = f;
        while (e < frames && zero_frame(e)) ++e;
        // The limit is inclusive. Stretches that touch the first or last frame are kept here;
        // leaving them out is the task of write_gaps_of.
        if (e - f >= rule.gap_run) ref.zero.push_back({f, e});
        f = e;
    }
    return ref;
}

// Passes the peaks of a window that the meter has closed on to the scanner, which is how the
// scanner learns of windows finished within a block.
class ScannerFeed final : public WindowSink {
public:
    explicit ScannerFeed(FaultScanner& scanner) : scanner_(scanner) {}
    void window(const float* peaks) override { scanner_.window_closed(peaks); }

private:
    // A reference, so the scanner has to outlive the feed.
    FaultScanner& scanner_;
};

// The scanner's findings for samples fed to it beside the peak meter in
// blocks of random sizes, some of a few frames, some of thousands.
FaultFindings scanned(const std::vector<double>& v, std::size_t channels, const FaultRule& rule, const Stored& as,
                      std::uint64_t win, std::mt19937& rng) {
    const std::vector<unsigned char> bytes = stored_bytes(v, as);
    const std::size_t frames = v.size() / channels;
    const std::size_t frame_bytes = channels * as.bytes();
    // The meter and the scanner are given the same window length, since the scanner is told of
    // window ends by the meter.
    RawPeakMeter meter(as.format, channels, win);
    FaultScanner scanner(as.format, channels, win, rule);
    ScannerFeed feed(scanner);
    std::vector<float> open(channels);
    std::size_t at = 0;
    while (at < frames) {
        // Blocks of at most 40 frames or of at most 9000, cut to what is left. With windows of
        // random length, a block may end inside a window or span many.
        const std::size_t n = std::min<std::size_t>(frames - at, 1 + rng() % (rng() % 2 ? 40 : 9000));
        // The meter goes first: during this call it reports the closed windows to the scanner
        // through the feed, and afterwards it can give the peaks of the window still open.
        meter.process(bytes.data() + at * frame_bytes, n, feed);
        // A null pointer tells the scanner that the meter has no open window to report at the end
        // of this block.
        scanner.process(bytes.data() + at * frame_bytes, n, meter.open_peaks(open.data()) ? open.data() : nullptr);
        at += n;
    }
    // Called once after the last block, when no more samples can extend a run.
    return scanner.finish();
}

// Totals over all the trials, so that a test can show its random data held enough of each kind.
struct KindCounts {
    std::size_t clips = 0;
    std::size_t holds = 0;
    std::size_t gaps = 0;
    void add(const Reference& r) {
        // Channel faults come in two kinds here, so whatever is not clipping is a held sample.
        for (const ChannelFault& f : r.faults) (f.kind == ChannelFault::Kind::clipping ? clips : holds) += 1;
        gaps += r.zero.size();
    }
};

// Stretches of up to `longest` frames per channel, each noise or one of the
// values held; then six times every channel zero at once, for up to 300
// frames.
template <class Noise>
std::vector<double> random_stretches(std::mt19937& rng, std::size_t frames, std::size_t channels, std::size_t longest,
                                     const std::vector<double>& values, Noise&& noise) {
    std::vector<double> v(frames * channels);
    for (std::size_t c = 0; c < channels; ++c) {
        std::size_t f = 0;
        while (f < frames) {
            // At least one frame, so the loop always moves on. Neighbouring stretches may draw the
            // same value and form a run longer than the stated limit.
            const std::size_t n = std::min<std::size_t>(frames - f, 1 + rng() % longest);
            // About one stretch in three is noise. The held value is drawn either way and then not
            // used.
            const bool noisy = rng() % 3 == 0;
            // A value listed twice comes up twice as often, which is how the tests favour zero.
            const double x = values[rng() % values.size()];
            for (std::size_t i = 0; i < n; ++i) v[(f + i) * channels + c] = noisy ? noise(rng) : x;
            f += n;
        }
    }
    // The channels are filled independently and would seldom all be zero together, so common zeros
    // are written over them at the end.
    for (int z = 0; z < 6; ++z) {
        const std::size_t first = rng() % frames;
        // May be 0 frames, and is cut off at the end of the data, so some zero stretches touch the
        // last frame.
        const std::size_t n = std::min<std::size_t>(frames - first, rng() % 300);
        for (std::size_t i = first; i < first + n; ++i)
            for (std::size_t c = 0; c < channels; ++c) v[i * channels + c] = 0;
    }
    return v;
}

// The scanner streamed over the samples against the reference, counting
// what the reference found.
void expect_as_reference(const std::vector<double>& v, std::size_t channels, const FaultRule& rule, const Stored& as,
                         std::uint64_t win, std::mt19937& rng, KindCounts& counts) {
    const FaultFindings found = scanned(v, channels, rule, as, win, rng);
    const Reference expected = reference(v, channels, rule, as);
    EXPECT_EQ(found.channel_faults, expected.faults);
    EXPECT_EQ(found.zero_stretches, expected.zero);
    EXPECT_EQ(found.frames, v.size() / channels);
    // Counts the reference's findings and not the scanner's, so the totals do not depend on the
    // code under test.
    counts.add(expected);
}

TEST(FaultScanner, StreamedInBlocksOfAnySizeFindsWhatEverySampleShows) {
    const Stored pcm16{RawSampleFormat::pcm16, 16};
    std::mt19937 rng(32);
    KindCounts counts;
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const std::size_t channels = 1 + rng() % 4;
        const std::size_t frames = 2000 + rng() % 60000;
        // Starts from the standard rule and then overrides the limits with small random ones, so
        // that short stretches land on both sides of them.
        FaultRule rule = standard_fault_rule(RATE);
        rule.clip_run = 1 + rng() % 4;
        rule.held_run = 4 + rng() % 60;
        rule.gap_run = 4 + rng() % 120;
        rule.clip_merge = 1 + rng() % 300;
        // Stretches per channel: noise, a held value, a limit, zero.
        const std::vector<double> v =
            random_stretches(rng, frames, channels, 150, {0, 0, 1234, -5, 32767, -32768, 7},
                             [](std::mt19937& r) { return static_cast<double>(r() % 2000) - 1000; });
        // From 5 to 2004 frames, shorter or longer than the runs, so that runs lie within a window
        // and across several.
        const std::uint64_t win = 5 + rng() % 2000;
        expect_as_reference(v, channels, rule, pcm16, win, rng, counts);
        // Stops at the first failing trial, whose number is in the trace.
        if (HasFailure()) return;
    }
    // Worth comparing only if every kind turned up often.
    EXPECT_GT(counts.clips, 200u);
    EXPECT_GT(counts.holds, 200u);
    EXPECT_GT(counts.gaps, 50u);
}

// The same comparison for all six sample formats, with more channels and smaller limits, so that
// widths and value rules are covered as well as the streaming.
TEST(FaultScanner, EveryEncodingStreamedFindsWhatEverySampleShows) {
    struct Case {
        Stored as;
        // For PCM these include both limit codes, and zero is listed twice to make silence common.
        std::vector<double> values;  // the values of the steady stretches
        double noise;                // the largest of the noise
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Floats: beyond full scale, at and below the flat-top level, zero of
    // either sign, and values that are neither a number nor finite.
    const std::vector<double> floats = {0, -0.0, 0, 0.25, -0.3, 0.5, 0.75, -1.0, 1.5, -2.0, inf, nan};
    // The lowest 32-bit code is written as a double because 2147483648 does not fit a 32-bit int
    // before the minus is applied.
    const Case cases[] = {
        {{RawSampleFormat::pcm8, 8}, {0, 0, 100, -5, 127, -128, 7}, 60},
        {{RawSampleFormat::pcm16, 16}, {0, 0, 1234, -5, 32767, -32768, 7}, 1000},
        {{RawSampleFormat::pcm24, 24}, {0, 0, 123456, -5, 8388607, -8388608, 7}, 300000},
        {{RawSampleFormat::pcm32, 32}, {0, 0, 12345678, -5, 2147483647, -2147483648.0, 7}, 1e8},
        {{RawSampleFormat::float32, 0}, floats, 1.2},
        {{RawSampleFormat::float64, 0}, floats, 1.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << raw_bytes_per_sample(c.as.format) << " bytes, "
                                        << (c.as.bits ? "PCM" : "float"));
        // The seed depends on the width, so the PCM formats get different data while the two float
        // formats start from the same seed.
        std::mt19937 rng(static_cast<unsigned>(35 + c.as.bits));
        KindCounts counts;
        for (int trial = 0; trial < 25; ++trial) {
            SCOPED_TRACE(testing::Message() << "trial " << trial);
            // Up to twelve channels: enough for several in one word of any width.
            const std::size_t channels = 1 + rng() % 12;
            const std::size_t frames = 2000 + rng() % 40000;
            FaultRule rule = standard_fault_rule(RATE);
            rule.clip_run = 1 + rng() % 5;
            // Has an effect in the float cases alone, just as clip_run has in the PCM ones.
            rule.flat_run = 1 + rng() % 8;
            rule.held_run = 2 + rng() % 60;
            rule.gap_run = 2 + rng() % 120;
            rule.clip_merge = 1 + rng() % 300;
            std::uniform_real_distribution<float> noise(static_cast<float>(-c.noise), static_cast<float>(c.noise));
            // PCM noise in whole codes; float noise exactly a float.
            const std::vector<double> v = random_stretches(rng, frames, channels, 100, c.values, [&](std::mt19937& r) {
                // Rounding makes the PCM noise valid codes. The float noise is drawn as float and
                // widened, so narrowing it again for float32 loses nothing.
                return c.as.bits ? std::round(noise(r)) : static_cast<double>(noise(r));
            });
            const std::uint64_t win = 3 + rng() % 2000;
            expect_as_reference(v, channels, rule, c.as, win, rng, counts);
            if (HasFailure()) return;
        }
        // Checked per format, so that one with hardly any findings cannot hide behind the others.
        EXPECT_GT(counts.clips, 100u);
        EXPECT_GT(counts.holds, 100u);
        EXPECT_GT(counts.gaps, 20u);
    }
}

TEST(FaultScanner, ZeroStretchesOfATakeMeetWhereAllAreZero) {
    const std::vector<std::vector<ZeroStretch>> each = {
        {{0, 100}, {1000, 1300}, {5000, 5010}},
        {{50, 200}, {1100, 1400}, {4990, 5200}},
    };
    // Stretches 0 to 100 and 50 to 200 share 50 to 100, which is 50 frames and kept. 5000 to 5010
    // lies inside 4990 to 5200 but is 10 frames long, below the minimum of 20, and is dropped.
    EXPECT_EQ(common_zero(each, 20), (std::vector<ZeroStretch>{{50, 100}, {1100, 1300}}));
    // Neither stretch touches frame 0 or the end at 10000, so both remain.
    EXPECT_EQ(write_gaps_of(common_zero(each, 20), 10000), (std::vector<ZeroStretch>{{50, 100}, {1100, 1300}}));
    // The stretches at the very start and the very end are dropped, because a write gap needs
    // sound on both sides.
    EXPECT_EQ(write_gaps_of({{0, 100}, {200, 300}, {900, 1000}}, 1000), (std::vector<ZeroStretch>{{200, 300}}));
}

}  // namespace
}  // namespace gapwarden
