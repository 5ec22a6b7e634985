// The sound report of a scan: each file's take facts as a sound report
// carries them, its QC state, the takes in recording order, and the sound
// report CSV that goes to post with the card.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analyse/analyse_file.h"
#include "analysis/report/report_save.h"
#include "analysis/scan/scan.h"

namespace gapwarden {

// The file's start as a timecode at the rate its timecodes count at, made
// from the bext time reference; nothing for a file without a bext chunk.
std::optional<std::string> file_start_tc(const RecordingFormat& format);
// The time of day its first frame was recorded at, in seconds (since the
// start of the file without a time reference).
double file_start_time(const RecordingFormat& format);
// Its length in seconds, rounded to 3 decimals.
double file_duration_sec(const RecordingFormat& format);

// The findings a report lists of a file: its dropouts, then its other
// findings (clipping, write gaps, held samples), those marked false alarms on
// review left out.
std::vector<const DropoutRecord*> findings_of(const ScannedFile& file);

// How a take came out of the check.
enum class TakeState { clean, findings, not_checked, no_inputs };
// "clean", "findings", "not checked", "no inputs"
const char* take_state_text(TakeState state);

// A take as a sound report lists it: the files of one take recorded one
// file per track, or one recording on its own.
struct ReportTake {
    std::vector<const ScannedFile*> files;  // in scan order
    // The file whose facts stand for the take: the first that could be read
    // (nullptr when none could).
    const ScannedFile* lead = nullptr;
    TakeState state = TakeState::clean;
    std::size_t findings = 0;
    // The take's start and end times of day, in seconds, over its files.
    double start_time = 0.0;
    double end_time = 0.0;
};

// The takes of a scan in recording order: by recording date, then by time of
// day (files without a date or time reference after those with one, in scan
// order). A take is not checked when any of its files was not; it has
// findings when any of its files has; it has no inputs when none of its
// files had one to look at.
std::vector<ReportTake> report_takes(const std::vector<ScannedFile>& files);

// A file's QC in the sound report CSV: "clean", "1 finding", "N findings",
// "not checked", "no inputs", or for the mix file of a take "take mix". A
// file whose dropouts were all false alarms is clean.
std::string qc_text(const ScannedFile& file);

// The sound report CSV: UTF-8 without BOM, CRLF after every row, fields
// quoted as in the dropout report; a header, then one row per file in
// recording order with its take facts and its QC.
std::string sound_report_csv_text(const std::vector<ScannedFile>& files, NameText names = NameText::raw);

// save_report with the sound report's bytes, names escaped when the target
// is a terminal.
void save_sound_report_csv(const std::filesystem::path& target, const std::vector<ScannedFile>& files);

}  // namespace gapwarden
