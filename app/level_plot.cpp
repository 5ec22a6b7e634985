// Painting the level plot.
#include "app/level_plot.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "app/fonts.h"
#include "app/palette.h"

namespace gapwarden {

namespace {

// Draws peak levels over time as a plot, or a text message in its place. The setters replace the
// stored state and schedule a repaint; paintEvent then draws from that state alone. x_of_window
// and y_of_db turn window positions and decibels into pixels inside plot_rect, so the shading,
// grid, traces and cursor all line up at whatever size the widget has. Painting runs back to
// front, so later steps cover earlier ones.
constexpr int MARGIN_LEFT = 52;  // room for the dB labels
constexpr int MARGIN_RIGHT = 14;
constexpr int MARGIN_TOP = 26;     // the title and legend
constexpr int MARGIN_BOTTOM = 22;  // the timecode labels

// Input and mix traces: the input is what the dropout is about.
const char* const INPUT_COLOUR = TEXT_WARN;
const char* const MIX_COLOUR = TEXT_GOOD;

}  // namespace

double peak_db(float peak) {
    // The negated test also catches NaN, which fails every comparison, and keeps zero away from
    // log10. A peak of 0.5 gives about -6 dB; one above 1.0 is held at 0.
    if (!(peak > 0.0f)) return PLOT_FLOOR_DB;
    return std::clamp(20.0 * std::log10(static_cast<double>(peak)), PLOT_FLOOR_DB, 0.0);
}

LevelPlot::LevelPlot(QWidget* parent) : QWidget(parent) {
    // Qt does not clear the background for an opaque widget, so paintEvent has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("Level plot"));
}

void LevelPlot::set_data(LevelPlotData data) {
    data_ = std::move(data);
    has_data_ = true;
    message_.clear();
    // A cursor position counts from the start of the old stretch and means nothing in the new one.
    cursor_.reset();
    setAccessibleDescription(data_.description.isEmpty() ? data_.title : data_.description);
    update();
}

void LevelPlot::set_message(const QString& text) {
    // data_ keeps its old contents; this flag alone decides which of the two is painted.
    has_data_ = false;
    message_ = text;
    cursor_.reset();
    setAccessibleDescription(text);
    update();
}

void LevelPlot::set_cursor(std::optional<double> sec) {
    cursor_ = sec;
    update();
}

QRect LevelPlot::plot_rect() const {
    return QRect(MARGIN_LEFT, MARGIN_TOP, std::max(1, width() - MARGIN_LEFT - MARGIN_RIGHT),
                 std::max(1, height() - MARGIN_TOP - MARGIN_BOTTOM));
}

int LevelPlot::x_of_window(double window) const {
    const QRect r = plot_rect();
    // At least 1, so an empty plot does not divide by zero. With 200 windows in a plot 534 pixels
    // wide, window 50 lies 133.5 pixels in, rounded to 134.
    const double n = std::max<double>(1.0, static_cast<double>(data_.input_peaks.size()));
    return r.left() + static_cast<int>(std::lround(window / n * r.width()));
}

QString LevelPlot::dead_line_label() const {
    // Four significant digits: -60, -66, -62.5, whatever rounding the
    // level went through on its way from dBFS to a gain and back.
    return QStringLiteral("%1 dB").arg(data_.dead_line_db, 0, 'g', 4);
}

int LevelPlot::y_of_db(double db) const {
    const QRect r = plot_rect();
    // The height less one puts the floor on the last pixel row: in a plot 172 high, -60 dB gives
    // two thirds of 171, which is 114 rows below the top.
    const double t = (std::clamp(db, PLOT_FLOOR_DB, 0.0) - 0.0) / PLOT_FLOOR_DB;  // 0 at the top
    return r.top() + static_cast<int>(std::lround(t * (r.height() - 1)));
}

void LevelPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), colour(PANEL_BG));
    p.setFont(arial(8));
    if (!has_data_) {
        p.setPen(colour(TEXT_DIM));
        p.drawText(rect().adjusted(16, 8, -16, -8), Qt::AlignCenter | Qt::TextWordWrap, message_);
        return;
    }
    const QRect r = plot_rect();
    const auto n = data_.input_peaks.size();
    p.fillRect(r, colour(ROW_B));

    // Title on the left, legend on the right.
    p.setPen(colour(TEXT_MAIN));
    p.setFont(arial(9, true));
    // The legend's two entries take 70 pixels each, starting 140 from the right edge; stopping the
    // title 150 short keeps them apart.
    const QRect title_rect(r.left(), 4, r.width() - 150, MARGIN_TOP - 6);
    p.drawText(title_rect, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(data_.title, Qt::ElideMiddle, title_rect.width()));
    p.setFont(arial(8));
    int legend_x = r.right() - 140;
    for (const auto& [name, colour_name] : {std::pair{"Input", INPUT_COLOUR}, std::pair{"Mix", MIX_COLOUR}}) {
        p.fillRect(QRect(legend_x, 10, 14, 3), colour(colour_name));
        p.setPen(colour(TEXT_DIM));
        p.drawText(QRect(legend_x + 18, 4, 50, MARGIN_TOP - 6), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromLatin1(name));
        legend_x += 70;
    }

    // The dropout, shaded across the whole height.
    if (data_.dropout_end > data_.dropout_first) {
        QColor shade = colour(ACCENT);
        shade.setAlpha(90);
        const int x0 = x_of_window(static_cast<double>(data_.dropout_first));
        const int x1 = x_of_window(static_cast<double>(data_.dropout_end));
        // A QRect built from two points includes both, so one pixel comes off to leave out the
        // window at dropout_end.
        p.fillRect(QRect(QPoint(x0, r.top()), QPoint(x1 - 1, r.bottom())), shade);
    }

    // dB grid and labels; a grid label the dead-level line's own would
    // overlap is left out.
    const int dead_y = y_of_db(data_.dead_line_db);
    for (double db = 0.0; db >= PLOT_FLOOR_DB; db -= 30.0) {
        const int y = y_of_db(db);
        p.setPen(colour(BORDER));
        p.drawLine(r.left(), y, r.right(), y);
        // The grid line is already drawn; just its label is skipped. In a plot 172 high, a dead
        // level of -66 lies 11 rows below -60, so the -60 label gives way.
        if (std::abs(y - dead_y) < 14) continue;
        p.setPen(colour(TEXT_DIM));
        p.drawText(QRect(0, y - 8, MARGIN_LEFT - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("%1 dB").arg(static_cast<int>(db)));
    }
    {
        QPen line(colour(TEXT_MAIN));
        line.setStyle(Qt::DashLine);
        p.setPen(line);
        p.drawLine(r.left(), dead_y, r.right(), dead_y);
        p.setPen(colour(TEXT_MAIN));
        p.drawText(QRect(0, dead_y - 8, MARGIN_LEFT - 6, 16), Qt::AlignRight | Qt::AlignVCenter, dead_line_label());
    }

    // Timecode labels: the start, the end and a few between.
    p.setPen(colour(TEXT_DIM));
    // A width of 534 gives 4 intervals and so 5 labels, since the loop includes both ends.
    const int ticks = std::max(2, r.width() / 130);
    for (int i = 0; i <= ticks; ++i) {
        const double window = static_cast<double>(n) * i / ticks;
        const int x = x_of_window(window);
        p.setPen(colour(BORDER));
        p.drawLine(x, r.bottom() + 1, x, r.bottom() + 4);
        p.setPen(colour(TEXT_DIM));
        const QString tc = QString::fromStdString(format_tc(data_.start_sec + window * data_.window_sec, data_.fps));
        const int w = p.fontMetrics().horizontalAdvance(tc) + 4;
        // Centred on its tick, but moved inward at the ends so the first and last labels are not
        // cut off by the widget's edge.
        const int left = std::clamp(x - w / 2, 0, width() - w);
        p.drawText(QRect(left, r.bottom() + 4, w, MARGIN_BOTTOM - 4), Qt::AlignCenter, tc);
    }

    // The traces: one step per window, the mix first so the input is on top.
    p.setClipRect(r);
    const auto trace = [&](const std::vector<float>& peaks, const char* colour_name) {
        QPainterPath path;
        for (std::size_t i = 0; i < peaks.size(); ++i) {
            const int y = y_of_db(peak_db(peaks[i]));
            const QPointF from(x_of_window(static_cast<double>(i)), y);
            const QPointF to(x_of_window(static_cast<double>(i + 1)), y);
            // Each later window starts at the x where the previous one ended, so this lineTo draws
            // the vertical riser between two levels.
            if (i == 0)
                path.moveTo(from);
            else
                path.lineTo(from);
            path.lineTo(to);
        }
        p.setPen(QPen(colour(colour_name), 1.5));
        p.drawPath(path);
    };
    trace(data_.mix_peaks, MIX_COLOUR);
    trace(data_.input_peaks, INPUT_COLOUR);

    // The division needs a positive window length. At 0.02 seconds a window, a cursor at 1.01
    // seconds falls at window 50.5; the clip set for the traces still holds, so a cursor past the
    // end is not drawn.
    if (cursor_ && data_.window_sec > 0) {
        const int x = x_of_window(*cursor_ / data_.window_sec);
        p.setPen(QPen(colour(WHITE), 1));
        p.drawLine(x, r.top(), x, r.bottom());
    }
}

}  // namespace gapwarden
