#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "dropout_record.h"

namespace gapwarden {

inline constexpr int MIX_CHANNELS[] = {0, 1};
// Inputs are every channel after the mix.
inline constexpr std::size_t FIRST_INPUT_CHANNEL = 2;
inline constexpr int WINDOW_MS = 20;
inline constexpr float DEAD_THRESHOLD = 0.001f;    // input window dead at or below
inline constexpr float ACTIVE_THRESHOLD = 0.001f;  // mix window active strictly above
inline constexpr double MIN_DROPOUT_SEC = 0.3;
inline constexpr double MAX_DEAD_FRACTION = 0.95;

// What the analysis read from the file, for reports that describe it.
struct RecordingFormat {
    int sample_rate = 0;
    int channels = 0;
    std::uint64_t time_reference = 0;  // the bext value as read, 0 when none
    std::vector<std::string> track_names;
};

struct FileAnalysis {
    std::vector<DropoutRecord> dropouts;  // by channel, then by time; file not set
    std::vector<std::string> skipped;     // track names of unused channels
    std::vector<std::string> notes;       // texts for the log
    std::optional<RecordingFormat> format;  // absent when the file could not be read
};

using ProgressCallback = std::function<void(double)>;

// Thrown out of analyse_file when the stop token is triggered.
struct AnalysisCancelled : std::runtime_error {
    AnalysisCancelled() : std::runtime_error("analysis cancelled") {}
};

// Finds the dropouts of one file. A file that cannot be read gives a single
// note "Could not read file: <reader's message>". progress receives
// w / n_windows for w = 0 .. n_windows - 1 as the windows are measured (files
// with an input channel only). The stop token is checked between blocks.
FileAnalysis analyse_file(const std::filesystem::path& filepath, double fps,
                          const ProgressCallback& progress = {},
                          std::stop_token stop = {});

}  // namespace gapwarden
