#include "dropout_record.h"

#include "number_text.h"

namespace gapwarden {

RecordValue record_value(const DropoutRecord& record, std::string_view key) {
    if (key == "channel") return record.channel;
    if (key == "track_name") return record.track_name;
    if (key == "start_tc") return record.start_tc;
    if (key == "end_tc") return record.end_tc;
    if (key == "duration_sec") return record.duration_sec;
    if (key == "start_sec") return record.start_sec;
    if (key == "end_sec") return record.end_sec;
    if (key == "file") return record.file;
    return std::string();
}

std::string record_text(const DropoutRecord& record, std::string_view key) {
    RecordValue value = record_value(record, key);
    if (const double* number = std::get_if<double>(&value)) return format_number(*number);
    return std::get<std::string>(std::move(value));
}

}  // namespace gapwarden
