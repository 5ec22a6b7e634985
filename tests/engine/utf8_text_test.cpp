// The UTF-8 repairer, white space stripping and control escaping.
#include "analysis/text/utf8_text.h"

#include <string>

#include <gtest/gtest.h>

#include "analysis/record/scan_messages.h"

namespace gapwarden {
namespace {

// White space at either end goes, wide spaces too; text that is not
// UTF-8 (a name no reader repaired) is stripped to a part of itself,
// whatever sequence it ends inside.
TEST(StripWhiteSpace, EndsOfTextAndTextEndingInsideASequence) {
    EXPECT_EQ(strip_white_space("  Boom \u2003"), "Boom");
    EXPECT_EQ(strip_white_space("\u3000Mix L\t"), "Mix L");
    for (const std::string text : {"\x89", "a\x9e", " \xe2\x80", "\xf0\x9f\x8e", "Mix\x1f\xdf", "\xe2"}) {
        SCOPED_TRACE(escape_controls(text));
        std::string stripped;
        EXPECT_NO_THROW(stripped = strip_white_space(text));
        EXPECT_NE(text.find(stripped), std::string::npos);
    }
}

TEST(EscapeControls, KeepsTextOnOneLineAndHarmlessToATerminal) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"A001.WAV", "A001.WAV"},
        {"\xC3\x84rger \xE2\x80\xA6 take.wav", "\xC3\x84rger \xE2\x80\xA6 take.wav"},  // Ä, …
        {"a\\x1b.wav", "a\\x1b.wav"},                                                  // a backslash is kept
        {"\x1b[2J\x1b]0;title\x07.wav", "\\x1b[2J\\x1b]0;title\\x07.wav"},             // clear, window title
        {"x.wav\n   y.wav \xE2\x80\x94 OK", "x.wav\\n   y.wav \xE2\x80\x94 OK"},
        {"a\tb\rc", "a\\tb\\rc"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1f\x7f", "\\x1f\\x7f"},
        {"a\xC2\x9B"
         "2Jb",
         "a\\xc2\\x9b2Jb"},  // CSI as UTF-8
        {"a\xC2\x85"
         "b",
         "a\\xc2\\x85b"},  // NEL
        {"a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"},  // first character past C1
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9"},  // line, paragraph
        {"a\x9B"
         "2J",
         "a\\x9b2J"},               // raw C1 byte
        {"\xC4rger", "\\xc4rger"},  // Latin-1, not UTF-8
        {"a\xE2\x80\x1b"
         "c",
         "a\\xe2\\x80\\x1bc"},                     // ESC ends a broken sequence
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},       // a surrogate
        {"end\xF0\x9F", "end\\xf0\\x9f"},          // cut short
        {"\xF0\x9F\x8E\xA4", "\xF0\x9F\x8E\xA4"},  // four bytes, kept
        // Bidirectional controls, which turn what a name shows around.
        {"take\xE2\x80\xAEvaw.exe", "take\\xe2\\x80\\xaevaw.exe"},  // right-to-left override
        {"a\xE2\x81\xA6"
         "b\xE2\x81\xA9",
         "a\\xe2\\x81\\xa6b\\xe2\\x81\\xa9"},  // left-to-right isolate, pop
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA7\xE2\x81\xA8\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C",
         "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x80\\x8e\\xe"
         "2\\x80\\x8f"
         "\\xd8\\x9c"},
        {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5", "\\xe2\\x80\\xa9\xE2\x80\xAF\xE2\x81\xA5"},  // neighbours kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(escape_controls(c.name), c.shown);
    }
}

// Every log line and label that carries a name from outside shows it escaped.
TEST(EscapeControls, InEveryLogLineAndLabelWithAName) {
    const std::string name = "a\x1b[2J\nb";
    const std::string shown = "a\\x1b[2J\\nb";
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {messages::file_ok(name).text, "   " + shown + " \u2014 OK"},
        {messages::file_with_dropouts(name, 2).text, "!! " + shown + " \u2014 2 dropout(s) found"},
        {messages::file_not_checked(name).text, "?? " + shown + " \u2014 not checked"},
        {messages::folder_not_read(name, name).text, "  ! Could not read folder: " + shown + ": " + shown},
        {messages::scanned_folder_not_read(name).text, "Could not read folder: " + shown},
        {messages::file_note(messages::could_not_read(name)).text, "  ! Could not read file: " + shown},
        {messages::skipped_channels({"Lav", name}).text, "  Skipped (silent/unused): Lav, " + shown},
        {messages::scanning_label(1, 2, name), "Scanning 1/2: " + shown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.text, c.expected);
    }
    // A note is kept as it is for the reports; only its log line is escaped.
    EXPECT_EQ(messages::could_not_read(name), "Could not read file: " + name);
}

}  // namespace
// Text for formats that carry ASCII only: Latin letters by their closest
// ASCII letters, typographic marks by their ASCII kin, anything else one '?'
// per character, and control characters escaped first.
TEST(AsciiApproximation, EveryCharacterAsciiAndOneMarkPerUnknownCharacter) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain Boom 1", "plain Boom 1"},
        {"\xC3\xA9t\xC3\xA9 Se\xC3\xB1or Stra\xC3\x9F"
         "e \xC3\x86gir \xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         "ete Senor Strasse AEgir Lodz"},
        {"\xC5\x92uvre \xC3\xB8", "OEuvre o"},
        {"e\xCC\x81", "e"},  // a combining accent is dropped
        {"\xE2\x80\x9Cquote\xE2\x80\x9D \xE2\x80\x93 it\xE2\x80\x99s\xE2\x80\xA6", "\"quote\" - it's..."},
        {"\xE6\x97\xA5\xE6\x9C\xAC mic", "?? mic"},
        {"\xF0\x9F\x8E\xA4", "?"},
        {"tab\there\x1b", "tab\\there\\x1b"},
        {"bad\xFF", "bad\\xff"},
    };
    for (const auto& [text, ascii] : cases) {
        SCOPED_TRACE(ascii);
        const std::string out = ascii_approximation(text);
        EXPECT_EQ(out, ascii);
        for (const char c : out)
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
    }
}

}  // namespace gapwarden
