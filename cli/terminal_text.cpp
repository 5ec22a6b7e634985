// Character widths and cutting text to a width.
#include "cli/terminal_text.h"

#include <cstdint>

namespace gapwarden {

namespace {

// The code point at i and its length in bytes; a stray byte counts as one
// character of its own, as the escaped names never hold one.
std::uint32_t next_code_point(std::string_view s, std::size_t i, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (n == 1 || i + n > s.size()) {
        length = 1;
        return lead;
    }
    std::uint32_t cp = lead & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    length = n;
    return cp;
}

bool in(std::uint32_t cp, std::uint32_t first, std::uint32_t last) { return cp >= first && cp <= last; }

// The blocks terminals draw two columns wide, and the combining marks they
// draw on the character before; wcwidth would depend on the user's locale.
int columns_of(std::uint32_t cp) {
    if (in(cp, 0x0300, 0x036F) || in(cp, 0x1AB0, 0x1AFF) || in(cp, 0x1DC0, 0x1DFF) || in(cp, 0x20D0, 0x20FF) ||
        in(cp, 0xFE20, 0xFE2F) || cp == 0x200B || in(cp, 0x200C, 0x200F))
        return 0;
    if (in(cp, 0x1100, 0x115F) || in(cp, 0x2E80, 0x303E) || in(cp, 0x3041, 0x33FF) || in(cp, 0x3400, 0x4DBF) ||
        in(cp, 0x4E00, 0x9FFF) || in(cp, 0xA000, 0xA4CF) || in(cp, 0xAC00, 0xD7A3) || in(cp, 0xF900, 0xFAFF) ||
        in(cp, 0xFE30, 0xFE4F) || in(cp, 0xFF00, 0xFF60) || in(cp, 0xFFE0, 0xFFE6) || in(cp, 0x1F300, 0x1F64F) ||
        in(cp, 0x1F900, 0x1F9FF) || in(cp, 0x20000, 0x3FFFD))
        return 2;
    return 1;
}

}  // namespace

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        width += static_cast<std::size_t>(columns_of(next_code_point(text, i, length)));
        i += length;
    }
    return width;
}

std::string_view cut_to_width(std::string_view text, std::size_t columns) {
    std::size_t width = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const auto w = static_cast<std::size_t>(columns_of(next_code_point(text, i, length)));
        if (width + w > columns) break;
        width += w;
        i += length;
    }
    return text.substr(0, i);
}

}  // namespace gapwarden
