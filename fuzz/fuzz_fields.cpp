// Splitting an input into records and fields.
#include "fuzz_fields.h"

#include <charconv>

namespace gapwarden::fuzz {

std::string Fields::text() { return next_ < fields_.size() ? fields_[next_++] : std::string(); }

std::uint64_t Fields::number() {
    const std::string field = text();
    std::uint64_t value = 0;
    std::from_chars(field.data(), field.data() + field.size(), value);
    return value;
}

std::vector<Fields> read_records(std::string_view input, std::size_t max_records) {
    std::vector<Fields> records;
    while (!input.empty() && records.size() < max_records) {
        const std::size_t end = input.find(RECORD_END);
        const std::string_view record = input.substr(0, end);
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (start <= record.size()) {
            const std::size_t field_end = record.find(FIELD_END, start);
            fields.emplace_back(
                record.substr(start, field_end == std::string_view::npos ? record.npos : field_end - start));
            if (field_end == std::string_view::npos) break;
            start = field_end + 1;
        }
        records.emplace_back(std::move(fields));
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    return records;
}

std::string record_text(const std::vector<std::string>& fields) {
    std::string text;
    for (const std::string& field : fields) text += field + FIELD_END;
    return text + RECORD_END;
}

}  // namespace gapwarden::fuzz
