#pragma once

// Every window's peaks of a recording, measured as the analysis measures
// them, held in one table: the reference that streamed results are compared
// against.

#include <filesystem>

#include "sample_source.h"
#include "window_peaks.h"

namespace gapwarden::test {

// The peaks of every analysis window of source, read from its start.
// Read failures throw SampleReadError.
PeakTable whole_file_peaks(SampleSource& source);
PeakTable whole_file_peaks(const std::filesystem::path& file);

}  // namespace gapwarden::test
