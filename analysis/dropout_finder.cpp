#include "dropout_finder.h"

#include <algorithm>
#include <cmath>

#include "analyse_file.h"

namespace gapwarden {

std::uint64_t window_samples(int sample_rate) {
    // rate x 20 is an exact integer; the division by 1000 is a double one.
    const double exact = static_cast<double>(static_cast<std::int64_t>(sample_rate) * WINDOW_MS) / 1000.0;
    const auto cut = static_cast<std::uint64_t>(exact);
    return std::max<std::uint64_t>(1, cut);
}

WindowGeometry window_geometry(int sample_rate, std::uint64_t n_samples) {
    WindowGeometry g;
    g.win_samples = window_samples(sample_rate);
    // Integer ceiling: the same as the double one for every count below 2^53.
    g.n_windows = n_samples / g.win_samples + (n_samples % g.win_samples != 0 ? 1 : 0);
    g.min_dead_win = static_cast<std::uint64_t>(
        std::ceil(MIN_DROPOUT_SEC * sample_rate / static_cast<double>(g.win_samples)));
    return g;
}

std::vector<unsigned char> mix_activity(const PeakTable& peaks) {
    const std::size_t n = peaks.windows();
    std::vector<unsigned char> active(n, 0);
    const bool stereo_mix = peaks.channels() > static_cast<std::size_t>(MIX_CHANNELS[1]);
    for (std::size_t w = 0; w < n; ++w) {
        float level = peaks.at(w, static_cast<std::size_t>(MIX_CHANNELS[0]));
        if (stereo_mix) {
            // A NaN on either mix channel makes the level NaN: not active.
            const float other = peaks.at(w, static_cast<std::size_t>(MIX_CHANNELS[1]));
            level = std::isnan(level) || std::isnan(other) ? level + other : std::max(level, other);
        }
        active[w] = level > ACTIVE_THRESHOLD;
    }
    return active;
}

ChannelFindings find_channel_dropouts(const PeakTable& peaks, std::size_t channel,
                                      const std::vector<unsigned char>& mix_active,
                                      std::uint64_t min_dead_win) {
    const std::size_t n = peaks.windows();
    ChannelFindings findings;
    std::vector<unsigned char> dead(n);
    std::size_t n_dead = 0;
    for (std::size_t w = 0; w < n; ++w) {
        // NaN <= threshold is false: a NaN window is never dead.
        dead[w] = peaks.at(w, channel) <= DEAD_THRESHOLD;
        n_dead += dead[w];
    }
    const double dead_fraction = static_cast<double>(n_dead) / static_cast<double>(std::max<std::size_t>(n, 1));
    if (dead_fraction > MAX_DEAD_FRACTION) {
        findings.unused = true;
        return findings;
    }
    bool in_dropout = false;
    std::uint64_t drop_start = 0;
    for (std::size_t w = 0; w < n; ++w) {
        const bool flagged = dead[w] && mix_active[w];
        if (flagged && !in_dropout) {
            in_dropout = true;
            drop_start = w;
        } else if (!flagged && in_dropout) {
            in_dropout = false;
            if (w - drop_start >= min_dead_win) findings.runs.push_back({drop_start, w});
        }
    }
    // The last window counts whole here even when it is short.
    if (in_dropout && n - drop_start >= min_dead_win) findings.runs.push_back({drop_start, n});
    return findings;
}

}  // namespace gapwarden
