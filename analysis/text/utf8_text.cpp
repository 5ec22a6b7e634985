// Repairing UTF-8, stripping white space and escaping control characters.
#include "analysis/text/utf8_text.h"

#include <algorithm>
#include <cstdint>

namespace gapwarden {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the sequence a lead byte starts, or 0 for a byte that cannot
// start one; lo/hi bound the first continuation byte (stricter after E0, ED,
// F0 and F4, which excludes overlong forms, surrogates and code points past
// U+10FFFF).
int sequence_length(unsigned char lead, unsigned char& lo, unsigned char& hi) {
    lo = 0x80;
    hi = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
        return 4;
    }
    return 0;
}

// How many bytes from i make a valid start of the sequence whose lead byte
// is at i: length when it is whole, fewer when a byte breaks it or the text
// ends first, 0 when that byte cannot lead one. length is the sequence's
// whole length (0 for such a byte).
int valid_prefix(std::string_view text, std::size_t i, int& length) {
    unsigned char lo = 0;
    unsigned char hi = 0;
    length = sequence_length(static_cast<unsigned char>(text[i]), lo, hi);
    if (length == 0) return 0;
    int valid = 1;
    while (valid < length && i + static_cast<std::size_t>(valid) < text.size()) {
        const auto c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(valid)]);
        const unsigned char min = valid == 1 ? lo : 0x80;
        const unsigned char max = valid == 1 ? hi : 0xBF;
        if (c < min || c > max) break;
        ++valid;
    }
    return valid;
}

}  // namespace

void Utf8Repairer::feed(std::string_view bytes, std::string& out) {
    std::string joined;
    if (!pending_.empty()) {
        joined = pending_;
        joined.append(bytes);
        bytes = joined;
        pending_.clear();
    }
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            // Runs of ASCII, the common case, are copied in one go.
            std::size_t j = i + 1;
            while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
            out.append(bytes.substr(i, j - i));
            i = j;
            continue;
        }
        int length = 0;
        const int valid = valid_prefix(bytes, i, length);
        if (length == 0) {
            out.append(REPLACEMENT);
            ++i;
            continue;
        }
        if (valid == length) {
            out.append(bytes.substr(i, static_cast<std::size_t>(length)));
        } else if (i + static_cast<std::size_t>(valid) == n) {
            pending_.assign(bytes.substr(i));  // may be completed by the next piece
        } else {
            out.append(REPLACEMENT);  // the offending byte is looked at afresh
        }
        i += static_cast<std::size_t>(valid);
    }
}

void Utf8Repairer::finish(std::string& out) {
    if (!pending_.empty()) out.append(REPLACEMENT);
    pending_.clear();
}

namespace {

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Decodes the code point starting at i of valid UTF-8 and its length; a
// sequence the text ends inside is as long as the bytes left.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    const int n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    std::uint32_t cp = b0 & (0x7F >> n);
    for (int k = 1; k < n && i + static_cast<std::size_t>(k) < s.size(); ++k)
        cp = cp << 6 | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    length = std::min(static_cast<std::size_t>(n), s.size() - i);
    return cp;
}

}  // namespace

std::string strip_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!is_white_space(decode_at(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = begin;  // one past the last character that is not white space
    std::size_t i = begin;
    while (i < text.size()) {
        std::size_t length = 0;
        const bool blank = is_white_space(decode_at(text, i, length));
        i += length;
        if (!blank) end = i;
    }
    return std::string(text.substr(begin, end - begin));
}

namespace {

void append_byte_escape(unsigned char byte, std::string& out) {
    switch (byte) {
        case '\n': out += "\\n"; return;
        case '\t': out += "\\t"; return;
        case '\r': out += "\\r"; return;
        default: break;
    }
    constexpr const char* HEX = "0123456789abcdef";
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0x0F];
}

}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F)
                append_byte_escape(lead, out);
            else
                out += static_cast<char>(lead);
            ++i;
            continue;
        }
        int length = 0;
        if (valid_prefix(text, i, length) < length || length == 0) {
            // Only the lead byte is escaped; what follows is looked at afresh,
            // so an ESC after a broken sequence is still caught.
            append_byte_escape(lead, out);
            ++i;
            continue;
        }
        const std::string_view sequence = text.substr(i, static_cast<std::size_t>(length));
        std::size_t decoded = 0;
        const std::uint32_t cp = decode_at(sequence, 0, decoded);
        // C1 controls (U+0080..U+009F) act as commands on some terminals;
        // U+2028 and U+2029 start a new line in the window's log; the
        // bidirectional controls (marks, embeddings, overrides, isolates)
        // show the text after them turned around, so that a name can pass
        // for another.
        const bool bidirectional = cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
                                   (cp >= 0x2066 && cp <= 0x2069);
        if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || bidirectional) {
            for (const char byte : sequence) append_byte_escape(static_cast<unsigned char>(byte), out);
        } else {
            out.append(sequence);
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

namespace {

// U+00C0..U+017F: the Latin-1 letters and Latin Extended-A, in order.
constexpr const char* LATIN_LETTERS[] = {
    "A", "A", "A",  "A", "A", "A", "AE", "C",  "E", "E", "E",  "E",  "I", "I", "I",  "I",  "D", "N", "O",  "O",
    "O", "O", "O",  "x", "O", "U", "U",  "U",  "U", "Y", "TH", "ss", "a", "a", "a",  "a",  "a", "a", "ae", "c",
    "e", "e", "e",  "e", "i", "i", "i",  "i",  "d", "n", "o",  "o",  "o", "o", "o",  "/",  "o", "u", "u",  "u",
    "u", "y", "th", "y", "A", "a", "A",  "a",  "A", "a", "C",  "c",  "C", "c", "C",  "c",  "C", "c", "D",  "d",
    "D", "d", "E",  "e", "E", "e", "E",  "e",  "E", "e", "E",  "e",  "G", "g", "G",  "g",  "G", "g", "G",  "g",
    "H", "h", "H",  "h", "I", "i", "I",  "i",  "I", "i", "I",  "i",  "I", "i", "IJ", "ij", "J", "j", "K",  "k",
    "k", "L", "l",  "L", "l", "L", "l",  "L",  "l", "L", "l",  "N",  "n", "N", "n",  "N",  "n", "n", "N",  "n",
    "O", "o", "O",  "o", "O", "o", "OE", "oe", "R", "r", "R",  "r",  "R", "r", "S",  "s",  "S", "s", "S",  "s",
    "S", "s", "T",  "t", "T", "t", "T",  "t",  "U", "u", "U",  "u",  "U", "u", "U",  "u",  "U", "u", "U",  "u",
    "W", "w", "Y",  "y", "Y", "Z", "z",  "Z",  "z", "Z", "z",  "s"};

// The ASCII text of one code point outside ASCII, or nullptr for '?'.
const char* ascii_of(std::uint32_t cp) {
    if (cp >= 0xC0 && cp <= 0x17F) return LATIN_LETTERS[cp - 0xC0];
    if (cp >= 0x300 && cp <= 0x36F) return "";  // combining accents
    switch (cp) {
        case 0xA0:
        case 0x2002:
        case 0x2003:
        case 0x2009:
        case 0x202F: return " ";
        case 0x2010:
        case 0x2011:
        case 0x2012:
        case 0x2013:
        case 0x2014:
        case 0x2212: return "-";
        case 0x2018:
        case 0x2019:
        case 0x201A:
        case 0x2032: return "'";
        case 0x201C:
        case 0x201D:
        case 0x201E:
        case 0x2033: return "\"";
        case 0x2026: return "...";
        case 0xAB: return "<<";
        case 0xBB: return ">>";
        default: return nullptr;
    }
}

}  // namespace

std::string ascii_approximation(std::string_view text) {
    const std::string escaped = escape_controls(text);
    const std::string_view safe = escaped;
    std::string out;
    out.reserve(safe.size());
    std::size_t i = 0;
    while (i < safe.size()) {
        if (static_cast<unsigned char>(safe[i]) < 0x80) {
            out += safe[i++];
            continue;
        }
        // escape_controls leaves only whole, valid sequences above ASCII.
        std::size_t length = 0;
        const std::uint32_t cp = decode_at(safe, i, length);
        const char* ascii = ascii_of(cp);
        out += ascii ? ascii : "?";
        i += length == 0 ? 1 : length;
    }
    return out;
}

}  // namespace gapwarden
