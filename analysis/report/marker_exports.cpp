// Writing the dropouts as EDL markers, Avid markers and Audacity labels, and the table of every export format.
#include "analysis/report/marker_exports.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "analysis/report/csv_report.h"
#include "analysis/report/otio_timeline.h"
#include "analysis/report/report_save.h"
#include "analysis/text/ascii_text.h"
#include "analysis/text/number_text.h"
#include "analysis/text/utf8_text.h"
#include "analysis/wav/file_access.h"

namespace gapwarden {

namespace {

// ---------------------------------------------------------------------------
// Texts and rates every format shares.

// Records a list is made of, in its order, none copied.
using Marked = std::vector<const DropoutRecord*>;

std::string rate_list(const std::vector<FrameRate>& rates) {
    std::string text;
    for (const FrameRate& rate : rates) text += (text.empty() ? "" : ", ") + rate.label();
    return text;
}

// The rates that count differently, in the order first met.
void add_rate(std::vector<FrameRate>& rates, const FrameRate& rate) {
    for (const FrameRate& known : rates)
        if (known.counts_like(rate)) return;
    rates.push_back(rate);
}

// The records a marker export writes, in their order: every one but those
// the user marked as false alarms.
Marked marked(const std::vector<DropoutRecord>& records) {
    Marked kept;
    kept.reserve(records.size());
    for (const DropoutRecord& record : records)
        if (record.review != ReviewMark::false_alarm) kept.push_back(&record);
    return kept;
}

// The one rate a list of markers counts at; refused when the records count
// at several, since an EDL or a marker list states one rate for all.
FrameRate common_rate(const Marked& records, const char* list) {
    std::vector<FrameRate> rates;
    for (const DropoutRecord* record : records) add_rate(rates, record->time.timecode_rate);
    if (rates.size() > 1)
        throw MixedFrameRates(std::string(list) + " holds one frame rate, but the dropouts' files run at " +
                              rate_list(rates) + "; scan them with one rate typed instead of auto.");
    return rates.empty() ? FrameRate() : rates.front();
}

// The dropout's length in frames of its timecodes: the frames between the
// start and the end timecode, so that the lists agree with them; never less
// than one, which a marker list reads as a marker on one frame.
std::uint64_t duration_frames(const DropoutRecord& record) {
    const FrameRate& rate = record.time.timecode_rate;
    const double frames = timecode_frames(record.end_time(), rate) - timecode_frames(record.start_time(), rate);
    return frames >= 1.0 ? static_cast<std::uint64_t>(frames) : 1;
}

std::string three_digits(std::size_t n) {
    std::array<char, 24> text{};
    std::snprintf(text.data(), text.size(), "%03zu", n);
    return text.data();
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {

// What a marker calls its kind: "dropout", "clipping", "write gap", "held sample".
std::string kind_word(FindingKind kind) {
    switch (kind) {
        case FindingKind::dropout: return "dropout";
        case FindingKind::clipping: return "clipping";
        case FindingKind::write_gap: return "write gap";
        case FindingKind::held_sample: return "held sample";
    }
    return "dropout";
}

}  // namespace

MarkerColour marker_colour(FindingKind kind) {
    switch (kind) {
        case FindingKind::dropout: break;
        case FindingKind::clipping: return {"YELLOW", "YELLOW", "ResolveColorYellow", "yellow"};
        case FindingKind::write_gap: return {"MAGENTA", "MAGENTA", "ResolveColorFuchsia", "magenta"};
        case FindingKind::held_sample: return {"CYAN", "CYAN", "ResolveColorCyan", "cyan"};
    }
    return {"RED", "RED", "ResolveColorRed", "red"};
}

std::string marker_name(const DropoutRecord& record) {
    return escape_controls(record.track_name) + " " + kind_word(record.kind) +
           (record.review == ReviewMark::reviewed ? ", reviewed" : "");
}

std::vector<DropoutRecord> marker_records(const std::vector<DropoutRecord>& records) {
    std::vector<DropoutRecord> kept;
    kept.reserve(records.size());
    for (const DropoutRecord& record : records)
        if (record.review != ReviewMark::false_alarm) kept.push_back(record);
    return kept;
}

std::string marker_comment(const DropoutRecord& record) {
    return escape_controls(record.file) + ", " + record.channel() + ", " + format_number(record.duration_sec()) + " s";
}

TimelineRate timeline_rate(const std::vector<TimelineFile>& files, const std::vector<DropoutRecord>& records) {
    std::vector<FrameRate> rates;
    for (const TimelineFile& file : files) add_rate(rates, file.timecode_rate);
    for (const DropoutRecord& record : records) add_rate(rates, record.time.timecode_rate);
    TimelineRate result;
    if (rates.empty()) return result;
    result.rate = rates.front();
    if (rates.size() > 1)
        result.warning = "Files run at different frame rates (" + rate_list(rates) + "): the timeline counts at " +
                         rates.front().label() + ", the first file's rate.";
    return result;
}

std::string otio_timeline_text(const std::vector<TimelineFile>& files, const std::vector<DropoutRecord>& records,
                               const std::string& title, const FrameRate& rate) {
    std::string text;
    write_otio_timeline(text, nullptr, files, marked(records), title, rate);
    return text;
}

namespace {

// A text for an EDL line: ASCII only, and '|', which separates the marker's
// fields in the comment, made '/'.
std::string edl_text(const std::string& text) {
    std::string ascii = ascii_approximation(text);
    std::replace(ascii.begin(), ascii.end(), '|', '/');
    return ascii;
}

// The order of the lists that editing programs read by time: by the start's
// frame in the day of timecodes, then by track number, then by file.
struct TimedRecord {
    double start = 0.0;  // frames in the day
    const DropoutRecord* record = nullptr;
};

std::vector<TimedRecord> by_time_of_day(const Marked& records) {
    std::vector<TimedRecord> timed;
    timed.reserve(records.size());
    for (const DropoutRecord* record : records)
        timed.push_back({timecode_frames_in_day(record->start_time(), record->time.timecode_rate), record});
    std::stable_sort(timed.begin(), timed.end(), [](const TimedRecord& a, const TimedRecord& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.record->channel_index != b.record->channel_index)
            return a.record->channel_index < b.record->channel_index;
        return a.record->file < b.record->file;
    });
    return timed;
}

std::string wrapped_tc(double seconds, const FrameRate& rate) { return format_tc_in_day(seconds, rate); }

// The dropouts of one kind that start on one frame: one event, as long as
// the longest, its name listing their tracks.
struct EdlEvent {
    std::string name;
    std::string comment;
    const DropoutRecord* first = nullptr;
    const DropoutRecord* longest = nullptr;
};

// The name of the event of timed[i, j): "Boom, Lav dropout", with how many
// of them the user marked reviewed.
std::string edl_event_name(const std::vector<TimedRecord>& timed, std::size_t i, std::size_t j,
                           const std::vector<std::string>& tracks) {
    if (j - i == 1) return marker_name(*timed[i].record);
    std::size_t reviewed = 0;
    for (std::size_t k = i; k < j; ++k) reviewed += timed[k].record->review == ReviewMark::reviewed ? 1u : 0u;
    std::string name;
    for (const std::string& track : tracks) name += (name.empty() ? "" : ", ") + track;
    name += " " + kind_word(timed[i].record->kind);
    if (reviewed == j - i)
        name += ", reviewed";
    else if (reviewed > 0)
        name += ", " + std::to_string(reviewed) + " of " + std::to_string(j - i) + " reviewed";
    return name;
}

// The event that starts at timed[i]; next is the first record after it.
EdlEvent edl_event(const std::vector<TimedRecord>& timed, std::size_t i, std::size_t& next) {
    EdlEvent event;
    event.first = event.longest = timed[i].record;
    std::vector<std::string> tracks;
    std::size_t j = i;
    for (; j < timed.size() && timed[j].start == timed[i].start && timed[j].record->kind == timed[i].record->kind;
         ++j) {
        const DropoutRecord& record = *timed[j].record;
        if (record.end_time() > event.longest->end_time()) event.longest = &record;
        std::string track = escape_controls(record.track_name);
        if (std::find(tracks.begin(), tracks.end(), track) == tracks.end()) tracks.push_back(std::move(track));
        event.comment += (event.comment.empty() ? "" : "; ") + marker_comment(record);
    }
    event.name = edl_text(edl_event_name(timed, i, j, tracks));
    next = j;
    return event;
}

// Event, reel, channel, transition, source in and out, record in and out: a
// cut of reel 001 laid where the dropouts sit in the day; then the locator
// and the marker's fields, on comment lines.
void write_edl_event(std::string& out, std::size_t number, const EdlEvent& event, const FrameRate& rate) {
    const std::string start = wrapped_tc(event.first->start_time(), rate);
    const std::string end = wrapped_tc(event.longest->end_time(), rate);
    const double frames =
        timecode_frames(event.longest->end_time(), rate) - timecode_frames(event.first->start_time(), rate);
    const std::uint64_t duration = frames >= 1.0 ? static_cast<std::uint64_t>(frames) : 1;
    out +=
        "\n" + three_digits(number) + "  001      V     C        " + start + " " + end + " " + start + " " + end + "\n";
    const MarkerColour colour = marker_colour(event.first->kind);
    out += "* LOC: " + start + " " + colour.edl + " " + event.name + "\n";
    out += "* " + edl_text(event.comment) + " |C:" + colour.resolve + " |M:" + event.name +
           " |D:" + std::to_string(duration) + "\n";
}

std::vector<std::string> edl_lists(const Marked& records, const std::string& title) {
    const FrameRate rate = common_rate(records, "An EDL");
    // Each list numbers its events from 001 to EDL_MAX_EVENTS; the events
    // past that go on in the next list, titled "{title} (2)" and so on.
    std::vector<std::string> lists;
    const auto open_list = [&] {
        const std::string part = lists.empty() ? "" : " (" + std::to_string(lists.size() + 1) + ")";
        lists.push_back("TITLE: " + edl_text(title) + part + "\n");
        lists.back() += rate.drop_frame() ? "FCM: DROP FRAME\n" : "FCM: NON-DROP FRAME\n";
    };
    open_list();
    const std::vector<TimedRecord> timed = by_time_of_day(records);
    std::size_t event = 0;
    for (std::size_t i = 0; i < timed.size();) {
        if (event == EDL_MAX_EVENTS) {
            open_list();
            event = 0;
        }
        std::size_t next = i;
        write_edl_event(lists.back(), ++event, edl_event(timed, i, next), rate);
        i = next;
    }
    return lists;
}

std::string avid_text(const Marked& records) {
    const FrameRate rate = common_rate(records, "An Avid marker list");
    std::string out;
    out.reserve(records.size() * 96);
    for (const TimedRecord& timed : by_time_of_day(records)) {
        const DropoutRecord& record = *timed.record;
        // escape_controls leaves no tab or line break in a name.
        // A write gap, on every channel, is marked on the first track.
        out += "Gapwarden\t";
        out += wrapped_tc(record.start_time(), rate);
        out += "\tA";
        out += std::to_string(std::max<std::size_t>(record.channel_index, 1));
        out += '\t';
        out += marker_colour(record.kind).avid;
        out += '\t';
        out += marker_name(record);
        out += ": ";
        out += marker_comment(record);
        out += '\t';
        out += std::to_string(duration_frames(record));
        out += "\r\n";
    }
    return out;
}

}  // namespace

std::vector<std::string> edl_marker_lists(const std::vector<DropoutRecord>& given, const std::string& title) {
    return edl_lists(marked(given), title);
}

std::string avid_markers_text(const std::vector<DropoutRecord>& given) { return avid_text(marked(given)); }

namespace {

// Seconds from the start of the file, six decimals, rounded half up from
// the exact quotient: no double rounding, whatever the file's length.
std::string label_seconds(std::uint64_t frame, int sample_rate) {
    if (sample_rate <= 0) return "0.000000";
    __extension__ typedef unsigned __int128 Wide;
    const Wide rate = static_cast<unsigned>(sample_rate);
    const Wide micro = (Wide{frame} * 2000000u + rate) / (2 * rate);
    const auto whole = static_cast<std::uint64_t>(micro / 1000000u);
    const auto fraction = static_cast<unsigned>(micro % 1000000u);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%llu.%06u", static_cast<unsigned long long>(whole), fraction);
    return text.data();
}

std::string label_text(const DropoutRecord& record) {
    std::string text = marker_name(record);
    if (record.track_name != record.channel()) text += " (" + record.channel() + ")";
    return text;
}

std::string lower_ascii(std::string text) {
    for (char& c : text) c = ascii_lower(c);
    return text;
}

// The label file's name: the file's stem, and where stems clash, its whole
// relative path.
std::vector<std::string> label_file_names(const std::vector<std::string>& files) {
    const auto stem = [](const std::string& file) { return std::filesystem::path(file).stem().string(); };
    const auto whole_path = [](const std::string& file) {
        std::string name = (std::filesystem::path(file).parent_path() / std::filesystem::path(file).stem()).string();
        std::replace(name.begin(), name.end(), '/', '_');
        return name;
    };
    std::map<std::string, std::size_t> stems;
    for (const std::string& file : files) ++stems[lower_ascii(stem(file))];
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const std::string& file : files) {
        std::string name = stems[lower_ascii(stem(file))] > 1 ? whole_path(file) : stem(file);
        if (name.empty() || name == "." || name == "..") name = "recording";
        names.push_back(std::move(name));
    }
    // A name that stands twice is numbered from its second time on, with the
    // first number that no other file's name already is ("b (2)" may be a
    // recording's own name), in any letter case.
    std::set<std::string> taken;
    for (const std::string& name : names) taken.insert(lower_ascii(name));
    std::set<std::string> given;
    for (std::string& name : names) {
        if (given.insert(lower_ascii(name)).second) continue;
        std::string numbered;
        for (std::size_t n = 2;; ++n) {
            numbered = name + " (" + std::to_string(n) + ")";
            if (taken.insert(lower_ascii(numbered)).second) break;
        }
        given.insert(lower_ascii(numbered));
        name = std::move(numbered);
    }
    for (std::string& name : names) name += ".labels.txt";
    return names;
}

}  // namespace

std::vector<LabelFile> audacity_label_files(const std::vector<DropoutRecord>& given) {
    // By the recordings' names, so that the table's order changes no name.
    std::map<std::string_view, std::vector<const DropoutRecord*>> by_file;
    for (const DropoutRecord* record : marked(given)) by_file[record->file].push_back(record);
    std::vector<std::string> files;
    files.reserve(by_file.size());
    for (const auto& [file, list] : by_file) files.emplace_back(file);
    const std::vector<std::string> names = label_file_names(files);
    std::vector<LabelFile> out;
    out.reserve(files.size());
    std::size_t f = 0;
    for (auto& [file, list] : by_file) {
        std::stable_sort(list.begin(), list.end(), [](const DropoutRecord* a, const DropoutRecord* b) {
            return a->first_frame != b->first_frame ? a->first_frame < b->first_frame
                                                    : a->channel_index < b->channel_index;
        });
        LabelFile label{names[f++], {}};
        for (const DropoutRecord* record : list)
            label.text += label_seconds(record->first_frame, record->time.sample_rate) + "\t" +
                          label_seconds(record->end_frame, record->time.sample_rate) + "\t" + label_text(*record) +
                          "\n";
        out.push_back(std::move(label));
    }
    return out;
}

void check_label_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(folder, ec);
    if (ec) throw std::system_error(ec, folder.string());
    if (!std::filesystem::exists(status))
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), folder.string());
    if (!std::filesystem::is_directory(status))
        throw std::system_error(std::make_error_code(std::errc::not_a_directory), folder.string());
    try {
        check_folder_writable(folder);
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), folder.string());
    }
}

std::vector<std::filesystem::path> save_audacity_labels(const std::filesystem::path& folder,
                                                        const std::vector<DropoutRecord>& records) {
    check_label_folder(folder);
    const std::vector<LabelFile> files = audacity_label_files(records);
    std::vector<NamedReport> set;
    set.reserve(files.size());
    for (const LabelFile& file : files) set.push_back(NamedReport{file.name, file.text});
    return save_report_set(folder, set);
}

// ---------------------------------------------------------------------------
// The table of export formats.

namespace {

// A rate as a file name takes it: "25", "23.976", "29.97DF".
std::string rate_tag(const FrameRate& rate) {
    std::string text = FrameRate(rate.typed(), false).label();
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return rate.drop_frame() ? text + "DF" : text;
}

// The records of each rate, in the order the rates first appear; one group
// holding every record (none copied) when they count alike.
struct RateGroups {
    std::vector<FrameRate> rates;
    std::vector<Marked> records;  // empty when there is one rate
};

RateGroups rate_groups(const Marked& all) {
    RateGroups groups;
    for (const DropoutRecord* record : all) add_rate(groups.rates, record->time.timecode_rate);
    if (groups.rates.size() < 2) return groups;
    groups.records.resize(groups.rates.size());
    for (const DropoutRecord* record : all)
        for (std::size_t r = 0; r < groups.rates.size(); ++r)
            if (groups.rates[r].counts_like(record->time.timecode_rate)) {
                groups.records[r].push_back(record);
                break;
            }
    return groups;
}

// The pieces of one rate's lists: the first tagged by the rate (nothing
// for the scan's one rate), each further part by its number after it
// ("2", "29.97DF.2").
void add_parts(ExportMade& made, const std::string& rate, std::vector<std::string> lists) {
    if (lists.size() > 1) made.parted = true;
    for (std::size_t p = 0; p < lists.size(); ++p) {
        std::string tag = rate;
        if (p > 0) tag += (tag.empty() ? "" : ".") + std::to_string(p + 1);
        made.pieces.push_back({std::move(tag), std::move(lists[p])});
    }
}

// A list of one rate per file: the one list, or one per rate, tagged; a
// list too long for one file goes on in further parts.
ExportMade per_rate(const ExportScan& scan, std::vector<std::string> (*write)(const Marked&, const std::string&)) {
    ExportMade made;
    // The rates of the dropouts the list holds: a rate of false alarms only
    // gives no file.
    const Marked records = marked(scan.records);
    const RateGroups groups = rate_groups(records);
    if (groups.records.empty()) {
        add_parts(made, "", write(records, scan.title));
        return made;
    }
    made.rates = rate_list(groups.rates);
    for (std::size_t r = 0; r < groups.rates.size(); ++r)
        add_parts(made, rate_tag(groups.rates[r]), write(groups.records[r], scan.title));
    return made;
}

ExportMade make_csv(const ExportScan& scan, bool to_terminal) {
    // The report of the dropouts alone, whatever else the rows hold.
    std::vector<const DropoutRecord*> dropouts;
    dropouts.reserve(scan.records.size());
    for (const DropoutRecord& record : scan.records)
        if (record.kind == FindingKind::dropout) dropouts.push_back(&record);
    std::ostringstream text;
    write_csv_report(text, dropouts, to_terminal ? NameText::escaped : NameText::raw);
    ExportMade made;
    made.pieces.push_back({"", std::move(text).str()});
    return made;
}

ExportMade make_findings_csv(const ExportScan& scan, bool to_terminal) {
    std::ostringstream text;
    write_findings_csv(text, scan.records, to_terminal ? NameText::escaped : NameText::raw);
    return ExportMade{{{"", text.str()}}, {}, {}};
}

ExportMade make_otio(const ExportScan& scan, bool) {
    const TimelineRate rate = timeline_rate(scan.files, scan.records);
    ExportMade made;
    made.pieces.push_back({"", otio_timeline_text(scan.files, scan.records, scan.title, rate.rate)});
    if (rate.warning) made.warnings.push_back(*rate.warning);
    return made;
}

std::vector<std::string> write_otio(const ExportScan& scan, const std::function<void(std::string_view)>& put) {
    const TimelineRate rate = timeline_rate(scan.files, scan.records);
    std::string piece;
    write_otio_timeline(piece, &put, scan.files, marked(scan.records), scan.title, rate.rate);
    if (rate.warning) return {*rate.warning};
    return {};
}

ExportMade make_edl(const ExportScan& scan, bool) { return per_rate(scan, edl_lists); }

ExportMade make_avid(const ExportScan& scan, bool) {
    return per_rate(
        scan, [](const Marked& records, const std::string&) { return std::vector<std::string>{avid_text(records)}; });
}

ExportMade make_labels(const ExportScan& scan, bool) { return ExportMade{audacity_label_files(scan.records), {}, {}}; }

// Whether the target is a file name a split may put files beside.
bool names_a_file(const std::filesystem::path& target) {
    try {
        const WriteTarget found = inspect_write_target(target);
        return found.kind == WriteTarget::Kind::regular || found.kind == WriteTarget::Kind::absent;
    } catch (const std::system_error&) {
        return false;
    }
}

std::string joined_names(const std::vector<std::filesystem::path>& paths) {
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i)
        text += (i == 0 ? "" : i + 1 == paths.size() ? " and " : ", ") + paths[i].string();
    return text;
}

}  // namespace

const std::vector<ExportFormat>& export_formats() {
    static const std::vector<ExportFormat> formats = {
        {"--csv", "write the CSV report to FILE, or to standard output for -", "CSV report", "Save Dropout Report",
         "dropout_report.csv", "csv", "CSV files (*.csv)", "row(s)", "CSV report", ExportTarget::file, false, false,
         true, make_csv, nullptr},
        {"--otio",
         "write an OpenTimelineIO timeline of every scanned take, with a marker per dropout, to FILE, or to standard "
         "output for -",
         "OpenTimelineIO timeline", "Save OpenTimelineIO Timeline", "dropouts.otio", "otio",
         "OpenTimelineIO files (*.otio)", "marker(s)", "timeline", ExportTarget::file, true, false, false, make_otio,
         write_otio},
        {"--edl",
         "write the dropouts as EDL marker events (CMX 3600) to FILE, or to standard output for -; files at "
         "different frame rates give one EDL per rate, NAME.RATE.edl",
         "EDL markers", "Save EDL Markers", "dropout_markers.edl", "edl", "EDL files (*.edl)", "marker(s)", "EDL",
         ExportTarget::file, true, true, false, make_edl, nullptr},
        {"--avid-markers",
         "write the dropouts as an Avid marker list to FILE, or to standard output for -; files at different frame "
         "rates give one list per rate, NAME.RATE.txt",
         "Avid markers", "Save Avid Markers", "dropout_markers.txt", "txt", "Text files (*.txt)", "marker(s)",
         "Avid marker list", ExportTarget::file, true, true, false, make_avid, nullptr},
        {"--audacity-labels", "write one Audacity label file per recording with dropouts into the folder DIR",
         "Audacity labels", "Select a Folder for the Audacity Labels", "", "", "", "label file(s)", "label files",
         ExportTarget::folder, true, false, false, make_labels, nullptr},
        {"--faults-csv",
         "write every finding, dropouts, clipping, write gaps and held samples, with its kind to FILE (- for standard "
         "output)",
         "Findings CSV (every kind)", "Save Findings Report", "findings.csv", "csv", "CSV files (*.csv)", "finding(s)",
         "findings CSV", ExportTarget::file, false, false, false, make_findings_csv, nullptr},
    };
    return formats;
}

const ExportFormat* export_format(std::string_view option) {
    for (const ExportFormat& format : export_formats())
        if (option == format.option) return &format;
    return nullptr;
}

std::filesystem::path rate_file_name(const std::filesystem::path& target, const std::string& tag) {
    if (tag.empty()) return target;
    std::filesystem::path name = target.stem();
    name += "." + tag;
    name += target.extension();
    return target.parent_path() / name;
}

std::string split_reason(const ExportFormat& format, const ExportMade& made) {
    const std::string list = std::string("one ") + format.list_name;
    if (made.rates.empty()) return list + " per " + std::to_string(EDL_MAX_EVENTS) + " events";
    return list + " per frame rate" + (made.parted ? " and per " + std::to_string(EDL_MAX_EVENTS) + " events" : "");
}

std::string one_file_per_rate_refusal(const ExportFormat& format, const ExportMade& made) {
    const std::string why = made.rates.empty()
                                ? std::string("the dropouts make more events than the ") +
                                      std::to_string(EDL_MAX_EVENTS) + " one " + format.list_name + " numbers"
                                : "the dropouts' files run at " + made.rates;
    return why + ": " + split_reason(format, made) + " needs a file name";
}

namespace {

// Where a target leads: the file a link leads to, "." and ".." resolved.
std::filesystem::path resolved(const std::string& target) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(target, ec), ec);
    return ec ? std::filesystem::absolute(target, ec).lexically_normal() : path;
}

std::string named(const ReportTarget& each) { return each.option + " " + each.target; }

// A target as the clash check compares it: where it leads, and whether it
// is looked at at all (a file report to a device or a pipe is not).
struct ResolvedTarget {
    const ReportTarget* report;
    std::filesystem::path path;
};

std::vector<ResolvedTarget> resolved_targets(const std::vector<ReportTarget>& targets, ExportTarget kind) {
    std::vector<ResolvedTarget> found;
    for (const ReportTarget& each : targets) {
        if (each.kind != kind || each.target.empty() || each.target == "-") continue;
        if (kind == ExportTarget::file && !names_a_file(each.target)) continue;
        found.push_back({&each, resolved(each.target)});
    }
    return found;
}

bool among_labels(const std::filesystem::path& file, const std::filesystem::path& folder) {
    return file.parent_path() == folder && ends_with_ignoring_case(file.filename().string(), ".labels.txt");
}

// What a file of a split (one per rate, or a further part) would write over
// among others: "the file of --csv m.25.edl", or nothing.
std::optional<std::string> split_file_taken(const std::filesystem::path& file,
                                            const std::vector<ReportTarget>& others) {
    const std::filesystem::path path = resolved(file.string());
    for (const ResolvedTarget& other : resolved_targets(others, ExportTarget::file))
        if (other.path == path) return "the file of " + named(*other.report);
    for (const ResolvedTarget& other : resolved_targets(others, ExportTarget::folder))
        if (among_labels(path, other.path)) return "among the label files " + named(*other.report) + " writes";
    return std::nullopt;
}

// Saves a format's several files (one per rate, or a list's further parts)
// beside target, each checked before any is written; adds what it wrote and
// the note that says why to saved.
void save_split(const ExportFormat& format, const ExportMade& made, const std::filesystem::path& target,
                const std::vector<ReportTarget>& others, ExportSaved& saved) {
    if (!names_a_file(target))
        throw std::runtime_error(target.string() + ": " + one_file_per_rate_refusal(format, made) + ".");
    std::vector<std::filesystem::path> targets;
    for (const ExportPiece& piece : made.pieces) targets.push_back(rate_file_name(target, piece.name));
    // Every one first: a refusal leaves none of them written.
    for (const std::filesystem::path& each : targets) {
        if (const std::optional<std::string> taken = split_file_taken(each, others))
            throw std::runtime_error(std::string(format.option) + " " + target.string() + ": " +
                                     split_reason(format, made) + " would write " + each.string() + ", " + *taken +
                                     "; none of them was written: give " + format.option + " another name.");
        check_report_target(each);
    }
    for (std::size_t i = 0; i < targets.size(); ++i) save_report(targets[i], [&](bool) { return made.pieces[i].text; });
    if (!made.rates.empty())
        saved.notes.push_back("The dropouts' files run at different frame rates (" + made.rates + "): one " +
                              format.list_name + " per rate" +
                              (made.parted ? " and per " + std::to_string(EDL_MAX_EVENTS) + " events" : "") + ", " +
                              joined_names(targets) + ".");
    else
        saved.notes.push_back("The dropouts make more events than the " + std::to_string(EDL_MAX_EVENTS) + " one " +
                              format.list_name + " numbers: " + split_reason(format, made) + ", " +
                              joined_names(targets) + ".");
    saved.written = targets;
}

}  // namespace

ExportSaved save_export(const ExportFormat& format, const ExportScan& scan, const std::filesystem::path& target,
                        const std::vector<ReportTarget>& others) {
    ExportSaved saved;
    if (format.target == ExportTarget::folder) {
        check_label_folder(target);
        const ExportMade made = format.make(scan, false);
        std::vector<NamedReport> set;
        set.reserve(made.pieces.size());
        for (const ExportPiece& piece : made.pieces) set.push_back(NamedReport{piece.name, piece.text});
        saved.written = save_report_set(target, set);
        saved.notes = made.warnings;
        return saved;
    }
    check_report_target(target);
    if (format.write) {
        // Written to the file as it is made, never held whole.
        save_report_written(target, [&](const ReportPut& put, bool to_terminal) {
            if (!to_terminal) {
                saved.notes = format.write(scan, put);
                return;
            }
            ExportMade made = format.make(scan, true);
            saved.notes = std::move(made.warnings);
            put(made.pieces.front().text);
        });
        saved.written.push_back(target);
        return saved;
    }
    ExportMade made = format.make(scan, false);
    saved.notes = made.warnings;
    if (made.pieces.size() == 1) {
        // The text made is handed over, not copied; made again if asked for twice.
        bool handed = false;
        save_report(target, [&](bool to_terminal) {
            if (to_terminal || handed) return format.make(scan, to_terminal).pieces.front().text;
            handed = true;
            return std::move(made.pieces.front().text);
        });
        saved.written.push_back(target);
        return saved;
    }
    save_split(format, made, target, others, saved);
    return saved;
}

std::vector<ExportOutcome> save_exports(const std::vector<ExportJob>& jobs, const ExportScan& scan) {
    std::vector<ExportOutcome> outcomes(jobs.size());
    const auto save = [&](std::size_t i) {
        try {
            outcomes[i].saved = save_export(*jobs[i].format, scan, jobs[i].target, jobs[i].others);
        } catch (const std::exception& e) {
            outcomes[i].error = e.what();
        }
    };
    // Most of a save is the file system's time (creating, renaming,
    // flushing), so the saves to files and folders wait for it together
    // rather than in turn. One to a stream, a device or one of the program's
    // open files is written here, after them, so that nothing else writes
    // to it meanwhile.
    std::vector<std::thread> threads;
    std::vector<std::size_t> here;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].format->target == ExportTarget::file && !names_a_file(jobs[i].target)) {
            here.push_back(i);
            continue;
        }
        try {
            threads.emplace_back(save, i);
        } catch (const std::system_error&) {
            here.push_back(i);  // no thread to be had: saved here, in turn
        }
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::size_t i : here) save(i);
    return outcomes;
}

std::optional<std::string> report_targets_clash(const std::vector<ReportTarget>& targets) {
    const std::vector<ResolvedTarget> files = resolved_targets(targets, ExportTarget::file);
    const std::vector<ResolvedTarget> folders = resolved_targets(targets, ExportTarget::folder);
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t j = i + 1; j < files.size(); ++j)
            if (files[i].path == files[j].path)
                return named(*files[i].report) + " and " + named(*files[j].report) +
                       " are the same file; give each report a file of its own.";
    for (std::size_t i = 0; i < folders.size(); ++i)
        for (std::size_t j = i + 1; j < folders.size(); ++j)
            if (folders[i].path == folders[j].path)
                return named(*folders[i].report) + " and " + named(*folders[j].report) +
                       " are the same folder; give each report a folder of its own.";
    for (const ResolvedTarget& file : files)
        for (const ResolvedTarget& folder : folders)
            if (among_labels(file.path, folder.path))
                return named(*file.report) + " lies among the label files " + named(*folder.report) +
                       " writes; choose another name or folder.";
    return std::nullopt;
}

}  // namespace gapwarden
