// The peak measurement loops: raw bytes straight to the meter, or every sample through float.
#include "analysis/measure/measure_peaks.h"

#include <algorithm>
#include <optional>

#include "analysis/measure/raw_peaks.h"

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

// Passes the windows the meter closes on to the fault scanner too, which
// decides by their peaks where to look for clipped samples.
class FaultTee final : public WindowSink {
public:
    FaultTee(WindowSink& next, FaultScanner& faults) : next_(next), faults_(faults) {}
    void window(const float* peaks) override {
        faults_.window_closed(peaks);
        next_.window(peaks);
    }

private:
    WindowSink& next_;
    FaultScanner& faults_;
};

// The block the meter has measured, handed to the fault scanner with the
// peaks of the window left open.
void scan_block(FaultScanner& faults, const RawPeakMeter& meter, const unsigned char* block, std::size_t frames,
                std::vector<float>& open) {
    faults.process(block, frames, meter.open_peaks(open.data()) ? open.data() : nullptr);
}

// The block loop both readers share: reads until the source is exhausted,
// feeds the meter, reports progress per block of windows, checks for a stop
// before every block. read(block) fills a block and returns its frames;
// process(block, frames) measures them. Blocks are read on the worker's own
// thread, into one buffer that stays in the cache: the source asks the
// kernel for the stretch ahead as it goes, which keeps a disk busy without a
// second thread to hand every block over to.
template <class Read, class Process, class Meter>
std::uint64_t run_blocks(SampleSource& source, std::uint64_t win_samples, const ProgressCallback& progress,
                         const std::stop_token& stop, BlockBuffer& buffer, std::size_t block_bytes, Read&& read,
                         Process&& process, Meter& meter, CountingSink& sink) {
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
    unsigned char* block = buffer.bytes(block_bytes);
    for (;;) {
        if (stop.stop_requested()) throw AnalysisCancelled();
        const std::size_t got = read(block);
        if (got == 0) break;
        process(block, got);
        n_samples += got;
        report();
    }
    meter.finish(sink);
    report();
    return n_samples;
}

// Block sizes are kept to whole floats, so that a block of stored bytes and
// one of floats share the buffer's alignment.
std::size_t aligned(std::size_t bytes) { return (bytes + alignof(float) - 1) / alignof(float) * alignof(float); }

}  // namespace

std::optional<FaultScanner> fault_scanner_for(const SampleSource& source, std::uint64_t win_samples,
                                              const FaultRule& rule, const PeakReading& how) {
    const auto raw = source.raw_format();
    if (!rule.any() || !raw || how.reader != PeakReader::fastest || source.channels() <= 0) return std::nullopt;
    return std::optional<FaultScanner>(std::in_place, *raw, static_cast<std::size_t>(source.channels()), win_samples,
                                       rule);
}

std::uint64_t measure_peaks(SampleSource& source, std::uint64_t win_samples, WindowSink& sink, BlockBuffer& buffer,
                            const ProgressCallback& progress, const std::stop_token& stop, const PeakReading& how,
                            FaultScanner* faults) {
    const auto channels = static_cast<std::size_t>(source.channels());
    CountingSink counting(sink);
    if (const auto raw = source.meter_format(); raw && how.reader == PeakReader::fastest) {
        const std::size_t frame_bytes = source.meter_bytes_per_frame();
        const std::size_t block_frames = std::max<std::size_t>(1, how.block_bytes / frame_bytes);
        RawPeakMeter meter(*raw, channels, win_samples);
        const auto read = [&source, block_frames](unsigned char* block) {
            return source.read_meter(block, block_frames);
        };
        if (faults) {
            FaultTee tee(counting, *faults);
            std::vector<float> open(channels);
            return run_blocks(
                source, win_samples, progress, stop, buffer, aligned(block_frames * frame_bytes), read,
                [&](const unsigned char* block, std::size_t got) {
                    meter.process(block, got, tee);
                    scan_block(*faults, meter, block, got, open);
                },
                meter, counting);
        }
        return run_blocks(
            source, win_samples, progress, stop, buffer, aligned(block_frames * frame_bytes), read,
            [&](const unsigned char* block, std::size_t got) { meter.process(block, got, counting); }, meter, counting);
    }
    const std::size_t block_frames = std::max<std::size_t>(1, how.block_bytes / sizeof(float) / channels);
    WindowPeakMeter meter(channels, win_samples);
    return run_blocks(
        source, win_samples, progress, stop, buffer, block_frames * channels * sizeof(float),
        [&source, block_frames](unsigned char* block) {
            return source.read(reinterpret_cast<float*>(block), block_frames);
        },
        [&](const unsigned char* block, std::size_t got) {
            meter.process(reinterpret_cast<const float*>(block), got, counting);
        },
        meter, counting);
}

// ---------------------------------------------------------------------------
// One block at a time

struct PeakStream::Meter {
    std::optional<RawPeakMeter> raw;
    std::optional<WindowPeakMeter> floats;
    std::uint64_t win_samples = 0;
    std::optional<FaultScanner> faults;
    std::vector<float> open;
};

PeakStream::PeakStream(SampleSource& source, std::uint64_t win_samples, const PeakReading& how)
    : source_(source), meter_(std::make_unique<Meter>()) {
    const auto channels = static_cast<std::size_t>(source.channels());
    meter_->win_samples = win_samples;
    if (const auto raw = source.meter_format(); raw && how.reader == PeakReader::fastest)
        meter_->raw.emplace(*raw, channels, win_samples);
    else
        meter_->floats.emplace(channels, win_samples);
}

PeakStream::~PeakStream() = default;

std::size_t PeakStream::block_bytes(std::size_t max_frames) const {
    return meter_->raw ? aligned(max_frames * source_.meter_bytes_per_frame())
                       : max_frames * static_cast<std::size_t>(source_.channels()) * sizeof(float);
}

void PeakStream::scan_faults(const FaultRule& rule) {
    if (!meter_->raw) return;
    meter_->faults = fault_scanner_for(source_, meter_->win_samples, rule);
    meter_->open.resize(static_cast<std::size_t>(source_.channels()));
}

std::optional<FaultFindings> PeakStream::fault_findings() {
    if (!meter_->faults) return std::nullopt;
    return meter_->faults->finish();
}

bool PeakStream::step(std::size_t max_frames, BlockBuffer& buffer, WindowSink& sink) {
    if (finished_) return false;
    unsigned char* block = buffer.bytes(block_bytes(max_frames));
    std::size_t got = 0;
    if (meter_->raw) {
        got = source_.read_meter(block, max_frames);
        if (got > 0) {
            if (meter_->faults) {
                FaultTee tee(sink, *meter_->faults);
                meter_->raw->process(block, got, tee);
                scan_block(*meter_->faults, *meter_->raw, block, got, meter_->open);
            } else {
                meter_->raw->process(block, got, sink);
            }
        }
    } else {
        auto* floats = reinterpret_cast<float*>(block);
        got = source_.read(floats, max_frames);
        if (got > 0) meter_->floats->process(floats, got, sink);
    }
    if (got == 0) {
        if (meter_->raw)
            meter_->raw->finish(sink);
        else
            meter_->floats->finish(sink);
        finished_ = true;
        return false;
    }
    frames_read_ += got;
    return true;
}

}  // namespace gapwarden
