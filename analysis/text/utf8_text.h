// Valid UTF-8 from any bytes, and names made safe to show.
#pragma once

#include <string>
#include <string_view>

namespace gapwarden {

// Turns a byte stream into valid UTF-8 piece by piece, putting U+FFFD in
// place of each maximal invalid sequence. A sequence split between two pieces
// is held back until the next piece completes it.
class Utf8Repairer {
public:
    // Appends the repaired form of bytes to out.
    void feed(std::string_view bytes, std::string& out);
    // Flushes a sequence left incomplete at the end of the input.
    void finish(std::string& out);

private:
    std::string pending_;
};

// Removes white space from both ends, with white space as Unicode's
// White_Space property plus the ASCII separators U+001C..U+001F.
std::string strip_white_space(std::string_view text);

// A name from outside (a file, a folder, a track) made safe to show inside a
// log line or a label: control characters (C0, DEL, C1), the Unicode line
// and paragraph separators and the bidirectional controls (U+061C, U+200E,
// U+200F, U+202A..U+202E, U+2066..U+2069) become escapes, as do bytes that are not part of
// valid UTF-8, so the text stays on one line and a terminal takes none of it
// as a command. Each escape stands for one byte of the name: "\n", "\t",
// "\r", "\x1b", else "\xNN" (lower-case hex); other characters, including
// the backslash, are kept as they are.
std::string escape_controls(std::string_view text);

// escape_controls' text in plain ASCII, for formats that carry nothing else
// (an EDL): a Latin letter becomes its closest ASCII letter or letters
// ("\u00e9" e, "\u00df" ss, "\u0152" OE), typographic quotes, dashes and
// blanks their ASCII kin, combining accents are dropped, and any other
// character is one '?'.
std::string ascii_approximation(std::string_view text);

}  // namespace gapwarden
