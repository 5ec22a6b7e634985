// A stretch of a recording around a dropout, read again for the inspector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "analysis/record/dropout_record.h"
#include "analysis/text/analysis_base.h"

namespace gapwarden {

// Longest stretch of samples a region keeps for listening; the peaks always
// cover the whole region.
inline constexpr double REGION_MAX_PLAY_SEC = 60.0;

// A stretch of one recording around a dropout, read again from the file
// with the analysis' own sample reader and window grid: the window peaks of
// one input channel and of what it was held against (the larger of channels
// 1 and 2, a take's mix file, or a take's other inputs), and the samples
// themselves for listening.
struct RegionPeaks {
    int sample_rate = 0;
    std::uint64_t time_reference = 0;  // the bext value, 0 when none
    std::uint64_t win_samples = 0;
    std::uint64_t file_frames = 0;   // frames the file holds
    std::uint64_t first_frame = 0;   // where the region starts: a window boundary
    std::uint64_t end_frame = 0;     // one past its last frame
    std::size_t first_window = 0;    // index in the file of the region's first window
    std::vector<float> input_peaks;  // one per window, from first_window on
    // The mix level per window: the loudest of the channels the input was
    // held against; empty when it was held against none.
    std::vector<float> mix_peaks;
    bool has_mix = true;
    // From first_frame, at most REGION_MAX_PLAY_SEC of them.
    std::vector<float> input_samples;
    std::vector<float> mix_left;
    std::vector<float> mix_right;  // equal to mix_left in a one-channel file
};

// The window span, in the file's windows, that a record describes: start
// included, end excluded.
struct WindowSpan {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// Where a record's dropout lies in its file's windows.
WindowSpan dropout_windows(const DropoutRecord& record);

// Reads the region of a file from from_sec to to_sec after its start
// (clipped to the file), on the analysis' 20 ms window grid. Throws
// SampleReadError when the file cannot be read or has no such channel,
// AnalysisCancelled when stop is requested (checked between blocks).
RegionPeaks read_region(const std::filesystem::path& file, std::size_t channel, double from_sec, double to_sec,
                        std::stop_token stop = {});

// The region around a record's dropout, margin_sec each side, read from the
// file and channel the record came from, on the record's window grid.
// Throws as read_region, and SampleReadError when the file's sample rate is
// no longer the one the scan read.
RegionPeaks read_dropout_region(const DropoutRecord& record, double margin_sec, std::stop_token stop = {});

// Whether every window of the span is still at or below the dead level the
// scan used: false means the file no longer holds the dropout it found.
bool region_holds_dropout(const RegionPeaks& region, const WindowSpan& span, float dead_level = DEAD_THRESHOLD);

// Where a record's frames lie in a region's samples: [first, end), or none
// when the region's samples do not hold all of them.
std::optional<std::pair<std::size_t, std::size_t>> samples_of(const RegionPeaks& region, const DropoutRecord& record);

// Whether a clipped stretch, a write gap or a held sample is still in the
// region's samples as the scan found it: the clip's peak reached and none
// louder, every sample zero, the held value on every sample. False for a
// dropout.
bool region_holds_samples(const RegionPeaks& region, const DropoutRecord& record);

}  // namespace gapwarden
