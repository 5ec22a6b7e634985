// The scan's reports turned into tasks for the UI thread.
#pragma once

#include "analysis/scan.h"
#include "app/progress_throttle.h"

namespace gapwarden {

class DropoutApp;

// The scan's reports, turned into tasks for the UI thread. Runs on the scan
// worker: it never touches a widget, it only posts. Each task is queued on
// the window as its context object, so tasks run one at a time in the order
// posted, and none runs once the window is gone.
class WindowScanSink : public ScanSink {
public:
    explicit WindowScanSink(DropoutApp* window, ProgressThrottle throttle = ProgressThrottle());

    void progress_label(const std::string& text) override;
    void progress_value(double percent) override;
    void log_line(const LogLine& line) override;
    void record(const DropoutRecord& record) override;
    // What the timeline export needs of every file read, dropouts or not.
    void file_done(const ScannedFile& file) override;
    // The table holds every record already, in its own order.
    void results(std::vector<DropoutRecord>) override {}
    void summary(const std::string& text, const ScanTally& tally) override;
    void finished() override;
    // The scan ended early on a stop request: the window winds it up.
    void stopped();

private:
    // Posts a progress value the throttle held back, ahead of the next report.
    void flush_progress();

    DropoutApp* window_;
    ProgressThrottle throttle_;
};

}  // namespace gapwarden
