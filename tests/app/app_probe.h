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

    QLineEdit* folder() const { return app._folder; }
    QLineEdit* fps() const { return app._fps; }
    bool running() const { return app._running; }
    ResultsPane* pane() const { return app._results_pane; }
    // The rows: every dropout of the last scan, in the table's order.
    const std::vector<DropoutRecord>& results() const { return pane()->records(); }
    std::optional<Column> sort_col() const { return pane()->sort_column(); }
    bool sort_rev() const { return pane()->sort_descending(); }
    const QImage& app_icon() const { return app._app_icon; }
    QPushButton* btn_browse() const { return app._btn_browse; }
    QPushButton* btn_run() const { return app._btn_run; }
    QPushButton* btn_export() const { return app._btn_export; }
    QPushButton* btn_export_menu() const { return app._btn_export_menu; }
    QPushButton* btn_stop() const { return app._btn_stop; }
    QPushButton* btn_detection() const { return app._btn_detection; }
    QSplitter* split() const { return app._split; }
    DropoutViewer* inspector() const { return pane()->inspector(); }
    QPushButton* btn_inspect() const { return pane()->inspect_button(); }
    QLabel* lbl_summary() const { return app._lbl_summary; }
    QProgressBar* progress() const { return app._progress; }
    QLabel* lbl_progress() const { return app._lbl_progress; }
    QLabel* status() const { return app._lbl_status; }
    LogView* log() const { return app._log; }
    QTreeView* tree() const { return pane()->view(); }
    ResultsModel* table() const { return pane()->model(); }
    // A cell as the view shows it: of the rows the filter row lets through.
    QModelIndex cell(int row, int column) const { return tree()->model()->index(row, column); }
    bool worker_running() const { return app._worker.joinable(); }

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
        app._running = true;
        app._clear_table();
    }
    void end_stream() const { app._finish_scan(); }
};

}  // namespace gapwarden
