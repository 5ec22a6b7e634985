// The take facts as a sound report lists them, the takes in recording order, and the sound report CSV.
#include "analysis/report/sound_report.h"

#include <algorithm>
#include <limits>
#include <map>
#include <sstream>
#include <tuple>
#include <utility>

#include "analysis/report/csv_report.h"
#include "analysis/text/number_text.h"
#include "analysis/text/utf8_text.h"

namespace gapwarden {

namespace {

// Turns scanned files into takes, states and CSV rows. Files that share a take id are gathered
// into one take, which gets its state, finding count and time span from them, and the takes are
// then sorted by date and time. The CSV walks the takes in that order and writes a row for each
// file, with columns that must match the header. Findings marked as false alarms are left out of
// counts and states, so review marks have to be on the records beforehand. Takes and findings are
// handed around as pointers into the caller's files, which must outlive them unchanged.
TimeBase time_base_of(const RecordingFormat& format) {
    return TimeBase{format.sample_rate, format.time_reference, format.timecode_rate};
}

}  // namespace

// A sample rate of zero or less gives no timecode, as samples can't be turned into seconds with
// it.
std::optional<std::string> file_start_tc(const RecordingFormat& format) {
    if (!format.facts.has_time_reference || format.sample_rate <= 0) return std::nullopt;
    return format_tc(time_base_of(format).seconds(0), format.timecode_rate);
}

// Unlike file_start_tc this gives a number in each case, so 0.0 may mean midnight, the start of
// the file or an unusable sample rate.
double file_start_time(const RecordingFormat& format) {
    return format.sample_rate > 0 ? time_base_of(format).seconds(0) : 0.0;
}

// Only this figure for the report is rounded; report_takes works out a take's end from the
// unrounded length.
double file_duration_sec(const RecordingFormat& format) {
    return format.sample_rate > 0 ? round3(samples_to_seconds(format.frames, format.sample_rate)) : 0.0;
}

// The pointers go into the file's own two lists and dangle once those are changed or destroyed.
// Counts elsewhere come from this function, so they agree with what is listed.
std::vector<const DropoutRecord*> findings_of(const ScannedFile& file) {
    std::vector<const DropoutRecord*> findings;
    for (const std::vector<DropoutRecord>* list : {&file.analysis.dropouts, &file.analysis.faults})
        for (const DropoutRecord& record : *list)
            if (record.review != ReviewMark::false_alarm) findings.push_back(&record);
    return findings;
}

// The switch has no default label, so a compiler can warn when a new state lacks its text.
const char* take_state_text(TakeState state) {
    switch (state) {
        case TakeState::clean: return "clean";
        case TakeState::findings: return "findings";
        case TakeState::not_checked: return "not checked";
        case TakeState::no_inputs: return "no inputs";
    }
    return "clean";
}

// Works in three passes: group the files, sum up each group, sort. Each file lands in exactly one
// take.
std::vector<ReportTake> report_takes(const std::vector<ScannedFile>& files) {
    std::vector<ReportTake> takes;
    // Places are kept as indexes because takes grows, which can move its elements and would leave
    // pointers dangling.
    std::map<std::string, std::size_t> by_id;  // a take's id: its place in takes
    for (const ScannedFile& file : files) {
        if (!file.take.empty()) {
            // takes.size() is the index the new take is about to get from the push_back below.
            // With files A (take T), B (no take) and C (take T), C finds index 0, giving the takes
            // A+C and B.
            const auto [place, added] = by_id.try_emplace(file.take, takes.size());
            if (!added) {
                takes[place->second].files.push_back(&file);
                continue;
            }
        }
        takes.push_back(ReportTake{});
        takes.back().files.push_back(&file);
    }
    for (ReportTake& take : takes) {
        bool not_checked = false;
        bool any_inputs = false;
        bool first_time = true;
        for (const ScannedFile* file : take.files) {
            const FileVerdict verdict = verdict_of(file->analysis);
            not_checked = not_checked || verdict == FileVerdict::not_checked;
            // A file that was not checked also counts here, but the state test below looks at
            // not_checked first.
            any_inputs = any_inputs || verdict != FileVerdict::no_inputs;
            take.findings += findings_of(*file).size();
            // A file without a format still counts towards the state and findings above, but has
            // no times to add and can't be the lead.
            if (!file->analysis.format) continue;
            if (!take.lead) take.lead = file;
            const RecordingFormat& format = *file->analysis.format;
            const double start = file_start_time(format);
            const double end = start + samples_to_seconds(format.frames, format.sample_rate);
            // The first readable file sets both times, since the initial 0.0 would win every
            // minimum for times after midnight. Files running from 100 to 160 and from 101 to 170
            // give a take from 100 to 170.
            take.start_time = first_time ? start : std::min(take.start_time, start);
            take.end_time = first_time ? end : std::max(take.end_time, end);
            first_time = false;
        }
        // An unchecked file outweighs findings, because the take's result is incomplete: two
        // findings and one unchecked file give not_checked, with the count still 2. A take that
        // meets none of these tests keeps its initial state, clean.
        if (not_checked)
            take.state = TakeState::not_checked;
        else if (take.findings > 0)
            take.state = TakeState::findings;
        else if (!any_inputs)
            take.state = TakeState::no_inputs;
    }
    // Recording order: the date, then the time of day; what lacks either
    // goes after what has it.
    const auto key = [](const ReportTake& take) {
        // The lead is only set for a file with a format, so the format can be used here without
        // another test.
        const SoundReportFacts* facts = take.lead ? &take.lead->analysis.format->facts : nullptr;
        const bool dated = facts && facts->date;
        const bool timed = facts && facts->has_time_reference;
        return std::make_tuple(!dated, dated ? *facts->date : std::string(), !timed,
                               timed ? take.start_time : std::numeric_limits<double>::infinity());
    };
    // Stable, so takes with equal keys stay in the order in which the scan first met them.
    std::stable_sort(takes.begin(), takes.end(),
                     [&](const ReportTake& a, const ReportTake& b) { return key(a) < key(b); });
    return takes;
}

// Judges one file, not its take, so a clean file in a take with findings still reads "clean".
std::string qc_text(const ScannedFile& file) {
    switch (verdict_of(file.analysis)) {
        case FileVerdict::clean: return "clean";
        case FileVerdict::dropouts:
        case FileVerdict::faults: {
            // Clipping, write gaps and held samples count as findings too.
            const std::size_t n = findings_of(file).size();
            // The verdict says there were findings, but all of them are marked as false alarms.
            // With three findings, one of them a false alarm, the text is "2 findings".
            if (n == 0) return "clean";
            return std::to_string(n) + (n == 1 ? " finding" : " findings");
        }
        case FileVerdict::not_checked: return "not checked";
        case FileVerdict::no_inputs: return "no inputs";
        case FileVerdict::take_mix: return "take mix";
        case FileVerdict::all_unused: return "every input unused";
    }
    return "not checked";
}

namespace {

// The order here is the order in which sound_report_row adds its fields. A new column has to go
// into both at the same place, and qc has to stay second to last for files without a format.
constexpr const char* SOUND_REPORT_HEADER[] = {
    "file",      "project",       "tape",     "scene",       "take",       "circled",      "take_type",
    "note",      "recorder",      "date",     "start_tc",    "fps",        "duration_sec", "sample_rate",
    "bit_depth", "sample_format", "channels", "track_names", "family_uid", "qc",           "disagreements"};

// An empty list gives an empty field, and {"Boom", "Lav"} gives "Boom; Lav".
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) out += (out.empty() ? "" : "; ") + text;
    return out;
}

std::vector<std::string> sound_report_row(const ScannedFile& file) {
    std::vector<std::string> row;
    row.push_back(file.rel);
    if (!file.analysis.format) {
        // A file that could not be read still gets a full row, so its columns line up: of the 21
        // fields only the name at index 0 and the QC at index 19 are filled.
        row.resize(std::size(SOUND_REPORT_HEADER));
        row[row.size() - 2] = qc_text(file);
        return row;
    }
    const RecordingFormat& format = *file.analysis.format;
    const SoundReportFacts& facts = format.facts;
    // A fact the file does not carry becomes an empty field, so the columns after it keep their
    // places.
    const auto text = [](const std::optional<std::string>& value) { return value.value_or(""); };
    row.push_back(text(facts.project));
    row.push_back(text(facts.tape));
    row.push_back(text(facts.scene));
    row.push_back(text(facts.take));
    // Three cases: an empty field means that the file does not say, which differs from a take
    // known not to be circled.
    row.push_back(facts.circled ? (*facts.circled ? "true" : "false") : "");
    row.push_back(text(facts.take_type));
    row.push_back(text(facts.note));
    row.push_back(text(facts.recorder));
    row.push_back(text(facts.date));
    row.push_back(text(file_start_tc(format)));
    row.push_back(format.timecode_rate.label());
    row.push_back(format_number(file_duration_sec(format)));
    row.push_back(std::to_string(format.sample_rate));
    row.push_back(facts.bit_depth ? std::to_string(*facts.bit_depth) : "");
    row.push_back(facts.sample_format);
    row.push_back(std::to_string(format.channels));
    row.push_back(joined(format.track_names));
    row.push_back(format.family_uid);
    row.push_back(qc_text(file));
    row.push_back(joined(facts.disagreements));
    return row;
}

}  // namespace

// Without files the text is the header row alone. Files of one take stay on neighbouring rows, in
// scan order.
std::string sound_report_csv_text(const std::vector<ScannedFile>& files, NameText names) {
    std::ostringstream out;
    const auto write_row = [&](const std::vector<std::string>& fields) {
        const char* separator = "";
        for (const std::string& field : fields) {
            // Gives the empty text for the first field and a comma from then on, so no row starts
            // or ends with a separator.
            out << std::exchange(separator, ",");
            // Control characters are escaped before the CSV quoting, so that names can't steer a
            // terminal; a saved file gets them raw.
            write_csv_field(out, names == NameText::escaped ? escape_controls(field) : field);
        }
        out << "\r\n";
    };
    write_row(std::vector<std::string>(std::begin(SOUND_REPORT_HEADER), std::end(SOUND_REPORT_HEADER)));
    for (const ReportTake& take : report_takes(files))
        for (const ScannedFile* file : take.files) write_row(sound_report_row(*file));
    return out.str();
}

void save_sound_report_csv(const std::filesystem::path& target, const std::vector<ScannedFile>& files) {
    // save_report calls this once it has checked the target and knows whether it is a terminal, so
    // a refused target costs no work on the text.
    save_report(target, [&](bool to_terminal) {
        return sound_report_csv_text(files, to_terminal ? NameText::escaped : NameText::raw);
    });
}

}  // namespace gapwarden
