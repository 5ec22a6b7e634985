// The logo, drawn with QPainter.
#pragma once

#include <QWidget>

class QPainter;

namespace gapwarden {

// The logo's drawing surface is 34 x 34 units.
inline constexpr int LOGO_SIZE = 34;

// Paints the logo into the square (0, 0)-(LOGO_SIZE, LOGO_SIZE) of the
// painter's current coordinate system: a black square with a red waveform.
// Scale the painter to draw it larger (the application icon).
void paint_logo(QPainter& painter);

// A fixed 34 x 34 widget on the header background that shows the logo.
class LogoCanvas : public QWidget {
public:
    explicit LogoCanvas(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace gapwarden
