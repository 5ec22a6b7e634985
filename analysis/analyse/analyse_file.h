// One recording analysed from start to end: its format, its channels' roles and its dropouts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "analysis/measure/detection.h"
#include "analysis/measure/dropout_finder.h"
#include "analysis/record/dropout_record.h"
#include "analysis/text/analysis_base.h"
#include "analysis/text/byte_source.h"
#include "analysis/text/timecode.h"
#include "analysis/wav/block_buffer.h"
#include "analysis/wav/metadata_reader.h"
#include "analysis/wav/sample_source.h"

namespace gapwarden {

// What the analysis read from the file, for reports that describe it.
struct RecordingFormat {
    int sample_rate = 0;
    int channels = 0;
    std::uint64_t time_reference = 0;  // the bext value as read, 0 when none
    std::vector<std::string> track_names;
    // The rate the file's iXML says the recorder ran at, if it says one.
    std::optional<FrameRate> recorded_rate;
    // The rate the file's timecodes were made at: the one asked for, or with
    // an automatic rate the recorded one (25 when the file states none).
    FrameRate timecode_rate;
    // Frames the file held, and those its header announces: fewer held
    // than announced is a file cut short before the scan (a recorder that
    // lost power), analysed for what it holds.
    std::uint64_t frames = 0;
    std::uint64_t header_frames = 0;
    // The number each channel is shown with ("Ch N"), by 0-based channel:
    // its position, or for a file of a take the recorder's track number.
    std::vector<std::size_t> channel_numbers;
    // The slate, the recorder and the sample format, read with the rest of
    // the metadata, and the iXML FAMILY_UID (empty when none).
    SoundReportFacts facts;
    std::string family_uid;
    // Why the iXML could not be read, the names being the defaults.
    std::optional<std::string> ixml_problem;
};

// A channel left out as unused: silent in nearly all of its windows.
struct SkippedChannel {
    std::size_t channel_index = 0;  // 1-based, as shown
    std::string track_name;
    bool operator==(const SkippedChannel&) const = default;
};

// A file's part in its take.
enum class FileRole {
    recording,   // a recording on its own: its own channels are mix and inputs
    take_input,  // a file of a take whose channels are inputs
    take_mix,    // the file of a take that gives the take's mix level
};

// How much of its take a file of a take lacks, and how much of it was held
// against no mix, in frames at its rate. Differences shorter than a window
// are the alignment's own and not counted.
struct TakeCoverage {
    std::uint64_t starts_after = 0;  // frames the file starts after its take's mix
    std::uint64_t ends_before = 0;   // frames it ends before the mix
    std::uint64_t without_mix = 0;   // frames of it no mix covered: never checked
    bool against_mix = true;         // a take with a mix; else its other files stand for the take
    bool operator==(const TakeCoverage&) const = default;
};

// A track and its dual-level safety copy in one take, given once, on the
// main track's file.
struct SafetyPair {
    std::string main;  // file names
    std::string copy;
    std::size_t main_channel = 0;  // 0-based, in its own file
    std::size_t copy_channel = 0;
    // How far the copy sits below the main track in dB, the median over the
    // windows where both carry sound; absent when there were none.
    std::optional<double> offset_db;
    bool operator==(const SafetyPair&) const = default;
};

struct FileAnalysis {
    std::vector<DropoutRecord> dropouts;  // by channel, then by time; file not set
    // The other findings: clipping and held samples by channel, then by
    // time, then the write gaps; file not set.
    std::vector<DropoutRecord> faults;
    std::vector<SkippedChannel> skipped;    // in channel order
    std::vector<std::string> notes;         // why the file could not be checked, for the log
    std::optional<RecordingFormat> format;  // absent when the file could not be read
    FileRole role = FileRole::recording;
    std::size_t inputs = 0;  // input channels looked at, skipped ones included
    // What the log says of how the file was read, after its verdict (which
    // channels an automatic mix choice took).
    std::vector<std::string> remarks;
    // For an input file of a take that lacks part of the take or outlasts
    // its mix; absent when it covers what its mix covers.
    std::optional<TakeCoverage> coverage;
    // The safety pairs whose main track is in this file.
    std::vector<SafetyPair> safety_pairs;
};

// What a file's findings are turned into records with.
struct FindingsContext {
    std::filesystem::path source;
    const RecordingFormat* format = nullptr;
    std::uint64_t window_samples = 0;
    float dead_level = DEAD_THRESHOLD;
    std::uint64_t windows = 0;    // windows the finder saw
    std::uint64_t frames = 0;     // frames measured
    std::vector<ChannelRef> mix;  // what the inputs were held against
};

// Appends the records of the findings' runs and the unused channels. A
// dropout whose windows are exactly zero in nine of ten is of kind zero.
void add_findings(FileAnalysis& analysis, const std::vector<ChannelFindings>& findings, const FindingsContext& context);
// Appends the records of the faults found on the file's channels and of
// the write gaps given (on every channel of the file).
void add_faults(FileAnalysis& analysis, const FaultFindings& faults, const std::vector<ZeroStretch>& write_gaps,
                const FindingsContext& context);

// The format a report gives for a file read with the metadata read from it,
// its timecodes at fps (the file's own rate under auto).
RecordingFormat recording_format(const SampleSource& source, RecordingMetadata metadata, const FrameRate& fps);

// The reason to give for a failure while a file was read, or nullopt for a
// failure that is not a read's. Call inside a catch block.
std::optional<std::string> current_read_failure();

// Finds the dropouts of one file. A file that cannot be read, or not to the
// end (a read error, or a file cut short while it is read), gives a single
// note "Could not read file: <reason>". progress receives
// w / n_windows for w = 0 .. n_windows - 1 as the windows are measured (files
// with an input channel only). The stop token is checked between blocks.
// A file without an input channel (one or two channels) is opened and its
// metadata read, but not its samples: there is nothing to look for in them.
// buffer, when given, holds the blocks of samples and is kept for the next
// file; without it the call uses one of its own.
FileAnalysis analyse_file(const std::filesystem::path& filepath, const FrameRate& fps,
                          const ProgressCallback& progress = {}, std::stop_token stop = {},
                          BlockBuffer* buffer = nullptr);
// The same by the given detection settings: their levels, lengths, window
// grid and mix channels. A mix channel the file does not have leaves it not
// checked. open, when given, opens the file's bytes instead of the disk.
FileAnalysis analyse_file(const std::filesystem::path& filepath, const FrameRate& fps,
                          const DetectionSettings& detection, const ProgressCallback& progress = {},
                          std::stop_token stop = {}, BlockBuffer* buffer = nullptr, const OpenBytes& open = {});
// The same for a recording's bytes however they are held; its records have
// no source path.
FileAnalysis analyse_file(const ByteSource& bytes, const FrameRate& fps, const ProgressCallback& progress = {},
                          std::stop_token stop = {}, BlockBuffer* buffer = nullptr);

}  // namespace gapwarden
