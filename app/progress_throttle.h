// Progress updates thinned out for the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace gapwarden {

// Thins out progress updates so that at most one per interval reaches the
// UI thread however often the analysis reports (50 times per second of
// audio). A value held back is not lost: take_pending() hands it over, and
// the poster calls it before posting anything else, so the latest value
// always arrives and arrives in order.
class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr std::chrono::milliseconds DEFAULT_INTERVAL{33};  // about 30 per second

    explicit ProgressThrottle(std::chrono::milliseconds interval = DEFAULT_INTERVAL, Now now = &Clock::now);

    // The value to post now, or nothing when it is held back as pending.
    std::optional<double> offer(double percent);
    // The value held back since the last post, if any; clears it.
    std::optional<double> take_pending();

private:
    std::chrono::milliseconds interval_;
    Now now_;
    std::optional<Clock::time_point> last_post_;
    std::optional<double> pending_;
};

}  // namespace gapwarden
