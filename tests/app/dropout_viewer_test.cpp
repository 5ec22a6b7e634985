// The dropout inspector: the level plot as drawn, the pane reading a region
// on its worker, cancelling, changed and vanished files, what would be sent
// to the audio output, playing it by keyboard, the play cursor against the
// output's clock, and outputs that come and go.

#include <cmath>
#include <filesystem>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "analysis/analyse/region_peaks.h"
#include "analysis/measure/detection.h"
#include "app/level_plot.h"
#include "app/palette.h"
#include "app_fixtures.h"
#include "record_texts.h"

using namespace gapwarden;
namespace fs = std::filesystem;

namespace {

constexpr int RATE = 8000;

std::size_t frames(double sec) { return static_cast<std::size_t>(sec * RATE); }

// Four channels of tone (mix on 1-2), channel 3 silenced from gap_at for gap_sec.
test::Samples take_samples(double seconds, double gap_at, double gap_sec) {
    test::Samples s = test::Samples::zeros(frames(seconds), 4);
    for (std::size_t c = 0; c < 4; ++c)
        s.tone(c, 0, frames(seconds), 0.25 * static_cast<double>(c + 1) / 4.0, 200.0 + 110.0 * static_cast<double>(c),
               RATE);
    s.silence(2, frames(gap_at), frames(gap_sec));
    return s;
}

// take_samples as float samples, so what is read back is exactly what was written.
void write_take(const fs::path& path, double seconds, double gap_at, double gap_sec, std::uint64_t time_reference = 0,
                const std::string& ixml = "") {
    test::WavSpec spec;
    spec.sample_rate = RATE;
    spec.encoding = test::Encoding::float32;
    if (time_reference) spec.after_data.push_back(test::bext_chunk(time_reference));
    if (!ixml.empty()) spec.after_data.push_back(test::ixml_chunk(ixml));
    test::write_wav(path, spec, take_samples(seconds, gap_at, gap_sec));
}

// The rows of a column, top to bottom, where a colour is drawn.
std::vector<int> rows_with(const QImage& image, int x, const QColor& colour) {
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y)
        if (image.pixelColor(x, y) == colour) rows.push_back(y);
    return rows;
}

// An audio output whose presence, refusals, clock and endings the test
// decides: test machines often have no audio at all, and a real one's clock
// cannot be set.
struct FakeAudio {
    bool available = true;
    QString refuse;  // why start fails; empty: it starts
    double heard = 0.0;
    int starts = 0;
    std::size_t last_samples = 0;
    int last_rate = 0;
    bool running = false;
    int ready_rate = 0;  // the rate it was told to get ready at; 0 once let go
    AudioOutput::Ended ended;
};

class FakePlayback : public Playback {
public:
    explicit FakePlayback(std::shared_ptr<FakeAudio> audio) : audio_(std::move(audio)) { audio_->running = true; }
    ~FakePlayback() override { audio_->running = false; }
    double heard_sec() const override { return audio_->heard; }

private:
    std::shared_ptr<FakeAudio> audio_;
};

class FakeAudioOutput : public AudioOutput {
public:
    explicit FakeAudioOutput(std::shared_ptr<FakeAudio> audio) : audio_(std::move(audio)) {}
    bool available() override { return audio_->available; }
    void keep_ready(int sample_rate) override { audio_->ready_rate = sample_rate; }
    void let_go() override { audio_->ready_rate = 0; }
    std::unique_ptr<Playback> start(std::vector<float> samples, int sample_rate, Ended ended,
                                    QString& problem) override {
        ++audio_->starts;
        if (!audio_->refuse.isEmpty()) {
            problem = audio_->refuse;
            return nullptr;
        }
        audio_->last_samples = samples.size();
        audio_->last_rate = sample_rate;
        audio_->heard = 0.0;
        audio_->ended = std::move(ended);
        return std::make_unique<FakePlayback>(audio_);
    }

private:
    std::shared_ptr<FakeAudio> audio_;
};

// Four channels of tone at 16 bits; with faults, Ch 3 clipped for 40
// samples from 1 s, Ch 4 held at 0.3 for 10 samples from 2 s and every
// channel silent for 3 ms (24 samples) from 3 s.
void write_faulty_take(const fs::path& path, bool faults) {
    test::Samples s = test::Samples::zeros(frames(4.0), 4);
    for (std::size_t c = 0; c < 4; ++c) s.tone(c, 0, frames(4.0), 0.4, 200.0 + 110.0 * static_cast<double>(c), RATE);
    if (faults) {
        s.fill(2, frames(1.0), 40, 1.0);
        s.fill(3, frames(2.0), 10, 0.3);
        for (std::size_t c = 0; c < 4; ++c) s.silence(c, frames(3.0), 24);
    }
    test::WavSpec spec;
    spec.sample_rate = RATE;
    test::write_wav(path, spec, s);
}

// A finding of write_faulty_take as the inspector shows it at sample scale.
struct SampleScaleCase {
    FindingKind kind;
    std::size_t first;   // the finding's first frame
    std::size_t length;  // its samples
    double level;        // the waveform inside it
    const char* shade;
    QString description;
    QString gone;  // the message once the file no longer holds it

    std::size_t margin() const { return std::max<std::size_t>(length, 32); }
    double middle() const { return static_cast<double>(margin()) + static_cast<double>(length) / 2; }
    QString name() const { return QString::fromLatin1(finding_kind_label(kind)); }
};

const std::vector<SampleScaleCase>& sample_scale_cases() {
    static const std::vector<SampleScaleCase> cases = {
        {FindingKind::clipping, frames(1.0), 40, 1.0, FAULT_CLIPPING,
         QStringLiteral("Ch 3, A001.WAV: clipping from 00:00:01:00 to 00:00:01:00, 40 samples clipped, longest run "
                        "40, peak 0.0 dBFS"),
         QStringLiteral("A001.WAV has changed since the scan: the clipped stretch is no longer there.")},
        {FindingKind::held_sample, frames(2.0), 10, 0.3, FAULT_HELD_SAMPLE,
         QStringLiteral("Ch 4, A001.WAV: held sample from 00:00:02:00 to 00:00:02:00, 10 samples held at -10.5 dBFS"),
         QStringLiteral("A001.WAV has changed since the scan: the held sample is no longer there.")},
        {FindingKind::write_gap, frames(3.0), 24, 0.0, FAULT_WRITE_GAP,
         QStringLiteral("All channels, A001.WAV: write gap from 00:00:03:00 to 00:00:03:00, 24 samples of digital "
                        "silence on every channel"),
         QStringLiteral("A001.WAV has changed since the scan: the write gap is no longer there.")},
    };
    return cases;
}

// The plot's data and picture: the finding's samples with their margin,
// shaded in the kind's colour laid over the ground, the input at its level.
void check_sample_scale_plot(LevelPlot* plot, const SampleScaleCase& c) {
    const LevelPlotData& data = plot->data();
    QVERIFY2(data.sample_scale, qPrintable(c.name()));
    QCOMPARE(data.dropout_first, c.margin());
    QCOMPARE(data.dropout_end, c.margin() + c.length);
    QCOMPARE(data.input_samples.size(), c.length + 2 * c.margin());
    QCOMPARE(data.window_sec, 1.0 / RATE);
    QVERIFY(data.title.startsWith(c.name()));
    QCOMPARE(data.description, c.description);
    QCOMPARE(plot->accessibleDescription(), c.description);

    const QImage image = plot->grab().toImage();
    const int inside = plot->x_of_window(c.middle());
    const int empty_y = plot->y_of_sample(-0.9);  // below the tone, between grid lines
    QCOMPARE(image.pixelColor(plot->x_of_window(2.5), empty_y), colour(ROW_B));
    const QColor shaded = image.pixelColor(inside, empty_y);
    const QColor kind = colour(c.shade);
    const QColor ground = colour(ROW_B);
    const auto blend = [](int over, int under) { return (over * 90 + under * (255 - 90)) / 255; };
    QVERIFY2(std::abs(shaded.red() - blend(kind.red(), ground.red())) <= 2 &&
                 std::abs(shaded.green() - blend(kind.green(), ground.green())) <= 2 &&
                 std::abs(shaded.blue() - blend(kind.blue(), ground.blue())) <= 2,
             qPrintable(c.name() + QLatin1Char(' ') + shaded.name()));
    // Inside, the input is drawn at its one level only.
    const std::vector<int> trace = rows_with(image, inside, colour(TEXT_WARN));
    QVERIFY2(!trace.empty(), qPrintable(c.name()));
    for (const int y : trace)
        QVERIFY2(std::abs(y - plot->y_of_sample(c.level)) <= 2,
                 qPrintable(QStringLiteral("%1: %2").arg(c.name()).arg(y)));
}

// The sound: the finding with half a second each side, and the cursor drawn
// only while the sound heard is on show.
void check_sample_scale_play(DropoutViewer* inspector, FakeAudio& audio, const SampleScaleCase& c) {
    const RegionPeaks& region = *inspector->region();
    QVERIFY(region.first_frame <= c.first - frames(0.5) && region.first_frame + frames(0.03) > c.first - frames(0.5));
    QVERIFY(region.end_frame >= c.first + c.length + frames(0.5));
    inspector->play_button()->click();
    QCOMPARE(audio.last_samples, 2 * region.input_samples.size());
    LevelPlot* plot = inspector->plot();
    const int inside = plot->x_of_window(c.middle());
    QTRY_VERIFY(plot->cursor().has_value());
    QVERIFY(rows_with(plot->grab().toImage(), inside, colour(WHITE)).empty());
    audio.heard = plot->data().play_offset_sec + c.middle() / RATE;
    QTRY_COMPARE(plot->cursor(), std::optional<double>(audio.heard));
    QCOMPARE(plot->grab().toImage().pixelColor(inside, plot->y_of_sample(-0.95)), colour(WHITE));
    inspector->play_button()->click();
    QVERIFY(!audio.running);
}

struct Window : test::Window {
    // Scans folder and waits for the scan to end.
    void scan(const fs::path& folder, const QString& fps = QStringLiteral("25")) {
        test::Window::scan(folder, fps);
        WAIT_FOR_SCAN(*this);
    }
    void select(int row) { probe.tree()->setCurrentIndex(probe.cell(row, 0)); }
    // The inspector's sound goes to a fake output.
    std::shared_ptr<FakeAudio> fake_audio() {
        auto audio = std::make_shared<FakeAudio>();
        probe.inspector()->set_audio_output(std::make_unique<FakeAudioOutput>(audio));
        return audio;
    }
    // Scans a take with one dropout, selects it and shows it in the inspector.
    void inspect_one(const test::TempDir& dir) {
        write_take(dir.file("A001.WAV"), 4.0, 1.0, 0.6);
        QVERIFY(show());
        QApplication::setActiveWindow(&app);
        QVERIFY(QTest::qWaitForWindowActive(&app));
        scan(dir.path());
        select(0);
        probe.btn_inspect()->click();
        QTRY_VERIFY_WITH_TIMEOUT(probe.inspector()->plot()->has_data(), 10000);
    }
};

}  // namespace

class InspectorTest : public QObject {
    Q_OBJECT

private slots:
    // A tuned dead level moves the dashed line and its label with it; the
    // standard one stays at -60 dB.
    void dead_line_at_the_tuned_level() {
        LevelPlot plot;
        plot.resize(700, 240);
        LevelPlotData data;
        data.input_peaks.assign(200, 0.5f);
        data.mix_peaks.assign(200, 0.5f);
        QCOMPARE((LevelPlot{}.dead_line_label()), QStringLiteral("-60 dB"));
        data.dead_line_db = peak_db(level_gain(-66.0));
        plot.set_data(data);
        QCOMPARE(plot.dead_line_label(), QStringLiteral("-66 dB"));
        const QImage image = plot.grab().toImage();
        const QRect r = plot.plot_rect();
        int dashes = 0;
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.pixelColor(x, plot.y_of_db(-66.0)) == colour(TEXT_MAIN)) ++dashes;
        QVERIFY2(dashes > r.width() / 4, qPrintable(QString::number(dashes)));
    }

    void plot_shows_the_dropout_where_it_is() {
        test::TempDir dir;
        const fs::path file = dir.file("take.wav");
        write_take(file, 6.0, 2.5, 0.8, std::uint64_t{RATE} * 3600);  // 01:00:00:00 at the start
        DropoutRecord record =
            test::make_record("take.wav", 3, "Boom", 2.5, 0.8, std::uint64_t{RATE} * 3600, 25.0, RATE);
        record.source = file;
        record.mix = {{file, 0}, {file, 1}};  // the recorder's layout
        const RegionPeaks region = read_dropout_region(record, 2.0);

        LevelPlot plot;
        plot.resize(700, 240);
        plot.set_data(plot_data(region, record));
        const LevelPlotData& data = plot.data();
        // 0.5 s .. 5.3 s of the file: the dropout starts 2 s in.
        QCOMPARE(data.dropout_first, std::size_t{100});
        QCOMPARE(data.dropout_end, std::size_t{140});
        QCOMPARE(data.start_sec, 3600.5);
        QVERIFY(data.title.contains(QStringLiteral("Boom")) && data.title.contains(QStringLiteral("take.wav")));
        // The title is one line whatever the names hold.
        DropoutRecord odd = record;
        odd.track_name = "Bo\nom";
        odd.file = "ta\x1b[2Jke.wav";
        QCOMPARE(plot_data(region, odd).title, QString::fromUtf8("Bo\\nom (Ch 3)  \u2014  ta\\x1b[2Jke.wav"));
        // Screen readers hear the dropout: track, file, start and end
        // timecode and the lowest level in it (the float gap is exact zeros).
        QCOMPARE(plot.accessibleDescription(),
                 QStringLiteral("Boom (Ch 3), take.wav: dropout from 01:00:02:12 to 01:00:03:07, "
                                "lowest level digital silence"));
        DropoutRecord quiet = record;
        quiet.first_frame -= RATE / 5;  // 0.2 s of tone at the start of the span
        quiet.end_frame = quiet.first_frame + RATE / 10;
        const LevelPlotData louder = plot_data(read_dropout_region(quiet, 2.0), quiet);
        // Channel 3's tone peaks at 0.1875: -14.5 dBFS.
        QCOMPARE(louder.description, QStringLiteral("Boom (Ch 3), take.wav: dropout from 01:00:02:08 to 01:00:02:10, "
                                                    "lowest level -14.5 dBFS"));

        const QImage image = plot.grab().toImage();
        const QRect r = plot.plot_rect();
        const int line_y = plot.y_of_db(-60.0);
        const int inside = plot.x_of_window(120.5);
        const int before = plot.x_of_window(50.5);
        const int after = plot.x_of_window(180.5);
        // Shaded inside the span, plain outside it, at a height no trace reaches.
        const int empty_y = plot.y_of_db(-75.0);
        const QColor shaded = image.pixelColor(inside, empty_y);
        QCOMPARE(image.pixelColor(before, empty_y), colour(ROW_B));
        QCOMPARE(image.pixelColor(after, empty_y), colour(ROW_B));
        QVERIFY2(shaded.red() > colour(ROW_B).red() + 40 && shaded.green() <= colour(ROW_B).green(),
                 qPrintable(shaded.name()));
        // The span's edges are where the windows put them.
        QVERIFY(image.pixelColor(plot.x_of_window(100) + 1, empty_y) == shaded);
        QVERIFY(image.pixelColor(plot.x_of_window(100) - 2, empty_y) != shaded);

        // The input trace: above the -60 dB line outside, on the floor inside.
        const QColor input = colour(TEXT_WARN);
        const QColor mix = colour(TEXT_GOOD);
        for (int x : {before, after}) {
            const std::vector<int> ys = rows_with(image, x, input);
            QVERIFY(!ys.empty());
            QVERIFY2(ys.back() < line_y, qPrintable(QString::number(ys.back())));
        }
        const std::vector<int> dead = rows_with(image, inside, input);
        QVERIFY(!dead.empty());
        QVERIFY(dead.front() > line_y);
        QVERIFY(dead.back() >= plot.y_of_db(-90.0) - 1 && dead.back() <= r.bottom());
        // The mix goes on above the line through the dropout.
        const std::vector<int> live = rows_with(image, inside, mix);
        QVERIFY(!live.empty());
        QVERIFY(live.back() < line_y);
        // The -60 dB line runs across where no trace is.
        QVERIFY(image.pixelColor(plot.x_of_window(10.3), line_y) == colour(TEXT_MAIN) ||
                image.pixelColor(plot.x_of_window(10.8), line_y) == colour(TEXT_MAIN));
    }

    void level_in_dbfs() {
        QCOMPARE(peak_db(1.0f), 0.0);
        QVERIFY(std::abs(peak_db(0.001f) - -60.0) < 1e-4);
        QCOMPARE(peak_db(0.0f), -90.0);
        QCOMPARE(peak_db(1e-9f), -90.0);
        QCOMPARE(peak_db(std::nanf("")), -90.0);
    }

    void play_buffer_holds_the_region_samples() {
        test::TempDir dir;
        const fs::path file = dir.file("take.wav");
        write_take(file, 4.0, 1.5, 0.5);
        const RegionPeaks region = read_region(file, 2, 1.0, 2.5);
        QCOMPARE(region.first_frame, frames(1.0));

        // What the file holds, as written (float samples), from the region's start.
        const test::Samples expected = take_samples(4.0, 1.5, 0.5);

        for (PlaySource source : {PlaySource::input, PlaySource::mix}) {
            const std::vector<float> out = play_samples(region, source);
            QCOMPARE(out.size(), 2 * (frames(2.5) - frames(1.0)));
            for (std::size_t i = 0; i < out.size() / 2; i += 37) {
                const std::size_t frame = frames(1.0) + i;
                const auto left = static_cast<float>(expected.at(frame, source == PlaySource::input ? 2 : 0));
                const auto right = static_cast<float>(expected.at(frame, source == PlaySource::input ? 2 : 1));
                QCOMPARE(out[2 * i], left);
                QCOMPARE(out[2 * i + 1], right);
            }
        }
        // The input is silent inside the dropout, the mix is not.
        const std::size_t in_gap = frames(1.7) - frames(1.0);
        float input_peak = 0, mix_peak = 0;
        const std::vector<float> input = play_samples(region, PlaySource::input);
        const std::vector<float> mix = play_samples(region, PlaySource::mix);
        for (std::size_t i = in_gap; i < in_gap + 400; ++i) {
            input_peak = std::max(input_peak, std::abs(input[2 * i]));
            mix_peak = std::max(mix_peak, std::abs(mix[2 * i]));
        }
        QCOMPARE(input_peak, 0.0f);
        QVERIFY(mix_peak > 0.05f);
    }

    void pane_opens_closed_by_default_and_reads_the_selection() {
        test::TempDir dir;
        write_take(dir.file("day1/A001.WAV"), 6.0, 1.0, 0.6);
        write_take(dir.file("day1/A002.WAV"), 6.0, 3.0, 1.2);
        Window w;
        QVERIFY(w.show());
        DropoutViewer* inspector = w.probe.inspector();
        QVERIFY(!inspector->isVisible());
        QCOMPARE(inspector->accessibleName(), QStringLiteral("DROPOUT INSPECTOR"));
        QCOMPARE(inspector->play_button()->accessibleName(), QStringLiteral("Play"));
        w.scan(dir.path());
        QCOMPARE(w.probe.table()->rowCount(), 2);

        w.select(0);
        QVERIFY(!inspector->loading());  // closed: nothing is read
        w.probe.btn_inspect()->click();
        QVERIFY(inspector->isVisible());
        QTRY_VERIFY(inspector->plot()->has_data());
        QVERIFY(inspector->plot()->data().title.contains(QStringLiteral("A001.WAV")));

        // A second selection right after the first: only the second shows.
        w.select(1);
        QVERIFY(inspector->loading());
        w.select(0);
        w.select(1);
        QTRY_VERIFY_WITH_TIMEOUT(!inspector->loading(), 10000);
        QVERIFY(inspector->plot()->has_data());
        QVERIFY(inspector->plot()->data().title.contains(QStringLiteral("A002.WAV")));
        QCOMPARE(inspector->plot()->data().dropout_end - inspector->plot()->data().dropout_first, std::size_t{60});

        // Closed again with its own button.
        inspector->close_button()->click();
        QVERIFY(!inspector->isVisible());
        QVERIFY(!w.probe.btn_inspect()->isChecked());
    }

    // Under "auto" each file's timecodes count at its own rate, and so does
    // the plot's axis: the same labels as the row's start and end.
    void plot_axis_counts_at_the_rate_of_the_file() {
        test::TempDir dir;
        const auto speed = [](const char* rate, const char* flag) {
            return std::string("<BWFXML><SPEED><TIMECODE_RATE>") + rate + "</TIMECODE_RATE><TIMECODE_FLAG>" + flag +
                   "</TIMECODE_FLAG></SPEED></BWFXML>";
        };
        write_take(dir.file("A001.WAV"), 5.0, 1.0, 0.6, 0, speed("24/1", "NDF"));
        write_take(dir.file("A002.WAV"), 5.0, 1.0, 0.6, 0, speed("30000/1001", "DF"));
        write_take(dir.file("A003.WAV"), 5.0, 1.0, 0.6);
        Window w;
        QVERIFY(w.show());
        w.scan(dir.path(), QStringLiteral("auto"));
        QCOMPARE(w.probe.table()->rowCount(), 3);
        w.probe.btn_inspect()->click();
        DropoutViewer* inspector = w.probe.inspector();
        struct Case {
            int row;
            std::uint32_t base;  // frames in a timecode second
            bool video_rate;     // n x 1000/1001
            bool drop_frame;
        };
        for (const Case& c : {Case{0, 24, false, false}, Case{1, 30, true, true}, Case{2, 25, false, false}}) {
            w.select(c.row);
            QTRY_VERIFY_WITH_TIMEOUT(!inspector->loading() && inspector->plot()->has_data(), 10000);
            const FrameRate& used = inspector->plot()->data().fps;
            QCOMPARE(used.base(), c.base);
            QCOMPARE(used.is_video_rate(), c.video_rate);
            QCOMPARE(used.drop_frame(), c.drop_frame);
            const DropoutRecord& record = w.probe.table()->record(c.row);
            QCOMPARE(format_tc(record.time.seconds(record.first_frame), used), record.start_tc());
        }
    }

    void changed_or_vanished_file_shows_a_message() {
        test::TempDir dir;
        write_take(dir.file("A001.WAV"), 5.0, 1.0, 0.6);
        write_take(dir.file("A002.WAV"), 5.0, 2.0, 0.6);
        Window w;
        QVERIFY(w.show());
        w.scan(dir.path());
        w.probe.btn_inspect()->click();
        DropoutViewer* inspector = w.probe.inspector();

        // A001 rewritten without its dropout, A002 deleted.
        test::Samples alive = test::Samples::zeros(frames(5.0), 4);
        for (std::size_t c = 0; c < 4; ++c) alive.tone(c, 0, frames(5.0), 0.3, 300.0, RATE);
        test::WavSpec spec;
        spec.sample_rate = RATE;
        test::write_wav(dir.file("A001.WAV"), spec, alive);
        fs::remove(dir.path() / "A002.WAV");

        w.select(0);
        QTRY_VERIFY_WITH_TIMEOUT(!inspector->loading(), 10000);
        QVERIFY(!inspector->plot()->has_data());
        QVERIFY2(inspector->plot()->message().contains(QStringLiteral("A001.WAV has changed since the scan")),
                 qPrintable(inspector->plot()->message()));
        QVERIFY(!inspector->play_button()->isEnabled());

        w.select(1);
        QTRY_VERIFY_WITH_TIMEOUT(!inspector->loading(), 10000);
        QVERIFY(!inspector->plot()->has_data());
        QVERIFY2(inspector->plot()->message().startsWith(
                     QStringLiteral("Cannot show this dropout: A002.WAV could not be read")),
                 qPrintable(inspector->plot()->message()));
    }

    // A clipped stretch, a write gap and a held sample are shown at sample
    // scale: their samples with as many again each side (32 at least),
    // shaded in their kind's colour, the waveform pinned at full scale
    // inside the clip, at zero inside the gap and flat inside the held
    // stretch. What plays is the finding with half a
    // second each side; the cursor shows only while the sound heard is on
    // show. A file changed since says which finding has gone.
    void faults_in_the_samples_at_sample_scale() {
        test::TempDir dir;
        write_faulty_take(dir.file("A001.WAV"), true);
        Window w;
        const std::shared_ptr<FakeAudio> audio = w.fake_audio();
        QVERIFY(w.show(QSize(1100, 720)));
        w.scan(dir.path());
        QCOMPARE(w.probe.table()->rowCount(), 3);
        w.probe.btn_inspect()->click();
        DropoutViewer* inspector = w.probe.inspector();
        const auto row_of = [&](FindingKind kind) {
            for (int row = 0; row < w.probe.table()->rowCount(); ++row)
                if (w.probe.tree()->model()->index(row, 6).data().toString() ==
                    QString::fromLatin1(finding_kind_label(kind)))
                    return row;
            return -1;
        };
        for (const SampleScaleCase& c : sample_scale_cases()) {
            w.select(row_of(c.kind));
            QTRY_VERIFY_WITH_TIMEOUT(!inspector->loading() && inspector->plot()->has_data(), 10000);
            check_sample_scale_plot(inspector->plot(), c);
            if (QTest::currentTestFailed()) return;
            check_sample_scale_play(inspector, *audio, c);
            if (QTest::currentTestFailed()) return;
        }

        // Written again without them: each finding is said to have gone.
        write_faulty_take(dir.file("A001.WAV"), false);
        for (const SampleScaleCase& c : sample_scale_cases()) {
            w.select(-1);
            w.select(row_of(c.kind));
            QTRY_VERIFY_WITH_TIMEOUT(!inspector->loading(), 10000);
            QVERIFY(!inspector->plot()->has_data());
            QVERIFY2(inspector->plot()->message().startsWith(c.gone), qPrintable(inspector->plot()->message()));
        }
    }

    // Without an audio output Play stays pressable (it used to be greyed
    // out for good): pressing it looks for an output again and says why
    // nothing sounds; an output that appeared since is found then, or when
    // the inspector is opened.
    void audio_output_found_when_play_is_pressed_or_the_inspector_opens() {
        test::TempDir dir;
        Window w;
        const std::shared_ptr<FakeAudio> audio = w.fake_audio();
        audio->available = false;
        w.inspect_one(dir);
        DropoutViewer* inspector = w.probe.inspector();
        QVERIFY(inspector->play_button()->isEnabled());
        QVERIFY(inspector->play_button()->toolTip().contains(QStringLiteral("No audio output")));
        inspector->play_button()->click();
        QVERIFY(!inspector->playing());
        QCOMPARE(audio->starts, 0);
        QCOMPARE(inspector->audio_problem(),
                 QStringLiteral("Cannot play: no audio output is available on this system."));
        QVERIFY(inspector->plot()->has_data());

        // The sound server is started: the next Play finds it.
        audio->available = true;
        inspector->play_button()->click();
        QVERIFY(inspector->playing());
        QCOMPARE(audio->starts, 1);
        QCOMPARE(inspector->audio_problem(), QString());
        inspector->play_button()->click();
        QVERIFY(!inspector->playing());

        // Gone while the inspector was closed, back before it opens again.
        w.probe.btn_inspect()->click();
        audio->available = false;
        w.probe.btn_inspect()->click();
        QVERIFY(inspector->play_button()->toolTip().contains(QStringLiteral("No audio output")));
        w.probe.btn_inspect()->click();
        audio->available = true;
        w.probe.btn_inspect()->click();
        QCOMPARE(inspector->play_button()->toolTip(), QStringLiteral("Play the stretch shown (Space)"));
    }

    // An output that refuses to start, or stops mid-play (a sound server
    // that goes away), never leaves Play silently dead: the inspector says
    // why, and the next Play tries again.
    void audio_failures_are_said_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("said");
        QTest::newRow("refused at the start") << "start"
                                              << "Cannot play: the sound server is not answering.";
        QTest::newRow("gone mid-play") << "mid-play"
                                       << "Playing stopped: the sound server is not answering.";
        QTest::newRow("played to its end") << "end"
                                           << "";
    }

    void audio_failures_are_said() {
        QFETCH(QString, failure);
        QFETCH(QString, said);
        test::TempDir dir;
        Window w;
        const std::shared_ptr<FakeAudio> audio = w.fake_audio();
        w.inspect_one(dir);
        DropoutViewer* inspector = w.probe.inspector();
        const QString why = QStringLiteral("the sound server is not answering");
        if (failure == "start") audio->refuse = why;
        inspector->play_button()->click();
        QCOMPARE(audio->starts, 1);
        if (failure != "start") {
            QVERIFY(inspector->playing());
            audio->ended(failure == "end" ? QString() : why);
        }
        QTRY_VERIFY(!inspector->playing());
        QVERIFY(!audio->running);
        QCOMPARE(inspector->audio_problem(), said);
        QVERIFY(!inspector->plot()->cursor());
        QCOMPARE(inspector->play_button()->accessibleName(), QStringLiteral("Play"));

        // The server is back: Play plays, and the reason goes.
        audio->refuse.clear();
        QVERIFY(inspector->play_button()->isEnabled());
        inspector->play_button()->click();
        QVERIFY(inspector->playing());
        QCOMPARE(audio->starts, 2);
        QCOMPARE(inspector->audio_problem(), QString());
    }

    // Play hands the sound to the output at once, and the cursor is where
    // the output's clock says the sound being heard is: the clock alone
    // moves it, however long the window waits.
    void play_cursor_follows_the_output_clock() {
        test::TempDir dir;
        Window w;
        const std::shared_ptr<FakeAudio> audio = w.fake_audio();
        w.inspect_one(dir);
        DropoutViewer* inspector = w.probe.inspector();
        const RegionPeaks& region = *inspector->region();
        // The output was made ready when the stretch was shown, before Play.
        QCOMPARE(audio->ready_rate, RATE);
        QCOMPARE(audio->starts, 0);
        inspector->play_button()->click();
        QCOMPARE(audio->starts, 1);
        QCOMPARE(audio->last_samples, 2 * region.input_samples.size());
        QCOMPARE(audio->last_rate, RATE);
        QCOMPARE(inspector->plot()->cursor(), std::optional<double>(0.0));
        QTest::qWait(200);
        QCOMPARE(inspector->plot()->cursor(), std::optional<double>(0.0));
        for (const double heard : {0.04, 0.75, 2.5}) {
            audio->heard = heard;
            QTRY_COMPARE(inspector->plot()->cursor(), std::optional<double>(heard));
        }
        QCOMPARE(inspector->play_button()->accessibleName(), QStringLiteral("Stop"));
        inspector->play_button()->click();
        QVERIFY(!audio->running);
        QVERIFY(!inspector->plot()->cursor());
        // Closing the inspector mid-play stops the sound and lets the output go.
        inspector->play_button()->click();
        QVERIFY(audio->running);
        w.probe.btn_inspect()->click();
        QVERIFY(!audio->running);
        QCOMPARE(audio->ready_rate, 0);
    }

    // Where this machine has an audio output: the system output plays a
    // stretch, its clock runs from the start and never ahead of the time
    // passed, and it ends by itself. Elsewhere the fake output's tests
    // above stand for it.
    void system_output_clock_runs_with_the_sound() {
        std::unique_ptr<AudioOutput> output = make_system_audio_output();
        if (!output->available()) QSKIP("no audio output on this machine");
        std::vector<float> samples(2 * 48000 / 2);  // half a second of stereo
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.2f * static_cast<float>(std::sin(static_cast<double>(i / 2) * 0.05));
        bool ended = false;
        QString problem = QStringLiteral("not told");
        QString refused;
        QElapsedTimer since;
        since.start();
        std::unique_ptr<Playback> playback = output->start(
            samples, 48000,
            [&](const QString& why) {
                ended = true;
                problem = why;
            },
            refused);
        QVERIFY2(playback, qPrintable(refused));
        double last = 0.0;
        QTRY_VERIFY_WITH_TIMEOUT(playback->heard_sec() > 0.0, 10000);
        while (!ended && since.elapsed() < 10000) {
            const double heard = playback->heard_sec();
            QVERIFY(heard >= last);
            // Nothing is heard before it was handed over.
            QVERIFY2(heard <= static_cast<double>(since.elapsed()) / 1000.0 + 0.5, qPrintable(QString::number(heard)));
            last = heard;
            QTest::qWait(20);
        }
        QVERIFY(ended);
        QCOMPARE(problem, QString());
        QVERIFY(last > 0.3);
    }

    // Esc stops the audition, wherever the focus is in the window.
    void escape_stops_the_audition() {
        test::TempDir dir;
        Window w;
        const std::shared_ptr<FakeAudio> audio = w.fake_audio();
        w.inspect_one(dir);
        DropoutViewer* inspector = w.probe.inspector();
        inspector->play_button()->click();
        QVERIFY(inspector->playing());
        w.probe.folder()->setFocus();
        QTest::keyClick(&w.app, Qt::Key_Escape);
        QVERIFY(!inspector->playing());
        QCOMPARE(audio->starts, 1);
    }

    // Space plays from the table (with the inspector closed, it opens for
    // the selected dropout) and from the plot, and the Play button presses
    // itself; on the Input or Mix choice and on the Inspector toggle it is
    // theirs: it makes the choice or flips the toggle, and never plays.
    void space_plays_from_the_table_and_the_plot_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("inspector_open");
        QTest::addColumn<bool>("plays");
        QTest::newRow("table, inspector closed") << "table" << false << true;
        QTest::newRow("table") << "table" << true << true;
        QTest::newRow("plot") << "plot" << true << true;
        QTest::newRow("Play button") << "play" << true << true;
        QTest::newRow("Input choice") << "input" << true << false;
        QTest::newRow("Mix choice") << "mix" << true << false;
        QTest::newRow("Inspector toggle") << "inspector" << true << false;
    }

    void space_plays_from_the_table_and_the_plot() {
        QFETCH(QString, focus);
        QFETCH(bool, inspector_open);
        QFETCH(bool, plays);
        test::TempDir dir;
        Window w;
        const std::shared_ptr<FakeAudio> audio = w.fake_audio();
        w.inspect_one(dir);
        DropoutViewer* inspector = w.probe.inspector();
        if (!inspector_open) w.probe.btn_inspect()->click();
        QCOMPARE(inspector->isVisible(), inspector_open);
        QWidget* target = focus == "table"       ? static_cast<QWidget*>(w.probe.tree())
                          : focus == "input"     ? static_cast<QWidget*>(inspector->input_button())
                          : focus == "mix"       ? static_cast<QWidget*>(inspector->mix_button())
                          : focus == "play"      ? static_cast<QWidget*>(inspector->play_button())
                          : focus == "inspector" ? static_cast<QWidget*>(w.probe.btn_inspect())
                                                 : static_cast<QWidget*>(inspector->plot());
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());
        const std::vector<DropoutRecord> rows = w.probe.results();

        if (!plays) {
            QTest::keyClick(target, Qt::Key_Space);
            QTest::qWait(50);
            QVERIFY(!inspector->playing());
            QCOMPARE(audio->starts, 0);
            if (focus == "inspector") {
                QVERIFY(!w.probe.btn_inspect()->isChecked());
                QVERIFY(!inspector->isVisible());
            } else {
                QVERIFY(static_cast<QAbstractButton*>(target)->isChecked());
                QCOMPARE(inspector->play_source(), focus == "mix" ? PlaySource::mix : PlaySource::input);
            }
            return;
        }
        const PlaySource source = inspector->play_source();
        QTest::keyClick(target, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(inspector->playing(), 10000);
        QVERIFY(inspector->isVisible());
        QCOMPARE(audio->starts, 1);
        QCOMPARE(inspector->play_source(), source);
        // The selection is the same: Space selected nothing in the table.
        QCOMPARE(w.probe.tree()->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(w.probe.results(), rows);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(!inspector->playing());
        QCOMPARE(inspector->play_source(), source);
        QCOMPARE(audio->starts, 1);
    }

    // Input and Mix are one choice: radio buttons to assistive technology,
    // each reached by Tab, the arrow keys and a click moving the choice.
    void input_and_mix_are_one_choice() {
        test::TempDir dir;
        Window w;
        w.fake_audio();
        w.inspect_one(dir);
        DropoutViewer* inspector = w.probe.inspector();
        QAbstractButton* input = inspector->input_button();
        QAbstractButton* mix = inspector->mix_button();
        for (const auto& [button, name] : {std::pair{input, "Input"}, std::pair{mix, "Mix"}}) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
            QVERIFY(iface);
            QCOMPARE(iface->role(), QAccessible::RadioButton);
            QCOMPARE(iface->text(QAccessible::Name), QString::fromLatin1(name));
            QVERIFY(button->focusPolicy() & Qt::TabFocus);
        }
        QVERIFY(input->isChecked() && !mix->isChecked());
        input->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(input->hasFocus());
        QTest::keyClick(input, Qt::Key_Tab);
        QTRY_VERIFY(mix->hasFocus());
        QTest::keyClick(mix, Qt::Key_Tab);
        QTRY_VERIFY(inspector->play_button()->hasFocus());
        QTest::keyClick(inspector->play_button(), Qt::Key_Backtab);
        QTRY_VERIFY(mix->hasFocus());
        QVERIFY(input->isChecked());

        mix->click();
        QVERIFY(mix->isChecked() && !input->isChecked());
        QCOMPARE(inspector->play_source(), PlaySource::mix);
        QTest::keyClick(mix, Qt::Key_Left);
        QVERIFY(input->isChecked() && !mix->isChecked());
        QCOMPARE(inspector->play_source(), PlaySource::input);
    }
};

QTEST_MAIN(InspectorTest)
#include "dropout_viewer_test.moc"
