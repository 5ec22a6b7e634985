// The level plot of an input and its mix around a dropout.
#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "analysis/text/timecode.h"

class QPainter;

namespace gapwarden {

inline constexpr double PLOT_FLOOR_DB = -90.0;
inline constexpr double PLOT_LINE_DB = -60.0;  // near digital silence: the standard dead level

// What the level plot shows: window peaks of the input channel and of the
// mix over a stretch of a file, and the dropout inside it; or, at sample
// scale (a clipped stretch, a held sample), the input's samples themselves.
struct LevelPlotData {
    QString title;
    // What screen readers say of the plot: the dropout in words.
    QString description;
    std::vector<float> input_peaks;  // linear, full scale 1.0
    std::vector<float> mix_peaks;
    double window_sec = 0.02;
    double start_sec = 0.0;         // time of day of the first window (timecode axis)
    std::size_t dropout_first = 0;  // window indices within the stretch, end excluded
    std::size_t dropout_end = 0;
    FrameRate fps;
    double dead_line_db = PLOT_LINE_DB;  // the level the input counted as dead at

    // At sample scale: the input's samples, signed, full scale 1.0, one
    // point each. window_sec is then one sample's length, dropout_first and
    // dropout_end count samples (the finding's own), and there are no peaks.
    bool sample_scale = false;
    std::vector<float> input_samples;
    // Where the stretch shown starts in the sound that plays, in seconds:
    // the play cursor is drawn where the sound heard is on show.
    double play_offset_sec = 0.0;
    // The colour the finding is shaded in (a palette name); the accent when none.
    const char* shade = nullptr;
};

// A window peak in dBFS, held to the plot's floor (silence, NaN).
double peak_db(float peak);

// The level plot of the dropout inspector: two traces in dBFS from -90 to 0,
// the dropout shaded, a line at the dead level (-60 dBFS unless tuned), a
// timecode axis, and a play cursor. At sample scale: the input's waveform
// from -1 to +1 with dashed lines at full scale, the finding shaded, and an
// axis in milliseconds from the finding's start.
// Drawn in the window's palette. Without data it shows a message instead.
class LevelPlot : public QWidget {
public:
    explicit LevelPlot(QWidget* parent = nullptr);

    void set_data(LevelPlotData data);
    void set_message(const QString& text);
    // The play cursor, in seconds from the start of the stretch; none hides it.
    void set_cursor(std::optional<double> sec);

    bool has_data() const { return has_data_; }
    const std::optional<double>& cursor() const { return cursor_; }
    const QString& message() const { return message_; }
    const LevelPlotData& data() const { return data_; }

    // Where things are drawn, for the painting and for tests.
    QRect plot_rect() const;
    // Left edge of a window, or of a sample at sample scale (fractions allowed).
    int x_of_window(double window) const;
    int y_of_db(double db) const;
    // Where a sample's value (full scale 1.0) is drawn at sample scale.
    int y_of_sample(double value) const;
    // The label beside the dead-level line: "-60 dB", or the tuned level.
    QString dead_line_label() const;

    QSize sizeHint() const override { return {600, 220}; }
    QSize minimumSizeHint() const override { return {300, 100}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The points across the plot: windows, or samples at sample scale.
    std::size_t point_count() const;
    void paint_title(QPainter& p, const QRect& r, const std::vector<const char*>& legend) const;
    void paint_shade(QPainter& p, const QRect& r) const;
    void paint_db_grid(QPainter& p, const QRect& r) const;
    void paint_sample_grid(QPainter& p, const QRect& r) const;
    // Labels under the plot: timecodes at a few points from its start to
    // its end, or milliseconds at round steps from the finding's start.
    void paint_time_axis(QPainter& p, const QRect& r) const;
    void paint_tick(QPainter& p, const QRect& r, int x, const QString& label) const;
    void paint_peaks(QPainter& p, const std::vector<float>& peaks, const char* colour_name) const;
    void paint_samples(QPainter& p, const QRect& r) const;
    void paint_cursor(QPainter& p, const QRect& r) const;

    LevelPlotData data_;
    bool has_data_ = false;
    QString message_;
    std::optional<double> cursor_;
};

}  // namespace gapwarden
