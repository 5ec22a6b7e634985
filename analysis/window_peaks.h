#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gapwarden {

// Window peaks of every channel: n_windows rows of n_channels 32-bit floats,
// the largest absolute sample of the channel within the window. A window
// holding a NaN sample has a NaN peak.
class PeakTable {
public:
    explicit PeakTable(std::size_t n_channels = 0) : n_channels_(n_channels) {}

    std::size_t channels() const { return n_channels_; }
    std::size_t windows() const { return n_channels_ == 0 ? 0 : values_.size() / n_channels_; }
    float at(std::size_t window, std::size_t channel) const {
        return values_[window * n_channels_ + channel];
    }
    void reserve_windows(std::size_t n) { values_.reserve(n * n_channels_); }
    void append_window(const float* peaks) { values_.insert(values_.end(), peaks, peaks + n_channels_); }

private:
    std::size_t n_channels_;
    std::vector<float> values_;
};

// Measures window peaks from interleaved float frames that arrive in blocks
// of any length; a window may span several blocks.
class WindowPeakMeter {
public:
    WindowPeakMeter(std::size_t n_channels, std::uint64_t win_samples);

    // Returns how many windows the block completed.
    std::size_t process(const float* frames, std::size_t n_frames, PeakTable& table);
    // Completes a last, shorter window if samples are left over.
    void finish(PeakTable& table);

private:
    void close_window(PeakTable& table);

    std::size_t n_channels_;
    std::uint64_t win_samples_;
    std::uint64_t filled_ = 0;       // frames of the current window seen so far
    std::vector<float> peak_;        // running maximum of |x| per channel
    std::vector<unsigned char> nan_; // whether a NaN was seen, per channel
};

}  // namespace gapwarden
