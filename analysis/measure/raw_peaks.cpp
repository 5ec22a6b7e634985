// The raw peak meter's inner loops, plain and AVX2.
#include "analysis/measure/raw_peaks.h"

#include <algorithm>
#include <bit>
#include <limits>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define GAPWARDEN_RAW_PEAKS_AVX2 1
#include <immintrin.h>
#endif

namespace gapwarden {

namespace {

// Magnitude keys of single samples, in plain code. These define the keys; the
// vector kernels compute the same values.

inline std::uint32_t magnitude(std::uint32_t left_justified) {
    // |v| of a two's complement 32-bit value, as unsigned: -2^31 gives 2^31.
    const std::uint32_t sign = 0u - (left_justified >> 31);
    return (left_justified ^ sign) - sign;
}

template <RawSampleFormat F>
inline std::uint32_t sample_key(const unsigned char* p) {
    if constexpr (F == RawSampleFormat::float32) {
        return stored_word<F>(p) & 0x7FFFFFFFu;  // drop the sign bit
    } else if constexpr (F == RawSampleFormat::float64) {
        // Narrowed as the general path narrows it, then keyed as a float.
        const auto narrowed = static_cast<float>(std::bit_cast<double>(stored_double_word(p)));
        return std::bit_cast<std::uint32_t>(narrowed) & 0x7FFFFFFFu;
    } else {
        return magnitude(stored_word<F>(p));
    }
}

template <RawSampleFormat F>
constexpr std::size_t BYTES = raw_bytes_per_sample(F);

template <RawSampleFormat F>
void fold_plain(std::uint32_t* keys, std::size_t group_samples, const unsigned char* bytes, std::size_t n_groups) {
    for (std::size_t g = 0; g < n_groups; ++g) {
        const unsigned char* p = bytes + g * group_samples * BYTES<F>;
        for (std::size_t j = 0; j < group_samples; ++j) {
            const std::uint32_t k = sample_key<F>(p + j * BYTES<F>);
            keys[j] = k > keys[j] ? k : keys[j];
        }
    }
}

#ifdef GAPWARDEN_RAW_PEAKS_AVX2

// The vector kernels walk the groups in tiles small enough to stay in the
// first-level cache. Within a tile each vector position of the group keeps
// its running maxima in registers (two, to shorten the dependency chain) from
// group to group, and meets the stored keys once per tile.
// group_samples is a multiple of sixteen (GROUP_FRAMES x channels).

constexpr std::size_t TILE_BYTES = 16 * 1024;

#define GAPWARDEN_AVX2 __attribute__((target("avx2")))

GAPWARDEN_AVX2 inline void merge8(std::uint32_t* keys, __m256i a) {
    auto* k = reinterpret_cast<__m256i*>(keys);
    _mm256_storeu_si256(k, _mm256_max_epu32(_mm256_loadu_si256(k), a));
}

// Keys of eight samples from their stored bytes.
template <RawSampleFormat F, bool MAY_READ_AHEAD>
GAPWARDEN_AVX2 inline __m256i keys8(const unsigned char* p) {
    if constexpr (F == RawSampleFormat::pcm24) {
        // Samples 0-3 (bytes 0-11) go to the low lane, 4-7 (bytes 12-23) to
        // the high one, each to the top three bytes of its word.
        if constexpr (MAY_READ_AHEAD) {
            // One 32-byte load; its last 8 bytes are not used.
            const __m256i shuffle = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2,
                                                     -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
            const __m256i words = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                                              _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0));
            return _mm256_abs_epi32(_mm256_shuffle_epi8(words, shuffle));
        } else {
            // Exactly the 24 bytes: bytes 0-15 and bytes 8-23.
            const __m256i shuffle = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5, 6,
                                                     -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15);
            const __m256i raw =
                _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 8), reinterpret_cast<const __m128i*>(p));
            return _mm256_abs_epi32(_mm256_shuffle_epi8(raw, shuffle));
        }
    } else if constexpr (F == RawSampleFormat::float64) {
        // Narrowed with the same rounding as a scalar conversion.
        const __m128 low = _mm256_cvtpd_ps(_mm256_loadu_pd(reinterpret_cast<const double*>(p)));
        const __m128 high = _mm256_cvtpd_ps(_mm256_loadu_pd(reinterpret_cast<const double*>(p + 32)));
        return _mm256_and_si256(_mm256_castps_si256(_mm256_set_m128(high, low)), _mm256_set1_epi32(0x7FFFFFFF));
    } else {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        if constexpr (F == RawSampleFormat::pcm32)
            return _mm256_abs_epi32(raw);  // -2^31 stays 0x80000000, i.e. 2^31 unsigned
        else
            return _mm256_and_si256(raw, _mm256_set1_epi32(0x7FFFFFFF));
    }
}

// Groups [first, last) of a tile, eight samples per vector.
template <RawSampleFormat F, bool MAY_READ_AHEAD>
GAPWARDEN_AVX2 void fold_tile8(std::uint32_t* keys, std::size_t group_samples, const unsigned char* bytes,
                               std::size_t first, std::size_t last) {
    const std::size_t group_bytes = group_samples * BYTES<F>;
    for (std::size_t j = 0; j < group_samples; j += 8) {
        const unsigned char* p = bytes + j * BYTES<F>;
        __m256i a = _mm256_setzero_si256();
        __m256i b = _mm256_setzero_si256();
        std::size_t g = first;
        for (; g + 1 < last; g += 2) {
            a = _mm256_max_epu32(a, keys8<F, MAY_READ_AHEAD>(p + g * group_bytes));
            b = _mm256_max_epu32(b, keys8<F, MAY_READ_AHEAD>(p + (g + 1) * group_bytes));
        }
        if (g < last) a = _mm256_max_epu32(a, keys8<F, MAY_READ_AHEAD>(p + g * group_bytes));
        merge8(keys + j, _mm256_max_epu32(a, b));
    }
}

// 16-bit PCM, sixteen samples per vector: the absolute value of a 16-bit
// sample read as unsigned (-32768 gives 32768) is its magnitude; it moves to
// the 32-bit key scale once per tile.
GAPWARDEN_AVX2 void fold_tile16(std::uint32_t* keys, std::size_t group_samples, const unsigned char* bytes,
                                std::size_t first, std::size_t last) {
    const std::size_t group_bytes = group_samples * 2;
    for (std::size_t j = 0; j < group_samples; j += 16) {
        const unsigned char* p = bytes + j * 2;
        __m256i a = _mm256_setzero_si256();
        __m256i b = _mm256_setzero_si256();
        std::size_t g = first;
        for (; g + 1 < last; g += 2) {
            a = _mm256_max_epu16(
                a, _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + g * group_bytes))));
            b = _mm256_max_epu16(
                b, _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + (g + 1) * group_bytes))));
        }
        if (g < last)
            a = _mm256_max_epu16(
                a, _mm256_abs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + g * group_bytes))));
        const __m256i m = _mm256_max_epu16(a, b);
        merge8(keys + j, _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(m)), 16));
        merge8(keys + j + 8, _mm256_slli_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(m, 1)), 16));
    }
}

// 8-bit PCM, sixteen samples per vector: the top bit flipped gives the signed
// sample, whose absolute value read as unsigned (-128 gives 128) is its
// magnitude; it moves to the 32-bit key scale once per tile.
GAPWARDEN_AVX2 inline __m128i magnitudes_u8(const unsigned char* p) {
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    return _mm_abs_epi8(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), flip));
}

GAPWARDEN_AVX2 void fold_tile_u8(std::uint32_t* keys, std::size_t group_samples, const unsigned char* bytes,
                                 std::size_t first, std::size_t last) {
    for (std::size_t j = 0; j < group_samples; j += 16) {
        const unsigned char* p = bytes + j;
        __m128i a = _mm_setzero_si128();
        __m128i b = _mm_setzero_si128();
        std::size_t g = first;
        for (; g + 1 < last; g += 2) {
            a = _mm_max_epu8(a, magnitudes_u8(p + g * group_samples));
            b = _mm_max_epu8(b, magnitudes_u8(p + (g + 1) * group_samples));
        }
        if (g < last) a = _mm_max_epu8(a, magnitudes_u8(p + g * group_samples));
        const __m128i m = _mm_max_epu8(a, b);
        merge8(keys + j, _mm256_slli_epi32(_mm256_cvtepu8_epi32(m), 24));
        merge8(keys + j + 8, _mm256_slli_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(m, 8)), 24));
    }
}

template <RawSampleFormat F>
GAPWARDEN_AVX2 void fold_avx2(std::uint32_t* keys, std::size_t group_samples, const unsigned char* bytes,
                              std::size_t n_groups) {
    const std::size_t tile = std::max<std::size_t>(1, TILE_BYTES / (group_samples * BYTES<F>));
    if constexpr (F == RawSampleFormat::pcm8) {
        for (std::size_t g = 0; g < n_groups; g += tile)
            fold_tile_u8(keys, group_samples, bytes, g, std::min(n_groups, g + tile));
    } else if constexpr (F == RawSampleFormat::pcm16) {
        for (std::size_t g = 0; g < n_groups; g += tile)
            fold_tile16(keys, group_samples, bytes, g, std::min(n_groups, g + tile));
    } else {
        // The single-load 24-bit decoding reads 8 bytes past a vector's
        // samples: safe in every group but the last, which has no bytes after it.
        const std::size_t ahead = n_groups - 1;
        for (std::size_t g = 0; g < ahead; g += tile)
            fold_tile8<F, true>(keys, group_samples, bytes, g, std::min(ahead, g + tile));
        fold_tile8<F, false>(keys, group_samples, bytes, ahead, n_groups);
    }
}

#undef GAPWARDEN_AVX2

bool has_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}

#endif

template <RawSampleFormat F>
RawPeakMeter::GroupKernel best_kernel() {
#ifdef GAPWARDEN_RAW_PEAKS_AVX2
    if (has_avx2()) return &fold_avx2<F>;
#endif
    return &fold_plain<F>;
}

struct KernelPair {
    RawPeakMeter::GroupKernel groups;
    RawPeakMeter::GroupKernel plain;
};

template <RawSampleFormat F>
KernelPair kernels_for() {
    return {best_kernel<F>(), &fold_plain<F>};
}

}  // namespace

const char* raw_peak_kernels() {
#ifdef GAPWARDEN_RAW_PEAKS_AVX2
    if (has_avx2()) return "AVX2";
#endif
    return "plain";
}

RawPeakMeter::RawPeakMeter(RawSampleFormat format, std::size_t n_channels, std::uint64_t win_samples, Kernels kernels)
    : format_(format),
      n_channels_(n_channels),
      bytes_per_frame_(raw_bytes_per_sample(format) * n_channels),
      cursor_(win_samples),
      keys_(GROUP_FRAMES * n_channels, 0),
      peaks_(n_channels, 0.0f) {
    KernelPair k{&fold_plain<RawSampleFormat::pcm16>, &fold_plain<RawSampleFormat::pcm16>};
    switch (format) {
        case RawSampleFormat::pcm8: k = kernels_for<RawSampleFormat::pcm8>(); break;
        case RawSampleFormat::pcm16: k = kernels_for<RawSampleFormat::pcm16>(); break;
        case RawSampleFormat::pcm24: k = kernels_for<RawSampleFormat::pcm24>(); break;
        case RawSampleFormat::pcm32: k = kernels_for<RawSampleFormat::pcm32>(); break;
        case RawSampleFormat::float32: k = kernels_for<RawSampleFormat::float32>(); break;
        case RawSampleFormat::float64: k = kernels_for<RawSampleFormat::float64>(); break;
    }
    fold_groups_ = kernels == Kernels::plain ? k.plain : k.groups;
    fold_plain_ = k.plain;
}

void RawPeakMeter::fold(const unsigned char* bytes, std::size_t n_frames) {
    const std::size_t group_samples = GROUP_FRAMES * n_channels_;
    const std::size_t n_groups = n_frames / GROUP_FRAMES;
    const std::size_t rest = n_frames % GROUP_FRAMES;
    if (n_groups > 0) fold_groups_(keys_.data(), group_samples, bytes, n_groups);
    // Which row of the group a frame lands in does not matter: each row
    // holds one running maximum per channel.
    if (rest > 0) fold_plain_(keys_.data(), rest * n_channels_, bytes + n_groups * GROUP_FRAMES * bytes_per_frame_, 1);
}

std::size_t RawPeakMeter::process(const unsigned char* bytes, std::size_t n_frames, WindowSink& sink) {
    return cursor_.split(
        n_frames, [&](std::size_t first, std::size_t take) { fold(bytes + first * bytes_per_frame_, take); },
        [&] { close_window(sink); });
}

void RawPeakMeter::finish(WindowSink& sink) {
    cursor_.finish([&] { close_window(sink); });
}

bool RawPeakMeter::open_peaks(float* peaks) const {
    if (cursor_.filled() == 0) return false;
    peaks_of_keys(peaks);
    return true;
}

void RawPeakMeter::peaks_of_keys(float* peaks) const {
    // Float keys are float bit patterns. PCM keys are on the scale of a
    // sample shifted to 32 bits, so one factor serves every width, as in the
    // float conversion of the sample reader.
    constexpr float PCM_SCALE = 1.0f / 2147483648.0f;
    constexpr std::uint32_t FLOAT_INFINITY_BITS = 0x7F800000u;
    for (std::size_t c = 0; c < n_channels_; ++c) {
        std::uint32_t k = 0;
        for (std::size_t row = 0; row < GROUP_FRAMES; ++row) k = std::max(k, keys_[row * n_channels_ + c]);
        if (format_ == RawSampleFormat::float32 || format_ == RawSampleFormat::float64)
            peaks[c] = k > FLOAT_INFINITY_BITS ? std::numeric_limits<float>::quiet_NaN() : std::bit_cast<float>(k);
        else
            peaks[c] = static_cast<float>(k) * PCM_SCALE;
    }
}

void RawPeakMeter::close_window(WindowSink& sink) {
    peaks_of_keys(peaks_.data());
    sink.window(peaks_.data());
    std::fill(keys_.begin(), keys_.end(), 0u);
}

}  // namespace gapwarden
