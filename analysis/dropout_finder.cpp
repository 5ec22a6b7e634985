#include "dropout_finder.h"

#include <algorithm>
#include <cmath>

namespace gapwarden {

std::uint64_t window_samples(int sample_rate) {
    // rate x 20 is an exact integer; the division by 1000 is a double one.
    const double exact = static_cast<double>(static_cast<std::int64_t>(sample_rate) * WINDOW_MS) / 1000.0;
    const auto cut = static_cast<std::uint64_t>(exact);
    return std::max<std::uint64_t>(1, cut);
}

std::uint64_t min_dead_windows(int sample_rate) {
    return static_cast<std::uint64_t>(
        std::ceil(MIN_DROPOUT_SEC * sample_rate / static_cast<double>(window_samples(sample_rate))));
}

DropoutFinder::DropoutFinder(std::size_t n_channels, std::uint64_t min_dead_win)
    : min_dead_win_(min_dead_win),
      inputs_(n_channels > FIRST_INPUT_CHANNEL ? n_channels - FIRST_INPUT_CHANNEL : 0) {}

void DropoutFinder::window(const float* peaks) {
    const std::uint64_t w = n_windows_++;
    if (inputs_.empty()) return;
    // A file with inputs always has both mix channels. A NaN on either makes
    // the level NaN: not active.
    const float left = peaks[MIX_CHANNELS[0]];
    const float right = peaks[MIX_CHANNELS[1]];
    const bool mix_active = mix_level(left, right) > ACTIVE_THRESHOLD;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        Input& in = inputs_[i];
        // NaN <= threshold is false: a NaN window is never dead.
        const bool dead = peaks[FIRST_INPUT_CHANNEL + i] <= DEAD_THRESHOLD;
        in.n_dead += dead;
        const bool flagged = dead && mix_active;
        if (flagged && !in.in_dropout) {
            in.in_dropout = true;
            in.drop_start = w;
        } else if (!flagged && in.in_dropout) {
            in.in_dropout = false;
            if (w - in.drop_start >= min_dead_win_) in.runs.push_back({in.drop_start, w});
        }
    }
}

std::vector<ChannelFindings> DropoutFinder::finish() const {
    std::vector<ChannelFindings> all;
    all.reserve(inputs_.size());
    const std::uint64_t n = n_windows_;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        const Input& in = inputs_[i];
        ChannelFindings findings;
        findings.channel = FIRST_INPUT_CHANNEL + i;
        const double dead_fraction =
            static_cast<double>(in.n_dead) / static_cast<double>(std::max<std::uint64_t>(n, 1));
        if (dead_fraction > MAX_DEAD_FRACTION) {
            findings.unused = true;
        } else {
            findings.runs = in.runs;
            if (in.in_dropout && n - in.drop_start >= min_dead_win_) findings.runs.push_back({in.drop_start, n});
        }
        all.push_back(std::move(findings));
    }
    return all;
}

std::size_t DropoutFinder::held_bytes() const {
    std::size_t bytes = inputs_.capacity() * sizeof(Input);
    for (const Input& in : inputs_) bytes += in.runs.capacity() * sizeof(DropoutRun);
    return bytes;
}

}  // namespace gapwarden
