// The main window as the conductor of a scan: its input checks, the worker
// thread, the reports it posts back and the end of the scan.
#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "app/dropout_app.h"
#include "app/log_view.h"
#include "app/palette.h"
#include "app/results_pane.h"
#include "app/theme.h"
#include "app/window_scan_sink.h"

namespace gapwarden {

// ---------------------------------------------------------------------------
// The scan controller: input checks, the worker thread and the tasks it
// posts back to the UI thread.

void DropoutApp::start_scan() {
    const std::string folder_text = folder_->text().toStdString();
    // "~/..." and a pasted file:// address name the folder they stand for;
    // a message still quotes the text as typed.
    const QString typed_folder = folder_path();
    const std::string fps_text = fps_->text().toStdString();
    const CheckedInput checked = check_scan_input(typed_folder.toStdString(), fps_text);
    if (const std::optional<InputProblem> problem = checked.problem) {
        const QString text = QString::fromStdString(input_problem_text(*problem, folder_text));
        switch (*problem) {
            case InputProblem::no_folder: dialogs_->warning(QStringLiteral("No folder"), text); break;
            case InputProblem::folder_not_found: dialogs_->error(QStringLiteral("Not found"), text); break;
            case InputProblem::invalid_fps: dialogs_->error(QStringLiteral("Invalid FPS"), text); break;
        }
        return;
    }
    if (running_) return;

    running_ = true;
    stopping_ = false;
    // Stop is ready before Run Scan goes grey: a scan started from the
    // keyboard hands the focus on to Stop, not down the window to the log.
    const bool focus_on_run = btn_run_->hasFocus();
    btn_stop_->setEnabled(true);
    if (focus_on_run) btn_stop_->setFocus(Qt::OtherFocusReason);
    focus_parked_ = nullptr;
    btn_run_->setEnabled(false);
    set_button_text(btn_run_, QString::fromUtf8(SCANNING_LABEL));
    btn_export_->setEnabled(false);
    btn_browse_->setEnabled(false);
    // The running scan keeps the rule it started with.
    btn_detection_->setEnabled(false);
    log_clear();
    clear_table();
    last_scan_.timeline_files.clear();
    last_scan_.files.clear();
    last_scan_.folder = checked.input.folder;
    scanned_fps_ = fps_->text().trimmed();
    summary_text_.clear();
    show_summary();
    results_pane_->set_scanned_folders({last_scan_.folder});
    last_scan_.detection = detection_;
    progress_->setValue(0);

    // The worker gets its own copies: the entries stay editable meanwhile.
    const std::filesystem::path folder = checked.input.folder;
    const FrameRate fps = checked.input.fps;
    // The previous worker posted its last task already; this only reaps it.
    if (worker_.joinable()) worker_.join();
    const DetectionSettings detection = detection_;
    reports_ = std::make_shared<ScanReports>();
    reports_next_ = {};
    worker_ = std::jthread([this, folder, fps, detection, reports = reports_](std::stop_token stop) {
        scan_on_worker(folder, fps, detection, reports, stop);
    });
}

void DropoutApp::scan_on_worker(const std::filesystem::path& folder, const FrameRate& fps,
                                const DetectionSettings& detection, std::shared_ptr<ScanReports> reports,
                                std::stop_token stop) {
    WindowScanSink sink(this, this, std::move(reports));
    try {
        // A stopped scan reports nothing more; the window closes it off.
        if (!run_scan(folder, fps, sink, stop, default_jobs(), detection)) sink.stopped();
    } catch (const std::exception& e) {
        // The engine handles unreadable files itself; this is the last resort
        // for anything else (a folder that vanished mid-scan, memory), so the
        // controls come back instead of the program ending.
        sink.log_line(LogLine{e.what(), LogTag::err});
        sink.finished();
    }
}

void DropoutApp::set_progress_label(const QString& text) { lbl_progress_->setText(text); }

void DropoutApp::set_progress(double percent) {
    progress_->setValue(static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0))));
}

void DropoutApp::set_summary(const QString& text, const ScanTally& tally) {
    summary_text_ = text;
    // An incomplete scan must not look clean, whatever the checked files gave.
    // A card of files that are all mix was not checked either: grey, not green.
    summary_colour_ = !tally.complete()                          ? TEXT_BAD
                      : tally.dropouts > 0 || tally.faults() > 0 ? TEXT_WARN
                      : tally.nothing_to_check()                 ? TEXT_DIM
                                                                 : TEXT_GOOD;
    show_summary();
}

void DropoutApp::add_timeline_file(const TimelineFile& file) { last_scan_.timeline_files.push_back(file); }

void DropoutApp::clear_results() {
    clear_table();
    last_scan_.timeline_files.clear();
    last_scan_.files.clear();
    summary_text_.clear();
    show_summary();
    btn_export_->setEnabled(false);
}

QString DropoutApp::results_elsewhere() const {
    if (running_ || summary_text_.isEmpty()) return {};
    const bool folder = std::filesystem::path(folder_path().toStdString()) != last_scan_.folder;
    const bool fps = fps_->text().trimmed() != scanned_fps_;
    if (folder && fps) return QStringLiteral("another folder and frame rate");
    if (folder) return QStringLiteral("another folder");
    if (fps) return QStringLiteral("another frame rate");
    return {};
}

void DropoutApp::show_summary() {
    // Once the folder or the frame rate has changed, the rows are those of
    // the last scan, not of what the fields say: the summary says so until
    // the next scan (or until the fields say again what was scanned).
    const QString elsewhere = results_elsewhere();
    if (elsewhere.isEmpty()) {
        lbl_summary_->setText(summary_text_);
        paint_text(lbl_summary_, summary_colour_ ? summary_colour_ : TEXT_DIM);
        return;
    }
    lbl_summary_->setText(
        QStringLiteral("%1 \u2014 the last scan, of %2; Run Scan to check it").arg(summary_text_, elsewhere));
    paint_text(lbl_summary_, TEXT_DIM);
}

void DropoutApp::add_scanned_file(ScannedFile file) { last_scan_.files.push_back(std::move(file)); }

void DropoutApp::take_scan_reports(const std::shared_ptr<ScanReports>& reports) {
    // A scan stopped or ended since: its last wake-up finds nothing to do.
    if (reports != reports_ || reports_timer_->isActive()) return;
    using namespace std::chrono;
    const auto wait = duration_cast<milliseconds>(reports_next_ - steady_clock::now());
    reports_timer_->start(static_cast<int>(std::max<milliseconds::rep>(0, wait.count())));
}

void DropoutApp::work_off_scan_reports() {
    if (!reports_) return;
    using namespace std::chrono;
    const auto began = steady_clock::now();
    // The reports may end the scan (and let go of reports_) as they run.
    const std::shared_ptr<ScanReports> reports = reports_;
    for (ScanReport& report : reports->take()) reports_waiting_.push_back(std::move(report));
    std::vector<DropoutRecord> rows;
    const auto show_rows = [&] {
        if (!rows.empty()) results_pane_->add_records(std::exchange(rows, {}));
    };
    std::vector<ScanLogLine> lines;
    const auto show_lines = [&] {
        for (const ScanLogLine& line : lines) log_write(line.text, line.tag);
        lines.clear();
    };
    while (!reports_waiting_.empty()) {
        ScanReport& report = reports_waiting_.front();
        if (auto* record = std::get_if<DropoutRecord>(&report)) {
            rows.push_back(std::move(*record));
        } else if (auto* line = std::get_if<ScanLogLine>(&report)) {
            lines.push_back(std::move(*line));
        } else {
            // A task stands between two files' reports: a turn may end
            // here, so that it never shows half a file.
            if (rows.size() >= ROWS_PER_TURN) break;
            ScanTask task = std::move(std::get<ScanTask>(report));
            reports_waiting_.pop_front();
            show_lines();
            if (task.after_rows) show_rows();
            task.run();
            // The task may have ended the scan, and with it the waiting reports.
            continue;
        }
        reports_waiting_.pop_front();
    }
    show_lines();
    show_rows();
    const auto cost = steady_clock::now() - began;
    reports_next_ = steady_clock::now() + std::max<steady_clock::duration>(milliseconds(16), 2 * cost);
    if (!reports_waiting_.empty() && reports_ == reports) take_scan_reports(reports);
}

void DropoutApp::stop_scan() {
    if (!running_ || stopping_) return;
    stopping_ = true;
    // Stop goes grey until the scan has wound down; meanwhile the focus
    // waits beside it, and goes on to Run Scan once that is back.
    if (btn_stop_->hasFocus()) {
        focus_parked_ = btn_stop_->parentWidget();
        focus_parked_->setFocus(Qt::OtherFocusReason);
    }
    btn_stop_->setEnabled(false);
    // The worker notices within one block of audio; what it reported and
    // the window has not shown yet is let go, so the stop holds at once
    // however far the window trails the worker.
    worker_.request_stop();
    if (reports_) reports_->close();
    reports_waiting_.clear();
    scan_stopped();
}

void DropoutApp::scan_stopped() {
    // The rows shown are every dropout the window had shown when the user
    // stopped, in the table's order: they are the results.
    log_write(QStringLiteral("Scan stopped."), LogTag::warn);
    lbl_progress_->setText(QStringLiteral("Scan stopped."));
    // Amber whatever was found: a stopped scan has not checked everything.
    const std::vector<DropoutRecord>& rows = results_pane_->records();
    const auto dropouts =
        std::count_if(rows.begin(), rows.end(), [](const DropoutRecord& r) { return r.kind == FindingKind::dropout; });
    summary_text_ = QStringLiteral("%1 dropout(s) found (stopped)").arg(dropouts);
    summary_colour_ = TEXT_WARN;
    show_summary();
    finish_scan();
}

void DropoutApp::finish_scan() {
    running_ = false;
    reports_.reset();
    reports_waiting_.clear();
    reports_timer_->stop();
    stopping_ = false;
    const bool focus_to_run = btn_stop_->hasFocus() || (focus_parked_ && focus_parked_->hasFocus());
    focus_parked_ = nullptr;
    btn_run_->setEnabled(true);
    if (focus_to_run) btn_run_->setFocus(Qt::OtherFocusReason);
    btn_stop_->setEnabled(false);
    set_button_text(btn_run_, QString::fromUtf8(RUN_AGAIN_LABEL));
    btn_browse_->setEnabled(true);
    btn_detection_->setEnabled(true);
    if (!results_pane_->records().empty()) btn_export_->setEnabled(true);
    // A card without a dropout has its QC report too.
    if (!last_scan_.files.empty()) btn_export_menu_->setEnabled(true);
}

void DropoutApp::stop_worker() {
    if (!worker_.joinable()) return;
    worker_.request_stop();
    worker_.join();
}

}  // namespace gapwarden
