#include "scan_messages.h"

#include "number_text.h"

namespace gapwarden {

const char* tag_name(LogTag tag) {
    switch (tag) {
        case LogTag::ok: return "ok";
        case LogTag::warn: return "warn";
        case LogTag::err: return "err";
        case LogTag::dim: return "dim";
        case LogTag::none: break;
    }
    return "";
}

namespace messages {

// The dash in the per-file lines is an em dash, the start line ends in an
// ellipsis character.
namespace {
constexpr const char* EM_DASH = " \u2014 ";
}

LogLine no_wav_files() { return {"No WAV files found in folder.", LogTag::err}; }

LogLine scan_start(std::size_t file_count, const FrameRate& fps) {
    // The trailing line break, with the one the log adds, leaves an empty line.
    return {"Found " + std::to_string(file_count) + " WAV file(s). Scanning at " +
                format_number(fps.typed()) + "fps\u2026\n",
            LogTag::dim};
}

LogLine file_note(const std::string& note) { return {"  ! " + note, LogTag::warn}; }

LogLine skipped_channels(const std::vector<std::string>& track_names) {
    std::string joined;
    for (std::size_t i = 0; i < track_names.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += track_names[i];
    }
    return {"  Skipped (silent/unused): " + joined, LogTag::dim};
}

LogLine file_with_dropouts(const std::string& rel, std::size_t dropout_count) {
    return {"!! " + rel + EM_DASH + std::to_string(dropout_count) + " dropout(s) found", LogTag::warn};
}

LogLine file_ok(const std::string& rel) { return {"   " + rel + EM_DASH + "OK", LogTag::ok}; }

LogLine scan_end(std::size_t total_dropouts, std::size_t file_count) {
    return {"\nDone. " + std::to_string(total_dropouts) + " dropout(s) across " +
                std::to_string(file_count) + " file(s).",
            LogTag::dim};
}

std::string scanning_label(std::size_t index_from_1, std::size_t count, const std::string& name) {
    return "Scanning " + std::to_string(index_from_1) + "/" + std::to_string(count) + ": " + name;
}

std::string scan_complete_label() { return "Scan complete."; }

std::string summary(std::size_t total_dropouts) {
    return std::to_string(total_dropouts) + " dropout(s) found";
}

std::string could_not_read(const std::string& reason) { return "Could not read file: " + reason; }

std::string could_not_analyse(const std::string& reason) {
    return "Could not analyse file: " + reason;
}

}  // namespace messages

}  // namespace gapwarden
