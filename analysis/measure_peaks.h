#pragma once

#include <cstdint>
#include <stop_token>

#include "analyse_file.h"
#include "sample_source.h"
#include "window_peaks.h"

namespace gapwarden {

// How the window peaks are measured. fastest takes the stored sample bytes
// straight into the peak meter when the encoding allows it (16, 24 and 32-bit
// PCM, 32-bit float) and converts every sample to float otherwise; general
// always converts. Both give the same peaks, bit for bit.
enum class PeakReader { fastest, general };

struct MeasuredAudio {
    PeakTable peaks;
    std::uint64_t n_samples = 0;  // frames actually read
};

// Reads the samples block by block and keeps only the window peaks. progress
// receives w / n_windows for w = 0 .. n_windows - 1 as the windows are
// measured (only for files with an input channel, i.e. more than two
// channels); the stop token is checked before every block and throws
// AnalysisCancelled. Read failures throw SampleReadError.
MeasuredAudio measure_peaks(SampleSource& source, std::uint64_t win_samples,
                            const ProgressCallback& progress, const std::stop_token& stop,
                            PeakReader reader = PeakReader::fastest);

}  // namespace gapwarden
