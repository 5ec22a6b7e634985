// Feeds arbitrary bytes, as a recording, to the chunk walk and the iXML track
// name reader. The first byte chooses the channel count (0 to 63); the rest is the
// file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/text/byte_source.h"
#include "analysis/wav/metadata_reader.h"
#include "analysis/wav/riff_chunks.h"
#include "fuzz_input.h"

namespace {

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using gapwarden::fuzz::fail;
    if (size == 0) return 0;
    const std::size_t n_channels = data[0] % 64;
    const gapwarden::MemoryBytes recording(data + 1, size - 1);
    const std::optional<gapwarden::ChunkList> chunks = gapwarden::ChunkList::walk(recording);
    if (!chunks) return 0;  // not a container: nothing is read
    const std::vector<std::string> names =
        gapwarden::read_recording_metadata(recording, *chunks, n_channels).track_names;
    if (names.size() != n_channels) fail("not one name per channel");
    for (const std::string& name : names) {
        if (!gapwarden::fuzz::is_valid_utf8(name)) fail("a name is not valid UTF-8");
        // Names from the iXML are stripped; defaults have no blanks at the ends.
        if (!name.empty() && (is_ascii_blank(name.front()) || is_ascii_blank(name.back())))
            fail("a name keeps white space at an end");
        if (name.find('\0') != std::string::npos) fail("a name holds a NUL");
    }
    return 0;
}
