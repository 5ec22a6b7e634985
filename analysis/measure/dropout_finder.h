// Finds the dropout runs of input channels as their window peaks stream
// past, each held against the level of the mix it is compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/measure/window_peaks.h"
#include "analysis/text/analysis_base.h"

namespace gapwarden {

// Window length in samples: window_ms (20 unless tuned) with the fraction
// cut off, at least 1.
std::uint64_t window_samples(int sample_rate, double window_ms = WINDOW_MS);
// Shortest dropout, in windows of window_samples(sample_rate, window_ms).
std::uint64_t min_dead_windows(int sample_rate, double min_dropout_sec = MIN_DROPOUT_SEC, double window_ms = WINDOW_MS);

// What makes a dropout: an input at or below dead_level while the mix is
// above active_level, for at least min_dead_windows windows; an input dead
// in more than max_dead_fraction of its windows is unused instead.
struct FinderRule {
    float dead_level = DEAD_THRESHOLD;
    float active_level = ACTIVE_THRESHOLD;
    std::uint64_t min_dead_windows = 1;
    double max_dead_fraction = MAX_DEAD_FRACTION;
};

// A stretch of windows [start, end) where an input was dead under a live mix.
// end equal to the number of windows means it lasted to the end of the file.
// peak is the loudest of its windows' peaks; zero_windows counts the
// windows whose samples were all exactly zero (a peak of 0).
struct DropoutRun {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    float peak = 0.0f;
    std::uint64_t zero_windows = 0;
    bool operator==(const DropoutRun&) const = default;
};

struct ChannelFindings {
    std::size_t channel = 0;
    bool unused = false;           // dead in more than the unused share of its windows
    std::vector<DropoutRun> runs;  // by time; empty when unused
    bool operator==(const ChannelFindings&) const = default;
};

// The runs of a set of inputs, one window at a time. Each window is decided
// when it arrives; per input only the run in progress, the runs long enough
// to report and the count of dead windows are kept, so memory depends on the
// inputs and the dropouts, never on the length of the recording. Whether an
// input is unused is known only at the end.
class RunFinder {
public:
    // channels names each input in the findings, in order.
    RunFinder(std::vector<std::size_t> channels, const FinderRule& rule);

    // One window: each input's peak and the level of the mix it is held
    // against, in the order of channels. A NaN level is never active, a NaN
    // peak never dead.
    void window(const float* input_peaks, const float* mix_levels);
    std::uint64_t windows() const { return n_windows_; }

    // After the last window: the findings of each input, in order. The last
    // window counts whole, even when it was short.
    std::vector<ChannelFindings> finish() const;

    // Bytes held for the runs found so far, for checks that memory stays flat.
    std::size_t held_bytes() const;

private:
    struct Input {
        std::size_t channel = 0;
        bool in_dropout = false;
        std::uint64_t drop_start = 0;
        float drop_peak = 0.0f;
        std::uint64_t drop_zero = 0;
        std::uint64_t n_dead = 0;
        std::vector<DropoutRun> runs;
    };

    FinderRule rule_;
    std::uint64_t n_windows_ = 0;
    std::vector<Input> inputs_;
};

// Which channels of a recording carry the mix and which are inputs. Without
// mix channels every input counts as held against a live mix, unless
// against_others: then each input is held against the loudest of the other
// inputs (a recording without a mix: the scene is live while another
// microphone hears it).
struct ChannelRoles {
    std::vector<std::size_t> mix;
    std::vector<std::size_t> inputs;
    bool against_others = false;
};

// The loudest of a window's input peaks, to hold each input against the
// loudest of the others: a NaN anywhere else makes the level NaN (never
// active), no other input at all makes it silent.
class LoudestInputs {
public:
    void reset();
    // One input's peak; who names it (a file and a channel).
    void add(float peak, std::size_t who, std::size_t channel);
    std::size_t count() const { return count_; }
    float others_than(float own, std::size_t who, std::size_t channel) const;

private:
    float top_ = 0.0f;
    float second_ = 0.0f;
    std::size_t top_who_ = 0;
    std::size_t top_channel_ = 0;
    bool has_top_ = false;
    std::size_t nans_ = 0;
    std::size_t count_ = 0;
};

// The recorder's layout: the mix on the first two channels (a mono file's one
// channel), the inputs after them.
ChannelRoles standard_roles(std::size_t n_channels);

// The mix level of one window: the largest peak of the mix channels, NaN
// when any is NaN; with no mix channels, a level every rule calls active.
float mix_level_of(const float* peaks, const std::vector<std::size_t>& mix);

// The runs of one recording's inputs against its own mix channels, from the
// window peaks of all its channels.
class DropoutFinder final : public WindowSink {
public:
    // The recorder's layout and the standard levels.
    DropoutFinder(std::size_t n_channels, std::uint64_t min_dead_win);
    DropoutFinder(ChannelRoles roles, const FinderRule& rule);

    void window(const float* peaks) override;
    std::uint64_t windows() const { return runs_.windows(); }
    // The findings of each input channel, in the order of the roles.
    std::vector<ChannelFindings> finish() const { return runs_.finish(); }
    std::size_t held_bytes() const { return runs_.held_bytes(); }

private:
    ChannelRoles roles_;
    RunFinder runs_;
    LoudestInputs loudest_;
    std::vector<float> input_peaks_;
    std::vector<float> mix_levels_;
};

}  // namespace gapwarden
