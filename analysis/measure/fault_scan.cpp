// The fault scanner: clipped runs where the window peaks allow one, held values and zero frames by steps of their shortest run.
#include "analysis/measure/fault_scan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace gapwarden {

namespace {

constexpr float PCM_SCALE = 1.0f / 2147483648.0f;
constexpr std::uint32_t MAGNITUDE_BITS = 0x7FFFFFFFu;
constexpr std::uint32_t FLOAT_INFINITY_BITS = 0x7F800000u;

std::uint64_t frames_of_ms(int sample_rate, double ms) {
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(sample_rate * ms / 1000.0)));
}

std::uint32_t magnitude(std::uint32_t w) {
    const std::uint32_t sign = 0u - (w >> 31);
    return (w ^ sign) - sign;
}

// A stored sample as the scanner compares it: PCM shifted to the top of 32
// bits, a float's bit pattern, a double narrowed to float.
template <RawSampleFormat F>
inline std::uint32_t word_at(const unsigned char* p) {
    if constexpr (F == RawSampleFormat::float64)
        return std::bit_cast<std::uint32_t>(static_cast<float>(std::bit_cast<double>(stored_double_word(p))));
    else
        return stored_word<F>(p);
}

unsigned pcm_bits(RawSampleFormat format) { return static_cast<unsigned>(raw_bytes_per_sample(format)) * 8; }

}  // namespace

template <RawSampleFormat F>
constexpr bool IS_FLOAT = F == RawSampleFormat::float32 || F == RawSampleFormat::float64;

// The bits of a word that make a sample non-zero: a float's sign alone does not.
template <RawSampleFormat F>
constexpr std::uint32_t VALUE_BITS = IS_FLOAT<F> ? MAGNITUDE_BITS : ~0u;

// Several samples of B bytes looked at in one 64-bit word, a lane each (two
// lanes of 24 bits in the low six bytes): the stored-bytes path runs on
// little-endian machines only, where a lane's top bit is its sample's sign.
template <std::size_t B>
struct Lanes {
    static constexpr std::size_t COUNT = B == 3 ? 2 : 8 / B;
    static constexpr std::size_t STEP = COUNT * B;  // the bytes a word covers
    static constexpr std::uint64_t USED = STEP == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * STEP)) - 1;
    static constexpr std::uint64_t repeated(std::uint64_t lane) {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < COUNT; ++i) w |= lane << (8 * B * i);
        return w;
    }
    static constexpr std::uint64_t TOP = repeated(std::uint64_t{1} << (8 * B - 1));
    static constexpr std::uint64_t REST = repeated((std::uint64_t{1} << (8 * B - 1)) - 1);

    static std::uint64_t load(const unsigned char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w & USED;
    }
    // The top bit of every lane that is not zero, without a carry between lanes.
    static std::uint64_t nonzero(std::uint64_t w) { return (((w & REST) + REST) | w) & TOP; }
};

// The lanes of a word as the scanner's words would be: zero where the
// sample is silent (8-bit unsigned's silence is 128, a float's sign does
// not count).
template <RawSampleFormat F>
std::uint64_t value_lanes(std::uint64_t w) {
    using L = Lanes<raw_bytes_per_sample(F)>;
    if constexpr (F == RawSampleFormat::pcm8) return w ^ L::TOP;
    if constexpr (F == RawSampleFormat::float32) return w & L::REST;
    return w;
}

// float64 is compared after narrowing, which words of stored bytes cannot do.
template <RawSampleFormat F>
constexpr bool HAS_LANES = F != RawSampleFormat::float64;

template <RawSampleFormat F>
bool FaultScanner::frame_zero_at(const unsigned char* p) const {
    constexpr std::size_t B = raw_bytes_per_sample(F);
    // Every channel looked at, several in a word and without a branch: a
    // frame that is not zero is the common case, but its first channels
    // may well be.
    std::uint64_t any = 0;
    std::size_t i = 0;
    if constexpr (HAS_LANES<F>)
        for (; i + 8 <= frame_bytes_; i += Lanes<B>::STEP) any |= value_lanes<F>(Lanes<B>::load(p + i));
    for (std::size_t c = i / B; c < n_channels_; ++c) any |= word_at<F>(p + c * B) & VALUE_BITS<F>;
    return any == 0;
}

template <RawSampleFormat F>
bool FaultScanner::repeats_at(const unsigned char* first, const unsigned char* second) const {
    constexpr std::size_t B = raw_bytes_per_sample(F);
    std::uint64_t hits = 0;
    std::size_t i = 0;
    if constexpr (HAS_LANES<F>) {
        using L = Lanes<B>;
        for (; i + 8 <= frame_bytes_; i += L::STEP) {
            const std::uint64_t b = L::load(second + i);
            hits |= ~L::nonzero(L::load(first + i) ^ b) & L::nonzero(value_lanes<F>(b));
        }
    }
    for (std::size_t c = i / B; c < n_channels_; ++c) {
        const std::uint32_t v = word_at<F>(second + c * B);
        hits |= static_cast<std::uint64_t>((word_at<F>(first + c * B) == v) & ((v & VALUE_BITS<F>) != 0));
    }
    return hits != 0;
}

FaultRule standard_fault_rule(int sample_rate) {
    FaultRule rule;
    rule.clip_merge = frames_of_ms(sample_rate, 10.0);
    rule.gap_run = frames_of_ms(sample_rate, 2.0);
    rule.held_run = frames_of_ms(sample_rate, 1.0);
    // -6 dBFS, as the dB settings give their gains.
    rule.flat_level = static_cast<float>(std::pow(10.0L, -6.0L / 20.0L));
    return rule;
}

std::vector<ZeroStretch> write_gaps_of(const std::vector<ZeroStretch>& zero, std::uint64_t frames) {
    std::vector<ZeroStretch> gaps;
    for (const ZeroStretch& z : zero)
        if (z.first_frame > 0 && z.end_frame < frames) gaps.push_back(z);
    return gaps;
}

std::vector<ZeroStretch> common_zero(const std::vector<std::vector<ZeroStretch>>& each, std::uint64_t gap_run) {
    if (each.empty()) return {};
    std::vector<ZeroStretch> common = each.front();
    for (std::size_t i = 1; i < each.size(); ++i) {
        std::vector<ZeroStretch> next;
        std::size_t a = 0;
        std::size_t b = 0;
        const std::vector<ZeroStretch>& other = each[i];
        while (a < common.size() && b < other.size()) {
            const std::uint64_t first = std::max(common[a].first_frame, other[b].first_frame);
            const std::uint64_t end = std::min(common[a].end_frame, other[b].end_frame);
            if (first < end) next.push_back({first, end});
            (common[a].end_frame < other[b].end_frame ? a : b) += 1;
        }
        common = std::move(next);
    }
    std::erase_if(common, [&](const ZeroStretch& z) { return z.end_frame - z.first_frame < gap_run; });
    return common;
}

FaultScanner::FaultScanner(RawSampleFormat format, std::size_t n_channels, std::uint64_t win_samples,
                           const FaultRule& rule)
    : format_(format),
      is_float_(format == RawSampleFormat::float32 || format == RawSampleFormat::float64),
      n_channels_(n_channels),
      sample_bytes_(raw_bytes_per_sample(format)),
      frame_bytes_(raw_bytes_per_sample(format) * n_channels),
      rule_(rule),
      cursor_(win_samples),
      clip_runs_(n_channels),
      stretches_(n_channels),
      holds_(n_channels) {
    if (is_float_) {
        flat_key_ = std::bit_cast<std::uint32_t>(rule_.flat_level) & MAGNITUDE_BITS;
        may_clip_peak_ = rule_.flat_level;
    } else {
        const unsigned bits = pcm_bits(format_);
        clip_high_ = MAGNITUDE_BITS & ~((bits >= 32 ? 0u : (1u << (32 - bits))) - 1u);
        if (bits >= 32) clip_high_ = MAGNITUDE_BITS;
        clip_low_ = 0x80000000u;
        may_clip_peak_ = static_cast<float>(clip_high_) * PCM_SCALE;
    }
    // A run of n >= 2 frames holds a pair of neighbours (t - 1, t) with t a
    // multiple of n - 1: only such pairs are looked at first.
    clip_run_ = is_float_ ? rule_.flat_run : rule_.clip_run;
    held_step_ = std::max<std::uint64_t>(1, rule_.held_run - 1);
    gap_step_ = std::max<std::uint64_t>(1, rule_.gap_run - 1);
    trail_.resize(n_channels);
}

template <RawSampleFormat F>
std::uint64_t FaultScanner::zero_until(std::uint64_t from, std::uint64_t to) const {
    std::uint64_t f = from;
    if (f >= to) return to;
    const unsigned char* first = block_ + (f - block_start_) * frame_bytes_;
    if constexpr (!IS_FLOAT<F> && F != RawSampleFormat::pcm8) {
        // 16, 24 and 32-bit PCM are zero where their bytes are: the bytes are
        // looked through a word at a time.
        const std::size_t n = static_cast<std::size_t>(to - f) * frame_bytes_;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, first + i, 8);
            if (w != 0) break;
        }
        for (; i < n; ++i)
            if (first[i] != 0) return f + i / frame_bytes_;
        return to;
    } else {
        for (const unsigned char* p = first; f < to; ++f, p += frame_bytes_)
            if (!frame_zero_at<F>(p)) return f;
        return to;
    }
}

template <RawSampleFormat F>
bool FaultScanner::holdable_as(std::uint32_t w) const {
    if constexpr (IS_FLOAT<F>) {
        const std::uint32_t m = w & MAGNITUDE_BITS;
        return m != 0 && m < flat_key_;
    } else {
        return w != 0 && w != clip_high_ && w != clip_low_;
    }
}

std::uint32_t FaultScanner::level_key(std::uint32_t w) const { return is_float_ ? w & MAGNITUDE_BITS : magnitude(w); }

float FaultScanner::level_of(std::uint32_t key) const {
    return is_float_ ? std::bit_cast<float>(key) : static_cast<float>(key) * PCM_SCALE;
}

float FaultScanner::value_of(std::uint32_t w) const {
    return is_float_ ? std::bit_cast<float>(w) : static_cast<float>(static_cast<std::int32_t>(w)) * PCM_SCALE;
}

void FaultScanner::window_closed(const float* peaks) {
    if (rule_.clipping) closed_.insert(closed_.end(), peaks, peaks + n_channels_);
}

void FaultScanner::process(const unsigned char* bytes, std::size_t n_frames, const float* open_peaks) {
    block_ = bytes;
    block_end_ = block_start_ + n_frames;
    switch (format_) {
        case RawSampleFormat::pcm8: process_as<RawSampleFormat::pcm8>(n_frames, open_peaks); break;
        case RawSampleFormat::pcm16: process_as<RawSampleFormat::pcm16>(n_frames, open_peaks); break;
        case RawSampleFormat::pcm24: process_as<RawSampleFormat::pcm24>(n_frames, open_peaks); break;
        case RawSampleFormat::pcm32: process_as<RawSampleFormat::pcm32>(n_frames, open_peaks); break;
        case RawSampleFormat::float32: process_as<RawSampleFormat::float32>(n_frames, open_peaks); break;
        case RawSampleFormat::float64: process_as<RawSampleFormat::float64>(n_frames, open_peaks); break;
    }
    block_start_ = block_end_;
    frames_ = block_end_;
}

template <RawSampleFormat F>
void FaultScanner::process_as(std::size_t n_frames, const float* open_peaks) {
    if (rule_.clipping) {
        std::size_t closed = 0;
        std::size_t piece_first = 0;
        std::size_t piece_frames = 0;
        const auto scan_piece = [&](const float* peaks) {
            const std::uint64_t from = block_start_ + piece_first;
            for (std::size_t c = 0; c < n_channels_; ++c) {
                // A NaN peak may hide anything.
                const bool may_clip = !(peaks[c] < may_clip_peak_);
                scan_clips<F>(c, from, from + piece_frames, may_clip);
            }
        };
        cursor_.split(
            n_frames,
            [&](std::size_t first, std::size_t take) {
                piece_first = first;
                piece_frames = take;
            },
            [&] {
                scan_piece(closed_.data() + closed * n_channels_);
                ++closed;
                piece_frames = 0;
            });
        if (piece_frames > 0 && open_peaks) scan_piece(open_peaks);
        closed_.clear();
    }
    if (rule_.held_samples) scan_holds<F>(block_end_);
    if (rule_.write_gaps) scan_zero<F>(block_end_);
    if (n_frames > 0) keep_trail<F>();
}

template <RawSampleFormat F>
bool FaultScanner::clipped_as(std::uint32_t w) const {
    if constexpr (IS_FLOAT<F>) {
        const std::uint32_t m = w & MAGNITUDE_BITS;
        return m >= flat_key_ && m <= FLOAT_INFINITY_BITS;
    } else {
        return w == clip_high_ || w == clip_low_;
    }
}

// The runs of one clipped value in a stretch of one channel. Only runs of at
// least the shortest length count, and each of them holds the last sample
// of every span of that length it covers: the search looks at that sample
// of a span and goes back and on from it only when it is clipped, so that
// most samples are never read. A run that reaches the end of the stretch is
// left open for the next.
template <RawSampleFormat F>
void FaultScanner::scan_clips(std::size_t c, std::uint64_t from, std::uint64_t to, bool may_clip) {
    Run& r = clip_runs_[c];
    if (!may_clip) {
        // Nothing in the stretch is clipped: a run in progress ended before it.
        if (r.active) end_clip_run(c, from);
        return;
    }
    // The stretch lies within the block.
    const unsigned char* first = block_ + (from - block_start_) * frame_bytes_ + c * sample_bytes_;
    const auto at = [&](std::uint64_t f) { return word_at<F>(first + (f - from) * frame_bytes_); };
    std::uint64_t f = from;
    if (r.active) {
        while (f < to && at(f) == r.value) ++f;
        if (f == to) return;
        end_clip_run(c, f);
    }
    const std::uint64_t span = std::max<std::uint64_t>(1, clip_run_);
    while (f < to) {
        // The sample looked at: the span's last, or the stretch's last when
        // fewer are left (a run there may go on in the next stretch).
        const std::uint64_t p = std::min(f + span, to) - 1;
        const std::uint32_t v = at(p);
        if (!clipped_as<F>(v)) {
            f = p + 1;
            continue;
        }
        std::uint64_t start = p;
        while (start > f && at(start - 1) == v) --start;
        std::uint64_t end = p + 1;
        while (end < to && at(end) == v) ++end;
        r = Run{true, v, start, 0};
        if (end == to) return;
        end_clip_run(c, end);
        f = end;
    }
}

void FaultScanner::end_clip_run(std::size_t c, std::uint64_t end) {
    Run& r = clip_runs_[c];
    r.active = false;
    const std::uint64_t length = end - r.start;
    if (length < clip_run_) return;
    Stretch& s = stretches_[c];
    const std::uint32_t key = level_key(r.value);
    if (s.open && r.start - s.end < rule_.clip_merge) {
        s.end = end;
        s.samples += length;
        s.longest = std::max(s.longest, length);
        s.level_key = std::max(s.level_key, key);
        return;
    }
    flush_stretch(c);
    s = Stretch{true, r.start, end, length, length, key};
}

void FaultScanner::flush_stretch(std::size_t c) {
    Stretch& s = stretches_[c];
    if (!s.open) return;
    found_.push_back(
        ChannelFault{ChannelFault::Kind::clipping, c, s.first, s.end, s.samples, s.longest, level_of(s.level_key)});
    s.open = false;
}

// Where the run of v on channel c that holds frame `last` of the block (or
// the frame before it) began: in the block, or where the trailing run of the
// blocks before began. Only short runs are looked back through: one longer
// than a step would be under way already.
template <RawSampleFormat F>
std::uint64_t FaultScanner::run_start(std::size_t c, std::uint64_t last, std::uint32_t v) const {
    if (last < block_start_) return trail_[c].start;
    std::uint64_t start = last;
    const unsigned char* p = block_ + (last - block_start_) * frame_bytes_ + c * sample_bytes_;
    while (start > block_start_ && word_at<F>(p - frame_bytes_) == v) {
        --start;
        p -= frame_bytes_;
    }
    if (start == block_start_ && block_start_ > 0 && trail_[c].value == v) start = trail_[c].start;
    return start;
}

template <RawSampleFormat F>
std::uint64_t FaultScanner::zero_start(std::uint64_t last) const {
    if (last < block_start_) return zero_trail_start_;
    std::uint64_t start = last;
    while (start > block_start_ && frame_zero_at<F>(block_ + (start - 1 - block_start_) * frame_bytes_)) --start;
    if (start == block_start_ && block_start_ > 0 && zero_trail_) start = zero_trail_start_;
    return start;
}

// What the next block needs of this one: each channel's last value and
// where its run began, and whether the block ends in zero frames and since when.
template <RawSampleFormat F>
void FaultScanner::keep_trail() {
    const std::uint64_t last = block_end_ - 1;
    const unsigned char* frame = block_ + (last - block_start_) * frame_bytes_;
    for (std::size_t c = 0; c < n_channels_; ++c) {
        const std::uint32_t v = word_at<F>(frame + c * sample_bytes_);
        std::uint64_t start = last;
        if (holds_[c].active)
            start = holds_[c].start;
        else if (holdable_as<F>(v))
            start = run_start<F>(c, last, v);
        trail_[c] = Trail{v, start};
    }
    if (zero_.active) {
        zero_trail_ = true;
        zero_trail_start_ = zero_.start;
    } else if (frame_zero_at<F>(frame)) {
        zero_trail_start_ = zero_start<F>(last);
        zero_trail_ = true;
    } else {
        zero_trail_ = false;
    }
}

template <RawSampleFormat F>
void FaultScanner::scan_holds(std::uint64_t end) {
    const std::uint64_t k = held_step_;
    for (std::size_t c = 0; c < n_channels_; ++c)
        if (holds_[c].active) extend_hold<F>(c, block_start_);
    std::uint64_t t = std::max<std::uint64_t>(k, (block_start_ + k - 1) / k * k);
    // A pair whose first frame ends the block before.
    if (t == block_start_ && t < end) {
        start_holds<F>(t);
        t += k;
    }
    for (; t < end; t += k) {
        // Most pairs have no channel on a repeated value that is not zero:
        // only a pair with one goes on to the channels one by one.
        const unsigned char* second = block_ + (t - block_start_) * frame_bytes_;
        if (repeats_at<F>(second - frame_bytes_, second)) start_holds<F>(t);
    }
}

// Starts a held run on every channel whose frames t - 1 and t repeat a
// value that may be held, unless one is under way there already.
template <RawSampleFormat F>
void FaultScanner::start_holds(std::uint64_t t) {
    constexpr std::size_t B = raw_bytes_per_sample(F);
    // The pair's first frame from the block when it is in it, else the trail.
    const bool in_block = t > block_start_;
    const unsigned char* second = block_ + (t - block_start_) * frame_bytes_;
    for (std::size_t c = 0; c < n_channels_; ++c) {
        if (holds_[c].active || t - 1 < holds_[c].resume) continue;
        const std::uint32_t v = word_at<F>(second + c * B);
        if (!holdable_as<F>(v)) continue;
        if ((in_block ? word_at<F>(second - frame_bytes_ + c * B) : trail_[c].value) != v) continue;
        holds_[c] = Run{true, v, run_start<F>(c, t - 1, v), 0};
        extend_hold<F>(c, t + 1);
    }
}

template <RawSampleFormat F>
void FaultScanner::extend_hold(std::size_t c, std::uint64_t from) {
    const Run& r = holds_[c];
    const unsigned char* p = block_ + (from - block_start_) * frame_bytes_ + c * sample_bytes_;
    for (std::uint64_t f = from; f < block_end_; ++f, p += frame_bytes_)
        if (word_at<F>(p) != r.value) {
            close_hold(c, f);
            return;
        }
}

void FaultScanner::close_hold(std::size_t c, std::uint64_t end) {
    Run& r = holds_[c];
    r.active = false;
    r.resume = end;
    const std::uint64_t length = end - r.start;
    if (length >= rule_.held_run)
        found_.push_back(
            ChannelFault{ChannelFault::Kind::held_sample, c, r.start, end, length, length, value_of(r.value)});
}

template <RawSampleFormat F>
void FaultScanner::scan_zero(std::uint64_t end) {
    const std::uint64_t k = gap_step_;
    if (zero_.active) extend_zero<F>(block_start_);
    for (std::uint64_t t = std::max<std::uint64_t>(k, (block_start_ + k - 1) / k * k); t < end; t += k) {
        if (zero_.active) break;  // it lasts to the end of the block
        if (t - 1 < zero_.resume) continue;
        if (!frame_zero_at<F>(block_ + (t - block_start_) * frame_bytes_)) continue;
        if (t > block_start_ ? !frame_zero_at<F>(block_ + (t - 1 - block_start_) * frame_bytes_) : !zero_trail_)
            continue;
        zero_ = Run{true, 0, zero_start<F>(t - 1), 0};
        extend_zero<F>(t + 1);
    }
}

template <RawSampleFormat F>
void FaultScanner::extend_zero(std::uint64_t from) {
    const std::uint64_t stop = zero_until<F>(from, block_end_);
    if (stop < block_end_) close_zero(stop);
}

void FaultScanner::close_zero(std::uint64_t end) {
    zero_.active = false;
    zero_.resume = end;
    if (end - zero_.start >= rule_.gap_run) zero_found_.push_back(ZeroStretch{zero_.start, end});
}

FaultFindings FaultScanner::finish() {
    for (std::size_t c = 0; c < n_channels_; ++c) {
        if (clip_runs_[c].active) end_clip_run(c, frames_);
        flush_stretch(c);
        if (holds_[c].active) close_hold(c, frames_);
    }
    if (zero_.active) close_zero(frames_);
    FaultFindings findings;
    findings.channel_faults = std::move(found_);
    std::stable_sort(findings.channel_faults.begin(), findings.channel_faults.end(),
                     [](const ChannelFault& a, const ChannelFault& b) {
                         return a.channel != b.channel ? a.channel < b.channel : a.first_frame < b.first_frame;
                     });
    findings.zero_stretches = std::move(zero_found_);
    findings.frames = frames_;
    return findings;
}

}  // namespace gapwarden
