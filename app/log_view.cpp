// The scan log view's look and appending coloured text.
#include "app/log_view.h"

#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>

namespace gapwarden {

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The padding sits inside the view, around the text, not around the
    // scroll bar.
    document()->setDocumentMargin(0);
    setViewportMargins(10, 8, 10, 8);
    // Lets the user select and copy log lines with the mouse; no text
    // cursor is shown, as there is nothing to type into.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void LogView::append_coloured(const QString& text, const QColor& colour) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(colour);
    cursor.insertText(text, format);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

}  // namespace gapwarden
