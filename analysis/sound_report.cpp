// The take facts as a sound report lists them.
#include "analysis/sound_report.h"

#include "analysis/number_text.h"

namespace gapwarden {

namespace {

TimeBase time_base_of(const RecordingFormat& format) {
    return TimeBase{format.sample_rate, format.time_reference, format.timecode_rate};
}

}  // namespace

std::optional<std::string> file_start_tc(const RecordingFormat& format) {
    // A sample rate of zero or below cannot turn samples into time, so it gives nothing, like a
    // missing time reference.
    if (!format.facts.has_time_reference || format.sample_rate <= 0) return std::nullopt;
    return format_tc(time_base_of(format).seconds(0), format.timecode_rate);
}

double file_duration_sec(const RecordingFormat& format) {
    // The check keeps a bad rate out of the division; 72000 frames at 48000 give 1.5.
    return format.sample_rate > 0 ? round3(samples_to_seconds(format.frames, format.sample_rate)) : 0.0;
}

}  // namespace gapwarden
