// The dropout inspector: the level plot around a dropout and listening to it.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QWidget>

#include "analysis/analyse/region_peaks.h"
#include "analysis/record/dropout_record.h"
#include "app/audio_output.h"
#include "app/level_plot.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QTimer;

namespace gapwarden {

// Seconds shown before and after a dropout.
inline constexpr double INSPECT_MARGIN_SEC = 2.0;
// A clipped stretch, a write gap or a held sample is shown at sample scale: its samples
// and as many again each side, at least SAMPLE_SCALE_MARGIN of them; what
// plays is the finding with SAMPLE_SCALE_PLAY_SEC of sound each side.
inline constexpr std::size_t SAMPLE_SCALE_MARGIN = 32;
inline constexpr double SAMPLE_SCALE_PLAY_SEC = 0.5;

// Whether the inspector shows a finding at sample scale: clipping, write
// gaps and held samples, the faults in the samples themselves.
bool at_sample_scale(const DropoutRecord& record);

enum class PlaySource { input, mix };

// What would be sent to the audio output for a region: interleaved stereo
// floats at the region's sample rate, the input channel on both sides or the
// mix's two channels.
std::vector<float> play_samples(const RegionPeaks& region, PlaySource source);

// The plot's data for a region read around a record's dropout, its axis at
// the record's timecode rate; at sample scale, the finding's samples with
// its margin.
LevelPlotData plot_data(const RegionPeaks& region, const DropoutRecord& record);

// The pane below the results that shows the level around the selected
// dropout and plays it. The region is read on a worker thread; a newer
// request cancels an older one, whose result is then dropped.
class DropoutViewer : public QWidget {
public:
    explicit DropoutViewer(QWidget* parent = nullptr);
    ~DropoutViewer() override;

    // Reads and shows the dropout of record from the file it came from; the
    // window does not wait.
    void inspect(const DropoutRecord& record);
    // Shows text in place of a plot (and forgets any request in flight).
    void show_message(const QString& text);

    // Plays the stretch shown. The audio output is looked up again each
    // time, so one that appeared since is found; when nothing can play, the
    // inspector says why.
    void play();
    // Plays the stretch once it has been read (at once when it is shown).
    void play_when_shown();
    void stop_playing();
    bool playing() const { return playback_ != nullptr; }
    PlaySource play_source() const;
    void set_play_source(PlaySource source);
    // Looks for an audio output again (the inspector does when it opens).
    void look_for_audio_output();
    // Where the sound goes: the system's default output unless replaced.
    void set_audio_output(std::unique_ptr<AudioOutput> output);

    LevelPlot* plot() const { return plot_; }
    QPushButton* play_button() const { return btn_play_; }
    QPushButton* close_button() const { return btn_close_; }
    QAbstractButton* input_button() const { return btn_input_; }
    QAbstractButton* mix_button() const { return btn_mix_; }
    // Why the last Play did not sound or stopped; empty when it played.
    QString audio_problem() const;
    // The region on show, if any.
    const std::optional<RegionPeaks>& region() const { return region_; }
    // Whether a read is still under way.
    bool loading() const { return loading_; }

protected:
    // Closed, the inspector lets the audio output go.
    void hideEvent(QHideEvent* event) override;

private:
    struct Reader {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    };

    // The strip above the plot: its caption, why Play did not sound, Input
    // and Mix, Play and the close button.
    QWidget* build_strip();
    void show_region(std::uint64_t request, RegionPeaks region, DropoutRecord record);
    void show_failure(std::uint64_t request, QString text);
    void reap_readers(bool wait);
    void update_play_button();
    void move_cursor();
    void playback_ended(std::uint64_t playback, const QString& problem);
    void show_audio_problem(const QString& text);

    LevelPlot* plot_ = nullptr;
    QPushButton* btn_play_ = nullptr;
    QAbstractButton* btn_input_ = nullptr;
    QAbstractButton* btn_mix_ = nullptr;
    QPushButton* btn_close_ = nullptr;
    QLabel* audio_note_ = nullptr;  // why Play did not sound, beside it
    QButtonGroup* source_group_ = nullptr;
    QTimer* cursor_timer_ = nullptr;
    std::unique_ptr<AudioOutput> audio_;
    bool audio_available_ = false;
    bool play_when_shown_ = false;

    std::uint64_t request_ = 0;  // the newest request; older results are dropped
    bool loading_ = false;
    std::vector<Reader> readers_;
    std::optional<RegionPeaks> region_;

    std::unique_ptr<Playback> playback_;
    std::uint64_t playback_id_ = 0;  // the newest playback; an older one's end is passed over
};

}  // namespace gapwarden
