// The Export menu: the CSV report, the timeline and marker lists the editing
// programs import, and Audacity's label files. Each is saved through the same
// safe save and follows the same rules: nothing to export without rows, the
// chosen path named in every failure.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QFile>
#include <QMenu>
#include <QPushButton>

#include "analysis/csv_report.h"
#include "analysis/marker_exports.h"
#include "analysis/report_save.h"
#include "app/dropout_app.h"
#include "app/fonts.h"
#include "app/log_view.h"
#include "app/results_pane.h"
#include "app/theme.h"

namespace gapwarden {

namespace {

std::filesystem::path local_path(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// A failure's message, naming the path the user chose, so a failed save is
// never mistaken for one made elsewhere.
QString failure_text(const std::exception& e, const QString& path) {
    QString text = QString::fromLocal8Bit(e.what());
    if (!text.contains(path)) text = path + QStringLiteral(":\n") + text;
    return text;
}

}  // namespace

bool DropoutApp::_have_rows_to_export() {
    if (!_results_pane->records().empty()) return true;
    _dialogs->information(QStringLiteral("Nothing to export"), QStringLiteral("Run a scan first."));
    return false;
}

void DropoutApp::_export_csv() {
    if (!_have_rows_to_export()) return;
    const std::vector<DropoutRecord>& rows = _results_pane->records();
    SaveFileRequest request;
    request.title = QStringLiteral("Save Dropout Report");
    request.proposed_name = QStringLiteral("dropout_report.csv");
    request.default_suffix = QStringLiteral("csv");
    request.filters = {QStringLiteral("CSV files (*.csv)"), QStringLiteral("All files (*.*)")};
    request.directory = _dialog_folder();
    const QString path = _dialogs->save_file(request);
    if (path.isEmpty()) return;

    try {
        // Written beside the target and renamed over it: a failure never
        // leaves a half-written report where a good one stood.
        save_csv_report(local_path(path), rows);
        _log_write(QStringLiteral("Exported %1 row(s) \u2192 %2").arg(rows.size()).arg(path), LogTag::ok);
    } catch (const std::exception& e) {
        _dialogs->error(QStringLiteral("Export failed"), failure_text(e, path));
    }
}

QPushButton* DropoutApp::_make_export_menu(QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8("\u25BE"), parent);
    button->setAccessibleName(QStringLiteral("Export formats"));
    button->setToolTip(QStringLiteral("Export as \u2026"));
    button->setFlat(true);
    button->setFont(arial(8));
    // The arrow is the button's text: Qt's own menu indicator would add a second.
    button->setStyleSheet(button_style_sheet(false) +
                          QStringLiteral("QPushButton::menu-indicator { image: none; width: 0px; }"));
    button->setCursor(Qt::PointingHandCursor);
    button->installEventFilter(this);  // Enter opens the menu, as Space does
    auto* menu = new QMenu(button);
    QAction* csv = menu->addAction(QStringLiteral("CSV report"), this, &DropoutApp::_export_csv);
    menu->setDefaultAction(csv);  // what the Export CSV button does
    menu->addAction(QStringLiteral("OpenTimelineIO timeline"), this, &DropoutApp::_export_otio);
    menu->addAction(QStringLiteral("EDL markers"), this, &DropoutApp::_export_edl);
    menu->addAction(QStringLiteral("Avid markers"), this, &DropoutApp::_export_avid_markers);
    menu->addAction(QStringLiteral("Audacity labels"), this, &DropoutApp::_export_audacity_labels);
    button->setMenu(menu);
    button->setEnabled(false);
    return button;
}

void DropoutApp::_export_otio() { _export_marker_file(MarkerFile::otio); }
void DropoutApp::_export_edl() { _export_marker_file(MarkerFile::edl); }
void DropoutApp::_export_avid_markers() { _export_marker_file(MarkerFile::avid); }

void DropoutApp::_export_marker_file(MarkerFile format) {
    if (!_have_rows_to_export()) return;
    const std::vector<DropoutRecord>& rows = _results_pane->records();
    // The text first: a list that cannot hold the rows' frame rates is
    // refused before a name is asked for.
    const std::string title = timeline_title(_scanned_folder);
    std::string text;
    std::optional<std::string> warning;
    SaveFileRequest request;
    request.directory = _dialog_folder();
    try {
        switch (format) {
            case MarkerFile::otio: {
                const TimelineRate rate = timeline_rate(_timeline_files, rows);
                warning = rate.warning;
                text = otio_timeline_text(_timeline_files, rows, title, rate.rate);
                request.title = QStringLiteral("Save OpenTimelineIO Timeline");
                request.proposed_name = QStringLiteral("dropouts.otio");
                request.default_suffix = QStringLiteral("otio");
                request.filters = {QStringLiteral("OpenTimelineIO files (*.otio)"), QStringLiteral("All files (*.*)")};
                break;
            }
            case MarkerFile::edl:
                text = edl_markers_text(rows, title);
                request.title = QStringLiteral("Save EDL Markers");
                request.proposed_name = QStringLiteral("dropout_markers.edl");
                request.default_suffix = QStringLiteral("edl");
                request.filters = {QStringLiteral("EDL files (*.edl)"), QStringLiteral("All files (*.*)")};
                break;
            case MarkerFile::avid:
                text = avid_markers_text(rows);
                request.title = QStringLiteral("Save Avid Markers");
                request.proposed_name = QStringLiteral("dropout_markers.txt");
                request.default_suffix = QStringLiteral("txt");
                request.filters = {QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*.*)")};
                break;
        }
    } catch (const MixedFrameRates& e) {
        _dialogs->error(QStringLiteral("Export failed"), QString::fromStdString(e.what()));
        return;
    }
    const QString path = _dialogs->save_file(request);
    if (path.isEmpty()) return;
    try {
        save_report(local_path(path), [&](bool) { return text; });
    } catch (const std::exception& e) {
        _dialogs->error(QStringLiteral("Export failed"), failure_text(e, path));
        return;
    }
    if (warning) _log_write(QString::fromStdString(*warning), LogTag::warn);
    // False alarms are left out of the markers.
    _log_write(QStringLiteral("Exported %1 marker(s) \u2192 %2").arg(marker_records(rows).size()).arg(path),
               LogTag::ok);
}

void DropoutApp::_export_audacity_labels() {
    if (!_have_rows_to_export()) return;
    const std::vector<DropoutRecord>& rows = _results_pane->records();
    const QString folder =
        _dialogs->choose_folder(QStringLiteral("Select a Folder for the Audacity Labels"), _dialog_folder());
    if (folder.isEmpty()) return;
    try {
        const std::vector<std::filesystem::path> written = save_audacity_labels(local_path(folder), rows);
        _log_write(QStringLiteral("Exported %1 label file(s) \u2192 %2").arg(written.size()).arg(folder), LogTag::ok);
    } catch (const std::exception& e) {
        _dialogs->error(QStringLiteral("Export failed"), failure_text(e, folder));
    }
}

}  // namespace gapwarden
