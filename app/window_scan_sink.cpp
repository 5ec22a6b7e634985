#include "window_scan_sink.h"

#include <mutex>

#include <QMetaObject>
#include <QString>

#include "dropout_app.h"

namespace gapwarden {

WindowScanSink::WindowScanSink(DropoutApp* window, ProgressThrottle throttle)
    : window_(window), throttle_(std::move(throttle)) {}

namespace {

// Held by the worker while it posts a task, taken by the task before it runs.
// Qt's event queue already runs a task after its post is complete, but it
// orders the two inside Qt, where a race detector cannot see it; the mutex
// states that order in our own code. It is reached without touching the
// task's captures, which are what it protects.
std::mutex& post_order_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

template <typename Task>
void WindowScanSink::post(Task&& task) {
    const std::lock_guard posting(post_order_mutex());
    QMetaObject::invokeMethod(
        window_,
        [run = std::forward<Task>(task)]() mutable {
            { const std::lock_guard posted(post_order_mutex()); }
            run();
        },
        Qt::QueuedConnection);
}

void WindowScanSink::flush_progress() {
    if (std::optional<double> percent = throttle_.take_pending())
        post([w = window_, p = *percent] { w->_set_progress(p); });
}

void WindowScanSink::progress_label(const std::string& text) {
    flush_progress();
    post([w = window_, t = QString::fromStdString(text)] { w->_set_progress_label(t); });
}

void WindowScanSink::progress_value(double percent) {
    if (std::optional<double> now = throttle_.offer(percent))
        post([w = window_, p = *now] { w->_set_progress(p); });
}

void WindowScanSink::log_line(const LogLine& line) {
    flush_progress();
    post([w = window_, t = QString::fromStdString(line.text), tag = line.tag] { w->_log_write(t, tag); });
}

void WindowScanSink::record(const DropoutRecord& record) {
    flush_progress();
    post([w = window_, r = record] { w->_add_table_row(r); });
}

void WindowScanSink::file_done(const ScannedFile& file) {
    if (!file.analysis.format) return;
    post([w = window_, rel = file.rel, rate = file.analysis.format->timecode_rate] { w->_note_file_rate(rel, rate); });
}

void WindowScanSink::results(std::vector<DropoutRecord> all) {
    flush_progress();
    post([w = window_, list = std::move(all)]() mutable { w->_set_results(std::move(list)); });
}

void WindowScanSink::summary(const std::string& text, const ScanTally& tally) {
    flush_progress();
    post([w = window_, t = QString::fromStdString(text), tally] { w->_set_summary(t, tally); });
}

void WindowScanSink::finished() {
    flush_progress();
    post([w = window_] { w->_finish_scan(); });
}

void WindowScanSink::stopped() {
    flush_progress();
    post([w = window_] { w->_scan_stopped(); });
}

}  // namespace gapwarden
