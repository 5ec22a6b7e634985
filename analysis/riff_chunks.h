#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "file_access.h"

namespace gapwarden {

// Whether the first four bytes of a file name one of the WAV containers:
// RIFF, RIFX (big-endian) or RF64.
inline bool is_wav_container_id(std::string_view four_bytes) {
    return four_bytes == "RIFF" || four_bytes == "RIFX" || four_bytes == "RF64";
}

// The unsigned numbers a RIFF file stores little-endian, at p.
std::uint32_t le32(const unsigned char* p);
std::uint64_t le64(const unsigned char* p);

// Where a chunk's data lies in the file.
struct ChunkLocation {
    std::uint64_t data_offset = 0;
    std::uint64_t size = 0;
};

// Walks the chunk list of a RIFF or RF64 file and returns the first chunk
// with the given four-character id. Any other container (RIFX, not a WAV at
// all), a chunk header cut short or an id that is not there gives nullopt.
// In RF64 a 32-bit size of 0xFFFFFFFF stands for the 64-bit size kept in the
// ds64 chunk, so chunks behind a data chunk larger than 4 GiB are found.
std::optional<ChunkLocation> find_first_chunk(const ReadOnlyFile& file, std::string_view id);

// An RF64 file whose data chunk carries a real 32-bit size keeps that size,
// whatever its ds64 chunk says; only the placeholder 0xFFFFFFFF defers to
// ds64. For such a file whose ds64 disagrees: where the ds64 data size field
// lies and the size that holds, so that a reader that always trusts ds64 can
// be shown the right one. nullopt for every other file.
struct Ds64DataSizeFix {
    std::uint64_t field_offset = 0;
    std::uint64_t data_size = 0;
};
std::optional<Ds64DataSizeFix> rf64_data_size_fix(const ReadOnlyFile& file);

}  // namespace gapwarden
