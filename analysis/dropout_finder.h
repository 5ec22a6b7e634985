#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "window_peaks.h"

namespace gapwarden {

struct WindowGeometry {
    std::uint64_t win_samples = 1;   // samples per window (the last may be shorter)
    std::uint64_t n_windows = 0;
    std::uint64_t min_dead_win = 1;  // shortest dropout, in windows
};

// Window length from the rate alone: 20 ms with the fraction cut off, at least 1.
std::uint64_t window_samples(int sample_rate);
WindowGeometry window_geometry(int sample_rate, std::uint64_t n_samples);

// Whether the mix (the larger of channels 0 and 1, or channel 0 alone in a
// mono file) is above the activity threshold, per window.
std::vector<unsigned char> mix_activity(const PeakTable& peaks);

// A stretch of windows [start, end) where an input was dead under a live mix.
// end == n_windows means it lasted to the end of the file.
struct DropoutRun {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const DropoutRun&) const = default;
};

struct ChannelFindings {
    bool unused = false;  // dead in more than MAX_DEAD_FRACTION of its windows
    std::vector<DropoutRun> runs;
};

// Looks at one input channel's windows.
ChannelFindings find_channel_dropouts(const PeakTable& peaks, std::size_t channel,
                                      const std::vector<unsigned char>& mix_active,
                                      std::uint64_t min_dead_win);

}  // namespace gapwarden
