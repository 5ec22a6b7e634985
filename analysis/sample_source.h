#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "file_access.h"
#include "raw_sample_format.h"

namespace gapwarden {

// The sample reader could not open or read a file; what() is its message.
struct SampleReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a recording's samples block by block as interleaved 32-bit floats on
// a scale where full scale is 1.0: PCM of any width as value / 2^(bits-1)
// (8-bit unsigned as (value - 128) / 128), float unchanged, double narrowed,
// other encodings through the library's own float conversion.
class SampleSource {
public:
    // Throws SampleReadError when the file cannot be opened as audio.
    explicit SampleSource(const std::filesystem::path& path);
    ~SampleSource();
    SampleSource(const SampleSource&) = delete;
    SampleSource& operator=(const SampleSource&) = delete;

    int sample_rate() const { return sample_rate_; }
    int channels() const { return channels_; }
    // Frames the header announces; the read may deliver fewer.
    std::uint64_t frames() const { return frames_; }
    std::uint64_t file_size() const { return file_.size(); }
    // The open file the samples come from, for reading its metadata.
    const ReadOnlyFile& file() const { return file_; }

    // Moves the read position to frame (from the start of the samples), for
    // read() and read_raw() alike. Throws SampleReadError when the file
    // cannot seek there (past the end, a broken file).
    void seek(std::uint64_t frame);

    // Reads up to max_frames frames into out (max_frames x channels floats).
    // Returns the frames read, 0 at the end. Throws SampleReadError.
    std::size_t read(float* out, std::size_t max_frames);

    // Set when the stored samples can be handed over as they are: PCM of 8,
    // 16, 24 or 32 bits or 32 or 64-bit float, little-endian, in a RIFF, RF64
    // or extensible WAV file.
    std::optional<RawSampleFormat> raw_format() const { return raw_format_; }
    std::size_t raw_bytes_per_frame() const;
    // Reads up to max_frames frames of stored bytes into out (max_frames x
    // raw_bytes_per_frame() bytes): the same frames read() would deliver,
    // unconverted. Only when raw_format() is set. Returns the frames read,
    // 0 at the end. Throws SampleReadError.
    std::size_t read_raw(unsigned char* out, std::size_t max_frames);

private:
    void check_short_read(std::int64_t got, std::size_t max_frames) const;

    enum class Encoding { pcm, float32, float64, other };

    ReadOnlyFile file_;
    struct SndfileHandle;
    std::unique_ptr<SndfileHandle> sndfile_;
    int sample_rate_ = 0;
    int channels_ = 0;
    std::uint64_t frames_ = 0;
    Encoding encoding_ = Encoding::other;
    std::optional<RawSampleFormat> raw_format_;
    std::vector<std::int32_t> ints_;
    std::vector<double> doubles_;
};

}  // namespace gapwarden
