// The command's log and progress on a terminal or in a file.
#pragma once

#include <cstdio>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/report/marker_exports.h"
#include "analysis/report/review_marks.h"
#include "analysis/scan/scan.h"
#include "cli/json_output.h"
#include "cli/standard_output.h"

namespace gapwarden {

// Reports a scan on a terminal or a log file: the scan log lines (coloured
// by tag on a terminal), a one-line progress display on a terminal, cut to
// the terminal's width and erased when done, and the files and records kept
// for the reports.
class TerminalSink : public ScanSink {
public:
    // quiet drops every log line except errors and what could not be checked.
    TerminalSink(std::FILE* log, bool is_terminal, bool quiet);
    // Also writes each file, as soon as it is done, as one line of JSON to
    // out, so that a batch system sees every finished file. A line that
    // cannot be written stops the scan through stop: out says why.
    // Each line also names the detection rule the scan used.
    void stream_json_lines(StandardOutput& out, std::stop_source stop, const DetectionSettings& detection) {
        json_lines_ = &out;
        stop_on_failure_ = std::move(stop);
        detection_json_ = detection_json(detection);
    }
    // Also writes the one JSON document of the scan to out, each file as
    // soon as it is done (and every file before it), nothing of it held;
    // finish_json_document writes its end. A piece that cannot be written
    // stops the scan through stop: out says why.
    void stream_json_document(StandardOutput& out, std::stop_source stop, const FrameRate& fps,
                              const DetectionSettings& detection);
    // The end of the document: the folders that could not be read.
    void finish_json_document();
    // Keeps every dropout for the reports made at the end (all_records). Off
    // unless asked for: without it nothing of a file is kept once its
    // reports are out.
    void keep_records() { keep_records_ = true; }
    // Keeps every finding, the dropouts among them (all_findings), for the
    // findings report made at the end.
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

    void progress_label(const std::string& text) override;
    void progress_value(double percent) override;
    void log_line(const LogLine& line) override;
    void record(const DropoutRecord& record) override { keep_finding(record); }
    void finding(const DropoutRecord& record) override { keep_finding(record); }
    void file_done(const ScannedFile& file) override;
    void folder_not_read(const std::string& folder, const std::string& reason) override;
    void results(std::vector<DropoutRecord> all) override {
        results_ = std::move(all);
        marks_.apply(results_);
    }
    bool wants_results() const override { return keep_records_; }
    void summary(const std::string&, const ScanTally&) override {}
    void finished() override { erase_progress(); }
    // Takes the progress line off the screen when the scan was stopped and
    // finished() will not come.
    void stopped() { erase_progress(); }

    const std::vector<DropoutRecord>& all_records() const { return results_; }
    // Every finding, the dropouts among them, file by file.
    const std::vector<DropoutRecord>& all_findings() const { return findings_; }
    const std::vector<TimelineFile>& timeline_files() const { return timeline_files_; }
    const std::vector<ScannedFile>& scanned_files() const { return scanned_files_; }

private:
    void keep_finding(const DropoutRecord& record) {
        if (!keep_findings_) return;
        findings_.push_back(record);
        findings_.back().review = marks_.mark_of(record);
    }
    void draw_progress();
    void erase_progress();
    // The progress line as it fits on the terminal's line.
    std::string progress_text();

    std::FILE* log_;
    StandardOutput* json_lines_ = nullptr;
    StandardOutput* json_document_out_ = nullptr;
    std::optional<JsonDocumentWriter> json_document_;
    std::stop_source stop_on_failure_{std::nostopstate};
    bool keep_records_ = false;
    bool keep_findings_ = false;
    nlohmann::ordered_json detection_json_;
    bool terminal_;
    bool quiet_;
    std::string label_;
    int percent_ = -1;         // last percentage drawn
    bool shown_ = false;       // a progress line is on the screen
    std::size_t columns_ = 0;  // the terminal's width, 0 when unknown
    std::vector<DropoutRecord> results_;
    ReviewMarks marks_;
    std::vector<DropoutRecord> findings_;
    nlohmann::ordered_json folders_not_read_ = nlohmann::ordered_json::array();
    bool keep_timeline_ = false;
    std::vector<TimelineFile> timeline_files_;
    bool keep_scanned_ = false;
    std::vector<ScannedFile> scanned_files_;
};

}  // namespace gapwarden
