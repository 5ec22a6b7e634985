// Blanks and letter case of ASCII text, for the short fields and names that
// are read the same in any case and whatever the C locale says: frame rates,
// number words, iXML flags, file endings. Bytes outside ASCII are left as
// they are.
#pragma once

#include <string_view>

namespace gapwarden {

// The blanks isspace gives in the C locale.
inline bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// text without the blanks at either end.
inline std::string_view trim_ascii_blanks(std::string_view text) {
    while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Whether text ends with suffix, letters in any case; suffix is in lower case.
inline bool ends_with_ignoring_case(std::string_view text, std::string_view lower_suffix) {
    if (text.size() < lower_suffix.size()) return false;
    const std::string_view end = text.substr(text.size() - lower_suffix.size());
    for (std::size_t i = 0; i < end.size(); ++i)
        if (ascii_lower(end[i]) != lower_suffix[i]) return false;
    return true;
}

// Whether text is word, letters in any case; word is in lower case.
inline bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    return text.size() == lower_word.size() && ends_with_ignoring_case(text, lower_word);
}

}  // namespace gapwarden
