// The run finder: dead windows held against the mix, turned into runs.
#include "analysis/measure/dropout_finder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gapwarden {

// Finds dropouts from one peak per channel and measuring window. DropoutFinder::window picks out
// the input peaks, sets a mix level beside each, either from the mix channels or through
// LoudestInputs from the other inputs, and hands both to RunFinder, which tracks one open run per
// input. Windows have to come in time order without gaps, because RunFinder numbers them by
// counting its calls. RunFinder::finish then turns the collected state into findings per input.
// The length helpers here convert milliseconds and seconds into the samples and windows that the
// rule counts in.
std::uint64_t window_samples(int sample_rate, double window_ms) {
    // At 20 ms, rate x 20 is an exact integer and the division by 1000 one
    // double operation.
    const double exact = static_cast<double>(sample_rate) * window_ms / 1000.0;
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(exact));
}

std::uint64_t min_dead_windows(int sample_rate, double min_dropout_sec, double window_ms) {
    // Rounds up, so a run that passes is no shorter than asked for. At 48 kHz with 20 ms windows
    // of 960 samples, 0.3 s gives 14400 / 960 = 15 windows, and 0.31 s gives 15.5, hence 16.
    return static_cast<std::uint64_t>(
        std::ceil(min_dropout_sec * sample_rate / static_cast<double>(window_samples(sample_rate, window_ms))));
}

RunFinder::RunFinder(std::vector<std::size_t> channels, const FinderRule& rule) : rule_(rule) {
    inputs_.reserve(channels.size());
    for (const std::size_t channel : channels) inputs_.push_back(Input{channel, false, 0, 0.0f, 0, 0, {}});
}

void RunFinder::window(const float* input_peaks, const float* mix_levels) {
    const std::uint64_t w = n_windows_++;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        Input& in = inputs_[i];
        // NaN <= level is false: a NaN window is never dead; a NaN mix is
        // never active.
        const bool dead = input_peaks[i] <= rule_.dead_level;
        // Counts dead windows whatever the mix does, since finish judges an unused input by its
        // whole length.
        in.n_dead += dead;
        const bool flagged = dead && mix_levels[i] > rule_.active_level;
        if (flagged && !in.in_dropout) {
            in.in_dropout = true;
            in.drop_start = w;
            in.drop_peak = input_peaks[i];
            in.drop_zero = input_peaks[i] == 0.0f;
        } else if (flagged) {
            in.drop_peak = std::max(in.drop_peak, input_peaks[i]);
            in.drop_zero += input_peaks[i] == 0.0f;
        } else if (in.in_dropout) {
            in.in_dropout = false;
            if (w - in.drop_start >= rule_.min_dead_windows)
                in.runs.push_back({in.drop_start, w, in.drop_peak, in.drop_zero});
        }
    }
}

// Changes nothing in the finder: a run still open at the last window is closed only in the
// returned copy.
std::vector<ChannelFindings> RunFinder::finish() const {
    std::vector<ChannelFindings> all;
    all.reserve(inputs_.size());
    const std::uint64_t n = n_windows_;
    for (const Input& in : inputs_) {
        ChannelFindings findings;
        findings.channel = in.channel;
        // The divisor is at least 1, so a recording without windows gives 0 instead of 0 / 0.
        const double dead_fraction =
            static_cast<double>(in.n_dead) / static_cast<double>(std::max<std::uint64_t>(n, 1));
        // Strictly above: with a limit of 0.95, 95 dead windows of 100 still count as used. An
        // unused input is returned without its runs.
        if (dead_fraction > rule_.max_dead_fraction) {
            findings.unused = true;
        } else {
            findings.runs = in.runs;
            if (in.in_dropout && n - in.drop_start >= rule_.min_dead_windows)
                findings.runs.push_back({in.drop_start, n, in.drop_peak, in.drop_zero});
        }
        all.push_back(std::move(findings));
    }
    return all;
}

std::size_t RunFinder::held_bytes() const {
    // Capacity, not size, because memory reserved but not yet filled is held as well.
    std::size_t bytes = inputs_.capacity() * sizeof(Input);
    for (const Input& in : inputs_) bytes += in.runs.capacity() * sizeof(DropoutRun);
    return bytes;
}

ChannelRoles standard_roles(std::size_t n_channels) {
    ChannelRoles roles;
    for (std::size_t c = 0; c < n_channels; ++c) (c < FIRST_INPUT_CHANNEL ? roles.mix : roles.inputs).push_back(c);
    return roles;
}

float mix_level_of(const float* peaks, const std::vector<std::size_t>& mix) {
    // Infinity lies above any finite level, so without a mix the condition holds in every window.
    if (mix.empty()) return std::numeric_limits<float>::infinity();
    float level = peaks[mix.front()];
    for (std::size_t i = 1; i < mix.size(); ++i) level = mix_level(level, peaks[mix[i]]);
    return level;
}

void LoudestInputs::reset() {
    top_ = second_ = -std::numeric_limits<float>::infinity();
    has_top_ = false;
    nans_ = 0;
    count_ = 0;
}

void LoudestInputs::add(float peak, std::size_t who, std::size_t channel) {
    ++count_;
    // NaNs are counted apart, because every comparison with one is false and it would otherwise
    // vanish unnoticed.
    if (std::isnan(peak)) {
        ++nans_;
        return;
    }
    // has_top_ lets the first peak in even if it is minus infinity. A peak equal to the top goes
    // to second_, so the top input still sees its equal.
    if (!has_top_ || peak > top_) {
        second_ = top_;
        top_ = peak;
        top_who_ = who;
        top_channel_ = channel;
        has_top_ = true;
    } else if (peak > second_) {
        second_ = peak;
    }
}

float LoudestInputs::others_than(float own, std::size_t who, std::size_t channel) const {
    // An input alone has nothing to be held against; 0 is not above any level that level_gain
    // gives, so it gets no dropouts.
    if (count_ <= 1) return 0.0f;
    // The input's own NaN is left out of the count. A NaN in another input makes the answer NaN,
    // which RunFinder treats as not live.
    if (nans_ - (std::isnan(own) ? 1u : 0u) > 0) return std::numeric_limits<float>::quiet_NaN();
    // With peaks 0.5, 0.2 and 0, the first input gets 0.2 and the other two get 0.5.
    return has_top_ && top_who_ == who && top_channel_ == channel ? second_ : top_;
}

namespace {

FinderRule standard_rule(std::uint64_t min_dead_win) {
    FinderRule rule;
    rule.min_dead_windows = min_dead_win;
    return rule;
}

}  // namespace

DropoutFinder::DropoutFinder(std::size_t n_channels, std::uint64_t min_dead_win)
    : DropoutFinder(standard_roles(n_channels), standard_rule(min_dead_win)) {}

DropoutFinder::DropoutFinder(ChannelRoles roles, const FinderRule& rule)
    : roles_(std::move(roles)),
      runs_(roles_.inputs, rule),
      input_peaks_(roles_.inputs.size()),
      mix_levels_(roles_.inputs.size()) {}

void DropoutFinder::window(const float* peaks) {
    if (roles_.inputs.empty()) {
        // The window is still counted; the null pointers are not read, as there are no inputs to
        // loop over.
        runs_.window(nullptr, nullptr);
        return;
    }
    for (std::size_t i = 0; i < roles_.inputs.size(); ++i) input_peaks_[i] = peaks[roles_.inputs[i]];
    if (roles_.against_others) {
        loudest_.reset();
        // All peaks go in before the first question, since the loudest is known only after the
        // last one.
        for (std::size_t i = 0; i < roles_.inputs.size(); ++i) loudest_.add(input_peaks_[i], 0, i);
        for (std::size_t i = 0; i < roles_.inputs.size(); ++i)
            mix_levels_[i] = loudest_.others_than(input_peaks_[i], 0, i);
    } else {
        std::fill(mix_levels_.begin(), mix_levels_.end(), mix_level_of(peaks, roles_.mix));
    }
    runs_.window(input_peaks_.data(), mix_levels_.data());
}

}  // namespace gapwarden
