// Reading a dropout's region again: its window peaks and the samples to listen to.
#include "analysis/analyse/region_peaks.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "analysis/measure/dropout_finder.h"
#include "analysis/measure/window_peaks.h"
#include "analysis/text/analysis_base.h"
#include "analysis/text/timecode.h"
#include "analysis/wav/metadata_reader.h"
#include "analysis/wav/sample_source.h"

namespace gapwarden {

WindowSpan dropout_windows(const DropoutRecord& record) { return {record.first_window(), record.end_window()}; }

namespace {

std::uint64_t to_frame(double sec, int rate) {
    return sec <= 0 ? 0 : static_cast<std::uint64_t>(std::floor(sec * rate));
}

// One file the region reads channels of, a block at a time, in step with
// the others.
struct Tap {
    std::filesystem::path path;
    SampleSource* source = nullptr;
    std::unique_ptr<SampleSource> owned;  // a file other than the recording's own
    std::vector<float> block;
};

// A column of the frames the region measures: a channel of one tap.
struct Column {
    std::size_t tap;
    std::size_t channel;
};

// The files the region reads and the columns it takes from them: column 0
// is the input; one column per mix channel after it, each read from its own
// file through one tap per file.
struct RegionReads {
    std::vector<Tap> taps;
    std::vector<Column> columns;
};

RegionReads reads_of(SampleSource& source, const std::filesystem::path& source_path, std::size_t channel,
                     const std::vector<ChannelRef>& mix) {
    RegionReads reads;
    reads.taps.resize(1);
    reads.taps[0].path = source_path;
    reads.taps[0].source = &source;
    reads.columns = {{0, channel}};
    for (const ChannelRef& ref : mix) {
        std::size_t t = 0;
        while (t < reads.taps.size() && reads.taps[t].path != ref.file) ++t;
        if (t == reads.taps.size()) {
            Tap tap;
            tap.path = ref.file;
            tap.owned = std::make_unique<SampleSource>(ref.file);
            if (tap.owned->sample_rate() != source.sample_rate())
                throw SampleReadError("the mix's sample rate is not the input's");
            tap.source = tap.owned.get();
            reads.taps.push_back(std::move(tap));
        }
        if (ref.channel >= static_cast<std::size_t>(reads.taps[t].source->channels()))
            throw SampleReadError("The mix has no channel " + std::to_string(ref.channel + 1) + ".");
        reads.columns.push_back({t, ref.channel});
    }
    return reads;
}

// The region's frame of reference: frames [from, to) widened to whole
// windows of win at the start, on that grid, clipped to the file.
RegionPeaks region_frame(const SampleSource& source, std::uint64_t time_reference, std::uint64_t win, bool has_mix,
                         std::uint64_t from) {
    RegionPeaks region;
    region.sample_rate = source.sample_rate();
    region.time_reference = time_reference;
    region.win_samples = win;
    region.file_frames = source.frames();
    region.has_mix = has_mix;
    // Start on a window boundary so each peak is the analysis' own window.
    region.first_window = static_cast<std::size_t>(std::min(from, region.file_frames) / win);
    region.first_frame = region.first_window * win;
    return region;
}

// Keeps one frame of the columns to listen to: the input, and the mix as
// left and right. Two mix channels play as left and right, one on both
// sides, more as their average on both.
void keep_to_play(RegionPeaks& region, const float* frame, std::size_t width) {
    region.input_samples.push_back(frame[0]);
    float left = 0.0f;
    float right = 0.0f;
    if (width == 2) {
        left = right = frame[1];
    } else if (width == 3) {
        left = frame[1];
        right = frame[2];
    } else if (width > 3) {
        for (std::size_t k = 1; k < width; ++k) left += frame[k];
        left = right = left / static_cast<float>(width - 1);
    }
    region.mix_left.push_back(left);
    region.mix_right.push_back(right);
}

// Reads the columns from the region's first frame to end, a block at a
// time, into the meter's peaks and the samples to listen to; returns the
// frame it stopped at.
std::uint64_t read_columns(RegionPeaks& region, RegionReads& reads, std::uint64_t end, PeakTable& peaks,
                           const std::stop_token& stop) {
    constexpr std::size_t BLOCK = 8192;
    std::vector<Tap>& taps = reads.taps;
    for (Tap& tap : taps) {
        tap.block.resize(BLOCK * static_cast<std::size_t>(tap.source->channels()));
        if (end > region.first_frame && region.first_frame <= tap.source->frames())
            tap.source->seek(region.first_frame);
    }
    const std::size_t width = reads.columns.size();
    const auto keep_frames = static_cast<std::uint64_t>(REGION_MAX_PLAY_SEC * region.sample_rate);
    std::vector<float> picked(BLOCK * width);
    WindowPeakMeter meter(width, region.win_samples);
    std::uint64_t at = region.first_frame;
    while (at < end) {
        if (stop.stop_requested()) throw AnalysisCancelled();
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, end - at));
        const std::size_t got = taps[0].source->read(taps[0].block.data(), want);
        if (got == 0) break;
        // A mix file that ends first is silent from there.
        std::vector<std::size_t> tap_frames(taps.size(), got);
        for (std::size_t t = 1; t < taps.size(); ++t) tap_frames[t] = taps[t].source->read(taps[t].block.data(), got);
        for (std::size_t i = 0; i < got; ++i) {
            for (std::size_t k = 0; k < width; ++k) {
                const Column& column = reads.columns[k];
                const Tap& tap = taps[column.tap];
                const auto tap_channels = static_cast<std::size_t>(tap.source->channels());
                picked[i * width + k] =
                    i < tap_frames[column.tap] ? tap.block[i * tap_channels + column.channel] : 0.0f;
            }
            if (at + i - region.first_frame < keep_frames) keep_to_play(region, picked.data() + i * width, width);
        }
        meter.process(picked.data(), got, peaks);
        at += got;
    }
    meter.finish(peaks);
    return at;
}

// Reads frames [from, to) of an open source, widened to whole windows of
// win at the start, on that grid: its channel `channel` and, as the mix,
// the loudest of the mix channels (which may lie in other files, read over
// the same frames); its bext time reference is given.
RegionPeaks region_of(SampleSource& source, std::uint64_t time_reference, std::size_t channel, std::uint64_t win,
                      const std::vector<ChannelRef>& mix, const std::filesystem::path& source_path, std::uint64_t from,
                      std::uint64_t to, std::stop_token stop) {
    const auto channels = static_cast<std::size_t>(source.channels());
    if (channel >= channels) throw SampleReadError("The file has no channel " + std::to_string(channel + 1) + ".");
    RegionPeaks region = region_frame(source, time_reference, win, !mix.empty(), from);
    const std::uint64_t end = std::min(region.file_frames, std::max(region.first_frame, to));
    RegionReads reads = reads_of(source, source_path, channel, mix);
    const std::size_t width = reads.columns.size();
    PeakTable peaks(width);
    region.end_frame = read_columns(region, reads, end, peaks, stop);
    for (std::size_t w = 0; w < peaks.windows(); ++w) {
        region.input_peaks.push_back(peaks.at(w, 0));
        if (width == 1) continue;
        float level = peaks.at(w, 1);
        for (std::size_t k = 2; k < width; ++k) level = mix_level(level, peaks.at(w, k));
        region.mix_peaks.push_back(level);
    }
    return region;
}

}  // namespace

RegionPeaks read_region(const std::filesystem::path& file, std::size_t channel, double from_sec, double to_sec,
                        std::stop_token stop) {
    SampleSource source(file);
    const int rate = source.sample_rate();
    // The recorder's layout: the mix on the first two channels.
    const std::vector<ChannelRef> mix = {{file, 0}, {file, source.channels() > 1 ? 1u : 0u}};
    return region_of(source, read_time_reference(source.bytes(), source.chunks()), channel, window_samples(rate), mix,
                     file, to_frame(from_sec, rate), to_frame(to_sec, rate), stop);
}

RegionPeaks read_dropout_region(const DropoutRecord& record, double margin_sec, std::stop_token stop) {
    SampleSource source(record.source);
    const int rate = source.sample_rate();
    if (rate != record.time.sample_rate)
        throw SampleReadError("its sample rate is no longer " + std::to_string(record.time.sample_rate) + " Hz");
    // The time reference comes from the file as it is now: the plot's axis
    // then shows the file the samples come from.
    const std::uint64_t time_reference = read_time_reference(source.bytes(), source.chunks());
    const auto margin = to_frame(margin_sec, rate);
    return region_of(source, time_reference, record.source_channel, record.window_samples, record.mix, record.source,
                     record.first_frame - std::min(record.first_frame, margin), record.end_frame + margin, stop);
}

bool region_holds_dropout(const RegionPeaks& region, const WindowSpan& span, float dead_level) {
    if (span.first < region.first_window) return false;
    for (std::uint64_t w = span.first; w < span.end; ++w) {
        const std::uint64_t i = w - region.first_window;
        if (i >= region.input_peaks.size()) return false;
        if (!(region.input_peaks[i] <= dead_level)) return false;
    }
    return true;
}

std::optional<std::pair<std::size_t, std::size_t>> samples_of(const RegionPeaks& region, const DropoutRecord& record) {
    if (record.first_frame < region.first_frame || record.end_frame < record.first_frame) return std::nullopt;
    const std::uint64_t first = record.first_frame - region.first_frame;
    const std::uint64_t end = record.end_frame - region.first_frame;
    if (end > region.input_samples.size()) return std::nullopt;
    return std::pair{static_cast<std::size_t>(first), static_cast<std::size_t>(end)};
}

bool region_holds_samples(const RegionPeaks& region, const DropoutRecord& record) {
    const auto span = samples_of(region, record);
    if (!span || span->first == span->second) return false;
    const auto first = region.input_samples.begin() + static_cast<std::ptrdiff_t>(span->first);
    const auto end = region.input_samples.begin() + static_cast<std::ptrdiff_t>(span->second);
    switch (record.kind) {
        case FindingKind::clipping: {
            float peak = 0.0f;
            for (auto it = first; it != end; ++it) peak = std::max(peak, std::fabs(*it));
            return peak == record.peak;
        }
        case FindingKind::held_sample: return std::all_of(first, end, [&](float s) { return s == record.value; });
        // Read on the file's first channel, which a write gap silences too.
        case FindingKind::write_gap: return std::all_of(first, end, [](float s) { return s == 0.0f; });
        case FindingKind::dropout: break;
    }
    return false;
}

}  // namespace gapwarden
