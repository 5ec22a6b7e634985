// The main window's detection rule and what it remembers across launches.
#include <memory>
#include <optional>
#include <utility>

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>

#include "app/dropout_app.h"
#include "app/log_view.h"
#include "app/results_pane.h"

namespace gapwarden {

// An empty answer from the dialog leaves the rule, its label and the results as they were.
void DropoutApp::edit_detection() {
    if (const std::optional<DetectionSettings> chosen = dialogs_->edit_detection(detection_)) set_detection(*chosen);
}

// Applies a rule from the dialog or from the remembered settings. The comparison with detection_
// has to come before the assignment, or a change would never be noticed. During a scan the rows
// stay, since the worker runs on its own copy of the rule it started with.
void DropoutApp::set_detection(const DetectionSettings& settings) {
    // Results found by another rule are not shown under this one's line.
    if (settings != detection_ && !running_ && !summary_text_.isEmpty()) {
        // This also empties summary_text_, so a second change before the next scan clears and logs
        // nothing more.
        clear_results();
        log_write(QStringLiteral("Detection changed: run the scan again for results by the new rule."), LogTag::dim);
    }
    detection_ = settings;
    lbl_detection_->setText(QString::fromStdString(describe_detection(settings)));
    lbl_detection_->setVisible(!settings.is_default());
    if (save_timer_) settings_changed();
}

namespace settings_keys {
// These strings are the stored format: changing one makes the value saved under the old key go
// unread.
constexpr const char* FOLDER = "folder";
constexpr const char* FPS = "fps";
constexpr const char* GEOMETRY = "window/geometry";
constexpr const char* SPLIT = "window/split";
constexpr const char* LOG_WIDTH_SET = "window/log_width";
constexpr const char* SORT_COLUMN = "table/sort_column";
constexpr const char* SORT_DESCENDING = "table/sort_descending";
// A group, not a single value: the rule's settings are stored beneath it, each as detection/ plus
// its own key.
constexpr const char* DETECTION = "detection";
constexpr const char* COLUMN_WIDTHS = "table/column_widths";
constexpr const char* REPORT_FOLDER = "reports/folder";
}  // namespace settings_keys

namespace {

// The size is passed along because a string_view need not end in a null character.
QString key_text(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

// The detection rule as remembered: each setting under its JSON key.
void save_detection(QSettings& s, const DetectionSettings& d) {
    s.beginGroup(QLatin1String(settings_keys::DETECTION));
    // The same table drives restored_detection(), so an entry added to it is both saved and read
    // back. The mix is not in the table and is stored as text.
    for (const DetectionSetting& setting : DETECTION_SETTINGS) s.setValue(key_text(setting.key), d.*setting.member);
    s.setValue(key_text(MIX_SETTING.key), QString::fromStdString(mix_choice_text(d.mix)));
    // Left open, the group would put the keys save_settings() writes next, such as
    // window/log_width, under detection/ too.
    s.endGroup();
}

// The remembered rule, or the standard one when what was remembered is not
// a rule this version can take.
DetectionSettings restored_detection(QSettings& s) {
    DetectionSettings d;
    s.beginGroup(QLatin1String(settings_keys::DETECTION));
    for (const DetectionSetting& setting : DETECTION_SETTINGS) {
        bool ok = false;
        // A missing key yields the default already in d; a value that is not a number clears ok
        // and leaves that default standing.
        const double value = s.value(key_text(setting.key), d.*setting.member).toDouble(&ok);
        if (ok) d.*setting.member = value;
    }
    const std::optional<MixChoice> mix = parse_mix_choice(
        s.value(key_text(MIX_SETTING.key), QString::fromStdString(mix_choice_text(d.mix))).toString().toStdString());
    s.endGroup();
    // One bad part drops the whole rule, so remembered values are never mixed into a rule that
    // detection_problem() objects to. The group is closed before this early return.
    if (!mix || detection_problem(d, SettingNaming::option)) return {};
    d.mix = *mix;
    return d;
}

}  // namespace

// Takes ownership of the store and fills the window from it. With null, nothing is restored and
// save_settings() does nothing.
void DropoutApp::remember_in(std::unique_ptr<QSettings> settings) {
    settings_ = std::move(settings);
    if (!settings_) return;
    using namespace settings_keys;
    QSettings& s = *settings_;
    // Without the contains() check, a first launch would replace the field's initial text with an
    // empty one.
    if (s.contains(QLatin1String(FOLDER))) folder_->setText(s.value(QLatin1String(FOLDER)).toString());
    if (s.contains(QLatin1String(FPS))) fps_->setText(s.value(QLatin1String(FPS)).toString());
    last_report_folder_ = s.value(QLatin1String(REPORT_FOLDER)).toString();
    if (s.contains(QLatin1String(GEOMETRY))) restoreGeometry(s.value(QLatin1String(GEOMETRY)).toByteArray());
    if (s.contains(QLatin1String(SPLIT))) split_->restoreState(s.value(QLatin1String(SPLIT)).toByteArray());
    set_detection(restored_detection(s));
    // A missing or unreadable width reads as 0; anything below LOG_MIN_WIDTH leaves log_width_
    // alone.
    if (const int set = s.value(QLatin1String(LOG_WIDTH_SET)).toInt(); set >= LOG_MIN_WIDTH) log_width_ = set;
    results_pane_->restore_column_widths(s.value(QLatin1String(COLUMN_WIDTHS)).toMap());
    // A column this version does not show is passed over.
    const std::optional<Column> column = column_named(s.value(QLatin1String(SORT_COLUMN)).toString().toStdString());
    if (column && std::find(TABLE_COLUMNS.begin(), TABLE_COLUMNS.end(), *column) != TABLE_COLUMNS.end())
        results_pane_->restore_sort(*column, s.value(QLatin1String(SORT_DESCENDING)).toBool());
}

void DropoutApp::save_settings() {
    if (!settings_) return;
    using namespace settings_keys;
    QSettings& s = *settings_;
    s.setValue(QLatin1String(FOLDER), folder_->text());
    s.setValue(QLatin1String(FPS), fps_->text());
    // While no report folder is known, a stored one is left in place rather than overwritten with
    // an empty text.
    if (!last_report_folder_.isEmpty()) s.setValue(QLatin1String(REPORT_FOLDER), last_report_folder_);
    s.setValue(QLatin1String(GEOMETRY), saveGeometry());
    s.setValue(QLatin1String(SPLIT), split_->saveState());
    save_detection(s, detection_);
    // A log narrowed for the results' sake is not the width the user chose.
    const int log = split_->sizes().value(0);
    // With fitted_log_ at 300 and log_width_ at 420, a log 300 wide is saved as 420, but one
    // dragged to 350 is saved as 350.
    s.setValue(QLatin1String(LOG_WIDTH_SET), log == fitted_log_ ? log_width_ : log);
    s.setValue(QLatin1String(COLUMN_WIDTHS), results_pane_->column_widths());
    if (const std::optional<Column> column = results_pane_->sort_column()) {
        s.setValue(QLatin1String(SORT_COLUMN),
                   QString::fromUtf8(column_info(*column).key.data(),
                                     static_cast<qsizetype>(column_info(*column).key.size())));
        s.setValue(QLatin1String(SORT_DESCENDING), results_pane_->sort_descending());
    } else {
        // An unsorted table removes both keys, or the sort of an earlier session would come back
        // at the next launch.
        s.remove(QLatin1String(SORT_COLUMN));
        s.remove(QLatin1String(SORT_DESCENDING));
    }
    // Writes the values out now instead of leaving it to QSettings to do so later.
    s.sync();
}

}  // namespace gapwarden
