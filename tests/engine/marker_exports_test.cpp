// The dropouts as editing programs import them: the OpenTimelineIO timeline,
// the EDL of marker events, the Avid marker list and the Audacity label
// files. The expected files below are written by hand from each format's
// reference, with frame counts worked out by hand from the times.

#include "analysis/report/marker_exports.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "analysis/report/csv_report.h"
#include "analysis/report/report_save.h"
#include "analysis/scan/scan.h"
#include "collecting_sink.h"
#include "record_texts.h"
#include "test_files.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;

namespace fs = std::filesystem;
using nlohmann::json;

// The plain number converts to a FrameRate that counts 25 frames a second with no labels skipped,
// so a time times 25, rounded to a whole frame, is its frame count. The expected texts below rest
// on that product.
const FrameRate FPS_25 = 25.0;
// The second argument turns on drop-frame labels: the seconds and frames are then parted by ";"
// and some labels are skipped, while the frame counts in the timeline still run on without a hole.
const FrameRate DF_2997(29.97, true);

// Two takes at 48 kHz, ten and five seconds long, starting at 10:00:00 and
// 10:01:00 of the day; three dropouts on their third channel, whose name
// differs between the takes.
struct SmallScan {
    // An entry gives, in order: the name shown in the reports, the path on disk, the take it
    // belongs to (empty when it stands alone), sample rate, start of the file in samples since
    // midnight, length in samples, timecode rate, and the channels as number and name.
    std::vector<TimelineFile> files;
    // Matched to files by the file name, so a name changed here must change in the files as well,
    // or the timeline gets a clip made from the records alone.
    std::vector<DropoutRecord> records;
};

// Builds the same two takes for whichever rate is asked. Positions are held in samples, so the
// rate changes the labels and frame counts but not the seconds; the Audacity labels are the same
// at both rates for that reason.
SmallScan small_scan(const FrameRate& rate) {
    // The left factor is 64 bits wide, so the whole product is worked out in 64 bits. Here it is
    // 1,728,000,000 samples; the later tests use 86399 and 3600000 seconds, whose products no
    // longer fit a 32-bit int.
    const std::uint64_t ten_o_clock = std::uint64_t{48000} * 36000;
    const std::uint64_t one_past = std::uint64_t{48000} * 36060;
    SmallScan scan;
    // 480000 samples at 48 kHz are 10 s and 240000 are 5 s. The first take thus ends at 36010 s
    // and the second starts at 36060 s, which leaves the 50 s gap that the timeline shows as 1250
    // frames at 25.
    scan.files = {
        {"day1/A001.WAV",
         "/media/card/day1/A001.WAV",
         "",
         48000,
         ten_o_clock,
         480000,
         rate,
         {{1, "Mix L"}, {2, "Mix R"}, {3, "Boom"}}},
        {"day1/A002.WAV",
         "/media/card/day1/A002.WAV",
         "",
         48000,
         one_past,
         240000,
         rate,
         {{1, "Mix L"}, {2, "Mix R"}, {3, "Boom 2"}}},
    };
    // Start and length are seconds from the start of the file, followed by the file's own start in
    // samples. The second dropout runs from 4.2 to 4.52 s in its file, and so from 36004.2 to
    // 36004.52 s of the day.
    scan.records = {
        make_record("day1/A001.WAV", 3, "Boom", 1.0, 0.5, ten_o_clock, rate),
        make_record("day1/A001.WAV", 3, "Boom", 4.2, 0.32, ten_o_clock, rate),
        make_record("day1/A002.WAV", 3, "Boom 2", 2.0, 1.0, one_past, rate),
    };
    // Gives each record the path its file has in the list above, so the two sources of a clip's
    // address agree.
    for (DropoutRecord& record : scan.records) record.source = "/media/card/" + record.file;
    return scan;
}

// The same scan's files as each format writes them, per rate.
struct Golden {
    // Names the rate in the trace of a failed expectation, since one test body runs over both
    // entries.
    const char* what;
    FrameRate rate;
    // Whole files as text, line ends included: the EDL ends its lines with a line feed, the Avid
    // list with carriage return and line feed. A changed line end fails the comparison just as a
    // changed number does.
    std::string edl;
    std::string avid;
    std::map<std::string, std::string> otio;  // the values of the timeline template below
};

// Built on the first call, which comes from a running test, so the rate constants above are set up
// by then. The lengths are the difference of two rounded ends and not a rounded length: at 25 fps
// the first dropout runs from 900025 to 900038 and gets 13 frames, though 0.5 s is 12.5.
const std::vector<Golden>& goldens() {
    static const std::vector<Golden> all = {
        {"25 fps",
         FPS_25,
         "TITLE: Day 1\n"
         "FCM: NON-DROP FRAME\n"
         "\n"
         "001  001      V     C        10:00:01:00 10:00:01:13 10:00:01:00 10:00:01:13\n"
         "* LOC: 10:00:01:00 RED Boom dropout\n"
         "* day1/A001.WAV, Ch 3, 0.5 s |C:ResolveColorRed |M:Boom dropout |D:13\n"
         "\n"
         "002  001      V     C        10:00:04:05 10:00:04:13 10:00:04:05 10:00:04:13\n"
         "* LOC: 10:00:04:05 RED Boom dropout\n"
         "* day1/A001.WAV, Ch 3, 0.32 s |C:ResolveColorRed |M:Boom dropout |D:8\n"
         "\n"
         "003  001      V     C        10:01:02:00 10:01:03:00 10:01:02:00 10:01:03:00\n"
         "* LOC: 10:01:02:00 RED Boom 2 dropout\n"
         "* day1/A002.WAV, Ch 3, 1.0 s |C:ResolveColorRed |M:Boom 2 dropout |D:25\n",
         "Gapwarden\t10:00:01:00\tA3\tred\tBoom dropout: day1/A001.WAV, Ch 3, 0.5 s\t13\r\n"
         "Gapwarden\t10:00:04:05\tA3\tred\tBoom dropout: day1/A001.WAV, Ch 3, 0.32 s\t8\r\n"
         "Gapwarden\t10:01:02:00\tA3\tred\tBoom 2 dropout: day1/A002.WAV, Ch 3, 1.0 s\t25\r\n",
         // 36000 s x 25 = 900000; 36001.5 s x 25 = 900037.5, to the even 900038.
         {{"RATE", "25.0"},
          {"LABEL", "25.0"},
          {"A_IN", "900000.0"},
          {"A_LEN", "250.0"},
          {"GAP", "1250.0"},
          {"B_IN", "901500.0"},
          {"B_LEN", "125.0"},
          {"R1_IN", "900025.0"},
          {"R1_LEN", "13.0"},
          {"R2_IN", "900105.0"},
          {"R2_LEN", "8.0"},
          {"R3_IN", "901550.0"},
          {"R3_LEN", "25.0"}}},
        {"29.97 drop-frame",
         DF_2997,
         "TITLE: Day 1\n"
         "FCM: DROP FRAME\n"
         "\n"
         "001  001      V     C        10:00:01;01 10:00:01;16 10:00:01;01 10:00:01;16\n"
         "* LOC: 10:00:01;01 RED Boom dropout\n"
         "* day1/A001.WAV, Ch 3, 0.5 s |C:ResolveColorRed |M:Boom dropout |D:15\n"
         "\n"
         "002  001      V     C        10:00:04;07 10:00:04;17 10:00:04;07 10:00:04;17\n"
         "* LOC: 10:00:04;07 RED Boom dropout\n"
         "* day1/A001.WAV, Ch 3, 0.32 s |C:ResolveColorRed |M:Boom dropout |D:10\n"
         "\n"
         "003  001      V     C        10:01:02;01 10:01:03;01 10:01:02;01 10:01:03;01\n"
         "* LOC: 10:01:02;01 RED Boom 2 dropout\n"
         "* day1/A002.WAV, Ch 3, 1.0 s |C:ResolveColorRed |M:Boom 2 dropout |D:30\n",
         "Gapwarden\t10:00:01;01\tA3\tred\tBoom dropout: day1/A001.WAV, Ch 3, 0.5 s\t15\r\n"
         "Gapwarden\t10:00:04;07\tA3\tred\tBoom dropout: day1/A001.WAV, Ch 3, 0.32 s\t10\r\n"
         "Gapwarden\t10:01:02;01\tA3\tred\tBoom 2 dropout: day1/A002.WAV, Ch 3, 1.0 s\t30\r\n",
         // Frames at 30000/1001 per second: 36000 s make 1078921.08, 36010 s
         // 1079220.78, 36060 s 1080719.28, 36065 s 1080869.13; the dropouts
         // 1078951.05 to 1078966.03, 1079046.95 to 1079056.54 and
         // 1080779.22 to 1080809.19.
         {{"RATE", "29.97002997002997"},
          {"LABEL", "29.97 DF"},
          {"A_IN", "1078921.0"},
          {"A_LEN", "300.0"},
          {"GAP", "1498.0"},
          {"B_IN", "1080719.0"},
          {"B_LEN", "150.0"},
          {"R1_IN", "1078951.0"},
          {"R1_LEN", "15.0"},
          {"R2_IN", "1079047.0"},
          {"R2_LEN", "10.0"},
          {"R3_IN", "1080779.0"},
          {"R3_LEN", "30.0"}}},
    };
    return all;
}

// The timeline of the small scan: three audio tracks, each take a clip on
// each, a gap between them; the markers on the third track's clips.
const char* const OTIO_TEMPLATE = R"({
 "OTIO_SCHEMA": "Timeline.1", "metadata": {"gapwarden": {"frame_rate": "$LABEL"}}, "name": "Day 1",
 "global_start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $A_IN},
 "tracks": {"OTIO_SCHEMA": "Stack.1", "metadata": {}, "name": "tracks", "source_range": null,
  "effects": [], "markers": [], "enabled": true, "children": [
  {"OTIO_SCHEMA": "Track.1", "metadata": {"gapwarden": {"channel": 1}}, "name": "Mix L", "source_range": null,
   "effects": [], "markers": [], "enabled": true, "kind": "Audio", "children": [
   {"OTIO_SCHEMA": "Clip.1",
    "metadata": {"gapwarden": {"file": "day1/A001.WAV", "channel": 1, "file_channel": 1, "take": null}},
    "name": "day1/A001.WAV",
    "source_range": {"OTIO_SCHEMA": "TimeRange.1",
     "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $A_IN},
     "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $A_LEN}},
    "effects": [], "markers": [], "enabled": true,
    "media_reference": {"OTIO_SCHEMA": "ExternalReference.1", "metadata": {}, "name": "A001.WAV",
     "available_range": {"OTIO_SCHEMA": "TimeRange.1",
      "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $A_IN},
      "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $A_LEN}},
     "available_image_bounds": null, "target_url": "file:///media/card/day1/A001.WAV"}},
   {"OTIO_SCHEMA": "Gap.1", "metadata": {}, "name": "",
    "source_range": {"OTIO_SCHEMA": "TimeRange.1",
     "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": 0.0},
     "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $GAP}},
    "effects": [], "markers": [], "enabled": true},
   {"OTIO_SCHEMA": "Clip.1",
    "metadata": {"gapwarden": {"file": "day1/A002.WAV", "channel": 1, "file_channel": 1, "take": null}},
    "name": "day1/A002.WAV",
    "source_range": {"OTIO_SCHEMA": "TimeRange.1",
     "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $B_IN},
     "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $B_LEN}},
    "effects": [], "markers": [], "enabled": true,
    "media_reference": {"OTIO_SCHEMA": "ExternalReference.1", "metadata": {}, "name": "A002.WAV",
     "available_range": {"OTIO_SCHEMA": "TimeRange.1",
      "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $B_IN},
      "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $B_LEN}},
     "available_image_bounds": null, "target_url": "file:///media/card/day1/A002.WAV"}}]},
  {"OTIO_SCHEMA": "Track.1", "metadata": {"gapwarden": {"channel": 2}}, "name": "Mix R", "source_range": null,
   "effects": [], "markers": [], "enabled": true, "kind": "Audio", "children": [
   {"OTIO_SCHEMA": "Clip.1",
    "metadata": {"gapwarden": {"file": "day1/A001.WAV", "channel": 2, "file_channel": 2, "take": null}},
    "name": "day1/A001.WAV",
    "source_range": {"OTIO_SCHEMA": "TimeRange.1",
     "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $A_IN},
     "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $A_LEN}},
    "effects": [], "markers": [], "enabled": true,
    "media_reference": {"OTIO_SCHEMA": "ExternalReference.1", "metadata": {}, "name": "A001.WAV",
     "available_range": {"OTIO_SCHEMA": "TimeRange.1",
      "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $A_IN},
      "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $A_LEN}},
     "available_image_bounds": null, "target_url": "file:///media/card/day1/A001.WAV"}},
   {"OTIO_SCHEMA": "Gap.1", "metadata": {}, "name": "",
    "source_range": {"OTIO_SCHEMA": "TimeRange.1",
     "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": 0.0},
     "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $GAP}},
    "effects": [], "markers": [], "enabled": true},
   {"OTIO_SCHEMA": "Clip.1",
    "metadata": {"gapwarden": {"file": "day1/A002.WAV", "channel": 2, "file_channel": 2, "take": null}},
    "name": "day1/A002.WAV",
    "source_range": {"OTIO_SCHEMA": "TimeRange.1",
     "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $B_IN},
     "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $B_LEN}},
    "effects": [], "markers": [], "enabled": true,
    "media_reference": {"OTIO_SCHEMA": "ExternalReference.1", "metadata": {}, "name": "A002.WAV",
     "available_range": {"OTIO_SCHEMA": "TimeRange.1",
      "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $B_IN},
      "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $B_LEN}},
     "available_image_bounds": null, "target_url": "file:///media/card/day1/A002.WAV"}}]},
  {"OTIO_SCHEMA": "Track.1", "metadata": {"gapwarden": {"channel": 3}}, "name": "Ch 3", "source_range": null,
   "effects": [], "markers": [], "enabled": true, "kind": "Audio", "children": [
   {"OTIO_SCHEMA": "Clip.1",
    "metadata": {"gapwarden": {"file": "day1/A001.WAV", "channel": 3, "file_channel": 3, "take": null}},
    "name": "day1/A001.WAV",
    "source_range": {"OTIO_SCHEMA": "TimeRange.1",
     "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $A_IN},
     "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $A_LEN}},
    "effects": [], "enabled": true,
    "markers": [
     {"OTIO_SCHEMA": "Marker.2", "metadata": {}, "name": "Boom dropout", "color": "RED",
      "comment": "day1/A001.WAV, Ch 3, 0.5 s",
      "marked_range": {"OTIO_SCHEMA": "TimeRange.1",
       "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $R1_IN},
       "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $R1_LEN}}},
     {"OTIO_SCHEMA": "Marker.2", "metadata": {}, "name": "Boom dropout", "color": "RED",
      "comment": "day1/A001.WAV, Ch 3, 0.32 s",
      "marked_range": {"OTIO_SCHEMA": "TimeRange.1",
       "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $R2_IN},
       "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $R2_LEN}}}],
    "media_reference": {"OTIO_SCHEMA": "ExternalReference.1", "metadata": {}, "name": "A001.WAV",
     "available_range": {"OTIO_SCHEMA": "TimeRange.1",
      "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $A_IN},
      "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $A_LEN}},
     "available_image_bounds": null, "target_url": "file:///media/card/day1/A001.WAV"}},
   {"OTIO_SCHEMA": "Gap.1", "metadata": {}, "name": "",
    "source_range": {"OTIO_SCHEMA": "TimeRange.1",
     "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": 0.0},
     "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $GAP}},
    "effects": [], "markers": [], "enabled": true},
   {"OTIO_SCHEMA": "Clip.1",
    "metadata": {"gapwarden": {"file": "day1/A002.WAV", "channel": 3, "file_channel": 3, "take": null}},
    "name": "day1/A002.WAV",
    "source_range": {"OTIO_SCHEMA": "TimeRange.1",
     "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $B_IN},
     "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $B_LEN}},
    "effects": [], "enabled": true,
    "markers": [
     {"OTIO_SCHEMA": "Marker.2", "metadata": {}, "name": "Boom 2 dropout", "color": "RED",
      "comment": "day1/A002.WAV, Ch 3, 1.0 s",
      "marked_range": {"OTIO_SCHEMA": "TimeRange.1",
       "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $R3_IN},
       "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $R3_LEN}}}],
    "media_reference": {"OTIO_SCHEMA": "ExternalReference.1", "metadata": {}, "name": "A002.WAV",
     "available_range": {"OTIO_SCHEMA": "TimeRange.1",
      "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $B_IN},
      "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": $RATE, "value": $B_LEN}},
     "available_image_bounds": null, "target_url": "file:///media/card/day1/A002.WAV"}}]}]}})";

// Fills the template by putting each value in place of "$" and its key. Keys are taken in sorted
// order, so a key that is the beginning of another would be replaced inside the longer one: with a
// key "R1", "$R1_IN" would turn into its value and "_IN". No two present keys clash so.
std::string filled(std::string text, const std::map<std::string, std::string>& values) {
    // Numbers go in bare and must be valid JSON as they stand, such as "900000.0"; the label's
    // token stands between quotes in the template. A number token left without a value makes the
    // later parse throw.
    for (const auto& [key, value] : values) {
        const std::string token = "$" + key;
        // The search goes on behind the text just put in, so a value that held its own token could
        // not keep the loop running for ever.
        for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
            text.replace(at, token.size(), value);
    }
    return text;
}

// The labels count from the start of each file, whatever the frame rate.
const std::vector<LabelFile> SMALL_SCAN_LABELS = {
    {"A001.labels.txt",
     "1.000000\t1.500000\tBoom dropout (Ch 3)\n"
     "4.200000\t4.520000\tBoom dropout (Ch 3)\n"},
    {"A002.labels.txt", "2.000000\t3.000000\tBoom 2 dropout (Ch 3)\n"},
};

// Runs the four formats over the same scan at both rates, first with the records in time order and
// then reversed, so that both the written text and its independence from the order of the input
// are held.
TEST(MarkerExports, SmallScanInEveryFormat) {
    for (const Golden& golden : goldens()) {
        SCOPED_TRACE(golden.what);
        const SmallScan scan = small_scan(golden.rate);
        // The second argument is the title, which the EDL carries in its first line and the
        // timeline as its name. The Avid list and the label files take none.
        EXPECT_EQ(one_edl(scan.records, "Day 1"), golden.edl);
        EXPECT_EQ(avid_markers_text(scan.records), golden.avid);
        // One expected value for both rates: the labels are seconds from the start of the file,
        // worked out from sample counts, and no frame rate enters into them.
        EXPECT_EQ(audacity_label_files(scan.records), SMALL_SCAN_LABELS);
        // The rows in another order (the window's table sorted by a
        // column) give the same lists.
        const std::vector<DropoutRecord> reversed(scan.records.rbegin(), scan.records.rend());
        // Reversed input puts the second take's dropout first and the 4.2 s dropout before the 1.0
        // s one, so a writer that kept the given order would fail for both the order of the takes
        // and the order within a take.
        EXPECT_EQ(one_edl(reversed, "Day 1"), golden.edl);
        EXPECT_EQ(avid_markers_text(reversed), golden.avid);
        EXPECT_EQ(audacity_label_files(reversed), SMALL_SCAN_LABELS);
        // Compared as text, which is stricter than the parsed comparison that follows: the layout
        // and the order of the fields must not hang on the order of the records either.
        EXPECT_EQ(otio_timeline_text(scan.files, reversed, "Day 1", golden.rate),
                  otio_timeline_text(scan.files, scan.records, "Day 1", golden.rate));
        const std::string otio = otio_timeline_text(scan.files, scan.records, "Day 1", golden.rate);
        // Parsing both sides takes layout and field order out of the comparison, so the template
        // may be set out for reading. The order inside arrays still counts, so tracks, clips and
        // markers must come in the template's order.
        EXPECT_EQ(json::parse(otio), json::parse(filled(OTIO_TEMPLATE, golden.otio)));
        // Indented, as the format asks for files people may read.
        EXPECT_EQ(otio.substr(0, 2), "{\n");
        // The text ends with a line feed, as text files do; parsing would not notice its absence.
        EXPECT_EQ(otio.back(), '\n');
    }
}

// ---------------------------------------------------------------------------
// The timeline read back against the schema: every object's required
// fields with the right kinds of value, times in ranges that make sense.

const std::map<std::string, std::vector<std::string>> REQUIRED_FIELDS = {
    {"Timeline.1", {"metadata", "name", "global_start_time", "tracks"}},
    {"Stack.1", {"metadata", "name", "source_range", "effects", "markers", "enabled", "children"}},
    {"Track.1", {"metadata", "name", "source_range", "effects", "markers", "enabled", "kind", "children"}},
    {"Clip.1", {"metadata", "name", "source_range", "effects", "markers", "enabled", "media_reference"}},
    {"Gap.1", {"metadata", "name", "source_range", "effects", "markers", "enabled"}},
    {"Marker.2", {"metadata", "name", "color", "comment", "marked_range"}},
    {"ExternalReference.1", {"metadata", "name", "available_range", "target_url"}},
    {"TimeRange.1", {"start_time", "duration"}},
    {"RationalTime.1", {"rate", "value"}},
};

// Every problem found below value, as "path: problem".
void check_schema(const json& value, const std::string& path, std::vector<std::string>& problems) {
    // Walks the value from the top down and adds problems to the caller's list without stopping at
    // the first, so one run shows the whole damage. Array elements carry their index in the path,
    // as in "timeline.tracks.children[2].name".
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            check_schema(value[i], path + "[" + std::to_string(i) + "]", problems);
        return;
    }
    // Numbers, strings, booleans and null end the walk here; what they must be is judged by the
    // object that holds them.
    if (!value.is_object()) return;
    // Objects without a schema name, such as the metadata, are not judged themselves, but the loop
    // at the end still goes down into them.
    if (value.contains("OTIO_SCHEMA")) {
        const std::string schema = value["OTIO_SCHEMA"].get<std::string>();
        const auto required = REQUIRED_FIELDS.find(schema);
        // A schema name missing from the table counts as a problem, so a new object type, or a new
        // version number of a known one, has to be entered in the table before the test passes.
        if (required == REQUIRED_FIELDS.end()) {
            problems.push_back(path + ": unexpected schema " + schema);
        } else {
            for (const std::string& field : required->second)
                if (!value.contains(field)) problems.push_back(path + ": " + schema + " without " + field);
        }
        // Judges a field just when it is there. Its absence is a matter for the table of required
        // fields, so a Clip without "children" passes while a Track without them is reported
        // above.
        const auto kind = [&](const char* field, bool ok) {
            if (value.contains(field) && !ok)
                problems.push_back(path + ": " + schema + "." + field + " of a wrong kind");
        };
        // The default of null keeps the lookup from throwing on a missing field. The false answer
        // this gives is then dropped, because the helper looks first whether the field exists.
        kind("name", value.value("name", json()).is_string());
        kind("metadata", value.value("metadata", json()).is_object());
        kind("children", value.value("children", json()).is_array());
        kind("markers", value.value("markers", json()).is_array());
        kind("effects", value.value("effects", json()).is_array());
        kind("enabled", value.value("enabled", json()).is_boolean());
        // Times must be whole frames and not negative: 900038.0 passes, 900037.5 is reported. A
        // length or start that was written before it was rounded would show up here.
        if (schema == "RationalTime.1") {
            if (!value["rate"].is_number() || !(value["rate"].get<double>() > 0.0))
                problems.push_back(path + ": rate not above 0");
            if (!value["value"].is_number() || value["value"].get<double>() < 0.0 ||
                value["value"].get<double>() != std::floor(value["value"].get<double>()))
                problems.push_back(path + ": value not a whole frame count");
        }
        // The scan knows sound alone, so a track of another kind would be a mistake in the writer.
        if (schema == "Track.1" && value["kind"] != "Audio") problems.push_back(path + ": not an audio track");
        if (schema == "Marker.2") {
            // The names are compared exactly, in capitals; "red", as the Avid list writes it,
            // would be reported here.
            static const std::set<std::string> colours = {"PINK", "RED",    "ORANGE",  "YELLOW", "GREEN", "CYAN",
                                                          "BLUE", "PURPLE", "MAGENTA", "BLACK",  "WHITE"};
            if (!value["color"].is_string() || colours.count(value["color"].get<std::string>()) == 0)
                problems.push_back(path + ": colour outside the schema's names");
        }
        // Searching backwards from position 0 can match at the very start alone, so this is a test
        // for the beginning of the text. The third slash starts an absolute path after an empty
        // host name.
        if (schema == "ExternalReference.1" && value["target_url"].get<std::string>().rfind("file:///", 0) != 0)
            problems.push_back(path + ": target_url not a file address");
        if (schema == "Clip.1") {
            // Markers lie in the clip's own (source) time, inside the clip.
            const double in = value["source_range"]["start_time"]["value"].get<double>();
            // The end is the first frame after the clip. A marker may end exactly there, as one
            // does on a clip whose length was taken from its last dropout.
            const double out = in + value["source_range"]["duration"]["value"].get<double>();
            for (const json& marker : value["markers"]) {
                const double start = marker["marked_range"]["start_time"]["value"].get<double>();
                const double end = start + marker["marked_range"]["duration"]["value"].get<double>();
                // Both ends are measured on the same scale as the clip's source range, the frames
                // since midnight at the timeline's rate. A marker counted from the start of the
                // file would come out far below the clip's start and be reported.
                if (start < in || end > out) problems.push_back(path + ": marker outside its clip");
            }
        }
    }
    // Goes down into every member, the ones just judged included, so a TimeRange inside a Marker
    // inside a Clip is reached without the branches above having to call for it.
    for (auto it = value.begin(); it != value.end(); ++it) check_schema(it.value(), path + "." + it.key(), problems);
}

// Checks the shape of the timeline by rule and not against a fixed text, which lets it take in a
// scan that the template does not cover.
TEST(OtioTimeline, ReadBackAgainstTheSchema) {
    // The small scan, and a scan with a take recorded one file per track and
    // two takes that overlap in time.
    SmallScan overlapping = small_scan(FPS_25);
    // This take starts at 36002 s and lasts 96000 samples, that is 2 s, so it lies wholly inside
    // the first take's 36000 to 36010 s, on the same track number 3. It brings no dropout, so the
    // count of markers stays three.
    overlapping.files.push_back({"day2/T01_Tr1.WAV",
                                 "/media/card/day2/T01_Tr1.WAV",
                                 "day2/T01",
                                 48000,
                                 std::uint64_t{48000} * 36002,
                                 96000,
                                 FPS_25,
                                 {{3, "Boom"}}});
    // The timeline is made at the rate of the first file; within each of these scans the files
    // share one rate, so no frame count has to be changed over to another.
    for (const SmallScan& scan : {small_scan(FPS_25), small_scan(DF_2997), overlapping}) {
        const json timeline =
            json::parse(otio_timeline_text(scan.files, scan.records, "Day 1", scan.files[0].timecode_rate));
        std::vector<std::string> problems;
        check_schema(timeline, "timeline", problems);
        // Comparing with an empty list, instead of asking whether it is empty, prints the problems
        // themselves when the test fails.
        EXPECT_EQ(problems, std::vector<std::string>{});
        // Every dropout is a marker, on the clip of its file and channel.
        std::size_t markers = 0;
        // Gaps are looked at as well as clips; one that carried a marker would be counted and,
        // having an empty name, would fail the test of the comment's beginning.
        for (const json& track : timeline["tracks"]["children"])
            for (const json& child : track["children"])
                for (const json& marker : child.value("markers", json::array())) {
                    // The count stands beside the check of place because a dropout that got no
                    // marker, or got two, would leave the check of the beginning of each comment
                    // untouched.
                    ++markers;
                    // The comment has to begin with the clip's name and the track's number, for
                    // example "day1/A001.WAV, Ch 3, ". The closing comma and blank keep channel 3
                    // from matching a comment for channel 30.
                    EXPECT_EQ(marker["comment"].get<std::string>().rfind(
                                  child["name"].get<std::string>() + ", Ch " +
                                      std::to_string(track["metadata"]["gapwarden"]["channel"].get<int>()) + ", ",
                                  0),
                              0u)
                        << marker;
                }
        // Three dropouts in each scan, and so three markers: none lost between clips and none
        // repeated on a second track.
        EXPECT_EQ(markers, scan.records.size());
    }
}

// Takes that overlap go on a further track of the same number; a take
// recorded one file per track puts each file on its track number; track
// numbers without a clip keep their place.
TEST(OtioTimeline, TracksByRecorderTrackNumber) {
    // Returns a copy of the track at a place in the list, counted from 0. For the numbered tracks
    // the place is one less than the track number.
    const auto track_of = [](const json& timeline, std::size_t i) { return timeline["tracks"]["children"][i]; };
    SmallScan scan = small_scan(FPS_25);
    // Two seconds into the first take, on another card: Boom on track 3, a
    // lavalier on track 5 (track 4 holds nothing).
    scan.files.push_back({"cardB/T01_Tr3.WAV",
                          "/media/cardB/T01_Tr3.WAV",
                          "cardB/T01",
                          48000,
                          std::uint64_t{48000} * 36002,
                          96000,
                          FPS_25,
                          {{3, "Boom"}}});
    // The same take, start and length as the file before it, but on track 5. Sharing a start, the
    // two files overlap in time, yet their different track numbers keep them apart.
    scan.files.push_back({"cardB/T01_Tr5.WAV",
                          "/media/cardB/T01_Tr5.WAV",
                          "cardB/T01",
                          48000,
                          std::uint64_t{48000} * 36002,
                          96000,
                          FPS_25,
                          {{5, "Lav"}}});
    const json timeline = json::parse(otio_timeline_text(scan.files, scan.records, "", FPS_25));
    std::vector<std::string> names;
    for (const json& track : timeline["tracks"]["children"]) names.push_back(track["name"]);
    // Track 3 holds "Boom" and "Boom 2", so it goes by its number; track 5 has one name and takes
    // it. The further lane for the overlap comes behind the numbered tracks, so that track 5 stays
    // in fifth place.
    EXPECT_EQ(names, (std::vector<std::string>{"Mix L", "Mix R", "Ch 3", "Ch 4", "Lav", "Ch 3 (2)"}));
    // Track 4 is there with nothing in it. Without it the lavalier would move up to fourth place
    // and no longer match its number on the recorder.
    EXPECT_TRUE(track_of(timeline, 3)["children"].empty());
    // Track 5: two seconds of gap from the timeline's start, then the lavalier.
    const json lav = track_of(timeline, 4)["children"];
    // Asserted, not expected, because the lines below reach into both children by place.
    ASSERT_EQ(lav.size(), 2u);
    // The timeline starts with the earliest take, at 36000 s; the lavalier starts at 36002 s, and
    // 2 s at 25 fps are 50 frames.
    EXPECT_EQ(lav[0]["source_range"]["duration"]["value"], 50.0);
    EXPECT_EQ(lav[1]["name"], "cardB/T01_Tr5.WAV");
    EXPECT_EQ(lav[1]["metadata"]["gapwarden"]["take"], "cardB/T01");
    // The channel is the recorder's track number 5, though the file itself holds a single channel.
    EXPECT_EQ(lav[1]["metadata"]["gapwarden"]["channel"], 5);
    // The overlapping Boom: its own lane, placed at its time of day.
    const json lane = track_of(timeline, 5);
    // Lanes are counted from 1 with the numbered track as the first, which agrees with the "(2)"
    // in the name.
    EXPECT_EQ(lane["metadata"]["gapwarden"]["lane"], 2);
    ASSERT_EQ(lane["children"].size(), 2u);
    EXPECT_EQ(lane["children"][0]["source_range"]["duration"]["value"], 50.0);
    // 36002 s x 25 = 900050: the clip keeps its time of day as its source start, while the 50
    // frames of gap before it put it in place on the lane.
    EXPECT_EQ(lane["children"][1]["source_range"]["start_time"]["value"], 900050.0);
}

// A record whose file the timeline was not told of still gets its clip and
// marker; without files or records the timeline is empty but whole.
TEST(OtioTimeline, RecordsWithoutTheirFiles) {
    // The records alone are handed over here, so the clips have to be made from what a record
    // knows of its file: its name, channel, rate and start.
    const SmallScan scan = small_scan(FPS_25);
    const json from_records = json::parse(otio_timeline_text({}, scan.records, "Day 1", FPS_25));
    const json track = from_records["tracks"]["children"][2];
    // Two files have dropouts on channel 3, so there are two clips with the space between them.
    // The lines below reach into the first one.
    ASSERT_EQ(track["children"].size(), 3u);  // clip, gap, clip
    // Both dropouts of the first file share one clip; a clip for each record would give each of
    // them one marker.
    EXPECT_EQ(track["children"][0]["markers"].size(), 2u);
    // As long as its last dropout: 4.52 s from the start of the file.
    EXPECT_EQ(track["children"][0]["source_range"]["duration"]["value"], 113.0);
    // Channels 1 and 2 have no record, so nothing is known to lie on them, but their tracks stay
    // so that channel 3 keeps the third place.
    EXPECT_EQ(from_records["tracks"]["children"][0]["children"].size(), 0u);

    // Nothing to place still gives a timeline that parses, with an empty list of tracks and a
    // start at 0, and no failure for want of an earliest clip.
    const json empty = json::parse(otio_timeline_text({}, {}, "Day 1", FPS_25));
    EXPECT_EQ(empty["tracks"]["children"], json::array());
    EXPECT_EQ(empty["global_start_time"]["value"], 0.0);
}

// ---------------------------------------------------------------------------
// One dropout, one time: the CSV's timecode is where every format puts it.

// The frame count a timecode label stands for (drop-frame labels skipped at
// the start of each minute but every tenth).
double frames_of_label(const std::string& tc, std::uint32_t base) {
    // Reads the fields at fixed places, so the hours must have two digits; labels with longer
    // hours go through in_day first. Example at base 30: "10:00:01;01" is 36001 x 30 + 1 = 1080031
    // labels, less the 1080 skipped in ten hours, which makes frame 1078951.
    const int h = std::stoi(tc.substr(0, 2)), m = std::stoi(tc.substr(3, 2)), s = std::stoi(tc.substr(6, 2));
    const int f = std::stoi(tc.substr(9, 2));
    // The ninth character tells the two ways of counting apart: ";" for drop-frame, ":" for the
    // plain one.
    const bool drop = tc[8] == ';';
    const long long minutes = h * 60LL + m;
    // Two labels are skipped in a minute at base 30 and four at base 60, except in minutes that
    // divide by ten. For 10:01 that is 601 minutes less 60 tenth ones, so 2 x 541 = 1082.
    // Whole-number division gives the count of tenth minutes.
    const long long dropped = drop ? (base == 30 ? 2 : 4) * (minutes - minutes / 10) : 0;
    return static_cast<double>((minutes * 60 + s) * base + f - dropped);
}

// A timecode label with its hours wrapped at 24.
std::string in_day(const std::string& tc) {
    // Cuts at the first colon and not at a fixed place, so hours of any length can be wrapped:
    // "24:00:00:18" becomes "00:00:00:18", and hour 1000 becomes 16. Minutes, seconds and frames
    // are left as they are.
    const std::size_t colon = tc.find(':');
    const int hours = std::stoi(tc.substr(0, colon)) % 24;
    // The wrapped hour is below 24, so one leading zero is enough to bring it back to two digits.
    return (hours < 10 ? "0" : "") + std::to_string(hours) + tc.substr(colon);
}

// Empty parts in the middle are kept, which the tests count on to find EDL lines by number. A
// separator at the very end adds no empty part, so a text of n lines that ends in a line feed
// gives n parts, and an empty text gives none.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// Takes the CSV's two timecodes as the measure and compares the other formats with them, so a
// format that rounded or wrapped a time in its own way would stand out.
TEST(MarkerExports, TimecodesAgreeWithTheCsvReport) {
    struct Case {
        const char* what;
        FrameRate rate;
        // The whole number of labels in a second of timecode: 24 for 23.976 and 60 for 59.94. The
        // label arithmetic works with this number and not with the true rate.
        std::uint32_t base;
    };
    const Case cases[] = {
        {"25", FPS_25, 25},
        {"24", FrameRate(24.0), 24},
        {"23.976", FrameRate(23.976), 24},
        {"29.97 DF", DF_2997, 30},
        {"59.94 DF", FrameRate(59.94, true), 60},
        {"50", FrameRate(50.0), 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Times of day across the drop-frame minutes, at odd sample counts.
        const std::vector<DropoutRecord> records = {
            make_record("A.WAV", 3, "Boom", 0.34, 0.62, std::uint64_t{48000} * 3659 + 1717, c.rate),
            make_record("B.WAV", 4, "Lav", 61.3, 1.94, std::uint64_t{48000} * 86399 + 47999, c.rate),
            make_record("C.WAV", 5, "Plant", 9.98, 0.3, std::uint64_t{44100} * 600, c.rate, 44100),
        };
        // The CSV has its heading in the first line, so record i is found in line i + 1. It keeps
        // the given order, unlike the lists, which is why the places have to be worked out below.
        // Columns 3 and 4, counted from 0, are the start and end timecodes.
        std::ostringstream csv_text;
        write_csv_report(csv_text, records);
        const std::vector<std::string> csv = split(csv_text.str(), '\n');
        const std::vector<std::string> avid = split(avid_markers_text(records), '\n');
        const std::vector<std::string> edl = split(one_edl(records, "t"), '\n');
        const json timeline = json::parse(otio_timeline_text({}, records, "t", c.rate));
        // The lists go by the time in the day of timecodes: each record's
        // place among them, from the CSV's start timecodes.
        std::vector<std::size_t> place(records.size(), 0);
        // A record's place is the number of records with an earlier wrapped start. At 25 fps B.WAV
        // passes midnight to 00:01:01 and comes first, giving 2, 0, 1. At 23.976 its label lags
        // behind the clock, at 23:59:34, and it comes last, giving 1, 2, 0.
        for (std::size_t i = 0; i < records.size(); ++i)
            for (std::size_t k = 0; k < records.size(); ++k)
                if (frames_of_label(in_day(split(csv[k + 1], ',')[3]), c.base) <
                    frames_of_label(in_day(split(csv[i + 1], ',')[3]), c.base))
                    ++place[i];
        // Were the places the given order, a writer that did not sort would pass too and the
        // checks below would say nothing about sorting.
        EXPECT_NE(place, (std::vector<std::size_t>{0, 1, 2})) << "the times of day should not be in the given order";
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(records[i].file);
            const std::vector<std::string> row = split(csv[i + 1], ',');
            const std::string start_tc = row[3], end_tc = row[4];
            // Taken from the labels before they are wrapped, so a dropout that crosses midnight
            // has a positive length and not one short by a day.
            const double frames = frames_of_label(end_tc, c.base) - frames_of_label(start_tc, c.base);
            // EDL: the event's source and record in and out, within the day.
            const std::size_t line = 3 + 4 * place[i];
            // Three heading lines (title, frame-code mode, blank) come first, and an event fills
            // four: the event, its locator, its comment and a blank. The event in place 1 is thus
            // at index 7.
            const std::vector<std::string> event = split(edl[line], ' ');
            // The columns are padded with several blanks, and splitting at one blank leaves empty
            // parts between them; these are dropped to get the fields.
            const std::vector<std::string> fields = [&] {
                std::vector<std::string> kept;
                for (const std::string& f : event)
                    if (!f.empty()) kept.push_back(f);
                return kept;
            }();
            // Stops here on a wrong count, because the four timecodes are read from places 4 to 7
            // next.
            ASSERT_EQ(fields.size(), 8u) << edl[line];
            EXPECT_EQ(fields[4], in_day(start_tc));
            EXPECT_EQ(fields[5], in_day(end_tc));
            EXPECT_EQ(fields[6], in_day(start_tc));
            EXPECT_EQ(fields[7], in_day(end_tc));
            // The comment is two lines below the event. Finding the file's name there shows that
            // the place worked out above belongs to this record and not to another with like
            // timecodes.
            EXPECT_NE(edl[line + 2].find(records[i].file), std::string::npos) << edl[line + 2];
            EXPECT_NE(edl[line + 2].find(" |D:" + std::to_string(static_cast<long long>(frames))), std::string::npos);
            // Avid: the timecode and the duration in frames.
            const std::vector<std::string> marker = split(avid[place[i]], '\t');
            EXPECT_EQ(marker[1], in_day(start_tc));
            // The duration is the last column. Lines were split at the line feed, so the carriage
            // return in front of it is still there.
            EXPECT_EQ(marker[5], std::to_string(static_cast<long long>(frames)) + "\r");
            // OpenTimelineIO: the marker's frames are the ones the timecodes
            // label, never wrapped.
            const json& track = timeline["tracks"]["children"][records[i].channel_index - 1]["children"];
            const json& clip = track.back();  // after the gap from the timeline's start, if any
            // The clip is found as the last child of its channel's track. Each record has a
            // channel to itself, so the track holds one clip, with at most a gap before it.
            ASSERT_EQ(clip["OTIO_SCHEMA"], "Clip.1");
            const json& range = clip["markers"][0]["marked_range"];
            // Compared with the label as the CSV wrote it, not wrapped. For B.WAV at 25 fps, where
            // the CSV's hours reach 24, the count goes on past the 2160000 frames of a day.
            EXPECT_EQ(range["start_time"]["value"].get<double>(), frames_of_label(start_tc, c.base));
            EXPECT_EQ(range["duration"]["value"].get<double>(), frames);
            // Audacity: seconds from the start of the file, the time of day
            // (the JSON's start_sec) less the file's time reference.
            const LabelFile labels = audacity_label_files({records[i]}).front();
            const double offset = static_cast<double>(records[i].time.time_reference) / records[i].time.sample_rate;
            // The label has to fall within half a millisecond of the record's time of day once the
            // file's start is added. The label is rounded to six decimals and the time of day is a
            // binary fraction, so an exact match is not asked for.
            EXPECT_NEAR(std::stod(split(labels.text, '\t')[0]) + offset, records[i].start_sec(), 0.0005);
        }
    }
}

// ---------------------------------------------------------------------------
// The EDL read as the strictest CMX 3600 readers read it: every line that
// begins with a digit is an event of exactly eight fields, record-ins
// strictly increase, no other line but the title, the frame-code mode,
// blanks and "* " comments; ASCII only; timecodes inside the day and valid
// for the frame-code mode.

struct EdlEvent {
    // Set to -1 when the label is not valid, so a bad event is still stored and can be counted.
    double record_in = 0;  // frames since 00:00:00:00
    double record_out = 0;
    std::string locator;  // the "* LOC:" line's name
    // Must come out the same as the locator: two fields of the EDL hold the name for different
    // readers.
    std::string marker;   // the |M: name
    std::string comment;  // the comment line's text before " |C:"
    // Stays 0 until the event's comment line has been read.
    long long duration = 0;
};

struct StrictEdl {
    // Holds the events with a right number of fields, even ones with a problem in a field, so that
    // the numbering and the comments of later lines still line up with them.
    std::vector<EdlEvent> events;
    // Empty for a text that a strict reader takes. The tests compare the whole list with an empty
    // one so that a failure prints the reasons.
    std::vector<std::string> problems;
};

// The frames a label stands for at base, or -1 for a label that is no valid
// timecode of the day (hours past 23, fields past their range, a drop-frame
// label that is skipped).
double strict_frames(const std::string& tc, std::uint32_t base, bool drop) {
    // The length and the separators are tested before any digit is read. The last separator has to
    // agree with the mode named in the heading: "10:00:01;01" in a non-drop list is refused.
    if (tc.size() != 11 || tc[2] != ':' || tc[5] != ':' || tc[8] != (drop ? ';' : ':')) return -1;
    // The eight places for digits. With these checked, the conversions below cannot meet a sign, a
    // blank or a letter.
    for (const std::size_t at : {0u, 1u, 3u, 4u, 6u, 7u, 9u, 10u})
        if (tc[at] < '0' || tc[at] > '9') return -1;
    const int h = std::stoi(tc.substr(0, 2)), m = std::stoi(tc.substr(3, 2)), sec = std::stoi(tc.substr(6, 2));
    const int f = std::stoi(tc.substr(9, 2));
    // Frames run from 0 to base - 1, so at base 25 a label ending in 25 is refused.
    if (h > 23 || m > 59 || sec > 59 || f >= static_cast<int>(base)) return -1;
    // In drop-frame the first two labels of a minute do not exist at base 30, and the first four
    // at base 60. "10:01:00;01" is refused, while "10:10:00;00" is valid because tenth minutes
    // skip nothing.
    if (drop && sec == 0 && m % 10 != 0 && f < (base == 30 ? 2 : 4)) return -1;
    return frames_of_label(tc, base);
}

// Reads the text line by line and keeps going after a fault, noting what it met. day_frames is the
// number of frame labels in a day, 2160000 at 25 fps, and serves to measure events that run over
// midnight.
StrictEdl read_strict_edl(const std::string& text, std::uint32_t base, double day_frames) {
    StrictEdl edl;
    const std::vector<std::string> lines = split(text, '\n');
    // Counts lines from 1, as an editor does, and adds the line itself so that the fault can be
    // seen without the file.
    const auto problem = [&](std::size_t n, const std::string& what) {
        edl.problems.push_back("line " + std::to_string(n + 1) + ": " + what + ": " + lines[n]);
    };
    // A char may be signed, in which case bytes from 0x80 up would compare as negative; the cast
    // avoids that. Carriage returns and tabs are refused along with the other control bytes. One
    // such byte is reported and the search ends.
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80 || (static_cast<unsigned char>(c) < 0x20 && c != '\n')) {
            edl.problems.push_back("a byte outside printable ASCII");
            break;
        }
    if (lines.size() < 2 || lines[0].rfind("TITLE: ", 0) != 0) edl.problems.push_back("no TITLE line first");
    // The mode in the second line decides how every label below is judged. Without a valid mode
    // line the labels are read as non-drop, and the missing line is a problem in itself.
    const bool drop = lines.size() > 1 && lines[1] == "FCM: DROP FRAME";
    if (lines.size() < 2 || (!drop && lines[1] != "FCM: NON-DROP FRAME")) edl.problems.push_back("no FCM line");
    for (std::size_t n = 2; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (line.empty()) continue;
        // The first character alone decides, as in the readers this one copies. A comment or file
        // name that begins a line with a digit is thus taken for an event and fails for its number
        // of fields.
        if (line[0] >= '0' && line[0] <= '9') {
            std::vector<std::string> fields;
            for (const std::string& f : split(line, ' '))
                if (!f.empty()) fields.push_back(f);
            // Leaves the line out of the events, since the fields read below would not be there.
            // The next good event is then also measured against the number this one should have
            // had.
            if (fields.size() != 8) {
                problem(n, "incorrect number of fields");
                continue;
            }
            if (fields[0].size() != 3) problem(n, "event number not of three digits");
            // The first event is 001 and each following one is one higher, so the number expected
            // is one more than the events stored so far.
            if (std::stoul(fields[0]) != edl.events.size() + 1) problem(n, "event out of sequence");
            if (fields[3] != "C") problem(n, "not a cut");
            EdlEvent event;
            const double src_in = strict_frames(fields[4], base, drop), src_out = strict_frames(fields[5], base, drop);
            event.record_in = strict_frames(fields[6], base, drop);
            event.record_out = strict_frames(fields[7], base, drop);
            if (src_in < 0 || src_out < 0 || event.record_in < 0 || event.record_out < 0) problem(n, "bad timecode");
            if (src_in != event.record_in || src_out != event.record_out) problem(n, "source and record differ");
            // Equal starts are refused too, which is why dropouts that begin on the same frame
            // have to share an event.
            if (!edl.events.empty() && !(event.record_in > edl.events.back().record_in))
                problem(n, "record-in not after the previous one");
            // Stored after the comparison with the one before, and stored even with problems
            // noted, so that the lines after it have an event to belong to.
            edl.events.push_back(event);
            continue;
        }
        if (line.rfind("* ", 0) != 0) {
            problem(n, "neither an event nor a comment");
            continue;
        }
        // Without this the next step would take the last element of an empty list.
        if (edl.events.empty()) {
            problem(n, "a comment before any event");
            continue;
        }
        // Comment lines belong to the event above them. The reference stays good for the rest of
        // this pass because nothing is added to the list until the next line.
        EdlEvent& event = edl.events.back();
        if (line.rfind("* LOC: ", 0) == 0) {
            // "* LOC: {timecode} {colour} {name}"
            if (line.size() < 19 || strict_frames(line.substr(7, 11), base, drop) != event.record_in)
                problem(n, "locator not at the record-in");
            // "* LOC: " takes 7 characters, the timecode 11 and a blank one more, so the colour
            // starts at 19. The name is what follows the next blank and may hold blanks of its
            // own.
            const std::size_t colour_end = line.find(' ', 19);
            if (line.substr(19, colour_end - 19) != "RED") problem(n, "locator colour");
            event.locator = colour_end == std::string::npos ? "" : line.substr(colour_end + 1);
            continue;
        }
        const std::size_t c = line.find(" |C:"), m = line.find(" |M:"), d = line.find(" |D:");
        // The three marks must be there in the order colour, name, duration, because the name is
        // cut out as what lies between the second and the third.
        if (c == std::string::npos || m == std::string::npos || d == std::string::npos || !(c < m && m < d)) {
            problem(n, "comment without its marker fields");
            continue;
        }
        // The comment starts after "* " and ends before " |C:"; each mark is 4 characters long,
        // hence the 4 added for the name and the duration.
        event.comment = line.substr(2, c - 2);
        event.marker = line.substr(m + 4, d - m - 4);
        event.duration = std::stoll(line.substr(d + 4));
        // The length runs on across midnight.
        const double length = std::fmod(event.record_out - event.record_in + day_frames, day_frames);
        // For an event from 2159990 to 18 at 25 fps, 18 - 2159990 + 2160000 gives 28 frames, the
        // 1.12 s of the dropout. An event whose in and out fall on the same frame has to be given
        // as 1 frame long.
        if (static_cast<double>(event.duration) != std::max(1.0, length)) problem(n, "|D: is not the event's length");
    }
    // Checked after the last line, when each event has had its chance to collect both comment
    // lines. One that lacks either has an empty name here.
    for (const EdlEvent& event : edl.events)
        if (event.locator.empty() || event.marker.empty() || event.locator != event.marker)
            edl.problems.push_back("an event without its locator and marker");
    return edl;
}

// Feeds the reader records that are awkward in order, overlap, names and time of day, in both
// frame-code modes, and then looks at what it made of them.
TEST(EdlMarkers, ReadByAStrictReader) {
    struct Case {
        const char* what;
        FrameRate rate;
        std::uint32_t base;
    };
    for (const Case& c : {Case{"25", FPS_25, 25}, Case{"29.97 DF", DF_2997, 30}}) {
        SCOPED_TRACE(c.what);
        const std::uint64_t morning = std::uint64_t{48000} * 36000;
        const std::uint64_t late = std::uint64_t{48000} * 86399;  // 23:59:59
        // In the order a scan finds them, which is not the order of the day.
        const std::vector<DropoutRecord> records = {
            make_record("260101_002.WAV", 3, "Boom", 4.0, 0.5, morning, c.rate),
            // Overlapping dropouts on two tracks of one take.
            make_record("260101_001.WAV", 4, "Lav", 1.5, 1.0, morning, c.rate),
            make_record("260101_001.WAV", 3, "Boom", 1.0, 1.0, morning, c.rate),
            // Two that start on the same frame: one event.
            make_record("260101_002.WAV", 4, "Lav \xC3\xA9t\xC3\xA9", 4.0, 0.8, morning, c.rate),
            // Across midnight.
            make_record("night.WAV", 3, "Boom", 0.6, 1.12, late, c.rate),
            // A name that looks like an event, and one with a line break.
            make_record("001  001      V     C        10:00:00:00 10:00:01:00 10:00:00:00 10:00:01:00.WAV", 5,
                        "\xE6\x97\xA5\xE6\x9C\xAC", 7.0, 0.4, morning, c.rate),
            make_record("x\n002  001 V C 10:00:00:00 10:00:01:00 10:00:00:00 10:00:01:00.WAV", 6, "Plant", 8.0, 0.4,
                        morning, c.rate),
        };
        // The title begins with a digit, but stands behind "TITLE: " in its line and so is not
        // taken for an event.
        const std::string text = one_edl(records, "260101");
        const StrictEdl edl = read_strict_edl(text, c.base, frames_per_day(c.rate));
        EXPECT_EQ(edl.problems, std::vector<std::string>{}) << text;
        // Seven records give six events, since two of them start on one frame. The later lines
        // look up events by place, so a wrong count ends the test.
        ASSERT_EQ(edl.events.size(), 6u) << text;
        // By the time of day: the overlap, the same-frame pair, the
        // look-alike names, then the night.
        EXPECT_EQ(edl.events[0].marker, "Boom dropout");
        EXPECT_EQ(edl.events[1].marker, "Lav dropout");
        // Two dropouts in one event: the names are joined in channel order with the word for them
        // put once at the end, and the accented letters come out as their plain ones.
        EXPECT_EQ(edl.events[2].marker, "Boom, Lav ete dropout");
        // The comment keeps both dropouts apart with a semicolon, so their own lengths, 0.5 s and
        // 0.8 s, are not lost in the shared event.
        EXPECT_EQ(edl.events[2].comment, "260101_002.WAV, Ch 3, 0.5 s; 260101_002.WAV, Ch 4, 0.8 s");
        // The event lasts as long as its longer dropout, the one on channel 4: at 25 fps from 4.0
        // to 4.8 s, which is 20 frames and not the 13 of the shorter one.
        EXPECT_EQ(edl.events[2].duration, static_cast<long long>(timecode_frames(records[3].end_time(), c.rate) -
                                                                 timecode_frames(records[3].start_time(), c.rate)));
        // Two characters with no ASCII form give two question marks, one for each character and
        // not for each of its three bytes.
        EXPECT_EQ(edl.events[3].marker, "?? dropout");
        // The line break has become a backslash and an "n", so the "002" behind it stays inside
        // the comment and does not begin a line.
        EXPECT_EQ(edl.events[4].comment.rfind("x\\n002", 0), 0u);
        // 23:59:59.6 to 0.72 s into the next day, on its labels (a
        // drop-frame day of labels is a little short of 24 hours).
        EXPECT_EQ(edl.events[5].record_in, timecode_frames(86399.6, c.rate));
        // The day is taken off because the label was wrapped: at 25 fps 2160018 becomes 18. The
        // end is thus smaller than the start, which the reader allows for within an event.
        EXPECT_EQ(edl.events[5].record_out, timecode_frames(86400.72, c.rate) - frames_per_day(c.rate));
    }
}

// Review marks in a same-frame event: named reviewed when every one of its
// dropouts is, else how many are; a false alarm leaves it.
TEST(EdlMarkers, ReviewMarksInOneEvent) {
    // All three start at 1.0 s of the same file and so make one event, whose name has to speak for
    // all of them.
    std::vector<DropoutRecord> records = {
        make_record("A.WAV", 3, "Boom", 1.0, 0.5),
        make_record("A.WAV", 4, "Lav", 1.0, 0.5),
        make_record("A.WAV", 5, "Plant", 1.0, 0.5),
    };
    // Writes the EDL anew at each call from the records as they then are, and cuts out the name
    // between "|M:" and " |D:". There is one event, so the first find is the right one.
    const auto event_name = [&] {
        const std::string edl = one_edl(records, "t");
        const std::size_t at = edl.find("|M:");
        return edl.substr(at + 3, edl.find(" |D:") - at - 3);
    };
    EXPECT_EQ(event_name(), "Boom, Lav, Plant dropout");
    records[0].review = ReviewMark::reviewed;
    records[1].review = ReviewMark::reviewed;
    // Two of the three carry the mark, so the name gives the share instead of calling the event
    // reviewed.
    EXPECT_EQ(event_name(), "Boom, Lav, Plant dropout, 2 of 3 reviewed");
    // The false alarm is taken out of both the names and the count: two dropouts are left, both
    // reviewed, so the share gives way to the plain word.
    records[2].review = ReviewMark::false_alarm;
    EXPECT_EQ(event_name(), "Boom, Lav dropout, reviewed");
    records[1].review = ReviewMark::false_alarm;
    // One dropout is left standing and the event stays, named after that one alone.
    EXPECT_EQ(event_name(), "Boom dropout, reviewed");
}

// The strict reader itself refuses what the editing programs refuse.
TEST(EdlMarkers, TheStrictReaderRefusesWhatStrictReadersRefuse) {
    // A heading with nothing wrong in it, so what the reader finds comes from the lines added to
    // it.
    const std::string head = "TITLE: t\nFCM: NON-DROP FRAME\n\n";
    const std::string event_1 =
        "001  001      V     C        10:00:01:00 10:00:02:00 10:00:01:00 10:00:02:00\n"
        "* LOC: 10:00:01:00 RED a\n* f |C:ResolveColorRed |M:a |D:25\n";
    // In turn: a comment line that begins with a digit, a record-in before the previous one, an
    // hour of 24, a byte outside ASCII, an event without its locator, and an event number of one
    // digit.
    const std::string problems[] = {
        head + event_1 + "260101_001.WAV, Ch 3 |C:ResolveColorRed |M:a |D:25\n",
        head + event_1 +
            "002  001      V     C        10:00:00:00 10:00:02:00 10:00:00:00 10:00:02:00\n"
            "* LOC: 10:00:00:00 RED a\n* f |C:ResolveColorRed |M:a |D:50\n",
        head +
            "001  001      V     C        24:00:01:00 24:00:02:00 24:00:01:00 24:00:02:00\n"
            "* LOC: 24:00:01:00 RED a\n* f |C:ResolveColorRed |M:a |D:25\n",
        head + event_1 + "* \xC3\xA9\n",
        head +
            "001  001      V     C        10:00:01:00 10:00:02:00 10:00:01:00 10:00:02:00\n"
            "* f |C:ResolveColorRed |M:a |D:25\n",
        head +
            "1  001      V     C        10:00:01:00 10:00:02:00 10:00:01:00 10:00:02:00\n"
            "* LOC: 10:00:01:00 RED a\n* f |C:ResolveColorRed |M:a |D:25\n",
    };
    // The unspoilt text has to pass first; otherwise the refusals below might come from the common
    // part and prove nothing. 2160000 is 86400 s x 25.
    EXPECT_EQ(read_strict_edl(head + event_1, 25, 2160000).problems, std::vector<std::string>{});
    for (const std::string& text : problems) EXPECT_FALSE(read_strict_edl(text, 25, 2160000).problems.empty()) << text;
}

// More events than one EDL numbers: the list goes on in further files of
// at most 999 events each, named after the target ("m.2.edl"), each one a
// strict reader takes, every event in order across them; at several rates,
// each rate's list goes on so ("m.25.2.edl"). A further file that is
// another report's target refuses the whole split before any is written.
TEST(EdlMarkers, MoreEventsThanOneListNumbers) {
    const std::uint64_t morning = std::uint64_t{48000} * 36000;
    // Makes dropouts half a second apart and 0.3 s long, so that none share a starting frame and
    // each becomes an event of its own. Even 2500 of them end within 21 minutes, well inside the
    // day.
    const auto dropouts = [&](std::size_t count, FrameRate rate, const std::string& file) {
        std::vector<DropoutRecord> records;
        for (std::size_t i = 0; i < count; ++i)
            records.push_back(make_record(file, 3, "Boom", 0.5 * static_cast<double>(i), 0.3, morning, rate));
        return records;
    };
    const ExportFormat& edl = *export_format("--edl");
    const std::vector<TimelineFile> no_files;
    struct Case {
        const char* what;
        std::vector<DropoutRecord> records;
        struct List {
            std::string file;
            std::size_t events;
            std::string title;
        };
        // The files expected, in the order they are written, with the number of events and the
        // title of each.
        std::vector<List> lists;
        // The beginning of the one note expected, or empty when the list fits into one file and
        // there is nothing to tell.
        std::string note;
    };
    // 1000 at one rate need two files and 2 at the other rate one, so this case splits both by
    // rate and by number.
    std::vector<DropoutRecord> mixed = dropouts(1000, FPS_25, "a.WAV");
    for (const DropoutRecord& r : dropouts(2, DF_2997, "b.WAV")) mixed.push_back(r);
    // 999 is the largest list that stays whole. 2500 events make 999 + 999 + 502, and 1000 make
    // 999 + 1, a second list with a single event. The numbering of the titles starts anew with
    // each rate.
    const std::vector<Case> cases = {
        {"999 events: one list", dropouts(999, FPS_25, "a.WAV"), {{"m.edl", 999, "t"}}, ""},
        {"2,500 events",
         dropouts(2500, FPS_25, "a.WAV"),
         {{"m.edl", 999, "t"}, {"m.2.edl", 999, "t (2)"}, {"m.3.edl", 502, "t (3)"}},
         "The dropouts make more events than the 999 one EDL numbers: one EDL per 999 events, "},
        {"1,000 at 25 and 2 at 29.97 DF",
         mixed,
         {{"m.25.edl", 999, "t"}, {"m.25.2.edl", 1, "t (2)"}, {"m.29.97DF.edl", 2, "t"}},
         "The dropouts' files run at different frame rates (25.0, 29.97 DF): one EDL per rate and per 999 events, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of its own for each case, so files from the case before cannot stand in for
        // ones that were not written.
        TempDir dir;
        const ExportSaved saved = save_export(edl, ExportScan{no_files, c.records, "t"}, dir.path() / "m.edl");
        ASSERT_EQ(saved.written.size(), c.lists.size());
        std::size_t in_files = 0;
        // Lies below any frame count, so the first event of a list starting at midnight would pass
        // as well.
        double last_in = -1;
        for (std::size_t l = 0; l < c.lists.size(); ++l) {
            EXPECT_EQ(saved.written[l], dir.path() / c.lists[l].file);
            const std::string text = read_all(dir.path() / c.lists[l].file);
            // The file name tells which rate the list must be read at: the reader needs base 30
            // and the drop-frame day for the "DF" list and base 25 for the others.
            const bool drop = c.lists[l].file.find("DF") != std::string::npos;
            const StrictEdl read = read_strict_edl(text, drop ? 30 : 25, frames_per_day(drop ? DF_2997 : FPS_25));
            EXPECT_EQ(read.problems, std::vector<std::string>{}) << text.substr(0, 400);
            EXPECT_EQ(read.events.size(), c.lists[l].events);
            EXPECT_EQ(text.substr(0, text.find('\n')), "TITLE: " + c.lists[l].title);
            // Every event in order of the day across one rate's files.
            if (drop) last_in = -1;
            ASSERT_FALSE(read.events.empty());
            // The reader checks the order within one file; this carries it over from the last
            // event of one file to the first of the next.
            EXPECT_GT(read.events.front().record_in, last_in);
            last_in = read.events.back().record_in;
            in_files += read.events.size();
        }
        // One event for each record over all the files together: none dropped at a seam between
        // two files and none written twice.
        EXPECT_EQ(in_files, c.records.size());
        if (c.note.empty()) {
            EXPECT_EQ(saved.notes, std::vector<std::string>{});
        } else {
            ASSERT_EQ(saved.notes.size(), 1u);
            // The beginning alone is compared; the rest of the note is not fixed here.
            EXPECT_EQ(saved.notes[0].rfind(c.note, 0), 0u) << saved.notes[0];
        }
    }

    // A further file that another report writes: nothing of the split is
    // written, the other report's file is kept, the message names both.
    TempDir dir;
    write_text(dir.path() / "m.2.edl", "the CSV");
    // The target of another report from the same run, set on the very name the second list would
    // get. 1200 events need two lists, "m.edl" and "m.2.edl".
    const std::vector<ReportTarget> others = {{"--csv", (dir.path() / "m.2.edl").string(), ExportTarget::file}};
    try {
        save_export(edl, ExportScan{no_files, dropouts(1200, FPS_25, "a.WAV"), "t"}, dir.path() / "m.edl", others);
        // Reached when nothing was thrown, which would otherwise let the test pass without a word.
        ADD_FAILURE() << "the split was written over another report";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "--edl " + (dir.path() / "m.edl").string() + ": one EDL per 999 events would write " +
                      (dir.path() / "m.2.edl").string() + ", the file of --csv " + (dir.path() / "m.2.edl").string() +
                      "; none of them was written: give --edl another name.");
    }
    // Together with the next line this shows that the clash was found before writing began: the
    // first list, whose own name was free, is missing too.
    EXPECT_EQ(read_all(dir.path() / "m.2.edl"), "the CSV");
    EXPECT_FALSE(fs::exists(dir.path() / "m.edl"));

    // Standard output takes one list only.
    const std::vector<DropoutRecord> many = dropouts(1000, FPS_25, "a.WAV");
    // Makes the lists without saving them: 1000 events give two pieces, and the refusal worded for
    // a single output stream is made from that result.
    const ExportMade made = edl.make(ExportScan{no_files, many, "t"}, false);
    EXPECT_EQ(made.pieces.size(), 2u);
    EXPECT_EQ(one_file_per_rate_refusal(edl, made),
              "the dropouts make more events than the 999 one EDL numbers: one EDL per 999 events needs a file name");
}

// Timecodes of the day in the Avid list and the EDL; frame counts of the
// clip's own time base, never wrapped, in the timeline.
TEST(MarkerExports, TimecodesInsideTheDay) {
    // The first runs over midnight, the second starts 1000 hours in. They are given in the
    // opposite order to the one their wrapped times call for.
    const std::vector<DropoutRecord> records = {
        make_record("night.WAV", 3, "Boom", 0.6, 1.12, std::uint64_t{48000} * 86399),
        make_record("far.WAV", 3, "Boom", 0.32, 0.4, std::uint64_t{48000} * 3600000),
    };
    const std::vector<std::string> avid = split(avid_markers_text(records), '\n');
    ASSERT_EQ(avid.size(), 2u);
    // 1000 hours leave 16 after 41 whole days, and 0.32 s are 8 frames at 25. By this wrapped time
    // the second record comes first in the list.
    EXPECT_EQ(split(avid[0], '\t')[1], "16:00:00:08");  // 1000 hours in
    EXPECT_EQ(split(avid[1], '\t')[1], "23:59:59:15");
    const std::string edl = one_edl(records, "t");
    // The in and out appear twice, as source and as record. The end, 0.72 s into the next day, is
    // frame 18 with the hours back at 00.
    EXPECT_NE(edl.find("23:59:59:15 00:00:00:18 23:59:59:15 00:00:00:18"), std::string::npos) << edl;
    EXPECT_EQ(edl.find("24:"), std::string::npos) << edl;
    EXPECT_EQ(edl.find("1000:"), std::string::npos) << edl;
    // The CSV keeps the hours as they are.
    std::ostringstream csv;
    write_csv_report(csv, records);
    // The same dropout in the CSV ends at hour 24: reading the report, one sees that it ends after
    // it starts.
    EXPECT_NE(csv.str().find("23:59:59:15,24:00:00:18"), std::string::npos) << csv.str();
    const json timeline = json::parse(otio_timeline_text({}, records, "t", FPS_25));
    const json& night = timeline["tracks"]["children"][2]["children"];
    ASSERT_FALSE(night.empty());
    bool found = false;
    // Both files are on channel 3, so this track holds the clips of both, and gaps may stand
    // between them. The night clip is looked for by its marker's comment instead of by its place.
    for (const json& clip : night)
        for (const json& marker : clip.value("markers", json::array()))
            if (marker["comment"].get<std::string>().rfind("night.WAV", 0) == 0) {
                found = true;
                // 86399.6 s x 25 = 2159990, counted from the midnight before the recording.
                EXPECT_EQ(marker["marked_range"]["start_time"]["value"], 2159990.0);
            }
    // Without this a track that held no marker of that file would pass, as the check inside the
    // loop would not run.
    EXPECT_TRUE(found);
}

// ---------------------------------------------------------------------------
// Names from the recordings: what each format cannot carry is escaped or
// replaced, and nothing else changes.

TEST(MarkerExports, NamesWithTabsLineBreaksBarsAndQuotes) {
    struct Case {
        const char* track;
        // The text the formats in UTF-8 must show: control bytes and bytes that are no valid UTF-8
        // written out as escapes, accents and other scripts kept.
        const char* shown;      // in every format
        // The EDL needs more: "|" gives way to "/", because the bar starts a marker field there,
        // accented letters lose their accents, and other characters become question marks.
        const char* edl_shown;  // in the EDL, in ASCII
    };
    const Case cases[] = {
        {"Boom\tL", "Boom\\tL", "Boom\\tL"},
        {"two\nlines", "two\\nlines", "two\\nlines"},
        {"cr\r\nlf", "cr\\r\\nlf", "cr\\r\\nlf"},
        {"Boom|L", "Boom|L", "Boom/L"},
        {"say \"hi\"", "say \"hi\"", "say \"hi\""},
        {"it's", "it's", "it's"},
        {"esc\x1b]0;x\x07", "esc\\x1b]0;x\\x07", "esc\\x1b]0;x\\x07"},
        {"Se\xC3\xB1or", "Se\xC3\xB1or", "Senor"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC", "??"},
        {"bad\xFF", "bad\\xff", "bad\\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The troublesome text is both the track's name and part of the file's name, and the
        // folder adds a bar of its own, so the names and the comments are tested together.
        DropoutRecord record = make_record(std::string("day|1/") + c.track + ".WAV", 3, c.track, 1.0, 0.5);
        const std::string name = std::string(c.shown) + " dropout";
        const std::string file = std::string("day|1/") + c.shown + ".WAV";

        const std::vector<std::string> avid = split(avid_markers_text({record}), '\t');
        // Six columns exactly: a raw tab let through from a name would make more of them and move
        // the ones behind it.
        ASSERT_EQ(avid.size(), 6u);
        EXPECT_EQ(avid[0], "Gapwarden");
        EXPECT_EQ(avid[4], name + ": " + file + ", Ch 3, 0.5 s");
        EXPECT_EQ(avid[5], "13\r\n");

        const std::vector<std::string> edl = split(one_edl({record}, c.track), '\n');
        // The heading's three lines and the event's three. A raw line break in a name would add a
        // line.
        ASSERT_EQ(edl.size(), 6u);
        EXPECT_EQ(edl[0], std::string("TITLE: ") + c.edl_shown);
        EXPECT_EQ(edl[4], std::string("* LOC: 00:00:01:00 RED ") + c.edl_shown + " dropout");
        // The folder's bar has become a slash, so "day|1/" reads "day/1/" in this format alone.
        EXPECT_EQ(edl[5], std::string("* day/1/") + c.edl_shown +
                              ".WAV, Ch 3, 0.5 s |C:ResolveColorRed |M:" + c.edl_shown + " dropout |D:13");

        // Takes a copy of the label file, since the list it comes from is gone at the end of the
        // statement.
        const LabelFile labels = audacity_label_files({record}).front();
        EXPECT_EQ(labels.text, std::string("1.000000\t1.500000\t") + name + " (Ch 3)\n");

        // The name serves as the timeline's title too, so the title goes through the same
        // treatment as the track and marker names.
        const json timeline = json::parse(otio_timeline_text({}, {record}, c.track, FPS_25));
        EXPECT_EQ(timeline["name"], c.shown);
        EXPECT_EQ(timeline["tracks"]["children"][2]["name"], c.shown);
        const json& marker = timeline["tracks"]["children"][2]["children"][0]["markers"][0];
        EXPECT_EQ(marker["name"], name);
        EXPECT_EQ(marker["comment"], file + ", Ch 3, 0.5 s");
    }
}

TEST(OtioTimeline, FileAddressesPercentEncoded) {
    // The path holds a blank, a percent sign, a hash, a letter of two bytes and a byte that is no
    // valid UTF-8. Left as they were, the percent sign would start an escape and the hash would
    // cut off the rest of the path as a fragment.
    TimelineFile file{"a.wav", "/media/card A/50%#x/\xC3\xA9t\xFF.wav", "", 48000, 0, 4800, FPS_25, {{1, "Ch 1"}}};
    // The expected address codes byte by byte: the blank as %20, the two bytes of the letter as
    // %C3%A9, the stray byte as %FF. The slashes stay, since they part the folders.
    const json timeline = json::parse(otio_timeline_text({file}, {}, "", FPS_25));
    EXPECT_EQ(timeline["tracks"]["children"][0]["children"][0]["media_reference"]["target_url"],
              "file:///media/card%20A/50%25%23x/%C3%A9t%FF.wav");
}

// ---------------------------------------------------------------------------
// Frame rates.

TEST(MarkerExports, FilesAtDifferentRates) {
    // Moves the second take to the other rate, in its file entry and in its one record alike, so
    // that the two still agree with each other.
    SmallScan scan = small_scan(FPS_25);
    scan.files[1].timecode_rate = DF_2997;
    scan.records[2].time.timecode_rate = DF_2997;

    const TimelineRate chosen = timeline_rate(scan.files, scan.records);
    // The first file decides, not the more common or the higher rate; here one file stands against
    // one.
    EXPECT_EQ(chosen.rate, FPS_25);
    EXPECT_EQ(chosen.warning,
              "Files run at different frame rates (25.0, 29.97 DF): the timeline counts at 25.0, "
              "the first file's rate.");
    // 23.976 and 23.98 count alike: no warning.
    std::vector<TimelineFile> alike = scan.files;
    alike[0].timecode_rate = FrameRate(23.976);
    alike[1].timecode_rate = FrameRate(23.98);
    EXPECT_EQ(timeline_rate(alike, {}).warning, std::nullopt);
    // With nothing to go by the rate is that of a FrameRate made without arguments.
    EXPECT_EQ(timeline_rate({}, {}).rate, FrameRate());

    // The timeline counts the second take at 25 too.
    const json timeline = json::parse(otio_timeline_text(scan.files, scan.records, "", chosen.rate));
    // The second take's clip is the third child, after the first clip and the gap. Its dropout
    // starts at 36062 s, and 36062 x 25 = 901550, the same count as when the take itself ran at
    // 25.
    EXPECT_EQ(timeline["tracks"]["children"][2]["children"][2]["markers"][0]["marked_range"]["start_time"],
              json::parse(R"({"OTIO_SCHEMA": "RationalTime.1", "rate": 25.0, "value": 901550.0})"));

    // The part of the message both list formats share; the rates are named in the order in which
    // the files come.
    const std::string rates =
        "the dropouts' files run at 25.0, 29.97 DF; scan them with one rate typed instead of auto.";
    // Neither format can change rate within a list, so both writers have to throw. The writers are
    // wrapped so that one loop can call them and compare the words.
    const std::pair<const char*, std::function<void()>> lists[] = {
        {"An EDL holds one frame rate, but ", [&] { one_edl(scan.records, "t"); }},
        {"An Avid marker list holds one frame rate, but ", [&] { avid_markers_text(scan.records); }},
    };
    for (const auto& [message, write] : lists) {
        try {
            write();
            ADD_FAILURE() << "no refusal: " << message;
        } catch (const MixedFrameRates& e) {
            EXPECT_EQ(std::string(e.what()), message + rates);
        }
    }
}

// ---------------------------------------------------------------------------
// Audacity label files.

TEST(AudacityLabels, FileNamesSetApart) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> names;
    };
    // The label file takes the recording's name without folder and ending. Where two of these are
    // the same, both get their whole path with "_" for "/", and "B" beside them keeps its short
    // name. Capitals sort before small letters, which puts "A002.wav" ahead of "day1/A001.WAV".
    const std::vector<Case> cases = {
        // By the recordings' names, whatever the order given.
        {"stems", {"day1/A001.WAV", "A002.wav"}, {"A002.labels.txt", "A001.labels.txt"}},
        {"one stem in two folders",
         {"day1/A001.WAV", "day2/A001.WAV", "day2/B.WAV"},
         {"day1_A001.labels.txt", "day2_A001.labels.txt", "B.labels.txt"}},
        {"stems that differ in case", {"x/a001.wav", "y/A001.WAV"}, {"x_a001.labels.txt", "y_A001.labels.txt"}},
        {"whole paths that still clash", {"a/b/c.wav", "a_b/c.wav"}, {"a_b_c.labels.txt", "a_b_c (2).labels.txt"}},
        // The number that would set the clash apart is another recording's
        // own name, in another letter case: the next number is taken.
        {"a number that is a recording's name",
         {"a/b/c.wav", "a_b/c.wav", "A_B_C (2).WAV"},
         {"A_B_C (2).labels.txt", "a_b_c.labels.txt", "a_b_c (3).labels.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DropoutRecord> records;
        // The records differ in their file alone, so nothing but the file names can decide the
        // names and their order.
        for (const std::string& file : c.files) records.push_back(make_record(file, 3, "Boom", 1.0, 0.5));
        std::vector<std::string> names;
        for (const LabelFile& file : audacity_label_files(records)) names.push_back(file.name);
        EXPECT_EQ(names, c.names);
    }
}

TEST(AudacityLabels, LabelsByTimeSecondsExact) {
    // At 44.1 kHz, 1/3 s and an hour in: six decimals, rounded half up from
    // the exact quotient; labels of one file by time, whatever the order given.
    std::vector<DropoutRecord> records = {
        make_record("A.wav", 4, "Ch 4", 3600.0, 0.5, 0, FPS_25, 44100),
        make_record("A.wav", 3, "Boom", 0.0, 0.3, 0, FPS_25, 44100),
    };
    // Set as sample numbers, since a third of a second has no exact value as a floating-point
    // number: 14700 / 44100 is exactly 1/3 and must give 0.333333.
    records[1].first_frame = 14700;  // 1/3 s
    records[1].end_frame = 28001;    // 0.6349433... s
    // The earlier dropout comes first although it was given second. A track that has no name but
    // its number, "Ch 4", is not followed by the number again in brackets.
    EXPECT_EQ(audacity_label_files(records), (std::vector<LabelFile>{{"A.labels.txt",
                                                                      "0.333333\t0.634943\tBoom dropout (Ch 3)\n"
                                                                      "3600.000000\t3600.500000\tCh 4 dropout\n"}}));
    // Without dropouts there is no file at all, not an empty one.
    EXPECT_EQ(audacity_label_files({}), std::vector<LabelFile>{});
}

// Lists the whole folder, so a temporary file left behind by a save shows up in the comparison. A
// folder is read in no set order, hence the sorting.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AudacityLabels, SavedIntoAFolderOrNotAtAll) {
    const SmallScan scan = small_scan(FPS_25);
    {
        TempDir dir;
        // Gives back the paths written, in the order of the label files, with the folder in front.
        const std::vector<fs::path> written = save_audacity_labels(dir.path(), scan.records);
        EXPECT_EQ(written, (std::vector<fs::path>{dir.path() / "A001.labels.txt", dir.path() / "A002.labels.txt"}));
        EXPECT_EQ(read_all(dir.path() / "A002.labels.txt"), SMALL_SCAN_LABELS[1].text);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"A001.labels.txt", "A002.labels.txt"}));
    }
    {
        // A recording where a label file would go: refused, and nothing written.
        TempDir dir;
        // The length is given because the text holds zero bytes, at which a plain C string would
        // end. 16 bytes cover the size field and the two names that mark a WAV file.
        const std::string riff = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
        write_text(dir.path() / "A002.labels.txt", riff);
        EXPECT_THROW(save_audacity_labels(dir.path(), scan.records), ReportTargetRefused);
        // The refused file is the second of the two. That the first, whose name was free, is
        // missing shows that all names are checked before anything is written.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"A002.labels.txt"});
        EXPECT_EQ(read_all(dir.path() / "A002.labels.txt"), riff);
    }
    {
        // A link planted under a label file's name: refused, naming it,
        // before anything is written; the file it leads to is untouched.
        TempDir dir;
        write_text(dir.file("victim.txt"), "precious");
        fs::create_directory(dir.path() / "labels");
        // The link again stands at the second name, so a save that checked each file just before
        // writing it would leave the first one behind.
        fs::create_symlink(dir.path() / "victim.txt", dir.path() / "labels" / "A002.labels.txt");
        try {
            save_audacity_labels(dir.path() / "labels", scan.records);
            ADD_FAILURE() << "written through a link";
        } catch (const ReportTargetRefused& e) {
            EXPECT_EQ(std::string(e.what()), (dir.path() / "labels" / "A002.labels.txt").string() +
                                                 " is a symbolic link; files the program names are never written "
                                                 "through one.");
        }
        EXPECT_EQ(read_all(dir.path() / "victim.txt"), "precious");
        // One entry, the link itself: it was neither replaced by a file nor joined by the other
        // label file.
        EXPECT_EQ(names_in(dir.path() / "labels"), std::vector<std::string>{"A002.labels.txt"});
        // A link to a folder is no way in either.
        fs::remove(dir.path() / "labels" / "A002.labels.txt");
        fs::create_directory(dir.path() / "elsewhere");
        fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "labels" / "A001.labels.txt");
        EXPECT_THROW(save_audacity_labels(dir.path() / "labels", scan.records), ReportTargetRefused);
        // Nothing was written inside the folder the link leads to, as would happen if the link
        // were taken for the place to save in.
        EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
    }
    {
        // A label file saved again keeps its permission bits.
        TempDir dir;
        write_text(dir.path() / "A001.labels.txt", "old");
        // Reading and writing for the owner and nobody else. A file newly made in its place would
        // have the default bits unless the old ones were carried over.
        fs::permissions(dir.path() / "A001.labels.txt", fs::perms::owner_read | fs::perms::owner_write);
        save_audacity_labels(dir.path(), scan.records);
        EXPECT_EQ(read_all(dir.path() / "A001.labels.txt"), SMALL_SCAN_LABELS[0].text);
        EXPECT_EQ(fs::status(dir.path() / "A001.labels.txt").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"A001.labels.txt", "A002.labels.txt"}));
    }
    {
        TempDir dir;
        write_text(dir.path() / "plain", "a file");
        // Both faults concern the folder itself and come as system errors, so the caller can tell
        // them by their code from a refused target.
        const std::pair<fs::path, std::errc> folders[] = {
            {dir.path() / "missing", std::errc::no_such_file_or_directory},
            {dir.path() / "plain", std::errc::not_a_directory},
        };
        for (const auto& [folder, error] : folders) {
            SCOPED_TRACE(folder.string());
            try {
                save_audacity_labels(folder, scan.records);
                ADD_FAILURE() << "saved into " << folder;
            } catch (const std::system_error& e) {
                // The code is compared whole, number and category, so the error must be given in
                // the generic category.
                EXPECT_EQ(e.code(), std::make_error_code(error));
                EXPECT_EQ(std::string(e.what()).rfind(folder.string() + ": ", 0), 0u) << e.what();
            }
        }
        // The missing folder was not made, and the plain file is still the one thing there.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"plain"});
    }
}

// A set large enough to be saved on several threads: every file as given
// and nothing beside them; a link planted among them, or a recording,
// refuses the whole set before any of it is written.
TEST(AudacityLabels, ALargeSetSavedWhole) {
    std::vector<std::string> names;
    std::vector<std::string> texts;
    // Four digits in each name, from T1000 to T1299, and a different text for each file, so that
    // texts swapped between files would be noticed.
    for (std::size_t i = 0; i < 300; ++i) {
        names.push_back("T" + std::to_string(1000 + i) + ".labels.txt");
        texts.push_back(std::to_string(i) + ".000000\t" + std::to_string(i + 1) + ".000000\tCh 3 dropout\n");
    }
    std::vector<NamedReport> set;
    for (std::size_t i = 0; i < names.size(); ++i) set.push_back(NamedReport{names[i], texts[i]});
    {
        TempDir dir;
        // One file of the set is there already with other contents, so the save has to replace it
        // as well as make the 299 new ones.
        write_text(dir.path() / names[7], "old");
        EXPECT_EQ(save_report_set(dir.path(), set).size(), set.size());
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read_all(dir.path() / names[i]), texts[i]) << i;
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(names_in(dir.path()), sorted);
    }
    const std::string riff = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
    // The first, a middle and the last file: wherever the obstacle stands, and however the set is
    // shared out among threads, nothing may be written before it is found.
    for (const std::size_t planted : {std::size_t{0}, std::size_t{150}, std::size_t{299}}) {
        for (const bool link : {true, false}) {
            SCOPED_TRACE(std::to_string(planted) + (link ? ", a link" : ", a recording"));
            TempDir dir;
            write_text(dir.file("victim.txt"), "precious");
            fs::create_directory(dir.path() / "labels");
            if (link)
                fs::create_symlink(dir.path() / "victim.txt", dir.path() / "labels" / names[planted]);
            else
                write_text(dir.path() / "labels" / names[planted], riff);
            EXPECT_THROW(save_report_set(dir.path() / "labels", set), ReportTargetRefused);
            // The planted entry is still the one thing in the folder, so none of the other 299
            // files was begun.
            EXPECT_EQ(names_in(dir.path() / "labels"), std::vector<std::string>{names[planted]});
            EXPECT_EQ(read_all(dir.path() / "victim.txt"), "precious");
        }
    }
}

// A file of the set that holds its text already is not written again: the
// same file stays (same inode), while one of the same size with other bytes,
// or of another size, is replaced.
TEST(AudacityLabels, FilesHoldingTheirTextLeftAsTheyAre) {
    const std::vector<std::string> names = {"A.labels.txt", "B.labels.txt", "C.labels.txt"};
    const std::vector<std::string> texts = {"1.000000\t2.000000\tCh 3 dropout\n", "3.000000\t4.000000\tCh 4 dropout\n",
                                            "5.000000\t6.000000\tCh 5 dropout\n"};
    std::vector<NamedReport> set;
    for (std::size_t i = 0; i < names.size(); ++i) set.push_back(NamedReport{names[i], texts[i]});
    TempDir dir;
    save_report_set(dir.path(), set);
    // The inode number tells one file from another under the same name: it stays when a file is
    // left alone and differs when a new file has been put in its place.
    const auto inode = [&](const std::string& name) {
        struct stat st {};
        EXPECT_EQ(::stat((dir.path() / name).c_str(), &st), 0);
        return st.st_ino;
    };
    const ino_t kept = inode(names[0]);
    // One digit is changed and the length kept, so comparing sizes alone would take this file for
    // unchanged.
    std::string same_size = texts[1];
    same_size[0] = '9';
    write_text(dir.path() / names[1], same_size);
    write_text(dir.path() / names[2], "old and longer than the label line it is replaced by\n");
    // Read after the changed text was put in and before the save, so that the comparison below
    // sees the save alone.
    const ino_t other_bytes = inode(names[1]);
    // A file beside the set keeps what the set does not name.
    write_text(dir.path() / "notes.txt", "mine");
    // The files left as they are count as saved too: the number given back is that of the whole
    // set.
    EXPECT_EQ(save_report_set(dir.path(), set).size(), set.size());
    EXPECT_EQ(inode(names[0]), kept);
    // The second file was replaced and not written over in place. Its contents are compared next,
    // together with those of the other two.
    EXPECT_NE(inode(names[1]), other_bytes);
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read_all(dir.path() / names[i]), texts[i]) << i;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{names[0], names[1], names[2], "notes.txt"}));
}

// Every format saved side by side gives the files each makes alone; one
// that fails (its folder missing) takes none of the others with it.
TEST(MarkerExports, SavedSideBySide) {
    // The small scan at a single rate, since the list formats refuse records of mixed rates.
    const SmallScan scan = small_scan(FPS_25);
    const ExportScan exported{scan.files, scan.records, "Day 1"};
    TempDir dir;
    std::vector<ExportJob> jobs;
    // Goes over the formats the program knows, so a new one is tested here without a change. A
    // format with a folder as target puts its files straight into the test folder, between those
    // of the others.
    for (const ExportFormat& format : export_formats()) {
        // Named by the option: two formats may share a suffix.
        const fs::path target = format.target == ExportTarget::folder
                                    ? dir.path()
                                    : dir.path() / (std::string(format.option + 2) + "." + format.suffix);
        jobs.push_back(ExportJob{&format, target, {}});
    }
    // The folder in this path does not exist. The job stands last, so the loop over the good ones
    // can leave out the last entry.
    jobs.push_back(ExportJob{export_format("--edl"), dir.path() / "missing" / "m.edl", {}});
    const std::vector<ExportOutcome> outcomes = save_exports(jobs, exported);
    ASSERT_EQ(outcomes.size(), jobs.size());
    std::vector<std::string> expected;
    // Written as i + 1 < size, which leaves out the failing job without taking 1 from an unsigned
    // number.
    for (std::size_t i = 0; i + 1 < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].format->option);
        EXPECT_FALSE(outcomes[i].error) << *outcomes[i].error;
        // Makes the format once more by itself and compares piece by piece with what the joint
        // save wrote.
        const ExportMade made = jobs[i].format->make(exported, false);
        // A folder format names its pieces itself; a file format's piece goes to the job's own
        // target.
        for (const ExportPiece& piece : made.pieces) {
            const fs::path file =
                jobs[i].format->target == ExportTarget::folder ? dir.path() / piece.name : jobs[i].target;
            EXPECT_EQ(read_all(file), piece.text);
            expected.push_back(file.filename().string());
        }
    }
    // The outcomes come in the order of the jobs, so the last one belongs to the missing folder.
    // Its message has to begin with the target it speaks of.
    ASSERT_TRUE(outcomes.back().error);
    EXPECT_EQ(outcomes.back().error->rfind((dir.path() / "missing" / "m.edl").string(), 0), 0u)
        << *outcomes.back().error;
    std::sort(expected.begin(), expected.end());
    // The folder holds the files of the good jobs and nothing more: no part-written file and no
    // "missing" folder made on the way.
    EXPECT_EQ(names_in(dir.path()), expected);
}

// ---------------------------------------------------------------------------
// What the scan hands the timeline.

TEST(TimelineFiles, FromTheScan) {
    TempDir dir;
    // A polyphonic file at 10:00:00, and a take recorded one file per track
    // whose files name the recorder's track numbers 3 and 4.
    WavSpec spec;
    // The start time goes into a chunk behind the sound data, so the scan has to read on past the
    // samples to find it. 48000 x 36000 samples are 10:00:00.
    spec.after_data.push_back(bext_chunk(std::uint64_t{48000} * 36000));
    // The names are given in channel order, so they become channels 1 to 3 of the timeline entry.
    spec.after_data.push_back(ixml_chunk(ixml_with_tracks({"Mix L", "Mix R", "Boom"})));
    write_wav(dir.file("A001.WAV"), spec, dropout_take(3));
    // Two files of one channel each that share the take's identifier. They differ in the track
    // number, 3 and 4, that their metadata gives for that channel.
    for (const auto& [file, track] :
         {std::pair{"T01_1.WAV", IxmlTrack{3, "Boom"}}, {"T01_2.WAV", IxmlTrack{4, "Lav"}}}) {
        WavSpec mono;
        mono.after_data.push_back(ixml_chunk(ixml_for_take("UID-1", {track})));
        write_wav(dir.file(file), mono, Samples::zeros(4800, 1));
    }
    // Has the ending of a recording but no sound in it, so the scan meets it and the timeline has
    // to leave it out.
    write_text(dir.file("broken.wav"), "not audio");
    CollectingSink sink;
    run_scan(dir.path(), FPS_25, sink);
    std::vector<TimelineFile> files;
    // A scanned file that cannot be placed gives no value and is passed over. The sink's order is
    // kept for the rest.
    for (const ScannedFile& scanned : sink.files)
        if (std::optional<TimelineFile> file = timeline_file(scanned)) files.push_back(*file);
    ASSERT_EQ(files.size(), 3u);  // the broken file has no place on a timeline
    // Compares the whole entry, so the start from one chunk, the names from the other, the length
    // in samples and the rate of the scan must all arrive together.
    EXPECT_EQ(files[0], (TimelineFile{"A001.WAV",
                                      dir.path() / "A001.WAV",
                                      "",
                                      48000,
                                      std::uint64_t{48000} * 36000,
                                      96000,
                                      FPS_25,
                                      {{1, "Mix L"}, {2, "Mix R"}, {3, "Boom"}}}));
    // The channel number is the recorder's track 3 and not the file's first channel, which is what
    // puts it on the third track of the timeline.
    EXPECT_EQ(files[1].channels, (std::vector<TimelineChannel>{{3, "Boom"}}));
    EXPECT_EQ(files[2].channels, (std::vector<TimelineChannel>{{4, "Lav"}}));
    // What the take is called is left open; it must be there and be the same for both files, so
    // that they can be told to belong together.
    EXPECT_FALSE(files[1].take.empty());
    EXPECT_EQ(files[1].take, files[2].take);
    EXPECT_TRUE(files[1].source.is_absolute());
}

}  // namespace
}  // namespace gapwarden
