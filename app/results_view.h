// The results table's view and its path eliding.
#pragma once

#include <QHeaderView>
#include <QObject>
#include <QStyledItemDelegate>
#include <QTreeView>

class QFontMetrics;

namespace gapwarden {

// A relative path shortened to width pixels by leaving out folders from the
// middle ("Day 3 - Exterior/…/230615_T001.WAV"), so the take's own name stays
// readable: down to "…/230615_T001.WAV", then the name alone. When even that
// does not fit, the name itself loses its middle.
QString elide_path(const QString& path, const QFontMetrics& metrics, int width);

// Draws the results table's cells: the file column elided in the middle,
// the others at the end, no focus frame on a cell, and a tooltip with the
// full text only where the text is cut.
class ResultsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The text a cell shows at its present width.
    QString shown_text(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

// The results table's view. While it has the focus, the current row (the
// keyboard's cursor) is framed by a 1 px ACCENT line inside it. With nothing
// selected, the first Up or Down selects the row the cursor is on (the first
// row, after tabbing in) rather than moving past it.
class ResultsTree : public QTreeView {
public:
    using QTreeView::QTreeView;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void keyPressEvent(QKeyEvent* event) override;
    // The frame spans the row: the whole rows are drawn again when it moves,
    // comes or goes.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // A table made shorter (the inspector opening below it, the window
    // shrinking) keeps the row the user is on in view.
    void resizeEvent(QResizeEvent* event) override;
};

// The results table's headings, with one sort arrow: drawn here, pointing up
// for an ascending sort and down for a descending one, at the right end of
// the heading in room kept free of its text, so that a narrow heading cuts
// its text rather than hiding it under the arrow. The style's own indicator
// (whose up and down are the other way round on Linux) is never drawn, and
// the heading's text, which screen readers read, stays the column's name.
// The sort shown is the header's sort indicator (sortIndicatorShown,
// sortIndicatorSection, sortIndicatorOrder).
class ResultsHeader : public QHeaderView {
public:
    explicit ResultsHeader(QWidget* parent = nullptr);

    // Where a section's text and arrow go, within the section's rectangle.
    QRect label_rect(int logical, const QRect& section) const;
    QRect arrow_rect(int logical, const QRect& section) const;
    // The section's text as drawn at its present width.
    QString shown_text(int logical) const;
    // The narrowest the section shows its whole text with the sort arrow.
    int whole_width(int logical) const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical) const override;

private:
    bool sorted_by(int logical) const;
};

// A take's name as recorders write it: the narrowest the file column goes
// shows a name this long whole.
inline constexpr const char* TAKE_NAME_SAMPLE = "230615_T001.WAV";
// And never narrower than this, whatever the font.
inline constexpr int FILE_COLUMN_MIN_WIDTH = 120;

// Keeps the file column (the first) filling the width the other columns
// leave: it takes up and gives back width when the view is resized or
// another column is, so the other columns leave the view only once the file
// column is at its narrowest, min_width(), which shows a take's name. A width
// the user gives the file column by hand stays as the least it takes, across
// resizes, until the user changes it again.
class FileColumnFit : public QObject {
public:
    explicit FileColumnFit(QTreeView* view);

    void fit();
    int min_width() const;
    // The width the user gave the file column by hand; 0 for none.
    int hand_width() const { return hand_width_; }
    void set_hand_width(int width);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeView* view_;
    // Kept apart from view_: while the view is being destroyed its viewport
    // still sends events here, and the view is no longer a scroll area then.
    QWidget* viewport_;
    bool fitting_ = false;
    int hand_width_ = 0;
};

}  // namespace gapwarden
