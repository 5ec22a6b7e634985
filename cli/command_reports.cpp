// Writing the JSON as the files finish and keeping what the reports need.
#include "cli/command_reports.h"

#include <sstream>

#include "analysis/report/csv_report.h"

namespace gapwarden {

void CommandReports::stream_json_document(StandardOutput& out, std::stop_source stop, const FrameRate& fps,
                                          const DetectionSettings& detection) {
    json_document_out_ = &out;
    stop_on_failure_ = std::move(stop);
    json_document_.emplace(fps, detection, out.is_terminal() ? NameText::escaped : NameText::raw);
}

void CommandReports::finish_json_document() {
    if (!json_document_) return;
    json_document_out_->write(json_document_->end_text(folders_not_read_));
}

void CommandReports::RowsOut::write(const std::string& text) {
    // A write to standard output that fails is said when it is closed.
    if (out != nullptr) out->write(text);
    if (file) file->write(text);
}

void CommandReports::start_rows(Rows report) {
    std::ostringstream header;
    if (report == Rows::dropouts)
        write_csv_header(header);
    else
        write_findings_csv_header(header);
    rows_[static_cast<std::size_t>(report)].write(header.str());
}

void CommandReports::stream_rows(Rows report, std::unique_ptr<ReportStream> file) {
    RowsOut& rows = rows_[static_cast<std::size_t>(report)];
    rows.names = file->to_terminal() ? NameText::escaped : NameText::raw;
    rows.file = std::move(file);
    start_rows(report);
}

void CommandReports::stream_rows(Rows report, StandardOutput& out) {
    RowsOut& rows = rows_[static_cast<std::size_t>(report)];
    rows.out = &out;
    rows.names = out.is_terminal() ? NameText::escaped : NameText::raw;
    start_rows(report);
}

void CommandReports::finish_rows(Rows report) {
    if (RowsOut& rows = rows_[static_cast<std::size_t>(report)]; rows.file) rows.file->commit();
}

void CommandReports::finding(const DropoutRecord& record) {
    RowsOut& dropouts = rows_[static_cast<std::size_t>(Rows::dropouts)];
    RowsOut& findings = rows_[static_cast<std::size_t>(Rows::findings)];
    const bool dropout_row = record.kind == FindingKind::dropout && dropouts.on();
    if (!keep_findings_ && !dropout_row && !findings.on()) return;
    // No report of the command made from the kept findings shows what each
    // was held against, nor, but for a file the timeline does not know,
    // where it was read (given back in file_done).
    DropoutRecord marked = facts_of(record);
    marked.review = marks_.mark_of(record);
    if (dropout_row) {
        row_.str(std::string());
        write_csv_row(row_, marked, dropouts.names);
        dropouts.write(row_.str());
    }
    if (findings.on()) {
        row_.str(std::string());
        write_findings_csv_row(row_, marked, findings.names);
        findings.write(row_.str());
    }
    if (keep_findings_) findings_.push_back(std::move(marked));
}

void CommandReports::give_back_sources(const ScannedFile& file) {
    // The file's findings were kept as the scan handed them over: its
    // dropouts, then its other findings.
    const std::vector<DropoutRecord>& dropouts = file.analysis.dropouts;
    const std::vector<DropoutRecord>& faults = file.analysis.faults;
    if (findings_.size() - file_findings_ != dropouts.size() + faults.size()) return;
    for (std::size_t i = file_findings_, k = 0; i < findings_.size(); ++i, ++k)
        findings_[i].source = k < dropouts.size() ? dropouts[k].source : faults[k - dropouts.size()].source;
}

void CommandReports::file_done(const ScannedFile& file) {
    if (keep_timeline_) {
        if (std::optional<TimelineFile> kept = timeline_file(file))
            timeline_files_.push_back(std::move(*kept));
        else
            give_back_sources(file);
    }
    file_findings_ = findings_.size();
    if (keep_scanned_) {
        scanned_files_.push_back(file);
        marks_.apply(scanned_files_.back().analysis.dropouts);
    }
    if (!json_document_ && json_lines_ == nullptr) return;
    nlohmann::ordered_json object = file_to_json(file, &marks_);
    if (json_document_ && !json_document_out_->write(json_document_->file_text(object)))
        stop_on_failure_.request_stop();
    if (json_lines_ != nullptr) {
        // The line is the object with the path added, which the document
        // leaves out.
        object["path"] = file.path.string();
        object["format_version"] = JSON_FORMAT_VERSION;
        object["detection"] = detection_json_;
        const NameText names = json_lines_->is_terminal() ? NameText::escaped : NameText::raw;
        if (!json_lines_->write(to_json_text(object, names) + "\n")) stop_on_failure_.request_stop();
    }
}

void CommandReports::folder_not_read(const std::string& folder, const std::string& reason) {
    folders_not_read_.push_back({{"folder", folder}, {"reason", reason}});
    if (json_lines_ == nullptr) return;
    // A line of its own, told apart from the file lines by its first key, so
    // that a batch's lines list what to look at again.
    const nlohmann::ordered_json line = {{"folder_not_read", folder}, {"reason", reason}};
    const NameText names = json_lines_->is_terminal() ? NameText::escaped : NameText::raw;
    if (!json_lines_->write(to_json_text(line, names) + "\n")) stop_on_failure_.request_stop();
}

}  // namespace gapwarden
