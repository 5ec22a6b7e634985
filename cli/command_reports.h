// What the command reports of a scan besides its log: the JSON and JSON
// lines written as the files finish, and what the reports made at the end
// need of every file.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/report/marker_exports.h"
#include "analysis/report/report_save.h"
#include "analysis/report/review_marks.h"
#include "analysis/scan/scan.h"
#include "cli/json_output.h"
#include "cli/standard_output.h"

namespace gapwarden {

// Gathers the command's reports from the scan's files as they finish: the
// JSON document, the JSON lines, the CSV report and the findings report are
// written at once,
// nothing of a file held once they are; what a report made at the end needs (the findings,
// the timeline's files, whole files for the QC report) is kept only when
// that report is asked for.
class CommandReports {
public:
    // Writes each file, as soon as it is done, as one line of JSON to out,
    // so that a batch system sees every finished file. A line that cannot be
    // written stops the scan through stop: out says why. Each line also
    // names the detection rule the scan used.
    void stream_json_lines(StandardOutput& out, std::stop_source stop, const DetectionSettings& detection) {
        json_lines_ = &out;
        stop_on_failure_ = std::move(stop);
        detection_json_ = detection_json(detection);
    }
    // Writes the one JSON document of the scan to out, each file as soon as
    // it is done (and every file before it), nothing of it held;
    // finish_json_document writes its end. A piece that cannot be written
    // stops the scan through stop: out says why.
    void stream_json_document(StandardOutput& out, std::stop_source stop, const FrameRate& fps,
                              const DetectionSettings& detection);
    // The end of the document: the folders that could not be read.
    void finish_json_document();
    // The two reports of rows written as the files finish: the CSV report
    // (--csv, a row per dropout) and the findings report (--faults-csv, a
    // row per finding).
    enum class Rows { dropouts, findings };
    // Writes a report of rows as the files finish: its header at once, each
    // row as its file is reported, to file (opened before the scan) or to
    // standard output; finish_rows ends it.
    void stream_rows(Rows report, std::unique_ptr<ReportStream> file);
    void stream_rows(Rows report, StandardOutput& out);
    // Saves a report of rows written to a file; throws what its save throws.
    void finish_rows(Rows report);
    // Gives the reports of rows up (the scan was stopped): their targets
    // keep what they held.
    void abandon_rows() {
        for (RowsOut& each : rows_)
            if (each.file) each.file->abandon();
    }
    // Keeps every finding, the dropouts among them (all_findings), for the
    // reports and markers made at the end.
    void keep_findings() { keep_findings_ = true; }
    // Keeps what a timeline needs of every file that could be read
    // (timeline_files), for the --otio timeline.
    void keep_timeline_files() { keep_timeline_ = true; }
    // The user's review marks: carried into the JSON and into the records
    // the reports are made from.
    void use_review_marks(ReviewMarks marks) { marks_ = std::move(marks); }
    // Keeps every file as the scan handed it over, its dropouts with their
    // review marks (scanned_files), for the QC report and the sound report.
    void keep_scanned_files() { keep_scanned_ = true; }

    // A dropout or another finding, as the scan hands it over.
    void finding(const DropoutRecord& record);
    void file_done(const ScannedFile& file);
    void folder_not_read(const std::string& folder, const std::string& reason);

    // Every finding, the dropouts among them, file by file.
    const std::vector<DropoutRecord>& all_findings() const { return findings_; }
    const std::vector<TimelineFile>& timeline_files() const { return timeline_files_; }
    const std::vector<ScannedFile>& scanned_files() const { return scanned_files_; }

private:
    // Where a report of rows goes.
    struct RowsOut {
        std::unique_ptr<ReportStream> file;
        StandardOutput* out = nullptr;
        NameText names = NameText::raw;
        bool on() const { return file || out != nullptr; }
        void write(const std::string& text);
    };
    void start_rows(Rows report);
    // Gives the findings kept of a file the timeline does not know where
    // each was read: the timeline gives them a clip of their own there.
    void give_back_sources(const ScannedFile& file);

    std::array<RowsOut, 2> rows_;
    std::ostringstream row_;  // each row made in it in turn
    StandardOutput* json_lines_ = nullptr;
    StandardOutput* json_document_out_ = nullptr;
    std::optional<JsonDocumentWriter> json_document_;
    std::stop_source stop_on_failure_{std::nostopstate};
    nlohmann::ordered_json detection_json_;
    nlohmann::ordered_json folders_not_read_ = nlohmann::ordered_json::array();
    ReviewMarks marks_;
    bool keep_findings_ = false;
    std::vector<DropoutRecord> findings_;
    std::size_t file_findings_ = 0;  // where the findings of the file being reported begin
    bool keep_timeline_ = false;
    std::vector<TimelineFile> timeline_files_;
    bool keep_scanned_ = false;
    std::vector<ScannedFile> scanned_files_;
};

}  // namespace gapwarden
