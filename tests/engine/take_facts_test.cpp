// The take facts a sound report carries, read with the rest of the metadata:
// the iXML slate, the bext Description's dialects, the disagreements between
// them, the recorder, the date and the sample format; and their JSON.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "analysis/analyse/analyse_file.h"
#include "analysis/report/sound_report.h"
#include "analysis/scan/scan.h"
#include "analysis/wav/file_access.h"
#include "analysis/wav/metadata_reader.h"
#include "cli/json_output.h"
#include "recorder_catalogue.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;
using std::nullopt;

// The slate part of the facts, for tables of expected values.
struct Slate {
    // The tables fill this struct by position, so the order of the members is part of every row:
    // project, tape, scene, take, circled, take type, note, disagreements. A row written as {}
    // expects none of them, and a member added in the middle would shift the values of every row.
    std::optional<std::string> project, tape, scene, take;
    std::optional<bool> circled;
    std::optional<std::string> take_type, note;
    // Compared as a list, so the order of the differences counts as well as their wording.
    std::vector<std::string> disagreements;
};

// Uses EXPECT rather than ASSERT, so one run shows every field that differs. The caller's
// SCOPED_TRACE tells which case it was. Recorder, date, bit depth and sample format are not looked
// at here; the tests that need them compare them on their own.
void expect_slate(const SoundReportFacts& facts, const Slate& expected) {
    EXPECT_EQ(facts.project, expected.project);
    EXPECT_EQ(facts.tape, expected.tape);
    EXPECT_EQ(facts.scene, expected.scene);
    EXPECT_EQ(facts.take, expected.take);
    EXPECT_EQ(facts.circled, expected.circled);
    EXPECT_EQ(facts.take_type, expected.take_type);
    EXPECT_EQ(facts.note, expected.note);
    EXPECT_EQ(facts.disagreements, expected.disagreements);
}

// Walks the chunks first and reads the metadata from that list. ASSERT_TRUE cannot be used in a
// function that returns a value, so a failed walk is recorded with EXPECT_TRUE and empty facts are
// returned; the optional is never dereferenced when it holds nothing.
SoundReportFacts facts_of(const ByteSource& bytes, std::size_t channels) {
    const std::optional<ChunkList> chunks = ChunkList::walk(bytes);
    EXPECT_TRUE(chunks.has_value());
    return chunks ? read_recording_metadata(bytes, *chunks, channels).facts : SoundReportFacts{};
}

SoundReportFacts facts_of_file(const fs::path& path, std::size_t channels) {
    const ReadOnlyFile file(path);
    return facts_of(file, channels);
}

// Puts the elements directly under the root, ahead of the track list, because the slate is read
// from the root's own children. The single track matches the mono files the tests write with it.
std::string ixml_slate(const std::string& elements) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>2.0</IXML_VERSION>" + elements +
           "<TRACK_LIST><TRACK_COUNT>1</TRACK_COUNT><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><NAME>Boom</NAME></TRACK>"
           "</TRACK_LIST></BWFXML>";
}

// Each case is a real round trip: a mono WAV of ten samples is written with the bext and iXML
// chunks of the case, then read back from the disk. The samples play no part in the result.
TEST(TakeFacts, IxmlFirstThenTheBextDescriptionInItsDialects) {
    TempDir dir;
    struct Case {
        const char* name;
        std::optional<std::string> description;  // a bext chunk with it, or none
        std::optional<std::string> ixml;         // an iXML chunk with it, or none
        Slate expected;
    };
    // Shared by the cases where the iXML stands alone, agrees and disagrees. The spaces around the
    // project are there to be trimmed, and there is no TAKE_TYPE, so those rows expect nullopt for
    // it.
    const std::string slate_elements =
        "<PROJECT> Night Shoot </PROJECT><SCENE>12</SCENE><TAKE>3</TAKE><TAPE>R007</TAPE>"
        "<CIRCLED>TRUE</CIRCLED><NOTE>plane at the end</NOTE>";
    // The iXML value wins field by field, and the bext fills what is left. A difference is noted
    // only where both give a value: in the disagreeing case TAKE is 3 in both, and PROJECT and
    // NOTE are missing from the bext, so three notes remain. Older flags come out in a fixed
    // order, NO_GOOD before WILD_TRACK, though the XML has them the other way round. The NUL case
    // passes the length 20 (10 + 1 + 9 bytes), since a string built from the literal alone would
    // end at the NUL and never hold the TAKE line.
    const std::vector<Case> cases = {
        {"iXML alone, trimmed",
         nullopt,
         ixml_slate(slate_elements),
         {"Night Shoot", "R007", "12", "3", true, nullopt, "plane at the end", {}}},
        {"s prefix",
         "sSPEED=025.000-ND\r\nsTAKE=4\r\nsPROJECT=BMH\r\nsSCENE=A101\r\nsTAPE=18Y12M31\r\nsNOTE=\r\n",
         nullopt,
         {"BMH", "18Y12M31", "A101", "4", nullopt, nullopt, nullopt, {}}},
        {"g prefix",
         "gSCENE=2C\r\ngTAKE=01\r\ngTAPE=Sr001\r\ngNOTE=Tail slate\r\ngUBITS=00000000\r\n",
         nullopt,
         {nullopt, "Sr001", "2C", "01", nullopt, nullopt, "Tail slate", {}}},
        {"z prefix, LF only",
         "zSCENE=7B\nzTAKE=2\nzCIRCLED=TRUE\n",
         nullopt,
         {nullopt, nullopt, "7B", "2", true, nullopt, nullopt, {}}},
        {"no prefix",
         "SPEED=25.000ND\r\nTAKE=001\r\nSCENE=Scene_1\r\nTAPE=WINFO\r\nCIRCLED=FALSE\r\nNOTE=Test 01\r\n",
         nullopt,
         {nullopt, "WINFO", "Scene_1", "001", false, nullopt, "Test 01", {}}},
        {"other prefixes and keys are not the slate",
         "dSCENE=9\r\nsSCENEX=8\r\nxTAKE=5\r\nsTRK1=Boom\r\n",
         nullopt,
         {}},
        {"the first line with a value counts",
         "sSCENE=\r\nsSCENE=12\r\nSCENE=13\r\n",
         nullopt,
         {nullopt, nullopt, "12", nullopt, nullopt, nullopt, nullopt, {}}},
        {"agreeing: nothing noted",
         "sSCENE=12\r\nsTAKE=3\r\nsCIRCLED=TRUE\r\n",
         ixml_slate(slate_elements),
         {"Night Shoot", "R007", "12", "3", true, nullopt, "plane at the end", {}}},
        {"disagreeing: the iXML stands and each difference is noted",
         "sSCENE=12A\r\nsTAKE=3\r\nsTAPE=R008\r\nsCIRCLED=FALSE\r\n",
         ixml_slate(slate_elements),
         {"Night Shoot",
          "R007",
          "12",
          "3",
          true,
          nullopt,
          "plane at the end",
          {"roll: iXML R007, bext R008", "scene: iXML 12, bext 12A", "circled: iXML TRUE, bext FALSE"}}},
        {"an empty iXML element leaves the bext's value",
         "sSCENE=40\r\nsNOTE=wind\r\n",
         ixml_slate("<SCENE></SCENE><NOTE>  </NOTE><TAKE>1</TAKE>"),
         {nullopt, nullopt, "40", "1", nullopt, nullopt, "wind", {}}},
        {"an iXML that does not parse gives the bext's",
         "sSCENE=40\r\n",
         ixml_slate("<SCENE>41</SCENE>") + "<broken",
         {nullopt, nullopt, "40", nullopt, nullopt, nullopt, nullopt, {}}},
        {"only the root's children: a SPEED NOTE is not the take's",
         nullopt,
         ixml_slate("<SPEED><NOTE>speed note</NOTE></SPEED><X><SCENE>5</SCENE></X>"),
         {}},
        {"the first of each element",
         nullopt,
         ixml_slate("<SCENE>1</SCENE><SCENE>2</SCENE>"),
         {nullopt, nullopt, "1", nullopt, nullopt, nullopt, nullopt, {}}},
        {"flags in any case; a value that is no flag gives nothing",
         "sCIRCLED=maybe\r\n",
         ixml_slate("<CIRCLED>true</CIRCLED>"),
         {nullopt, nullopt, nullopt, nullopt, true, nullopt, nullopt, {}}},
        {"a broken CIRCLED leaves the bext's",
         "sCIRCLED=TRUE\r\n",
         ixml_slate("<CIRCLED>sometimes</CIRCLED>"),
         {nullopt, nullopt, nullopt, nullopt, true, nullopt, nullopt, {}}},
        {"TAKE_TYPE as written",
         nullopt,
         ixml_slate("<TAKE_TYPE>NO_GOOD,WILD_TRACK</TAKE_TYPE><WILD_TRACK>FALSE</WILD_TRACK>"),
         {nullopt, nullopt, nullopt, nullopt, nullopt, "NO_GOOD,WILD_TRACK", nullopt, {}}},
        {"the older flags that are TRUE",
         nullopt,
         ixml_slate("<WILD_TRACK>TRUE</WILD_TRACK><FALSE_START>FALSE</FALSE_START><NO_GOOD>TRUE</NO_GOOD>"),
         {nullopt, nullopt, nullopt, nullopt, nullopt, "NO_GOOD,WILD_TRACK", nullopt, {}}},
        {"older flags all FALSE or empty: no take type",
         nullopt,
         ixml_slate("<WILD_TRACK></WILD_TRACK><FALSE_START>FALSE</FALSE_START>"),
         {}},
        {"a text no recorder writes (above 64 KiB) is dropped",
         "sNOTE=short\r\n",
         ixml_slate("<NOTE>" + std::string(64 * 1024 + 1, 'x') + "</NOTE><SCENE>2</SCENE>"),
         {nullopt, nullopt, "2", nullopt, nullopt, nullopt, "short", {}}},
        {"text after a NUL is not the Description's",
         std::string("sSCENE=1\r\n\0sTAKE=9\r\n", 20),
         nullopt,
         {nullopt, nullopt, "1", nullopt, nullopt, nullopt, nullopt, {}}},
    };
    // Every case writes over the same take.wav, so the spec is made afresh each time and no chunk
    // of an earlier case is carried over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavSpec spec;
        // Originator and date stay empty, so only the Description can add to the slate. Without
        // one the file has no bext chunk at all, which is not the same as a chunk with an empty
        // text.
        if (c.description) spec.before_data.push_back(bext_chunk(0, BextTexts{*c.description, "", ""}));
        // Placed after the samples, so the chunk walk has to go on past the data chunk to find it.
        if (c.ixml) spec.after_data.push_back(ixml_chunk(*c.ixml));
        const fs::path path = dir.file("take.wav");
        write_wav(path, spec, Samples::zeros(10, 1));
        expect_slate(facts_of_file(path, 1), c.expected);
    }
}

TEST(TakeFacts, RecorderDateStartAndSampleFormat) {
    TempDir dir;
    struct Case {
        const char* name;
        Encoding encoding;
        bool extensible;
        // nullopt writes no bext chunk, while three empty texts write one that still carries a
        // time reference. The last row depends on that difference: no recorder and no date, but a
        // start time.
        std::optional<BextTexts> bext;
        int bit_depth;
        const char* sample_format;
        std::optional<std::string> recorder;
        std::optional<std::string> date;
    };
    // A date with colons comes out with dashes, 2019:01:01 as 2019-01-01, while a text that is no
    // date is kept. The recorder is trimmed. The extensible rows expect the same "PCM" and "float"
    // as the plain ones, so the form of the header must not show in the facts.
    const std::vector<Case> cases = {
        {"16-bit, no bext", Encoding::pcm16, false, nullopt, 16, "PCM", nullopt, nullopt},
        {"24-bit, dashes", Encoding::pcm24, false, BextTexts{"", "Sound Dev: 702T", "2018-12-31"}, 24, "PCM",
         "Sound Dev: 702T", "2018-12-31"},
        {"extensible 24-bit, colons", Encoding::pcm24, true, BextTexts{"", "ZOOM F8", "2019:01:01"}, 24, "PCM",
         "ZOOM F8", "2019-01-01"},
        {"float, a date that is none kept as written", Encoding::float32, false,
         BextTexts{"", "  Metacorder Demo  ", "yesterday"}, 32, "float", "Metacorder Demo", "yesterday"},
        {"extensible float", Encoding::float64, true, BextTexts{"", "", ""}, 64, "float", nullopt, nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WavSpec spec;
        spec.encoding = c.encoding;
        spec.extensible = c.extensible;
        // One hour of samples at 48 kHz, 172,800,000, which the start time below must give as
        // 01:00:00:00.
        if (c.bext) spec.before_data.push_back(bext_chunk(48000 * 3600, *c.bext));
        const fs::path path = dir.file("take.wav");
        write_wav(path, spec, Samples::zeros(48000, 2));
        const SoundReportFacts facts = facts_of_file(path, 2);
        EXPECT_EQ(facts.bit_depth, c.bit_depth);
        EXPECT_EQ(facts.sample_format, c.sample_format);
        EXPECT_EQ(facts.recorder, c.recorder);
        EXPECT_EQ(facts.date, c.date);
        // Follows the presence of the bext chunk, not its texts: the row with three empty texts
        // still expects true.
        EXPECT_EQ(facts.has_time_reference, c.bext.has_value());

        // The start and length the reports give, at the rate asked for.
        const FileAnalysis analysis = analyse_file(path, FrameRate(25.0));
        // The lines below dereference the format, so a failure has to stop here. It ends the whole
        // test, and the cases after this one do not run.
        ASSERT_TRUE(analysis.format.has_value());
        // Without a bext chunk there is no start at all, rather than a start of 00:00:00:00.
        EXPECT_EQ(file_start_tc(*analysis.format),
                  c.bext ? std::optional<std::string>("01:00:00:00") : std::optional<std::string>());
        EXPECT_EQ(file_duration_sec(*analysis.format), 1.0);
        // Ties the two ways in together: the facts read straight from the chunks and those that
        // analyse_file hands to the reports must be equal.
        EXPECT_EQ(analysis.format->facts, facts);
    }
}

// ---------------------------------------------------------------------------
// The real recorders' files, read in place. The expected facts are written
// from their bytes: the iXML elements and the bext fields as they stand.

struct RealFile {
    // Relative to recorder_files_root().
    const char* path;
    Slate slate;
    // Compared with an optional string, which never equals a text when it is empty. Every row
    // therefore needs a recorder, and likewise a date; a file without one does not fit this table
    // as it stands.
    const char* recorder;
    const char* date;
    const char* family_uid;
    const char* start_tc;  // at the rate the file states (--fps auto)
    // Compared exactly, with no tolerance, so it must be written just as the report rounds it.
    double duration_sec;
};

const std::vector<RealFile>& real_files() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. In the row at 13:37:30:08 the fraction decides the frame: 0.312 s x 25 = 7.8, which
    // rounds to 8 where cutting off would give 7.
    static const std::vector<RealFile> files = {
        {"sounddevices/A101_1.WAV",
         {"BMH", "18Y12M31", "A101", "1", nullopt, nullopt, nullopt, {}},
         "Sound Dev: 702T S#GR1112089007",
         "2018-12-31",
         "USSDVGR1112089007124001008206300",
         "12:39:59:00",
         5.005},
        {"sounddevices/A101_1_1.WAV",  // an empty CIRCLED and WILD_TRACK
         {"BMH", "18Y12M31", "A101", "1", nullopt, nullopt, nullopt, {}},
         "Sound Dev: 702T S#GR1112089007",
         "2018-12-31",
         "USSDVGR1112089007124001008206300",
         "12:39:59:00",
         5.005},
        {"sounddevices/A101_3.WAV",
         {"BMH", "18Y12M31", "A101", "3", nullopt, nullopt, nullopt, {}},
         "Sound Dev: 702T S#GR1112089007",
         "2018-12-31",
         "USSDVGR1112089007124014008228300",
         "12:40:14:00",
         1.001},
        {"metacorder/Sr001-2C-01_01.WAV",
         {"WAVINFO Test", "Sr001", "2C", "01", false, nullopt, "Tail Slate Cloth noise", {}},
         "Metacorder Demo",
         "2019-01-01",
         "1360855285",
         "13:37:30:08",  // 49050.312 s at 25 fps, rounded to the nearest frame
         7.0},
        {"metacorder/Sr001-001-06_04.WAV",
         {"WAVINFO Test", "Sr001", "001", "06", false, nullopt, nullopt, {}},
         "Metacorder Demo",
         "2019-01-01",
         "1360855064",
         "13:36:06:04",
         11.984},
        {"zoom_F8/DISCRETE/Scene_1_2AG-T001.TAKE/Scene_1_2AG-T001_Tr1.WAV",
         {"WINFO", "WINFO", "Scene_1_2AG", "001", false, nullopt, "Test 01 wavinfo", {}},
         "ZOOM F8",
         "2019-02-13",
         "ZOOM F8    201902132240180180000",
         "22:40:10:00",
         11.0},
        {"protools/PT A101_4.A1.wav",  // its bext Description's d prefix is not a recorder's
         {"BMH", "18Y12M31", "A101", "4", nullopt, nullopt, nullopt, {}},
         "Sound Dev: 702T S#GR1112089007",
         "2018-12-31",
         "USSDVGR1112089007124015008231000",
         "12:40:15:00",
         3.003},
    };
    return files;
}

TEST(TakeFactsRealFiles, AsTheRecordersWroteThem) {
    // The recorders' files may be absent on a machine. The test then counts as skipped, not
    // passed, and the message names the folder it looked in.
    if (!recorder_catalogue()) GTEST_SKIP() << "no recorder files at " << recorder_files_root();
    for (const RealFile& real : real_files()) {
        SCOPED_TRACE(real.path);
        const FileAnalysis analysis = analyse_file(recorder_files_root() / real.path, FrameRate::automatic());
        ASSERT_TRUE(analysis.format.has_value());
        const RecordingFormat& format = *analysis.format;
        expect_slate(format.facts, real.slate);
        EXPECT_EQ(format.facts.recorder, real.recorder);
        EXPECT_EQ(format.facts.date, real.date);
        // Depth and format are fixed here because every file in the table is 24-bit PCM; a file of
        // another kind would need columns for them.
        EXPECT_EQ(format.facts.bit_depth, 24);
        EXPECT_EQ(format.facts.sample_format, "PCM");
        EXPECT_EQ(format.family_uid, real.family_uid);
        EXPECT_EQ(file_start_tc(format), real.start_tc);
        EXPECT_EQ(file_duration_sec(format), real.duration_sec);
    }
}

// With the iXML hidden (its chunk renamed in a copy held in memory), each
// maker's bext Description dialect gives the slate alone.
TEST(TakeFactsRealFiles, EachBextDialectAloneGivesTheSlate) {
    if (!recorder_catalogue()) GTEST_SKIP() << "no recorder files at " << recorder_files_root();
    struct Case {
        const char* path;
        Slate slate;
    };
    // nullopt marks what the Description alone does not supply. For the metacorder file that is
    // the project and the circled flag, which real_files() expects as "WAVINFO Test" and false for
    // another file of the same take, read with its iXML.
    const std::vector<Case> cases = {
        {"sounddevices/A101_2.WAV", {"BMH", "18Y12M31", "A101", "2", nullopt, nullopt, nullopt, {}}},  // s
        {"metacorder/Sr001-2C-01_03.WAV",
         {nullopt, "Sr001", "2C", "01", nullopt, nullopt, "Tail Slate Cloth noise", {}}},  // g
        {"zoom_F8/DISCRETE/Scene_1_2AG-T001.TAKE/Scene_1_2AG-T001_Tr2.WAV",
         {nullopt, "WINFO", "Scene_1_2AG", "001", false, nullopt, "Test 01 wavinfo", {}}},  // none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Binary mode keeps the bytes as they are on the disk; a translated line end would shift
        // the chunks.
        std::ifstream in(recorder_files_root() / c.path, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration. A file that cannot be opened gives an empty string, which the
        // check on the iXML position then catches.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t ixml = bytes.find("iXML");
        ASSERT_NE(ixml, std::string::npos);
        // Four bytes for four, so the size field and every later offset still hold and the walk
        // steps over the chunk as one it does not know.
        bytes.replace(ixml, 4, "JUNK");
        const MemoryBytes memory(bytes);
        const std::optional<ChunkList> chunks = ChunkList::walk(memory);
        ASSERT_TRUE(chunks.has_value());
        // The cases do not state a channel count, so it is taken from the file itself.
        const SampleLayout layout = read_sample_layout(memory, *chunks);
        expect_slate(facts_of(memory, static_cast<std::size_t>(layout.channels)), c.slate);
    }
}

// ---------------------------------------------------------------------------
// The JSON of the facts

TEST(TakeFactsJson, EveryKeyInOrderWithNullForWhatTheFileDoesNotSay) {
    TempDir dir;
    WavSpec spec;
    spec.encoding = Encoding::pcm24;
    // Ten hours at 48 kHz is 1,728,000,000 samples, which still fits a 32-bit int; 13 hours in the
    // same form would overflow. The scene 12A is there to differ from the iXML's 12, and the angle
    // brackets in the recorder must come through unchanged.
    spec.before_data.push_back(bext_chunk(48000 * 36000, BextTexts{"sSCENE=12A\r\n", "Recorder <X>", "2024-05-17"}));
    // No TAPE and no NOTE, here or in the Description, so both keys must appear with null rather
    // than be left out.
    spec.after_data.push_back(
        ixml_chunk(ixml_slate("<PROJECT>Night</PROJECT><SCENE>12</SCENE><TAKE>3</TAKE><CIRCLED>TRUE</CIRCLED>"
                              "<TAKE_TYPE>PICKUP</TAKE_TYPE><FILE_SET><FAMILY_UID>F-1</FAMILY_UID></FILE_SET>")));
    const fs::path path = dir.file("take.wav");
    // 24,000 samples at 48 kHz give the 0.5 s expected below.
    write_wav(path, spec, Samples::zeros(24000, 1));
    ScannedFile scanned;
    scanned.rel = "take.wav";
    scanned.analysis = analyse_file(path, FrameRate(25.0));
    // An ordered_json keeps its keys as inserted and compares them in that order, so a key that
    // moves fails the test; a plain json would sort them and hide it.
    const nlohmann::ordered_json expected = {
        {"project", "Night"},
        {"tape", nullptr},
        {"scene", "12"},
        {"take", "3"},
        {"circled", true},
        {"take_type", "PICKUP"},
        {"note", nullptr},
        {"recorder", "Recorder <X>"},
        {"bit_depth", 24},
        {"sample_format", "PCM"},
        {"start_tc", "10:00:00:00"},
        {"duration_sec", 0.5},
        {"family_uid", "F-1"},
    };
    EXPECT_EQ(file_to_json(scanned).at("take_facts"), expected);
    // The differences are not among the keys of take_facts, so they are checked on the facts
    // themselves.
    EXPECT_EQ(scanned.analysis.format->facts.disagreements, std::vector<std::string>{"scene: iXML 12, bext 12A"});

    // The whole object becomes null, not an object with a null under each key.
    scanned.analysis = FileAnalysis{};  // a file that could not be read
    EXPECT_TRUE(file_to_json(scanned).at("take_facts").is_null());
}

}  // namespace
}  // namespace gapwarden
