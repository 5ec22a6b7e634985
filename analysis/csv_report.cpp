// Writing and saving the CSV dropout report.
#include "analysis/csv_report.h"

#include <sstream>
#include <string>
#include <utility>

#include "analysis/record_columns.h"
#include "analysis/utf8_text.h"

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

void write_csv_report(std::ostream& out, const std::vector<DropoutRecord>& records, NameText names) {
    const char* separator = "";
    for (const Column column : REPORT_COLUMNS) out << std::exchange(separator, ",") << column_info(column).key;
    out << "\r\n";
    for (const DropoutRecord& record : records) {
        separator = "";
        for (const Column column : REPORT_COLUMNS) {
            out << std::exchange(separator, ",");
            const std::string text = column_text(record, column);
            write_csv_field(out, names == NameText::escaped ? escape_controls(text) : text);
        }
        out << "\r\n";
    }
}

void check_csv_target(const std::filesystem::path& target) { check_report_target(target); }

void save_csv_report(const std::filesystem::path& target, const std::vector<DropoutRecord>& records) {
    save_report(target, [&](bool to_terminal) {
        std::ostringstream text;
        write_csv_report(text, records, to_terminal ? NameText::escaped : NameText::raw);
        return text.str();
    });
}

}  // namespace gapwarden
