// Checks shared by the marker writers' fuzz targets.
#pragma once

#include <cstddef>
#include <string_view>

namespace gapwarden::fuzz {

// Fails unless every byte of text below 0x20 (and DEL) is one of allowed:
// a name's control characters must arrive escaped.
void expect_no_controls(std::string_view text, std::string_view allowed, const char* what);

// The number of times piece occurs in text.
std::size_t occurrences(std::string_view text, std::string_view piece);

}  // namespace gapwarden::fuzz
