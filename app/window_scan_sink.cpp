// Posting each report of the scan to the window.
#include "app/window_scan_sink.h"

#include <QString>

#include "analysis/marker_exports.h"
#include "app/dropout_app.h"
#include "app/post_task.h"

namespace gapwarden {

// Carries the scan's reports from the worker to the window by posting tasks. Each task captures
// the window pointer and its own copy of the data, not the sink or a reference to the report, so
// it can run after the reporting call has returned. Progress values pass through a throttle that
// may hold one back.
WindowScanSink::WindowScanSink(DropoutApp* window, ProgressThrottle throttle)
    : window_(window), throttle_(std::move(throttle)) {}

void WindowScanSink::flush_progress() {
    if (std::optional<double> percent = throttle_.take_pending())
        post_to(window_, [w = window_, p = *percent] { w->_set_progress(p); });
}

void WindowScanSink::progress_label(const std::string& text) {
    flush_progress();
    post_to(window_, [w = window_, t = QString::fromStdString(text)] { w->_set_progress_label(t); });
}

// A value held back by offer waits in the throttle until a report that calls flush_progress posts
// it.
void WindowScanSink::progress_value(double percent) {
    if (std::optional<double> now = throttle_.offer(percent))
        post_to(window_, [w = window_, p = *now] { w->_set_progress(p); });
}

void WindowScanSink::log_line(const LogLine& line) {
    flush_progress();
    post_to(window_, [w = window_, t = QString::fromStdString(line.text), tag = line.tag] { w->_log_write(t, tag); });
}

void WindowScanSink::record(const DropoutRecord& record) {
    flush_progress();
    post_to(window_, [w = window_, r = record] { w->_add_table_row(r); });
}

// Posts nothing if timeline_file yields no value, and leaves a held progress value waiting.
void WindowScanSink::file_done(const ScannedFile& file) {
    // Made here, on the worker: the task carries only what the timeline keeps.
    if (std::optional<TimelineFile> kept = timeline_file(file))
        post_to(window_, [w = window_, f = std::move(*kept)] { w->_add_timeline_file(f); });
}

void WindowScanSink::summary(const std::string& text, const ScanTally& tally) {
    flush_progress();
    post_to(window_, [w = window_, t = QString::fromStdString(text), tally] { w->_set_summary(t, tally); });
}

// Flushing first lets the last percentage reach the window before _finish_scan runs.
void WindowScanSink::finished() {
    flush_progress();
    post_to(window_, [w = window_] { w->_finish_scan(); });
}

void WindowScanSink::stopped() {
    flush_progress();
    post_to(window_, [w = window_] { w->_scan_stopped(); });
}

}  // namespace gapwarden
