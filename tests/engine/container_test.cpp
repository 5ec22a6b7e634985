// Which containers are recordings, which data size an RF64 file means, and
// that one analysis reads one file however its name is reused meanwhile.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sndfile.h>

#include <gtest/gtest.h>

#include "analysis/analyse/analyse_file.h"
#include "analysis/scan/scan.h"
#include "analysis/text/byte_source.h"
#include "analysis/wav/sample_source.h"
#include "collecting_sink.h"
#include "record_texts.h"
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
        {"valid 32-bit size wins over a shorter ds64", static_cast<std::uint32_t>(BYTES), BYTES / 2, FRAMES, 77},
        {"valid 32-bit size wins over a longer ds64", static_cast<std::uint32_t>(BYTES / 2), BYTES, FRAMES / 2, 0},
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
        spec.before_data = {bext_chunk(time_reference), ixml_chunk(ixml_with_tracks({"MixL", "MixR", name}))};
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
    EXPECT_EQ(analysis.dropouts[0].start_tc(), "01:00:00:12");  // 12.5 frames go to the even 12
}

// The same take stored in every layout recorders and editors write: the
// engine's own chunk walk and reader must give what the same chunks in a
// plain RIFF file give, whatever libsndfile thinks of the header (it refuses
// an RF64 file with an odd-sized chunk before the data, for one).
TEST(Containers, EveryLayoutReadsAsTheSameChunksInPlainRiff) {
    const Chunk odd_junk{"JUNK", {0x2A}, std::nullopt, true};  // one byte and its pad byte
    const Chunk odd_list{"LIST", {'I', 'N', 'F', 'O', 'x'}, std::nullopt, true};
    const Chunk bext = bext_chunk(std::uint64_t{8000} * 3600, 603);  // odd-sized, as some editors write it
    const Chunk ixml = ixml_chunk(ixml_with_tracks({"Mix-L", "Mix-R", "Boom"}), 3);
    struct Case {
        const char* name;
        WavSpec spec;  // the layout; the reference is the same chunks in RIFF
    };
    const auto with = [](auto&& change) {
        WavSpec spec;
        change(spec);
        return spec;
    };
    const Case cases[] = {
        {"RF64: an odd chunk before the data", with([&](WavSpec& s) {
             s.rf64 = true;
             s.before_data = {odd_junk, bext, ixml};
         })},
        {"RF64: odd chunks before and after the data", with([&](WavSpec& s) {
             s.rf64 = true;
             s.before_fmt = {odd_junk};
             s.before_data = {odd_list};
             s.after_data = {bext, ixml, odd_junk};
         })},
        {"RF64: a valid 32-bit data size beside the ds64", with([&](WavSpec& s) {
             s.rf64 = true;
             s.data_size_field = 24001 * 3 * 2;
             s.ds64_data_size = 1000;
             s.before_data = {odd_junk};
             s.after_data = {bext, ixml};
         })},
        {"RF64, extensible, an odd chunk before the data", with([&](WavSpec& s) {
             s.rf64 = true;
             s.extensible = true;
             s.before_data = {odd_list, bext};
             s.after_data = {ixml};
         })},
        {"RIFF: odd chunks everywhere", with([&](WavSpec& s) {
             s.before_fmt = {odd_junk};
             s.before_data = {odd_list, bext};
             s.after_data = {odd_junk, ixml};
         })},
        {"RIFF, extensible", with([&](WavSpec& s) {
             s.extensible = true;
             s.before_data = {odd_junk};
             s.after_data = {bext, ixml};
         })},
        {"RIFF, 8-bit: an odd-sized data chunk and its pad byte before the metadata", with([&](WavSpec& s) {
             s.encoding = Encoding::pcm_u8;
             s.after_data = {bext, ixml};
         })},
        {"RIFF, 24-bit: an odd-sized data chunk", with([&](WavSpec& s) {
             s.encoding = Encoding::pcm24;
             s.after_data = {odd_list, bext, ixml};
         })},
        // RIFX keeps the metadata unread, so its reference has none either.
        {"RIFX", with([&](WavSpec& s) {
             s.rifx = true;
             s.before_data = {odd_junk};
             s.after_data = {odd_list};
         })},
        {"RIFX, extensible, 24-bit", with([&](WavSpec& s) {
             s.rifx = true;
             s.extensible = true;
             s.encoding = Encoding::pcm24;
             s.before_data = {odd_junk};
         })},
    };
    // Three seconds at 8 kHz (an odd number of frames) with a dropout on the
    // input from 0.5 s to 1.5 s.
    Samples take = Samples::zeros(24001, 3);
    take.tone(0, 0, take.frames(), 0.5, 440.0, 8000);
    take.tone(2, 0, take.frames(), 0.4, 300.0, 8000);
    take.silence(2, 4000, 8000);

    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavSpec plain = c.spec;
        plain.rf64 = false;
        plain.rifx = false;
        plain.extensible = false;
        plain.data_size_field.reset();
        plain.sample_rate = 8000;
        WavSpec layout = c.spec;
        layout.sample_rate = 8000;
        write_wav(dir.file("plain.wav"), plain, take);
        write_wav(dir.file("layout.wav"), layout, take);

        const FileAnalysis expected = analyse_file(dir.file("plain.wav"), 25.0);
        const FileAnalysis got = analyse_file(dir.file("layout.wav"), 25.0);
        ASSERT_TRUE(got.notes.empty()) << got.notes.front();
        ASSERT_TRUE(expected.format && got.format);
        ASSERT_EQ(expected.dropouts.size(), 1u);  // the reference itself found the dropout
        EXPECT_EQ(texts_of(got.dropouts), texts_of(expected.dropouts));
        EXPECT_EQ(got.dropouts[0].first_frame, expected.dropouts[0].first_frame);
        EXPECT_EQ(got.dropouts[0].end_frame, expected.dropouts[0].end_frame);
        EXPECT_EQ(got.skipped, expected.skipped);
        EXPECT_EQ(got.format->frames, expected.format->frames);
        EXPECT_EQ(got.format->sample_rate, 8000);
        EXPECT_EQ(got.format->time_reference, expected.format->time_reference);
        EXPECT_EQ(got.format->track_names, expected.format->track_names);
    }
}

// The file libsndfile refuses, scanned as a card holding it would be: its
// dropout is found and the scan is complete.
TEST(Containers, ScanOfAnRf64WithAnOddChunkBeforeTheData) {
    TempDir dir;
    WavSpec spec;
    spec.rf64 = true;
    spec.before_data = {Chunk{"JUNK", {0x2A}, std::nullopt, true}};
    write_wav(dir.file("card/A001.WAV"), spec, dropout_take(3));
    CollectingSink sink;
    const std::optional<ScanTally> tally = run_scan(dir.path() / "card", 25.0, sink);
    ASSERT_TRUE(tally.has_value());
    EXPECT_TRUE(tally->complete());
    EXPECT_EQ(tally->dropouts, 1u);
    const std::vector<std::string> logged = sink.texts();
    EXPECT_NE(std::find(logged.begin(), logged.end(), "!! A001.WAV \u2014 1 dropout(s) found"), logged.end());
}

// Anything named .wav that is not a WAV container is said to be so, whether
// or not libsndfile would open it and whatever it would say of it.
TEST(Containers, OtherContainersNamedWavAreNotWavFiles) {
    const auto bytes = [](std::string_view head) {
        std::string b(head);
        b.resize(64, '\0');  // a header and nothing behind it
        return b;
    };
    const std::pair<const char*, std::string> cases[] = {
        {"FLAC", bytes("fLaC\x00\x00\x00\x22")},
        {"Ogg", bytes("OggS\x00\x02")},
        {"AIFF, header only", bytes("FORM\x00\x00\x00\x38"
                                    "AIFFCOMM\x00\x00\x00\x12")},
        {"AU", bytes(".snd\x00\x00\x00\x18")},
        {"CAF", bytes("caff\x00\x01\x00\x00")},
        {"Wave64", bytes("riff\x2E\x91\xCF\x11")},
        {"RIFF that is not WAVE", bytes("RIFF\x38\x00\x00\x00"
                                        "AVI LIST")},
        {"text", "not a recording\n"},
        {"empty", ""},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        const MemoryBytes memory(content);
        EXPECT_EQ(analyse_file(memory, 25.0).notes, std::vector<std::string>{"Could not read file: not a WAV file"});
    }
}

}  // namespace
}  // namespace gapwarden
