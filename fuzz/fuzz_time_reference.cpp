// Feeds arbitrary bytes, as a recording on disk, to the bext time reference
// reader.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "metadata_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& path = gapwarden::fuzz::write_input(data, size);
    const std::uint64_t time_reference = gapwarden::read_bwf_time_reference(path);
    // Only a RIFF or RF64 container can hold a bext chunk.
    const bool container =
        size >= 4 && (std::memcmp(data, "RIFF", 4) == 0 || std::memcmp(data, "RF64", 4) == 0);
    if (!container && time_reference != 0) gapwarden::fuzz::fail("time reference outside RIFF/RF64");
    // The field is eight bytes of the file: at least 12 + 8 + 338 + 8 bytes.
    if (time_reference != 0 && size < 366) gapwarden::fuzz::fail("time reference from a short file");
    return 0;
}
