#pragma once

#include <QObject>
#include <QStyledItemDelegate>

class QFontMetrics;
class QTreeView;

namespace gapwarden {

// A relative path shortened to width pixels by leaving out folders from the
// middle ("Day 3 - Exterior/…/230615_T001.WAV"), so the take's own name stays
// readable. When even that does not fit, the name itself loses its middle.
QString elide_path(const QString& path, const QFontMetrics& metrics, int width);

// Draws the results table's cells: the file column elided in the middle,
// the others at the end, no focus frame on a cell, and a tooltip with the
// full text only where the text is cut.
class ResultsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The text a cell shows at its present width.
    QString shown_text(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

// Keeps the file column (the first) filling the width the other columns
// leave, down to the header's minimum section size: it takes up and gives
// back width when the view is resized or another column is, so the other
// columns leave the view only once the file column is at its narrowest. The
// user may still resize the file column itself.
class FileColumnFit : public QObject {
public:
    explicit FileColumnFit(QTreeView* view);

    void fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeView* view_;
    // Kept apart from view_: while the view is being destroyed its viewport
    // still sends events here, and the view is no longer a scroll area then.
    QWidget* viewport_;
    bool fitting_ = false;
};

}  // namespace gapwarden
