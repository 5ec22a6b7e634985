// The inspector: reading the region off the UI thread, plotting it, playing it.
#include "app/dropout_viewer.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "analysis/text/analysis_base.h"
#include "analysis/text/utf8_text.h"
#include "app/fonts.h"
#include "app/palette.h"
#include "app/post_task.h"
#include "app/theme.h"

namespace gapwarden {

// Reads the stretch of a recording around one finding on a worker thread, then plots it and plays
// it on request. An inspect call takes a new request number and starts a reader, whose result is
// posted back to the UI thread and dropped if the number has moved on. An accepted region is
// checked against the record, plotted and kept in region_, which playback interleaves into left
// and right samples. Playback ends through a queued call carrying its own id, so a late ending
// cannot stop a newer one. The widgets, region_ and playback_ belong to the UI thread; readers
// reach them through posted calls.
std::vector<float> play_samples(const RegionPeaks& region, PlaySource source) {
    const bool input = source == PlaySource::input;
    const std::vector<float>& left = input ? region.input_samples : region.mix_left;
    const std::vector<float>& right = input ? region.input_samples : region.mix_right;
    const std::size_t n = region.input_samples.size();
    std::vector<float> out(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    return out;
}

namespace {

// A name from outside, on one line with its control characters escaped.
QString one_line(const std::string& name) { return QString::fromStdString(escape_controls(name)); }

// What the message of a changed file says is no longer there.
QString found_as(FindingKind kind) {
    // The words complete "the %2 is no longer there" in show_region, so they stay lower case and
    // singular.
    switch (kind) {
        case FindingKind::dropout: return QStringLiteral("dropout");
        case FindingKind::clipping: return QStringLiteral("clipped stretch");
        case FindingKind::write_gap: return QStringLiteral("write gap");
        case FindingKind::held_sample: return QStringLiteral("held sample");
    }
    // Reached for a value outside the listed kinds, so the message still reads as a sentence.
    return QStringLiteral("finding");
}

// The track as the plot names it, and the title above the plot.
std::string track_of(const DropoutRecord& record) {
    // A write gap is on every channel, which its track name says.
    if (record.kind == FindingKind::write_gap) return record.track_name;
    // A track without an iXML name is already called by its channel.
    const std::string channel = record.channel();
    // A track "Boom" on a channel called "Ch 2" reads "Boom (Ch 2)"; when both names are the same,
    // it is given once.
    return record.track_name == channel ? channel : record.track_name + " (" + channel + ")";
}

// Scene "12A" with circled take "3" gives "Scene 12A, take 3 (circled)"; without a scene it starts
// "Take 3". The circled mark depends on a take being named, and a record with neither gets no
// slate part or dash. Escaping runs over the finished title, so it covers track, file and slate
// alike.
QString title_of(const DropoutRecord& record, const std::string& track) {
    std::string slate;
    if (!record.scene.empty()) slate = "Scene " + record.scene;
    if (!record.take.empty()) slate += (slate.empty() ? "Take " : ", take ") + record.take;
    if (!record.take.empty() && record.circled) slate += " (circled)";
    return one_line(track + "  \u2014  " + record.file + (slate.empty() ? "" : "  \u2014  " + slate));
}

// A level to a tenth of a dB; just below full scale reads 0.0, never -0.0.
QString dbfs_text(double db) {
    // A level of zero has a logarithm of minus infinity, which has no figure to print.
    if (std::isinf(db)) return QStringLiteral("digital silence");
    return QStringLiteral("%1 dBFS").arg(std::abs(db) < 0.05 ? 0.0 : db, 0, 'f', 1);
}

// The plot's data at sample scale: the finding's samples and its margin,
// in the finding's colour.
LevelPlotData sample_plot_data(const RegionPeaks& region, const DropoutRecord& record) {
    LevelPlotData data;
    const std::string track = track_of(record);
    data.title =
        QString::fromLatin1(finding_kind_label(record.kind)) + QStringLiteral("  \u2014  ") + title_of(record, track);
    data.sample_scale = true;
    data.fps = record.time.timecode_rate;
    // One plotted point is one sample here, where plot_data_for has one point for a whole window
    // of samples.
    data.window_sec = 1.0 / region.sample_rate;
    // The last branch stands for held samples: callers send ordinary dropouts to plot_data_for, so
    // that kind does not arrive here.
    data.shade = record.kind == FindingKind::clipping    ? FAULT_CLIPPING
                 : record.kind == FindingKind::write_gap ? FAULT_WRITE_GAP
                                                         : FAULT_HELD_SAMPLE;
    // The span is a half-open range of indexes into the region's samples. Without one, both ends
    // are zero and the plot shows just the start of the region with nothing marked.
    const auto span = samples_of(region, record);
    const std::size_t first = span ? span->first : 0;
    const std::size_t end = span ? span->second : 0;
    // The margin grows with the finding, so a long one still has its own length of context on both
    // sides. Samples 100 to 400 with a margin of 300 show from 0, because the start is clamped
    // before the unsigned subtraction, up to 700 or the region's end.
    const std::size_t margin = std::max(end - first, SAMPLE_SCALE_MARGIN);
    const std::size_t shown_first = first - std::min(first, margin);
    const std::size_t shown_end = std::min(region.input_samples.size(), end + margin);
    data.input_samples.assign(region.input_samples.begin() + static_cast<std::ptrdiff_t>(shown_first),
                              region.input_samples.begin() + static_cast<std::ptrdiff_t>(shown_end));
    // The marks are relative to the slice copied above, not to the region: a finding at 5000 in a
    // slice starting at 4700 is marked at 300.
    data.dropout_first = first - shown_first;
    data.dropout_end = end - shown_first;
    // Playback covers the whole region while the plot begins at shown_first, so the difference is
    // passed on: 4800 samples at 48 kHz are 0.1 s.
    data.play_offset_sec = static_cast<double>(shown_first) * data.window_sec;
    // The time reference is a count of samples that moves the plot's start onto the recording's
    // clock: 172,800,000 at 48 kHz adds 3600 s. Zero adds nothing.
    const double offset =
        region.time_reference != 0 ? samples_to_seconds(region.time_reference, region.sample_rate) : 0.0;
    data.start_sec = samples_to_seconds(region.first_frame + shown_first, region.sample_rate) + offset;
    const QString facts =
        record.kind == FindingKind::clipping ? QStringLiteral("%1 samples clipped, longest run %2, peak %3")
                                                   .arg(record.samples)
                                                   .arg(record.longest_run)
                                                   .arg(dbfs_text(record.level_db()))
        : record.kind == FindingKind::write_gap
            ? QStringLiteral("%1 samples of digital silence on every channel").arg(record.samples)
            : QStringLiteral("%1 samples held at %2").arg(record.samples).arg(dbfs_text(record.level_db()));
    // Track and file names are joined on outside the arg call, and the four values go in as one
    // call. A percent sign followed by a digit in a name is therefore not taken for a place
    // marker.
    data.description =
        one_line(track) + QStringLiteral(", ") + one_line(record.file) +
        QStringLiteral(": %1 from %2 to %3, %4")
            .arg(QString::fromLatin1(finding_kind_label(record.kind)).toLower(),
                 QString::fromStdString(record.start_tc()), QString::fromStdString(record.end_tc()), facts);
    return data;
}

// The plot's data, given the windows the record's dropout spans.
LevelPlotData plot_data_for(const RegionPeaks& region, const DropoutRecord& record, const WindowSpan& span) {
    LevelPlotData data;
    const std::string track = track_of(record);
    data.title = title_of(record, track);
    data.input_peaks = region.input_peaks;
    data.mix_peaks = region.mix_peaks;
    data.window_sec = samples_to_seconds(region.win_samples, region.sample_rate);
    const double offset =
        region.time_reference != 0 ? samples_to_seconds(region.time_reference, region.sample_rate) : 0.0;
    data.start_sec = samples_to_seconds(region.first_frame, region.sample_rate) + offset;
    // The span counts windows from the start of the file, the peaks from first_window. Windows 120
    // to 130 in a region starting at 100 become 20 to 30. Taking the smaller value first keeps the
    // unsigned subtraction at zero when the span begins before the region.
    data.dropout_first =
        static_cast<std::size_t>(span.first - std::min<std::uint64_t>(span.first, region.first_window));
    // The end is also held to the number of peaks, which keeps the search for the lowest level
    // below within the vector.
    data.dropout_end = static_cast<std::size_t>(std::min<std::uint64_t>(
        span.end - std::min<std::uint64_t>(span.end, region.first_window), region.input_peaks.size()));
    data.fps = record.time.timecode_rate;
    data.dead_line_db = peak_db(record.dead_level);

    // The quietest window of the input inside the dropout, as the plot draws it.
    float lowest = 1.0f;
    // The search starts from full scale, 1.0, so an empty range leaves that value behind; the text
    // below tests for an empty range first, or it would report 0.0 dBFS. A lowest peak of 0.001
    // reads -60.0 dBFS.
    for (std::size_t i = data.dropout_first; i < data.dropout_end; ++i) lowest = std::min(lowest, data.input_peaks[i]);
    const QString level =
        data.dropout_end <= data.dropout_first ? QStringLiteral("unknown")
        : !(lowest > 0.0f)                     ? QStringLiteral("digital silence")
                           : QStringLiteral("%1 dBFS").arg(20.0 * std::log10(static_cast<double>(lowest)), 0, 'f', 1);
    data.description =
        one_line(track) + QStringLiteral(", ") + one_line(record.file) +
        QStringLiteral(": dropout from %1 to %2, lowest level %3")
            .arg(QString::fromStdString(record.start_tc()), QString::fromStdString(record.end_tc()), level);
    return data;
}

QWidget* make_strip(QWidget* parent) {
    auto* strip = new QWidget(parent);
    paint_background(strip, HEADER_BG);
    return strip;
}

// The strip's buttons: the window's normal button, made smaller.
QString small_button_sheet() {
    // The extra rules follow the normal sheet, so at equal specificity their padding and checked
    // colours win over it.
    return button_style_sheet(false) +
           QStringLiteral("QPushButton { padding: 2px 9px; } QPushButton:checked { background-color: %1; color: %2; }")
               .arg(QLatin1String(BORDER), QLatin1String(WHITE));
}

QPushButton* small_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(arial(8));
    button->setStyleSheet(small_button_sheet());
    button->setCursor(Qt::PointingHandCursor);
    // Callers whose text is a symbol or changes later set the accessible name again, as the close
    // and Play buttons do.
    button->setAccessibleName(text);
    return button;
}

// Input and Mix are one choice: radio buttons, so assistive technology
// says so and the arrow keys move between them, drawn as the strip's
// buttons without the round mark. Tab reaches each of them: Qt takes Tab
// away from a group's other buttons when one gets the focus, and it is
// given back here.
class ChoiceButton : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    void focusInEvent(QFocusEvent* event) override {
        QRadioButton::focusInEvent(event);
        // A button outside a group has no siblings to restore, and group() is then null.
        if (QButtonGroup* choice = group())
            for (QAbstractButton* button : choice->buttons()) button->setFocusPolicy(Qt::StrongFocus);
    }
};

QRadioButton* choice_button(const QString& text, QWidget* parent) {
    auto* button = new ChoiceButton(text, parent);
    button->setFont(arial(8));
    // Style rules select by class name, so the push button's rules match a radio button after the
    // name is replaced. The zero-sized indicator and spacing remove the round mark and the gap
    // beside it.
    button->setStyleSheet(small_button_sheet().replace(QStringLiteral("QPushButton"), QStringLiteral("QRadioButton")) +
                          QStringLiteral("QRadioButton { spacing: 0px; }"
                                         "QRadioButton::indicator { width: 0px; height: 0px; }"));
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    return button;
}

}  // namespace

// This one test picks the margin that is read, the check on the region and the way it is plotted.
// The three must agree, because a region read for one scale is not laid out for the other.
bool at_sample_scale(const DropoutRecord& record) { return record.kind != FindingKind::dropout; }

// Builds the same data as show_region but without its check that the finding is still in the
// region.
LevelPlotData plot_data(const RegionPeaks& region, const DropoutRecord& record) {
    if (at_sample_scale(record)) return sample_plot_data(region, record);
    return plot_data_for(region, record, dropout_windows(record));
}

// The order matters: build_strip makes the buttons and the group that are connected below, and the
// search for an audio output comes last because it writes to the audio note and the Play button.
DropoutViewer::DropoutViewer(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("DROPOUT INSPECTOR"));
    paint_background(this, PANEL_BG);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(build_strip());

    plot_ = new LevelPlot(this);
    column->addWidget(plot_, 1);
    plot_->set_message(QStringLiteral("Select a dropout to see the level around it."));

    connect(btn_play_, &QPushButton::clicked, this, [this] { playing() ? stop_playing() : play(); });
    // buttonClicked comes from clicks, not from setChecked, so choosing a source through
    // set_play_source does not restart playback.
    connect(source_group_, &QButtonGroup::buttonClicked, this, [this] {
        // A change of source while playing starts again with the new one.
        if (playing()) {
            stop_playing();
            play();
        }
    });
    // Space on the plot is the results pane's: it plays from the table as from here.

    cursor_timer_ = new QTimer(this);
    // Thirty milliseconds give about 33 cursor moves a second. The timer runs during playback and
    // is stopped by stop_playing.
    cursor_timer_->setInterval(30);
    connect(cursor_timer_, &QTimer::timeout, this, &DropoutViewer::move_cursor);

    audio_ = make_system_audio_output();
    look_for_audio_output();
}

QWidget* DropoutViewer::build_strip() {
    QWidget* strip = make_strip(this);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(10, 4, 6, 4);
    row->setSpacing(6);
    auto* caption = new QLabel(QStringLiteral("DROPOUT INSPECTOR"), strip);
    caption->setFont(arial(8));
    paint_text(caption, TEXT_DIM);
    // Holds the caption at its full width when a long audio note takes up the row.
    caption->setMinimumWidth(caption->sizeHint().width());
    row->addWidget(caption);
    row->addStretch(1);

    audio_note_ = new QLabel(strip);
    audio_note_->setFont(arial(8));
    paint_text(audio_note_, TEXT_WARN);
    audio_note_->setAccessibleName(QStringLiteral("Audio"));
    audio_note_->setTextInteractionFlags(Qt::NoTextInteraction);
    audio_note_->hide();
    row->addWidget(audio_note_, 1);

    btn_input_ = choice_button(QStringLiteral("Input"), strip);
    btn_mix_ = choice_button(QStringLiteral("Mix"), strip);
    // One source is checked from the start, and the exclusive group then keeps exactly one
    // checked.
    btn_input_->setChecked(true);
    source_group_ = new QButtonGroup(this);
    source_group_->setExclusive(true);
    source_group_->addButton(btn_input_);
    source_group_->addButton(btn_mix_);
    btn_play_ = small_button(QStringLiteral("Play"), strip);
    btn_close_ = small_button(QString(QChar(0x2715)), strip);
    btn_close_->setAccessibleName(QStringLiteral("Close inspector"));
    btn_close_->setToolTip(QStringLiteral("Close the inspector"));
    row->addWidget(btn_input_);
    row->addWidget(btn_mix_);
    row->addSpacing(6);
    row->addWidget(btn_play_);
    row->addSpacing(6);
    row->addWidget(btn_close_);
    return strip;
}

// Playback is stopped while the plot and button it updates still exist. All readers are asked to
// stop before the first join, so they wind down side by side, and they are joined here because
// their threads post to this object.
DropoutViewer::~DropoutViewer() {
    stop_playing();
    for (Reader& reader : readers_) reader.thread.request_stop();
    reap_readers(true);
}

PlaySource DropoutViewer::play_source() const { return btn_mix_->isChecked() ? PlaySource::mix : PlaySource::input; }

void DropoutViewer::set_play_source(PlaySource source) {
    (source == PlaySource::mix ? btn_mix_ : btn_input_)->setChecked(true);
}

// The running playback came from the old output, so it ends before that output is replaced. A null
// output is allowed and counts as none available.
void DropoutViewer::set_audio_output(std::unique_ptr<AudioOutput> output) {
    stop_playing();
    audio_ = std::move(output);
    look_for_audio_output();
}

// Called at construction, when a region arrives and on each press of Play, so an output connected
// later is picked up without a restart.
void DropoutViewer::look_for_audio_output() {
    audio_available_ = audio_ && audio_->available();
    // An output found since the last look makes its absence old news.
    if (audio_available_ && !playing()) show_audio_problem(QString());
    update_play_button();
}

QString DropoutViewer::audio_problem() const { return audio_note_->text(); }

// An empty text hides the note, which is how callers clear an earlier problem. The label itself
// holds the state that audio_problem returns.
void DropoutViewer::show_audio_problem(const QString& text) {
    audio_note_->setText(text);
    audio_note_->setToolTip(text);
    audio_note_->setVisible(!text.isEmpty());
}

void DropoutViewer::reap_readers(bool wait) {
    for (auto it = readers_.begin(); it != readers_.end();) {
        // done is the last thing a reader sets, so joining one that has set it takes hardly any
        // time. With wait set, the join may last until the reader notices its stop request.
        if (wait || it->done->load()) {
            it->thread.join();
            it = readers_.erase(it);
        } else {
            ++it;
        }
    }
}

void DropoutViewer::inspect(const DropoutRecord& record) {
    stop_playing();
    play_when_shown_ = false;
    // Older readers are told to stop; their results will be dropped. They
    // are joined once finished, so the window never waits for one.
    for (Reader& reader : readers_) reader.thread.request_stop();
    reap_readers(false);
    // The number ties a result to its request: if reader 7 delivers after request 8 was made,
    // show_region and show_failure see 7 against 8 and drop it. Stopping alone would not do, since
    // a result may already be posted.
    const std::uint64_t request = ++request_;
    loading_ = true;
    // The old region goes at once, so Play is disabled while the new one loads and cannot sound
    // the previous finding.
    region_.reset();
    update_play_button();
    plot_->set_message(QStringLiteral("Reading %1\u2026").arg(one_line(record.file)));

    Reader reader;
    // The thread outlives this call, so it holds its own copies of the record, the request number
    // and the pointer to the done flag. The Reader can then be moved into readers_ while the
    // thread runs.
    reader.thread = std::jthread([this, request, record, done = reader.done](std::stop_token stop) {
        try {
            RegionPeaks region =
                read_dropout_region(record, at_sample_scale(record) ? SAMPLE_SCALE_PLAY_SEC : INSPECT_MARGIN_SEC, stop);
            // Widgets may be touched on the UI thread alone, so the region is moved into a task
            // posted there. The lambda is mutable because it moves the region on once more.
            post_to(this, [this, request, region = std::move(region), record]() mutable {
                show_region(request, std::move(region), record);
            });
        } catch (const AnalysisCancelled&) {
            // A newer request took over; nothing to show.
        } catch (const std::exception& e) {
            post_to(this, [this, request, text = one_line(record.file), reason = QString::fromLocal8Bit(e.what())] {
                show_failure(request, QStringLiteral("Cannot show this dropout: %1 could not be read (%2). "
                                                     "It may have been moved, deleted or changed since the scan.")
                                          .arg(text, reason));
            });
        }
        // Set after success, cancellation and a reported failure alike; without it
        // reap_readers(false) would keep the finished thread in the list.
        done->store(true);
    });
    readers_.push_back(std::move(reader));
}

void DropoutViewer::show_region(std::uint64_t request, RegionPeaks region, DropoutRecord record) {
    // Tested before anything changes: a stale result that cleared loading_ would make
    // play_when_shown ignore the request still being read.
    if (request != request_) return;
    loading_ = false;
    reap_readers(false);
    const WindowSpan span = dropout_windows(record);
    const bool samples = at_sample_scale(record);
    // The file may have been altered since the scan, so the finding is looked for again in what
    // was just read. On failure region_ stays empty, which keeps Play disabled.
    if (samples ? !region_holds_samples(region, record) : !region_holds_dropout(region, span, record.dead_level)) {
        plot_->set_message(QStringLiteral("%1 has changed since the scan: the %2 is no longer there. "
                                          "Scan again to see the file as it is now.")
                               .arg(one_line(record.file), found_as(record.kind)));
        update_play_button();
        return;
    }
    // The plot data is built before the region is moved into region_ below.
    plot_->set_data(samples ? sample_plot_data(region, record) : plot_data_for(region, record, span));
    // An input held against no mix has none to play.
    btn_mix_->setEnabled(region.has_mix);
    // Moves the choice back to Input, since play_samples indexes the mix vectors by the input's
    // length and needs them to be at least as long.
    if (!region.has_mix) set_play_source(PlaySource::input);
    region_ = std::move(region);
    look_for_audio_output();
    // The output gets ready now, so that Play sounds at once.
    if (audio_available_) audio_->keep_ready(region_->sample_rate);
    // A request to play made during loading is carried out now that region_ is set, and cleared
    // first so that it counts once.
    if (play_when_shown_) {
        play_when_shown_ = false;
        play();
    }
}

void DropoutViewer::show_failure(std::uint64_t request, QString text) {
    if (request != request_) return;
    loading_ = false;
    play_when_shown_ = false;
    reap_readers(false);
    plot_->set_message(text);
    update_play_button();
}

// Raising request_ without starting a reader makes any result still on its way stale, so it cannot
// replace this message. The stopped threads are left for a later reap, so the window does not
// wait.
void DropoutViewer::show_message(const QString& text) {
    stop_playing();
    play_when_shown_ = false;
    for (Reader& reader : readers_) reader.thread.request_stop();
    ++request_;
    loading_ = false;
    region_.reset();
    plot_->set_message(text);
    update_play_button();
}

void DropoutViewer::update_play_button() {
    // Play stays pressable without a known output: pressing it looks again.
    btn_play_->setEnabled(region_.has_value());
    // The label follows the playback state, so this must run after each change of playback_,
    // region_ or audio_available_.
    const QString text = playing() ? QStringLiteral("Stop") : QStringLiteral("Play");
    btn_play_->setText(text);
    btn_play_->setAccessibleName(text);
    btn_play_->setToolTip(playing()          ? QStringLiteral("Stop playing (Space)")
                          : audio_available_ ? QStringLiteral("Play the stretch shown (Space)")
                                             : QStringLiteral("No audio output is available on this system; "
                                                              "Play looks again (Space)"));
}

// Does nothing without a region or during playback. A missing output or a failed start leaves its
// reason in the audio note, and a successful start clears the note.
void DropoutViewer::play() {
    if (!region_ || playing()) return;
    look_for_audio_output();
    if (!audio_available_) {
        show_audio_problem(QStringLiteral("Cannot play: no audio output is available on this system."));
        return;
    }
    std::vector<float> samples = play_samples(*region_, play_source());
    if (samples.empty()) return;
    // Each start gets a new id, which its ending brings back. An ending queued by playback 3 is
    // ignored once playback 4 has begun.
    const std::uint64_t id = ++playback_id_;
    QString problem;
    playback_ = audio_->start(
        std::move(samples), region_->sample_rate,
        [this, id](const QString& why) {
            // Told from the playback's own call: it is ended from here, not there.
            QMetaObject::invokeMethod(
                this, [this, id, why] { playback_ended(id, why); }, Qt::QueuedConnection);
        },
        problem);
    // No playback object means the start failed, with the reason in problem. The timer has not
    // been started yet, so only the note and button need updating.
    if (!playback_) {
        show_audio_problem(QStringLiteral("Cannot play: %1.").arg(problem));
        update_play_button();
        return;
    }
    show_audio_problem(QString());
    // The cursor shows from the first tick on, where the output's clock puts it.
    move_cursor();
    cursor_timer_->start();
    update_play_button();
}

// With a region it plays at once, while one is being read it leaves the wish for show_region, and
// otherwise it does nothing. inspect and show_message cancel a waiting wish.
void DropoutViewer::play_when_shown() {
    if (region_) {
        play();
    } else if (loading_) {
        play_when_shown_ = true;
    }
}

void DropoutViewer::hideEvent(QHideEvent* event) {
    // Spontaneous hide events come from the window system, others from the application's own hide
    // calls. The sound is stopped before the output is let go.
    QWidget::hideEvent(event);
    // A window minimized goes on playing; a closed inspector does not.
    if (event->spontaneous()) return;
    stop_playing();
    if (audio_) audio_->let_go();
}

void DropoutViewer::playback_ended(std::uint64_t playback, const QString& problem) {
    // The id rejects an ending from an earlier playback. The playing test rejects one queued just
    // before the user pressed Stop, when the id is still the current one.
    if (playback != playback_id_ || !playing()) return;
    stop_playing();
    // An empty problem is an ordinary end and leaves the note alone.
    if (!problem.isEmpty()) show_audio_problem(QStringLiteral("Playing stopped: %1.").arg(problem));
}

// Can be called with nothing playing, as inspect and the destructor do. The playback is released
// before the button is updated, so that its text returns to Play.
void DropoutViewer::stop_playing() {
    cursor_timer_->stop();
    playback_.reset();
    plot_->set_cursor(std::nullopt);
    update_play_button();
}

void DropoutViewer::move_cursor() {
    // Without a playback there is no clock to read, and the cursor stays as stop_playing left it.
    if (!playback_) return;
    // The output's own clock: the cursor sits on the sound being heard.
    plot_->set_cursor(playback_->heard_sec());
}

}  // namespace gapwarden
