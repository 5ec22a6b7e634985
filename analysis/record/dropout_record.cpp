// The texts of a dropout record, made from its numbers.
#include "analysis/record/dropout_record.h"

#include <cmath>
#include <limits>

#include "analysis/text/number_text.h"

namespace gapwarden {

// Places a frame on the recording's absolute timeline: the frame count over the sample rate, plus
// the time reference converted to seconds. With no reference, frame 72000 at 48000 Hz gives 1.5.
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
    // Reached for none and for a value outside the enumerators. With no default case, compilers
    // can warn when a new mark is left out of the switch.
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

const char* finding_kind_name(FindingKind kind) {
    switch (kind) {
        case FindingKind::dropout: return "dropout";
        case FindingKind::clipping: return "clipping";
        case FindingKind::write_gap: return "write_gap";
        case FindingKind::held_sample: return "held_sample";
    }
    return "";
}

const char* finding_kind_label(FindingKind kind) {
    switch (kind) {
        case FindingKind::dropout: return "Dropout";
        case FindingKind::clipping: return "Clipping";
        case FindingKind::write_gap: return "Write gap";
        case FindingKind::held_sample: return "Held sample";
    }
    return "";
}

// Only the dropout text ignores the count, so one reads "1 dropout(s)". The other kinds use the
// singular for exactly 1, and zero takes the plural: "0 write gaps".
std::string finding_count_text(FindingKind kind, std::size_t count) {
    const std::string n = std::to_string(count);
    const bool one = count == 1;
    switch (kind) {
        case FindingKind::dropout: return n + " dropout(s)";
        case FindingKind::clipping: return n + (one ? " clipped stretch" : " clipped stretches");
        case FindingKind::write_gap: return n + (one ? " write gap" : " write gaps");
        case FindingKind::held_sample: return n + (one ? " held sample" : " held samples");
    }
    return n;
}

DropoutRecord facts_of(const DropoutRecord& record) {
    DropoutRecord copy;
    // The cast narrows the assignment to the FindingFacts base, so whatever DropoutRecord adds
    // keeps its default value in the copy. A plain assignment would carry those members over too.
    static_cast<FindingFacts&>(copy) = record;
    return copy;
}

std::string DropoutRecord::channel() const {
    return kind == FindingKind::write_gap ? std::string("All") : channel_label(channel_index);
}

std::string DropoutRecord::dropout_kind() const {
    // The zero flag is read for dropouts alone; other kinds give an empty text.
    if (kind != FindingKind::dropout) return {};
    return zero ? "zero" : "floor";
}

double DropoutRecord::level_db() const {
    const auto db = [](float gain) {
        // The logarithm is taken of positive gains only: 1.0 gives 0 dB, 0.5 about -6.02 dB, and
        // silence gives minus infinity.
        return gain > 0.0f ? 20.0 * std::log10(static_cast<double>(gain)) : -std::numeric_limits<double>::infinity();
    };
    switch (kind) {
        case FindingKind::dropout:
        case FindingKind::clipping: return db(peak);
        // A held value may be negative, and without fabs it would come out as minus infinity.
        case FindingKind::held_sample: return db(std::fabs(value));
        case FindingKind::write_gap: break;
    }
    // A write gap has no level. NaN compares unequal even to itself, so test for it with
    // std::isnan.
    return std::numeric_limits<double>::quiet_NaN();
}

// The timecodes are made from the unrounded seconds.
std::string DropoutRecord::start_tc() const { return format_tc(start_time(), time.timecode_rate); }
std::string DropoutRecord::end_tc() const { return format_tc(end_time(), time.timecode_rate); }

double DropoutRecord::duration_sec() const {
    if (time.sample_rate <= 0) return 0.0;
    // Taken from the frame difference, so neither the time reference nor the rounding of the start
    // and end enters: frames 100 to 580 at 48000 Hz are 480 / 48000 = 0.01 s.
    return round3(static_cast<double>(end_frame - first_frame) / static_cast<double>(time.sample_rate));
}
// Start and end are rounded separately, so their difference need not equal duration_sec().
double DropoutRecord::start_sec() const { return round3(start_time()); }
double DropoutRecord::end_sec() const { return round3(end_time()); }

}  // namespace gapwarden
