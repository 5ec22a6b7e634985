// The Export menu: the CSV report, the timeline and marker lists the editing
// programs import, and Audacity's label files. Each is saved through the same
// safe save and follows the same rules: nothing to export without rows, the
// chosen path named in every failure.

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>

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

void DropoutApp::_export_csv() { _export_format(*export_format("--csv")); }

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
    menu->setStyleSheet(menu_style_sheet());
    menu->setPalette(theme_palette());
    for (const ExportFormat& format : export_formats()) {
        const ExportFormat* row = &format;
        QAction* action =
            menu->addAction(QString::fromUtf8(format.menu_entry), this, [this, row] { _export_format(*row); });
        // The first row, the CSV report, is what the Export CSV button does.
        if (menu->actions().size() == 1) menu->setDefaultAction(action);
    }
    button->setMenu(menu);
    button->setEnabled(false);
    return button;
}

void DropoutApp::_export_format(const ExportFormat& format) {
    if (!_have_rows_to_export()) return;
    const std::vector<DropoutRecord>& rows = _results_pane->records();
    QString path;
    if (format.target == ExportTarget::folder) {
        path = _dialogs->choose_folder(QString::fromUtf8(format.dialog_title), _report_folder());
    } else {
        SaveFileRequest request;
        request.title = QString::fromUtf8(format.dialog_title);
        request.proposed_name = QString::fromUtf8(format.proposed_name);
        request.default_suffix = QString::fromUtf8(format.suffix);
        request.filters = {QString::fromUtf8(format.filter), QStringLiteral("All files (*.*)")};
        request.directory = _report_folder();
        path = _dialogs->save_file(request);
    }
    if (path.isEmpty()) return;
    _remember_report_folder(format.target == ExportTarget::folder ? path : QFileInfo(path).absolutePath());

    ExportSaved saved;
    try {
        // Written beside the target and renamed over it: a failure never
        // leaves a half-written report where a good one stood.
        saved =
            save_export(format, ExportScan{_timeline_files, rows, timeline_title(_scanned_folder)}, local_path(path));
    } catch (const std::exception& e) {
        _dialogs->error(QStringLiteral("Export failed"), failure_text(e, path));
        return;
    }
    for (const std::string& note : saved.notes) _log_write(QString::fromStdString(note), LogTag::warn);
    // The markers leave the false alarms out; the CSV report keeps every row.
    const std::size_t count = format.target == ExportTarget::folder ? saved.written.size()
                              : format.markers                      ? marker_records(rows).size()
                                                                    : rows.size();
    // One file: the path as chosen; several (one per frame rate): each.
    QString where = path;
    if (format.target == ExportTarget::file && saved.written.size() > 1) {
        QStringList names;
        for (const std::filesystem::path& written : saved.written)
            names.push_back(QFile::decodeName(QByteArray::fromStdString(written.string())));
        where = names.join(QStringLiteral(", "));
    }
    _log_write(QStringLiteral("Exported %1 %2 \u2192 %3").arg(count).arg(QString::fromUtf8(format.counted)).arg(where),
               LogTag::ok);
}

}  // namespace gapwarden
