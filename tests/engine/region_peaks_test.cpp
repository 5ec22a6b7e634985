// Reading the level around one dropout again: the region's window peaks
// against the analysis' own, the record's place in its file, clipping, and a
// file that changed since the scan.

#include "analysis/analyse/region_peaks.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "analysis/analyse/analyse_file.h"
#include "analysis/measure/dropout_finder.h"
#include "analysis/scan/scan.h"
#include "analysis/wav/sample_source.h"
#include "collecting_sink.h"
#include "wav_writer.h"
#include "whole_file_peaks.h"

namespace gapwarden {
namespace {

constexpr int RATE = 8000;

test::Samples take_samples(double seconds, std::size_t channels) {
    const auto frames = static_cast<std::size_t>(seconds * RATE);
    test::Samples s = test::Samples::zeros(frames, channels);
    for (std::size_t c = 0; c < channels; ++c)
        s.tone(c, 0, frames, 0.2 + 0.1 * static_cast<double>(c), 300.0 + 70.0 * static_cast<double>(c), RATE);
    return s;
}

std::size_t frames(double sec) { return static_cast<std::size_t>(sec * RATE); }

struct EncodingCase {
    test::Encoding encoding;
    const char* name;
};

class RegionPeaksEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(RegionPeaksEncoding, PeaksAreTheAnalysisWindowsOfInputAndMix) {
    test::TempDir dir;
    const auto path = dir.file("take.wav");
    test::Samples s = take_samples(6.0, 5);
    s.silence(3, frames(2.0), frames(0.7));
    s.tone(0, frames(4.0), frames(0.5), 0.9, 50.0, RATE);  // a loud mix stretch on channel 1 alone
    test::WavSpec spec;
    spec.sample_rate = RATE;
    spec.encoding = GetParam().encoding;
    test::write_wav(path, spec, s);

    const PeakTable table = test::whole_file_peaks(path);
    // Starts inside a window on purpose: the region begins at that window's start.
    const RegionPeaks region = read_region(path, 3, 1.013, 4.6);
    const std::uint64_t win = window_samples(RATE);
    EXPECT_EQ(region.win_samples, win);
    EXPECT_EQ(region.first_frame % win, 0u);
    EXPECT_EQ(region.first_window, frames(1.0) / win);
    ASSERT_EQ(region.input_peaks.size(), region.mix_peaks.size());
    ASSERT_GE(region.input_peaks.size(), (frames(4.6) - frames(1.0)) / win);
    for (std::size_t i = 0; i < region.input_peaks.size(); ++i) {
        SCOPED_TRACE(i);
        const std::size_t w = region.first_window + i;
        EXPECT_EQ(region.input_peaks[i], table.at(w, 3));
        EXPECT_EQ(region.mix_peaks[i], std::max(table.at(w, 0), table.at(w, 1)));
    }
    // The samples for listening start at the region and match the peaks.
    ASSERT_EQ(region.input_samples.size(), region.end_frame - region.first_frame);
    float first_peak = 0;
    for (std::size_t i = 0; i < win; ++i) first_peak = std::max(first_peak, std::fabs(region.input_samples[i]));
    EXPECT_EQ(first_peak, region.input_peaks[0]);
}

INSTANTIATE_TEST_SUITE_P(Encodings, RegionPeaksEncoding,
                         ::testing::Values(EncodingCase{test::Encoding::pcm16, "pcm16"},
                                           EncodingCase{test::Encoding::pcm24, "pcm24"},
                                           EncodingCase{test::Encoding::float32, "float32"},
                                           EncodingCase{test::Encoding::pcm_u8, "pcm_u8"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(RegionPeaks, DropoutRegionIsFoundWithAndWithoutATimeReference) {
    for (std::uint64_t time_reference : {std::uint64_t{0}, std::uint64_t{RATE} * 36000 + 123}) {
        SCOPED_TRACE(time_reference);
        test::TempDir dir;
        const auto path = dir.file("take.wav");
        test::Samples s = take_samples(8.0, 4);
        s.silence(2, frames(0.5), frames(0.6));   // near the start: clipped at 0
        s.silence(3, frames(6.2), frames(0.44));  // less than the margin after it
        test::WavSpec spec;
        spec.sample_rate = RATE;
        if (time_reference) spec.after_data.push_back(test::bext_chunk(time_reference));
        test::write_wav(path, spec, s);

        const FileAnalysis analysis = analyse_file(path, 25.0);
        ASSERT_EQ(analysis.dropouts.size(), 2u);
        const std::uint64_t win = window_samples(RATE);

        const RegionPeaks early = read_dropout_region(analysis.dropouts[0], 2.0);
        EXPECT_EQ(early.time_reference, time_reference);
        EXPECT_EQ(early.first_frame, 0u);
        const WindowSpan early_span = dropout_windows(analysis.dropouts[0]);
        EXPECT_EQ(early_span.first, frames(0.5) / win);
        EXPECT_EQ(early_span.end, frames(1.1) / win);
        EXPECT_TRUE(region_holds_dropout(early, early_span));
        EXPECT_EQ(early.end_frame, early_span.end * win + frames(2.0));

        const RegionPeaks late = read_dropout_region(analysis.dropouts[1], 2.0);
        const WindowSpan late_span = dropout_windows(analysis.dropouts[1]);
        EXPECT_EQ(late.first_frame, late_span.first * win - frames(2.0));
        EXPECT_EQ(late.end_frame, frames(8.0));  // clipped at the end of the file
        EXPECT_TRUE(region_holds_dropout(late, late_span));
        // The input is dead inside the span and alive just outside it.
        EXPECT_GT(late.input_peaks[late_span.first - late.first_window - 1], DEAD_THRESHOLD);
        EXPECT_GT(late.input_peaks[late_span.end - late.first_window], DEAD_THRESHOLD);
    }
}

TEST(RegionPeaks, ChangedOrVanishedFileIsReported) {
    test::TempDir dir;
    const auto path = dir.file("take.wav");
    test::Samples s = take_samples(4.0, 4);
    s.silence(3, frames(1.0), frames(0.5));
    test::WavSpec spec;
    spec.sample_rate = RATE;
    test::write_wav(path, spec, s);
    const DropoutRecord record = analyse_file(path, 25.0).dropouts.at(0);

    // Overwritten with a take whose input is alive at that time.
    test::write_wav(path, spec, take_samples(4.0, 4));
    const RegionPeaks region = read_dropout_region(record, 2.0);
    EXPECT_FALSE(region_holds_dropout(region, dropout_windows(record)));

    // Fewer channels than the record's.
    test::write_wav(path, spec, take_samples(4.0, 3));
    EXPECT_THROW(read_dropout_region(record, 2.0), SampleReadError);

    // Shorter than the dropout's end.
    test::write_wav(path, spec, take_samples(1.2, 4));
    EXPECT_FALSE(region_holds_dropout(read_dropout_region(record, 2.0), dropout_windows(record)));

    std::filesystem::remove(path);
    EXPECT_THROW(read_dropout_region(record, 2.0), SampleReadError);
}

TEST(RegionPeaks, StopRequestCancelsTheRead) {
    test::TempDir dir;
    const auto path = dir.file("take.wav");
    test::WavSpec spec;
    spec.sample_rate = RATE;
    test::write_wav(path, spec, take_samples(4.0, 3));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(read_region(path, 2, 0.0, 4.0, stop.get_token()), AnalysisCancelled);
}

// The region is placed from the record's frames, never from its rounded
// seconds: at any time of day, up to the largest time reference a bext
// chunk can hold, the inspector finds the dropout where the scan found it.
TEST(RegionPeaks, DropoutRegionAtAnyTimeReference) {
    const std::uint64_t huge = std::uint64_t{1} << 63;
    for (const std::uint64_t time_reference :
         {std::uint64_t{0}, std::uint64_t{RATE} * 86399, (std::uint64_t{1} << 53) + 1, huge - 1, huge, huge + 12345,
          std::numeric_limits<std::uint64_t>::max()}) {
        SCOPED_TRACE(time_reference);
        test::TempDir dir;
        const auto path = dir.file("take.wav");
        test::Samples s = take_samples(4.0, 4);
        s.silence(3, frames(2.5), frames(0.5));
        test::WavSpec spec;
        spec.sample_rate = RATE;
        spec.after_data.push_back(test::bext_chunk(time_reference));
        test::write_wav(path, spec, s);

        const FileAnalysis analysis = analyse_file(path, 25.0);
        ASSERT_EQ(analysis.dropouts.size(), 1u);
        const DropoutRecord& record = analysis.dropouts[0];
        const WindowSpan span = dropout_windows(record);
        const std::uint64_t win = window_samples(RATE);
        EXPECT_EQ(span.first, frames(2.5) / win);
        EXPECT_EQ(span.end, frames(3.0) / win);
        const RegionPeaks region = read_dropout_region(record, 2.0);
        EXPECT_EQ(region.first_frame, frames(0.5));
        EXPECT_TRUE(region_holds_dropout(region, span));
    }
}

// A take's input is shown against what the scan held it against: the take's
// mix file, or without one the loudest of the other inputs, read over the
// same stretch from their own files.
TEST(RegionPeaks, TakeInputAgainstTheTakesMix) {
    test::TempDir dir;
    const auto write = [&](const std::string& name, test::Samples s, const std::string& ixml) {
        test::WavSpec spec;
        spec.sample_rate = RATE;
        spec.before_data.push_back(test::ixml_chunk(ixml));
        test::write_wav(dir.file(name), spec, s);
    };
    for (const bool with_mix : {true, false}) {
        SCOPED_TRACE(with_mix ? "with a mix file" : "without one");
        const std::string folder = with_mix ? "mixed/" : "unmixed/";
        test::Samples boom = take_samples(4.0, 1);
        boom.silence(0, frames(1.5), frames(0.5));
        write(folder + "T_Tr1.WAV", boom, test::ixml_for_take("", {{3, "Boom"}}));
        // A tenth of the boom, where the mix is louder than it: the level tells which it is.
        test::Samples lav = take_samples(4.0, 1);
        for (double& v : lav.values) v *= 0.1;
        write(folder + "T_Tr2.WAV", lav, test::ixml_for_take("", {{4, "Lav"}}));
        if (with_mix)
            write(folder + "T_TrL_R.WAV", take_samples(4.0, 2), test::ixml_for_take("", {{1, "Mix-L"}, {2, "Mix-R"}}));

        test::CollectingSink sink;
        ASSERT_TRUE(run_scan(dir.path() / folder, 25.0, sink));
        ASSERT_EQ(sink.records.size(), 1u);
        const DropoutRecord& record = sink.records[0];
        const RegionPeaks region = read_dropout_region(record, 1.0);
        const WindowSpan span = dropout_windows(record);
        EXPECT_TRUE(region_holds_dropout(region, span));
        ASSERT_EQ(region.mix_peaks.size(), region.input_peaks.size());
        // Inside the dropout the mix level is the mix file's, or the lav's.
        const float expected = with_mix ? 0.3f : 0.02f;
        for (std::uint64_t w = span.first; w < span.end; ++w)
            EXPECT_NEAR(region.mix_peaks[w - region.first_window], expected, 0.01f) << "window " << w;
    }
}

}  // namespace
}  // namespace gapwarden
