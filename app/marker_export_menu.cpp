// The Export menu: building it, and saving each of its formats.
#include "app/marker_export_menu.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>

#include "analysis/report/marker_exports.h"
#include "analysis/report/qc_report.h"
#include "analysis/report/report_save.h"
#include "analysis/report/sound_report.h"
#include "app/fonts.h"
#include "app/theme.h"

namespace gapwarden {

namespace {

// Builds the drop-down of export formats and takes each choice from a dialog to a saved report and
// a log line. The menu's actions lead to export_as for the table of formats, or through the two
// card report methods to export_card_report. Both routes check that there is something to export,
// ask for a path, remember its folder, save inside a try block and log only once the save has
// returned. ExportMenu keeps no rows or scan of its own: it reads them through sources_ at the
// time of the export, so the dialogs and the scan referred to there must outlive it.
std::filesystem::path local_path(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// A failure's message, naming the path the user chose, so a failed save is
// never mistaken for one made elsewhere.
QString failure_text(const std::exception& e, const QString& path) {
    QString text = QString::fromLocal8Bit(e.what());
    // The path goes in front only when the message lacks it, so it is not named twice: "disk full"
    // for /a/r.csv becomes "/a/r.csv:" with "disk full" on the next line.
    if (!text.contains(path)) text = path + QStringLiteral(":\n") + text;
    return text;
}

}  // namespace

// The widget parent owns the button and the button owns the menu, while this object is the context
// of every action's connection, so a choice made after it is gone calls nothing.
ExportMenu::ExportMenu(ExportSources sources, QObject* keys, QWidget* parent)
    : QObject(parent), sources_(std::move(sources)) {
    button_ = new QPushButton(QString::fromUtf8("\u25BE"), parent);
    button_->setAccessibleName(QStringLiteral("Export formats"));
    button_->setToolTip(QStringLiteral("Export as \u2026"));
    button_->setFlat(true);
    button_->setFont(arial(8));
    // The arrow is the button's text: Qt's own menu indicator would add a second.
    button_->setStyleSheet(button_style_sheet(false) +
                           QStringLiteral("QPushButton::menu-indicator { image: none; width: 0px; }"));
    button_->setCursor(Qt::PointingHandCursor);
    // keys may be null; the button then handles its key presses without a filter.
    if (keys) button_->installEventFilter(keys);
    auto* menu = new QMenu(button_);
    menu->setStyleSheet(menu_style_sheet());
    menu->setPalette(theme_palette());
    for (const ExportFormat& format : export_formats()) {
        // The action keeps a pointer to the format's own entry, not a copy. The entries must
        // therefore live as long as the menu, and saved_text relies on the same address to
        // recognise the CSV report.
        const ExportFormat* row = &format;
        QAction* action = menu->addAction(QString::fromUtf8(format.menu_entry), this, [this, row] { export_as(*row); });
        // The first row, the CSV report, is what the Export CSV button does.
        if (menu->actions().size() == 1) menu->setDefaultAction(action);
    }
    menu->addAction(QStringLiteral("QC report (HTML)"), this, &ExportMenu::export_qc_report);
    menu->addAction(QStringLiteral("Sound report (CSV)"), this, &ExportMenu::export_sound_report);
    button_->setMenu(menu);
    // Nothing in this class enables the button again; whoever holds button() does that once there
    // is something to export.
    button_->setEnabled(false);
}

bool ExportMenu::have_rows_to_export() {
    if (sources_.any_rows()) return true;
    sources_.dialogs.information(QStringLiteral("Nothing to export"), QStringLiteral("Run a scan first."));
    return false;
}

// Takes its own copy of the rows before the dialog opens, and uses that one copy for both the
// saved file and the count in the log line.
void ExportMenu::export_as(const ExportFormat& format) {
    if (!have_rows_to_export()) return;
    // The CSV report as the table is sorted, the others as the scan found
    // the rows: the bytes the command writes for the same scan.
    const std::vector<DropoutRecord> rows = sources_.rows(format.table_order);
    QString path;
    // A folder format writes files under names of its own, so it asks only for a folder; the other
    // formats propose a name and a suffix.
    if (format.target == ExportTarget::folder) {
        path = sources_.dialogs.choose_folder(QString::fromUtf8(format.dialog_title), sources_.report_folder());
    } else {
        SaveFileRequest request;
        request.title = QString::fromUtf8(format.dialog_title);
        request.proposed_name = QString::fromUtf8(format.proposed_name);
        request.default_suffix = QString::fromUtf8(format.suffix);
        request.filters = {QString::fromUtf8(format.filter), QStringLiteral("All files (*.*)")};
        request.directory = sources_.report_folder();
        path = sources_.dialogs.save_file(request);
    }
    // An empty path means the dialog was cancelled: nothing is saved or logged, and the remembered
    // folder stays as it was.
    if (path.isEmpty()) return;
    // The folder is remembered before the save, so it is kept even when the save fails. A chosen
    // folder is remembered itself; for the file /a/b/r.csv it is /a/b.
    sources_.remember_report_folder(format.target == ExportTarget::folder ? path : QFileInfo(path).absolutePath());

    ExportSaved saved;
    try {
        // Written beside the target and renamed over it: a failure never
        // leaves a half-written report where a good one stood.
        const LastScan& scan = sources_.scan;
        saved =
            save_export(format, ExportScan{scan.timeline_files, rows, timeline_title(scan.folder)}, local_path(path));
    } catch (const std::exception& e) {
        sources_.dialogs.error(QStringLiteral("Export failed"), failure_text(e, path));
        return;
    }
    // Notes come with a save that succeeded, so they are logged as warnings ahead of the line that
    // reports success.
    for (const std::string& note : saved.notes) sources_.log(QString::fromStdString(note), LogTag::warn);
    sources_.log(saved_text(format, rows, saved, path), LogTag::ok);
}

QString ExportMenu::saved_text(const ExportFormat& format, const std::vector<DropoutRecord>& rows,
                               const ExportSaved& saved, const QString& path) const {
    // The markers leave the false alarms out; the CSV report keeps every
    // dropout, the findings CSV every row.
    const auto dropouts =
        std::count_if(rows.begin(), rows.end(), [](const DropoutRecord& r) { return r.kind == FindingKind::dropout; });
    // The tests run in this order: a folder format counts files even if it holds markers. The CSV
    // report is recognised by its address in the format table, so a copy of that entry would be
    // counted as all rows. With 10 rows, 7 of them dropouts, the CSV report logs 7 and the
    // findings CSV 10.
    const std::size_t count = format.target == ExportTarget::folder ? saved.written.size()
                              : format.markers                      ? marker_records(rows).size()
                              : &format == export_format("--csv")   ? static_cast<std::size_t>(dropouts)
                                                                    : rows.size();
    // One file: the path as chosen; several (one per frame rate): each.
    QString where = path;
    if (format.target == ExportTarget::file && saved.written.size() > 1) {
        QStringList names;
        for (const std::filesystem::path& written : saved.written)
            names.push_back(QFile::decodeName(QByteArray::fromStdString(written.string())));
        where = names.join(QStringLiteral(", "));
    }
    // The path is filled in last, so a "%1" inside a file name is not taken for a placeholder by a
    // later arg call.
    return QStringLiteral("Exported %1 %2 \u2192 %3").arg(count).arg(QString::fromUtf8(format.counted)).arg(where);
}

void ExportMenu::export_qc_report() {
    SaveFileRequest request;
    request.title = QStringLiteral("Save QC Report");
    request.proposed_name = QStringLiteral("qc_report.html");
    request.default_suffix = QStringLiteral("html");
    request.filters = {QStringLiteral("HTML files (*.html *.htm)"), QStringLiteral("All files (*.*)")};
    // The lambda runs inside export_card_report, before it returns, so capturing this is enough.
    // It throws on to the try block there.
    export_card_report(std::move(request), QStringLiteral("QC report"), [this](const std::filesystem::path& target) {
        const LastScan& scan = sources_.scan;
        save_qc_report(target, scan.files, scan.detection, timeline_title(scan.folder));
    });
}

void ExportMenu::export_sound_report() {
    SaveFileRequest request;
    request.title = QStringLiteral("Save Sound Report");
    request.proposed_name = QStringLiteral("sound_report.csv");
    request.default_suffix = QStringLiteral("csv");
    request.filters = {QStringLiteral("CSV files (*.csv)"), QStringLiteral("All files (*.*)")};
    export_card_report(std::move(request), QStringLiteral("sound report"), [this](const std::filesystem::path& target) {
        save_sound_report_csv(target, sources_.scan.files);
    });
}

// Checks the scanned files rather than the rows, so a scan that found nothing can still be
// reported. The caller leaves request.directory unset, as it is filled in here. The save callback
// reports failure by throwing a std::exception; returning counts as success and is logged.
void ExportMenu::export_card_report(SaveFileRequest request, const QString& name,
                                    const std::function<void(const std::filesystem::path&)>& save) {
    if (sources_.scan.files.empty()) {
        sources_.dialogs.information(QStringLiteral("Nothing to export"), QStringLiteral("Run a scan first."));
        return;
    }
    request.directory = sources_.report_folder();
    const QString path = sources_.dialogs.save_file(request);
    if (path.isEmpty()) return;
    sources_.remember_report_folder(QFileInfo(path).absolutePath());
    try {
        save(local_path(path));
    } catch (const std::exception& e) {
        sources_.dialogs.error(QStringLiteral("Export failed"), failure_text(e, path));
        return;
    }
    sources_.log(
        QStringLiteral("Exported the %1 of %2 file(s) \u2192 %3").arg(name).arg(sources_.scan.files.size()).arg(path),
        LogTag::ok);
}

}  // namespace gapwarden
