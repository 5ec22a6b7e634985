#pragma once

// What the window tests share: a window whose dialogs are scripted, the
// bound on a scan's length, and the takes they scan.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include <QString>
#include <QTest>

#include "app_probe.h"
#include "scripted_dialogs.h"
#include "wav_writer.h"

namespace gapwarden::test {

// A generous bound on a scan in a test, for slow sanitizer builds.
inline constexpr int SCAN_TIMEOUT_MS = 120000;

// Runs the event loop until the posted _finish_scan has put the controls back.
#define WAIT_FOR_SCAN(w) QTRY_VERIFY_WITH_TIMEOUT(!(w).probe.running(), gapwarden::test::SCAN_TIMEOUT_MS)

inline QString q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The window, its dialogs answered from a script and logged in dialogs.
struct Window {
    std::shared_ptr<DialogLog> dialogs = std::make_shared<DialogLog>();
    DropoutApp app;
    DropoutAppProbe probe{app};

    explicit Window(const QString& icon_dir = {}) : app(std::make_unique<ScriptedDialogs>(dialogs), icon_dir) {}

    // Starts a scan of folder at fps, as if typed into the fields and Run Scan clicked.
    void scan(const std::filesystem::path& folder, const QString& fps = QStringLiteral("25")) {
        probe.folder()->setText(q(folder));
        probe.fps()->setText(fps);
        app._start_scan();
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

// A silent 48 kHz take of the given length that takes no disk space: the
// header announces the samples and the file is extended with a hole of zeros.
inline void write_long_silent_take(const std::filesystem::path& path, double seconds, std::size_t channels) {
    WavSpec spec;
    spec.sample_rate = 48000;
    const auto data_bytes = static_cast<std::uint32_t>(seconds * 48000) * channels * 2;
    spec.data_size_field = static_cast<std::uint32_t>(data_bytes);
    spec.container_size = static_cast<std::uint32_t>(36 + data_bytes);
    const std::vector<std::uint8_t> header = wav_bytes(spec, Samples::zeros(0, channels));
    write_bytes(path, header);
    std::filesystem::resize_file(path, header.size() + data_bytes);
}

}  // namespace gapwarden::test
