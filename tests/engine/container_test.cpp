// Which containers are recordings, which data size an RF64 file means, and
// that one analysis reads one file however its name is reused meanwhile.

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyse_file.h"
#include "sample_source.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

// A short three-channel tone written by the library in another container.
bool write_with_library(const fs::path& path, int format) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 3;
    info.format = format;
    if (!sf_format_check(&info)) return false;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    std::vector<float> samples(4800 * 3, 0.25f);
    sf_writef_float(file, samples.data(), 4800);
    sf_close(file);
    return true;
}

TEST(Containers, OnlyWavContainersAreAnalysed) {
    TempDir dir;
    struct Case {
        const char* name;
        int format;
        bool wav;
    };
    const Case cases[] = {
        {"AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false},
        {"AU", SF_FORMAT_AU | SF_FORMAT_PCM_16, false},
        {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
        {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
        {"CAF", SF_FORMAT_CAF | SF_FORMAT_PCM_16, false},
        {"Wave64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, false},
        {"RIFF", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
        {"RIFX", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, true},
        {"RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, true},
        {"extensible", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, true},
    };
    int written = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.file(std::string(c.name) + ".wav");
        if (!write_with_library(path, c.format)) continue;  // not built into this library
        ++written;
        const FileAnalysis analysis = analyse_file(path, 25.0);
        if (c.wav) {
            EXPECT_TRUE(analysis.notes.empty()) << analysis.notes.front();
            EXPECT_TRUE(analysis.format.has_value());
        } else {
            EXPECT_EQ(analysis.notes, std::vector<std::string>{"Could not read file: not a WAV file"});
            EXPECT_FALSE(analysis.format.has_value());
        }
    }
    EXPECT_GE(written, 6);
}

std::uint64_t frames_read(const fs::path& path) {
    SampleSource source(path);
    std::vector<float> block(1024 * static_cast<std::size_t>(source.channels()));
    std::uint64_t total = 0;
    while (const std::size_t got = source.read(block.data(), 1024)) total += got;
    return total;
}

TEST(Containers, Rf64TakesTheDs64DataSizeOnlyForThePlaceholder) {
    TempDir dir;
    constexpr std::uint64_t FRAMES = 4800;
    constexpr std::uint64_t BYTES = FRAMES * 2 * 3;  // 16-bit, three channels
    struct Case {
        const char* name;
        std::optional<std::uint32_t> size32;  // nullopt: the placeholder
        std::uint64_t ds64_size;
        std::uint64_t frames;
        std::uint64_t time_reference;  // of the bext behind the data
    };
    const Case cases[] = {
        {"placeholder: the ds64 size counts", std::nullopt, BYTES, FRAMES, 77},
        {"placeholder with a shorter ds64 size", std::nullopt, BYTES / 2, FRAMES / 2, 0},
        {"valid 32-bit size wins over a shorter ds64", static_cast<std::uint32_t>(BYTES), BYTES / 2,
         FRAMES, 77},
        {"valid 32-bit size wins over a longer ds64", static_cast<std::uint32_t>(BYTES / 2), BYTES,
         FRAMES / 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WavSpec spec;
        spec.rf64 = true;
        spec.data_size_field = c.size32;
        spec.ds64_data_size = c.ds64_size;
        spec.after_data.push_back(bext_chunk(77));
        const fs::path path = dir.file("rf64.wav");
        // Steady samples 0x2000: read as a chunk header they claim half a
        // gigabyte, so a walk that lands in the audio ends there.
        Samples s = Samples::zeros(FRAMES, 3);
        for (std::size_t ch = 0; ch < 3; ++ch) s.fill(ch, 0, FRAMES, 0.25);
        write_wav(path, spec, s);
        EXPECT_EQ(frames_read(path), c.frames);
        // The chunk walk follows the same size: a data chunk cut short puts
        // the walk inside the audio, where no bext lies.
        const FileAnalysis analysis = analyse_file(path, 25.0);
        ASSERT_TRUE(analysis.format.has_value());
        EXPECT_EQ(analysis.format->time_reference, c.time_reference);
        fs::remove(path);
    }
}

TEST(Containers, OneAnalysisReadsOneFileWhenTheNameIsReused) {
    TempDir dir;
    const fs::path path = dir.file("take.wav");
    const auto take = [](std::uint64_t time_reference, const std::string& name) {
        WavSpec spec;
        spec.before_data = {bext_chunk(time_reference),
                            ixml_chunk(ixml_with_tracks({"MixL", "MixR", name}))};
        Samples s = Samples::zeros(48000, 3);
        s.tone(0, 0, s.frames(), 0.5, 1000.0, 48000);
        s.tone(2, 0, 24000, 0.25, 500.0, 48000);  // the input goes silent halfway
        return std::make_pair(spec, s);
    };
    const auto [old_spec, old_samples] = take(48000 * 3600, "Old");
    write_wav(path, old_spec, old_samples);
    const auto [new_spec, new_samples] = take(48000 * 7200, "New");
    const fs::path replacement = dir.file("take.wav.sync");
    write_wav(replacement, new_spec, new_samples);

    bool replaced = false;
    const FileAnalysis analysis = analyse_file(path, 25.0, [&](double) {
        // A sync tool renames a new version over the name mid-analysis.
        if (!replaced) fs::rename(replacement, path);
        replaced = true;
    });
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(analysis.format.has_value());
    EXPECT_EQ(analysis.format->time_reference, 48000u * 3600);
    ASSERT_EQ(analysis.dropouts.size(), 1u);
    EXPECT_EQ(analysis.dropouts[0].track_name, "Old");
    EXPECT_EQ(analysis.dropouts[0].start_tc, "01:00:00:12");  // 12.5 frames go to the even 12
}

}  // namespace
}  // namespace gapwarden
