// Terminal column widths of UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gapwarden {

// The columns a terminal gives UTF-8 text: one per character, two for the
// wide East Asian characters and emoji, none for combining marks. Text
// shown here has its control characters escaped already.
std::size_t display_width(std::string_view text);

// The longest start of text that fits in columns, whole characters only.
std::string_view cut_to_width(std::string_view text, std::size_t columns);

}  // namespace gapwarden
