// Every window's peaks of a recording, measured as the analysis measures
// them, held in one table: the reference that streamed results are compared
// against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "analysis/measure/window_peaks.h"
#include "analysis/wav/sample_source.h"

namespace gapwarden::test {

// The peaks of every analysis window of source, read from its start.
// Read failures throw SampleReadError.
PeakTable whole_file_peaks(SampleSource& source);
PeakTable whole_file_peaks(const std::filesystem::path& file);

// The same peaks with libsndfile reading and converting the samples (its own
// float conversion), as a reference the engine's own reader is held
// against; the frames it read go to frames. nullopt when libsndfile cannot
// open the file.
std::optional<PeakTable> library_peaks(const std::filesystem::path& file, std::uint64_t* frames = nullptr);

// Every sample of a recording as libsndfile reads and converts it,
// interleaved; nullopt when libsndfile cannot open the file.
std::optional<std::vector<float>> library_samples(const std::filesystem::path& file);

}  // namespace gapwarden::test
