#pragma once

#include <string>

namespace gapwarden {

// The whole frame count the timecode fields are split on: the whole number
// nearest to fps, at least 1 (29.97 splits on 30, 23.976 on 24).
double nominal_frame_rate(double fps);

// HH:MM:SS:FF for a time in seconds; each field at least two digits, hours
// not wrapped at 24. The frame count is seconds x fps rounded half to even.
std::string format_tc(double seconds, double fps);

}  // namespace gapwarden
