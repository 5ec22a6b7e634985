// DropoutApp's scan controller: input checks, the worker thread and the
// tasks it posts back to the UI thread.

#include <algorithm>
#include <cmath>
#include <exception>

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "dropout_app.h"
#include "results_model.h"
#include "palette.h"
#include "theme.h"
#include "window_scan_sink.h"

namespace gapwarden {

void DropoutApp::_start_scan() {
    const std::string folder_text = _folder->text().toStdString();
    // "~/..." and a pasted file:// address name the folder they stand for;
    // a message still quotes the text as typed.
    const QString folder_path = _folder_path();
    const std::string fps_text = _fps->text().toStdString();
    const CheckedInput checked = check_scan_input(folder_path.toStdString(), fps_text);
    if (const std::optional<InputProblem> problem = checked.problem) {
        const QString text = QString::fromStdString(input_problem_text(*problem, folder_text));
        switch (*problem) {
        case InputProblem::no_folder: _dialogs->warning(QStringLiteral("No folder"), text); break;
        case InputProblem::folder_not_found: _dialogs->error(QStringLiteral("Not found"), text); break;
        case InputProblem::invalid_fps: _dialogs->error(QStringLiteral("Invalid FPS"), text); break;
        }
        return;
    }
    if (_running) return;

    _running = true;
    _stopping = false;
    _btn_run->setEnabled(false);
    _set_button_text(_btn_run, QString::fromUtf8(SCANNING_LABEL));
    _btn_stop->setEnabled(true);
    _btn_export->setEnabled(false);
    _btn_browse->setEnabled(false);
    _results.clear();
    _log_clear();
    _clear_table();
    _lbl_summary->setText(QString());
    _progress->setValue(0);

    // The worker gets its own copies: the entries stay editable meanwhile.
    _scan_folder = folder_path;
    const std::filesystem::path folder = checked.input.folder;
    const FrameRate fps = checked.input.fps;
    _scan_fps = fps;
    _scanned_files.clear();
    // The previous worker posted its last task already; this only reaps it.
    if (_worker.joinable()) _worker.join();
    _worker = std::jthread([this, folder, fps](std::stop_token stop) { _run_scan(folder, fps, stop); });
}

void DropoutApp::_run_scan(const std::filesystem::path& folder, const FrameRate& fps,
                           std::stop_token stop) {
    WindowScanSink sink(this);
    try {
        // A stopped scan reports nothing more; the window closes it off.
        if (!run_scan(folder, fps, sink, stop, default_jobs())) sink.stopped();
    } catch (const std::exception& e) {
        // The engine handles unreadable files itself; this is the last resort
        // for anything else (a folder that vanished mid-scan, memory), so the
        // controls come back instead of the program ending.
        sink.log_line(LogLine{e.what(), LogTag::err});
        sink.finished();
    }
}

void DropoutApp::_set_progress_label(const QString& text) { _lbl_progress->setText(text); }

void DropoutApp::_set_progress(double percent) {
    _progress->setValue(static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0))));
}

void DropoutApp::_note_scanned_file(const std::string& rel, const ScannedSource& source) {
    _scanned_files[rel] = source;
}

void DropoutApp::_set_results(std::vector<DropoutRecord> results) {
    // Rows sorted during the scan are already in the order the list must
    // take: every row of the scan has been added by now, in its place.
    if (_table_sorted)
        _results = _table->rows();
    else
        _results = std::move(results);
}

void DropoutApp::_set_summary(const QString& text, const ScanTally& tally) {
    _lbl_summary->setText(text);
    // An incomplete scan must not look clean, whatever the checked files gave.
    paint_text(_lbl_summary, !tally.complete() ? TEXT_BAD : tally.dropouts > 0 ? TEXT_WARN : TEXT_GOOD);
}

void DropoutApp::_stop_scan() {
    if (!_running || _stopping) return;
    _stopping = true;
    _btn_stop->setEnabled(false);
    // The worker notices within one block of audio and posts _scan_stopped
    // after everything it reported so far.
    _worker.request_stop();
}

void DropoutApp::_scan_stopped() {
    // Also posted when the window closes mid-scan; only a stop the user
    // asked for is wound up here.
    if (!_running || !_stopping) return;
    // The rows shown are every dropout reported before the stop, in the
    // table's order.
    _results = _table->rows();
    _log_write(QStringLiteral("Scan stopped."), LogTag::warn);
    _lbl_progress->setText(QStringLiteral("Scan stopped."));
    // Amber whatever was found: a stopped scan has not checked everything.
    _lbl_summary->setText(QStringLiteral("%1 dropout(s) found (stopped)").arg(_results.size()));
    paint_text(_lbl_summary, TEXT_WARN);
    _finish_scan();
}

void DropoutApp::_finish_scan() {
    _running = false;
    _stopping = false;
    _btn_stop->setEnabled(false);
    _btn_run->setEnabled(true);
    _set_button_text(_btn_run, QString::fromUtf8(RUN_AGAIN_LABEL));
    _btn_browse->setEnabled(true);
    if (!_results.empty()) _btn_export->setEnabled(true);
}

void DropoutApp::_stop_worker() {
    if (!_worker.joinable()) return;
    _worker.request_stop();
    _worker.join();
}

void DropoutApp::closeEvent(QCloseEvent* event) {
    // Closing ends the program, also mid-scan: the worker stops within one
    // block of audio, and the tasks it already posted die with the window.
    _stop_worker();
    _save_settings();
    event->accept();
}

}  // namespace gapwarden
