// The peak measurement loops: raw bytes straight to the meter, or every sample through float.
#include "analysis/measure_peaks.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "analysis/raw_peaks.h"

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

// Reads blocks on a thread of its own, one block ahead of the caller, into
// two halves of one buffer taken in turn: while the caller measures one
// block the next is being read. A read failure reaches the caller with the
// block it would have filled.
template <class Read>
class ReadAhead {
public:
    ReadAhead(unsigned char* first, unsigned char* second, Read read)
        : read_(std::move(read)),
          slots_{Slot{first, false, 0, nullptr}, Slot{second, false, 0, nullptr}},
          reader_([this](std::stop_token stop) { run(stop); }) {}

    // Waits for the next block; its frames (0 at the end) and where they are.
    std::size_t next(const unsigned char*& data) {
        Slot& s = slots_[taken_];
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return s.full; });
        if (s.error) std::rethrow_exception(s.error);
        data = s.data;
        return s.frames;
    }
    // The block from next() is measured; its half may be read into again.
    void done() {
        {
            std::lock_guard lock(mutex_);
            slots_[taken_].full = false;
        }
        changed_.notify_all();
        taken_ ^= 1;
    }

private:
    struct Slot {
        unsigned char* data;
        bool full = false;
        std::size_t frames = 0;
        std::exception_ptr error;
    };

    void run(std::stop_token stop) {
        for (std::size_t k = 0;; k ^= 1) {
            Slot& s = slots_[k];
            {
                std::unique_lock lock(mutex_);
                if (!changed_.wait(lock, stop, [&] { return !s.full; })) return;
            }
            std::size_t frames = 0;
            std::exception_ptr error;
            try {
                frames = read_(s.data);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                s.frames = frames;
                s.error = error;
                s.full = true;
            }
            changed_.notify_all();
            if (frames == 0 || error) return;
        }
    }

    Read read_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    Slot slots_[2];
    std::size_t taken_ = 0;
    // Last, so that it is stopped and joined before the rest goes away.
    std::jthread reader_;
};

// Reads each block when the caller asks for it, into one buffer: the same
// steps as ReadAhead without a thread.
template <class Read>
class ReadInTurn {
public:
    ReadInTurn(unsigned char* block, Read read) : block_(block), read_(std::move(read)) {}
    std::size_t next(const unsigned char*& data) {
        data = block_;
        return read_(block_);
    }
    void done() {}

private:
    unsigned char* block_;
    Read read_;
};

// Files this small are read in turn with the measuring: a thread would cost
// more than it saves.
constexpr std::uint64_t READ_AHEAD_MIN_BLOCKS = 8;

// The block loop both readers share: reads until the source is exhausted,
// feeds the meter, reports progress per block of windows, checks for a stop
// before every block. read(block) fills a block and returns its frames;
// process(block, frames) measures them.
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
    const auto measure_all = [&](auto& blocks) {
        for (;;) {
            if (stop.stop_requested()) throw AnalysisCancelled();
            const unsigned char* block = nullptr;
            const std::size_t got = blocks.next(block);
            if (got == 0) break;
            process(block, got);
            blocks.done();
            n_samples += got;
            report();
        }
    };
    if (source.file_size() / block_bytes < READ_AHEAD_MIN_BLOCKS) {
        ReadInTurn blocks(buffer.bytes(block_bytes), read);
        measure_all(blocks);
    } else {
        unsigned char* both = buffer.bytes(2 * block_bytes);
        ReadAhead blocks(both, both + block_bytes, read);
        measure_all(blocks);
    }
    meter.finish(sink);
    report();
    return n_samples;
}

// Block sizes are kept to whole floats, so that either half of a buffer
// holds floats aligned.
std::size_t aligned(std::size_t bytes) { return (bytes + alignof(float) - 1) / alignof(float) * alignof(float); }

}  // namespace

std::uint64_t measure_peaks(SampleSource& source, std::uint64_t win_samples, WindowSink& sink, BlockBuffer& buffer,
                            const ProgressCallback& progress, const std::stop_token& stop, const PeakReading& how) {
    const auto channels = static_cast<std::size_t>(source.channels());
    CountingSink counting(sink);
    if (const auto raw = source.raw_format(); raw && how.reader == PeakReader::fastest) {
        const std::size_t frame_bytes = source.raw_bytes_per_frame();
        const std::size_t block_frames = std::max<std::size_t>(1, how.block_bytes / frame_bytes);
        RawPeakMeter meter(*raw, channels, win_samples);
        return run_blocks(
            source, win_samples, progress, stop, buffer, aligned(block_frames * frame_bytes),
            [&source, block_frames](unsigned char* block) { return source.read_raw(block, block_frames); },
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
};

PeakStream::PeakStream(SampleSource& source, std::uint64_t win_samples, const PeakReading& how)
    : source_(source), meter_(std::make_unique<Meter>()) {
    const auto channels = static_cast<std::size_t>(source.channels());
    if (const auto raw = source.raw_format(); raw && how.reader == PeakReader::fastest)
        meter_->raw.emplace(*raw, channels, win_samples);
    else
        meter_->floats.emplace(channels, win_samples);
}

PeakStream::~PeakStream() = default;

std::size_t PeakStream::block_bytes(std::size_t max_frames) const {
    return meter_->raw ? aligned(max_frames * source_.raw_bytes_per_frame())
                       : max_frames * static_cast<std::size_t>(source_.channels()) * sizeof(float);
}

bool PeakStream::step(std::size_t max_frames, BlockBuffer& buffer, WindowSink& sink) {
    if (finished_) return false;
    unsigned char* block = buffer.bytes(block_bytes(max_frames));
    std::size_t got = 0;
    if (meter_->raw) {
        got = source_.read_raw(block, max_frames);
        if (got > 0) meter_->raw->process(block, got, sink);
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
