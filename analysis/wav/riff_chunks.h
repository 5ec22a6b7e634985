// The chunk list of a WAV container (RIFF, RIFX or RF64), walked once per
// open file, and the first chunk of each kind the engine reads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/text/byte_source.h"

namespace gapwarden {

// Whether the first four bytes of a file name one of the WAV containers:
// RIFF, RIFX (big-endian) or RF64.
inline bool is_wav_container_id(std::string_view four_bytes) {
    return four_bytes == "RIFF" || four_bytes == "RIFX" || four_bytes == "RF64";
}

// The unsigned numbers a RIFF file stores little-endian, at p.
std::uint32_t le32(const unsigned char* p);
std::uint64_t le64(const unsigned char* p);
// The same stored big-endian, as RIFX stores them.
std::uint32_t be32(const unsigned char* p);

enum class Container { riff, rifx, rf64 };

// The chunks the engine reads. An enum rather than four-character texts, so
// that a misspelt id does not compile.
enum class ChunkId { fmt, data, ds64, bext, ixml };
inline constexpr std::size_t CHUNK_ID_COUNT = 5;

// Where a chunk's data lies in the file.
struct ChunkLocation {
    std::uint64_t data_offset = 0;
    // The size its header gives: in RF64 the ds64 value where the 32-bit
    // field holds the placeholder 0xFFFFFFFF. It may claim more than the
    // file holds.
    std::uint64_t size = 0;
    // The 32-bit size field as stored.
    std::uint32_t size_field = 0;
};

// The first chunk of each kind in a WAV container's chunk list, found in one
// walk from the front. Every chunk's end is worked out with arithmetic that
// cannot overflow, the pad byte after an odd-sized chunk is skipped, and the
// walk ends at the end of the file or at a chunk header cut short. In RF64 a
// 32-bit size of 0xFFFFFFFF stands for the 64-bit size kept in the ds64
// chunk (its data size, or its table for other chunks); any other 32-bit
// size is taken as it stands.
class ChunkList {
public:
    // Walks the bytes; nullopt when they do not start with one of the
    // container ids. Read errors are thrown as std::system_error.
    static std::optional<ChunkList> walk(const ByteSource& bytes);

    Container container() const { return container_; }
    // Whether the form type after the container's size is "WAVE": the
    // metadata is read whatever it says, the samples only from a WAVE form.
    bool wave_form() const { return wave_form_; }
    // The first chunk with the id, if the walk met one.
    const std::optional<ChunkLocation>& find(ChunkId id) const { return found_[static_cast<std::size_t>(id)]; }

    // The data size an RF64 file's ds64 chunk holds, if it has one.
    std::optional<std::uint64_t> ds64_data_size() const { return ds64_data_size_; }

private:
    Container container_ = Container::riff;
    bool wave_form_ = false;
    std::array<std::optional<ChunkLocation>, CHUNK_ID_COUNT> found_{};
    std::optional<std::uint64_t> ds64_data_size_;
};

// An RF64 file whose data chunk carries a real 32-bit size keeps that size,
// whatever its ds64 chunk says; only the placeholder 0xFFFFFFFF defers to
// ds64. For such a file whose ds64 disagrees: where the ds64 data size field
// lies and the size that holds, so that a reader that always trusts ds64 can
// be shown the right one. nullopt for every other file.
struct Ds64DataSizeFix {
    std::uint64_t field_offset = 0;
    std::uint64_t data_size = 0;
};
std::optional<Ds64DataSizeFix> rf64_data_size_fix(const ChunkList& chunks);

}  // namespace gapwarden
