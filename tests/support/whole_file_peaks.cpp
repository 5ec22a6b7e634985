// Measuring every window into one table.
#include "whole_file_peaks.h"

#include <vector>

#include <sndfile.h>

#include "analysis/measure/dropout_finder.h"
#include "analysis/measure/measure_peaks.h"
#include "analysis/wav/block_buffer.h"

namespace gapwarden::test {

// Builds reference results along two separate paths: one runs a SampleSource through
// measure_peaks, the other decodes with libsndfile in blocks of 4096 frames. Both peak paths take
// their window length from window_samples at the file's own rate, so their tables line up for
// comparison. A libsndfile read error ends the loop like end of file, and what was gathered so far
// is still returned.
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

std::optional<PeakTable> library_peaks(const std::filesystem::path& file, std::uint64_t* frames) {
    // libsndfile expects the format field to be zero when opening for reading, hence the braces.
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    if (!handle) return std::nullopt;
    const auto channels = static_cast<std::size_t>(info.channels);
    PeakTable table(channels);
    WindowPeakMeter meter(channels, window_samples(info.samplerate));
    // sf_readf_float counts frames, not floats: stereo needs 4096 * 2 = 8192 floats.
    std::vector<float> block(4096 * channels);
    std::uint64_t total = 0;
    while (const sf_count_t got = sf_readf_float(handle, block.data(), 4096)) {
        if (got < 0) break;
        meter.process(block.data(), static_cast<std::size_t>(got), table);
        total += static_cast<std::uint64_t>(got);
    }
    meter.finish(table);
    sf_close(handle);
    // A failed open returns earlier and leaves *frames untouched.
    if (frames) *frames = total;
    return table;
}

std::optional<std::vector<float>> library_samples(const std::filesystem::path& file) {
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    if (!handle) return std::nullopt;
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> samples;
    std::vector<float> block(4096 * channels);
    while (const sf_count_t got = sf_readf_float(handle, block.data(), 4096)) {
        if (got < 0) break;
        // Only got frames are fresh; a last stereo read of 100 frames appends 200 floats, not the
        // stale rest.
        samples.insert(samples.end(), block.begin(),
                       block.begin() + static_cast<std::ptrdiff_t>(got) * static_cast<std::ptrdiff_t>(channels));
    }
    sf_close(handle);
    return samples;
}

}  // namespace gapwarden::test
