// The --json document written a piece at a time: the same bytes as the
// document built whole.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "cli/json_output.h"

namespace gapwarden {
namespace {

using nlohmann::ordered_json;

// Objects of the shapes a file takes: nested arrays and objects, nulls,
// numbers JSON shortens, and names a terminal must not see raw.
std::vector<ordered_json> some_files(std::size_t n) {
    std::vector<ordered_json> files;
    for (std::size_t k = 0; k < n; ++k) {
        ordered_json file = ordered_json::object();
        // Only index 1 gets the hostile name, so of the counts tried below only 3 includes it. It
        // holds ESC and BEL, plus the UTF-8 bytes of U+2028, a line separator that JSON allows
        // unescaped in a string.
        file["file"] = k == 1 ? "day1/\x1b]0;owned\x07 take\xe2\x80\xa8.WAV" : "day1/A00" + std::to_string(k) + ".WAV";
        file["status"] = "dropouts";
        file["sample_rate"] = 48000;
        file["fps"] = 25.0;
        file["time_reference"] = nullptr;
        file["track_names"] = {"Mix L", "Mix R", "Boom\x7f"};
        // The inner list of key and value pairs becomes one object; array() keeps the outer braces
        // an array of that object.
        file["dropouts"] = ordered_json::array({{{"channel", "Ch 3"}, {"duration_sec", 0.3}}});
        files.push_back(std::move(file));
    }
    return files;
}

TEST(JsonDocument, WrittenInPiecesAsBuiltWhole) {
    ordered_json folders = ordered_json::array();
    folders.push_back({{"folder", "day2/\x1b[2J"}, {"reason", "Permission denied"}});
    DetectionSettings tuned;
    tuned.dead_level_db = -66.0;
    tuned.min_dropout_sec = 0.15;
    // No file, a single file with nothing to separate, and several: 3 x 2 x 3 x 2 = 36
    // combinations with the loops below.
    for (const std::size_t n : {0u, 1u, 3u})
        for (const NameText names : {NameText::raw, NameText::escaped})
            for (const FrameRate& fps : {FrameRate(25.0), FrameRate(29.97, true), FrameRate::automatic()})
                for (const ordered_json& unread : {ordered_json::array(), folders}) {
                    SCOPED_TRACE(std::to_string(n) + " files, " + (names == NameText::raw ? "raw" : "escaped") +
                                 ", fps " + (fps.is_auto() ? std::string("auto") : fps.label()) + ", " +
                                 std::to_string(unread.size()) + " folders not read");
                    const std::vector<ordered_json> files = some_files(n);
                    JsonDocumentWriter writer(fps, tuned, names);
                    std::string pieces;
                    for (const ordered_json& file : files) pieces += writer.file_text(file);
                    // Called once, after the last file. With n = 0 it is the only call, so its
                    // text must be the entire document, opening included.
                    pieces += writer.end_text(unread);
                    const std::string whole =
                        to_json_text(scan_document_json(fps, tuned, ordered_json(files), unread), names) + "\n";
                    EXPECT_EQ(pieces, whole);
                    // Equal texts could both be malformed: parse() throws on bad JSON, and the
                    // count shows that no file was lost in either.
                    EXPECT_EQ(ordered_json::parse(pieces).at("files").size(), n);
                }
}

}  // namespace
}  // namespace gapwarden
