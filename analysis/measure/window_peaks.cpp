// The peak table and its cursor.
#include "analysis/measure/window_peaks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gapwarden {

WindowPeakMeter::WindowPeakMeter(std::size_t n_channels, std::uint64_t win_samples)
    : n_channels_(n_channels), cursor_(win_samples), peak_(n_channels, 0.0f), nan_(n_channels, 0) {}

std::size_t WindowPeakMeter::process(const float* frames, std::size_t n_frames, WindowSink& sink) {
    return cursor_.split(
        n_frames,
        [&](std::size_t first, std::size_t take) {
            for (std::size_t c = 0; c < n_channels_; ++c) {
                // std::max would drop a NaN; it is tracked on the side so that it
                // survives: a window with a NaN sample is neither dead nor live.
                float m = peak_[c];
                unsigned char nan = 0;
                const float* x = frames + first * n_channels_ + c;
                for (std::size_t i = 0; i < take; ++i) {
                    const float a = std::fabs(x[i * n_channels_]);
                    m = a > m ? a : m;
                    nan |= static_cast<unsigned char>(a != a);
                }
                peak_[c] = m;
                nan_[c] |= nan;
            }
        },
        [&] { close_window(sink); });
}

void WindowPeakMeter::finish(WindowSink& sink) {
    cursor_.finish([&] { close_window(sink); });
}

void WindowPeakMeter::close_window(WindowSink& sink) {
    for (std::size_t c = 0; c < n_channels_; ++c)
        if (nan_[c]) peak_[c] = std::numeric_limits<float>::quiet_NaN();
    sink.window(peak_.data());
    std::fill(peak_.begin(), peak_.end(), 0.0f);
    std::fill(nan_.begin(), nan_.end(), 0);
}

}  // namespace gapwarden
