// Shared by the fuzz targets, which hand each input to the readers as bytes
// in memory: the checks on what comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gapwarden::fuzz {

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Reports a broken invariant and aborts, so libFuzzer keeps the input.
[[noreturn]] void fail(const char* what);

}  // namespace gapwarden::fuzz
