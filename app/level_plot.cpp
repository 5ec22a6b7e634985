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

// The title and the legend share the top margin: the title on the left, the
// legend's entries from LEGEND_WIDTH before the plot's right edge.
constexpr int TITLE_TOP = 4;
constexpr int TITLE_HEIGHT = MARGIN_TOP - 6;
constexpr int LEGEND_WIDTH = 140;
constexpr int TITLE_GAP = 10;  // between the title and the legend
constexpr int LEGEND_ENTRY = 70;
constexpr int LEGEND_SWATCH_TOP = 10;
constexpr QSize LEGEND_SWATCH{14, 3};
constexpr int LEGEND_TEXT_GAP = 4;  // between the swatch and its name
// The labels left of the plot: right-aligned, LABEL_GAP short of it.
constexpr int LABEL_GAP = 6;
constexpr int LABEL_HEIGHT = 16;
// A grid label this close to the dead-level line's own is left out.
constexpr int LABEL_CLEARANCE = 14;
// The time axis: a tick below the plot, its label under it, a label for
// about every TICK_SPACING pixels.
constexpr int TICK_LENGTH = 4;
constexpr int TICK_SPACING = 130;
constexpr int MESSAGE_MARGIN_X = 16;
constexpr int MESSAGE_MARGIN_Y = 8;
constexpr double DB_GRID_STEP = 30.0;
constexpr double SAMPLE_GRID_STEP = 0.5;
constexpr int SHADE_ALPHA = 90;
// At sample scale, a sample wider than this many pixels is drawn as a dot.
constexpr double DOT_ABOVE_PX = 4.0;

// Input and mix traces: the input is what the dropout is about.
const char* const INPUT_COLOUR = TEXT_WARN;
const char* const MIX_COLOUR = TEXT_GOOD;

// A label right-aligned left of the plot, centred on y.
void paint_side_label(QPainter& p, int y, const QString& text) {
    p.drawText(QRect(0, y - LABEL_HEIGHT / 2, MARGIN_LEFT - LABEL_GAP, LABEL_HEIGHT), Qt::AlignRight | Qt::AlignVCenter,
               text);
}

void paint_dashed_line(QPainter& p, const QRect& r, int y) {
    QPen line(colour(TEXT_MAIN));
    line.setStyle(Qt::DashLine);
    p.setPen(line);
    p.drawLine(r.left(), y, r.right(), y);
}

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

std::size_t LevelPlot::point_count() const {
    return data_.sample_scale ? data_.input_samples.size() : data_.input_peaks.size();
}

int LevelPlot::x_of_window(double window) const {
    const QRect r = plot_rect();
    const double n = std::max<double>(1.0, static_cast<double>(point_count()));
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

int LevelPlot::y_of_sample(double value) const {
    const QRect r = plot_rect();
    const double t = (1.0 - std::clamp(value, -1.0, 1.0)) / 2.0;  // 0 at the top
    return r.top() + static_cast<int>(std::lround(t * (r.height() - 1)));
}

void LevelPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), colour(PANEL_BG));
    p.setFont(arial(8));
    if (!has_data_) {
        p.setPen(colour(TEXT_DIM));
        p.drawText(rect().adjusted(MESSAGE_MARGIN_X, MESSAGE_MARGIN_Y, -MESSAGE_MARGIN_X, -MESSAGE_MARGIN_Y),
                   Qt::AlignCenter | Qt::TextWordWrap, message_);
        return;
    }
    const QRect r = plot_rect();
    p.fillRect(r, colour(ROW_B));
    if (data_.sample_scale) {
        paint_title(p, r, {INPUT_COLOUR});
        paint_shade(p, r);
        paint_sample_grid(p, r);
    } else {
        paint_title(p, r, {INPUT_COLOUR, MIX_COLOUR});
        paint_shade(p, r);
        paint_db_grid(p, r);
    }
    paint_time_axis(p, r);
    // The traces: the mix first so the input is on top.
    p.setClipRect(r);
    if (data_.sample_scale) {
        paint_samples(p, r);
    } else {
        paint_peaks(p, data_.mix_peaks, MIX_COLOUR);
        paint_peaks(p, data_.input_peaks, INPUT_COLOUR);
    }
    paint_cursor(p, r);
}

void LevelPlot::paint_title(QPainter& p, const QRect& r, const std::vector<const char*>& legend) const {
    // Title on the left, legend on the right.
    p.setPen(colour(TEXT_MAIN));
    p.setFont(arial(9, true));
    const QRect title_rect(r.left(), TITLE_TOP, r.width() - LEGEND_WIDTH - TITLE_GAP, TITLE_HEIGHT);
    p.drawText(title_rect, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(data_.title, Qt::ElideMiddle, title_rect.width()));
    p.setFont(arial(8));
    int legend_x = r.right() - LEGEND_WIDTH;
    for (const char* colour_name : legend) {
        const bool input = colour_name == INPUT_COLOUR;
        p.fillRect(QRect(QPoint(legend_x, LEGEND_SWATCH_TOP), LEGEND_SWATCH), colour(colour_name));
        p.setPen(colour(TEXT_DIM));
        const int text_x = legend_x + LEGEND_SWATCH.width() + LEGEND_TEXT_GAP;
        p.drawText(QRect(text_x, TITLE_TOP, LEGEND_ENTRY - (text_x - legend_x), TITLE_HEIGHT),
                   Qt::AlignLeft | Qt::AlignVCenter, input ? QStringLiteral("Input") : QStringLiteral("Mix"));
        legend_x += LEGEND_ENTRY;
    }
}

void LevelPlot::paint_shade(QPainter& p, const QRect& r) const {
    // The finding, shaded across the whole height.
    if (data_.dropout_end <= data_.dropout_first) return;
    QColor shade = colour(data_.shade ? data_.shade : ACCENT);
    shade.setAlpha(SHADE_ALPHA);
    const int x0 = x_of_window(static_cast<double>(data_.dropout_first));
    const int x1 = std::max(x0 + 1, x_of_window(static_cast<double>(data_.dropout_end)));
    p.fillRect(QRect(QPoint(x0, r.top()), QPoint(x1 - 1, r.bottom())), shade);
}

void LevelPlot::paint_db_grid(QPainter& p, const QRect& r) const {
    // dB grid and labels; a grid label the dead-level line's own would
    // overlap is left out.
    const int dead_y = y_of_db(data_.dead_line_db);
    for (double db = 0.0; db >= PLOT_FLOOR_DB; db -= DB_GRID_STEP) {
        const int y = y_of_db(db);
        p.setPen(colour(BORDER));
        p.drawLine(r.left(), y, r.right(), y);
        if (std::abs(y - dead_y) < LABEL_CLEARANCE) continue;
        p.setPen(colour(TEXT_DIM));
        paint_side_label(p, y, QStringLiteral("%1 dB").arg(static_cast<int>(db)));
    }
    paint_dashed_line(p, r, dead_y);
    p.setPen(colour(TEXT_MAIN));
    paint_side_label(p, dead_y, dead_line_label());
}

void LevelPlot::paint_sample_grid(QPainter& p, const QRect& r) const {
    // Full scale dashed above and below, the zero line and halves between.
    for (double value = 1.0; value >= -1.0; value -= SAMPLE_GRID_STEP) {
        const int y = y_of_sample(value);
        const bool full_scale = std::abs(value) == 1.0;
        if (full_scale) {
            paint_dashed_line(p, r, y);
        } else {
            p.setPen(colour(BORDER));
            p.drawLine(r.left(), y, r.right(), y);
        }
        p.setPen(colour(full_scale ? TEXT_MAIN : TEXT_DIM));
        paint_side_label(p, y, value == 0.0 ? QStringLiteral("0") : QStringLiteral("%1").arg(value, 0, 'f', 1));
    }
}

void LevelPlot::paint_tick(QPainter& p, const QRect& r, int x, const QString& label) const {
    p.setPen(colour(BORDER));
    p.drawLine(x, r.bottom() + 1, x, r.bottom() + TICK_LENGTH);
    p.setPen(colour(TEXT_DIM));
    const int w = p.fontMetrics().horizontalAdvance(label) + TICK_LENGTH;
    const int left = std::clamp(x - w / 2, 0, width() - w);
    p.drawText(QRect(left, r.bottom() + TICK_LENGTH, w, MARGIN_BOTTOM - TICK_LENGTH), Qt::AlignCenter, label);
}

void LevelPlot::paint_time_axis(QPainter& p, const QRect& r) const {
    const auto n = static_cast<double>(point_count());
    const int ticks = std::max(2, r.width() / TICK_SPACING);
    if (!data_.sample_scale) {
        // Timecodes: the start, the end and a few between.
        for (int i = 0; i <= ticks; ++i) {
            const double point = n * i / ticks;
            paint_tick(p, r, x_of_window(point),
                       QString::fromStdString(format_tc(data_.start_sec + point * data_.window_sec, data_.fps)));
        }
        return;
    }
    // Milliseconds from the finding's start, at a round step: 1, 2 or 5
    // times a power of ten.
    const double ms_per_point = data_.window_sec * 1000.0;
    const double first_ms = -static_cast<double>(data_.dropout_first) * ms_per_point;
    const double end_ms = first_ms + n * ms_per_point;
    const double rough = (end_ms - first_ms) / ticks;
    if (!(rough > 0.0)) return;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (const double times : {1.0, 2.0, 5.0, 10.0}) {
        step = times * power;
        if (step >= rough / 2) break;
    }
    const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step))), 0, 3);
    for (double ms = std::ceil(first_ms / step) * step; ms <= end_ms + step * 1e-6; ms += step) {
        const double shown = std::abs(ms) < step * 1e-6 ? 0.0 : ms;
        paint_tick(p, r, x_of_window((ms - first_ms) / ms_per_point),
                   QStringLiteral("%1 ms").arg(shown, 0, 'f', decimals));
    }
}

void LevelPlot::paint_peaks(QPainter& p, const std::vector<float>& peaks, const char* colour_name) const {
    // One step per window.
    QPainterPath path;
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        const int y = y_of_db(peak_db(peaks[i]));
        const QPointF from(x_of_window(static_cast<double>(i)), y);
        const QPointF to(x_of_window(static_cast<double>(i + 1)), y);
        if (i == 0)
            path.moveTo(from);
        else
            path.lineTo(from);
        path.lineTo(to);
    }
    p.setPen(QPen(colour(colour_name), 1.5));
    p.drawPath(path);
}

void LevelPlot::paint_samples(QPainter& p, const QRect& r) const {
    const std::vector<float>& samples = data_.input_samples;
    if (samples.empty()) return;
    p.setPen(QPen(colour(INPUT_COLOUR), 1.5));
    const double px_per_sample = static_cast<double>(r.width()) / static_cast<double>(samples.size());
    if (px_per_sample < 1.0) {
        // More samples than pixels: each pixel's column spans its samples' lowest to highest.
        for (int x = r.left(); x <= r.right(); ++x) {
            const auto first = static_cast<std::size_t>((x - r.left()) / px_per_sample);
            const auto end = std::min(samples.size(), static_cast<std::size_t>((x + 1 - r.left()) / px_per_sample));
            if (first >= end) continue;
            const auto [low, high] = std::minmax_element(samples.begin() + static_cast<std::ptrdiff_t>(first),
                                                         samples.begin() + static_cast<std::ptrdiff_t>(end));
            p.drawLine(x, y_of_sample(*high), x, y_of_sample(*low));
        }
        return;
    }
    // A line through the samples, each at the middle of its place.
    QPainterPath path;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const QPointF at(x_of_window(static_cast<double>(i) + 0.5), y_of_sample(samples[i]));
        if (i == 0)
            path.moveTo(at);
        else
            path.lineTo(at);
    }
    p.drawPath(path);
    if (px_per_sample < DOT_ABOVE_PX) return;
    p.setBrush(colour(INPUT_COLOUR));
    for (std::size_t i = 0; i < samples.size(); ++i)
        p.drawEllipse(QPointF(x_of_window(static_cast<double>(i) + 0.5), y_of_sample(samples[i])), 1.5, 1.5);
    p.setBrush(Qt::NoBrush);
}

void LevelPlot::paint_cursor(QPainter& p, const QRect& r) const {
    if (!cursor_ || data_.window_sec <= 0) return;
    const double point = (*cursor_ - data_.play_offset_sec) / data_.window_sec;
    // The sound heard may lie outside the stretch shown.
    if (point < 0.0 || point > static_cast<double>(point_count())) return;
    const int x = x_of_window(point);
    p.setPen(QPen(colour(WHITE), 1));
    p.drawLine(x, r.top(), x, r.bottom());
}

}  // namespace gapwarden
