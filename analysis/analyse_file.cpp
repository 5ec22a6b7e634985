#include "analyse_file.h"

#include "dropout_finder.h"
#include "measure_peaks.h"
#include "metadata_reader.h"
#include "number_text.h"
#include "sample_source.h"
#include "scan_messages.h"
#include "timecode.h"

namespace gapwarden {

FileAnalysis analyse_file(const std::filesystem::path& filepath, double fps,
                          const ProgressCallback& progress, std::stop_token stop) {
    FileAnalysis result;
    int rate = 0;
    MeasuredAudio audio;
    try {
        SampleSource source(filepath);
        rate = source.sample_rate();
        audio = measure_peaks(source, window_samples(rate), progress, stop);
    } catch (const SampleReadError& e) {
        result.notes.push_back(messages::could_not_read(e.what()));
        return result;
    }
    const std::size_t n_channels = audio.peaks.channels();

    RecordingFormat format;
    format.sample_rate = rate;
    format.channels = static_cast<int>(n_channels);
    format.time_reference = read_bwf_time_reference(filepath);
    format.track_names = read_ixml_track_names(filepath, n_channels);

    const double tc_offset_sec =
        format.time_reference != 0 ? static_cast<double>(format.time_reference) / rate : 0.0;
    const WindowGeometry geometry = window_geometry(rate, audio.n_samples);
    const std::vector<unsigned char> mix_active = mix_activity(audio.peaks);
    const auto win = geometry.win_samples;
    const double r = rate;

    for (std::size_t c = FIRST_INPUT_CHANNEL; c < n_channels; ++c) {
        const ChannelFindings findings =
            find_channel_dropouts(audio.peaks, c, mix_active, geometry.min_dead_win);
        if (findings.unused) {
            result.skipped.push_back(format.track_names[c]);
            continue;
        }
        for (const DropoutRun& run : findings.runs) {
            // Window products are exact integers; each division and the offset
            // addition are double operations in this order.
            const double start_sec = static_cast<double>(run.start * win) / r + tc_offset_sec;
            double end_sec = 0.0;
            double duration = 0.0;
            if (run.end == geometry.n_windows) {
                // Runs to the true end of the file, not to a window boundary.
                end_sec = static_cast<double>(audio.n_samples) / r + tc_offset_sec;
                duration = static_cast<double>(audio.n_samples - run.start * win) / r;
            } else {
                end_sec = static_cast<double>(run.end * win) / r + tc_offset_sec;
                duration = static_cast<double>((run.end - run.start) * win) / r;
            }
            DropoutRecord record;
            record.channel = channel_label(c);
            record.track_name = format.track_names[c];
            record.start_tc = format_tc(start_sec, fps);
            record.end_tc = format_tc(end_sec, fps);
            record.duration_sec = round3(duration);
            record.start_sec = round3(start_sec);
            record.end_sec = round3(end_sec);
            result.dropouts.push_back(std::move(record));
        }
    }
    result.format = std::move(format);
    return result;
}

}  // namespace gapwarden
