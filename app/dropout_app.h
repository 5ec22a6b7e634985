// The main window: its frame, and the conductor of a scan and its exports.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <QKeySequence>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include "analysis/measure/detection.h"
#include "analysis/record/dropout_record.h"
#include "analysis/record/record_columns.h"
#include "analysis/record/scan_messages.h"
#include "analysis/report/marker_exports.h"
#include "analysis/scan/scan.h"
#include "analysis/text/timecode.h"
#include "app/dialogs.h"
#include "app/marker_export_menu.h"
#include "app/window_scan_sink.h"

class QLabel;
class QSettings;
class QSplitter;
class QTimer;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

namespace gapwarden {

class LogView;
class ResultsPane;
class ScanReports;

inline constexpr double DEFAULT_FPS = 25.0;
inline constexpr const char* APP_TITLE = "Gapwarden \u2014 ZEFT";
inline constexpr const char* ICON_FILE = "assets/gapwarden_icon.png";
inline constexpr const char* RUN_LABEL = "\u25B6   Run Scan";
inline constexpr const char* RUN_AGAIN_LABEL = "\u25B6  Run Scan";
inline constexpr const char* SCANNING_LABEL = "Scanning\u2026";
inline constexpr const char* READY_STATUS = "Ready.";
// The most rows a turn of the event loop adds to the table (more when one
// file has more).
inline constexpr std::size_t ROWS_PER_TURN = 5000;
// How long after the last of a burst of changes the settings are saved.
inline constexpr int SETTINGS_SAVE_DELAY_MS = 250;
// How long a message stays in the status bar before it says Ready. again.
inline constexpr int STATUS_MESSAGE_MS = 6000;
// The window's smallest size, where the screen is large enough for it.
inline constexpr QSize MIN_WINDOW_SIZE{800, 560};
inline constexpr QSize FIRST_WINDOW_SIZE{1100, 720};
// The room a title bar takes before the window manager says how much.
inline constexpr int TITLE_BAR_ROOM = 40;
// Below this height the header and the margins are made compact.
inline constexpr int COMPACT_BELOW_HEIGHT = 640;
// The narrowest the log is made for the results' sake, and its width at first.
inline constexpr int LOG_MIN_WIDTH = 190;
inline constexpr int LOG_WIDTH = 430;
inline constexpr const char* FPS_TOOLTIP =
    "Frame rate of the timecodes: a number up to 1000 (25, 24, 23.976, 29.97), "
    "29.97DF or 59.94DF for drop-frame timecode (NDF after a number says non-drop: 29.97NDF is 29.97), "
    "or auto for the rate each file states";

// The smallest the window may be on a screen whose free area is available,
// with the window manager's frame (frame: what it adds to each side's
// length): MIN_WINDOW_SIZE, or less where the screen is smaller (a large
// scale factor), so the title bar stays on screen.
QSize window_minimum(QSize available, QSize frame = QSize(0, 0));
// The window's size at first: FIRST_WINDOW_SIZE, within the same room.
QSize first_window_size(QSize available, QSize frame = QSize(0, 0));

// The application's one window: folder and frame-rate fields, the scan
// controls, progress, the scan log and the results pane (results_pane.h);
// it runs the scan on a worker thread and puts the controls back after it.
// The frame is dropout_app.cpp; building the controls window_build.cpp,
// the scan it conducts window_scan.cpp (the worker's sink reaches it as a
// ScanWindow), its rule and settings window_settings.cpp; the Export menu
// is an ExportMenu of its own (marker_export_menu.h).
class DropoutApp : public QWidget, private ScanWindow {
    Q_OBJECT

public:
    // dialogs answers every modal question (the platform's dialogs when
    // null); icon_dir is where assets/ is looked for (resource_dir() when empty).
    explicit DropoutApp(std::unique_ptr<Dialogs> dialogs = nullptr, QString icon_dir = {}, QWidget* parent = nullptr);
    ~DropoutApp() override;

    // Scan log.
    void log_write(const QString& text, LogTag tag = LogTag::none);
    void log_clear();

    // Results table (the pane's rows).
    void add_table_row(const DropoutRecord& d);
    void clear_table();
    void sort_by(Column col);

    // Folder chooser.
    void browse();

    // Scan controller: checks the input and starts the worker.
    void start_scan();
    // Ends a running scan early; the rows found so far stay.
    void stop_scan();
    // Saves the rows, in the table's order, as a CSV report.
    void export_csv();
    // Saves the rows in one of the export formats of the Export menu
    // (marker_export_menu.h).
    void export_as(const ExportFormat& format);

    // The Detection dialog; what it returns becomes the rule of later scans.
    void edit_detection();
    void set_detection(const DetectionSettings& settings);

    // Remembers the folder, frame rate, window geometry, split position,
    // sort, column widths and the detection rule in settings across launches: restores them now
    // and saves them when the window closes.
    void remember_in(std::unique_ptr<QSettings> settings);
    // Puts a folder path (from the command line) into the folder field.
    void set_folder_text(const QString& text);
    // The folder the folder field names: blanks around it removed, "~/" and
    // file:// addresses turned into paths.
    QString folder_path() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend struct DropoutAppProbe;  // read access for the window tests

    // The folder the folder field names, when it exists: the folder chooser opens there.
    QString dialog_folder() const;
    // Where the save dialogs and the labels folder chooser open: the last
    // folder a report went to, else the user's documents folder (else
    // home), never the card scanned unless the user went there.
    QString report_folder() const;
    void remember_report_folder(const QString& folder);

    // Shows text in the status bar for STATUS_MESSAGE_MS, then Ready. again.
    void show_status(const QString& text);
    void save_settings();

    // The worker's body; it reaches the window only through posted tasks.
    void scan_on_worker(const std::filesystem::path& folder, const FrameRate& fps, const DetectionSettings& detection,
                        std::shared_ptr<ScanReports> reports, std::stop_token stop);
    // Tasks the worker posts, run on the UI thread.
    void set_progress_label(const QString& text) override;
    void set_progress(double percent) override;
    void set_summary(const QString& text, const ScanTally& tally) override;
    void add_timeline_file(const TimelineFile& file) override;
    // Empties the table, the summary and what the exports would write.
    void clear_results();
    // What the fields now name instead of what the last scan read ("another
    // folder"), or empty when they name it or there are no results.
    QString results_elsewhere() const;
    void show_summary();
    void add_scanned_file(ScannedFile file) override;
    void finish_scan() override;
    // Winds up a scan the user stopped: the rows shown are its results.
    void scan_stopped();
    // The worker has reports waiting: they are worked off at once, or as
    // soon as the last batch's cost allows (see work_off_scan_reports).
    void take_scan_reports(const std::shared_ptr<ScanReports>& reports) override;
    // Works off every report waiting, the rows in one insertion or merge.
    void work_off_scan_reports();
    // Sets a button's text and the name screen readers hear: its words
    // without the decorative play symbol.
    static void set_button_text(QPushButton* button, const QString& text);
    // Tells a running worker to stop and waits for it (one block of audio at most).
    void stop_worker();
    // Keeps the minimum size within the screen the window is on.
    void fit_minimum_to_screen();
    QSize frame_room() const;
    // Compacts the header and the margins in a short window.
    void fit_chrome_to_height();
    // Gives the results pane the width it needs to show every column, taken
    // from the log down to LOG_MIN_WIDTH; the log keeps the width the user
    // gave it whenever there is room.
    void fit_split();

    // Ctrl+O, Ctrl+R, Ctrl+E and Ctrl+D press Browse, Run Scan, Export CSV
    // and Detection, also from a text field that would take the key for its
    // own editing (Ctrl+E, end of line; Ctrl+D, delete); Esc is escape.
    void build_shortcuts();
    // Esc: stops the audition and the scan, whichever runs.
    void escape();
    // Something remembered has changed: it is saved shortly.
    void settings_changed();

    void set_app_icon();
    void build_ui();
    void build_header(QVBoxLayout* root);
    void build_separator(QVBoxLayout* root, const char* color = nullptr);
    void build_folder_section(QVBoxLayout* root);
    void build_run_row(QVBoxLayout* root);
    void build_progress_section(QVBoxLayout* root);
    void build_panes(QVBoxLayout* root);
    void build_status_bar(QVBoxLayout* root);
    QWidget* draw_logo(QWidget* parent);
    QPushButton* make_button(QWidget* parent, const QString& text, void (DropoutApp::*command)(), bool primary = false);
    // The arrow beside Export CSV that opens the menu of export formats.
    void make_export_menu(QWidget* parent);

    std::unique_ptr<Dialogs> dialogs_;
    QString icon_dir_;

    QLineEdit* folder_ = nullptr;  // the folder entry and its text
    QLineEdit* fps_ = nullptr;     // the FPS entry and its text
    bool running_ = false;
    DetectionSettings detection_;  // the rule the next scan finds dropouts by
    QImage app_icon_;

    QPushButton* btn_browse_ = nullptr;
    QPushButton* btn_run_ = nullptr;
    QPushButton* btn_export_ = nullptr;
    QPushButton* btn_export_menu_ = nullptr;  // enabled with btn_export_
    QPushButton* btn_stop_ = nullptr;
    QPushButton* btn_detection_ = nullptr;
    std::vector<QKeySequence> window_keys_;  // the buttons' keys, which text fields leave to the window
    QLabel* lbl_detection_ = nullptr;        // the rule in words, under the toolbar
    QSplitter* split_ = nullptr;
    // What a short window makes compact.
    QHBoxLayout* header_row_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QVBoxLayout* folder_column_ = nullptr;
    QHBoxLayout* run_row_ = nullptr;
    QHBoxLayout* status_row_ = nullptr;
    QVBoxLayout* progress_column_ = nullptr;
    QVBoxLayout* panes_frame_ = nullptr;
    bool compact_ = false;
    int log_width_ = LOG_WIDTH;  // the log's width as the user last set it
    int fitted_log_ = -1;        // the log's width as fit_split last made it
    bool fitting_split_ = false;
    ResultsPane* results_pane_ = nullptr;  // the table of dropouts and the inspector
    QLabel* lbl_status_ = nullptr;
    QTimer* status_timer_ = nullptr;
    // Where the focus was put while a stop from the Stop button winds down:
    // it goes on to Run Scan when the scan has ended, if it is still there.
    QPointer<QWidget> focus_parked_;
    std::unique_ptr<QSettings> settings_;
    QTimer* save_timer_ = nullptr;
    bool stopping_ = false;  // the user asked the running scan to stop
    // The running scan's reports on their way from the worker, and when
    // they are next worked off: never sooner than a frame after the last
    // batch, nor sooner than four times that batch's cost, so that the
    // window spends most of its time on the user, however fast rows come.
    std::shared_ptr<ScanReports> reports_;
    // Taken from reports_ and not worked off yet: a turn works off whole
    // files up to ROWS_PER_TURN rows, so no turn keeps the user waiting.
    std::deque<ScanReport> reports_waiting_;
    QTimer* reports_timer_ = nullptr;
    std::chrono::steady_clock::time_point reports_next_{};
    QLabel* lbl_summary_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* lbl_progress_ = nullptr;
    LogView* log_ = nullptr;
    // What the last scan read, for the exports and the card's reports.
    LastScan last_scan_;
    ExportMenu* export_menu_ = nullptr;
    QString scanned_fps_;         // the frame rate as typed for it
    QString last_report_folder_;  // where the last report was saved
    // The last scan's summary and its colour, as show_summary shows them.
    QString summary_text_;
    const char* summary_colour_ = nullptr;

    // Declared last: destroyed, and so stopped and joined, before any
    // widget or state the worker's tasks refer to.
    std::jthread worker_;
};

}  // namespace gapwarden
