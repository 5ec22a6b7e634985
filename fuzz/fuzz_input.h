#pragma once

// Shared by the fuzz targets: the engine reads recordings by path, so each
// input is written to a file first and the real readers open it from there.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace gapwarden::fuzz {

// Writes the bytes to this process's scratch recording (in /dev/shm when
// there is one) and returns its path. The file is removed at exit.
const std::filesystem::path& write_input(const std::uint8_t* data, std::size_t size);

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Reports a broken invariant and aborts, so libFuzzer keeps the input.
[[noreturn]] void fail(const char* what);

}  // namespace gapwarden::fuzz
