// DropoutApp's CSV export of the last scan's results.

#include <exception>

#include <QFile>

#include "csv_report.h"
#include "dropout_app.h"

namespace gapwarden {

void DropoutApp::_export_csv() {
    if (_results.empty()) {
        _dialogs->information(QStringLiteral("Nothing to export"), QStringLiteral("Run a scan first."));
        return;
    }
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
        save_csv_report(std::filesystem::path(QFile::encodeName(path).toStdString()), _results);
        _log_write(QStringLiteral("Exported %1 row(s) \u2192 %2").arg(_results.size()).arg(path),
                   LogTag::ok);
    } catch (const std::exception& e) {
        // The message names the path the user chose, so a failed save is
        // never mistaken for one made elsewhere.
        QString text = QString::fromLocal8Bit(e.what());
        if (!text.contains(path)) text = path + QStringLiteral(":\n") + text;
        _dialogs->error(QStringLiteral("Export failed"), text);
    }
}

}  // namespace gapwarden
