// Building the JSON of a scan and of each file.
#include "cli/json_output.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "analysis/record/record_columns.h"
#include "analysis/report/sound_report.h"
#include "analysis/text/number_text.h"
#include "analysis/text/timecode.h"

namespace gapwarden {

namespace {

using nlohmann::ordered_json;

ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

// What a sound report carries of the file; null for a file that could not be read.
ordered_json take_facts_json(const FileAnalysis& analysis) {
    if (!analysis.format) return nullptr;
    const RecordingFormat& format = *analysis.format;
    const SoundReportFacts& facts = format.facts;
    ordered_json out = ordered_json::object();
    out["project"] = text_or_null(facts.project);
    out["tape"] = text_or_null(facts.tape);
    out["scene"] = text_or_null(facts.scene);
    out["take"] = text_or_null(facts.take);
    out["circled"] = facts.circled ? ordered_json(*facts.circled) : ordered_json(nullptr);
    out["take_type"] = text_or_null(facts.take_type);
    out["note"] = text_or_null(facts.note);
    out["recorder"] = text_or_null(facts.recorder);
    out["bit_depth"] = facts.bit_depth ? ordered_json(*facts.bit_depth) : ordered_json(nullptr);
    out["sample_format"] = facts.sample_format.empty() ? ordered_json(nullptr) : ordered_json(facts.sample_format);
    out["start_tc"] = text_or_null(file_start_tc(format));
    out["duration_sec"] = file_duration_sec(format);
    out["family_uid"] = format.family_uid.empty() ? ordered_json(nullptr) : ordered_json(format.family_uid);
    return out;
}

ordered_json column_json(const DropoutRecord& record, Column column) {
    const ColumnValue value = column_value(record, column);
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* whole = std::get_if<std::uint64_t>(&value)) return *whole;
    return std::get<double>(value);
}

// A level in dBFS to two decimals; null for exact zeros.
ordered_json level_json(double db) {
    if (!std::isfinite(db)) return nullptr;
    return std::round(db * 100.0) / 100.0 + 0.0;
}

}  // namespace

namespace {

ordered_json review_json(const DropoutRecord& record, const ReviewMarks* marks) {
    const ReviewMark review = marks != nullptr ? marks->mark_of(record) : record.review;
    return review == ReviewMark::none ? ordered_json(nullptr) : ordered_json(review_mark_key(review));
}

}  // namespace

ordered_json finding_to_json(const DropoutRecord& record, const ReviewMarks* marks) {
    ordered_json out = ordered_json::object();
    out["kind"] = finding_kind_name(record.kind);
    for (const ColumnInfo& column : COLUMNS)
        // The file's take_facts give the scene and take once.
        if (column.column != Column::scene && column.column != Column::take && column.column != Column::fault)
            out[std::string(column.key)] = column_json(record, column.column);
    // A write gap is on every channel: it has no channel number.
    if (record.kind == FindingKind::write_gap) out["channel_index"] = nullptr;
    switch (record.kind) {
        case FindingKind::dropout:
            out["dropout_kind"] = record.dropout_kind();
            out["level_db"] = level_json(record.level_db());
            break;
        case FindingKind::clipping:
            out["samples_clipped"] = record.samples;
            out["longest_run"] = record.longest_run;
            out["peak_db"] = level_json(record.level_db());
            break;
        case FindingKind::write_gap: out["samples"] = record.samples; break;
        case FindingKind::held_sample:
            out["samples"] = record.samples;
            out["value"] = record.value;
            out["level_db"] = level_json(record.level_db());
            break;
    }
    // A clip or dropout on a track with a dual-level safety copy (or on the
    // copy): the other file and whether it is clean over the same stretch.
    if (record.kind == FindingKind::dropout || record.kind == FindingKind::clipping)
        out["safety_pair"] = record.pair_file.empty()
                                 ? ordered_json(nullptr)
                                 : ordered_json({{"file", record.pair_file}, {"clean", record.pair_clean}});
    out["review"] = review_json(record, marks);
    return out;
}

namespace {

// The file's format, null throughout for a file that could not be read.
void add_format_json(ordered_json& out, const FileAnalysis& analysis) {
    if (analysis.format) {
        out["sample_rate"] = analysis.format->sample_rate;
        out["channels"] = analysis.format->channels;
        out["time_reference"] = analysis.format->time_reference;
        out["track_names"] = analysis.format->track_names;
        // Why the track names are the defaults, when the iXML was refused.
        out["ixml_problem"] =
            analysis.format->ixml_problem ? ordered_json(*analysis.format->ixml_problem) : ordered_json(nullptr);
        out["fps"] = analysis.format->timecode_rate.typed();
        out["drop_frame"] = analysis.format->timecode_rate.drop_frame();
    } else {
        for (const char* key :
             {"sample_rate", "channels", "time_reference", "track_names", "ixml_problem", "fps", "drop_frame"})
            out[key] = nullptr;
    }
}

// Each dropout with every column but those the file gives once.
ordered_json dropouts_json(const FileAnalysis& analysis, const ReviewMarks* marks) {
    ordered_json dropouts = ordered_json::array();
    for (const DropoutRecord& record : analysis.dropouts) {
        ordered_json object = ordered_json::object();
        for (const ColumnInfo& column : COLUMNS) {
            // The file's take_facts give the scene and take once.
            if (column.column == Column::scene || column.column == Column::take || column.column == Column::fault)
                continue;
            object[std::string(column.key)] = column_json(record, column.column);
            // Beside the recorder's track number, where the channel sits in
            // its own file, to pull out its audio.
            if (column.column == Column::channel_index) object["file_channel"] = record.source_channel + 1;
        }
        object["review"] = review_json(record, marks);
        dropouts.push_back(std::move(object));
    }
    return dropouts;
}

}  // namespace

ordered_json file_to_json(const ScannedFile& file, const ReviewMarks* marks) {
    const FileAnalysis& analysis = file.analysis;
    ordered_json out = ordered_json::object();
    out["file"] = file.rel;
    out["status"] = verdict_name(verdict_of(analysis));
    add_format_json(out, analysis);
    // A file of a take recorded as one file per track: the take it belongs
    // to and the take's mix file (null when it has none).
    out["take"] = file.take.empty() ? ordered_json(nullptr) : ordered_json(file.take);
    out["mix_file"] = file.mix_file.empty() ? ordered_json(nullptr) : ordered_json(file.mix_file);
    // What of its take an input file lacks, and what of it no mix covered.
    if (analysis.coverage && analysis.format) {
        const int rate = analysis.format->sample_rate;
        const auto seconds = [rate](std::uint64_t frames) { return round3(samples_to_seconds(frames, rate)); };
        out["take_coverage"] = {{"starts_late_sec", seconds(analysis.coverage->starts_after)},
                                {"ends_early_sec", seconds(analysis.coverage->ends_before)},
                                {"without_mix_sec", seconds(analysis.coverage->without_mix)}};
    } else {
        out["take_coverage"] = nullptr;
    }
    // The track and dual-level copy pairs whose main track is this file.
    ordered_json pairs = ordered_json::array();
    for (const SafetyPair& pair : analysis.safety_pairs)
        pairs.push_back({{"main", pair.main},
                         {"copy", pair.copy},
                         {"level_offset_db", pair.offset_db ? ordered_json(std::round(*pair.offset_db * 10.0) / 10.0)
                                                            : ordered_json(nullptr)}});
    out["safety_pairs"] = std::move(pairs);
    out["take_facts"] = take_facts_json(analysis);
    out["notes"] = analysis.notes;
    ordered_json skipped = ordered_json::array();
    for (const SkippedChannel& channel : analysis.skipped)
        skipped.push_back({{"channel_index", channel.channel_index}, {"track_name", channel.track_name}});
    out["skipped"] = std::move(skipped);
    out["dropouts"] = dropouts_json(analysis, marks);
    ordered_json findings = ordered_json::array();
    for (const DropoutRecord& record : analysis.dropouts) findings.push_back(finding_to_json(record, marks));
    for (const DropoutRecord& record : analysis.faults) findings.push_back(finding_to_json(record, marks));
    out["findings"] = std::move(findings);
    return out;
}

ordered_json detection_json(const DetectionSettings& detection) {
    ordered_json out = ordered_json::object();
    for (const DetectionSetting& setting : DETECTION_SETTINGS)
        out[std::string(setting.key)] = detection.*setting.member;
    const std::string mix(MIX_SETTING.key);
    if (detection.mix.kind == MixChoice::Kind::channels)
        out[mix] = detection.mix.channels;
    else
        out[mix] = mix_choice_text(detection.mix);
    out["clipping"] = detection.clipping;
    out["write_gaps"] = detection.write_gaps;
    out["held_samples"] = detection.held_samples;
    return out;
}

namespace {

// The document's keys before the file list.
ordered_json document_head_json(const FrameRate& fps, const DetectionSettings& detection) {
    ordered_json document = ordered_json::object();
    document["format_version"] = JSON_FORMAT_VERSION;
    if (fps.is_auto())
        document["fps"] = "auto";
    else
        document["fps"] = fps.typed();
    document["drop_frame"] = fps.drop_frame();
    document["detection"] = detection_json(detection);
    return document;
}

}  // namespace

ordered_json scan_document_json(const FrameRate& fps, const DetectionSettings& detection, ordered_json files,
                                ordered_json folders_not_read) {
    ordered_json document = document_head_json(fps, detection);
    document["files"] = std::move(files);
    document["folders_not_read"] = std::move(folders_not_read);
    return document;
}

namespace {

// JSON text with DEL, the C1 controls, U+2028/U+2029 and the bidirectional
// controls as \u escapes.
// Outside strings JSON text is ASCII, so these can only stand in strings,
// where the escape means the same character.
std::string escape_remaining_controls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    char escape[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0u;
        if (byte == 0x7F) {
            out += "\\u007f";
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(next));
            out += escape;
            i += 1;
        } else if (byte == 0xE2 &&
                   ((next == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xA8 && third <= 0xAE))) ||
                    (next == 0x81 && third >= 0xA6 && third <= 0xA9))) {
            // U+2028, U+2029 and the bidirectional controls of that block.
            const unsigned cp = ((byte & 0x0Fu) << 12) | ((next & 0x3Fu) << 6) | (third & 0x3Fu);
            std::snprintf(escape, sizeof escape, "\\u%04x", cp);
            out += escape;
            i += 2;
        } else if (byte == 0xD8 && next == 0x9C) {
            out += "\\u061c";  // the Arabic letter mark, a bidirectional control
            i += 1;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

}  // namespace

std::string to_json_text(const ordered_json& value, NameText names) {
    std::string out = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    return names == NameText::escaped ? escape_remaining_controls(out) : out;
}

// Compact JSON puts an object's members one after another, each as "key":
// and its value, commas between: the file list and the folders after it
// are the document's last two members, written as they come.
JsonDocumentWriter::JsonDocumentWriter(const FrameRate& fps, const DetectionSettings& detection, NameText names)
    : names_(names) {
    head_ = to_json_text(document_head_json(fps, detection), names);
    head_.pop_back();  // the closing brace
    head_ += ",\"files\":[";
}

std::string JsonDocumentWriter::file_text(const ordered_json& file) {
    std::string text = started_ ? std::string(",") : std::exchange(head_, std::string());
    started_ = true;
    text += to_json_text(file, names_);
    return text;
}

std::string JsonDocumentWriter::end_text(const ordered_json& folders_not_read) {
    std::string text = started_ ? std::string() : std::exchange(head_, std::string());
    started_ = true;
    text += "],\"folders_not_read\":";
    text += to_json_text(folders_not_read, names_);
    text += "}\n";
    return text;
}

}  // namespace gapwarden
