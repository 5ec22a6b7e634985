// The checks on the marker writers' documents.
#include "fuzz_marker_checks.h"

#include "fuzz_input.h"

namespace gapwarden::fuzz {

void expect_no_controls(std::string_view text, std::string_view allowed, const char* what) {
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below
        // 0x20 without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte == 0x7F) && allowed.find(c) == std::string_view::npos) fail(what);
    }
}

std::size_t occurrences(std::string_view text, std::string_view piece) {
    std::size_t count = 0;
    // The search resumes after each match, so "aa" occurs twice in "aaaa". piece must not be
    // empty, or the search would never advance.
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size()))
        ++count;
    return count;
}

}  // namespace gapwarden::fuzz
