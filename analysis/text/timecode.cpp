// Frame counting, drop-frame arithmetic and the timecode texts.
#include "analysis/text/timecode.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "analysis/text/ascii_text.h"
#include "analysis/text/number_text.h"

namespace gapwarden {

namespace {

// The whole bases of the rates that run 1000/1001 slow.
constexpr std::array<std::uint32_t, 5> VIDEO_BASES = {24, 30, 48, 60, 120};
// How far a typed value may lie from n x 1000/1001 and still mean it:
// 23.976, 23.98 and 23.976023976 all mean 24000/1001.
constexpr double VIDEO_RATE_TOLERANCE = 0.005;

// A video rate runs 1000/1001 slow: n x 1000/1001 frames per second.
constexpr double VIDEO_RATE_NUMERATOR = 1000.0;
constexpr double VIDEO_RATE_DENOMINATOR = 1001.0;

double video_rate(std::uint32_t base) { return base * VIDEO_RATE_NUMERATOR / VIDEO_RATE_DENOMINATOR; }

// seconds x base x 1000/1001, multiplied first and divided last so that a
// whole number of frames stays whole.
double video_rate_frames(double seconds, std::uint32_t base) {
    return seconds * (static_cast<double>(base) * VIDEO_RATE_NUMERATOR) / VIDEO_RATE_DENOMINATOR;
}

// Labels dropped at the start of each minute not divisible by ten.
std::uint32_t dropped_labels(std::uint32_t base) { return base == 30 ? 2 : base == 60 ? 4 : 0; }

// Frame counts of 64-bit sample positions at up to 1000 fps need more than
// 64 bits.
__extension__ typedef unsigned __int128 Count;

std::string decimal(Count value) {
    std::array<char, 40> buf{};
    std::size_t at = buf.size();
    do {
        buf[--at] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    std::string text(buf.data() + at, buf.size() - at);
    if (text.size() < 2) text.insert(0, 1, '0');
    return text;
}

// The same, at the end of text, for a count of 64 bits.
void append_decimal(std::string& text, std::uint64_t value) {
    std::array<char, 24> buf{};
    const auto written = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    if (written.ptr - buf.data() < 2) text += '0';
    text.append(buf.data(), written.ptr);
}

// A whole-valued double with at least two digits, zero-padded; for counts
// too large for the exact integer split.
std::string two_digits(double value) {
    std::array<char, 400> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 0);
    std::string text = ec == std::errc{} ? std::string(buf.data(), end) : std::string("00");
    if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
    return text;
}

// Renumbers a drop-frame count into the label count: the labels skipped so
// far are added back, so that the plain split on the base gives the label.
Count drop_frame_labels(Count frames, std::uint32_t base) {
    const Count drop = dropped_labels(base);
    const Count per_minute = Count{base} * 60 - drop;
    const Count per_ten_minutes = per_minute * 10 + drop;
    const Count tens = frames / per_ten_minutes;
    const Count rest = frames % per_ten_minutes;
    // The first minute of every ten keeps all its labels.
    Count skipped = 9 * drop * tens;
    if (rest >= drop) skipped += drop * ((rest - drop) / per_minute);
    return frames + skipped;
}

}  // namespace

FrameRate::FrameRate(double typed, bool drop_frame) : typed_(typed) {
    for (const std::uint32_t base : VIDEO_BASES) {
        if (std::fabs(typed - video_rate(base)) <= VIDEO_RATE_TOLERANCE) {
            video_ = true;
            base_ = base;
            drop_frame_ = drop_frame && dropped_labels(base) != 0;
            return;
        }
    }
    base_ = static_cast<std::uint32_t>(std::isfinite(typed) && typed < MAX_FPS * 2 ? nominal_frame_rate(typed) : 1.0);
}

FrameRate FrameRate::automatic() {
    FrameRate rate;
    rate.auto_ = true;
    return rate;
}

std::optional<FrameRate> FrameRate::from_number(double value, bool drop_frame) {
    if (!std::isfinite(value) || !(value > 0.0) || value > MAX_FPS) return std::nullopt;
    return FrameRate(value, drop_frame);
}

std::optional<FrameRate> FrameRate::from_fraction(std::uint64_t numerator, std::uint64_t denominator, bool drop_frame) {
    if (numerator == 0 || denominator == 0) return std::nullopt;
    return from_number(static_cast<double>(numerator) / static_cast<double>(denominator), drop_frame);
}

bool FrameRate::counts_like(const FrameRate& other) const {
    if (drop_frame_ != other.drop_frame_ || video_ != other.video_) return false;
    return video_ ? base_ == other.base_ : typed_ == other.typed_;
}

std::string FrameRate::label() const {
    std::string text;
    switch (video_ ? base_ : 0) {
        case 24: text = "23.976"; break;
        case 30: text = "29.97"; break;
        case 48: text = "47.952"; break;
        case 60: text = "59.94"; break;
        case 120: text = "119.88"; break;
        default: text = format_number(typed_); break;
    }
    if (drop_frame_) text += " DF";
    return text;
}

std::optional<FrameRate> parse_frame_rate(std::string_view text) {
    text = trim_ascii_blanks(text);
    if (equals_ignoring_case(text, "auto")) return FrameRate::automatic();
    bool drop_frame = false;
    if (ends_with_ignoring_case(text, "ndf")) {
        text.remove_suffix(3);  // non-drop said outright: the number alone
    } else if (ends_with_ignoring_case(text, "df")) {
        drop_frame = true;
        text.remove_suffix(2);
    }
    // Infinity and NaN read as numbers but cannot make a timecode.
    const std::optional<double> fps = parse_number(text);
    if (!fps) return std::nullopt;
    const std::optional<FrameRate> rate = FrameRate::from_number(*fps, drop_frame);
    if (rate && drop_frame && !rate->drop_frame()) return std::nullopt;
    return rate;
}

double FrameRate::counting_rate() const { return video_ ? video_rate(base_) : typed_; }

double nominal_frame_rate(double fps) {
    const double nominal = std::nearbyint(fps);
    return nominal < 1.0 ? 1.0 : nominal;
}

double timecode_frames(double seconds, const FrameRate& fps) {
    // nearbyint rounds exact halves to the even neighbour in the default
    // rounding mode: 308.5 frames become 308, 7.5 become 8. A video rate
    // counts at exactly n x 1000/1001.
    return std::nearbyint(fps.is_video_rate() ? video_rate_frames(seconds, fps.base()) : seconds * fps.typed());
}

namespace {

std::string format_frames(double total_frames, const FrameRate& fps) {
    const char before_frames = fps.drop_frame() ? ';' : ':';

    // 2^127: far beyond any count a 64-bit sample position at 1000 fps makes.
    constexpr double EXACT_LIMIT = 170141183460469231731687303715884105728.0;
    if (!(total_frames >= 0.0 && total_frames < EXACT_LIMIT)) {
        const double rate = fps.base();
        const double frames = std::fmod(total_frames, rate);
        const double total_seconds = std::floor((total_frames - frames) / rate);
        return two_digits(std::floor(total_seconds / 3600.0)) + ":" +
               two_digits(std::fmod(std::floor(total_seconds / 60.0), 60.0)) + ":" +
               two_digits(std::fmod(total_seconds, 60.0)) + before_frames + two_digits(frames);
    }

    // A whole double converts to the integer exactly; from here on every
    // field is exact, whatever the size of the count.
    Count labels = static_cast<Count>(total_frames);
    if (fps.drop_frame()) labels = drop_frame_labels(labels, fps.base());
    const Count base = fps.base();
    if (labels <= std::numeric_limits<std::uint64_t>::max()) {
        // Every count a recording of this age makes: the same fields in the
        // machine's own arithmetic, written into one text.
        const auto count = static_cast<std::uint64_t>(labels);
        const auto per_second = static_cast<std::uint64_t>(base);
        const std::uint64_t seconds = count / per_second;
        std::string text;
        text.reserve(16);
        append_decimal(text, seconds / 3600);
        text += ':';
        append_decimal(text, seconds / 60 % 60);
        text += ':';
        append_decimal(text, seconds % 60);
        text += before_frames;
        append_decimal(text, count % per_second);
        return text;
    }
    const Count total_seconds = labels / base;
    return decimal(total_seconds / 3600) + ":" + decimal(total_seconds / 60 % 60) + ":" + decimal(total_seconds % 60) +
           before_frames + decimal(labels % base);
}

}  // namespace

std::string format_tc(double seconds, const FrameRate& fps) {
    return format_frames(timecode_frames(seconds, fps), fps);
}

double frames_per_day(const FrameRate& fps) {
    const double base = fps.base();
    if (!fps.drop_frame()) return base * 86400.0;
    const double drop = dropped_labels(fps.base());
    return 24.0 * 6.0 * ((base * 60.0 - drop) * 10.0 + drop);
}

double timecode_frames_in_day(double seconds, const FrameRate& fps) {
    const double frames = timecode_frames(seconds, fps);
    if (!std::isfinite(frames)) return 0.0;
    const double in_day = std::fmod(frames, frames_per_day(fps));
    return in_day < 0.0 ? in_day + frames_per_day(fps) : in_day;
}

std::string format_tc_in_day(double seconds, const FrameRate& fps) {
    return format_frames(timecode_frames_in_day(seconds, fps), fps);
}

double samples_to_seconds(std::uint64_t samples, int sample_rate) {
    constexpr std::uint64_t EXACT_IN_DOUBLE = std::uint64_t{1} << 53;
    const double rate = sample_rate;
    if (samples <= EXACT_IN_DOUBLE || sample_rate <= 0) return static_cast<double>(samples) / rate;
    const auto per_second = static_cast<std::uint64_t>(sample_rate);
    return static_cast<double>(samples / per_second) + static_cast<double>(samples % per_second) / rate;
}

}  // namespace gapwarden
