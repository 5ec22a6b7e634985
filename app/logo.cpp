// Painting the logo.
#include "app/logo.h"

#include <array>

#include <QPainter>
#include <QPainterPath>

#include "app/palette.h"

namespace gapwarden {
namespace {

// The waveform's points in order, left to right.
constexpr std::array<QPointF, 11> WAVE_POINTS = {{
    {5, 17},
    {8, 17},
    {10, 13},
    {12, 21},
    {15, 8},
    {18, 26},
    {21, 13},
    {23, 17},
    {26, 17},
    {29, 14},
    {31, 14},
}};

// A Catmull-Rom spline through every point, as cubic Bezier segments; the
// end points are doubled so the curve starts and ends on them.
QPainterPath wave_path() {
    QPainterPath path(WAVE_POINTS.front());
    const std::size_t n = WAVE_POINTS.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const QPointF p0 = WAVE_POINTS[i == 0 ? 0 : i - 1];
        const QPointF p1 = WAVE_POINTS[i];
        const QPointF p2 = WAVE_POINTS[i + 1];
        const QPointF p3 = WAVE_POINTS[i + 2 < n ? i + 2 : n - 1];
        path.cubicTo(p1 + (p2 - p0) / 6.0, p2 - (p3 - p1) / 6.0, p2);
    }
    return path;
}

}  // namespace

void paint_logo(QPainter& painter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    // The square's outline is one unit wide and centred on its edge.
    painter.setPen(QPen(Qt::black, 1.0));
    painter.setBrush(Qt::black);
    painter.drawRect(QRectF(QPointF(2, 2), QPointF(32, 32)));

    QPen wave(colour(ACCENT), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(wave);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(wave_path());
    painter.restore();
}

LogoCanvas::LogoCanvas(QWidget* parent) : QWidget(parent) {
    setFixedSize(LOGO_SIZE, LOGO_SIZE);
    setFocusPolicy(Qt::NoFocus);
}

void LogoCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colour(HEADER_BG));
    paint_logo(painter);
}

}  // namespace gapwarden
