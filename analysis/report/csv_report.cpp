// Writing and saving the CSV dropout report.
#include "analysis/report/csv_report.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>

#include "analysis/record/record_columns.h"
#include "analysis/text/utf8_text.h"

namespace gapwarden {

void write_csv_field(std::ostream& out, const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out << field;
        return;
    }
    out << '"';
    for (char c : field) {
        if (c == '"') out << '"';
        out << c;
    }
    out << '"';
}

namespace {

void write_header(std::ostream& out) {
    const char* separator = "";
    for (const Column column : REPORT_COLUMNS) out << std::exchange(separator, ",") << column_info(column).key;
    out << "\r\n";
}

// One row from its field texts, in REPORT_COLUMNS order.
template <class FieldText>
void write_row(std::ostream& out, NameText names, FieldText&& field_text) {
    const char* separator = "";
    for (std::size_t k = 0; k < REPORT_COLUMNS.size(); ++k) {
        out << std::exchange(separator, ",");
        const std::string text = field_text(k);
        write_csv_field(out, names == NameText::escaped ? escape_controls(text) : text);
    }
    out << "\r\n";
}

}  // namespace

void write_csv_header(std::ostream& out) { write_header(out); }

void write_csv_row(std::ostream& out, const DropoutRecord& record, NameText names) {
    write_row(out, names, [&](std::size_t k) { return column_text(record, REPORT_COLUMNS[k]); });
}

void write_csv_report(std::ostream& out, const std::vector<DropoutRecord>& records, NameText names) {
    write_header(out);
    for (const DropoutRecord& record : records) write_csv_row(out, record, names);
}

void write_csv_report(std::ostream& out, const std::vector<const DropoutRecord*>& records, NameText names) {
    write_header(out);
    for (const DropoutRecord* record : records)
        write_row(out, names, [&](std::size_t k) { return column_text(*record, REPORT_COLUMNS[k]); });
}

std::string finding_level_text(const DropoutRecord& record) {
    const double db = record.level_db();
    if (std::isnan(db)) return {};
    if (std::isinf(db)) return db < 0 ? "-inf" : "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::fabs(db) < 0.005 ? 0.0 : db);
    return text;
}

void write_findings_csv_header(std::ostream& out) {
    out << "file,kind,channel,track_name,start_tc,end_tc,duration_sec,start_sec,end_sec,level_db,samples,longest_"
           "run,dropout_kind,review\r\n";
}

void write_findings_csv(std::ostream& out, const std::vector<DropoutRecord>& records, NameText names) {
    write_findings_csv_header(out);
    for (const DropoutRecord& record : records) write_findings_csv_row(out, record, names);
}

void write_findings_csv_row(std::ostream& out, const DropoutRecord& record, NameText names) {
    const auto field = [&](const std::string& text) {
        write_csv_field(out, names == NameText::escaped ? escape_controls(text) : text);
    };
    const bool counted = record.kind == FindingKind::clipping || record.kind == FindingKind::held_sample ||
                         record.kind == FindingKind::write_gap;
    field(record.file);
    out << ',' << finding_kind_name(record.kind) << ',';
    field(record.channel());
    out << ',';
    field(record.track_name);
    for (const Column column :
         {Column::start_tc, Column::end_tc, Column::duration_sec, Column::start_sec, Column::end_sec})
        out << ',' << column_text(record, column);
    out << ',' << finding_level_text(record) << ',' << (counted ? std::to_string(record.samples) : "") << ','
        << (record.kind == FindingKind::clipping ? std::to_string(record.longest_run) : "") << ','
        << record.dropout_kind() << ',' << review_mark_key(record.review) << "\r\n";
}

void save_findings_csv(const std::filesystem::path& target, const std::vector<DropoutRecord>& records) {
    save_report(target, [&](bool to_terminal) {
        std::ostringstream text;
        write_findings_csv(text, records, to_terminal ? NameText::escaped : NameText::raw);
        return text.str();
    });
}

void save_csv_report(const std::filesystem::path& target, const std::vector<DropoutRecord>& records) {
    save_report(target, [&](bool to_terminal) {
        std::ostringstream text;
        write_csv_report(text, records, to_terminal ? NameText::escaped : NameText::raw);
        return text.str();
    });
}

}  // namespace gapwarden
