// The command's JSON: one object per scanned file, and the document --json
// prints. Every key is listed in the README; FORMAT_VERSION counts changes
// of shape.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "analysis/measure/detection.h"
#include "analysis/report/report_save.h"
#include "analysis/report/review_marks.h"
#include "analysis/scan/scan.h"

namespace gapwarden {

// Raised whenever a key changes its meaning or shape (2: skipped channels
// as objects, channel_index, drop_frame; 3: every finding in findings, the
// status faults). New keys alone do not raise it.
inline constexpr int JSON_FORMAT_VERSION = 3;

// One finding as a JSON object: its kind, where it is, its facts and its
// "review": the mark kept for it in marks, when given, else the record's
// own; null when unmarked.
nlohmann::ordered_json finding_to_json(const DropoutRecord& record, const ReviewMarks* marks = nullptr);

// One scanned file as a JSON object, keys in report order. Format fields are
// null for a file that could not be read. Each dropout's "review" is the
// mark kept for it in marks, when given, else the record's own; null when
// unmarked.
nlohmann::ordered_json file_to_json(const ScannedFile& file, const ReviewMarks* marks = nullptr);

// The document --json prints: the format version, the frame rate asked for,
// the detection rule, every file and every folder that could not be read.
nlohmann::ordered_json scan_document_json(const FrameRate& fps, const DetectionSettings& detection,
                                          nlohmann::ordered_json files, nlohmann::ordered_json folders_not_read);

// The document --json prints, written a piece at a time as the files are
// scanned, so that none of them is held for it: the pieces, in order, are
// the bytes of to_json_text(scan_document_json(...), names) and a line end.
class JsonDocumentWriter {
public:
    JsonDocumentWriter(const FrameRate& fps, const DetectionSettings& detection, NameText names);
    // The text of the next file: its object, after the document's head for
    // the first one and after a comma for the others.
    std::string file_text(const nlohmann::ordered_json& file);
    // The rest of the document, with the folders that could not be read (and
    // its head, when no file came), and a line end.
    std::string end_text(const nlohmann::ordered_json& folders_not_read);

private:
    std::string head_;  // the document up to the opening of the file list
    NameText names_;
    bool started_ = false;
};

// Every setting of the rule the dropouts were found by.
nlohmann::ordered_json detection_json(const DetectionSettings& detection);

// Compact JSON text: numbers in their shortest round-trip form (25.0, 0.3,
// 36000.32), non-finite ones as null, bytes that are not valid UTF-8
// replaced. With NameText::escaped every control character left in strings
// (DEL, C1 and the Unicode line and paragraph separators; JSON escapes the
// others itself) is written as a \u escape too: the same document, which no
// terminal takes as a command.
std::string to_json_text(const nlohmann::ordered_json& value, NameText names = NameText::raw);

}  // namespace gapwarden
