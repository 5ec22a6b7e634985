// Frame rates and time-of-day timecodes, drop-frame included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gapwarden {

// The highest frame rate accepted; above it a frame is shorter than any
// recorder's timecode resolution and the arithmetic loses its meaning.
inline constexpr double MAX_FPS = 1000.0;

// A frame rate as the user gave it and as the timecodes count it.
//
// The video rates 23.976, 29.97, 47.952, 59.94 and 119.88 are really
// n x 1000/1001 frames per second (n = 24, 30, 48, 60, 120): any typed value
// within 0.005 of one of them counts frames at that exact rate and labels
// them on the whole base n, as recorders and editing timelines do. Every other
// rate counts at the number as typed and labels on the nearest whole number.
// Drop-frame labelling exists only for 29.97 and 59.94.
class FrameRate {
public:
    // 25 frames per second, non-drop-frame.
    FrameRate() : FrameRate(25.0) {}
    // A number as typed. drop_frame is kept only where it exists (29.97, 59.94).
    FrameRate(double typed, bool drop_frame = false);  // NOLINT: a plain number is a rate
    // Stands for "use the rate each recording states"; counts as 25 until a
    // recording's own rate replaces it.
    static FrameRate automatic();
    // A number as typed, or nullopt when it is not a usable rate: not
    // finite, not above 0 or above MAX_FPS.
    static std::optional<FrameRate> from_number(double value, bool drop_frame);
    // The rate a recording's iXML states as a fraction (24000/1001, 25/1),
    // or nullopt when it is not a usable rate.
    static std::optional<FrameRate> from_fraction(std::uint64_t numerator, std::uint64_t denominator, bool drop_frame);

    double typed() const { return typed_; }
    bool drop_frame() const { return drop_frame_; }
    bool is_auto() const { return auto_; }
    // Frames in one timecode second: the label base (30 for 29.97).
    std::uint32_t base() const { return base_; }
    // Whether the rate is one of the n x 1000/1001 family.
    bool is_video_rate() const { return video_; }
    // The frames per second it counts: exactly n x 1000/1001 for a video
    // rate, else the number as typed.
    double counting_rate() const;

    // Whether both give the same timecode for every time (23.976 and 23.98
    // do; 24 and 23.976 do not).
    bool counts_like(const FrameRate& other) const;

    // The rate for people: the usual name of a video rate (23.976, 29.97),
    // otherwise the number in its shortest form (25.0), with " DF" for
    // drop-frame.
    std::string label() const;

    bool operator==(const FrameRate&) const = default;

private:
    double typed_ = 25.0;
    bool drop_frame_ = false;
    bool auto_ = false;
    bool video_ = false;
    std::uint32_t base_ = 25;
};

// Reads a frame rate text: a positive finite number up to MAX_FPS, white
// space around it allowed; 29.97 and 59.94 may be followed by DF (any case,
// blanks before it allowed) for drop-frame, and any rate by NDF for
// non-drop, which is the number alone; "auto" in any case for the rate
// each recording states. Anything else gives nullopt.
std::optional<FrameRate> parse_frame_rate(std::string_view text);

// The whole frame count the timecode fields of a rate that is not a video
// rate are split on: the whole number nearest to fps, at least 1.
double nominal_frame_rate(double fps);

// The whole number of frames a time in seconds counts at fps, as format_tc
// labels it: seconds x rate rounded half to even, the video rates at their
// exact n x 1000/1001. Reports that give frame counts (timelines, marker
// durations) take them from here, so that they agree with the timecodes.
double timecode_frames(double seconds, const FrameRate& fps);

// HH:MM:SS:FF for a time in seconds (HH:MM:SS;FF for drop-frame); each field
// at least two digits, hours not wrapped at 24. The frame count is seconds x
// rate rounded half to even; the fields are split from it exactly, however
// large it is.
std::string format_tc(double seconds, const FrameRate& fps);

// The frames of one day of timecode labels, 00:00:00:00 to the last frame
// of 23:59:59: base x 86400, less the labels drop-frame skips.
double frames_per_day(const FrameRate& fps);

// The frame count of timecode_frames wrapped into one day of labels, so that
// a time past midnight (a night shoot, a large time reference) counts from
// 00:00:00:00 again, as the editing programs' timecodes do.
double timecode_frames_in_day(double seconds, const FrameRate& fps);

// format_tc with the hours wrapped at 24: 24:00:00:18 is 00:00:00:18.
std::string format_tc_in_day(double seconds, const FrameRate& fps);

// A sample position in seconds at the given sample rate. Below 2^53 samples
// this is the plain double quotient; above, the whole seconds are divided out
// in integers first, so that the result does not inherit the rounding of a
// sample count that a double cannot hold.
double samples_to_seconds(std::uint64_t samples, int sample_rate);

}  // namespace gapwarden
