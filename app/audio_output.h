// Where the dropout inspector's sound goes, and the clock the play cursor
// follows. The program plays through the system's default audio output
// (QtAudioOutput); the window tests put in an output of their own whose clock
// they set, since a test machine often has no audio at all.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>

namespace gapwarden {

// How much sound the output is handed ahead of what is heard. Small, so that
// the first sound comes out at once and the sound heard is never far behind
// what was handed over; large enough that a busy window does not starve it.
inline constexpr int PLAY_BUFFER_MS = 60;
// How long a ready output goes on with nothing to play before it lets the
// sound server go idle: long enough for a look at the plot before Play,
// whose next start after that waits for the server's sink again.
inline constexpr int KEEP_READY_MS = 600000;

// One stretch of sound being played. Destroying it stops the sound.
class Playback {
public:
    virtual ~Playback() = default;
    // Seconds of the stretch that have been heard: the output's own clock
    // of what it has played.
    virtual double heard_sec() const = 0;
};

class AudioOutput {
public:
    // Called once when a playback ends by itself: with an empty text when it
    // played to its end, else with why it stopped.
    using Ended = std::function<void(const QString& problem)>;

    virtual ~AudioOutput() = default;
    // Whether there is an output to play on. Looked up afresh on every call,
    // so an output that appeared after the program started is found.
    virtual bool available() = 0;
    // Gets ready to play at sample_rate, so that a start soon after sounds
    // at once: a sound server holds a new stream back until the block its
    // sink is rendering has ended, up to two seconds on an idle sink (a
    // null sink always). The output stays ready, playing silence, until
    // let_go, or KEEP_READY_MS after its last sound.
    virtual void keep_ready(int /*sample_rate*/) {}
    virtual void let_go() {}
    // Starts playing samples (interleaved stereo floats at sample_rate) at
    // once. Without an output, or when the output refuses, returns null and
    // puts why in problem.
    virtual std::unique_ptr<Playback> start(std::vector<float> samples, int sample_rate, Ended ended,
                                            QString& problem) = 0;
};

// The system's default audio output, through Qt Multimedia.
std::unique_ptr<AudioOutput> make_system_audio_output();

}  // namespace gapwarden
