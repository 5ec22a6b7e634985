// The results pane: the table of dropouts with its headings, sorting, copy
// and row menu, and the inspector below it. Its model is the one list of
// the scan's dropouts, in the order the table shows them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include <QString>
#include <QVariantMap>
#include <QWidget>

#include "analysis/record/dropout_record.h"
#include "analysis/record/record_columns.h"
#include "analysis/report/review_marks.h"
#include "app/dialogs.h"

class QAction;
class QMenu;
class QPushButton;
class QSplitter;
class QTreeView;

namespace gapwarden {

class DropoutViewer;
class FileColumnFit;
class FilterBar;
class ResultsFilter;
class ResultsModel;

class ResultsPane : public QWidget {
public:
    // dialogs answers the questions the pane asks (showing a folder).
    explicit ResultsPane(Dialogs& dialogs, QWidget* parent = nullptr);

    // Appends a row; once the rows are sorted, the row goes to its sorted
    // place instead, so a sort (made mid-scan, before the scan, or
    // remembered from an earlier run) holds for every row that comes.
    void add_record(const DropoutRecord& record);
    // A batch of rows as add_record adds each, in one insertion or one merge.
    void add_records(std::vector<DropoutRecord> batch);
    // Removes every row; the sort and the filter stay for the rows to come.
    // The review marks are read again from their store for them.
    void clear();
    // Every row, in the table's order, with its review mark, whatever the
    // filter shows: what an export writes.
    const std::vector<DropoutRecord>& records() const;
    // The same rows in the order the scan found them, whatever the sort.
    std::vector<DropoutRecord> records_in_scan_order() const;

    // Where the review marks are kept (review_marks_path(); nowhere when
    // empty), and the folders being scanned, which the store must never be
    // written into.
    void set_marks_store(std::filesystem::path store) { marks_store_ = std::move(store); }
    void set_scanned_folders(std::vector<std::filesystem::path> folders) { scanned_ = std::move(folders); }
    // Marks the selected rows and keeps the marks in the store; none takes
    // the marks away. toggle_mark gives the selected rows the mark, or takes
    // it away when every one of them has it already (R and F in the table).
    void mark_selected(ReviewMark mark);
    void toggle_mark(ReviewMark mark);

    // A click on a column's heading: sorts by it, ascending, or reverses
    // the order when it was the last column sorted by. The sort state
    // outlives a new scan.
    void sort_by(Column column);
    std::optional<Column> sort_column() const { return sort_col_; }
    bool sort_descending() const { return sort_rev_; }
    // The sort remembered from an earlier run: applied to the rows, shown
    // on its heading, and reversed by the next click on that column.
    void restore_sort(Column column, bool descending);

    // The widths of the columns the user may have set, by column key: every
    // column but the file column as it is, the file column only when it was
    // given a width by hand (what it then keeps as its least).
    QVariantMap column_widths() const;
    // Widths as column_widths gives them; unknown keys are passed over.
    void restore_column_widths(const QVariantMap& widths);
    // The width the pane needs to show every column, the file column at
    // its narrowest.
    int full_width() const;

    // Where the pane says what it could not do (the window's status bar).
    void set_status_reporter(std::function<void(const QString&)> report) { report_status_ = std::move(report); }
    // Space, from the table or the inspector: plays the selected dropout
    // (opening the inspector for it), or stops what plays.
    void toggle_play();

    // The selected rows as tab-separated text with the headings, in table order.
    QString selected_rows_text() const;
    // The start timecodes of the selected rows, one a line.
    QString selected_start_tc_text() const;
    void copy_rows();
    void copy_start_tc();
    // Shows the folder of the current row's file in the file manager.
    void open_containing_folder();
    // The menu a right click on a row opens (the caller owns it).
    QMenu* build_row_menu();
    // Opens or closes the inspector below the table.
    void show_inspector(bool open);

    QTreeView* view() const { return tree_; }
    ResultsModel* model() const { return model_; }
    // What the view shows of the model: the rows that pass the filter row.
    ResultsFilter* shown_rows() const { return filter_; }
    FilterBar* filter_bar() const { return filter_bar_; }
    DropoutViewer* inspector() const { return inspector_; }
    QPushButton* inspect_button() const { return btn_inspect_; }

private:
    QWidget* build_header_strip();
    QWidget* build_table();
    // The table's actions (copy, marks, the folder) and its heading.
    void build_row_actions();
    void build_heading();
    void show_sort_indicator();
    // The table's height with its heading, five rows and its scroll bar.
    int table_five_rows() const;
    // Shows the selected row's dropout in the inspector, when it is open.
    void inspect_current();
    // The model's rows selected in the view, in the table's order.
    std::vector<int> selected_rows() const;
    // The model's row a row of the view shows.
    int model_row(const QModelIndex& shown) const;
    void apply_filter();
    void update_filter_choices(const std::vector<DropoutRecord>& batch);
    void load_marks();

    Dialogs& dialogs_;
    QTreeView* tree_ = nullptr;
    ResultsModel* model_ = nullptr;
    QSplitter* split_ = nullptr;  // the table above, the inspector below
    QPushButton* btn_inspect_ = nullptr;
    DropoutViewer* inspector_ = nullptr;
    QAction* act_copy_ = nullptr;
    QAction* act_copy_tc_ = nullptr;
    QAction* act_open_folder_ = nullptr;
    QAction* act_reviewed_ = nullptr;
    QAction* act_false_alarm_ = nullptr;
    QAction* act_clear_mark_ = nullptr;
    ResultsFilter* filter_ = nullptr;
    FilterBar* filter_bar_ = nullptr;
    std::set<QString> tracks_;  // the track names and kinds the rows have, for the filter row
    std::set<QString> kinds_;

    ReviewMarks marks_;  // as the store held them at the scan's start, with the marks made since
    std::filesystem::path marks_store_;
    std::vector<std::filesystem::path> scanned_;

    // Gives sections first to last their widths: the user's, else the column table's.
    void size_sections(int first, int last);

    FileColumnFit* file_fit_ = nullptr;
    // The widths restored from the last session, for the columns that come
    // and go (scene and take) as well as those always shown.
    QVariantMap restored_widths_;
    std::function<void(const QString&)> report_status_;

    std::optional<Column> sort_col_;  // the rows are kept in this column's order
    bool sort_rev_ = false;
    std::optional<DropoutRecord> inspected_;  // the record the inspector shows
    bool prompt_shown_ = false;               // the inspector asks for a selection
};

}  // namespace gapwarden
