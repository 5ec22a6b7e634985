// Analysis of one recording: open it, read its metadata, stream its window peaks past the finder.
#include "analysis/analyse/analyse_file.h"

#include <memory>
#include <system_error>

#include "analysis/measure/measure_peaks.h"
#include "analysis/record/scan_messages.h"

namespace gapwarden {

// Turns one recording into a FileAnalysis. The analyse_file overloads each hand analyse_opened a
// way to open the source; it reads the metadata, chooses the channels' roles, and streams the
// samples once past the dropout finder and, where there is one, the fault scanner. What was
// measured travels in a FindingsContext to add_findings and add_faults, so its window size, frame
// count, window count and format must be set before they run. A failure that current_read_failure
// recognises becomes a note in an otherwise empty result; other exceptions, cancellation included,
// reach the caller.
std::optional<std::string> current_read_failure() {
    try {
        // Rethrows the exception being handled so that the handlers below can sort it by type.
        // With no exception in flight this would end the program.
        throw;
    } catch (const SampleReadError& e) {
        return e.what();
    } catch (const std::system_error& e) {
        // Only the text of the error code is given, without the context that what() may put in
        // front of it.
        return e.code().message();
    } catch (const BytesCutShort& e) {
        return e.what();
    } catch (...) {
        // Nothing is swallowed here: nullopt tells the caller to rethrow, as analyse_opened does.
        return std::nullopt;
    }
}

// Takes the metadata by value so that its strings can be moved into the format; a caller that
// moves it in must be done with it.
RecordingFormat recording_format(const SampleSource& source, RecordingMetadata metadata, const FrameRate& fps) {
    RecordingFormat format;
    format.sample_rate = source.sample_rate();
    format.channels = source.channels();
    format.time_reference = metadata.time_reference;
    format.track_names = std::move(metadata.track_names);
    format.recorded_rate = metadata.frame_rate;
    format.frames = source.frames();
    format.header_frames = source.header_frames();
    // A rate asked for wins over the recorded one, which stays available in recorded_rate either
    // way.
    format.timecode_rate = fps.is_auto() ? metadata.frame_rate.value_or(FrameRate()) : fps;
    // Numbers channels by position, 1 to channels. The take analysis replaces this list with track
    // numbers afterwards.
    for (int c = 1; c <= format.channels; ++c) format.channel_numbers.push_back(static_cast<std::size_t>(c));
    format.facts = std::move(metadata.facts);
    format.family_uid = std::move(metadata.family_uid);
    format.ixml_problem = std::move(metadata.ixml_problem);
    return format;
}

// Needs context.format to be set, with a number and a track name for each channel in the findings.
// Records are appended in the order of the findings and of their runs.
void add_findings(FileAnalysis& analysis, const std::vector<ChannelFindings>& findings,
                  const FindingsContext& context) {
    const RecordingFormat& format = *context.format;
    const std::uint64_t win = context.window_samples;
    const TimeBase time{format.sample_rate, format.time_reference, format.timecode_rate};
    for (const ChannelFindings& channel : findings) {
        const std::size_t c = channel.channel;
        const std::size_t number = format.channel_numbers.at(c);
        // Counted before the unused test, so that a skipped channel still counts as looked at.
        ++analysis.inputs;
        if (channel.unused) {
            analysis.skipped.push_back(SkippedChannel{number, format.track_names[c]});
            continue;
        }
        for (const DropoutRun& run : channel.runs) {
            DropoutRecord record;
            record.source = context.source;
            record.channel_index = number;
            record.source_channel = c;
            record.track_name = format.track_names[c];
            record.scene = format.facts.scene.value_or("");
            record.take = format.facts.take.value_or("");
            record.circled = format.facts.circled.value_or(false);
            // Window products are exact integers. A run to the end of the
            // file ends at its true end, not at a window boundary.
            record.first_frame = run.start * win;
            // With 480-sample windows, a run over windows 10 to 20 covers frames 4800 to 9600. If
            // the file has just 20 windows and 9500 frames, the last window is partial and the run
            // ends at 9500.
            record.end_frame = run.end == context.windows ? context.frames : run.end * win;
            record.window_samples = win;
            record.dead_level = context.dead_level;
            record.time = time;
            record.mix = context.mix;
            record.peak = run.peak;
            // Nine tenths compared in whole numbers, without rounding: in a run of 10 windows, 9
            // zero ones pass (90 >= 90) and 8 do not (80 < 90).
            record.zero = run.zero_windows * 10 >= (run.end - run.start) * 9;
            analysis.dropouts.push_back(std::move(record));
        }
    }
}

// Channel faults go in first and write gaps after them, which gives the order FileAnalysis
// promises for its faults.
void add_faults(FileAnalysis& analysis, const FaultFindings& faults, const std::vector<ZeroStretch>& write_gaps,
                const FindingsContext& context) {
    const RecordingFormat& format = *context.format;
    const TimeBase time{format.sample_rate, format.time_reference, format.timecode_rate};
    // Fills what every kind of fault shares. The mix and the dead level keep their defaults, and
    // the channel fields are left to the loops below.
    const auto record_of = [&](FindingKind kind, std::uint64_t first, std::uint64_t end) {
        DropoutRecord record;
        record.kind = kind;
        record.source = context.source;
        record.first_frame = first;
        record.end_frame = end;
        record.window_samples = context.window_samples;
        record.time = time;
        record.scene = format.facts.scene.value_or("");
        record.take = format.facts.take.value_or("");
        record.circled = format.facts.circled.value_or(false);
        return record;
    };
    for (const ChannelFault& fault : faults.channel_faults) {
        const bool clip = fault.kind == ChannelFault::Kind::clipping;
        DropoutRecord record =
            record_of(clip ? FindingKind::clipping : FindingKind::held_sample, fault.first_frame, fault.end_frame);
        record.channel_index = format.channel_numbers.at(fault.channel);
        record.source_channel = fault.channel;
        record.track_name = format.track_names.at(fault.channel);
        record.samples = fault.samples;
        record.longest_run = fault.longest_run;
        // The one level of a fault goes to a different field by kind: the peak of a clip, or the
        // value a held sample stayed at.
        if (clip)
            record.peak = fault.level;
        else
            record.value = fault.level;
        analysis.faults.push_back(std::move(record));
    }
    // A gap belongs to no single channel, so its channel fields keep their defaults. Code that
    // matches records to channels must test the kind first, as the take analysis does.
    for (const ZeroStretch& gap : write_gaps) {
        DropoutRecord record = record_of(FindingKind::write_gap, gap.first_frame, gap.end_frame);
        record.track_name = "All channels";
        record.samples = gap.end_frame - gap.first_frame;
        analysis.faults.push_back(std::move(record));
    }
}

namespace {

std::vector<ChannelRef> channels_of(const std::filesystem::path& file, const std::vector<std::size_t>& channels) {
    std::vector<ChannelRef> refs;
    for (const std::size_t c : channels) refs.push_back(ChannelRef{file, c});
    return refs;
}

// The analysis of a source that open() hands over, however it was opened.
template <class Open>
FileAnalysis analyse_opened(Open&& open, const std::filesystem::path& source_path, const FrameRate& fps,
                            const DetectionSettings& detection, const ProgressCallback& progress,
                            const std::stop_token& stop, BlockBuffer* buffer) {
    FileAnalysis result;
    try {
        // Opened inside the try, so that a failure to open is reported like a failure to read.
        const std::unique_ptr<SampleSource> source = open();
        const int rate = source->sample_rate();
        const auto n_channels = static_cast<std::size_t>(source->channels());
        // Through the same open file as the samples: a file put in place of
        // this one meanwhile cannot lend it its names or its time of day.
        RecordingMetadata metadata = read_recording_metadata(source->bytes(), source->chunks(), n_channels);
        RolesChoice roles =
            choose_roles(detection, n_channels, metadata.track_names, metadata.named, metadata.channel_indices);
        // Returns before any samples are read and leaves the format absent; the note says why.
        if (roles.problem) {
            result.notes.push_back(messages::could_not_analyse(*roles.problem));
            return result;
        }
        if (roles.remark) result.remarks.push_back(*roles.remark);
        const FinderRule rule = finder_rule(detection, rate);
        std::vector<ChannelFindings> findings;
        FindingsContext context;
        context.source = source_path;
        context.window_samples = window_samples_for(detection, rate);
        context.dead_level = rule.dead_level;
        context.mix = channels_of(source_path, roles.roles.mix);
        std::optional<FaultScanner> faults;
        // Without inputs the findings stay empty and there is no fault scanner, so the steps after
        // this block add no records but still give the format.
        if (!roles.roles.inputs.empty()) {
            DropoutFinder finder(roles.roles, rule);
            BlockBuffer own;
            faults = fault_scanner_for(*source, context.window_samples, fault_rule(detection, rate));
            // One pass over the samples serves both the finder and the fault scanner. The count
            // returned is compared with the frames the source holds, and a shortfall is thrown to
            // the handler below, which turns it into a note.
            context.frames = measure_peaks(*source, context.window_samples, finder, buffer ? *buffer : own, progress,
                                           stop, {}, faults ? &*faults : nullptr);
            // Every frame the file held when it was opened must have been
            // measured: a file cut short while it was read has not been checked.
            if (context.frames < source->frames())
                throw SampleReadError(messages::frames_not_read(context.frames, source->frames()));
            // add_findings compares run ends with this count to tell a run that reaches the end of
            // the file.
            context.windows = finder.windows();
            findings = finder.finish();
        }
        // The metadata is moved from here, so choose_roles has to come earlier.
        RecordingFormat format = recording_format(*source, std::move(metadata), fps);
        // Points at the local format, so the records must be made before it is moved into the
        // result below.
        context.format = &format;
        add_findings(result, findings, context);
        if (faults) {
            const FaultFindings found = faults->finish();
            add_faults(result, found, write_gaps_of(found.zero_stretches, found.frames), context);
        }
        if (roles.roles.against_others) {
            // Each input was held against the others.
            for (DropoutRecord& record : result.dropouts) {
                // Replaces the mix that add_findings copied in. With inputs 0, 1 and 2, a dropout
                // on channel 1 lists channels 0 and 2.
                record.mix.clear();
                for (const std::size_t c : roles.roles.inputs)
                    if (c != record.source_channel) record.mix.push_back(ChannelRef{source_path, c});
            }
        }
        result.format = std::move(format);
    } catch (const AnalysisCancelled&) {
        // Must stand before the catch-all, so that a cancelled scan is never taken for a file that
        // could not be read.
        throw;
    } catch (...) {
        const std::optional<std::string> reason = current_read_failure();
        if (!reason) throw;
        // Drops remarks and records gathered before the failure, so that a half-read file does not
        // look partly checked.
        result = FileAnalysis{};
        result.notes.push_back(messages::could_not_read(*reason));
    }
    return result;
}

}  // namespace

FileAnalysis analyse_file(const std::filesystem::path& filepath, const FrameRate& fps, const ProgressCallback& progress,
                          std::stop_token stop, BlockBuffer* buffer) {
    return analyse_file(filepath, fps, DetectionSettings{}, progress, std::move(stop), buffer);
}

FileAnalysis analyse_file(const std::filesystem::path& filepath, const FrameRate& fps,
                          const DetectionSettings& detection, const ProgressCallback& progress, std::stop_token stop,
                          BlockBuffer* buffer, const OpenBytes& open) {
    // The lambda runs inside analyse_opened, before this call returns, so capturing by reference
    // is enough.
    return analyse_opened([&] { return std::make_unique<SampleSource>(filepath, open); }, filepath, fps, detection,
                          progress, stop, buffer);
}

FileAnalysis analyse_file(const ByteSource& bytes, const FrameRate& fps, const ProgressCallback& progress,
                          std::stop_token stop, BlockBuffer* buffer) {
    // The empty path goes into the records' source and mix references; inputs are still told apart
    // by channel number.
    return analyse_opened([&] { return std::make_unique<SampleSource>(bytes); }, {}, fps, DetectionSettings{}, progress,
                          stop, buffer);
}

}  // namespace gapwarden
