// The QC report as one HTML page: header, files not checked, takes, lanes of findings drawn as SVG, every finding.
#include "analysis/report/qc_report.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>

#include "analysis/record/record_columns.h"
#include "analysis/report/report_save.h"
#include "analysis/report/sound_report.h"
#include "analysis/text/number_text.h"
#include "analysis/text/timecode.h"
#include "analysis/text/utf8_text.h"
#include "analysis/text/version.h"

namespace gapwarden {

namespace {

// A name from outside as HTML text: control characters escaped as the log
// shows them, then the five characters markup gives meaning to.
std::string html(std::string_view text) {
    // Control characters go first, so whatever escape_controls writes in their place passes
    // through the markup switch as well. Each character is then replaced once: "A<B & C" becomes
    // "A&lt;B &amp; C". A second pass would turn "&amp;" into "&amp;amp;", so callers hand over
    // raw text and escape it once. With both quote marks covered, the result can also stand inside
    // an attribute.
    const std::string safe = escape_controls(text);
    std::string out;
    out.reserve(safe.size());
    for (const char c : safe) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// A coordinate or size for the SVG, rounded to one decimal: on a drawing 1000 units wide that is a
// ten-thousandth of its width. snprintf cuts what does not fit the 32 bytes instead of running
// past them.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Put into the page's style element as it stands, unescaped. The class names have to agree with
// those the functions below write (state-..., circled, tc, num, remark, key). The fixed table
// layout makes the colgroup widths binding, the header group repeats a table's head on every
// printed page, and exact colour adjustment asks the browser to keep the legend's coloured keys on
// paper.
const char* const STYLE = R"(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { font: 10pt/1.35 "Liberation Sans", Arial, Helvetica, sans-serif; color: #111; margin: 0 auto;
       max-width: 190mm; padding: 6mm 0; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
h1 { font-size: 17pt; margin: 0 0 2mm; }
h1 .brand { color: #c2410c; }
h2 { font-size: 12pt; margin: 6mm 0 2mm; border-bottom: 1.5px solid #111; padding-bottom: 1mm; }
h3 { font-size: 10.5pt; margin: 4mm 0 1mm; }
table { width: 100%; border-collapse: collapse; table-layout: fixed; }
th, td { text-align: left; vertical-align: top; padding: 1.2mm 1.5mm; border-bottom: 0.5px solid #bbb;
         overflow-wrap: anywhere; }
th { font-size: 8.5pt; text-transform: uppercase; letter-spacing: 0.03em; color: #444; background: #f1f1f1; }
thead { display: table-header-group; }
tr, figure { break-inside: avoid; }
table.facts th { width: 28mm; text-transform: none; letter-spacing: 0; font-size: 9pt; background: none; }
table.facts td, table.facts th { border-bottom: 0.5px solid #ddd; padding: 0.8mm 1.5mm; }
.num { text-align: right; font-variant-numeric: tabular-nums; }
.tc { font-family: "Liberation Mono", "DejaVu Sans Mono", monospace; font-size: 9pt; white-space: nowrap; }
.circled { display: inline-block; min-width: 6mm; padding: 0 1.2mm; border: 1.5px solid #111; border-radius: 999px;
           text-align: center; font-weight: bold; }
.state { font-weight: bold; white-space: nowrap; }
.state-clean { color: #166534; }
.state-findings { color: #b91c1c; }
.state-not-checked { color: #92400e; }
.state-no-inputs { color: #555; }
.remark { color: #92400e; font-size: 8.5pt; }
section.not-checked h2 { color: #92400e; border-color: #92400e; }
section.lanes { break-before: page; }
figure { margin: 0 0 5mm; }
svg { width: 100%; height: auto; display: block; }
svg text { font-family: "Liberation Sans", Arial, sans-serif; }
footer { margin-top: 6mm; color: #666; font-size: 8pt; }
.legend { font-size: 8.5pt; color: #444; margin: 0 0 2mm; }
.legend .key { display: inline-block; width: 3mm; height: 3mm; margin: 0 1mm 0 3mm; vertical-align: -0.3mm; }
@page { margin: 12mm 10mm; }
@media print { body { max-width: none; padding: 0; } }
)";

// The distinct values a fact takes over the takes, in their order.
template <class Get>
std::string distinct(const std::vector<ReportTake>& takes, Get get) {
    // A vector searched from the front instead of a set, so that the values stay in the order they
    // are first met: rolls B, A, B give "B, A".
    std::vector<std::string> seen;
    for (const ReportTake& take : takes)
        for (const ScannedFile* file : take.files) {
            // A file without a format has no facts to offer and adds nothing.
            if (!file->analysis.format) continue;
            const std::optional<std::string> value = get(*file->analysis.format);
            if (value && std::find(seen.begin(), seen.end(), *value) == seen.end()) seen.push_back(*value);
        }
    std::string out;
    for (const std::string& value : seen) out += (out.empty() ? "" : ", ") + value;
    // A dash shows that no file names the fact. The joined text is still raw; write_header escapes
    // it as a whole.
    return out.empty() ? "\u2014" : out;
}

// The class that colours a state cell; each name needs its rule in STYLE. The switch has no
// default, so a compiler that checks enum switches can point out a state added later.
const char* state_class(TakeState state) {
    switch (state) {
        case TakeState::clean: return "state-clean";
        case TakeState::findings: return "state-findings";
        case TakeState::not_checked: return "state-not-checked";
        case TakeState::no_inputs: return "state-no-inputs";
    }
    return "state-clean";
}

// The result is HTML already and goes into a cell without another html(). A missing value leaves
// the cell empty, where the header table shows a dash.
std::string fact(const std::optional<std::string>& value) { return value ? html(*value) : std::string(); }

// The take's slate cell: scene and take, a circled take's number ringed.
std::string take_cell(const SoundReportFacts* facts) {
    // Without a take number there is nothing to ring, so the cell stays empty even for a circled
    // take.
    if (!facts || !facts->take) return {};
    if (facts->circled == true) return "<span class=\"circled\" title=\"circled\">" + html(*facts->take) + "</span>";
    return html(*facts->take);
}

// The colour a kind of finding is drawn in, in the lanes and the legend.
const char* kind_colour(FindingKind kind) {
    switch (kind) {
        case FindingKind::dropout: return "#d62828";
        case FindingKind::clipping: return "#e07b00";
        case FindingKind::write_gap: return "#7c3aed";
        case FindingKind::held_sample: return "#1d4ed8";
    }
    // Reached only by a value outside the enumerators; it is then drawn like a dropout.
    return "#d62828";
}

// text cut to at most limit characters, an ellipsis ending what was cut.
std::string shortened(const std::string& text, std::size_t limit) {
    // In UTF-8 the bytes after a character's first have the form 10xxxxxx; any other byte begins a
    // character. Counting those counts characters, not bytes.
    const auto starts = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    if (static_cast<std::size_t>(std::count_if(text.begin(), text.end(), starts)) <= limit) return text;
    std::size_t characters = 0;
    std::size_t cut = 0;
    while (cut < text.size() && !(starts(text[cut]) && characters++ == limit - 1)) ++cut;
    // cut lies on the first byte of a character, so no character is split.
    return text.substr(0, cut) + "\u2026";
}

// One channel's lane.
struct Lane {
    // Borrowed from the take, not owned: the scanned file has to outlive the lane.
    const ScannedFile* file;
    // Compared with a record's source_channel to pick this lane's findings; the number shown in
    // the label comes from the format instead.
    std::size_t channel;  // 0-based in the file
    // Raw text, escaped only when it is drawn, so that it can be shortened before.
    std::string label;
    // mix and unused may both hold: the label then gets both remarks, and the mix colour wins.
    bool mix = false;
    bool unused = false;
};

// One lane per channel, in the order of the take's files and of the channels within each. A file
// without a format gets none.
std::vector<Lane> lanes_of(const ReportTake& take) {
    std::vector<Lane> lanes;
    // Gathered over all the take's files before the first lane is made, because a record in one
    // file can name a mix channel in another, even one listed earlier.
    std::set<std::pair<std::filesystem::path, std::size_t>> mix;
    for (const ScannedFile* file : take.files)
        for (const DropoutRecord& record : file->analysis.dropouts)  // false alarms name the mix too
            for (const ChannelRef& ref : record.mix) mix.emplace(ref.file, ref.channel);
    for (const ScannedFile* file : take.files) {
        if (!file->analysis.format) continue;
        const RecordingFormat& format = *file->analysis.format;
        // at() throws std::out_of_range should the format hold fewer channel numbers or track
        // names than channels.
        for (std::size_t c = 0; c < static_cast<std::size_t>(format.channels); ++c) {
            Lane lane{file, c, channel_label(format.channel_numbers.at(c)) + "  " + format.track_names.at(c)};
            // A lane is a mix when some record names its channel as one, or when its whole file
            // has that role.
            lane.mix = mix.count({file->path, c}) > 0 || file->analysis.role == FileRole::take_mix;
            for (const SkippedChannel& skipped : file->analysis.skipped)
                lane.unused = lane.unused || skipped.channel_index == format.channel_numbers.at(c);
            lanes.push_back(std::move(lane));
        }
    }
    return lanes;
}

// The take's lanes along its timecode, each finding a red bar where it lies
// with its start timecode beside it.
std::string lanes_svg(const ReportTake& take) {
    const std::vector<Lane> lanes = lanes_of(take);
    // The take must have a lead with a format; write_lanes leaves out takes without a lead before
    // it calls this.
    const FrameRate rate = take.lead->analysis.format->timecode_rate;
    // These are units of the viewBox, not pixels: the style sheet stretches the drawing to the
    // width of the page and the rest scales along.
    constexpr double WIDTH = 1000.0;
    constexpr double LABEL = 230.0;
    constexpr double RIGHT = 12.0;
    constexpr double AXIS = 30.0;
    constexpr double LANE = 30.0;
    // 1000 - 230 - 12 = 758 units for the take's whole length.
    const double plot = WIDTH - LABEL - RIGHT;
    // The tiny floor keeps x_of from dividing by zero for a take of no length.
    const double span = std::max(take.end_time - take.start_time, 1e-9);
    // The axis, the lanes and a small margin: three lanes give 30 + 90 + 4 = 124.
    const double height = AXIS + LANE * static_cast<double>(lanes.size()) + 4.0;
    // For a take from 100 s to 200 s, 150 s falls at 230 + 0.5 * 758 = 609. A time outside the
    // take is held at the edge of the plot, so a bar never begins among the labels.
    const auto x_of = [&](double t) { return LABEL + std::clamp((t - take.start_time) / span, 0.0, 1.0) * plot; };
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + number(WIDTH) + " " +
                      number(height) + "\" role=\"img\" aria-label=\"Tracks of the take along its timecode\">";
    // The axis: five timecodes across the take.
    for (int i = 0; i <= 4; ++i) {
        const double t = take.start_time + span * i / 4.0;
        const double x = x_of(t);
        // The outer timecodes are anchored inwards, so that the first does not run into the label
        // column nor the last off the drawing.
        const char* anchor = i == 0 ? "start" : i == 4 ? "end" : "middle";
        // SVG paints in document order: the lanes drawn later cover these lines, which stay
        // visible in the gaps between them.
        svg += "<line x1=\"" + number(x) + "\" y1=\"" + number(AXIS - 6) + "\" x2=\"" + number(x) + "\" y2=\"" +
               number(height - 4) + "\" stroke=\"#ccc\" stroke-width=\"1\"/>";
        svg += "<text x=\"" + number(x) + "\" y=\"" + number(AXIS - 10) + "\" font-size=\"14\" text-anchor=\"" +
               anchor + "\" fill=\"#444\">" + html(format_tc(t, rate)) + "</text>";
    }
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        const Lane& lane = lanes[i];
        // The top of lane i, counted below the axis: lane 2 starts at 30 + 60 = 90.
        const double y = AXIS + LANE * static_cast<double>(i);
        const std::string fill = lane.mix ? "#e0e7ef" : lane.unused ? "#f4f4f4" : "#eef5ee";
        std::string label = lane.label;
        if (lane.mix) label += "  (mix)";
        if (lane.unused) label += "  (unused)";
        // The title keeps the whole label for a reader who hovers over it, while the visible text
        // is cut to stay in its column. Shortening comes before escaping, so that an entity such
        // as "&amp;" is never cut in half.
        svg += "<text x=\"4\" y=\"" + number(y + 20) + "\" font-size=\"15\" fill=\"#111\"><title>" + html(label) +
               "</title>" + html(shortened(label, 28)) + "</text>";
        // Set in by 3 units above and below, which leaves 6 between neighbouring lanes.
        svg += "<rect x=\"" + number(LABEL) + "\" y=\"" + number(y + 3) + "\" width=\"" + number(plot) +
               "\" height=\"" + number(LANE - 6) + "\" fill=\"" + fill + "\"/>";
        // Each lane goes through all the findings of its file and keeps its own, so a file's
        // findings are read once per channel.
        for (const DropoutRecord* finding : findings_of(*lane.file)) {
            const DropoutRecord& record = *finding;
            // A write gap is on every channel: it is drawn on every lane of its file.
            const bool every_lane = record.kind == FindingKind::write_gap;
            if (!every_lane && record.source_channel != lane.channel) continue;
            const double x = x_of(record.start_time());
            // A 10 ms dropout in a ten-minute take would be about 0.01 units wide and invisible,
            // so a bar is at least 2.5. At the very end of the take the widened bar reaches into
            // the right margin, which has room for it.
            const double w = std::max(x_of(record.end_time()) - x, 2.5);
            // The group makes the title the tooltip of both the bar and its timecode.
            svg += "<g class=\"mark " + std::string(finding_kind_name(record.kind)) + "\"><title>" + html(lane.label) +
                   ": " + finding_kind_label(record.kind) + " " + html(record.start_tc()) + " \u2013 " +
                   html(record.end_tc()) + "</title><rect x=\"" + number(x) + "\" y=\"" + number(y + 3) +
                   "\" width=\"" + number(w) + "\" height=\"" + number(LANE - 6) + "\" fill=\"" +
                   kind_colour(record.kind) + "\"/>";
            // The timecode beside the bar, inside the lane, on whichever side has room.
            const bool left = x + w + 100 > WIDTH;
            // The text is allowed 100 units. A bar 2.5 wide at 890 ends at 892.5 and has its
            // timecode to the right, from 895.5; one at 900 would need room up to 1002.5, so its
            // timecode ends at 897, to the left.
            svg += "<text x=\"" + number(left ? x - 3 : x + w + 3) + "\" y=\"" + number(y + 20) +
                   "\" font-size=\"14\" fill=\"#9b1c1c\" text-anchor=\"" + (left ? "end" : "start") + "\">" +
                   html(record.start_tc()) + "</text></g>";
        }
    }
    svg += "</svg>";
    return svg;
}

std::string take_heading(const ReportTake& take) {
    const SoundReportFacts* facts = take.lead ? &take.lead->analysis.format->facts : nullptr;
    std::string text;
    if (facts && facts->scene) text += "Scene " + html(*facts->scene);
    if (facts && facts->take) text += std::string(text.empty() ? "" : " \u00b7 ") + "Take " + html(*facts->take);
    if (facts && facts->circled == true) text += " (circled)";
    // The take's id where its files carry one, otherwise the first file's path. The take must hold
    // at least one file.
    const std::string name = take.files.front()->take.empty() ? take.files.front()->rel : take.files.front()->take;
    text += std::string(text.empty() ? "" : " \u2014 ") + html(name);
    return text;
}

// How many takes stand in each state, and the findings in all.
struct TakeTotals {
    std::size_t clean = 0, with_findings = 0, not_checked = 0, no_inputs = 0, findings = 0;
};

TakeTotals take_totals(const std::vector<ReportTake>& takes) {
    TakeTotals totals;
    for (const ReportTake& take : takes) {
        // Added whatever the take's state, so the total does not depend on how the take is
        // classed.
        totals.findings += take.findings;
        switch (take.state) {
            case TakeState::clean: ++totals.clean; break;
            case TakeState::findings: ++totals.with_findings; break;
            case TakeState::not_checked: ++totals.not_checked; break;
            case TakeState::no_inputs: ++totals.no_inputs; break;
        }
    }
    return totals;
}

// Plain text, escaped by write_header: "3 files in 2 takes: 1 clean, 1 with findings (4 findings),
// 0 not checked".
std::string totals_text(std::size_t file_count, std::size_t take_count, const TakeTotals& t) {
    std::string text = std::to_string(file_count) + (file_count == 1 ? " file" : " files") + " in " +
                       std::to_string(take_count) + (take_count == 1 ? " take" : " takes") + ": " +
                       std::to_string(t.clean) + " clean, " + std::to_string(t.with_findings) + " with findings (" +
                       std::to_string(t.findings) + (t.findings == 1 ? " finding" : " findings") + "), " +
                       std::to_string(t.not_checked) + " not checked";
    // Named only when there are some, unlike the other states, which are given even at zero.
    if (t.no_inputs > 0) text += ", " + std::to_string(t.no_inputs) + " with no inputs";
    return text;
}

// The page's head and its header: the facts of the card and the totals.
void write_header(std::string& out, const std::vector<ReportTake>& takes, const std::string& totals,
                  const DetectionSettings& detection, const std::string& title) {
    // Has to be written first: it opens html and body, which qc_report_html closes after the
    // footer. The charset stands before the title, so that the title's characters are read as
    // UTF-8.
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n";
    out += "<meta name=\"generator\" content=\"Gapwarden " + std::string(VERSION) + "\"/>\n";
    out += "<title>QC report \u2014 " + html(title) + "</title>\n<style>" + STYLE + "</style>\n</head>\n<body>\n";
    out += "<header>\n<h1><span class=\"brand\">Gapwarden</span> QC report \u2014 " + html(title) + "</h1>\n";
    out += "<table class=\"facts\">\n";
    // value goes in as HTML, so each call below escapes its own text.
    const auto header_row = [&](const char* name, const std::string& value) {
        out += "<tr><th scope=\"row\">" + std::string(name) + "</th><td>" + value + "</td></tr>\n";
    };
    header_row("Project", html(distinct(takes, [](const RecordingFormat& f) { return f.facts.project; })));
    header_row("Roll", html(distinct(takes, [](const RecordingFormat& f) { return f.facts.tape; })));
    header_row("Date", html(distinct(takes, [](const RecordingFormat& f) { return f.facts.date; })));
    header_row("Recorder", html(distinct(takes, [](const RecordingFormat& f) { return f.facts.recorder; })));
    header_row("Frame rate", html(distinct(takes, [](const RecordingFormat& f) {
                   return std::optional<std::string>(f.timecode_rate.label());
               })));
    header_row("Detection", html(describe_detection(detection)));
    header_row("Totals", html(totals));
    out += "</table>\n</header>\n";
}

// The files not checked, first of all, with their reasons.
void write_not_checked(std::string& out, const std::vector<ReportTake>& takes) {
    // Collected before anything is written, so that a scan with every file checked gets no empty
    // section. The list goes by file: one take can add several rows.
    std::vector<const ScannedFile*> unchecked;
    for (const ReportTake& take : takes)
        for (const ScannedFile* file : take.files)
            if (verdict_of(file->analysis) == FileVerdict::not_checked) unchecked.push_back(file);
    if (unchecked.empty()) return;
    out +=
        "<section class=\"not-checked\">\n<h2>Not checked</h2>\n<table>\n<colgroup><col style=\"width:45%\"/>"
        "<col/></colgroup>\n<thead><tr><th>File</th><th>Reason</th></tr></thead>\n<tbody>\n";
    for (const ScannedFile* file : unchecked) {
        std::string reasons;
        // Each note is escaped by itself, because the line break between them has to remain
        // markup.
        for (const std::string& note : file->analysis.notes) reasons += (reasons.empty() ? "" : "<br/>") + html(note);
        out += "<tr class=\"unchecked\"><td>" + html(file->rel) + "</td><td>" + reasons + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n</section>\n";
}

// One take's row of the takes table; number counts from 1.
std::string take_row(const ReportTake& take, std::size_t number) {
    // Both pointers are null for a take without a lead, and the cells drawn from them then stay
    // empty. A lead is taken to have a format, since the optional is read unchecked.
    const RecordingFormat* format = take.lead ? &*take.lead->analysis.format : nullptr;
    const SoundReportFacts* facts = format ? &format->facts : nullptr;
    std::string names;
    for (const ScannedFile* file : take.files) names += (names.empty() ? "" : "<br/>") + html(file->rel);
    std::string note = facts ? fact(facts->note) : std::string();
    // A note "plane" with the type "MOS" reads "plane [MOS]"; without a note the bracket stands
    // alone.
    if (facts && facts->take_type) note += (note.empty() ? "" : " ") + ("[" + html(*facts->take_type) + "]");
    if (facts)
        for (const std::string& difference : facts->disagreements)
            note += (note.empty() ? "" : "<br/>") +
                    ("<span class=\"remark\">bext differs: " + html(difference) + "</span>");
    // The general wording of the state, replaced by the count for a take with findings.
    std::string state = take_state_text(take.state);
    if (take.state == TakeState::findings)
        state = std::to_string(take.findings) + (take.findings == 1 ? " finding" : " findings");
    // number is the row's parameter here and hides the function that formats coordinates. The
    // length is the take's, from its start to its end, not that of any one file.
    return "<tr class=\"take\"><td class=\"num\">" + std::to_string(number) + "</td><td>" +
           (facts ? fact(facts->scene) : std::string()) + "</td><td>" + take_cell(facts) + "</td><td class=\"tc\">" +
           (format ? fact(file_start_tc(*format)) : std::string()) + "</td><td class=\"num\">" +
           (take.lead ? format_number(round3(take.end_time - take.start_time)) + " s" : std::string()) + "</td><td>" +
           names + "</td><td>" + note + "</td><td class=\"state " + state_class(take.state) + "\">" + html(state) +
           "</td></tr>\n";
}

// The takes in recording order.
void write_takes(std::string& out, const std::vector<ReportTake>& takes) {
    // Eight columns, in the order take_row writes its cells; a change to one needs the same in the
    // other. The widths given add up to 80%, and the note column takes the remaining 20%.
    out +=
        "<section class=\"takes\">\n<h2>Takes</h2>\n<table>\n<colgroup><col style=\"width:6%\"/>"
        "<col style=\"width:10%\"/><col style=\"width:7%\"/><col style=\"width:13%\"/><col style=\"width:10%\"/>"
        "<col style=\"width:22%\"/><col/><col style=\"width:12%\"/></colgroup>\n<thead><tr><th>#</th>"
        "<th>Scene</th><th>Take</th><th>Start TC</th><th class=\"num\">Length</th><th>Files</th><th>Note</th>"
        "<th>State</th></tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < takes.size(); ++i) out += take_row(takes[i], i + 1);
    out += "</tbody>\n</table>\n</section>\n";
}

// A lane per track for each take with findings.
void write_lanes(std::string& out, const std::vector<ReportTake>& takes) {
    out += "<section class=\"lanes\">\n<h2>Findings along each take</h2>\n<p class=\"legend\">";
    // A kind missing from this list would still be drawn in the lanes, but without a key.
    for (const FindingKind kind :
         {FindingKind::dropout, FindingKind::clipping, FindingKind::write_gap, FindingKind::held_sample})
        out += "<span class=\"key\" style=\"background:" + std::string(kind_colour(kind)) + "\"></span>" +
               finding_kind_label(kind) + " ";
    out += "</p>\n";
    for (const ReportTake& take : takes) {
        // lanes_svg needs the lead's timecode rate, so a take without a lead has no drawing; its
        // findings still appear in the table of findings.
        if (take.findings == 0 || !take.lead) continue;
        out += "<figure>\n<h3>" + take_heading(take) + "</h3>\n" + lanes_svg(take) + "\n</figure>\n";
    }
    out += "</section>\n";
}

// Every finding, numbered through the report.
void write_findings(std::string& out, const std::vector<ReportTake>& takes, std::size_t findings) {
    out += "<section class=\"findings\">\n<h2>Findings</h2>\n";
    if (findings == 0) {
        out += "<p>No findings.</p>\n</section>\n";
        return;
    }
    // Ten columns, matching the cells written below. The widths given come to 86%, which leaves
    // 14% for the track name.
    out +=
        "<table>\n<colgroup><col style=\"width:5%\"/><col style=\"width:8%\"/><col style=\"width:6%\"/>"
        "<col style=\"width:19%\"/><col style=\"width:6%\"/><col/><col style=\"width:11%\"/>"
        "<col style=\"width:12%\"/><col style=\"width:12%\"/><col style=\"width:7%\"/></colgroup>\n"
        "<thead><tr><th>#</th><th>Scene</th><th>Take</th><th>File</th><th>Ch</th><th>Track</th><th>Kind</th>"
        "<th>Start TC</th><th>End TC</th><th class=\"num\">Secs</th></tr></thead>\n<tbody>\n";
    // Declared outside the loops, so that the count does not start again with each take or file.
    std::size_t n = 0;
    for (const ReportTake& take : takes) {
        const SoundReportFacts* facts = take.lead ? &take.lead->analysis.format->facts : nullptr;
        for (const ScannedFile* file : take.files)
            for (const DropoutRecord* finding : findings_of(*file)) {
                const DropoutRecord& record = *finding;
                // One row per record: a write gap, drawn on every lane of its file, is listed
                // once.
                out += "<tr class=\"finding\"><td class=\"num\">" + std::to_string(++n) + "</td><td>" +
                       (facts ? fact(facts->scene) : std::string()) + "</td><td>" + take_cell(facts) + "</td><td>" +
                       html(record.file) + "</td><td>" + html(record.channel()) + "</td><td>" +
                       html(record.track_name) + "</td><td>" + finding_kind_label(record.kind) +
                       "</td><td class=\"tc\">" + html(record.start_tc()) + "</td><td class=\"tc\">" +
                       html(record.end_tc()) + "</td><td class=\"num\">" + column_text(record, Column::duration_sec) +
                       "</td></tr>\n";
            }
    }
    out += "</tbody>\n</table>\n</section>\n";
}

}  // namespace

std::string qc_report_html(const std::vector<ScannedFile>& files, const DetectionSettings& detection,
                           const std::string& title) {
    // Grouped and totalled once; every section then reads the same takes in the same order.
    const std::vector<ReportTake> takes = report_takes(files);
    const TakeTotals totals = take_totals(takes);
    std::string out;
    write_header(out, takes, totals_text(files.size(), takes.size(), totals), detection, title);
    write_not_checked(out, takes);
    write_takes(out, takes);
    // Without findings the lanes are left out along with their page break, while the findings
    // section below is still written and says that there are none.
    if (totals.findings > 0) write_lanes(out, takes);
    write_findings(out, takes, totals.findings);
    out += "<footer>Gapwarden " + std::string(VERSION) + "</footer>\n</body>\n</html>\n";
    return out;
}

void save_qc_report(const std::filesystem::path& target, const std::vector<ScannedFile>& files,
                    const DetectionSettings& detection, const std::string& title) {
    // Made in full before save_report looks at the target, so a failure while building the page
    // leaves an existing report untouched.
    const std::string text = qc_report_html(files, detection, title);
    // The flag that tells whether the target is a terminal is ignored: the page is the same
    // wherever it goes.
    save_report(target, [&](bool) { return text; });
}

}  // namespace gapwarden
