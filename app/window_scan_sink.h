// The scan's reports handed to the UI thread in batches.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include <QObject>
#include <QString>

#include "analysis/report/marker_exports.h"
#include "analysis/scan/scan.h"
#include "app/progress_throttle.h"

namespace gapwarden {

class ScanReports;

// What the scan's reports are handed to on the UI thread: the window. The
// sink never calls it itself; it queues tasks that do.
class ScanWindow {
public:
    virtual void set_progress_label(const QString& text) = 0;
    virtual void set_progress(double percent) = 0;
    virtual void set_summary(const QString& text, const ScanTally& tally) = 0;
    // What the timeline export keeps of a file read, and the file as the
    // scan handed it over (for the card's reports).
    virtual void add_timeline_file(const TimelineFile& file) = 0;
    virtual void add_scanned_file(ScannedFile file) = 0;
    virtual void finish_scan() = 0;
    // Reports are waiting in reports: the window works them off.
    virtual void take_scan_reports(const std::shared_ptr<ScanReports>& reports) = 0;

protected:
    ~ScanWindow() = default;
};

// One report waiting for the UI thread: a table row, a log line, or any
// other change to the window, run as a task.
struct ScanLogLine {
    QString text;
    LogTag tag = LogTag::none;
};
struct ScanTask {
    std::function<void()> run;
    // The task reads the rows (the summary, the end of the scan): every row
    // reported before it is in the table when it runs.
    bool after_rows = false;
};
using ScanReport = std::variant<DropoutRecord, ScanLogLine, ScanTask>;

// The reports of one scan on their way from the worker to the UI thread.
// The worker adds them a file at a time; the UI thread takes all that
// have come whenever it is ready, so however fast the worker reports, the
// window works them off in a few batches a frame, never one task per row.
// Once closed (the user stopped the scan) it takes nothing more.
class ScanReports {
public:
    // Adds reports; true when the UI thread is to be woken for them (it
    // was not already).
    bool add(std::vector<ScanReport>& reports);
    // Everything added so far, in order; the next add wakes the UI again.
    std::vector<ScanReport> take();
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::vector<ScanReport> waiting_;
    bool wake_posted_ = false;
    bool closed_ = false;
};

// The scan's reports, turned into reports for the UI thread. Runs on the
// scan worker: it never touches a widget. A file's reports go together,
// when the file is done, so a batch never holds half a file; the window is
// woken by a task queued on it as its context object, so none runs once
// the window is gone.
class WindowScanSink : public ScanSink {
public:
    // context is the window's object, which the tasks are queued on: none
    // runs once it is gone.
    WindowScanSink(QObject* context, ScanWindow* window, std::shared_ptr<ScanReports> reports,
                   ProgressThrottle throttle = ProgressThrottle());

    void progress_label(const std::string& text) override;
    void progress_value(double percent) override;
    void log_line(const LogLine& line) override;
    void record(const DropoutRecord& record) override;
    // Findings of the other kinds are rows of the table too.
    void finding(const DropoutRecord& record) override;
    // What the timeline export needs of every file read, dropouts or not.
    void file_done(const ScannedFile& file) override;
    void summary(const std::string& text, const ScanTally& tally) override;
    void finished() override;
    // The scan ended early on a stop request.
    void stopped();

private:
    // Queues a report held back by the throttle, ahead of the next one.
    void flush_progress();
    void add_task(std::function<void()> run, bool after_rows = false);
    // Hands what was gathered to the UI thread.
    void send();

    QObject* context_;
    ScanWindow* window_;
    std::shared_ptr<ScanReports> reports_;
    ProgressThrottle throttle_;
    std::vector<ScanReport> gathered_;
};

}  // namespace gapwarden
