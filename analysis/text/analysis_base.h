// The bottom of the analysis: the fixed tuning values and the types through
// which a long analysis reports progress and is cancelled. Everything else in
// the analysis may include this; it includes nothing of the analysis.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <stdexcept>

namespace gapwarden {

// Inputs are every channel after the mix.
inline constexpr std::size_t FIRST_INPUT_CHANNEL = 2;
inline constexpr int WINDOW_MS = 20;
inline constexpr float DEAD_THRESHOLD = 0.001f;    // input window dead at or below
inline constexpr float ACTIVE_THRESHOLD = 0.001f;  // mix window active strictly above
inline constexpr double MIN_DROPOUT_SEC = 0.3;
inline constexpr double MAX_DEAD_FRACTION = 0.95;

// The mix's level in one window: the larger of the left and right peaks,
// NaN when either is NaN.
inline float mix_level(float left, float right) {
    return std::isnan(left) || std::isnan(right) ? left + right : std::max(left, right);
}

using ProgressCallback = std::function<void(double)>;

// Thrown out of a long analysis when its stop token is triggered.
struct AnalysisCancelled : std::runtime_error {
    AnalysisCancelled() : std::runtime_error("analysis cancelled") {}
};

}  // namespace gapwarden
