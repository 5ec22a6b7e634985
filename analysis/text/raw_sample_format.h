// Sample encodings whose stored bytes are measured as they are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// The stored bytes of one little-endian sample as an unsigned 32-bit word:
// PCM shifted to the top (8-bit unsigned turned signed by its top bit), so
// that every width is a two's complement value on one scale of 2^31; a
// 32-bit float's bit pattern. Not for float64.
template <RawSampleFormat F>
constexpr std::uint32_t stored_word(const unsigned char* p) {
    static_assert(F != RawSampleFormat::float64);
    if constexpr (F == RawSampleFormat::pcm8) {
        // Unsigned with 128 as silence: flipping the top bit gives the signed value.
        return static_cast<std::uint32_t>(p[0] ^ 0x80u) << 24;
    } else if constexpr (F == RawSampleFormat::pcm16) {
        return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 24;
    } else if constexpr (F == RawSampleFormat::pcm24) {
        return static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
               static_cast<std::uint32_t>(p[2]) << 24;
    } else {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
}

// A stored float64's bit pattern.
constexpr std::uint64_t stored_double_word(const unsigned char* p) {
    return static_cast<std::uint64_t>(stored_word<RawSampleFormat::float32>(p)) |
           static_cast<std::uint64_t>(stored_word<RawSampleFormat::float32>(p + 4)) << 32;
}

// The 8-bit companded encodings of telephony (G.711), which some recorders
// and voice loggers write: each byte a code for one of 256 values.
enum class CompandedFormat { alaw, ulaw };

// The value a code stands for, on the 16-bit scale both laws are defined on.
constexpr int companded_code_value(CompandedFormat format, unsigned code) {
    if (format == CompandedFormat::alaw) {
        // Every other bit is stored inverted; three bits of segment, four of step.
        const unsigned a = (code ^ 0x55u) & 0xFFu;
        const unsigned segment = (a >> 4) & 0x7u;
        int magnitude = static_cast<int>((a & 0x0Fu) << 4) + (segment == 0 ? 8 : 0x108);
        if (segment > 1) magnitude <<= segment - 1;
        return (a & 0x80u) ? magnitude : -magnitude;
    }
    // Stored inverted; the bias of 0x84 keeps the segments' steps even.
    const unsigned u = ~code & 0xFFu;
    const int biased = static_cast<int>(((u & 0x0Fu) << 3) + 0x84u) << ((u >> 4) & 0x7u);
    return (u & 0x80u) ? 0x84 - biased : biased - 0x84;
}

// Every code's value on the scale where full scale is 1.0: the 16-bit value
// over 2^15, as 16-bit PCM is read.
constexpr std::array<float, 256> companded_table(CompandedFormat format) {
    std::array<float, 256> table{};
    for (unsigned code = 0; code < 256; ++code)
        table[code] = static_cast<float>(companded_code_value(format, code)) * (1.0f / 32768.0f);
    return table;
}

}  // namespace gapwarden
