#include "timecode.h"

#include <array>
#include <charconv>
#include <cmath>

namespace gapwarden {

double nominal_frame_rate(double fps) {
    const double nominal = std::nearbyint(fps);
    return nominal < 1.0 ? 1.0 : nominal;
}

namespace {

// A whole-valued double with at least two digits, zero-padded.
std::string two_digits(double value) {
    std::array<char, 400> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                   std::chars_format::fixed, 0);
    std::string text = ec == std::errc{} ? std::string(buf.data(), end) : std::string("00");
    if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
    return text;
}

}  // namespace

std::string format_tc(double seconds, double fps) {
    // nearbyint rounds exact halves to the even neighbour in the default
    // rounding mode: 308.5 frames become 308, 7.5 become 8.
    const double total_frames = std::nearbyint(seconds * fps);
    const double rate = nominal_frame_rate(fps);
    // fmod is exact, so (total_frames - frames) is an exact multiple of rate
    // and the division below yields the whole second count exactly.
    const double frames = std::fmod(total_frames, rate);
    const double total_seconds = std::floor((total_frames - frames) / rate);
    const double ss = std::fmod(total_seconds, 60.0);
    const double mm = std::fmod(std::floor(total_seconds / 60.0), 60.0);
    const double hh = std::floor(total_seconds / 3600.0);
    return two_digits(hh) + ":" + two_digits(mm) + ":" + two_digits(ss) + ":" + two_digits(frames);
}

}  // namespace gapwarden
