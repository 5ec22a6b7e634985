// The chunk walk and the UTF-8 repairer on bytes written out in the test,
// each field commented, without a file.

#include "analysis/wav/riff_chunks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/text/byte_source.h"
#include "analysis/text/utf8_text.h"
#include "analysis/wav/metadata_reader.h"
#include "analysis/wav/sample_source.h"

namespace gapwarden {
namespace {

using namespace std::string_literals;

// A RIFF file of four chunks: fmt, an odd-sized JUNK with its pad byte, two
// frames of 16-bit stereo data and a bext whose time reference is 0x0102.
const std::string RIFF_BYTES =
    "RIFF"
    "\x7E\x01\x00\x00"
    "WAVE"s  // container, size (not read), form
    "fmt "
    "\x10\x00\x00\x00"s  // 12: fmt, 16 bytes
    "\x01\x00"
    "\x02\x00"
    "\x80\xBB\x00\x00"s  // 20: PCM, 2 channels, 48000 Hz
    "\x00\xEE\x02\x00"
    "\x04\x00"
    "\x10\x00"s  // byte rate, block align 4, 16 bits
    "JUNK"
    "\x01\x00\x00\x00"
    "\x2A"
    "\x00"s  // 36: one byte and its pad byte
    "data"
    "\x08\x00\x00\x00"s  // 46: data, 8 bytes
    "\x01\x00\x02\x00"
    "\x03\x00\x04\x00"s  // 54: two frames
    "bext"
    "\x5A\x01\x00\x00"s                   // 62: bext, 346 bytes
    + std::string(338, '\0') +            // 70: description ... origination time
    "\x02\x01\x00\x00\x00\x00\x00\x00"s;  // 408: time reference 0x0102

TEST(ChunkWalk, FindsEachChunkBehindOddSizedOnes) {
    const MemoryBytes bytes(RIFF_BYTES);
    const std::optional<ChunkList> chunks = ChunkList::walk(bytes);
    ASSERT_TRUE(chunks.has_value());
    EXPECT_EQ(chunks->container(), Container::riff);
    EXPECT_TRUE(chunks->wave_form());
    EXPECT_EQ(chunks->find(ChunkId::fmt)->data_offset, 20u);
    EXPECT_EQ(chunks->find(ChunkId::data)->data_offset, 54u);
    EXPECT_EQ(chunks->find(ChunkId::data)->size, 8u);
    EXPECT_EQ(chunks->find(ChunkId::bext)->data_offset, 70u);
    EXPECT_FALSE(chunks->find(ChunkId::ixml).has_value());
    EXPECT_EQ(read_time_reference(bytes, *chunks), 0x0102u);

    const SampleLayout layout = read_sample_layout(bytes, *chunks);
    EXPECT_EQ(layout.channels, 2);
    EXPECT_EQ(layout.sample_rate, 48000);
    EXPECT_EQ(layout.raw_format, RawSampleFormat::pcm16);
    EXPECT_EQ(layout.frames, 2u);
}

// Counts the reads that touch the first bytes of the file.
class CountingBytes final : public ByteSource {
public:
    explicit CountingBytes(const ByteSource& inner) : inner_(inner) {}
    std::uint64_t size() const override { return inner_.size(); }
    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t n) const override {
        if (offset < 12) ++header_reads;
        return inner_.read_at(offset, buffer, n);
    }
    mutable int header_reads = 0;

private:
    const ByteSource& inner_;
};

// Opening a recording and reading its metadata walks the chunk list once:
// the container header is read one time, not once for each chunk looked for.
TEST(ChunkWalk, OnceForTheSamplesAndTheMetadata) {
    const MemoryBytes memory(RIFF_BYTES);
    const CountingBytes counted(memory);
    const SampleSource source(counted);
    const RecordingMetadata metadata = read_recording_metadata(source.bytes(), source.chunks(), 2);
    EXPECT_EQ(metadata.time_reference, 0x0102u);
    EXPECT_EQ(counted.header_reads, 1);
}

TEST(ChunkWalk, Rf64SizesFromDs64OnlyForThePlaceholder) {
    const auto rf64 = [](const std::string& data_size_field) {
        return "RF64"
               "\xFF\xFF\xFF\xFF"
               "WAVE"s  // container
               "ds64"
               "\x1C\x00\x00\x00"s                  // 12: ds64, 28 bytes
               "\x00\x00\x00\x00\x00\x00\x00\x00"s  // 20: RIFF size
               "\x04\x00\x00\x00\x00\x00\x00\x00"s  // 28: data size 4
               "\x00\x00\x00\x00\x00\x00\x00\x00"
               "\x00\x00\x00\x00"s  // sample count, table length
               "data" +
               data_size_field +                      // 48: data
               "\x01\x00\x02\x00\x03\x00\x04\x00"s +  // 56: eight bytes of audio
               "bext"
               "\x00\x00\x00\x00"s;  // 64: an empty bext
    };
    struct Case {
        const char* name;
        std::string size_field;
        std::uint64_t data_size;
        bool bext_found;  // a walk that takes the wrong size misses it
    };
    const Case cases[] = {
        {"placeholder: the ds64 size", "\xFF\xFF\xFF\xFF"s, 4, false},
        {"valid 32-bit size wins", "\x08\x00\x00\x00"s, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = rf64(c.size_field);
        const MemoryBytes bytes(file);
        const std::optional<ChunkList> chunks = ChunkList::walk(bytes);
        ASSERT_TRUE(chunks.has_value());
        EXPECT_EQ(chunks->container(), Container::rf64);
        EXPECT_EQ(chunks->find(ChunkId::data)->size, c.data_size);
        EXPECT_EQ(chunks->ds64_data_size(), 4u);
        EXPECT_EQ(chunks->find(ChunkId::bext).has_value(), c.bext_found);
    }
}

TEST(ChunkWalk, RifxSizesAreBigEndian) {
    const std::string rifx =
        "RIFX"
        "\x00\x00\x00\x24"
        "WAVE"s  // container
        "JUNK"
        "\x00\x00\x00\x03"
        "abc\0"s  // 12: three bytes and a pad byte
        "data"
        "\x00\x00\x00\x04"
        "\x00\x01\x00\x02"s;  // 24: data
    const MemoryBytes bytes(rifx);
    const std::optional<ChunkList> chunks = ChunkList::walk(bytes);
    ASSERT_TRUE(chunks.has_value());
    EXPECT_EQ(chunks->container(), Container::rifx);
    EXPECT_EQ(chunks->find(ChunkId::data)->data_offset, 32u);
    EXPECT_EQ(chunks->find(ChunkId::data)->size, 4u);
}

TEST(ChunkWalk, EndsWhereTheBytesDo) {
    struct Case {
        const char* name;
        std::string bytes;
        bool container;
        bool wave;
        bool data_found;
    };
    const Case cases[] = {
        {"empty", "", false, false, false},
        {"another container",
         "FORM\x00\x00\x00\x04"
         "AIFF"s,
         false, false, false},
        {"RIFF of another form",
         "RIFF\x04\x00\x00\x00"
         "AVI "s,
         true, false, false},
        {"a chunk header cut short",
         "RIFF\x10\x00\x00\x00"
         "WAVE"
         "data\x04\x00"s,
         true, true, false},
        // A size that runs past the end ends the walk; nothing overflows.
        {"a size past the end",
         "RIFF\x10\x00\x00\x00"
         "WAVE"
         "JUNK\xFF\xFF\xFF\xFF"
         "data\x00\x00\x00\x00"s,
         true, true, false},
        {"the first of two data chunks",
         "RIFF\x18\x00\x00\x00"
         "WAVE"
         "data\x00\x00\x00\x00"
         "data\x02\x00\x00\x00"
         "ab"s,
         true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MemoryBytes bytes(c.bytes);
        const std::optional<ChunkList> chunks = ChunkList::walk(bytes);
        ASSERT_EQ(chunks.has_value(), c.container);
        if (!chunks) continue;
        EXPECT_EQ(chunks->wave_form(), c.wave);
        EXPECT_EQ(chunks->find(ChunkId::data).has_value(), c.data_found);
        if (c.data_found) {
            EXPECT_EQ(chunks->find(ChunkId::data)->size, 0u);
        }
    }
}

TEST(Utf8Repairer, ReplacesEachBadSequenceAndJoinsSplitOnes) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // fed one after the other
        std::string repaired;
    };
    const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
    const Case cases[] = {
        {"ASCII", {"Boom"}, "Boom"},
        {"a sequence split between pieces", {"L\xC3"s, "\xA4v"s}, "L\xC3\xA4v"},
        {"four bytes over three pieces", {"\xF0\x9F"s, "\x8E"s, "\xA4"s}, "\xF0\x9F\x8E\xA4"},
        {"a lone continuation byte",
         {"a\x80"
          "b"s},
         "a" + replacement + "b"},
        {"Latin-1", {"\xC4rger"s}, replacement + "rger"},
        {"an overlong slash", {"\xC0\xAF"s}, replacement + replacement},
        {"a surrogate", {"\xED\xA0\x80"s}, replacement + replacement + replacement},
        {"cut short at the end", {"end\xE2\x80"s}, "end" + replacement},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Utf8Repairer repairer;
        std::string out;
        for (const std::string& piece : c.pieces) repairer.feed(piece, out);
        repairer.finish(out);
        EXPECT_EQ(out, c.repaired);
    }
}

}  // namespace
}  // namespace gapwarden
