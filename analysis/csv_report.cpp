#include "csv_report.h"

#include "file_access.h"

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <system_error>

namespace gapwarden {

namespace {

void write_field(std::ostream& out, const std::string& field) {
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

}  // namespace

void write_csv_report(std::ostream& out, const std::vector<DropoutRecord>& records) {
    for (std::size_t i = 0; i < REPORT_KEYS.size(); ++i) out << (i ? "," : "") << REPORT_KEYS[i];
    out << "\r\n";
    for (const DropoutRecord& record : records) {
        for (std::size_t i = 0; i < REPORT_KEYS.size(); ++i) {
            if (i) out << ',';
            write_field(out, record_text(record, REPORT_KEYS[i]));
        }
        out << "\r\n";
    }
}

void save_csv_report(const std::filesystem::path& target, const std::vector<DropoutRecord>& records) {
    std::ostringstream text;
    write_csv_report(text, records);
    const std::string bytes = text.str();

    // A name beside the target that no other export picks at the same time.
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::path temp = target;
    temp += ".tmp-" + std::to_string(stamp) + "-" + std::to_string(counter++);

    write_new_file(temp, bytes);
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw std::system_error(ec, target.string());
    }
}

}  // namespace gapwarden
