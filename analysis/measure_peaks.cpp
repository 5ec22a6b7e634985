#include "measure_peaks.h"

#include <algorithm>

#include "raw_peaks.h"

namespace gapwarden {

namespace {

// Passes windows on and counts them, for the progress reports.
class CountingSink final : public WindowSink {
public:
    explicit CountingSink(WindowSink& next) : next_(next) {}
    void window(const float* peaks) override {
        next_.window(peaks);
        ++count_;
    }
    std::uint64_t count() const { return count_; }

private:
    WindowSink& next_;
    std::uint64_t count_ = 0;
};

// The block loop both readers share: reads until the source is exhausted,
// feeds the meter, reports progress per block of windows, checks for a stop
// before every read.
template <class ReadBlock, class Meter>
std::uint64_t run_blocks(SampleSource& source, std::uint64_t win_samples, const ProgressCallback& progress,
                         const std::stop_token& stop, ReadBlock&& read_block, Meter& meter,
                         CountingSink& sink) {
    const auto channels = static_cast<std::size_t>(source.channels());
    const std::uint64_t expected_windows = (source.frames() + win_samples - 1) / win_samples;
    const bool reports_progress = progress && channels > FIRST_INPUT_CHANNEL;
    std::uint64_t reported = 0;
    // A block holds many windows; once a stop is requested the rest of them
    // are not reported, and the next block check ends the measurement.
    auto report = [&] {
        if (!reports_progress) return;
        for (const std::uint64_t done = sink.count();
             reported < done && reported < expected_windows && !stop.stop_requested(); ++reported)
            progress(static_cast<double>(reported) / static_cast<double>(expected_windows));
    };
    std::uint64_t n_samples = 0;
    for (;;) {
        if (stop.stop_requested()) throw AnalysisCancelled();
        const std::size_t got = read_block();
        if (got == 0) break;
        n_samples += got;
        report();
    }
    meter.finish(sink);
    report();
    return n_samples;
}

}  // namespace

std::uint64_t measure_peaks(SampleSource& source, std::uint64_t win_samples, WindowSink& sink,
                            BlockBuffer& buffer, const ProgressCallback& progress,
                            const std::stop_token& stop, const PeakReading& how) {
    const auto channels = static_cast<std::size_t>(source.channels());
    CountingSink counting(sink);
    if (const auto raw = source.raw_format(); raw && how.reader == PeakReader::fastest) {
        const std::size_t frame_bytes = source.raw_bytes_per_frame();
        const std::size_t block_frames = std::max<std::size_t>(1, how.block_bytes / frame_bytes);
        unsigned char* block = buffer.bytes(block_frames * frame_bytes);
        RawPeakMeter meter(*raw, channels, win_samples);
        return run_blocks(
            source, win_samples, progress, stop,
            [&] {
                const std::size_t got = source.read_raw(block, block_frames);
                meter.process(block, got, counting);
                return got;
            },
            meter, counting);
    }
    const std::size_t block_frames = std::max<std::size_t>(1, how.block_bytes / sizeof(float) / channels);
    auto* block = reinterpret_cast<float*>(buffer.bytes(block_frames * channels * sizeof(float)));
    WindowPeakMeter meter(channels, win_samples);
    return run_blocks(
        source, win_samples, progress, stop,
        [&] {
            const std::size_t got = source.read(block, block_frames);
            meter.process(block, got, counting);
            return got;
        },
        meter, counting);
}

}  // namespace gapwarden
