// Feeds arbitrary bytes, as a recording, to the chunk walk and the bext time
// reference reader.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "analysis/text/byte_source.h"
#include "analysis/wav/metadata_reader.h"
#include "analysis/wav/riff_chunks.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const gapwarden::MemoryBytes recording(data, size);
    const std::optional<gapwarden::ChunkList> chunks = gapwarden::ChunkList::walk(recording);
    const std::uint64_t time_reference = chunks ? gapwarden::read_time_reference(recording, *chunks) : 0;
    // Only a RIFF or RF64 container can hold a bext chunk.
    const bool container = size >= 4 && (std::memcmp(data, "RIFF", 4) == 0 || std::memcmp(data, "RF64", 4) == 0);
    if (!container && time_reference != 0) gapwarden::fuzz::fail("time reference outside RIFF/RF64");
    // The field is eight bytes of the file: at least 12 + 8 + 338 + 8 bytes.
    if (time_reference != 0 && size < 366) gapwarden::fuzz::fail("time reference from a short file");
    return 0;
}
