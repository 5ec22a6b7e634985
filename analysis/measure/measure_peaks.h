// Measuring a recording's window peaks, by the fastest reader its encoding allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "analysis/measure/fault_scan.h"
#include "analysis/measure/window_peaks.h"
#include "analysis/text/analysis_base.h"
#include "analysis/wav/block_buffer.h"
#include "analysis/wav/sample_source.h"

namespace gapwarden {

// How the window peaks are measured. fastest takes the stored sample bytes
// straight into the peak meter when the encoding allows it (every PCM width
// and both float widths in a WAV file; A-law and µ-law as their 16-bit
// values) and converts every sample to float otherwise; general always
// converts. Both give the same peaks, bit for bit.
enum class PeakReader { fastest, general };

// Bytes read per block: small enough that a block is still in the
// second-level cache when the meter reads it after the kernel has copied it.
inline constexpr std::size_t DEFAULT_BLOCK_BYTES = std::size_t{256} << 10;

struct PeakReading {
    PeakReader reader = PeakReader::fastest;
    std::size_t block_bytes = DEFAULT_BLOCK_BYTES;
};

// Reads the samples block by block into buffer and hands each window's peaks
// to sink as soon as the window is complete. progress receives w / n_windows
// for w = 0 .. n_windows - 1 as the windows are measured (only for files with
// an input channel, i.e. more than two channels); the stop token is checked
// before every block and throws AnalysisCancelled. Read failures throw
// SampleReadError. Returns the number of frames read. faults, when given,
// scans the same blocks as they are measured; it is made by
// fault_scanner_for and sees the blocks only on the stored-bytes path.
std::uint64_t measure_peaks(SampleSource& source, std::uint64_t win_samples, WindowSink& sink, BlockBuffer& buffer,
                            const ProgressCallback& progress, const std::stop_token& stop, const PeakReading& how = {},
                            FaultScanner* faults = nullptr);

// A fault scanner for a source's stored samples by rule, or nothing when
// the rule looks for no fault or the source's encoding is not read as
// stored bytes (the faults are defined on the stored codes).
std::optional<FaultScanner> fault_scanner_for(const SampleSource& source, std::uint64_t win_samples,
                                              const FaultRule& rule, const PeakReading& how = {});

// The window peaks of one recording measured a block at a time on request,
// so that several files can be measured in step (the files of one take):
// each step reads up to max_frames frames into the caller's buffer, hands
// every window it completes to the sink and, once the samples are used up,
// the last short window.
class PeakStream {
public:
    PeakStream(SampleSource& source, std::uint64_t win_samples, const PeakReading& how = {});
    ~PeakStream();
    PeakStream(const PeakStream&) = delete;
    PeakStream& operator=(const PeakStream&) = delete;

    // Returns false once the samples are used up (nothing was read).
    // Throws SampleReadError.
    bool step(std::size_t max_frames, BlockBuffer& buffer, WindowSink& sink);
    bool finished() const { return finished_; }
    std::uint64_t frames_read() const { return frames_read_; }
    // Bytes of buffer a step of max_frames frames takes.
    std::size_t block_bytes(std::size_t max_frames) const;
    // Looks for faults by rule in the blocks from here on (call before the
    // first step); the findings once the samples are used up, or nothing
    // when no fault was looked for.
    void scan_faults(const FaultRule& rule);
    std::optional<FaultFindings> fault_findings();

private:
    struct Meter;
    SampleSource& source_;
    std::unique_ptr<Meter> meter_;
    bool finished_ = false;
    std::uint64_t frames_read_ = 0;
};

}  // namespace gapwarden
