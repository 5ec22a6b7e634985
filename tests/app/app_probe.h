// Read access to the window's state for the window tests.
#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include "app/dropout_app.h"
#include "app/dropout_viewer.h"
#include "app/log_view.h"
#include "app/results_model.h"
#include "app/results_pane.h"
#include "app/results_view.h"

namespace gapwarden {

struct DropoutAppProbe {
    DropoutApp& app;

    QLineEdit* folder() const { return app.folder_; }
    QLineEdit* fps() const { return app.fps_; }
    bool running() const { return app.running_; }
    ResultsPane* pane() const { return app.results_pane_; }
    // The rows: every dropout of the last scan, in the table's order.
    const std::vector<DropoutRecord>& results() const { return pane()->records(); }
    std::optional<Column> sort_col() const { return pane()->sort_column(); }
    bool sort_rev() const { return pane()->sort_descending(); }
    const QImage& app_icon() const { return app.app_icon_; }
    QPushButton* btn_browse() const { return app.btn_browse_; }
    QPushButton* btn_run() const { return app.btn_run_; }
    QPushButton* btn_export() const { return app.btn_export_; }
    QPushButton* btn_export_menu() const { return app.btn_export_menu_; }
    QPushButton* btn_stop() const { return app.btn_stop_; }
    QPushButton* btn_detection() const { return app.btn_detection_; }
    QSplitter* split() const { return app.split_; }
    DropoutViewer* inspector() const { return pane()->inspector(); }
    QPushButton* btn_inspect() const { return pane()->inspect_button(); }
    QLabel* lbl_summary() const { return app.lbl_summary_; }
    QProgressBar* progress() const { return app.progress_; }
    QLabel* lbl_progress() const { return app.lbl_progress_; }
    QLabel* status() const { return app.lbl_status_; }
    LogView* log() const { return app.log_; }
    QTreeView* tree() const { return pane()->view(); }
    ResultsModel* table() const { return pane()->model(); }
    // A cell as the view shows it: of the rows the filter row lets through.
    QModelIndex cell(int row, int column) const { return tree()->model()->index(row, column); }
    bool worker_running() const { return app.worker_.joinable(); }

    // The text the table draws in a cell at the cell's present width.
    QString shown_text(const QModelIndex& cell) const {
        QTreeView* view = tree();
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.widget = view;
        option.font = view->font();
        option.fontMetrics = QFontMetrics(view->font());
        option.rect = view->visualRect(cell);
        return static_cast<ResultsDelegate*>(view->itemDelegate())->shown_text(option, cell);
    }

    // The UI-thread tasks a scan posts, for driving a scan's stream by hand.
    void begin_stream() const {
        app.running_ = true;
        app.clear_table();
    }
    void end_stream() const { app.finish_scan(); }
};

}  // namespace gapwarden
