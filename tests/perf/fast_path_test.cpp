// The fast peak path (stored bytes straight into RawPeakMeter) against the
// general one (every sample converted to float, then WindowPeakMeter): same
// peaks bit for bit, same sample count, same progress, on random data of
// every encoding the fast path takes, in every container, with window and
// block boundaries that do not line up.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analyse/analyse_file.h"
#include "analysis/measure/dropout_finder.h"
#include "analysis/measure/measure_peaks.h"
#include "analysis/measure/raw_peaks.h"
#include "analysis/measure/window_peaks.h"
#include "analysis/scan/wav_discovery.h"
#include "analysis/text/analysis_base.h"
#include "analysis/wav/block_buffer.h"
#include "analysis/wav/riff_chunks.h"
#include "analysis/wav/sample_source.h"
#include "wav_writer.h"
#include "whole_file_peaks.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Random stored samples

int bits_of(RawSampleFormat f) {
    switch (f) {
        case RawSampleFormat::pcm8: return 8;
        case RawSampleFormat::pcm16: return 16;
        case RawSampleFormat::pcm24: return 24;
        case RawSampleFormat::float64: return 64;
        default: return 32;
    }
}

const char* name_of(RawSampleFormat f) {
    switch (f) {
        case RawSampleFormat::pcm8: return "pcm8";
        case RawSampleFormat::pcm16: return "pcm16";
        case RawSampleFormat::pcm24: return "pcm24";
        case RawSampleFormat::pcm32: return "pcm32";
        case RawSampleFormat::float32: return "float32";
        case RawSampleFormat::float64: return "float64";
    }
    return "?";
}

std::uint32_t float_bits(float f) { return std::bit_cast<std::uint32_t>(f); }
std::int64_t double_bits(double d) { return std::bit_cast<std::int64_t>(d); }

// Float bit patterns a file may hold, beyond ordinary samples.
const std::uint32_t SPECIAL_FLOATS[] = {
    0x7FC00000u,  // quiet NaN
    0xFFC00000u,  // negative quiet NaN
    0x7F800001u,  // signalling NaN, smallest payload
    0xFFBFFFFFu,  // negative signalling NaN, largest payload
    0x7F800000u,  // +inf
    0xFF800000u,  // -inf
    0x80000000u,  // -0
    0x00000001u,  // smallest denormal
    0x807FFFFFu,  // largest negative denormal
    0x7F7FFFFFu,  // largest finite
    float_bits(-1.0f), float_bits(1.0f), float_bits(-3.5f), float_bits(1.0000001f),
};

// Double bit patterns, beyond ordinary samples: besides NaN and infinity,
// values that narrow to infinity, to the largest float, to a float denormal
// or to zero, and ties that round to even.
const std::uint64_t SPECIAL_DOUBLES[] = {
    0x7FF8000000000000u,                                              // quiet NaN
    0xFFF8000000000001u,                                              // negative quiet NaN with a payload
    0x7FF0000000000001u,                                              // signalling NaN
    0x7FF0000000000000u,                                              // +inf
    0xFFF0000000000000u,                                              // -inf
    0x8000000000000000u,                                              // -0
    0x0000000000000001u,                                              // smallest double denormal: narrows to 0
    static_cast<std::uint64_t>(double_bits(1e300)),                   // narrows to inf
    static_cast<std::uint64_t>(double_bits(-3.4028235677973366e38)),  // just above the largest float
    static_cast<std::uint64_t>(double_bits(1e-40)),                   // a float denormal
    static_cast<std::uint64_t>(double_bits(-1.0)),
    static_cast<std::uint64_t>(double_bits(1.0 + 0x1p-24)),            // a tie: narrows to 1.0
    static_cast<std::uint64_t>(double_bits(1.0 + 0x1p-23 + 0x1p-24)),  // a tie: narrows up
    static_cast<std::uint64_t>(double_bits(0.001)),                    // the threshold, not a float
};

// Interleaved samples as stored: for PCM the integer (8-bit unsigned, the
// others signed), for float its bit pattern. Every channel has its own level that changes in stretches, so
// that peaks differ between channels and windows; full-scale extremes
// (including the most negative value, whose magnitude does not fit the
// type), silence, and for float NaN, infinities, denormals and values beyond
// full scale are sprinkled in.
std::vector<std::int64_t> random_stored(RawSampleFormat f, std::size_t frames, std::size_t channels,
                                        std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::int64_t> v(frames * channels);
    const int bits = bits_of(f);
    std::vector<int> shift(channels, 0);
    std::uniform_int_distribution<int> roll(0, 9999);
    for (std::size_t i = 0; i < frames; ++i) {
        if (i % 397 == 0)  // a new level per channel now and then, off the window grid
            for (auto& s : shift) s = static_cast<int>(rng() % static_cast<unsigned>(bits));
        for (std::size_t c = 0; c < channels; ++c) {
            std::int64_t& x = v[i * channels + c];
            const int r = roll(rng);
            if (f == RawSampleFormat::float32) {
                if (r < 3) {
                    x = SPECIAL_FLOATS[rng() % std::size(SPECIAL_FLOATS)];
                } else {
                    std::uniform_real_distribution<float> level(-2.0f, 2.0f);
                    x = float_bits(std::ldexp(level(rng), -shift[c]));
                }
            } else if (f == RawSampleFormat::float64) {
                if (r < 3) {
                    x = static_cast<std::int64_t>(SPECIAL_DOUBLES[rng() % std::size(SPECIAL_DOUBLES)]);
                } else {
                    // Full double precision, so that narrowing rounds.
                    std::uniform_real_distribution<double> level(-2.0, 2.0);
                    x = double_bits(std::ldexp(level(rng), -shift[c] / 2));
                }
            } else {
                const std::int64_t full = std::int64_t{1} << (bits - 1);
                if (r < 2) {
                    x = -full;
                } else if (r < 4) {
                    x = full - 1;
                } else if (r < 50) {
                    x = 0;
                } else {
                    const std::int64_t bound = full >> shift[c];
                    x = std::uniform_int_distribution<std::int64_t>(-bound, bound - 1)(rng);
                }
                if (f == RawSampleFormat::pcm8) x += 128;  // stored unsigned
            }
        }
    }
    return v;
}

std::vector<unsigned char> stored_bytes(RawSampleFormat f, const std::vector<std::int64_t>& values) {
    const std::size_t width = raw_bytes_per_sample(f);
    std::vector<unsigned char> out;
    out.reserve(values.size() * width);
    for (std::int64_t x : values)
        for (std::size_t b = 0; b < width; ++b)
            out.push_back(static_cast<unsigned char>(static_cast<std::uint64_t>(x) >> (8 * b)));
    return out;
}

// The general path's conversion: PCM at 32-bit scale divided by 2^31, float
// as it is, double narrowed.
std::vector<float> converted(RawSampleFormat f, const std::vector<std::int64_t>& values) {
    std::vector<float> out;
    out.reserve(values.size());
    for (std::int64_t x : values) {
        if (f == RawSampleFormat::float32) {
            out.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(x)));
        } else if (f == RawSampleFormat::float64) {
            out.push_back(static_cast<float>(std::bit_cast<double>(x)));
        } else if (f == RawSampleFormat::pcm8) {
            const auto left = static_cast<std::int32_t>(static_cast<std::uint32_t>(x - 128) << 24);
            out.push_back(static_cast<float>(left) * (1.0f / 2147483648.0f));
        } else {
            const auto left = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << (32 - bits_of(f)));
            out.push_back(static_cast<float>(left) * (1.0f / 2147483648.0f));
        }
    }
    return out;
}

// Same number of windows and channels, and every peak the same bit pattern.
void expect_same_peaks(const PeakTable& expected, const PeakTable& got) {
    ASSERT_EQ(expected.channels(), got.channels());
    ASSERT_EQ(expected.windows(), got.windows());
    std::size_t mismatches = 0;
    for (std::size_t w = 0; w < expected.windows(); ++w)
        for (std::size_t c = 0; c < expected.channels(); ++c) {
            const std::uint32_t e = float_bits(expected.at(w, c));
            const std::uint32_t g = float_bits(got.at(w, c));
            if (e != g && ++mismatches <= 5)
                ADD_FAILURE() << "window " << w << " channel " << c << ": expected " << expected.at(w, c) << " (0x"
                              << std::hex << e << "), got " << got.at(w, c) << " (0x" << g << ")" << std::dec;
        }
    EXPECT_EQ(mismatches, 0u);
}

// ---------------------------------------------------------------------------
// The meters, block by block

struct MeterCase {
    std::size_t channels;
    std::uint64_t win_samples;
    std::size_t frames;
};

const MeterCase METER_CASES[] = {
    {1, 960, 20000},                     // mono
    {2, 960, 20000},   {3, 882, 20000},  // 44.1 kHz windows, not a multiple of the group
    {7, 960, 12345},                     // odd channel count, a short last window
    {10, 960, 30000},                    // an eight-input recorder with its mix
    {17, 220, 5000},   {5, 1, 300},      // one-sample windows
    {3, 7, 1000},                        // windows shorter than a group of frames
    {1, 100000, 5000},                   // one short window
    {4, 960, 0},                         // no samples at all
};

using MeterParam = std::tuple<RawSampleFormat, MeterCase, RawPeakMeter::Kernels>;

class RawPeakMeterMatchesFloatMeter : public ::testing::TestWithParam<MeterParam> {};

TEST_P(RawPeakMeterMatchesFloatMeter, InBlocksOfAnySize) {
    const auto [format, shape, kernels] = GetParam();
    const auto values = random_stored(format, shape.frames, shape.channels, 7u + static_cast<unsigned>(shape.channels));
    const auto bytes = stored_bytes(format, values);
    const auto floats = converted(format, values);
    const std::size_t frame_bytes = raw_bytes_per_sample(format) * shape.channels;

    PeakTable expected(shape.channels);
    WindowPeakMeter general(shape.channels, shape.win_samples);
    general.process(floats.data(), shape.frames, expected);
    general.finish(expected);

    // Blocks of random length, from one frame to several windows, each in a
    // buffer of its own so that a read past its end would be caught by the
    // sanitizers.
    PeakTable got(shape.channels);
    RawPeakMeter fast(format, shape.channels, shape.win_samples, kernels);
    std::mt19937 rng(42);
    std::size_t completed = 0;
    for (std::size_t at = 0; at < shape.frames;) {
        const std::size_t n = std::min<std::size_t>(shape.frames - at, 1 + rng() % 2500);
        const std::vector<unsigned char> block(bytes.begin() + static_cast<std::ptrdiff_t>(at * frame_bytes),
                                               bytes.begin() + static_cast<std::ptrdiff_t>((at + n) * frame_bytes));
        completed += fast.process(block.data(), n, got);
        at += n;
    }
    EXPECT_EQ(completed, got.windows());
    EXPECT_EQ(completed, shape.frames / shape.win_samples);
    fast.finish(got);
    EXPECT_EQ(got.windows(), (shape.frames + shape.win_samples - 1) / shape.win_samples);
    expect_same_peaks(expected, got);
}

std::string meter_case_name(const ::testing::TestParamInfo<MeterParam>& info) {
    const RawSampleFormat format = std::get<0>(info.param);
    const MeterCase& shape = std::get<1>(info.param);
    const RawPeakMeter::Kernels kernels = std::get<2>(info.param);
    return std::string(name_of(format)) + "_" + std::to_string(shape.channels) + "ch_win" +
           std::to_string(shape.win_samples) + "_" + std::to_string(shape.frames) + "frames_" +
           (kernels == RawPeakMeter::Kernels::plain ? "plain" : "fastest");
}

const auto ALL_FORMATS = ::testing::Values(RawSampleFormat::pcm8, RawSampleFormat::pcm16, RawSampleFormat::pcm24,
                                           RawSampleFormat::pcm32, RawSampleFormat::float32, RawSampleFormat::float64);

INSTANTIATE_TEST_SUITE_P(AllFormats, RawPeakMeterMatchesFloatMeter,
                         ::testing::Combine(ALL_FORMATS, ::testing::ValuesIn(METER_CASES),
                                            ::testing::Values(RawPeakMeter::Kernels::fastest,
                                                              RawPeakMeter::Kernels::plain)),
                         meter_case_name);

// The values that decide the conversion, one window each, in every format:
// the largest magnitude must come out as the float the sample converts to.
TEST(RawPeakMeter, ExtremeValuesConvertLikeTheirSamples) {
    struct Case {
        RawSampleFormat format;
        std::vector<std::int64_t> window;  // one channel, one window
        float peak;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {RawSampleFormat::pcm8, {0, 255, 128}, 1.0f},  // stored unsigned: -128, 127, 0
        {RawSampleFormat::pcm8, {255, 1}, 127.0f / 128.0f},
        {RawSampleFormat::pcm8, {127, 128}, 1.0f / 128.0f},
        {RawSampleFormat::pcm8, {128, 128}, 0.0f},
        {RawSampleFormat::pcm16, {-32768, 32767, 0}, 1.0f},
        {RawSampleFormat::pcm16, {32767, -32767}, 32767.0f / 32768.0f},
        {RawSampleFormat::pcm16, {-1, 0}, 1.0f / 32768.0f},
        {RawSampleFormat::pcm24, {-8388608, 8388607}, 1.0f},
        {RawSampleFormat::pcm24, {8388607, 0}, 8388607.0f / 8388608.0f},
        {RawSampleFormat::pcm24, {-8388607, 100}, 8388607.0f / 8388608.0f},
        {RawSampleFormat::pcm32, {-2147483648LL, 5}, 1.0f},
        // Rounds to 2^31 on conversion, like the sample itself.
        {RawSampleFormat::pcm32, {2147483647LL, -2147483647LL}, 1.0f},
        {RawSampleFormat::pcm32, {16777217, -3}, 16777216.0f / 2147483648.0f},
        {RawSampleFormat::pcm32, {0, 0}, 0.0f},
        {RawSampleFormat::float32, {float_bits(-0.0f), float_bits(0.0f)}, 0.0f},
        {RawSampleFormat::float32, {float_bits(-1.5f), float_bits(1.25f)}, 1.5f},
        {RawSampleFormat::float32, {float_bits(-inf), float_bits(3.0f)}, inf},
        {RawSampleFormat::float32, {float_bits(-inf), 0x7FC00000, float_bits(inf)}, nan},
        {RawSampleFormat::float32, {0xFFFFFFFF, float_bits(2.0f)}, nan},
        {RawSampleFormat::float32, {0x7F800001, float_bits(-inf)}, nan},
        {RawSampleFormat::float32, {0x00000001, 0x80000002}, std::bit_cast<float>(0x00000002u)},
        {RawSampleFormat::float64, {double_bits(-1.5), double_bits(1.25)}, 1.5f},
        {RawSampleFormat::float64, {double_bits(0.001), double_bits(-0.0)}, 0.001f},
        {RawSampleFormat::float64, {double_bits(-1e300), double_bits(2.0)}, inf},
        {RawSampleFormat::float64, {double_bits(1e-300), double_bits(-1e-310)}, 0.0f},
        {RawSampleFormat::float64, {double_bits(1.0 + 0x1p-24), double_bits(-1.0)}, 1.0f},
        {RawSampleFormat::float64, {double_bits(-inf), 0x7FF8000000000000, double_bits(inf)}, nan},
        {RawSampleFormat::float64, {static_cast<std::int64_t>(0xFFF0000000000001u), double_bits(2.0)}, nan},
    };
    for (const auto kernels : {RawPeakMeter::Kernels::fastest, RawPeakMeter::Kernels::plain}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name_of(c.format)) + " window of " + std::to_string(c.window.size()) +
                         (kernels == RawPeakMeter::Kernels::plain ? " (plain)" : " (fastest)"));
            // Repeated so that the vector loops see the values, and padded
            // with one shorter window made of the same values.
            std::vector<std::int64_t> values;
            while (values.size() < 64) values.insert(values.end(), c.window.begin(), c.window.end());
            const std::uint64_t win = values.size();
            values.insert(values.end(), c.window.begin(), c.window.end());
            const auto bytes = stored_bytes(c.format, values);
            PeakTable table(1);
            RawPeakMeter meter(c.format, 1, win, kernels);
            meter.process(bytes.data(), values.size(), table);
            meter.finish(table);
            ASSERT_EQ(table.windows(), 2u);
            for (std::size_t w = 0; w < 2; ++w)
                EXPECT_EQ(float_bits(table.at(w, 0)), float_bits(c.peak)) << "window " << w << ": " << table.at(w, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Whole files through libsndfile: the fast path against the general one

Encoding file_encoding(RawSampleFormat f) {
    switch (f) {
        case RawSampleFormat::pcm8: return Encoding::pcm_u8;
        case RawSampleFormat::pcm16: return Encoding::pcm16;
        case RawSampleFormat::pcm24: return Encoding::pcm24;
        case RawSampleFormat::pcm32: return Encoding::pcm32;
        case RawSampleFormat::float32: return Encoding::float32;
        case RawSampleFormat::float64: return Encoding::float64;
    }
    return Encoding::pcm16;
}

struct Container {
    const char* name;
    bool rf64;
    bool extensible;
    bool rifx = false;
};

const Container CONTAINERS[] = {
    {"riff", false, false},          {"riff_extensible", false, true}, {"rf64", true, false},
    {"rf64_extensible", true, true}, {"rifx", false, false, true},  // libsndfile knows no extensible RIFX
};

struct FileShape {
    std::size_t channels;
    int rate;
    std::size_t frames;
};

const FileShape FILE_SHAPES[] = {
    {1, 48000, 9601},                                         // mono, one frame into a last window
    {2, 44100, 20000}, {3, 11025, 5000}, {10, 48000, 48000},  // the recorder's layout
    {7, 96000, 7777},  {3, 8, 50},                            // one-sample windows
};

struct Measured {
    PeakTable peaks;
    std::uint64_t n_samples = 0;
    std::vector<double> progress;
};

Measured measure_file(const fs::path& path, PeakReader reader) {
    SampleSource source(path);
    Measured m;
    m.peaks = PeakTable(static_cast<std::size_t>(source.channels()));
    BlockBuffer buffer;
    m.n_samples = measure_peaks(
        source, window_samples(source.sample_rate()), m.peaks, buffer, [&m](double v) { m.progress.push_back(v); }, {},
        PeakReading{reader});
    return m;
}

// Both of the engine's paths, and libsndfile's reading of the same file as
// the reference they are held against.
void expect_same_measurement(const fs::path& path, std::size_t frames_written) {
    const Measured general = measure_file(path, PeakReader::general);
    const Measured fast = measure_file(path, PeakReader::fastest);
    EXPECT_EQ(general.n_samples, frames_written);
    EXPECT_EQ(fast.n_samples, general.n_samples);
    expect_same_peaks(general.peaks, fast.peaks);
    EXPECT_EQ(fast.progress, general.progress);
    std::uint64_t library_frames = 0;
    const std::optional<PeakTable> library = library_peaks(path, &library_frames);
    ASSERT_TRUE(library.has_value()) << "libsndfile cannot open the file";
    EXPECT_EQ(library_frames, frames_written);
    expect_same_peaks(*library, fast.peaks);
}

using FileParam = std::tuple<RawSampleFormat, Container, FileShape>;

class FastPathMatchesGeneralPath : public ::testing::TestWithParam<FileParam> {};

TEST_P(FastPathMatchesGeneralPath, OnRandomSamples) {
    const auto [format, container, shape] = GetParam();
    TempDir dir;
    const auto path = dir.file("take.wav");
    WavSpec spec;
    spec.encoding = file_encoding(format);
    spec.rf64 = container.rf64;
    spec.extensible = container.extensible;
    spec.rifx = container.rifx;
    spec.sample_rate = shape.rate;
    // Metadata after the audio must not be taken for samples.
    spec.after_data.push_back(ixml_chunk(ixml_with_tracks({"MixL", "MixR", "Boom"})));
    spec.after_data.push_back(bext_chunk(1728000000));
    write_wav(path, spec, RawSamples{shape.channels, random_stored(format, shape.frames, shape.channels, 99)});

    EXPECT_EQ(SampleSource(path).raw_format(), format) << "the fast path is not taken";
    expect_same_measurement(path, shape.frames);
}

std::string file_case_name(const ::testing::TestParamInfo<FileParam>& info) {
    const RawSampleFormat format = std::get<0>(info.param);
    const Container& container = std::get<1>(info.param);
    const FileShape& shape = std::get<2>(info.param);
    return std::string(name_of(format)) + "_" + container.name + "_" + std::to_string(shape.channels) + "ch_" +
           std::to_string(shape.rate) + "Hz_" + std::to_string(shape.frames);
}

INSTANTIATE_TEST_SUITE_P(AllFormatsAndContainers, FastPathMatchesGeneralPath,
                         ::testing::Combine(ALL_FORMATS, ::testing::ValuesIn(CONTAINERS),
                                            ::testing::ValuesIn(FILE_SHAPES)),
                         file_case_name);

// Files larger than one read block: windows cross block boundaries, progress
// comes in several batches, and it must be the same sequence either way.
class FastPathAcrossBlocks : public ::testing::TestWithParam<RawSampleFormat> {};

TEST_P(FastPathAcrossBlocks, SamePeaksAndProgress) {
    const RawSampleFormat format = GetParam();
    constexpr std::size_t channels = 7;
    // Twelve and a half blocks of samples: enough for the blocks to be read
    // on a thread of their own, one ahead of the measuring.
    const std::size_t frames = DEFAULT_BLOCK_BYTES * 25 / 2 / (raw_bytes_per_sample(format) * channels) + 123;
    TempDir dir;
    const auto path = dir.file("long.wav");
    WavSpec spec;
    spec.encoding = file_encoding(format);
    write_wav(path, spec, RawSamples{channels, random_stored(format, frames, channels, 5)});

    const Measured fast = measure_file(path, PeakReader::fastest);
    expect_same_measurement(path, frames);
    const std::size_t n_windows = (frames + 959) / 960;
    ASSERT_EQ(fast.progress.size(), n_windows);
    for (std::size_t w = 0; w < n_windows; ++w)
        ASSERT_EQ(fast.progress[w], static_cast<double>(w) / static_cast<double>(n_windows)) << "call " << w;
}

std::string format_name(const ::testing::TestParamInfo<RawSampleFormat>& info) { return name_of(info.param); }

INSTANTIATE_TEST_SUITE_P(AllFormats, FastPathAcrossBlocks, ALL_FORMATS, format_name);

// A data chunk that claims more than the file holds: both paths read what is
// there, whole frames only.
TEST(FastPath, TruncatedFileReadsWhatIsThere) {
    struct Case {
        RawSampleFormat format;
        bool rf64;
        std::size_t cut_bytes;  // taken off the end of the file
    };
    const Case cases[] = {
        {RawSampleFormat::pcm24, false, 0},    {RawSampleFormat::pcm24, false, 1},  // mid-sample
        {RawSampleFormat::pcm24, true, 31},                                         // mid-frame, RF64
        {RawSampleFormat::pcm16, false, 4000}, {RawSampleFormat::pcm32, true, 17},
        {RawSampleFormat::float32, false, 5},  {RawSampleFormat::pcm8, false, 2},  // mid-frame, 8-bit
        {RawSampleFormat::float64, true, 12},                                      // mid-sample, RF64
    };
    constexpr std::size_t channels = 5;
    constexpr std::size_t frames = 4000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(name_of(c.format)) + (c.rf64 ? " rf64" : " riff") + ", cut " +
                     std::to_string(c.cut_bytes));
        TempDir dir;
        const auto path = dir.file("cut.wav");
        WavSpec spec;
        spec.encoding = file_encoding(c.format);
        spec.rf64 = c.rf64;
        const std::size_t data_bytes = frames * channels * raw_bytes_per_sample(c.format);
        if (c.rf64)
            spec.ds64_data_size = data_bytes + 100000;
        else
            spec.data_size_field = static_cast<std::uint32_t>(data_bytes + 100000);
        auto bytes = wav_bytes(spec, RawSamples{channels, random_stored(c.format, frames, channels, 3)});
        bytes.resize(bytes.size() - c.cut_bytes);
        write_bytes(path, bytes);

        const std::size_t frame_bytes = channels * raw_bytes_per_sample(c.format);
        const std::size_t whole_frames = (data_bytes - c.cut_bytes) / frame_bytes;
        ASSERT_TRUE(SampleSource(path).raw_format().has_value());
        expect_same_measurement(path, whole_frames);
    }
}

// Compressed encodings keep libsndfile's conversion: a mu-law file, made as
// an 8-bit PCM file whose format tag then says mu-law (7), with the same
// 8-bit codes. Code 0x80 decodes to the largest positive value, 0xFF to 0.
TEST(FastPath, CompressedEncodingsKeepTheGeneralPath) {
    constexpr std::size_t channels = 3;
    constexpr std::size_t frames = 3000;
    RawSamples codes{channels, std::vector<std::int64_t>(frames * channels, 0xFF)};
    for (std::size_t i = 0; i < 1000; ++i) codes.values[i * channels + 2] = 0x80;
    WavSpec spec;
    spec.encoding = Encoding::pcm_u8;
    auto bytes = wav_bytes(spec, codes);
    constexpr std::size_t FORMAT_TAG_AT = 20;  // after RIFF, size, WAVE, "fmt ", size
    ASSERT_EQ(bytes[FORMAT_TAG_AT], 1);
    bytes[FORMAT_TAG_AT] = 7;
    TempDir dir;
    const auto path = dir.file("mulaw.wav");
    write_bytes(path, bytes);

    EXPECT_FALSE(SampleSource(path).raw_format().has_value());
    const Measured m = measure_file(path, PeakReader::fastest);
    EXPECT_EQ(m.n_samples, frames);
    ASSERT_EQ(m.peaks.windows(), 4u);
    EXPECT_GT(m.peaks.at(0, 2), 0.9f);
    EXPECT_EQ(m.peaks.at(3, 2), 0.0f);
    EXPECT_EQ(m.peaks.at(0, 0), 0.0f);
}

// ---------------------------------------------------------------------------
// A-law and mu-law, decoded by the engine's own table

struct Law {
    const char* name;
    std::uint16_t tag;
    CompandedFormat format;
};

const Law LAWS[] = {{"A-law", 6, CompandedFormat::alaw}, {"mu-law", 7, CompandedFormat::ulaw}};

// An 8-bit file of the codes as written, its format tag then turned into
// the law's (in an extensible header, the GUID's first field).
std::vector<std::uint8_t> companded_bytes(WavSpec spec, const RawSamples& codes, const Law& law) {
    spec.encoding = Encoding::pcm_u8;
    std::vector<std::uint8_t> bytes = wav_bytes(spec, codes);
    const MemoryBytes memory(bytes.data(), bytes.size());
    const std::optional<ChunkList> chunks = ChunkList::walk(memory);
    EXPECT_TRUE(chunks.has_value());
    const auto at = static_cast<std::size_t>(chunks->find(ChunkId::fmt)->data_offset) + (spec.extensible ? 24 : 0);
    bytes[at] = static_cast<std::uint8_t>(spec.rifx ? 0 : law.tag);
    bytes[at + 1] = static_cast<std::uint8_t>(spec.rifx ? law.tag : 0);
    return bytes;
}

std::optional<CompandedFormat> companded_layout_of(const std::vector<std::uint8_t>& bytes) {
    const MemoryBytes memory(bytes.data(), bytes.size());
    return read_sample_layout(memory, *ChunkList::walk(memory)).companded;
}

std::vector<float> engine_samples(const fs::path& path) {
    SampleSource source(path);
    std::vector<float> samples;
    std::vector<float> block(1000 * static_cast<std::size_t>(source.channels()));
    while (const std::size_t got = source.read(block.data(), 1000))
        samples.insert(samples.end(), block.begin(),
                       block.begin() + static_cast<std::ptrdiff_t>(got * static_cast<std::size_t>(source.channels())));
    return samples;
}

TEST(CompandedCodes, EveryCodeDecodesAsTheLibraryDecodesIt) {
    // Every code on both channels, rising on one and falling on the other.
    RawSamples codes{2, {}};
    for (std::int64_t code = 0; code < 256; ++code) codes.values.insert(codes.values.end(), {code, 255 - code});
    for (const Law& law : LAWS) {
        for (const Container& container : CONTAINERS) {
            SCOPED_TRACE(std::string(law.name) + " in " + container.name);
            WavSpec spec;
            spec.rf64 = container.rf64;
            spec.extensible = container.extensible;
            spec.rifx = container.rifx;
            const std::vector<std::uint8_t> bytes = companded_bytes(spec, codes, law);
            EXPECT_EQ(companded_layout_of(bytes), law.format) << "not decoded by the engine";
            TempDir dir;
            const auto path = dir.file("law.wav");
            write_bytes(path, bytes);
            const std::optional<std::vector<float>> library = library_samples(path);
            ASSERT_TRUE(library.has_value()) << "libsndfile cannot open the file";
            const std::vector<float> engine = engine_samples(path);
            ASSERT_EQ(library->size(), codes.values.size());
            ASSERT_EQ(engine.size(), library->size());
            for (std::size_t i = 0; i < engine.size(); ++i)
                ASSERT_EQ(float_bits(engine[i]), float_bits((*library)[i]))
                    << "code " << codes.values[i] << ": " << engine[i] << " against " << (*library)[i];
            // The peak meter takes the codes as their 16-bit values.
            EXPECT_EQ(SampleSource(path).meter_format(), RawSampleFormat::pcm16);
            expect_same_measurement(path, 256);
        }
    }
}

// A file that ends before its data chunk's size is read to its end, the
// frames its header announces kept apart, as for PCM.
TEST(CompandedCodes, AFileCutShortIsReadAsFarAsItGoes) {
    RawSamples codes{3, std::vector<std::int64_t>(3 * 4000, 0x55)};
    WavSpec spec;
    spec.data_size_field = 3 * 5000;
    for (const Law& law : LAWS) {
        SCOPED_TRACE(law.name);
        std::vector<std::uint8_t> bytes = companded_bytes(spec, codes, law);
        bytes.resize(bytes.size() - 2);  // mid-frame
        TempDir dir;
        write_bytes(dir.file("cut.wav"), bytes);
        const SampleSource source(dir.file("cut.wav"));
        EXPECT_EQ(source.frames(), 3999u);
        EXPECT_EQ(source.header_frames(), 5000u);
        EXPECT_EQ(engine_samples(dir.file("cut.wav")).size(), 3 * 3999u);
    }
}

// A take coded in each law is found to have the dropouts of the same take
// stored as 16-bit PCM holding the values libsndfile decodes the codes to
// (every code's value is a 16-bit one).
TEST(CompandedCodes, AScanFindsTheDropoutsOfTheLibraryDecode) {
    const Samples take = dropout_take(4);
    for (const Law& law : LAWS) {
        SCOPED_TRACE(law.name);
        TempDir dir;
        RawSamples every{1, {}};
        for (std::int64_t code = 0; code < 256; ++code) every.values.push_back(code);
        write_bytes(dir.file("codes.wav"), companded_bytes(WavSpec{}, every, law));
        const std::optional<std::vector<float>> value = library_samples(dir.file("codes.wav"));
        ASSERT_TRUE(value.has_value());
        ASSERT_EQ(value->size(), 256u);
        // Each sample as the code nearest to it, and that code's value in 16 bits.
        RawSamples codes{take.channels, {}};
        RawSamples pcm{take.channels, {}};
        for (const double x : take.values) {
            std::size_t best = 0;
            for (std::size_t code = 1; code < 256; ++code)
                if (std::fabs((*value)[code] - x) < std::fabs((*value)[best] - x)) best = code;
            codes.values.push_back(static_cast<std::int64_t>(best));
            pcm.values.push_back(std::lround((*value)[best] * 32768.0));
        }
        write_bytes(dir.file("law.wav"), companded_bytes(WavSpec{}, codes, law));
        write_wav(dir.file("pcm.wav"), WavSpec{}, pcm);
        // Several blocks of codes, measured as 16-bit and as floats.
        expect_same_measurement(dir.file("law.wav"), take.frames());
        const FileAnalysis coded = analyse_file(dir.file("law.wav"), 25.0);
        const FileAnalysis stored = analyse_file(dir.file("pcm.wav"), 25.0);
        ASSERT_TRUE(coded.notes.empty());
        ASSERT_EQ(coded.dropouts.size(), 1u);
        ASSERT_EQ(stored.dropouts.size(), coded.dropouts.size());
        for (std::size_t i = 0; i < coded.dropouts.size(); ++i) {
            const DropoutRecord& a = coded.dropouts[i];
            const DropoutRecord& b = stored.dropouts[i];
            EXPECT_EQ(a.channel_index, b.channel_index);
            EXPECT_EQ(a.first_frame, b.first_frame);
            EXPECT_EQ(a.end_frame, b.end_frame);
            EXPECT_EQ(float_bits(a.peak), float_bits(b.peak));
            EXPECT_EQ(a.zero, b.zero);
        }
        // The findings beside the dropouts are made from stored PCM codes only.
        EXPECT_TRUE(coded.faults.empty());
        EXPECT_EQ(coded.format->frames, take.frames());
    }
}

// Cancelling works the same on the fast path: a stop before the start reads
// nothing; a stop during the first block ends the measurement at the next
// block, with no progress reported after it.
TEST(FastPath, StopsBetweenBlocks) {
    constexpr std::size_t channels = 3;
    const std::size_t frames = 12 * DEFAULT_BLOCK_BYTES / (3 * channels);  // twelve blocks of 24-bit
    TempDir dir;
    const auto path = dir.file("long.wav");
    WavSpec spec;
    spec.encoding = Encoding::pcm24;
    write_wav(path, spec, RawSamples{channels, random_stored(RawSampleFormat::pcm24, frames, channels, 11)});

    {
        std::stop_source stop;
        stop.request_stop();
        SampleSource source(path);
        PeakTable peaks(channels);
        BlockBuffer buffer;
        std::size_t calls = 0;
        EXPECT_THROW(measure_peaks(
                         source, 960, peaks, buffer, [&](double) { ++calls; }, stop.get_token()),
                     AnalysisCancelled);
        EXPECT_EQ(calls, 0u);
    }
    {
        std::stop_source stop;
        SampleSource source(path);
        PeakTable peaks(channels);
        BlockBuffer buffer;
        std::size_t calls = 0;
        EXPECT_THROW(measure_peaks(
                         source, 960, peaks, buffer,
                         [&](double) {
                             ++calls;
                             stop.request_stop();
                         },
                         stop.get_token()),
                     AnalysisCancelled);
        EXPECT_EQ(calls, 1u);
    }
}

// Recorder files as they come from the field, read in place.
TEST(FastPath, RecorderFilesMatchTheGeneralPath) {
    const fs::path root = GAPWARDEN_REALDATA_DIR;
    if (!fs::is_directory(root)) GTEST_SKIP() << "no recorder files at " << root;
    std::size_t fast_files = 0;
    for (const FoundFile& found : find_wav_files(root).files) {
        const fs::path& path = found.path;
        SCOPED_TRACE(path.string());
        std::optional<RawSampleFormat> raw;
        try {
            raw = SampleSource(path).raw_format();
        } catch (const SampleReadError&) {
            continue;  // not readable as audio at all: nothing to compare
        }
        if (raw) ++fast_files;
        const Measured general = measure_file(path, PeakReader::general);
        const Measured fast = measure_file(path, PeakReader::fastest);
        EXPECT_EQ(fast.n_samples, general.n_samples);
        expect_same_peaks(general.peaks, fast.peaks);
        EXPECT_EQ(fast.progress, general.progress);
    }
    EXPECT_GT(fast_files, 0u) << "no recorder file took the fast path";
}

}  // namespace
}  // namespace gapwarden
