#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include <unistd.h>

namespace gapwarden::fuzz {

namespace {

std::filesystem::path scratch_path() {
    std::error_code ec;
    std::filesystem::path dir = "/dev/shm";
    if (!std::filesystem::is_directory(dir, ec)) dir = std::filesystem::temp_directory_path();
    return dir / ("gapwarden-fuzz-" + std::to_string(::getpid()) + ".wav");
}

void remove_scratch();

const std::filesystem::path& scratch() {
    static const std::filesystem::path path = [] {
        std::atexit(remove_scratch);
        return scratch_path();
    }();
    return path;
}

void remove_scratch() {
    std::error_code ec;
    std::filesystem::remove(scratch(), ec);
}

}  // namespace

const std::filesystem::path& write_input(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& path = scratch();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) fail("cannot create the scratch recording");
    if (size > 0 && std::fwrite(data, 1, size, out) != size) fail("cannot write the scratch recording");
    if (std::fclose(out) != 0) fail("cannot write the scratch recording");
    return path;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b0 < 0x80) {
            length = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

void fail(const char* what) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace gapwarden::fuzz
