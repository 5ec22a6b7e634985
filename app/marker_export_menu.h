// The Export menu beside Export CSV: the CSV report, the findings CSV, the
// timeline and marker lists the editing programs import, Audacity's label
// files, and the QC report and the sound report that go with the card.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include <QObject>
#include <QString>

#include "analysis/measure/detection.h"
#include "analysis/record/scan_messages.h"
#include "analysis/report/marker_exports.h"
#include "analysis/scan/scan.h"
#include "app/dialogs.h"

class QPushButton;
class QWidget;

namespace gapwarden {

// What the last scan read, as the exports need it: what the timeline keeps
// of every file, the folder scanned, every file as the scan handed it over
// and the rule it ran with.
struct LastScan {
    std::vector<TimelineFile> timeline_files;
    std::filesystem::path folder;
    std::vector<ScannedFile> files;
    DetectionSettings detection;
};

// Where the exports come from and where they say what they did.
struct ExportSources {
    Dialogs& dialogs;
    // The table's rows with their review marks, whatever the filter shows:
    // in the table's order, or in the order the scan found them; whether
    // there is any.
    std::function<std::vector<DropoutRecord>(bool table_order)> rows;
    std::function<bool()> any_rows;
    const LastScan& scan;
    // Where the save dialogs open, and the folder a report went to.
    std::function<QString()> report_folder;
    std::function<void(const QString&)> remember_report_folder;
    std::function<void(const QString&, LogTag)> log;
};

// The arrow button and its menu, one entry per export format and one for
// each of the card's reports. Each is saved through the same safe save and
// follows the same rules: nothing to export without rows (for the card's
// reports, without a scan), the chosen path named in every failure.
class ExportMenu : public QObject {
public:
    // keys filters the button's key presses (Enter opens the menu, as Space does).
    ExportMenu(ExportSources sources, QObject* keys, QWidget* parent);

    QPushButton* button() const { return button_; }

    // Saves the rows in one of the export formats: the CSV report in the
    // table's order, the others in the order the scan found the rows (one
    // file per frame rate where a format asks for it).
    void export_as(const ExportFormat& format);
    // The card's reports, of every file the last scan read, found by the
    // rule it ran with; a card without a row has them too.
    void export_qc_report();
    void export_sound_report();

private:
    // True when there are rows to export; says so when there are none.
    bool have_rows_to_export();
    // Asks where a card's report goes (request without its folder), saves
    // it there through save and logs it; "Nothing to export" before a scan.
    void export_card_report(SaveFileRequest request, const QString& name,
                            const std::function<void(const std::filesystem::path&)>& save);
    // The log line of a saved export: how many it wrote, and where.
    QString saved_text(const ExportFormat& format, const std::vector<DropoutRecord>& rows, const ExportSaved& saved,
                       const QString& path) const;

    ExportSources sources_;
    QPushButton* button_ = nullptr;
};

}  // namespace gapwarden
