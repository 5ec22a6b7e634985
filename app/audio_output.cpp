// Playing a region through QAudioSink, and following what the output has played.
#include "app/audio_output.h"

#include <algorithm>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QByteArray>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace gapwarden {

namespace {

QString sink_problem(QAudio::Error error) {
    switch (error) {
        case QAudio::OpenError: return QStringLiteral("the audio output could not be opened");
        case QAudio::IOError: return QStringLiteral("the audio output stopped taking sound");
        // Qt's PulseAudio connection does not always come back once its server
        // has gone (Qt 6.4 gives up after a failed reconnection): say what helps.
        case QAudio::FatalError:
            return QStringLiteral(
                "the sound server is not answering (if it has been started again, "
                "restart Gapwarden to reach it)");
        case QAudio::UnderrunError:
        case QAudio::NoError: break;
    }
    return QStringLiteral("the audio output stopped");
}

// One stream to the sound server, stereo floats at one rate, handed the
// sound as it makes room for it (push mode): a stretch to play when there is
// one, silence between. Kept open, it keeps the server's sink running at
// this stream's small latency, so that a stretch written into it is heard
// within the stream's buffer.
class SinkStream : public QObject {
public:
    SinkStream(const QAudioDevice& device, const QAudioFormat& format)
        // No parent: Qt hands a sink's parent on to the platform's sink it
        // makes, which would then die with this object, before the sink.
        : device_id_(device.id()),
          rate_(format.sampleRate()),
          bytes_per_sec_(static_cast<double>(format.bytesForDuration(1000000))),
          sink_(new QAudioSink(device, format)) {
        sink_->setBufferSize(format.bytesForDuration(qint64{PLAY_BUFFER_MS} * 1000));
        connect(&feeder_, &QTimer::timeout, this, &SinkStream::feed);
        connect(sink_, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
            // A server that goes away stops the sink with an error; the
            // stretch playing is told from outside the sink's own signal.
            if (state == QAudio::StoppedState && sink_->error() != QAudio::NoError)
                QMetaObject::invokeMethod(
                    this, [this, error = sink_->error()] { fail(sink_problem(error)); }, Qt::QueuedConnection);
        });
    }

    ~SinkStream() override {
        feeder_.stop();
        sink_->disconnect(this);
        sink_->stop();
        // Qt's PulseAudio sink runs the event loop while it is destroyed:
        // not in the middle of whatever closes the stream.
        sink_->deleteLater();
    }

    bool open(QString& problem) {
        io_ = sink_->start();
        if (!io_ || sink_->error() != QAudio::NoError || sink_->state() == QAudio::StoppedState) {
            problem = sink_problem(sink_->error());
            broken_ = true;
            return false;
        }
        feed();
        // A quarter of the buffer between top-ups keeps it full.
        feeder_.start(std::max(5, PLAY_BUFFER_MS / 4));
        return true;
    }

    const QByteArray& device_id() const { return device_id_; }
    int rate() const { return rate_; }
    bool broken() const { return broken_; }
    // Seconds since the stream began by the sound server's own count of
    // what it has played (Qt's processed time is taken from the server's
    // timing): the sound being heard, whatever the buffers hold.
    double clock() const { return static_cast<double>(sink_->processedUSecs()) / 1e6; }
    // Seconds of the stream handed over so far: where a stretch written
    // now begins on the clock.
    double written_sec() const { return static_cast<double>(written_) / bytes_per_sec_; }
    // Whether the stream has had nothing but silence to play for a while.
    bool idle_for(double seconds) const { return sound_.isEmpty() && clock() - last_sound_end_ > seconds; }

    // Plays bytes from now on, in place of silence; returns its number.
    // ended is called once when it has been heard to its end or the
    // stream failed; a newer stretch or stop_sound ends it untold.
    std::uint64_t play(QByteArray bytes, AudioOutput::Ended ended) {
        sound_ = std::move(bytes);
        sound_at_ = 0;
        sound_start_ = written_sec();
        ended_ = std::move(ended);
        ++sound_id_;
        feed();
        return sound_id_;
    }

    void stop_sound(std::uint64_t id) {
        if (id != sound_id_ || sound_.isEmpty()) return;
        last_sound_end_ = written_sec();
        sound_.clear();
        ended_ = nullptr;
    }

    double sound_start(std::uint64_t id) const { return id == sound_id_ ? sound_start_ : 0.0; }

private:
    void feed() {
        if (!io_ || broken_) return;
        qsizetype room = sink_->bytesFree();
        if (!sound_.isEmpty() && sound_at_ < sound_.size()) {
            const qsizetype n = std::min(room, sound_.size() - sound_at_);
            const qint64 put = n > 0 ? io_->write(sound_.constData() + sound_at_, n) : 0;
            if (put > 0) {
                sound_at_ += put;
                written_ += put;
                room -= put;
            }
        }
        // Silence after the stretch, or in place of one, keeps the stream
        // running; whole frames only.
        room -= room % 8;
        if (room > 0 && (sound_.isEmpty() || sound_at_ == sound_.size())) {
            if (silence_.size() < room) silence_ = QByteArray(room, '\0');
            const qint64 put = io_->write(silence_.constData(), room);
            if (put > 0) written_ += put;
        }
        // Heard to its end: the clock has passed the stretch's last frame.
        if (!sound_.isEmpty() && sound_at_ == sound_.size() &&
            clock() >= sound_start_ + static_cast<double>(sound_.size()) / bytes_per_sec_)
            finish(QString());
    }

    void fail(const QString& problem) {
        broken_ = true;
        feeder_.stop();
        if (!sound_.isEmpty()) finish(problem);
    }

    void finish(const QString& problem) {
        last_sound_end_ = written_sec();
        sound_.clear();
        // The receiver may let the stream go: nothing of it is touched after.
        const AudioOutput::Ended ended = std::move(ended_);
        ended_ = nullptr;
        if (ended) ended(problem);
    }

    QByteArray device_id_;
    int rate_;
    double bytes_per_sec_;
    QAudioSink* sink_;
    QIODevice* io_ = nullptr;
    QTimer feeder_;
    qint64 written_ = 0;
    bool broken_ = false;
    QByteArray silence_;
    QByteArray sound_;  // the stretch playing, if any
    qsizetype sound_at_ = 0;
    double sound_start_ = 0.0;
    double last_sound_end_ = 0.0;
    std::uint64_t sound_id_ = 0;
    AudioOutput::Ended ended_;
};

// A stretch playing in the output's stream.
class StreamPlayback : public Playback {
public:
    StreamPlayback(SinkStream* stream, std::uint64_t id) : stream_(stream), id_(id) {}
    ~StreamPlayback() override {
        if (stream_) stream_->stop_sound(id_);
    }
    double heard_sec() const override {
        return stream_ ? std::max(0.0, stream_->clock() - stream_->sound_start(id_)) : 0.0;
    }

private:
    QPointer<SinkStream> stream_;
    std::uint64_t id_;
};

class SystemAudioOutput : public AudioOutput {
public:
    SystemAudioOutput() {
        // A ready stream with nothing to play lets the server go idle in time.
        idle_check_.setInterval(5000);
        QObject::connect(&idle_check_, &QTimer::timeout, [this] {
            if (stream_ && stream_->idle_for(KEEP_READY_MS / 1000.0)) let_go();
        });
    }

    bool available() override { return !QMediaDevices::defaultAudioOutput().isNull(); }

    void keep_ready(int sample_rate) override {
        QString problem;
        ready_stream(sample_rate, problem);
    }

    void let_go() override {
        idle_check_.stop();
        stream_.reset();
    }

    std::unique_ptr<Playback> start(std::vector<float> samples, int sample_rate, Ended ended,
                                    QString& problem) override {
        SinkStream* stream = ready_stream(sample_rate, problem);
        if (!stream) return nullptr;
        QByteArray bytes(reinterpret_cast<const char*>(samples.data()),
                         static_cast<qsizetype>(samples.size() * sizeof(float)));
        const std::uint64_t id = stream->play(std::move(bytes), std::move(ended));
        return std::make_unique<StreamPlayback>(stream, id);
    }

private:
    // The stream to play on: the one open, unless it broke, plays at another
    // rate or the system's default output is another one now (a headset
    // plugged in); else a new one.
    SinkStream* ready_stream(int sample_rate, QString& problem) {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            let_go();
            problem = QStringLiteral("no audio output is available on this system");
            return nullptr;
        }
        if (stream_ && !stream_->broken() && stream_->rate() == sample_rate && stream_->device_id() == device.id())
            return stream_.get();
        stream_.reset();
        QAudioFormat format;
        format.setSampleRate(sample_rate);
        format.setChannelCount(2);
        format.setSampleFormat(QAudioFormat::Float);
        if (!device.isFormatSupported(format)) {
            problem = QStringLiteral("the audio output cannot play %1 Hz").arg(sample_rate);
            return nullptr;
        }
        auto stream = std::make_unique<SinkStream>(device, format);
        if (!stream->open(problem)) return nullptr;
        stream_ = std::move(stream);
        idle_check_.start();
        return stream_.get();
    }

    std::unique_ptr<SinkStream> stream_;
    QTimer idle_check_;
};

}  // namespace

std::unique_ptr<AudioOutput> make_system_audio_output() { return std::make_unique<SystemAudioOutput>(); }

}  // namespace gapwarden
