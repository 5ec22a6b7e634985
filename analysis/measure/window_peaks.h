// Window peaks as they stream, and the table that keeps them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gapwarden {

// Receives the window peaks of a recording one window at a time, in order:
// n_channels floats per call, valid only during the call.
class WindowSink {
public:
    virtual ~WindowSink() = default;
    virtual void window(const float* peaks) = 0;
};

// Window peaks of every channel: n_windows rows of n_channels 32-bit floats,
// the largest absolute sample of the channel within the window. A window
// holding a NaN sample has a NaN peak.
class PeakTable : public WindowSink {
public:
    explicit PeakTable(std::size_t n_channels = 0) : n_channels_(n_channels) {}

    std::size_t channels() const { return n_channels_; }
    std::size_t windows() const { return n_channels_ == 0 ? 0 : values_.size() / n_channels_; }
    float at(std::size_t window, std::size_t channel) const { return values_[window * n_channels_ + channel]; }
    void window(const float* peaks) override { values_.insert(values_.end(), peaks, peaks + n_channels_); }

private:
    std::size_t n_channels_;
    std::vector<float> values_;
};

// Where a stream of frames stands within its current window. Blocks of any
// length are cut at window boundaries, so a window may span several blocks.
class WindowCursor {
public:
    explicit WindowCursor(std::uint64_t win_samples) : win_samples_(win_samples) {}

    // Calls fold(first_frame, n_frames) for each piece of a block that lies
    // within one window and close() each time a window is full. Returns how
    // many windows the block completed.
    template <typename Fold, typename Close>
    std::size_t split(std::size_t n_frames, Fold&& fold, Close&& close) {
        std::size_t completed = 0;
        std::size_t offset = 0;
        while (offset < n_frames) {
            const auto take =
                static_cast<std::size_t>(std::min<std::uint64_t>(n_frames - offset, win_samples_ - filled_));
            fold(offset, take);
            offset += take;
            filled_ += take;
            if (filled_ == win_samples_) {
                close();
                filled_ = 0;
                ++completed;
            }
        }
        return completed;
    }

    // Calls close() for a last, shorter window if frames are left over.
    template <typename Close>
    void finish(Close&& close) {
        if (filled_ == 0) return;
        close();
        filled_ = 0;
    }

    // Frames of the current window seen so far.
    std::uint64_t filled() const { return filled_; }

private:
    std::uint64_t win_samples_;
    std::uint64_t filled_ = 0;  // frames of the current window seen so far
};

// Measures window peaks from interleaved float frames that arrive in blocks
// of any length; a window may span several blocks.
class WindowPeakMeter {
public:
    WindowPeakMeter(std::size_t n_channels, std::uint64_t win_samples);

    // Returns how many windows the block completed.
    std::size_t process(const float* frames, std::size_t n_frames, WindowSink& sink);
    // Completes a last, shorter window if samples are left over.
    void finish(WindowSink& sink);

private:
    void close_window(WindowSink& sink);

    std::size_t n_channels_;
    WindowCursor cursor_;
    std::vector<float> peak_;         // running maximum of |x| per channel
    std::vector<unsigned char> nan_;  // whether a NaN was seen, per channel
};

}  // namespace gapwarden
