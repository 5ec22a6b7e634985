#include "measure_peaks.h"

#include <algorithm>
#include <vector>

#include "raw_peaks.h"

namespace gapwarden {

namespace {

// Bytes read per block: large sequential reads, little memory.
constexpr std::size_t BLOCK_BYTES = std::size_t{4} << 20;

// The block loop both readers share: reads until the source is exhausted,
// feeds the meter, reports progress per block of windows, checks for a stop
// before every read.
template <class ReadBlock, class Meter>
void run_blocks(SampleSource& source, std::uint64_t win_samples, const ProgressCallback& progress,
                const std::stop_token& stop, ReadBlock&& read_block, Meter& meter,
                MeasuredAudio& audio) {
    const auto channels = static_cast<std::size_t>(source.channels());
    const std::uint64_t claimed_windows = source.frames() / win_samples + 1;
    // A header may claim more frames than the file can hold; no encoding
    // packs more than eight samples into a byte.
    const std::uint64_t possible_windows = source.file_size() * 8 / channels / win_samples + 1;
    const std::uint64_t expected_windows = (source.frames() + win_samples - 1) / win_samples;
    audio.peaks.reserve_windows(static_cast<std::size_t>(std::min(claimed_windows, possible_windows)));

    const bool reports_progress = progress && channels > FIRST_INPUT_CHANNEL;
    std::uint64_t reported = 0;
    // A block holds many windows; once a stop is requested the rest of them
    // are not reported, and the next block check ends the measurement.
    auto report = [&] {
        if (!reports_progress) return;
        for (const std::size_t done = audio.peaks.windows();
             reported < done && reported < expected_windows && !stop.stop_requested(); ++reported)
            progress(static_cast<double>(reported) / static_cast<double>(expected_windows));
    };
    for (;;) {
        if (stop.stop_requested()) throw AnalysisCancelled();
        const std::size_t got = read_block();
        if (got == 0) break;
        audio.n_samples += got;
        report();
    }
    meter.finish(audio.peaks);
    report();
}

}  // namespace

MeasuredAudio measure_peaks(SampleSource& source, std::uint64_t win_samples,
                            const ProgressCallback& progress, const std::stop_token& stop,
                            PeakReader reader) {
    const auto channels = static_cast<std::size_t>(source.channels());
    MeasuredAudio audio{PeakTable(channels), 0};
    // A small file gets a block no larger than it could fill: no encoding
    // packs more than eight samples into a byte.
    const std::uint64_t possible_frames = source.file_size() * 8 / channels + 1;
    const auto fitting = [&](std::size_t frames) {
        return static_cast<std::size_t>(std::min<std::uint64_t>(frames, possible_frames));
    };

    if (const auto raw = source.raw_format(); raw && reader == PeakReader::fastest) {
        const std::size_t frame_bytes = source.raw_bytes_per_frame();
        const std::size_t block_frames = fitting(std::max<std::size_t>(1, BLOCK_BYTES / frame_bytes));
        std::vector<unsigned char> block(block_frames * frame_bytes);
        RawPeakMeter meter(*raw, channels, win_samples);
        run_blocks(
            source, win_samples, progress, stop,
            [&] {
                const std::size_t got = source.read_raw(block.data(), block_frames);
                meter.process(block.data(), got, audio.peaks);
                return got;
            },
            meter, audio);
    } else {
        const std::size_t block_frames =
            fitting(std::max<std::size_t>(1, BLOCK_BYTES / sizeof(float) / channels));
        std::vector<float> block(block_frames * channels);
        WindowPeakMeter meter(channels, win_samples);
        run_blocks(
            source, win_samples, progress, stop,
            [&] {
                const std::size_t got = source.read(block.data(), block_frames);
                meter.process(block.data(), got, audio.peaks);
                return got;
            },
            meter, audio);
    }
    return audio;
}

}  // namespace gapwarden
