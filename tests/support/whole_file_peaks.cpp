#include "whole_file_peaks.h"

#include "block_buffer.h"
#include "dropout_finder.h"
#include "measure_peaks.h"

namespace gapwarden::test {

PeakTable whole_file_peaks(SampleSource& source) {
    PeakTable table(static_cast<std::size_t>(source.channels()));
    BlockBuffer buffer;
    measure_peaks(source, window_samples(source.sample_rate()), table, buffer, {}, {});
    return table;
}

PeakTable whole_file_peaks(const std::filesystem::path& file) {
    SampleSource source(file);
    return whole_file_peaks(source);
}

}  // namespace gapwarden::test
