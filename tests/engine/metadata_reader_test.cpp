// The bext time reference and iXML track name readers.

#include "analysis/wav/metadata_reader.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "allocation_probe.h"
#include "analysis/wav/file_access.h"
#include "recorder_catalogue.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

// Builds the expected fallback names apart from channel_label, so the tests do not compare the
// reader with its own helper. For n = 3 the result is Ch 1, Ch 2, Ch 3; for n = 0 it is an empty
// list.
std::vector<std::string> defaults(std::size_t n) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back("Ch " + std::to_string(i + 1));
    return names;
}

// A short 16-bit file with the given chunks around its audio.
fs::path write_file(const TempDir& dir, const std::string& name, WavSpec spec, std::size_t frames = 10,
                    std::size_t channels = 2) {
    // The name is joined to the temporary directory, so a second call with the same name and
    // directory writes to the same path. Tests that need two files at once have to pass different
    // names.
    const auto path = dir.file(name);
    write_wav(path, spec, Samples::zeros(frames, channels));
    return path;
}

// The audio has write_file's default of two channels whatever n_channels is. The count goes to the
// reader alone, which lets a case ask for 8 names, or none, from the same kind of file.
std::vector<std::string> names_of_xml(const TempDir& dir, std::string_view xml, std::size_t n_channels,
                                      std::size_t nul_padding = 0) {
    WavSpec spec;
    spec.before_data.push_back(ixml_chunk(xml, nul_padding));
    return read_ixml_track_names(write_file(dir, "x.wav", spec), n_channels);
}

// The body is inserted as it stands, without escaping, so a case can pass markup, entities or raw
// bytes and have them reach the parser.
std::string xml_with_track_list(std::string_view track_list_body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><TRACK_LIST>" + std::string(track_list_body) +
           "</TRACK_LIST></BWFXML>";
}

TEST(ChannelLabel, OneBasedNumber) {
    EXPECT_EQ(channel_label(1), "Ch 1");
    EXPECT_EQ(channel_label(3), "Ch 3");
    EXPECT_EQ(channel_label(10), "Ch 10");
}

// ---------------------------------------------------------------------------
// Containers and the chunk walk

TEST(MetadataReaders, FilesThatAreNotRiffGiveDefaults) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // This file does carry a time reference and two names. Getting 0 and the default names from it
    // therefore shows that the container was turned down, not that there was nothing to find.
    WavSpec rifx;
    rifx.container_id = "RIFX";
    rifx.before_data.push_back(bext_chunk(1234));
    rifx.before_data.push_back(ixml_chunk(ixml_with_tracks({"A", "B"})));
    const Case cases[] = {
        {"empty", {}},
        {"three bytes", {'R', 'I', 'F'}},
        {"big-endian RIFX", wav_bytes(rifx, Samples::zeros(4, 2))},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.file("f.wav");
        write_bytes(path, c.bytes);
        EXPECT_EQ(read_bwf_time_reference(path), 0u);
        // Even an empty file must yield as many names as the caller asked for, so callers can
        // index the result by channel without checking first whether the read worked.
        EXPECT_EQ(read_ixml_track_names(path, 2), defaults(2));
    }
}

TEST(MetadataReaders, MissingFileOrFolderGivesDefaults) {
    TempDir dir;
    EXPECT_EQ(read_bwf_time_reference(dir.path() / "missing.wav"), 0u);
    EXPECT_EQ(read_ixml_track_names(dir.path() / "missing.wav", 3), defaults(3));
    // A directory is tried as well as a missing name because on POSIX systems opening a directory
    // for reading can succeed and the failure then comes at the first read.
    EXPECT_EQ(read_bwf_time_reference(dir.path()), 0u);
    EXPECT_EQ(read_ixml_track_names(dir.path(), 3), defaults(3));
}

TEST(MetadataReaders, FifoIsNotWaitedFor) {
    TempDir dir;
    const auto path = dir.path() / "x.wav";
    // This must be an ASSERT: if the FIFO were not created, the path would simply be missing,
    // which also gives the defaults, and the test would pass without trying its case.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opening a FIFO for reading would block until a writer came.
    EXPECT_EQ(read_bwf_time_reference(path), 0u);
    EXPECT_EQ(read_ixml_track_names(path, 2), defaults(2));
}

// ---------------------------------------------------------------------------
// bext time reference

TEST(BwfTimeReference, WhereverTheChunkLies) {
    TempDir dir;
    // Ten hours counted in samples at 48 kHz: 10 * 3600 * 48000 = 1'728'000'000. This still fits
    // in 32 bits, so a separate case below covers larger values.
    const std::uint64_t ten_hours = 1'728'000'000;
    // The expected value is written out for each layout, and 0 stands both for a bext that holds 0
    // and for no bext found. The cases that expect 0 therefore differ in what else the file
    // contains.
    struct Case {
        const char* name;
        WavSpec spec;
        std::size_t frames;
        std::size_t channels;
        std::uint64_t expected;
    };
    std::vector<Case> cases;
    {
        WavSpec s;
        cases.push_back({"no bext", s, 10, 2, 0});
    }
    {
        WavSpec s;
        s.before_fmt.push_back(bext_chunk(ten_hours));
        cases.push_back({"bext before fmt", s, 10, 2, ten_hours});
    }
    {
        WavSpec s;
        s.before_data.push_back(bext_chunk(0));
        cases.push_back({"bext holding 0", s, 10, 2, 0});
    }
    {
        WavSpec s;
        // The high 32-bit word is 1 and the low one 0x23456789. A reader that dropped or swapped a
        // half would return a different number, which the smaller values might not reveal for a
        // dropped high half.
        s.before_data.push_back(bext_chunk(0x0000'0001'2345'6789ull));
        cases.push_back({"time reference above 32 bits", s, 10, 2, 0x0000'0001'2345'6789ull});
    }
    {
        // 24-bit mono, odd frame count: an odd-sized data chunk and its pad byte.
        WavSpec s;
        // Three bytes a sample in one channel give 48001 * 3 = 144003 bytes of audio. If the walk
        // did not step over the pad byte, it would look for the next chunk id one byte early and
        // miss the bext.
        s.encoding = Encoding::pcm24;
        s.after_data.push_back(bext_chunk(ten_hours));
        cases.push_back({"bext after odd-sized data", s, 48001, 1, ten_hours});
    }
    {
        WavSpec s;
        // Three data bytes and one pad byte take up four, while the size field counts three. The
        // walk has to round the size up to reach the bext that follows.
        s.before_data.push_back(Chunk{"junk", {1, 2, 3}, std::nullopt, true});  // odd, padded
        s.before_data.push_back(bext_chunk(42));
        cases.push_back({"bext after odd-sized junk", s, 10, 2, 42});
    }
    {
        WavSpec s;
        // The first bext holds 0 on purpose. The reader must take that as the answer and not as a
        // sign to go on to the second one, which holds 42.
        s.before_data.push_back(bext_chunk(0));
        s.after_data.push_back(bext_chunk(42));
        cases.push_back({"only the first bext counts", s, 10, 2, 0});
    }
    {
        WavSpec s;
        // The payload is that of a valid bext with 42 in it, so the upper-case id is the one thing
        // that can keep the value from being found.
        s.before_data.push_back(Chunk{"BEXT", bext_chunk(42).data, std::nullopt, true});
        cases.push_back({"ids are case-sensitive", s, 10, 2, 0});
    }
    {
        WavSpec s;
        s.rf64 = true;
        s.before_fmt.push_back(bext_chunk(ten_hours));
        cases.push_back({"RF64, bext before data", s, 10, 2, ten_hours});
    }
    {
        // The data chunk's 32-bit size holds the RF64 placeholder; its real
        // (odd) size is in ds64.
        WavSpec s;
        // Here the walk must take the size from ds64 and also round it up: 144003 bytes of audio
        // plus a pad byte. Using the placeholder as a real size would carry it past the bext.
        s.rf64 = true;
        s.encoding = Encoding::pcm24;
        s.after_data.push_back(bext_chunk(ten_hours));
        cases.push_back({"RF64, bext after the data chunk", s, 48001, 1, ten_hours});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, so each write replaces the file of the case before; the
        // trace name tells which case failed.
        const auto path = dir.file("t.wav");
        write_wav(path, c.spec, Samples::zeros(c.frames, c.channels));
        EXPECT_EQ(read_bwf_time_reference(path), c.expected);
    }
}

// The reader takes the eight bytes at offset 338 from the start of the bext data even when the
// chunk declares fewer. This test fixes that behaviour, so limiting the read to the chunk's own
// size would make it fail.
TEST(BwfTimeReference, ShortBextYieldsTheBytes338PastItsStart) {
    TempDir dir;
    // A 100-byte bext, then a chunk whose data holds a value where a full
    // bext would keep its time reference: 338 - (100 + 8 header bytes).
    WavSpec spec;
    spec.before_data.push_back(bext_chunk(999, 100));
    // The value goes to filler bytes 230 to 237, well within its 300. The rest is zero, so a read
    // at a slightly wrong offset gives a number other than 77'777.
    Chunk filler{"junk", std::vector<std::uint8_t>(300, 0), std::nullopt, true};
    std::vector<std::uint8_t> value;
    put_u64(value, 77'777);
    std::copy(value.begin(), value.end(), filler.data.begin() + (338 - 108));
    spec.before_data.push_back(filler);
    EXPECT_EQ(read_bwf_time_reference(write_file(dir, "s.wav", spec)), 77'777u);
}

// Each case appends an unfinished bext to the same complete file, so the walk gets past fmt and
// data without trouble and meets the end of the file at a different point of the last chunk.
TEST(BwfTimeReference, CutShortGivesZero) {
    TempDir dir;
    WavSpec spec;
    const auto full = wav_bytes(spec, Samples::zeros(4, 2));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> tail;
    };
    std::vector<std::uint8_t> bext_header = {'b', 'e', 'x', 't'};
    // 602 is 0x25A, stored low byte first as 5A 02 00 00. The case with the cut size holds the
    // first two of these bytes.
    put_u32(bext_header, 602);
    std::vector<std::uint8_t> short_bext = bext_header;
    // With 340 data bytes after the header, offsets 338 and 339 exist and the other six bytes of
    // the time reference do not. A partly read value must count as 0.
    short_bext.resize(short_bext.size() + 340, 0);  // ends inside the time reference
    const Case cases[] = {
        {"id cut short", {'b', 'e', 'x'}},
        {"size cut short", {'b', 'e', 'x', 't', 0x5A, 0x02}},
        {"time reference cut short", short_bext},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = full;
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        const auto path = dir.file("c.wav");
        write_bytes(path, bytes);
        EXPECT_EQ(read_bwf_time_reference(path), 0u);
    }
}

TEST(BwfTimeReference, RF64DataSizeBeyondTheFileEndsTheWalk) {
    TempDir dir;
    WavSpec spec;
    spec.rf64 = true;
    // The bext is really there, right behind the small data chunk, but the walk goes by the
    // declared size. That leads past the end of the file, so the chunk is not reached and the
    // result is 0.
    spec.ds64_data_size = 1ull << 40;  // a terabyte the file does not have
    spec.after_data.push_back(bext_chunk(42));
    // The probe starts before write_file runs in the next statement, so writing the file is
    // measured too. That does no harm, as the audio is 10 frames long; the limit is 64 << 20 =
    // 67'108'864 bytes.
    AllocationProbe probe(64 << 20);
    EXPECT_EQ(read_bwf_time_reference(write_file(dir, "big.wav", spec)), 0u);
    EXPECT_LT(probe.largest_request(), 64u << 20);
}

// ---------------------------------------------------------------------------
// iXML track names

TEST(IxmlTrackNames, RecorderDocument) {
    TempDir dir;
    EXPECT_EQ(names_of_xml(dir, ixml_with_tracks({"MixL", "MixR", "Boom"}), 3),
              (std::vector<std::string>{"MixL", "MixR", "Boom"}));
}

TEST(IxmlTrackNames, TrackListCases) {
    TempDir dir;
    // Here n_channels is the number of names asked for, and expected must have exactly that
    // length, with defaults filling the places that no track names.
    struct Case {
        const char* name;
        std::string xml;
        std::size_t n_channels;
        std::vector<std::string> expected;
    };
    // Names go by position in the list, and a TRACK without a usable NAME still uses up its place:
    // a nameless TRACK followed by B gives Ch 1, B. An empty NAME leaves the default, but one made
    // of blanks is trimmed to an empty string that replaces it. A document that fails to parse
    // yields no names at all, even those that stood before the error.
    const std::vector<Case> cases = {
        {"fewer tracks than channels",
         ixml_with_tracks({"A", "B", "C"}),
         8,
         {"A", "B", "C", "Ch 4", "Ch 5", "Ch 6", "Ch 7", "Ch 8"}},
        {"more tracks than channels", ixml_with_tracks({"A", "B", "C"}), 2, {"A", "B"}},
        {"no channels", ixml_with_tracks({"A"}), 0, {}},
        {"blanks around a name", xml_with_track_list("<TRACK><NAME>  Boom \t\n</NAME></TRACK>"), 2, {"Boom", "Ch 2"}},
        {"blanks only", xml_with_track_list("<TRACK><NAME>   </NAME></TRACK>"), 2, {"", "Ch 2"}},
        {"empty NAME keeps the default",
         xml_with_track_list("<TRACK><NAME></NAME></TRACK><TRACK><NAME/></TRACK>"
                             "<TRACK><NAME>C</NAME></TRACK>"),
         3,
         {"Ch 1", "Ch 2", "C"}},
        {"TRACK without NAME keeps the default",
         xml_with_track_list("<TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX></TRACK>"
                             "<TRACK><NAME>B</NAME></TRACK>"),
         2,
         {"Ch 1", "B"}},
        {"first NAME child only", xml_with_track_list("<TRACK><NAME>A</NAME><NAME>Z</NAME></TRACK>"), 1, {"A"}},
        {"text before the first child element",
         xml_with_track_list("<TRACK><NAME> Boom <X>inner</X>tail</NAME></TRACK>"),
         1,
         {"Boom"}},
        {"entities are decoded", xml_with_track_list("<TRACK><NAME>A &amp; B</NAME></TRACK>"), 1, {"A & B"}},
        {"UTF-8 text kept",
         xml_with_track_list("<TRACK><NAME>Se\xC3\xB1or \xE2\x80\x94 Lav</NAME></TRACK>"),
         1,
         {"Se\xC3\xB1or \xE2\x80\x94 Lav"}},
        {"only direct TRACK children count",
         xml_with_track_list("<GROUP><TRACK><NAME>X</NAME></TRACK></GROUP>"
                             "<TRACK><NAME>A</NAME></TRACK>"),
         2,
         {"A", "Ch 2"}},
        {"a NAME beside the tracks names nothing",
         xml_with_track_list("<TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX></TRACK><NOTE><NAME>X</NAME></NOTE>"
                             "<TRACK><NAME>B</NAME></TRACK>"),
         2,
         {"Ch 1", "B"}},
        {"only direct NAME children count",
         xml_with_track_list("<TRACK><INFO><NAME>X</NAME></INFO></TRACK>"),
         1,
         {"Ch 1"}},
        {"TRACK_LIST at any depth below the root",
         "<BWFXML><A><B><TRACK_LIST><TRACK><NAME>Deep</NAME></TRACK></TRACK_LIST></B></A></BWFXML>",
         1,
         {"Deep"}},
        {"first TRACK_LIST only",
         "<BWFXML><TRACK_LIST><TRACK><NAME>A</NAME></TRACK></TRACK_LIST>"
         "<TRACK_LIST><TRACK><NAME>X</NAME></TRACK><TRACK><NAME>Y</NAME></TRACK></TRACK_LIST></BWFXML>",
         2,
         {"A", "Ch 2"}},
        {"TRACK_LIST as the root is not found", "<TRACK_LIST><TRACK><NAME>A</NAME></TRACK></TRACK_LIST>", 1, {"Ch 1"}},
        {"element names are case-sensitive",
         "<BWFXML><track_list><track><name>A</name></track></track_list></BWFXML>",
         1,
         {"Ch 1"}},
        {"no TRACK_LIST", "<BWFXML><PROJECT>P</PROJECT></BWFXML>", 2, {"Ch 1", "Ch 2"}},
        {"not well formed after a name",
         "<BWFXML><TRACK_LIST><TRACK><NAME>A</NAME></TRACK></TRACK_LIST><broken></BWFXML>",
         2,
         {"Ch 1", "Ch 2"}},
        {"followed by other bytes", ixml_with_tracks({"A", "B"}) + "\x01garbage", 2, {"Ch 1", "Ch 2"}},
        {"NUL inside the text", ixml_with_tracks({"A"}) + std::string(1, '\0') + "<X/>", 1, {"Ch 1"}},
        {"empty chunk", "", 2, {"Ch 1", "Ch 2"}},
    };
    // The reader is called through a fresh file for each case, so the whole path from chunk walk
    // to parsed name is tested, not the XML handling alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names_of_xml(dir, c.xml, c.n_channels), c.expected);
    }
}

// NUL bytes that run to the end of the chunk are dropped before parsing. The table above has the
// opposite case, a NUL with more text behind it, which makes the document unusable.
TEST(IxmlTrackNames, NulPaddingParses) {
    TempDir dir;
    EXPECT_EQ(names_of_xml(dir, ixml_with_tracks({"Boom", "Lav"}), 2, 1024), (std::vector<std::string>{"Boom", "Lav"}));
}

TEST(IxmlTrackNames, InvalidUtf8BecomesReplacementCharacter) {
    TempDir dir;
    // 0xFF can start no UTF-8 sequence; U+FFFD is EF BF BD.
    EXPECT_EQ(names_of_xml(dir,
                           xml_with_track_list("<TRACK><NAME>A\xFF"
                                               "B</NAME></TRACK>"),
                           1),
              (std::vector<std::string>{"A\xEF\xBF\xBD"
                                        "B"}));
}

TEST(IxmlTrackNames, OnlyTheFirstIxmlChunkIsExamined) {
    TempDir dir;
    WavSpec spec;
    // The first iXML parses well but has no TRACK_LIST. The names in the second one must not be
    // used as a substitute, so the defaults are expected.
    spec.before_data.push_back(ixml_chunk("<BWFXML><PROJECT>P</PROJECT></BWFXML>"));
    spec.after_data.push_back(ixml_chunk(ixml_with_tracks({"A", "B"})));
    EXPECT_EQ(read_ixml_track_names(write_file(dir, "two.wav", spec), 2), defaults(2));
}

TEST(IxmlTrackNames, FoundBehindOddSizedChunks) {
    TempDir dir;
    WavSpec spec;
    spec.encoding = Encoding::pcm24;
    // An odd-sized iXML after odd-sized data; a bext after the iXML's pad byte.
    spec.after_data.push_back(ixml_chunk(ixml_with_tracks({"Boom"}) + " "));
    // The added blank is what makes the size odd. If the helper's text ever changes length by an
    // odd amount, this stops the test, which would otherwise go on without a pad byte to step
    // over.
    ASSERT_EQ(spec.after_data.back().data.size() % 2, 1u);
    spec.after_data.push_back(bext_chunk(5));
    // Three mono frames of three bytes make 9 bytes of audio, so the data chunk needs a pad byte
    // as well.
    const auto path = write_file(dir, "odd.wav", spec, 3, 1);
    EXPECT_EQ(read_ixml_track_names(path, 1), (std::vector<std::string>{"Boom"}));
    // Reaching this bext takes two correct roundings, one behind the audio and one behind the
    // iXML.
    EXPECT_EQ(read_bwf_time_reference(path), 5u);
}

TEST(IxmlTrackNames, RF64ChunksBehindTheDataChunkAreFound) {
    TempDir dir;
    WavSpec spec;
    spec.rf64 = true;
    // The 7 NUL bytes check that padding is also dropped for a chunk found by way of the ds64
    // size.
    spec.after_data.push_back(ixml_chunk(ixml_with_tracks({"MixL", "MixR", "Boom"}), 7));
    spec.after_data.push_back(bext_chunk(1'728'000'000));
    const auto path = write_file(dir, "rf64.wav", spec, 101, 3);
    EXPECT_EQ(read_ixml_track_names(path, 3), (std::vector<std::string>{"MixL", "MixR", "Boom"}));
    EXPECT_EQ(read_bwf_time_reference(path), 1'728'000'000u);
}

TEST(IxmlTrackNames, SizeBeyondTheFileReadsWhatIsThere) {
    TempDir dir;
    WavSpec spec;
    Chunk ixml = ixml_chunk(ixml_with_tracks({"Boom", "Lav"}));
    ixml.size_field = 0xFFFFFFF0u;  // claims almost 4 GiB; the file ends after the text
    spec.after_data.push_back(ixml);
    const auto path = write_file(dir, "lying.wav", spec);
    // The probe is created after the file is written, so it measures the reading alone. A buffer
    // sized from the declared 0xFFFFFFF0 bytes would go far beyond the limit.
    AllocationProbe probe(64 << 20);
    EXPECT_EQ(read_ixml_track_names(path, 2), (std::vector<std::string>{"Boom", "Lav"}));
    EXPECT_LT(probe.largest_request(), 64u << 20);
}

TEST(IxmlTrackNames, CutShortInsideTheXmlGivesDefaults) {
    TempDir dir;
    WavSpec spec;
    const std::string xml = ixml_with_tracks({"Boom", "Lav"});
    spec.after_data.push_back(ixml_chunk(xml));
    auto bytes = wav_bytes(spec, Samples::zeros(10, 2));
    // The chunk's size field still states the full length, as in the test above, but here the
    // closing tags are gone. The text that remains does not parse, so all names fall back to the
    // defaults.
    bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(xml.size() / 2), bytes.end());  // the document loses its end
    const auto path = dir.file("cut.wav");
    write_bytes(path, bytes);
    EXPECT_EQ(read_ixml_track_names(path, 2), defaults(2));
}

// ---------------------------------------------------------------------------
// Files from real recorders, read in place.

TEST(MetadataReadersRealFiles, MatchTheCatalogue) {
    const fs::path root = test::recorder_files_root();
    const auto catalogue = test::recorder_catalogue();
    if (!catalogue) GTEST_SKIP() << "no recorder files at " << root;
    const auto& doc = *catalogue;
    // Without this check, an empty catalogue would make the loop run zero times and the test pass
    // with nothing compared.
    ASSERT_FALSE(doc.at("files").empty());
    for (const auto& f : doc.at("files")) {
        const std::string rel = f.at("path");
        SCOPED_TRACE(rel);
        const fs::path path = root / rel;
        const auto channels = f.at("channels").get<std::size_t>();
        // The time reference is looked up only when the entry says a bext is present. An entry
        // without the flag counts as having none and expects 0.
        const auto expected_ref = f.value("bext_present", false) ? f.at("bext_time_reference").get<std::uint64_t>() : 0;
        EXPECT_EQ(read_bwf_time_reference(path), expected_ref);

        // The expectation follows the reader's own rule: start from the defaults, then overwrite
        // from the front. With 3 names and 2 channels the third name is dropped; with 1 name and 2
        // channels the second stays Ch 2.
        auto expected_names = defaults(channels);
        if (f.contains("ixml_track_names")) {
            const auto names = f.at("ixml_track_names").get<std::vector<std::string>>();
            for (std::size_t i = 0; i < names.size() && i < channels; ++i) expected_names[i] = names[i];
        }
        EXPECT_EQ(read_ixml_track_names(path, channels), expected_names);
    }
}

}  // namespace
}  // namespace gapwarden

// ---------------------------------------------------------------------------
// The recorder's timecode rate and everything read through one open file

namespace gapwarden {
namespace {

// The metadata of a file already open, walked as the analysis walks it.
RecordingMetadata metadata_of_open(const ByteSource& file, std::size_t n_channels) {
    const std::optional<ChunkList> chunks = ChunkList::walk(file);
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns one. After a failed walk the caller gets default metadata and can go
    // on to its own checks.
    EXPECT_TRUE(chunks.has_value());
    return chunks ? read_recording_metadata(file, *chunks, n_channels) : RecordingMetadata{};
}

// The rate is read through an already open file and a finished chunk walk, not by path as the
// names are in the tests above. The iXML lies behind the audio, so the walk has to pass the data
// chunk first.
std::optional<FrameRate> rate_of_xml(const TempDir& dir, std::string_view xml) {
    WavSpec spec;
    spec.after_data.push_back(ixml_chunk(xml));
    const ReadOnlyFile file(write_file(dir, "speed.wav", spec));
    return metadata_of_open(file, 2).frame_rate;
}

// SPEED is followed by a usable track list, so a case with a bad rate is still a well-formed
// document with other content in it.
std::string xml_with_speed(std::string_view speed_body) {
    return "<BWFXML><PROJECT>P</PROJECT><SPEED>" + std::string(speed_body) + "</SPEED>" +
           "<TRACK_LIST><TRACK><NAME>A</NAME></TRACK></TRACK_LIST></BWFXML>";
}

TEST(RecordedFrameRate, ReadFromSpeedWithTheTrackNamesTolerance) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string xml;
        const char* label;  // nullptr: no usable rate
    };
    // The rate is a fraction or a plain number: 30000/1001 is about 29.97 and takes the DF suffix
    // when the flag says so, while 25/1 ignores the flag. The flag may stand before or after the
    // rate. A rate that is zero, negative, above 1000 or not a number gives no rate at all, not a
    // guessed one.
    const std::vector<Case> cases = {
        {"23.976 NDF", xml_with_speed("<TIMECODE_RATE>24000/1001</TIMECODE_RATE><TIMECODE_FLAG>NDF</TIMECODE_FLAG>"),
         "23.976"},
        {"29.97 DF", xml_with_speed("<TIMECODE_RATE>30000/1001</TIMECODE_RATE><TIMECODE_FLAG>DF</TIMECODE_FLAG>"),
         "29.97 DF"},
        {"flag in any case, blanks around",
         xml_with_speed("<TIMECODE_FLAG> df </TIMECODE_FLAG><TIMECODE_RATE> 60000/1001 </TIMECODE_RATE>"), "59.94 DF"},
        {"25/1", xml_with_speed("<TIMECODE_RATE>25/1</TIMECODE_RATE>"), "25.0"},
        {"a plain number", xml_with_speed("<TIMECODE_RATE>24</TIMECODE_RATE>"), "24.0"},
        {"drop-frame only where it exists",
         xml_with_speed("<TIMECODE_RATE>25/1</TIMECODE_RATE><TIMECODE_FLAG>DF</TIMECODE_FLAG>"), "25.0"},
        {"first TIMECODE_RATE only",
         xml_with_speed("<TIMECODE_RATE>25/1</TIMECODE_RATE><TIMECODE_RATE>24/1</TIMECODE_RATE>"), "25.0"},
        {"first SPEED only",
         "<BWFXML><SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE></SPEED>"
         "<SPEED><TIMECODE_RATE>24/1</TIMECODE_RATE></SPEED></BWFXML>",
         "25.0"},
        {"SPEED at any depth below the root",
         "<BWFXML><A><SPEED><TIMECODE_RATE>48/1</TIMECODE_RATE></SPEED></A></BWFXML>", "48.0"},
        {"no SPEED", ixml_with_tracks({"A"}), nullptr},
        {"no TIMECODE_RATE", xml_with_speed("<TIMECODE_FLAG>NDF</TIMECODE_FLAG>"), nullptr},
        {"empty TIMECODE_RATE", xml_with_speed("<TIMECODE_RATE></TIMECODE_RATE>"), nullptr},
        {"only direct children of SPEED", xml_with_speed("<X><TIMECODE_RATE>25/1</TIMECODE_RATE></X>"), nullptr},
        {"SPEED as the root is not found", "<SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE></SPEED>", nullptr},
        {"zero denominator", xml_with_speed("<TIMECODE_RATE>25/0</TIMECODE_RATE>"), nullptr},
        {"zero rate", xml_with_speed("<TIMECODE_RATE>0/1</TIMECODE_RATE>"), nullptr},
        {"above 1000", xml_with_speed("<TIMECODE_RATE>2000/1</TIMECODE_RATE>"), nullptr},
        {"negative", xml_with_speed("<TIMECODE_RATE>-25/1</TIMECODE_RATE>"), nullptr},
        {"words", xml_with_speed("<TIMECODE_RATE>PAL</TIMECODE_RATE>"), nullptr},
        {"a document that does not parse", xml_with_speed("<TIMECODE_RATE>25/1</TIMECODE_RATE>") + "<broken", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<FrameRate> rate = rate_of_xml(dir, c.xml);
        if (!c.label) {
            // The message after << is evaluated only when the expectation fails, which is when
            // rate holds a value, so label() is not called on an empty optional.
            EXPECT_FALSE(rate.has_value()) << rate->label();
            continue;
        }
        // An ASSERT is needed here because the next line reads the value.
        ASSERT_TRUE(rate.has_value());
        EXPECT_EQ(rate->label(), c.label);
    }
}

TEST(RecordedFrameRate, RealRecordersStateTheirRate) {
    const auto catalogue = test::recorder_catalogue();
    if (!catalogue) GTEST_SKIP() << "recorder files not present";
    for (const auto& entry : (*catalogue)["files"]) {
        const std::string rel = entry["path"].get<std::string>();
        SCOPED_TRACE(rel);
        const ReadOnlyFile file(test::recorder_files_root() / rel);
        const RecordingMetadata metadata = metadata_of_open(file, entry["channels"].get<std::size_t>());
        EXPECT_EQ(metadata.time_reference, entry["bext_time_reference"].get<std::uint64_t>());
        const std::string stated = entry["ixml_timecode_rate"].get<std::string>();
        ASSERT_TRUE(metadata.frame_rate.has_value());
        // The expectation knows two outcomes: a stated 25/1 must read as 25.0, and whatever else
        // an entry states must read as 23.976. A catalogue file with a third rate would need this
        // line extended.
        EXPECT_EQ(metadata.frame_rate->label(), stated == "25/1" ? "25.0" : "23.976");
        EXPECT_FALSE(metadata.frame_rate->drop_frame());
    }
}

TEST(RecordingMetadata, ComesFromTheOpenFileEvenAfterTheNameIsReused) {
    TempDir dir;
    WavSpec first;
    first.before_data = {bext_chunk(1111), ixml_chunk(ixml_with_tracks({"Old"}))};
    const auto path = write_file(dir, "take.wav", first, 10, 1);
    // The file has to be opened before the rename. On POSIX systems an open descriptor stays with
    // the file it was opened on, even after the name leads elsewhere.
    const ReadOnlyFile file(path);
    // A sync tool puts a new version in place by renaming over the name.
    WavSpec second;
    second.before_data = {bext_chunk(2222), ixml_chunk(ixml_with_tracks({"New"}))};
    // The new version is written under another name in the same directory, so the rename replaces
    // the name in one step and does not touch the bytes of the old file.
    const auto replacement = write_file(dir, "take.wav.tmp", second, 10, 1);
    fs::rename(replacement, path);

    const RecordingMetadata metadata = metadata_of_open(file, 1);
    // Both fields are checked against the old file, since a mixture of an old time reference and
    // new track names would describe a recording that never existed.
    EXPECT_EQ(metadata.time_reference, 1111u);
    EXPECT_EQ(metadata.track_names, std::vector<std::string>{"Old"});
    EXPECT_EQ(read_bwf_time_reference(path), 2222u);  // the name now leads to the new file
}

TEST(IxmlTrackNames, PaddingAfterTheDocumentIsNotCountedAsDocument) {
    TempDir dir;
    // More blank padding than any document may hold; recorders leave room
    // behind the document for later edits.
    std::string padded = ixml_with_tracks({"Boom", "Lav"});
    // Each round adds 62 blanks and a line end, 64 bytes in all, and 278'528 rounds make 17 MiB.
    // The 1000 NUL bytes then follow the blanks, so both kinds of padding have to be left out of
    // the document's size.
    for (std::size_t i = 0; i < (17u << 20) / 64; ++i) padded += std::string(62, ' ') + "\r\n";
    EXPECT_EQ(names_of_xml(dir, padded, 2, 1000), (std::vector<std::string>{"Boom", "Lav"}));
    // The same bytes inside the document are refused.
    const std::string inside = "<BWFXML><NOTE>" + std::string(17u << 20, ' ') + "</NOTE>" +
                               "<TRACK_LIST><TRACK><NAME>A</NAME></TRACK></TRACK_LIST></BWFXML>";
    // Both chunks are about 17 MiB long, so the size of the chunk cannot be what decides. Here the
    // blanks lie between tags and count as part of the document, which is then refused as a whole,
    // names included.
    EXPECT_EQ(names_of_xml(dir, inside, 1), defaults(1));
}

TEST(IxmlTrackNames, DeepNestingIsReadUpToTheDocumentedLimit) {
    TempDir dir;
    // All the nested elements share one name, so the closing tags can be added in any order and
    // still match the opening ones.
    const auto nested = [](std::size_t depth) {
        std::string open;
        std::string close;
        for (std::size_t i = 0; i < depth; ++i) {
            open += "<L>";
            close += "</L>";
        }
        return "<BWFXML>" + open + "<TRACK_LIST><TRACK><NAME>Deep</NAME></TRACK></TRACK_LIST>" + close + "</BWFXML>";
    };
    // The list's NAME lies four levels below the nesting: 9995 + 4 = 9999.
    EXPECT_EQ(names_of_xml(dir, nested(9995), 1), std::vector<std::string>{"Deep"});
    // This puts the NAME at 10001 + 4 = 10005 levels. The two depths lie on either side of the
    // limit without marking its exact place, and going past it costs the whole document, so the
    // default name comes back.
    EXPECT_EQ(names_of_xml(dir, nested(10001), 1), defaults(1));
}

}  // namespace
}  // namespace gapwarden
