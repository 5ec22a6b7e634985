// Feeds arbitrary bytes, as a recording on disk, to the iXML track name
// reader. The first byte chooses the channel count (0 to 63); the rest is the
// file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "metadata_reader.h"

namespace {

bool is_ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using gapwarden::fuzz::fail;
    if (size == 0) return 0;
    const std::size_t n_channels = data[0] % 64;
    const auto& path = gapwarden::fuzz::write_input(data + 1, size - 1);
    const std::vector<std::string> names = gapwarden::read_ixml_track_names(path, n_channels);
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
