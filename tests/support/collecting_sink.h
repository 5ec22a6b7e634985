// A scan sink that keeps everything the scan reports, for tests to inspect
// after run_scan returns.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/scan/scan.h"

namespace gapwarden::test {

// Keeps every log line, record and file the scan reports.
class CollectingSink : public ScanSink {
public:
    std::vector<LogLine> lines;
    std::vector<ScannedFile> files;
    std::vector<DropoutRecord> records;
    bool finished_called = false;
    // Called with the label before each file is analysed.
    std::function<void(const std::string&)> on_label;
    // Called with each log line as it comes.
    std::function<void(const LogLine&)> on_line;

    void progress_label(const std::string& text) override {
        if (on_label) on_label(text);
    }
    void progress_value(double) override {}
    void log_line(const LogLine& line) override {
        lines.push_back(line);
        if (on_line) on_line(line);
    }
    void record(const DropoutRecord& record) override { records.push_back(record); }
    void file_done(const ScannedFile& file) override { files.push_back(file); }
    void summary(const std::string&, const ScanTally&) override {}
    void finished() override { finished_called = true; }

    // The texts of the log lines, for matchers.
    std::vector<std::string> texts() const;
};

// A finished scan as the take tests read it: what the sink kept and the
// tally run_scan returned.
struct ScannedCard {
    CollectingSink sink;
    std::optional<ScanTally> tally;
    // The file reported as rel; throws when there is none.
    const ScannedFile& file(const std::string& rel) const;
    // "rel verdict" for each file, in the order reported.
    std::vector<std::string> verdicts() const;
    // Whether the log holds this line, whole.
    bool logged(const std::string& line) const;
};

}  // namespace gapwarden::test
