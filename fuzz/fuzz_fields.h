// Inputs of the fuzz targets that take lists of things (files of a folder,
// dropout records) as records of fields: records end with 0x1E, fields with
// 0x1F, so that a name may hold any other byte, line breaks and escapes
// included, and a seed stays readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gapwarden::fuzz {

inline constexpr char RECORD_END = '\x1e';
inline constexpr char FIELD_END = '\x1f';

// The fields of one record, each read in turn; a field that is not there
// reads as empty, a number that is not one as 0.
class Fields {
public:
    explicit Fields(std::vector<std::string> fields) : fields_(std::move(fields)) {}
    std::string text();
    std::uint64_t number();
    // A number from 0 to count - 1.
    std::size_t choice(std::size_t count) { return count == 0 ? 0 : static_cast<std::size_t>(number() % count); }

private:
    std::vector<std::string> fields_;
    std::size_t next_ = 0;
};

// The records of an input, at most max_records of them.
std::vector<Fields> read_records(std::string_view input, std::size_t max_records);

// One record's text, for the seeds: the fields with their ends.
std::string record_text(const std::vector<std::string>& fields);

}  // namespace gapwarden::fuzz
