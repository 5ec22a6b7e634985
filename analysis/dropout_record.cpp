// The texts of a dropout record, made from its numbers.
#include "analysis/dropout_record.h"

#include "analysis/number_text.h"

namespace gapwarden {

double TimeBase::seconds(std::uint64_t frame) const {
    if (sample_rate <= 0) return 0.0;  // a record that was never filled in
    const double offset = time_reference != 0 ? samples_to_seconds(time_reference, sample_rate) : 0.0;
    return static_cast<double>(frame) / static_cast<double>(sample_rate) + offset;
}

const char* review_mark_key(ReviewMark mark) {
    switch (mark) {
        case ReviewMark::reviewed: return "reviewed";
        case ReviewMark::false_alarm: return "false_alarm";
        case ReviewMark::none: break;
    }
    return "";
}

const char* review_mark_text(ReviewMark mark) {
    switch (mark) {
        case ReviewMark::reviewed: return "Reviewed";
        case ReviewMark::false_alarm: return "False alarm";
        case ReviewMark::none: break;
    }
    return "";
}

std::string DropoutRecord::channel() const { return channel_label(channel_index); }

// The timecodes are made from the unrounded seconds.
std::string DropoutRecord::start_tc() const { return format_tc(start_time(), time.timecode_rate); }
std::string DropoutRecord::end_tc() const { return format_tc(end_time(), time.timecode_rate); }

double DropoutRecord::duration_sec() const {
    if (time.sample_rate <= 0) return 0.0;
    return round3(static_cast<double>(end_frame - first_frame) / static_cast<double>(time.sample_rate));
}
double DropoutRecord::start_sec() const { return round3(start_time()); }
double DropoutRecord::end_sec() const { return round3(end_time()); }

}  // namespace gapwarden
