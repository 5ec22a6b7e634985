// The QC report a mixer files with the cards: one self-contained HTML page
// (no network, no script) that prints to A4 and Letter alike.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/measure/detection.h"
#include "analysis/scan/scan.h"

namespace gapwarden {

// The report of a scan's files (ScannedFile as the scan hands them over,
// their dropouts' file set), found by the detection rule, titled after what
// was scanned: a header with the project, roll, date, recorder, frame rate,
// rule and totals; the files not checked, with their reasons; the takes in
// recording order with their state, circled takes marked; for each take
// with findings, a lane per track drawn as inline SVG along the take's
// timecode, each finding where it lies with its timecode; then every
// finding as a row: dropouts, clipping, write gaps and held samples alike,
// those marked false alarms on review left out.
// Every name from outside is escaped for HTML, its control characters shown
// as the log shows them.
std::string qc_report_html(const std::vector<ScannedFile>& files, const DetectionSettings& detection,
                           const std::string& title);

// save_report with the report's bytes.
void save_qc_report(const std::filesystem::path& target, const std::vector<ScannedFile>& files,
                    const DetectionSettings& detection, const std::string& title);

}  // namespace gapwarden
