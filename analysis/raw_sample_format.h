#pragma once

#include <cstddef>

namespace gapwarden {

// Sample encodings whose stored bytes can be measured as they are:
// little-endian, interleaved, as a WAV data chunk holds them. 8-bit PCM is
// unsigned (128 is silence), as WAV stores it.
enum class RawSampleFormat { pcm8, pcm16, pcm24, pcm32, float32, float64 };

constexpr std::size_t raw_bytes_per_sample(RawSampleFormat format) {
    switch (format) {
        case RawSampleFormat::pcm8: return 1;
        case RawSampleFormat::pcm16: return 2;
        case RawSampleFormat::pcm24: return 3;
        case RawSampleFormat::pcm32:
        case RawSampleFormat::float32: return 4;
        case RawSampleFormat::float64: return 8;
    }
    return 4;
}

}  // namespace gapwarden
