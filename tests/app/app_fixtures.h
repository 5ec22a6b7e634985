// What the window tests share: a window whose dialogs are scripted, the
// bound on a scan's length, and the takes they scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include <QSize>
#include <QString>
#include <QTest>

#include "analysis/measure/detection.h"
#include "app_probe.h"
#include "scripted_dialogs.h"
#include "wav_writer.h"

namespace gapwarden::test {

// A generous bound on a scan in a test, for slow sanitizer builds.
inline constexpr int SCAN_TIMEOUT_MS = 120000;

// Runs the event loop until the posted finish_scan has put the controls back.
#define WAIT_FOR_SCAN(w) QTRY_VERIFY_WITH_TIMEOUT(!(w).probe.running(), gapwarden::test::SCAN_TIMEOUT_MS)

inline QString q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The window, its dialogs answered from a script and logged in dialogs.
struct Window {
    std::shared_ptr<DialogLog> dialogs = std::make_shared<DialogLog>();
    DropoutApp app;
    DropoutAppProbe probe{app};

    explicit Window(const QString& icon_dir = {}) : app(std::make_unique<ScriptedDialogs>(dialogs), icon_dir) {}

    // Shows the window, at size if one is given, and waits until it is on
    // screen; false if it never is.
    bool show(QSize size = {}) {
        if (size.isValid()) app.resize(size);
        app.show();
        return QTest::qWaitForWindowExposed(&app);
    }

    // Starts a scan of folder at fps, as if typed into the fields and Run Scan clicked.
    void scan(const std::filesystem::path& folder, const QString& fps = QStringLiteral("25")) {
        probe.folder()->setText(q(folder));
        probe.fps()->setText(fps);
        app.start_scan();
    }
};

// The rate of the takes below.
inline constexpr int TAKE_RATE = 8000;

// One silenced stretch of one input channel.
struct Gap {
    std::size_t channel;
    double start_sec;
    double length_sec;
};

// A take whose every channel carries a tone, with the given input gaps.
inline void write_take(const std::filesystem::path& path, double seconds, std::size_t channels,
                       const std::vector<Gap>& gaps = {}) {
    const auto frames = static_cast<std::size_t>(seconds * TAKE_RATE);
    Samples samples = Samples::zeros(frames, channels);
    for (std::size_t c = 0; c < channels; ++c) samples.tone(c, 0, frames, 0.5, 440.0, TAKE_RATE);
    for (const Gap& gap : gaps)
        samples.silence(gap.channel, static_cast<std::size_t>(gap.start_sec * TAKE_RATE),
                        static_cast<std::size_t>(gap.length_sec * TAKE_RATE));
    WavSpec spec;
    spec.sample_rate = TAKE_RATE;
    write_wav(path, spec, samples);
}

// The rule under which a dense take below shows its dropouts: 1 ms windows,
// dropouts from 2 ms.
inline DetectionSettings dense_rule() {
    DetectionSettings rule;
    rule.window_ms = 1.0;
    rule.min_dropout_sec = 0.002;
    // The dense take's sound is a steady value, which the held-sample check
    // would report on every channel: the rows counted are its dropouts.
    rule.held_samples = false;
    return rule;
}

// A take at TAKE_RATE with the mix on channels 1-2 and `inputs` inputs,
// each dead for 2 ms in every 4 ms: under dense_rule(), `per_input`
// dropouts on each input, a card's day of rows in a second of audio.
inline void write_dense_take(const std::filesystem::path& path, std::size_t inputs, std::size_t per_input) {
    constexpr std::size_t dead = TAKE_RATE / 500;  // 2 ms
    const std::size_t frames = per_input * 2 * dead;
    Samples samples = Samples::zeros(frames, inputs + 2);
    for (std::size_t c = 0; c < inputs + 2; ++c) samples.fill(c, 0, frames, 0.5);
    for (std::size_t c = 2; c < inputs + 2; ++c)
        for (std::size_t i = 0; i < per_input; ++i) samples.silence(c, i * 2 * dead, dead);
    WavSpec spec;
    spec.sample_rate = TAKE_RATE;
    write_wav(path, spec, samples);
}

// A silent 48 kHz 16-bit take of the given length that takes no disk space.
inline void write_long_silent_take(const std::filesystem::path& path, double seconds, std::size_t channels) {
    const WavSpec spec;
    write_sparse_take(path, spec, channels,
                      static_cast<std::uint64_t>(seconds * spec.sample_rate) * channels *
                          static_cast<std::uint64_t>(bytes_per_sample(spec.encoding)));
}

}  // namespace gapwarden::test
