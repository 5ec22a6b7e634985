// The throttle's clock and the last value held back.
#include "app/progress_throttle.h"

#include <utility>

namespace gapwarden {

// offer() lets a value through or holds it back by the time of the last post, which take_pending()
// moves forward too when it hands a value over.
ProgressThrottle::ProgressThrottle(std::chrono::milliseconds interval, Now now)
    : interval_(interval), now_(std::move(now)) {}

std::optional<double> ProgressThrottle::offer(double percent) {
    const Clock::time_point now = now_();
    if (last_post_ && now - *last_post_ < interval_) {
        pending_ = percent;
        return std::nullopt;
    }
    last_post_ = now;
    // An older held value must not follow this newer one.
    pending_.reset();
    return percent;
}

std::optional<double> ProgressThrottle::take_pending() {
    std::optional<double> value = pending_;
    pending_.reset();
    if (value) last_post_ = now_();
    return value;
}

}  // namespace gapwarden
