#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "file_access.h"

namespace gapwarden {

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

}  // namespace gapwarden
