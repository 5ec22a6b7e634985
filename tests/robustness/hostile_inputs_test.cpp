// Files built to cost as much as possible: size fields that lie, metadata of
// hundreds of megabytes, XML that nests or expands without end, headers that
// claim absurd formats. Each must give the defaults or the read note, with
// memory in proportion to what the file really holds.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analyse/analyse_file.h"
#include "analysis/wav/metadata_reader.h"
#include "child_process.h"
#include "robustness_support.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

// Each case pairs a builder, which writes one costly or lying file to disk, with the results the
// readers must give for it. The parameterised test builds the file first, then runs the time
// reference reader, the track name reader and the full analysis in a child process, so the memory
// spent on building stays out of those calls. The child reports its findings as one line of text,
// which the parent compares whole. The limit on memory growth is checked only where
// memory_figures_meaningful() holds; the text is compared everywhere.
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::size_t CHANNELS = 3;

// Half a second of three channels: a tone on the mix, silence elsewhere.
Samples short_audio() {
    Samples s = Samples::zeros(24000, CHANNELS);
    s.tone(0, 0, s.frames(), 0.5, 1000.0, 48000);
    return s;
}

// These strings must stay above HOSTILE_CASES: globals of one source file are initialised from top
// to bottom, and the table copies the two name strings while it is built.
const std::string TRACKS = ixml_with_tracks({"MixL", "MixR", "Boom"});
const std::string TRACK_NAMES = "MixL|MixR|Boom";
const std::string DEFAULT_NAMES = "Ch 1|Ch 2|Ch 3";

// The size is written as given and not compared with any payload, so a caller can claim bytes that
// do not follow. The id is copied without padding and must have four characters.
std::vector<std::uint8_t> chunk_header(const std::string& id, std::uint32_t size) {
    std::vector<std::uint8_t> out(id.begin(), id.end());
    put_u32(out, size);
    return out;
}

std::vector<std::uint8_t> text_bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// A size_field set on the chunk replaces the real length in the header, but the payload and its
// padding still follow the real data. RIFF chunks start at even offsets: five bytes of data get
// one zero after them, which the size does not count.
std::vector<std::uint8_t> chunk_bytes(const Chunk& chunk) {
    std::vector<std::uint8_t> out =
        chunk_header(chunk.id, chunk.size_field.value_or(static_cast<std::uint32_t>(chunk.data.size())));
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    if (chunk.data.size() % 2 == 1) out.push_back(0);
    return out;
}

// A plain recording, then an iXML chunk whose text is head, count copies of
// piece, then tail; the chunk's size field tells the truth.
void write_with_big_ixml(const fs::path& path, const std::string& head, const std::string& piece, std::uint64_t count,
                         const std::string& tail) {
    WavSpec spec;
    // The bext chunk lies in front of the audio, so 4242 must come back whatever becomes of the
    // iXML at the end.
    spec.before_data.push_back(bext_chunk(4242));
    write_wav(path, spec, short_audio());
    // The sum has to stay below 4 GiB, or the cast to 32 bits would cut it and the size field
    // would no longer be true. The largest caller passes 26,843,545 pieces of ten bytes, just
    // under 256 MiB.
    const std::uint64_t size = head.size() + piece.size() * count + tail.size();
    append_bytes(path, chunk_header("iXML", static_cast<std::uint32_t>(size)));
    append_bytes(path, text_bytes(head));
    append_repeated(path, piece, count);
    append_bytes(path, text_bytes(tail));
}

// For documents that are small as text, where the cost lies in parsing or expanding them.
void write_with_ixml_document(const fs::path& path, const std::string& xml) {
    WavSpec spec;
    spec.before_data.push_back(bext_chunk(4242));
    spec.after_data.push_back(ixml_chunk(xml));
    write_wav(path, spec, short_audio());
}

// nested(2, x) puts x inside two L elements inside BWFXML, with every element closed. The cases
// expect the track names at 200 and 9000 levels and the defaults at 20000, so the depth at which a
// document is refused must lie between the last two.
std::string nested(std::size_t depth, const std::string& inner) {
    std::string open;
    std::string close;
    for (std::size_t i = 0; i < depth; ++i) {
        open += "<L>";
        close += "</L>";
    }
    return "<BWFXML>" + open + inner + close + "</BWFXML>";
}

// Has no root element, so it can be set inside nested() or in front of filler.
const std::string TRACK_LIST_ONLY =
    "<TRACK_LIST><TRACK><NAME>MixL</NAME></TRACK><TRACK><NAME>MixR</NAME></TRACK>"
    "<TRACK><NAME>Boom</NAME></TRACK></TRACK_LIST>";

// Entities that expand to ten to the twelfth copies of a short text.
std::string billion_laughs() {
    std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE BWFXML [<!ENTITY l0 \"lol\">";
    // Each entity names the one before it ten times: l1 is 10 copies of l0, l2 is 100, l12 is
    // 10^12. At three bytes a copy, a document of about a kilobyte stands for three terabytes.
    for (int i = 1; i <= 12; ++i) {
        doc += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) doc += "&l" + std::to_string(i - 1) + ";";
        doc += "\">";
    }
    return doc + "]><BWFXML><TRACK_LIST><TRACK><NAME>&l12;</NAME></TRACK></TRACK_LIST></BWFXML>";
}

// One entity of 64 kB used 4000 times: a quarter of a gigabyte of text.
std::string quadratic_blowup() {
    // No entity refers to another here, so a limit on entity nesting alone would not stop it. The
    // document is about 86 kB; its expansion is 65,536 * 4000 = 262,144,000 bytes.
    std::string doc = "<?xml version=\"1.0\"?><!DOCTYPE BWFXML [<!ENTITY big \"" + std::string(64 * 1024, 'x') +
                      "\">]><BWFXML><TRACK_LIST><TRACK><NAME>";
    for (int i = 0; i < 4000; ++i) doc += "&big;";
    return doc + "</NAME></TRACK></TRACK_LIST></BWFXML>";
}

// An RF64 file whose ds64 table lists `entries` chunk sizes, the last for
// JUNK, followed by `junk_chunks` JUNK chunks that each take their size (0)
// from that table, then a bext chunk.
void write_rf64_with_big_ds64_table(const fs::path& path, std::uint32_t entries, std::uint32_t junk_chunks) {
    const std::uint32_t frames = 480;
    const std::uint64_t data_size = std::uint64_t{frames} * CHANNELS * 2;
    std::vector<std::uint8_t> out = text_bytes("RF64");
    // All ones in a 32-bit size field of an RF64 file means that the real size stands in the ds64
    // chunk.
    put_u32(out, 0xFFFFFFFFu);
    const std::vector<std::uint8_t> wave = text_bytes("WAVE");
    out.insert(out.end(), wave.begin(), wave.end());
    // 28 bytes are three 64-bit fields and the 32-bit entry count; each entry adds a 4-byte id and
    // an 8-byte size. 500,000 entries make 6,000,028 bytes.
    const auto ds64 = chunk_header("ds64", 28 + 12 * entries);
    out.insert(out.end(), ds64.begin(), ds64.end());
    put_u64(out, 0);  // riff size, not used by the readers
    put_u64(out, data_size);
    put_u64(out, frames);
    put_u32(out, entries);
    // Stops one short to leave the last place for JUNK, which is written in any case, so entries
    // must be at least 1. A reader that searched the table from the front for each JUNK chunk
    // would make 500,000 * 500,000 comparisons.
    for (std::uint32_t i = 0; i + 1 < entries; ++i) {
        // Ids "#" followed by three bytes, none of them a real chunk's.
        out.push_back('#');
        // The low three bytes of i keep the ids distinct up to 2^24 entries; i = 258 gives the
        // bytes 2, 1, 0.
        out.push_back(static_cast<std::uint8_t>(i));
        out.push_back(static_cast<std::uint8_t>(i >> 8));
        out.push_back(static_cast<std::uint8_t>(i >> 16));
        put_u64(out, 1000);
    }
    const auto junk_entry = text_bytes("JUNK");
    out.insert(out.end(), junk_entry.begin(), junk_entry.end());
    put_u64(out, 0);
    const auto fmt = chunk_header("fmt ", 16);
    out.insert(out.end(), fmt.begin(), fmt.end());
    // The fields agree with each other: 16-bit PCM in three channels is 6 bytes a frame and
    // 288,000 bytes a second.
    put_u16(out, 1);
    put_u16(out, CHANNELS);
    put_u32(out, 48000);
    put_u32(out, 48000 * CHANNELS * 2);
    put_u16(out, CHANNELS * 2);
    put_u16(out, 16);
    const auto data = chunk_header("data", 0xFFFFFFFFu);
    out.insert(out.end(), data.begin(), data.end());
    out.resize(out.size() + data_size, 0);
    for (std::uint32_t i = 0; i < junk_chunks; ++i) {
        // Only the 8-byte header is written, as the table gives size 0. A reader that took the
        // field literally would skip 4 GB and miss the bext chunk behind.
        const auto junk = chunk_header("JUNK", 0xFFFFFFFFu);
        out.insert(out.end(), junk.begin(), junk.end());
    }
    const auto bext = chunk_bytes(bext_chunk(1234));
    out.insert(out.end(), bext.begin(), bext.end());
    write_bytes(path, out);
}

struct HostileCase {
    const char* name;
    std::function<void(const fs::path&)> build;
    // 0 where the bext chunk cannot be reached.
    std::uint64_t time_reference;
    std::string names;           // joined with '|'
    bool readable;               // the samples can be read; otherwise the one note
    std::int64_t max_growth_mb;  // peak memory of the three calls together
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HostileCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, GivesWhatItHoldsWithinBoundedMemory) {
    const HostileCase& c = GetParam();
    TempDir dir;
    const fs::path path = dir.file("hostile.wav");
    c.build(path);

    // Changes the lambda makes in memory stay in the child, so each finding has to go into the
    // returned string.
    const ChildOutcome outcome = run_in_child([&] {
        const std::uint64_t time_reference = read_bwf_time_reference(path);
        const std::vector<std::string> names = read_ixml_track_names(path, CHANNELS);
        const FileAnalysis analysis = analyse_file(path, 25.0);
        std::string read;
        if (analysis.format) {
            read = analysis.notes.empty() ? "yes" : "yes, with notes";
        } else {
            // A refused file must give exactly one note that starts with this text, and no other
            // findings; rfind with position 0 tests only the start of the string.
            const bool one_note = analysis.notes.size() == 1 &&
                                  analysis.notes[0].rfind("Could not read file: ", 0) == 0 &&
                                  analysis.dropouts.empty() && analysis.skipped.empty();
            read = one_note ? "note" : "unread without its note";
        }
        return "tr=" + std::to_string(time_reference) + " names=" + joined(names) + " read=" + read;
    });
    ASSERT_TRUE(outcome.exited_normally);
    // For the first case the expected line is "tr=0 names=Ch 1|Ch 2|Ch 3 read=note".
    EXPECT_EQ(outcome.output, "tr=" + std::to_string(c.time_reference) + " names=" + c.names +
                                  " read=" + (c.readable ? "yes" : "note"));
    RecordProperty("peak_growth_kb", std::to_string(outcome.peak_growth_kb));
    if (memory_figures_meaningful()) {
        EXPECT_LE(outcome.peak_growth_kb, c.max_growth_mb * 1024)
            << "peak memory grew by " << outcome.peak_growth_kb / 1024 << " MB";
    }
}

const HostileCase HOSTILE_CASES[] = {
    {"chunk_claiming_gigabytes_before_fmt",
     [](const fs::path& p) {
         WavSpec spec;
         // The claimed size covers all that follows, fmt and data as well as bext and iXML, so
         // none of them is found and the case expects 0, the default names and the note.
         spec.before_fmt.push_back(Chunk{"JUNK", std::vector<std::uint8_t>(16, 1), 0xFFFFFFF0u, true});
         spec.after_data = {bext_chunk(77), ixml_chunk(TRACKS)};
         write_wav(p, spec, short_audio());
     },
     0, DEFAULT_NAMES, false, 32},
    {"ixml_claiming_gigabytes_at_the_end",
     [](const fs::path& p) {
         WavSpec spec;
         Chunk ixml = ixml_chunk(TRACKS);
         // The names are still expected, so the reader has to take the bytes that exist, and
         // reserving the claimed 4 GB would break the 32 MB limit.
         ixml.size_field = 0xFFFFFFF0u;
         spec.after_data = {bext_chunk(77), ixml};
         write_wav(p, spec, short_audio());
     },
     77, TRACK_NAMES, true, 32},
    {"bext_claiming_gigabytes",
     [](const fs::path& p) {
         WavSpec spec;
         Chunk bext = bext_chunk(88);
         bext.size_field = 0xFFFFFFFFu;
         spec.after_data = {bext};
         write_wav(p, spec, short_audio());
     },
     88, DEFAULT_NAMES, true, 32},
    {"ixml_of_256_megabytes",
     [](const fs::path& p) {
         // The track list comes complete before the filler, yet the defaults are expected: a
         // document this large is refused as a whole, not read up to some limit.
         write_with_big_ixml(p, "<BWFXML>" + TRACK_LIST_ONLY + "<NOTE>", "          ", 256 * MiB / 10,
                             "</NOTE></BWFXML>");
     },
     4242, DEFAULT_NAMES, true, 48},
    {"ixml_with_256_megabytes_of_nul_padding",
     [](const fs::path& p) {
         const std::string xml = "<BWFXML>" + TRACK_LIST_ONLY + "</BWFXML>";
         write_with_big_ixml(p, xml, "", 0, "");
         // The size field still says xml.size(): rewrite it to cover the hole.
         std::vector<std::uint8_t> bytes;
         {
             std::ifstream in(p, std::ios::binary);
             bytes.assign(std::istreambuf_iterator<char>(in), {});
         }
         const std::uint64_t size = xml.size() + 256 * MiB;
         // The iXML text ends the file, so it starts xml.size() bytes from the end, with its size
         // field in the four bytes before it.
         const std::size_t field = bytes.size() - xml.size() - 4;
         for (int i = 0; i < 4; ++i)
             bytes[field + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
         write_bytes(p, bytes);
         // Done last, so that the read and rewrite above handle only the small file.
         extend_with_zeros(p, 256 * MiB);
     },
     // Padding is not document: the names are read, in bounded memory.
     4242, TRACK_NAMES, true, 48},
    {"ixml_nesting_four_million_deep",
     [](const fs::path& p) { write_with_big_ixml(p, "<BWFXML>" + TRACK_LIST_ONLY, "<L>", 4'000'000, ""); }, 4242,
     DEFAULT_NAMES, true, 48},
    {"ixml_nesting_20000_deep_and_closed",
     [](const fs::path& p) { write_with_ixml_document(p, nested(20000, TRACK_LIST_ONLY)); }, 4242, DEFAULT_NAMES, true,
     32},
    {"ixml_nesting_9000_deep_and_closed",
     [](const fs::path& p) { write_with_ixml_document(p, nested(9000, TRACK_LIST_ONLY)); }, 4242, TRACK_NAMES, true,
     32},
    {"ixml_nesting_200_deep_and_closed",
     [](const fs::path& p) { write_with_ixml_document(p, nested(200, TRACK_LIST_ONLY)); }, 4242, TRACK_NAMES, true, 32},
    {"ixml_billion_laughs", [](const fs::path& p) { write_with_ixml_document(p, billion_laughs()); }, 4242,
     DEFAULT_NAMES, true, 64},
    {"ixml_quadratic_entity_blowup", [](const fs::path& p) { write_with_ixml_document(p, quadratic_blowup()); }, 4242,
     DEFAULT_NAMES, true, 64},
    {"data_size_past_the_end",
     [](const fs::path& p) {
         WavSpec spec;
         spec.before_data = {bext_chunk(5), ixml_chunk(TRACKS)};
         spec.data_size_field = 0xFFFFFFF0u;
         write_wav(p, spec, short_audio());
     },
     5, TRACK_NAMES, true, 32},
    {"rf64_data_size_past_the_end",
     [](const fs::path& p) {
         WavSpec spec;
         spec.rf64 = true;
         spec.before_data = {bext_chunk(6), ixml_chunk(TRACKS)};
         spec.ds64_data_size = std::uint64_t{1} << 50;
         write_wav(p, spec, short_audio());
     },
     6, TRACK_NAMES, true, 32},
    {"channel_count_65535",
     [](const fs::path& p) {
         WavSpec spec;
         spec.fmt_channels = 65535;
         spec.after_data = {bext_chunk(9)};
         write_wav(p, spec, short_audio());
     },
     9, DEFAULT_NAMES, false, 32},
    {"sample_rate_2147483647",
     [](const fs::path& p) {
         WavSpec spec;
         spec.fmt_sample_rate = 0x7FFFFFFF;
         spec.after_data = {bext_chunk(10), ixml_chunk(TRACKS)};
         write_wav(p, spec, short_audio());
     },
     10, TRACK_NAMES, true, 32},
    // A million empty chunks: a walk that kept as little as four bytes for
    // each would grow past the bound, which is about twice what the three
    // calls take for a plain file.
    {"metadata_behind_a_million_empty_chunks",
     [](const fs::path& p) {
         write_wav(p, WavSpec{}, short_audio());
         // Zero bytes read as chunks with an id of four NULs and size 0.
         extend_with_zeros(p, 8 * MiB);
         append_bytes(p, chunk_bytes(bext_chunk(11)));
         append_bytes(p, chunk_bytes(ixml_chunk(TRACKS)));
     },
     11, TRACK_NAMES, true, 4},
    {"rf64_ds64_table_of_half_a_million_entries",
     [](const fs::path& p) { write_rf64_with_big_ds64_table(p, 500'000, 500'000); }, 1234, DEFAULT_NAMES, true, 48},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Robustness, HostileFile, ::testing::ValuesIn(HOSTILE_CASES),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace gapwarden
