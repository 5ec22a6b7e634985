// What the results pane does with the rows the user selects: the review
// marks, copying them, the row menu and the folder of a row's file.
#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTreeView>

#include "app/dropout_viewer.h"
#include "app/results_filter.h"
#include "app/results_model.h"
#include "app/results_pane.h"
#include "app/theme.h"

namespace gapwarden {

namespace {

// A cell as one field of tab-separated text: tabs and line breaks would
// split it, so they become blanks.
QString tsv_field(QString text) {
    for (QChar& c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
    return text;
}

}  // namespace

void ResultsPane::build_row_actions() {
    // Copy works with the table focused; the same actions fill the row menu.
    act_copy_ = new QAction(QStringLiteral("Copy"), tree_);
    act_copy_->setShortcut(QKeySequence::Copy);
    act_copy_->setShortcutContext(Qt::WidgetShortcut);
    connect(act_copy_, &QAction::triggered, this, &ResultsPane::copy_rows);
    tree_->addAction(act_copy_);
    act_copy_tc_ = new QAction(QStringLiteral("Copy start timecode"), tree_);
    connect(act_copy_tc_, &QAction::triggered, this, &ResultsPane::copy_start_tc);
    act_open_folder_ = new QAction(QStringLiteral("Open containing folder"), tree_);
    connect(act_open_folder_, &QAction::triggered, this, &ResultsPane::open_containing_folder);
    // Marks from the keyboard while the table has the focus, and from the
    // row menu, where each shows whether the rows have it.
    const auto mark_action = [this](const QString& text, Qt::Key key, bool checkable) {
        auto* action = new QAction(text, tree_);
        action->setShortcut(QKeySequence(key));
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setCheckable(checkable);
        tree_->addAction(action);
        return action;
    };
    act_reviewed_ = mark_action(QStringLiteral("Reviewed"), Qt::Key_R, true);
    connect(act_reviewed_, &QAction::triggered, this, [this] { toggle_mark(ReviewMark::reviewed); });
    act_false_alarm_ = mark_action(QStringLiteral("False alarm"), Qt::Key_F, true);
    connect(act_false_alarm_, &QAction::triggered, this, [this] { toggle_mark(ReviewMark::false_alarm); });
    act_clear_mark_ = mark_action(QStringLiteral("Clear mark"), Qt::Key_Backspace, false);
    connect(act_clear_mark_, &QAction::triggered, this, [this] { mark_selected(ReviewMark::none); });
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (!tree_->indexAt(at).isValid()) return;
        QMenu* menu = build_row_menu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(tree_->viewport()->mapToGlobal(at));
    });
}

void ResultsPane::toggle_mark(ReviewMark mark) {
    const std::vector<int> rows = selected_rows();
    if (rows.empty()) return;
    const bool all_have_it =
        std::all_of(rows.begin(), rows.end(), [&](int row) { return model_->record(row).review == mark; });
    mark_selected(all_have_it ? ReviewMark::none : mark);
}

void ResultsPane::mark_selected(ReviewMark mark) {
    const std::vector<int> rows = selected_rows();
    if (rows.empty()) return;
    std::vector<std::pair<FindingKey, ReviewMark>> changes;
    for (int row : rows) {
        const FindingKey key = finding_key(model_->record(row));
        marks_.set(key, mark);
        changes.emplace_back(key, mark);
    }
    // The rows take their marks before the filter may hide them.
    for (int row : rows) model_->set_review(row, mark);
    // Under a filter by mark (the rows not marked yet, say) a row marked
    // out of it goes, and the next one is at hand.
    if (filter_->filter().review) {
        int first_shown = filter_->rowCount();
        for (const QModelIndex& index : tree_->selectionModel()->selectedRows())
            first_shown = std::min(first_shown, index.row());
        filter_->refilter();
        filter_bar_->show_count(filter_->rowCount(), model_->rowCount());
        // The row that took the marked rows' place is the next to review.
        if (!tree_->currentIndex().isValid() && filter_->rowCount() > 0) {
            const QModelIndex next = filter_->index(std::min(first_shown, filter_->rowCount() - 1), 0);
            tree_->selectionModel()->setCurrentIndex(next,
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            tree_->scrollTo(next);
        }
    }
    if (marks_store_.empty()) {
        if (report_status_)
            report_status_(QStringLiteral("Cannot keep the review marks: no home folder to keep them in."));
        return;
    }
    try {
        // What the store now holds, other windows' marks included.
        marks_ = update_review_marks(marks_store_, changes, scanned_);
    } catch (const std::exception& e) {
        if (report_status_)
            report_status_(QStringLiteral("Cannot keep the review marks: %1").arg(QString::fromStdString(e.what())));
    }
}

int ResultsPane::model_row(const QModelIndex& shown) const {
    return shown.isValid() ? filter_->mapToSource(shown).row() : -1;
}

std::vector<int> ResultsPane::selected_rows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : tree_->selectionModel()->selectedRows()) rows.push_back(model_row(index));
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString ResultsPane::selected_rows_text() const {
    const std::vector<int> rows = selected_rows();
    if (rows.empty()) return {};
    QStringList lines;
    QStringList headings;
    // The columns the table shows, in its order.
    const std::vector<Column>& shown = model_->columns();
    for (const Column column : shown) headings << QString::fromLatin1(column_info(column).heading);
    lines << headings.join(QLatin1Char('\t'));
    for (int row : rows) {
        QStringList cells;
        for (const Column column : shown)
            cells << tsv_field(QString::fromStdString(column_text(model_->record(row), column)));
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString ResultsPane::selected_start_tc_text() const {
    QStringList lines;
    for (int row : selected_rows()) lines << QString::fromStdString(model_->record(row).start_tc());
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void ResultsPane::copy_rows() {
    const QString text = selected_rows_text();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void ResultsPane::copy_start_tc() {
    const QString text = selected_start_tc_text();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void ResultsPane::open_containing_folder() {
    const QModelIndex current = tree_->currentIndex();
    const std::vector<int> rows = selected_rows();
    const int row = current.isValid() ? model_row(current) : (rows.empty() ? -1 : rows.front());
    if (row < 0) return;
    const std::filesystem::path& source = model_->record(row).source;
    if (source.empty()) return;
    // The scan was handed its folder as UTF-8, so the path it read comes back the same way.
    const QString file = QString::fromStdString(source.string());
    // Said where the window says such things: a menu entry that does
    // nothing would leave the user guessing. The answer may come after
    // the pane is gone.
    dialogs_.open_folder(QDir::toNativeSeparators(QFileInfo(file).absolutePath()),
                         [pane = QPointer<ResultsPane>(this)](const QString& reason) {
                             if (pane && pane->report_status_)
                                 pane->report_status_(QStringLiteral("Cannot show the folder: %1.").arg(reason));
                         });
}

void ResultsPane::toggle_play() {
    if (inspector_->playing()) {
        inspector_->stop_playing();
        return;
    }
    const QModelIndex current = tree_->currentIndex();
    if (!current.isValid() || !tree_->selectionModel()->isRowSelected(current.row(), {})) return;
    // The inspector reads the dropout when it opens; it plays once read.
    if (!inspector_->isVisible()) show_inspector(true);
    inspector_->play_when_shown();
}

QMenu* ResultsPane::build_row_menu() {
    auto* menu = new QMenu(this);
    menu->setStyleSheet(menu_style_sheet());
    menu->setPalette(theme_palette());
    menu->addAction(act_copy_);
    menu->addAction(act_copy_tc_);
    menu->addSeparator();
    // Checked when every selected row has the mark.
    const std::vector<int> rows = selected_rows();
    const auto all_marked = [&](ReviewMark mark) {
        return !rows.empty() &&
               std::all_of(rows.begin(), rows.end(), [&](int row) { return model_->record(row).review == mark; });
    };
    act_reviewed_->setChecked(all_marked(ReviewMark::reviewed));
    act_false_alarm_->setChecked(all_marked(ReviewMark::false_alarm));
    menu->addAction(act_reviewed_);
    menu->addAction(act_false_alarm_);
    // The menu's own entry, greyed when no selected row has a mark; the
    // table's Backspace stays ready whatever a menu showed.
    QAction* clear = menu->addAction(act_clear_mark_->text(), this, [this] { mark_selected(ReviewMark::none); });
    clear->setShortcut(act_clear_mark_->shortcut());
    clear->setShortcutContext(Qt::WidgetShortcut);  // shown in the menu; the table's own takes the key
    clear->setEnabled(
        std::any_of(rows.begin(), rows.end(), [&](int row) { return model_->record(row).review != ReviewMark::none; }));
    menu->addSeparator();
    menu->addAction(act_open_folder_);
    return menu;
}

}  // namespace gapwarden
