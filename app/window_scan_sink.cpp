// Gathering the scan's reports and handing them to the window.
#include "app/window_scan_sink.h"

#include "analysis/report/marker_exports.h"
#include "app/post_task.h"

namespace gapwarden {

bool ScanReports::add(std::vector<ScanReport>& reports) {
    const std::lock_guard lock(mutex_);
    if (closed_ || reports.empty()) {
        reports.clear();
        return false;
    }
    waiting_.insert(waiting_.end(), std::make_move_iterator(reports.begin()), std::make_move_iterator(reports.end()));
    reports.clear();
    const bool wake = !wake_posted_;
    wake_posted_ = true;
    return wake;
}

std::vector<ScanReport> ScanReports::take() {
    const std::lock_guard lock(mutex_);
    wake_posted_ = false;
    return std::exchange(waiting_, {});
}

void ScanReports::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    waiting_.clear();
}

bool ScanReports::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

WindowScanSink::WindowScanSink(QObject* context, ScanWindow* window, std::shared_ptr<ScanReports> reports,
                               ProgressThrottle throttle)
    : context_(context), window_(window), reports_(std::move(reports)), throttle_(std::move(throttle)) {}

void WindowScanSink::add_task(std::function<void()> run, bool after_rows) {
    gathered_.emplace_back(ScanTask{std::move(run), after_rows});
}

void WindowScanSink::send() {
    if (reports_->add(gathered_))
        post_to(context_, [w = window_, reports = reports_] { w->take_scan_reports(reports); });
}

void WindowScanSink::flush_progress() {
    if (std::optional<double> percent = throttle_.take_pending())
        add_task([w = window_, p = *percent] { w->set_progress(p); });
}

void WindowScanSink::progress_label(const std::string& text) {
    flush_progress();
    add_task([w = window_, t = QString::fromStdString(text)] { w->set_progress_label(t); });
    send();
}

void WindowScanSink::progress_value(double percent) {
    if (std::optional<double> now = throttle_.offer(percent)) {
        add_task([w = window_, p = *now] { w->set_progress(p); });
        send();
    }
}

// Log lines and rows wait for the next report that ends a stretch of them
// (a file done, the next label, the summary), so a file's lines and rows
// reach the window together.
void WindowScanSink::log_line(const LogLine& line) {
    flush_progress();
    gathered_.emplace_back(ScanLogLine{QString::fromStdString(line.text), line.tag});
}

void WindowScanSink::record(const DropoutRecord& record) {
    flush_progress();
    gathered_.emplace_back(record);
}

void WindowScanSink::finding(const DropoutRecord& record) {
    flush_progress();
    gathered_.emplace_back(record);
}

void WindowScanSink::file_done(const ScannedFile& file) {
    // Made here, on the worker: the task carries only what the timeline keeps.
    if (std::optional<TimelineFile> kept = timeline_file(file))
        add_task([w = window_, f = std::move(*kept)] { w->add_timeline_file(f); });
    // Copied here, on the worker; only moved on the UI thread.
    add_task([w = window_, f = file]() mutable { w->add_scanned_file(std::move(f)); });
    send();
}

void WindowScanSink::summary(const std::string& text, const ScanTally& tally) {
    flush_progress();
    add_task([w = window_, t = QString::fromStdString(text), tally] { w->set_summary(t, tally); }, true);
    send();
}

void WindowScanSink::finished() {
    flush_progress();
    add_task([w = window_] { w->finish_scan(); }, true);
    send();
}

void WindowScanSink::stopped() {
    // The window wound the scan up when the user stopped it; what the
    // worker gathered since is not shown.
    gathered_.clear();
}

}  // namespace gapwarden
