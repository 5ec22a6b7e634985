// Reads that fail or end early, on every path the samples and the metadata
// are read by: a disk error anywhere the readers look, or a file cut short
// after it was opened, leaves the file not checked, never clean.

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analyse/analyse_file.h"
#include "analysis/scan/scan.h"
#include "analysis/wav/metadata_reader.h"
#include "analysis/wav/riff_chunks.h"
#include "faulty_bytes.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
using Fault = FaultyBytes::Fault;

constexpr int RATE = 48000;
constexpr std::size_t CHANNELS = 3;

// Where a take keeps its bext and iXML: behind the audio, so that the walk
// and the metadata read past the samples, or ahead of it, so that the audio
// is the last thing read.
enum class Metadata { behind, ahead };

// A take every reader can read: a live mix and input, bext and iXML.
std::vector<std::uint8_t> take_bytes(WavSpec spec, std::size_t seconds, Metadata metadata) {
    Samples s = Samples::zeros(seconds * RATE, CHANNELS);
    s.tone(0, 0, s.frames(), 0.5, 1000.0, RATE);
    s.tone(2, 0, s.frames(), 0.5, 700.0, RATE);
    auto& chunks = metadata == Metadata::behind ? spec.after_data : spec.before_data;
    chunks.push_back(bext_chunk(std::uint64_t{RATE} * 3600));
    chunks.push_back(ixml_chunk(ixml_with_tracks({"MixL", "MixR", "Boom"})));
    return wav_bytes(spec, s);
}

// The same take whose fmt says A-law (tag 6). The 8-bit codes stay as
// written; the engine decodes them itself, unless the fmt gives another
// sample width than the one byte they take (here 16 bits), which only
// libsndfile reads past.
std::vector<std::uint8_t> alaw_bytes(std::size_t seconds, Metadata metadata, std::uint8_t bits = 8) {
    WavSpec spec;
    spec.encoding = Encoding::pcm_u8;
    auto bytes = take_bytes(spec, seconds, metadata);
    constexpr std::size_t FORMAT_TAG_AT = 20;  // after RIFF, size, WAVE, "fmt ", size
    constexpr std::size_t BITS_AT = FORMAT_TAG_AT + 14;
    bytes[FORMAT_TAG_AT] = 6;
    bytes[BITS_AT] = bits;
    return bytes;
}

struct ReadingPath {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

std::vector<ReadingPath> reading_paths(Metadata metadata) {
    const auto take = [metadata](const WavSpec& spec, std::size_t seconds) {
        return take_bytes(spec, seconds, metadata);
    };
    WavSpec riff;
    riff.encoding = Encoding::pcm24;
    WavSpec rf64 = riff;
    rf64.rf64 = true;
    WavSpec rf64_valid = rf64;
    std::vector<ReadingPath> paths;
    // Six seconds of 24-bit: more than eight read blocks, and more than one
    // stretch asked for ahead of the reading.
    paths.push_back({"RIFF", take(riff, 6)});
    paths.push_back({"RF64, 0xFFFFFFFF", take(rf64, 2)});
    // A valid 32-bit size beside a ds64 that says otherwise.
    const auto data_bytes = static_cast<std::uint32_t>(2 * RATE * CHANNELS * 3);
    rf64_valid.data_size_field = data_bytes;
    rf64_valid.ds64_data_size = data_bytes / 2;
    paths.push_back({"RF64, valid 32-bit size", take(rf64_valid, 2)});
    WavSpec rifx = riff;
    rifx.rifx = true;
    paths.push_back({"RIFX", take(rifx, 2)});
    paths.push_back({"A-law", alaw_bytes(2, metadata)});
    paths.push_back({"A-law through libsndfile", alaw_bytes(2, metadata, 16)});
    const char* where = metadata == Metadata::behind ? ", metadata behind the audio" : ", metadata ahead";
    for (ReadingPath& path : paths) path.name += where;
    return paths;
}

struct Planted {
    const char* where;
    Fault fault;
    std::uint64_t at;
};

// Faults at every place a reader looks: the header, the fmt chunk, the
// audio from its first to its last byte, the metadata behind it.
std::vector<Planted> faults_for(const std::vector<std::uint8_t>& bytes) {
    const MemoryBytes memory(bytes.data(), bytes.size());
    const std::optional<ChunkList> chunks = ChunkList::walk(memory);
    EXPECT_TRUE(chunks.has_value());
    const ChunkLocation fmt = *chunks->find(ChunkId::fmt);
    const ChunkLocation data = *chunks->find(ChunkId::data);
    const std::uint64_t data_end = data.data_offset + data.size;
    // RIFX keeps its metadata unread; the walk still passes the chunks.
    const std::optional<ChunkLocation>& bext = chunks->find(ChunkId::bext);
    std::vector<Planted> faults = {
        {"container header", Fault::read_error, 0},
        {"fmt chunk", Fault::read_error, fmt.data_offset},
        {"first audio byte", Fault::read_error, data.data_offset},
        {"middle of the audio", Fault::read_error, data.data_offset + (data_end - data.data_offset) / 2},
        {"last audio byte", Fault::read_error, data_end - 1},
        {"cut where the audio starts", Fault::cut_short, data.data_offset},
        {"cut in the middle of the audio", Fault::cut_short, data.data_offset + (data_end - data.data_offset) / 2},
        {"cut one byte before the end of the audio", Fault::cut_short, data_end - 1},
    };
    if (data_end < bytes.size()) faults.push_back({"byte after the audio", Fault::read_error, data_end + 1});
    if (chunks->container() != Container::rifx) {
        faults.push_back({"bext time reference", Fault::read_error, bext->data_offset + BEXT_TIME_REFERENCE_OFFSET});
        faults.push_back({"cut inside the bext", Fault::cut_short, bext->data_offset + 100});
        const ChunkLocation ixml = *chunks->find(ChunkId::ixml);
        faults.push_back({"iXML", Fault::read_error, ixml.data_offset + ixml.size / 2});
    }
    return faults;
}

TEST(ReadFaults, NoReadCutShortPassesAsChecked) {
    std::vector<ReadingPath> paths = reading_paths(Metadata::behind);
    for (ReadingPath& path : reading_paths(Metadata::ahead)) paths.push_back(std::move(path));
    for (const ReadingPath& path : paths) {
        SCOPED_TRACE(path.name);
        const MemoryBytes whole(path.bytes.data(), path.bytes.size());
        // Unharmed, every path reads the take to its end.
        const FileAnalysis intact = analyse_file(whole, 25.0);
        ASSERT_TRUE(intact.notes.empty()) << intact.notes.front();
        ASSERT_EQ(verdict_of(intact), FileVerdict::clean);

        for (const Planted& planted : faults_for(path.bytes)) {
            SCOPED_TRACE(planted.where);
            const FaultyBytes faulty(whole, planted.at, planted.fault);
            const FileAnalysis analysis = analyse_file(faulty, 25.0);
            EXPECT_EQ(verdict_of(analysis), FileVerdict::not_checked);
            ASSERT_EQ(analysis.notes.size(), 1u);
            const std::string& note = analysis.notes[0];
            if (planted.fault == Fault::read_error) {
                EXPECT_EQ(note, "Could not read file: Input/output error");
            } else {
                EXPECT_TRUE(std::regex_match(note, std::regex("Could not read file: (only [0-9]+ of [0-9]+ frames "
                                                              "could be read|the file was cut short while it "
                                                              "was read)")))
                    << note;
            }
        }
    }
}

// A cut in the audio is told in frames: what the reader got of what the
// file held when it was opened.
TEST(ReadFaults, ACutInTheAudioSaysHowFarTheReadCame) {
    WavSpec spec;  // 16-bit: six bytes a frame
    const auto bytes = take_bytes(spec, 1, Metadata::ahead);
    const MemoryBytes whole(bytes.data(), bytes.size());
    const std::uint64_t data_offset = ChunkList::walk(whole)->find(ChunkId::data)->data_offset;
    const FaultyBytes faulty(whole, data_offset + 1000 * CHANNELS * 2 + 3, Fault::cut_short);
    const FileAnalysis analysis = analyse_file(faulty, 25.0);
    EXPECT_EQ(analysis.notes, std::vector<std::string>{"Could not read file: only 1000 of 48000 frames could be read"});
}

}  // namespace
}  // namespace gapwarden
