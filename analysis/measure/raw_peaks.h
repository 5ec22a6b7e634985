// A peak meter that reads stored sample bytes without converting them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/measure/window_peaks.h"
#include "analysis/text/raw_sample_format.h"

namespace gapwarden {

// Which inner loops RawPeakMeter runs on this processor ("AVX2" or "plain"),
// for benchmark reports.
const char* raw_peak_kernels();

// Measures window peaks straight from stored sample bytes, giving exactly the
// peaks WindowPeakMeter gives for the same samples converted to floats.
//
// Every sample becomes an unsigned magnitude key whose order is the order of
// the converted sample's absolute value: for PCM the absolute value of the
// sample shifted to the top of 32 bits (full scale 2^31, so -128 for 8-bit,
// -32768, -8388608 and -2147483648 all fit), for float the bit pattern
// without its sign bit (a NaN sorts above infinity), for double the same of
// the sample narrowed to float. Only a window's largest key per channel is
// converted, once: converting integers to float is monotonic, and so is
// narrowing double to float, so the largest converted value is the
// conversion of the largest key.
class RawPeakMeter {
public:
    // Which inner loops to run: the fastest this processor has, or the plain
    // ones every processor runs (so that tests can hold the two against each
    // other on any machine).
    enum class Kernels { fastest, plain };

    RawPeakMeter(RawSampleFormat format, std::size_t n_channels, std::uint64_t win_samples,
                 Kernels kernels = Kernels::fastest);

    // bytes holds n_frames whole frames. Returns how many windows the block
    // completed.
    std::size_t process(const unsigned char* bytes, std::size_t n_frames, WindowSink& sink);
    // Completes a last, shorter window if samples are left over.
    void finish(WindowSink& sink);
    // The peaks so far of the window the last block left open, into
    // n_channels floats; false, with nothing written, when none is open.
    bool open_peaks(float* peaks) const;

    // Running maxima are kept for a group of this many frames side by side,
    // so that the inner loop is a plain element-wise maximum over
    // GROUP_FRAMES x n_channels keys whatever the channel count.
    static constexpr std::size_t GROUP_FRAMES = 16;

    // Folds n_groups groups of group_samples samples, stored one after the
    // other, into keys[0 .. group_samples).
    using GroupKernel = void (*)(std::uint32_t* keys, std::size_t group_samples, const unsigned char* bytes,
                                 std::size_t n_groups);

private:
    void fold(const unsigned char* bytes, std::size_t n_frames);
    void close_window(WindowSink& sink);
    void peaks_of_keys(float* peaks) const;

    RawSampleFormat format_;
    std::size_t n_channels_;
    std::size_t bytes_per_frame_;
    WindowCursor cursor_;
    GroupKernel fold_groups_ = nullptr;  // vectorised where the processor allows
    GroupKernel fold_plain_ = nullptr;   // the same in plain code, for what is left over
    std::vector<std::uint32_t> keys_;    // GROUP_FRAMES x n_channels running maxima
    std::vector<float> peaks_;           // one window's peaks, handed to the table
};

}  // namespace gapwarden
