// The scan log view.
#pragma once

#include <QColor>
#include <QPlainTextEdit>

namespace gapwarden {

// The scan log: read-only for the user, flat, with room around the text.
// Text is appended programmatically, each piece in its own colour.
class LogView : public QPlainTextEdit {
public:
    explicit LogView(QWidget* parent = nullptr);

    // Appends text in colour at the very end and scrolls the end into view.
    // Line breaks inside text start new lines, so a leading or trailing
    // break gives an empty line.
    void append_coloured(const QString& text, const QColor& colour);
};

}  // namespace gapwarden
