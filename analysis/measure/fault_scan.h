// The faults found sample by sample as the blocks stream past the peak meter:
// clipped stretches, held samples and stretches where every channel is zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/measure/window_peaks.h"
#include "analysis/text/raw_sample_format.h"

namespace gapwarden {

// What counts as a fault, in frames of the recording's rate.
struct FaultRule {
    bool clipping = true;
    bool write_gaps = true;
    bool held_samples = true;
    // PCM: a run of at least clip_run samples at the highest or the lowest
    // code; runs closer than clip_merge frames are one stretch.
    std::uint64_t clip_run = 3;
    std::uint64_t clip_merge = 480;
    // Float: a flat top, at least flat_run equal samples at flat_level or above.
    std::uint64_t flat_run = 5;
    float flat_level = 0.5f;
    // Every channel exactly zero for at least gap_run frames.
    std::uint64_t gap_run = 96;
    // One channel on one value, neither zero nor clipped, for held_run frames.
    std::uint64_t held_run = 48;

    bool any() const { return clipping || write_gaps || held_samples; }
};

// The rule at a sample rate: 10 ms of merging, 2 ms gaps, 1 ms holds.
FaultRule standard_fault_rule(int sample_rate);

// A clipped stretch or a held sample on one channel, in frames [first, end).
struct ChannelFault {
    enum class Kind { clipping, held_sample };
    Kind kind = Kind::clipping;
    std::size_t channel = 0;  // 0-based
    std::uint64_t first_frame = 0;
    std::uint64_t end_frame = 0;
    std::uint64_t samples = 0;      // clipped samples in its runs; held: the run's length
    std::uint64_t longest_run = 0;  // the longest run of clipped samples; held: the run's length
    float level = 0.0f;             // clipping: the largest |value|; held: the value (full scale 1)
    bool operator==(const ChannelFault&) const = default;
};

// A stretch [first, end) where every channel of the recording is exactly zero.
struct ZeroStretch {
    std::uint64_t first_frame = 0;
    std::uint64_t end_frame = 0;
    bool operator==(const ZeroStretch&) const = default;
};

struct FaultFindings {
    std::vector<ChannelFault> channel_faults;  // by channel, then by time
    // Every stretch of all-zero frames at least gap_run long, the ones at
    // the start and the end of the recording included: whether one is a
    // write gap depends on what is around it (the take's other files).
    std::vector<ZeroStretch> zero_stretches;
    std::uint64_t frames = 0;
};

// Write gaps of a recording of `frames` frames: its zero stretches with
// sound before and after.
std::vector<ZeroStretch> write_gaps_of(const std::vector<ZeroStretch>& zero, std::uint64_t frames);
// The stretches where every one of several recordings is zero at once, at
// least gap_run frames long, frames counted from a common start.
std::vector<ZeroStretch> common_zero(const std::vector<std::vector<ZeroStretch>>& each, std::uint64_t gap_run);

// Looks for faults in the stored sample bytes a block at a time, after the
// peak meter has measured them: the windows' peaks tell which stretches may
// hold a clipped sample, and within them one sample in each span of the
// shortest clipped run is looked at first; held values and zero stretches
// are looked for as equal neighbours once per shortest run, every channel
// of a frame at once, so that most samples are never touched. Memory: each
// channel's last value and the faults found.
class FaultScanner {
public:
    FaultScanner(RawSampleFormat format, std::size_t n_channels, std::uint64_t win_samples, const FaultRule& rule);

    // A window the meter closed while measuring the next block: n_channels peaks.
    void window_closed(const float* peaks);
    // The block the meter has just measured; open_peaks are the peaks so far
    // of the window it left open (n_channels floats, none when the block
    // ended on a window boundary).
    void process(const unsigned char* bytes, std::size_t n_frames, const float* open_peaks);
    // After the last block.
    FaultFindings finish();

private:
    struct Run {
        bool active = false;
        std::uint32_t value = 0;
        std::uint64_t start = 0;
        std::uint64_t resume = 0;  // where the next run can start: the end of the last
    };
    struct Stretch {  // a clipped stretch being gathered
        bool open = false;
        std::uint64_t first = 0;
        std::uint64_t end = 0;
        std::uint64_t samples = 0;
        std::uint64_t longest = 0;
        std::uint32_t level_key = 0;
    };

    template <RawSampleFormat F>
    bool frame_zero_at(const unsigned char* frame) const;
    // Whether a channel of frame `second` repeats the value it has in the
    // frame `first` before it, and that value is not zero.
    template <RawSampleFormat F>
    bool repeats_at(const unsigned char* first, const unsigned char* second) const;
    // The first frame from `from` up to `to` that is not all zero, or `to`.
    template <RawSampleFormat F>
    std::uint64_t zero_until(std::uint64_t from, std::uint64_t to) const;
    template <RawSampleFormat F>
    bool clipped_as(std::uint32_t w) const;
    template <RawSampleFormat F>
    bool holdable_as(std::uint32_t w) const;
    std::uint32_t level_key(std::uint32_t w) const;
    float level_of(std::uint32_t key) const;
    float value_of(std::uint32_t w) const;

    // The steps of a block, for its encoding.
    template <RawSampleFormat F>
    void process_as(std::size_t n_frames, const float* open_peaks);
    template <RawSampleFormat F>
    void scan_clips(std::size_t c, std::uint64_t from, std::uint64_t to, bool may_clip);
    void end_clip_run(std::size_t c, std::uint64_t end);
    void flush_stretch(std::size_t c);
    template <RawSampleFormat F>
    void scan_holds(std::uint64_t end);
    template <RawSampleFormat F>
    void start_holds(std::uint64_t t);
    template <RawSampleFormat F>
    void extend_hold(std::size_t c, std::uint64_t end);
    void close_hold(std::size_t c, std::uint64_t end);
    template <RawSampleFormat F>
    void scan_zero(std::uint64_t end);
    template <RawSampleFormat F>
    void extend_zero(std::uint64_t end);
    void close_zero(std::uint64_t end);
    template <RawSampleFormat F>
    std::uint64_t run_start(std::size_t c, std::uint64_t last, std::uint32_t v) const;
    template <RawSampleFormat F>
    std::uint64_t zero_start(std::uint64_t last) const;
    template <RawSampleFormat F>
    void keep_trail();

    RawSampleFormat format_;
    bool is_float_;
    std::size_t n_channels_;
    std::size_t sample_bytes_;
    std::size_t frame_bytes_;
    FaultRule rule_;
    WindowCursor cursor_;
    std::uint32_t clip_high_ = 0;
    std::uint32_t clip_low_ = 0;
    std::uint32_t flat_key_ = 0;
    float may_clip_peak_ = 0.0f;
    std::uint64_t clip_run_ = 1;  // the shortest run that counts: clip_run, or flat_run for float
    std::uint64_t held_step_ = 1;
    std::uint64_t gap_step_ = 1;

    // The block being scanned.
    const unsigned char* block_ = nullptr;
    std::uint64_t block_start_ = 0;
    std::uint64_t block_end_ = 0;
    // The end of the blocks before.
    struct Trail {
        std::uint32_t value = 0;
        std::uint64_t start = 0;
    };
    std::vector<Trail> trail_;
    bool zero_trail_ = false;
    std::uint64_t zero_trail_start_ = 0;
    std::uint64_t frames_ = 0;

    std::vector<float> closed_;  // peaks of windows closed during the block
    std::vector<Run> clip_runs_;
    std::vector<Stretch> stretches_;
    std::vector<Run> holds_;
    Run zero_;
    std::vector<ChannelFault> found_;
    std::vector<ZeroStretch> zero_found_;
};

}  // namespace gapwarden
