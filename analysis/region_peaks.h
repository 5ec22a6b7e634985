#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "dropout_record.h"

namespace gapwarden {

// Longest stretch of samples a region keeps for listening; the peaks always
// cover the whole region.
inline constexpr double REGION_MAX_PLAY_SEC = 60.0;

// A stretch of one recording around a dropout, read again from the file
// with the analysis' own sample reader and window grid: the window peaks of
// one input channel and of the mix (the larger of channels 1 and 2), and
// the samples themselves for listening.
struct RegionPeaks {
    int sample_rate = 0;
    std::uint64_t time_reference = 0;  // the bext value, 0 when none
    std::uint64_t win_samples = 0;
    std::uint64_t file_frames = 0;     // frames the file holds
    std::uint64_t first_frame = 0;     // where the region starts: a window boundary
    std::uint64_t end_frame = 0;       // one past its last frame
    std::size_t first_window = 0;      // index in the file of the region's first window
    std::vector<float> input_peaks;    // one per window, from first_window on
    std::vector<float> mix_peaks;
    // From first_frame, at most REGION_MAX_PLAY_SEC of them.
    std::vector<float> input_samples;
    std::vector<float> mix_left;
    std::vector<float> mix_right;      // equal to mix_left in a one-channel file
};

// The window span, in the file's windows, that a record describes: start
// included, end excluded.
struct WindowSpan {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// The 0-based channel of a "Ch N" label, or nothing.
std::optional<std::size_t> channel_index(std::string_view label);

// Where a record's dropout lies in its file's windows, given the file's rate
// and bext time reference (the record's times include the time of day).
WindowSpan dropout_windows(const DropoutRecord& record, int sample_rate, std::uint64_t time_reference);

// Reads the region from margin_sec before to margin_sec after the span
// (clipped to the file). Throws SampleReadError when the file cannot be read
// or no longer has the channel, AnalysisCancelled when stop is requested
// (checked between blocks).
RegionPeaks read_region(const std::filesystem::path& file, std::size_t channel, double from_sec,
                        double to_sec, std::stop_token stop = {});

// The region around a record's dropout, margin_sec each side.
RegionPeaks read_dropout_region(const std::filesystem::path& file, const DropoutRecord& record,
                                double margin_sec, std::stop_token stop = {});

// Whether every window of the span is still at or below the dead threshold:
// false means the file no longer holds the dropout the scan found.
bool region_holds_dropout(const RegionPeaks& region, const WindowSpan& span);

}  // namespace gapwarden
