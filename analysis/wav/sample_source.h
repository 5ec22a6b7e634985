// Reads a recording's samples, block by block: PCM, float, A-law and µ-law
// straight from the data chunk the engine's own chunk walk found, the other
// compressed encodings through libsndfile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "analysis/text/byte_source.h"
#include "analysis/text/raw_sample_format.h"
#include "analysis/wav/riff_chunks.h"

namespace gapwarden {

// The sample reader could not open or read a file; what() is its message.
struct SampleReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How a WAV file's fmt chunk says its samples are stored, and where its data
// chunk puts them.
struct SampleLayout {
    int sample_rate = 0;
    int channels = 0;
    // Set for the encodings read without the library: PCM of 8, 16, 24 or
    // 32 bits and 32 or 64-bit float, plain or extensible.
    std::optional<RawSampleFormat> raw_format;
    // Set for A-law and µ-law of 8 bits, decoded by the engine a byte at a time.
    std::optional<CompandedFormat> companded;
    bool big_endian = false;  // RIFX
    std::uint64_t data_offset = 0;
    std::uint64_t header_frames = 0;  // the frames the data chunk's size announces
    std::uint64_t frames = 0;         // the whole frames of them the file holds

    // The bytes of a frame the engine reads itself, or 0 when the library
    // decodes the file.
    std::size_t stored_bytes_per_frame() const {
        const std::size_t sample = raw_format ? raw_bytes_per_sample(*raw_format) : companded ? 1 : 0;
        return sample * static_cast<std::size_t>(channels);
    }
};

// Reads the layout from a walked chunk list. Throws SampleReadError for a
// file that is not a WAV file, or whose fmt or data chunk is missing or
// unusable.
SampleLayout read_sample_layout(const ByteSource& bytes, const ChunkList& chunks);

// Reads a recording's samples block by block as interleaved 32-bit floats on
// a scale where full scale is 1.0: PCM of any width as value / 2^(bits-1)
// (8-bit unsigned as (value - 128) / 128), float unchanged, double narrowed,
// A-law and µ-law codes as their 16-bit values / 2^15, other encodings
// through the library's own float conversion. Every byte is read through one
// ByteSource, so a read error anywhere reaches the caller as a
// SampleReadError, never as an early end.
// Opens a recording's bytes by its name, for the readers that are given one
// way to their files: read-only from the disk (ReadOnlyFile) when empty, or
// whatever stands in for the disk. Throws std::system_error when the file
// cannot be opened.
using OpenBytes = std::function<std::unique_ptr<ByteSource>(const std::filesystem::path&)>;

class SampleSource {
public:
    // Opens the file. Throws SampleReadError when it cannot be opened as audio.
    explicit SampleSource(const std::filesystem::path& path);
    // Opens the file through open (from the disk when it is empty).
    SampleSource(const std::filesystem::path& path, const OpenBytes& open);
    // Reads from bytes, which must outlive this. Throws SampleReadError.
    explicit SampleSource(const ByteSource& bytes);
    ~SampleSource();
    SampleSource(const SampleSource&) = delete;
    SampleSource& operator=(const SampleSource&) = delete;

    int sample_rate() const { return sample_rate_; }
    int channels() const { return channels_; }
    // Frames the file held when it was opened: those the data chunk's size
    // announces, or fewer when the file ends before them.
    std::uint64_t frames() const { return frames_; }
    // Frames the data chunk's size announces.
    std::uint64_t header_frames() const { return header_frames_; }
    std::uint64_t file_size() const { return bytes_->size(); }
    // The bytes the samples come from, and their chunk list, for reading
    // the metadata through the same open file.
    const ByteSource& bytes() const { return *bytes_; }
    const ChunkList& chunks() const { return chunks_; }

    // Moves the read position to frame (from the start of the samples), for
    // read() and read_raw() alike. Throws SampleReadError when the file
    // cannot seek there (past the end, a broken file).
    void seek(std::uint64_t frame);

    // Reads up to max_frames frames into out (max_frames x channels floats).
    // Returns the frames read, 0 at the end. Throws SampleReadError.
    std::size_t read(float* out, std::size_t max_frames);

    // Set when the stored samples can be handed over as little-endian bytes:
    // PCM of 8, 16, 24 or 32 bits or 32 or 64-bit float (a RIFX file's are
    // turned round as they are read).
    std::optional<RawSampleFormat> raw_format() const { return layout_.raw_format; }
    std::size_t raw_bytes_per_frame() const;
    // Reads up to max_frames frames of stored bytes into out (max_frames x
    // raw_bytes_per_frame() bytes): the same frames read() would deliver,
    // unconverted. Only when raw_format() is set. Returns the frames read,
    // 0 at the end (also when the file has been cut short since it was
    // opened: the caller compares what it got with frames()). Throws
    // SampleReadError.
    std::size_t read_raw(unsigned char* out, std::size_t max_frames);

    // The encoding the peak meter can take this source's samples in: the
    // stored one (raw_format()), or for A-law and µ-law 16-bit PCM, which
    // holds every value of theirs exactly.
    std::optional<RawSampleFormat> meter_format() const;
    std::size_t meter_bytes_per_frame() const;
    // Reads up to max_frames frames in meter_format() into out (max_frames x
    // meter_bytes_per_frame() bytes), as read_raw() does; A-law and µ-law
    // codes become their 16-bit values. Throws SampleReadError.
    std::size_t read_meter(unsigned char* out, std::size_t max_frames);

private:
    void open();
    void open_library();
    std::size_t read_library(float* out, std::size_t max_frames);
    // Reads up to max_frames frames of the stored bytes the engine decodes.
    std::size_t read_stored(unsigned char* out, std::size_t max_frames);

    std::unique_ptr<ByteSource> owned_;
    const ByteSource* bytes_ = nullptr;
    ChunkList chunks_;
    SampleLayout layout_;
    int sample_rate_ = 0;
    int channels_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t header_frames_ = 0;
    std::uint64_t next_frame_ = 0;  // of the engine's own reading
    struct Library;
    std::unique_ptr<Library> library_;  // only for the encodings the engine does not decode
    std::vector<unsigned char> raw_block_;
};

}  // namespace gapwarden
