// The scan log's texts, built from their parts.
#include "analysis/record/scan_messages.h"

#include <cmath>
#include <cstdio>

#include "analysis/record/dropout_record.h"
#include "analysis/text/number_text.h"
#include "analysis/text/utf8_text.h"

namespace gapwarden {

// The none tag, like a value outside the enum, leaves the switch and gives the empty string. The
// results are string literals, so a caller may keep the pointer.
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
// The spaces on both sides belong to the constant, so the lines that join a name and a verdict
// with it add none of their own.
constexpr const char* EM_DASH = " \u2014 ";

// A rate as typed, with "fps" and, for drop-frame, " DF": "29.97fps DF".
std::string typed_rate_text(const FrameRate& fps) {
    // Built from the rate as typed, not from its label, so the log repeats what was asked for.
    return format_number(fps.typed()) + "fps" + (fps.drop_frame() ? " DF" : "");
}
}  // namespace

// Where a line names only its text and tag, problem keeps its default of false; the lines that a
// quiet log must still show pass true as a third value.
LogLine no_wav_files() { return {"No WAV files found in folder.", LogTag::err}; }

LogLine scan_start(std::size_t file_count, const FrameRate& fps) {
    // The trailing line break, with the one the log adds, leaves an empty line.
    // A drop-frame rate is named as such: its timecodes are written and read differently.
    const std::string rate = fps.is_auto() ? std::string("the recorded frame rates") : typed_rate_text(fps);
    // For three files under an automatic rate this reads "Found 3 WAV file(s). Scanning at the
    // recorded frame rates…".
    return {"Found " + std::to_string(file_count) + " WAV file(s). Scanning at " + rate + "\u2026\n", LogTag::dim};
}

// Gives a line only when a definite rate was asked for, the file states one, and the two count
// differently. The recorded rate is shown by its label, the asked one as typed.
std::optional<LogLine> frame_rate_advice(const FrameRate& asked, const std::optional<FrameRate>& recorded) {
    // Under auto a file without a rate is counted and said once at the end
    // (files_without_frame_rate): a card of such files would repeat it on every file.
    if (asked.is_auto()) return std::nullopt;
    // The test for a missing rate must come first, since the second half reads through the
    // optional.
    if (!recorded || recorded->counts_like(asked)) return std::nullopt;
    return LogLine{"  ! Recorded at " + recorded->label() + "; timecodes use " + typed_rate_text(asked), LogTag::warn};
}

// Every note of a file says why it could not be checked. A note may quote a
// path or a message from outside, so it is shown like a name.
LogLine file_note(const std::string& note) { return {"  ! " + escape_controls(note), LogTag::warn, true}; }

// A file as long as its header says, or longer, gets no line. With 72000 of 96000 frames at 48000
// Hz the line says "1.5 of 2.0 s".
std::optional<LogLine> shorter_than_header(std::uint64_t frames, std::uint64_t header_frames, int sample_rate) {
    // A rate of zero or less is turned away here, before any frame count is converted to seconds
    // with it.
    if (frames >= header_frames || sample_rate <= 0) return std::nullopt;
    const auto seconds = [sample_rate](std::uint64_t n) {
        return format_number(round3(samples_to_seconds(n, sample_rate)));
    };
    return LogLine{
        "  ! File is shorter than its header says: " + seconds(frames) + " of " + seconds(header_frames) + " s",
        LogTag::warn};
}

LogLine ixml_not_read(const std::string& reason) {
    return {"  ! iXML could not be read: " + escape_controls(reason), LogTag::warn};
}

LogLine entry_passed_over(const std::string& rel, const std::string& reason) {
    return {"  ! Passed over: " + escape_controls(rel) + ": " + reason, LogTag::warn};
}

LogLine other_case_files(std::size_t count) {
    return {std::to_string(count) +
                " file(s) ending in another letter case than .wav or .WAV (.Wav) passed over: name them to scan them",
            LogTag::dim};
}

LogLine file_remark(const std::string& remark) { return {"  " + escape_controls(remark), LogTag::dim}; }

// Each name is escaped by itself before joining, so the ", " between names is always the one added
// here. An empty list would leave the label with nothing after it.
LogLine skipped_channels(const std::vector<std::string>& track_names) {
    std::string joined;
    for (std::size_t i = 0; i < track_names.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += escape_controls(track_names[i]);
    }
    return {"  Skipped (silent/unused): " + joined, LogTag::dim};
}

LogLine file_with_dropouts(const std::string& rel, std::size_t dropout_count) {
    return {"!! " + escape_controls(rel) + EM_DASH + std::to_string(dropout_count) + " dropout(s) found", LogTag::warn};
}

// The position in counts is the number of the FindingKind. Counts of {2, 1, 3, 0} give "2
// dropout(s), 1 clipped stretch, 3 write gaps" from 0, and the same without the dropouts from 1.
// When no count is left the text is empty.
std::string counts_text(const std::vector<std::size_t>& counts, std::size_t first) {
    std::string text;
    for (std::size_t k = first; k < counts.size(); ++k) {
        if (counts[k] == 0) continue;
        // Tests the text rather than k, because kinds before this one may have been passed over
        // for a zero count; testing k would then put a comma in front of the first one shown.
        if (!text.empty()) text += ", ";
        // The cast holds only while counts follows the enumerators' order and has no more entries
        // than there are kinds. A new or moved FindingKind has to be matched wherever counts is
        // filled.
        text += finding_count_text(static_cast<FindingKind>(k), counts[k]);
    }
    return text;
}

// Expects at least one count above zero; otherwise nothing would stand between the dash and
// "found".
LogLine file_with_findings(const std::string& rel, const std::vector<std::size_t>& counts) {
    return {"!! " + escape_controls(rel) + EM_DASH + counts_text(counts, 0) + " found", LogTag::warn};
}

// Starts at 1 to leave out dropouts, kind 0, whose total scan_end already gives. As in
// file_with_findings, some count from there on must be above zero.
LogLine other_findings(const std::vector<std::size_t>& counts) {
    return {"Also found: " + counts_text(counts, 1) + ".", LogTag::warn};
}

LogLine file_ok(const std::string& rel) { return {"   " + escape_controls(rel) + EM_DASH + "OK", LogTag::ok}; }

// Marked as a problem, so a quiet log shows which file was left unchecked.
LogLine file_not_checked(const std::string& rel) {
    return {"?? " + escape_controls(rel) + EM_DASH + "not checked", LogTag::err, true};
}

LogLine file_no_inputs(const std::string& rel) {
    return {"   " + escape_controls(rel) + EM_DASH + "no inputs to check", LogTag::dim};
}

LogLine file_all_unused(const std::string& rel) {
    return {"   " + escape_controls(rel) + EM_DASH + "every input unused", LogTag::dim};
}

LogLine file_take_mix(const std::string& rel, const std::string& take_name) {
    return {"   " + escape_controls(rel) + EM_DASH + "mix of take " + escape_controls(take_name), LogTag::dim};
}

LogLine take_header(const std::string& take_name, std::size_t file_count, const std::string& mix_file) {
    // An empty mix_file means the take has no mix, and the line then says "mix none".
    return {"  Take " + escape_controls(take_name) + ": " + std::to_string(file_count) + " file(s), mix " +
                (mix_file.empty() ? std::string("none") : escape_controls(mix_file)),
            LogTag::dim};
}

LogLine take_without_mix(const std::string& take_name) {
    return {"  No mix in take " + escape_controls(take_name) +
                ": each input is held against the loudest of the take's other inputs",
            LogTag::dim};
}

LogLine take_without_mix_condition(const std::string& take_name) {
    return {"  No mix condition in take " + escape_controls(take_name) + ": every channel of its files is an input",
            LogTag::dim};
}

LogLine no_inputs_anywhere(std::size_t file_count) {
    // Opens with the same words as the closing summary, so a change to summary_no_inputs changes
    // this line too.
    return {summary_no_inputs(file_count) +
                ": a mono or stereo file is all mix on channels 1,2; nothing was compared. A two-track recording "
                "without a mix is checked with the mix set to auto (--mix auto).",
            LogTag::warn};
}

LogLine folder_not_read(const std::string& rel, const std::string& reason) {
    return {"  ! Could not read folder: " + escape_controls(rel) + ": " + escape_controls(reason), LogTag::warn, true};
}

LogLine scanned_folder_not_read(const std::string& reason) {
    return {"Could not read folder: " + escape_controls(reason), LogTag::err, true};
}

LogLine scan_end(std::size_t total_dropouts, std::size_t file_count) {
    // The line break at the front sets the closing line apart from the per-file lines with an
    // empty line.
    return {
        "\nDone. " + std::to_string(total_dropouts) + " dropout(s) across " + std::to_string(file_count) + " file(s).",
        LogTag::dim};
}

LogLine files_without_frame_rate(std::size_t file_count) {
    return {std::to_string(file_count) + " file(s) had no frame rate; their timecodes are at " +
                typed_rate_text(FrameRate()),
            LogTag::dim};
}

LogLine files_not_checked(std::size_t file_count) {
    return {std::to_string(file_count) + " file(s) could not be checked.", LogTag::err, true};
}

LogLine folders_not_read(std::size_t folder_count) {
    return {std::to_string(folder_count) + " folder(s) could not be read.", LogTag::err, true};
}

std::string looking_for_wav_files_label(std::size_t folders_listed) {
    return "Looking for WAV files\u2026 " + std::to_string(folders_listed) + " folder(s)";
}

std::string scanning_label(std::size_t index_from_1, std::size_t count, const std::string& name) {
    return "Scanning " + std::to_string(index_from_1) + "/" + std::to_string(count) + ": " + escape_controls(name);
}

std::string scan_complete_label() { return "Scan complete."; }

// The dropout count is always given, even when it is 0; the other two parts appear only above
// zero. Counts of 3, 1 and 0 give "3 dropout(s) found, 1 file(s) not checked".
std::string summary(std::size_t total_dropouts, std::size_t files_not_checked, std::size_t folders_not_read) {
    std::string text = std::to_string(total_dropouts) + " dropout(s) found";
    if (files_not_checked > 0) text += ", " + std::to_string(files_not_checked) + " file(s) not checked";
    if (folders_not_read > 0) text += ", " + std::to_string(folders_not_read) + " folder(s) not read";
    return text;
}

// The reason is put in as it is. Control characters are escaped when file_note turns a note into a
// log line, not while the note is being built.
std::string could_not_read(const std::string& reason) { return "Could not read file: " + reason; }

std::string could_not_read_take_mix(const std::string& reason) { return "Could not read the take's mix: " + reason; }

std::string summary_no_inputs(std::size_t file_count) {
    return "No input channels to check in " + std::to_string(file_count) + " file(s)";
}

// Worded as a reason, in lower case and without a full stop, so that it can follow a lead such as
// the one in could_not_read.
std::string frames_not_read(std::uint64_t frames_read, std::uint64_t frames) {
    return "only " + std::to_string(frames_read) + " of " + std::to_string(frames) + " frames could be read";
}

std::string file_changed_since_read() { return "the file was changed or replaced while the scan read it"; }

// A positive offset means the copy is quieter than this track. An offset of -6.04 is rounded to
// -6.0 and reads "6.0 dB above this track"; 12.0 reads "12.0 dB below this track".
std::string safety_pair_offset(const std::string& copy, std::optional<double> offset_db) {
    if (!offset_db) return "safety copy " + copy + ": level offset not measured (no stretch where both carry sound)";
    char text[32];
    // Rounded as shown: a copy louder than its main track is said to be above it.
    const double shown = std::round(*offset_db * 10.0) / 10.0;
    // The sign is dropped because "above" or "below" says it. Choosing the word from the rounded
    // value keeps the two in step: -0.04 rounds to zero and reads "0.0 dB below".
    std::snprintf(text, sizeof text, "%.1f", std::fabs(shown));
    return "safety copy " + copy + ": " + text + (shown < 0.0 ? " dB above this track" : " dB below this track");
}

// The words name the other file, not the one the finding is in: a finding on the copy speaks of
// the main track, and one on the main track of the safety copy.
std::string safety_pair_clean(bool on_copy, bool clean, const std::string& other, const std::string& finding) {
    return std::string(on_copy ? "main track " : "safety copy ") + (clean ? "clean: " : "not clean: ") + other + " (" +
           finding + ")";
}

// Without a mix, the rate compared with is that of the take's first file, and the text names it
// so.
std::string take_rate_differs(int file_rate, int take_rate, bool against_mix) {
    return "Recorded at " + std::to_string(file_rate) + " Hz, its take's " + (against_mix ? "mix" : "first file") +
           " at " + std::to_string(take_rate) + " Hz: a take's files are compared at one rate";
}

namespace {
// Does not check the rate itself; both callers below return before reaching it when the rate is
// zero or less.
std::string seconds_text(std::uint64_t frames, int sample_rate) {
    return format_number(round3(samples_to_seconds(frames, sample_rate)));
}
}  // namespace

// Both distances are in frames at sample_rate, and a zero leaves its half out. At 48000 Hz, 24000
// and 48000 give "Track starts 0.5 s after and ends 1.0 s before its take's mix".
std::optional<LogLine> take_part_missing(std::uint64_t starts_after, std::uint64_t ends_before, int sample_rate,
                                         bool against_mix) {
    if ((starts_after == 0 && ends_before == 0) || sample_rate <= 0) return std::nullopt;
    const std::string whom = against_mix ? "its take's mix" : "the rest of its take";
    std::string text = "  ! Track ";
    if (starts_after > 0) text += "starts " + seconds_text(starts_after, sample_rate) + " s after";
    // Joins the halves only when both are there; with one alone the sentence runs straight on to
    // whom.
    if (starts_after > 0 && ends_before > 0) text += " and ";
    if (ends_before > 0) text += "ends " + seconds_text(ends_before, sample_rate) + " s before";
    return LogLine{text + " " + whom, LogTag::warn};
}

// Frames is the length of the uncovered part, not of the whole track: 72000 at 48000 Hz is told as
// 1.5 s. Zero means all of it was covered, and no line is due.
std::optional<LogLine> held_against_no_mix(std::uint64_t frames, int sample_rate, bool against_mix) {
    if (frames == 0 || sample_rate <= 0) return std::nullopt;
    return LogLine{"  ! " + seconds_text(frames, sample_rate) + " s of the track were held against no mix: " +
                       (against_mix ? "its take's mix does not cover them" : "no other track of its take does") +
                       ", so they were not checked",
                   LogTag::warn};
}

// Gives both the take's file count and the limit, so the reader can see by how much the take goes
// over it.
std::string take_too_large(std::size_t files, std::size_t max_open) {
    return "The take's " + std::to_string(files) + " files cannot be open at once (at most " +
           std::to_string(max_open) + "), and without a mix each is held against all the others";
}

// Kept apart from could_not_read so that a note tells a failed analysis from a failed read.
std::string could_not_analyse(const std::string& reason) { return "Could not analyse file: " + reason; }

}  // namespace messages

}  // namespace gapwarden
