// Where the command's scan reports: its log and its reports.
#pragma once

#include "analysis/scan/scan.h"
#include "cli/command_reports.h"
#include "cli/terminal_log.h"

namespace gapwarden {

// Hands the scan's log lines and progress to the terminal log, its findings
// and files to the reports.
class CommandSink : public ScanSink {
public:
    CommandSink(TerminalLog& log, CommandReports& reports) : log_(log), reports_(reports) {}

    void progress_label(const std::string& text) override { log_.progress_label(text); }
    void progress_value(double percent) override { log_.progress_value(percent); }
    void log_line(const LogLine& line) override { log_.log_line(line); }
    void record(const DropoutRecord& record) override { reports_.finding(record); }
    void finding(const DropoutRecord& record) override { reports_.finding(record); }
    void file_done(const ScannedFile& file) override { reports_.file_done(file); }
    void folder_not_read(const std::string& folder, const std::string& reason) override {
        reports_.folder_not_read(folder, reason);
    }
    void summary(const std::string&, const ScanTally&) override {}
    void finished() override { log_.erase_progress(); }

private:
    TerminalLog& log_;
    CommandReports& reports_;
};

}  // namespace gapwarden
