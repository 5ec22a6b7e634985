#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis_base.h"
#include "window_peaks.h"

namespace gapwarden {

// Window length from the rate alone: 20 ms with the fraction cut off, at least 1.
std::uint64_t window_samples(int sample_rate);
// Shortest dropout, in windows of window_samples(sample_rate).
std::uint64_t min_dead_windows(int sample_rate);

// A stretch of windows [start, end) where an input was dead under a live mix.
// end equal to the number of windows means it lasted to the end of the file.
struct DropoutRun {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const DropoutRun&) const = default;
};

struct ChannelFindings {
    std::size_t channel = 0;
    bool unused = false;  // dead in more than MAX_DEAD_FRACTION of its windows
    std::vector<DropoutRun> runs;  // by time; empty when unused
    bool operator==(const ChannelFindings&) const = default;
};

// Finds the dropout runs of every input channel while the window peaks
// stream past, one window at a time. Each window is decided when it arrives
// (mix active, input dead); per channel only the run in progress, the runs
// long enough to report and the count of dead windows are kept, so memory
// depends on the channels and the dropouts, never on the length of the
// recording. Whether a channel is unused is known only at the end.
class DropoutFinder final : public WindowSink {
public:
    DropoutFinder(std::size_t n_channels, std::uint64_t min_dead_win);

    void window(const float* peaks) override;
    std::uint64_t windows() const { return n_windows_; }

    // After the last window: the findings of each input channel in channel
    // order. The last window counts whole, even when it was short.
    std::vector<ChannelFindings> finish() const;

    // Bytes held for the runs found so far, for checks that memory stays flat.
    std::size_t held_bytes() const;

private:
    struct Input {
        bool in_dropout = false;
        std::uint64_t drop_start = 0;
        std::uint64_t n_dead = 0;
        std::vector<DropoutRun> runs;
    };

    std::uint64_t min_dead_win_;
    std::uint64_t n_windows_ = 0;
    std::vector<Input> inputs_;  // channels FIRST_INPUT_CHANNEL and after
};

}  // namespace gapwarden
