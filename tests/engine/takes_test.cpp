// Takes recorded as one file per track: which files form a take, which is
// its mix, and the take's inputs checked against it, on generated takes and
// on the 8-input recorder's own take.

#include "analysis/scan/takes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analyse/analyse_take.h"
#include "analysis/scan/scan.h"
#include "analysis/text/byte_source.h"
#include "analysis/wav/riff_chunks.h"
#include "collecting_sink.h"
#include "record_texts.h"
#include "recorder_catalogue.h"
#include "test_files.h"
#include "wav_writer.h"
#include "whole_file_peaks.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

// A stem is the file name with its last track part cut off. Only the last number goes, so
// A101_1_2.WAV keeps the stem A101_1. There is no stem when nothing would stand before the number
// (_1.wav), when no number follows the underscore (take_.wav), or when letters follow the number
// (take_1a.wav).
TEST(Takes, TrackPartsOfFileNames) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Scene_1_2AG-T001_Tr1.WAV", "Scene_1_2AG-T001"},
        {"Scene_1_2AG-T001_Tr1_D.WAV", "Scene_1_2AG-T001"},
        {"Scene_1_2AG-T001_TrL_R.WAV", "Scene_1_2AG-T001"},
        {"230615_T03_tr12.wav", "230615_T03"},
        {"A101_1_2.WAV", "A101_1"},
        {"Sr001-001-06_05.WAV", "Sr001-001-06"},
        {"A101_1.WAV", "A101"},
        {"Interview_Tracy.wav", std::nullopt},  // a name, not a track
        {"A001.WAV", std::nullopt},
        {"_1.wav", std::nullopt},
        {"take_.wav", std::nullopt},
        {"take_1a.wav", std::nullopt},
    };
    for (const auto& [name, stem] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(take_stem(name), stem);
    }
}

// The whole name has to match: case and outer blanks don't matter, a side may follow after a
// hyphen, after a blank or directly, and LR counts without the word Mix.
TEST(Takes, MixTrackNames) {
    for (const char* name : {"Mix", "mix-l", "MIX-R", "MixL", "MixR", "Mix L", " mix r ", "LR", "lr"})
        EXPECT_TRUE(is_mix_track_name(name)) << name;
    // Near misses that must stay inputs. A lone L or R is not enough, and neither a number nor an
    // underscore is accepted after Mix.
    for (const char* name : {"Mixer", "Boom", "L", "R", "Mix 1", "L-R", "", "Mix_L"})
        EXPECT_FALSE(is_mix_track_name(name)) << name;
}

// ---------------------------------------------------------------------------
// Generated takes

constexpr int RATE = 8000;

// Turns seconds into a frame index or a frame count at RATE, cutting off any fraction: 0.5 s gives
// 4000 frames.
std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * RATE); }

// One track: a tone, silent where given, for `seconds`.
Samples track(double seconds, std::size_t channels, std::vector<std::pair<double, double>> silent = {}) {
    // Starts from zeros, so each channel has the full length before any tone is laid in it.
    Samples s = Samples::zeros(at(seconds), channels);
    // Each channel gets its own pitch, 300 Hz for the first and 350 Hz for the second, all at
    // amplitude 0.3.
    for (std::size_t c = 0; c < channels; ++c)
        s.tone(c, 0, s.frames(), 0.3, 300.0 + 50.0 * static_cast<double>(c), RATE);
    // Each pair is a start and a length in seconds, not a start and an end. The silence must come
    // after the tones, which would otherwise sound through it. A length is passed on uncut even
    // where it runs past the end, as {1.1, 4.0} does in a track of 4.013 s.
    for (const auto& [from, length] : silent)
        for (std::size_t c = 0; c < channels; ++c) s.silence(c, at(from), at(length));
    return s;
}

void write_track(const fs::path& path, const Samples& samples, const std::string& ixml,
                 std::uint64_t time_reference = 0) {
    WavSpec spec;
    spec.sample_rate = RATE;
    spec.encoding = Encoding::pcm24;
    // Empty text means no iXML chunk at all, which the tests use for files that carry no track
    // names and no FAMILY_UID.
    if (!ixml.empty()) spec.before_data.push_back(ixml_chunk(ixml));
    // A time reference of 0 writes no bext chunk, so a file that starts at midnight can't be told
    // here from one without a start time.
    if (time_reference) spec.before_data.push_back(bext_chunk(time_reference));
    write_wav(path, spec, samples);
}

using Scanned = ScannedCard;

// The sink is filled while run_scan works and the tally is stored beside it, so a test can check
// records, log lines and verdicts of one run together. The 25.0 is the frame rate behind the
// expected timecodes. The tally can be empty, which is why tests assert it before reading through
// it.
std::unique_ptr<Scanned> scan(const std::vector<ScanRoot>& roots, unsigned jobs = 1) {
    auto scanned = std::make_unique<Scanned>();
    scanned->tally = run_scan(roots, 25.0, scanned->sink, {}, jobs);
    return scanned;
}

std::unique_ptr<Scanned> scan(const fs::path& folder) { return scan({ScanRoot{folder, ""}}); }

bool logged(const Scanned& s, const std::string& line) { return s.logged(line); }

// A stereo mix file and three mono inputs named by the recorder's track
// numbers 3 to 5, the second input silent from 1.0 s for 0.5 s.
void write_mixed_take(const fs::path& folder, const std::string& name, const std::string& uid,
                      std::uint64_t time_reference = 0) {
    // Callers may name a folder that doesn't exist yet, such as day1 in a new temporary folder.
    fs::create_directories(folder);
    // The mix takes track numbers 1 and 2, so the file called Tr1 holds track 3. Expected channels
    // follow the track number inside the file and not the number in its name. All four files share
    // one length and one time reference, which they need to be grouped as a take.
    write_track(folder / (name + "_TrL_R.WAV"), track(3.0, 2), ixml_for_take(uid, {{1, "Mix-L"}, {2, "Mix-R"}}),
                time_reference);
    write_track(folder / (name + "_Tr1.WAV"), track(3.0, 1), ixml_for_take(uid, {{3, "Boom"}}), time_reference);
    write_track(folder / (name + "_Tr2.WAV"), track(3.0, 1, {{1.0, 0.5}}), ixml_for_take(uid, {{4, "Lav A"}}),
                time_reference);
    write_track(folder / (name + "_Tr3.WAV"), track(3.0, 1), ixml_for_take(uid, {{5, "Lav B"}}), time_reference);
}

TEST(Takes, InputsCheckedAgainstTheTakesMix) {
    // With an empty uid the files can be matched only by their name stems. Both ways of grouping
    // must lead to the same results.
    for (const std::string uid : {"F8-0001", ""}) {
        SCOPED_TRACE(uid.empty() ? "grouped by name" : "grouped by FAMILY_UID");
        TempDir dir;
        // 8000 × 3600 samples put the start of the take at 01:00:00:00, so the gap at 1.0 s is
        // expected at 3601.0 s.
        write_mixed_take(dir.path() / "day1", "S01T02", uid, std::uint64_t{RATE} * 3600);
        const auto s = scan(dir.path());
        ASSERT_TRUE(s->tally && s->tally->complete());
        EXPECT_EQ(s->tally->dropouts, 1u);
        // Verdicts come in file name order, where digits sort before letters, so the mix TrL_R
        // stands after Tr3. The mix gets a verdict of its own and is not judged as an input.
        EXPECT_EQ(s->verdicts(),
                  (std::vector<std::string>{"day1/S01T02_Tr1.WAV clean", "day1/S01T02_Tr2.WAV dropouts",
                                            "day1/S01T02_Tr3.WAV clean", "day1/S01T02_TrL_R.WAV take_mix"}));
        EXPECT_TRUE(logged(*s, "  Take S01T02: 4 file(s), mix S01T02_TrL_R.WAV"));
        EXPECT_TRUE(logged(*s, "   day1/S01T02_TrL_R.WAV \u2014 mix of take S01T02"));
        // The gap lasts 0.5 s, which is 12.5 frames at 25 frames per second. The end, 3601.5 s, is
        // frame 90037.5 and is expected as 90038, shown as 01:00:01:13.
        ASSERT_EQ(s->sink.records.size(), 1u);
        // The recorder's track number: Ch 4 names the same microphone as in
        // a polyphonic file of the same take.
        EXPECT_EQ(texts_of(s->sink.records[0]), (RecordTexts{"Ch 4", "Lav A", "01:00:01:00", "01:00:01:13", 0.5, 3601.0,
                                                             3601.5, "day1/S01T02_Tr2.WAV"}));
        // The take's identity includes the folder, day1/S01T02, while the log line shows only the
        // stem S01T02.
        const ScannedFile& input = s->file("day1/S01T02_Tr2.WAV");
        EXPECT_EQ(input.take, "day1/S01T02");
        EXPECT_EQ(input.mix_file, "day1/S01T02_TrL_R.WAV");
        EXPECT_EQ(s->file("day1/S01T02_TrL_R.WAV").take, "day1/S01T02");
        // The record says what it was held against: the mix file's channels.
        EXPECT_EQ(s->sink.records[0].mix, (std::vector<ChannelRef>{{dir.path() / "day1/S01T02_TrL_R.WAV", 0},
                                                                   {dir.path() / "day1/S01T02_TrL_R.WAV", 1}}));
    }
}

// A take's spare track, silent all through, is skipped, and its file says
// that it had no input in use, never OK.
TEST(Takes, ASilentSpareTrackSaysSo) {
    TempDir dir;
    write_mixed_take(dir.path(), "S02T01", "F8-0002");
    // Zeros over the full 3.0 s, the same length as the other files, so that the file still
    // belongs to the take.
    Samples spare = Samples::zeros(at(3.0), 1);
    write_track(dir.file("S02T01_Tr4.WAV"), spare, ixml_for_take("F8-0002", {{6, "Spare"}}));
    const auto s = scan(dir.path());
    EXPECT_EQ(s->verdicts(),
              (std::vector<std::string>{"S02T01_Tr1.WAV clean", "S02T01_Tr2.WAV dropouts", "S02T01_Tr3.WAV clean",
                                        "S02T01_Tr4.WAV all_unused", "S02T01_TrL_R.WAV take_mix"}));
    const std::vector<std::string> texts = s->sink.texts();
    // The position is looked up because the next check is about order: the file's closing line
    // must come directly after the line that names the skipped track. The two assertions keep the
    // iterator from being read at the end of the list.
    const auto skipped = std::find(texts.begin(), texts.end(), "  Skipped (silent/unused): Spare");
    ASSERT_NE(skipped, texts.end());
    ASSERT_NE(skipped + 1, texts.end());
    EXPECT_EQ(*(skipped + 1), "   S02T01_Tr4.WAV \u2014 every input unused");
    EXPECT_FALSE(logged(*s, "   S02T01_Tr4.WAV \u2014 OK"));
}

// The same samples as one polyphonic file (mix on 1-2, inputs after in
// track-number order) give exactly the same dropouts, timecodes and lengths.
TEST(Takes, SameFindingsAsThePolyphonicFileOfTheSameSamples) {
    TempDir dir;
    // Inputs with gaps of every kind: long enough, too short, to the end, and
    // one under a quiet mix, which is no dropout.
    const std::vector<std::vector<std::pair<double, double>>> gaps = {
        {{0.4, 0.3}, {2.0, 0.29}}, {{1.1, 4.0}}, {{0.0, 0.5}, {3.7, 0.3}}, {{2.5, 1.0}}};
    constexpr double SECONDS = 4.013;  // a short last window
    // The mix is quiet from 2.6 s to 3.2 s, inside the last input's gap from 2.5 s to 3.5 s.
    Samples mix = track(SECONDS, 2, {{2.6, 0.6}});
    std::vector<Samples> inputs;
    for (const auto& g : gaps) inputs.push_back(track(SECONDS, 1, g));
    // Two mix channels and four inputs make six channels. Copying the very same samples means that
    // any difference in the findings comes from how the files are read or grouped, not from the
    // sound.
    Samples poly = Samples::zeros(mix.frames(), 2 + inputs.size());
    for (std::size_t f = 0; f < poly.frames(); ++f) {
        poly.at(f, 0) = mix.at(f, 0);
        poly.at(f, 1) = mix.at(f, 1);
        for (std::size_t i = 0; i < inputs.size(); ++i) poly.at(f, 2 + i) = inputs[i].at(f, 0);
    }
    // The order must match the channels of the polyphonic file: the mix names first, then the
    // inputs from index 2.
    const std::vector<std::string> names = {"Mix-L", "Mix-R", "Boom", "Lav A", "Lav B", "Plant"};
    // At 8000 Hz this reference is 15432.098625 s, which is not on a frame boundary at 25 frames
    // per second. Both layouts therefore have to round their timecodes in the same way.
    write_track(dir.file("poly/T7.WAV"), poly, ixml_with_tracks(names), 123456789);
    write_track(dir.file("tracks/T7_TrL_R.WAV"), mix, ixml_for_take("", {{1, "Mix-L"}, {2, "Mix-R"}}), 123456789);
    // Input i goes into file Tr(i + 1) with track number 3 + i, so its channel number is the one
    // it has in the polyphonic file. For i = 0 that is T7_Tr1.WAV, track 3, Boom.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        write_track(dir.file("tracks/T7_Tr" + std::to_string(i + 1) + ".WAV"), inputs[i],
                    ixml_for_take("", {{3 + i, names[2 + i]}}), 123456789);

    const auto poly_scan = scan(dir.path() / "poly");
    const auto take_scan = scan(dir.path() / "tracks");
    std::vector<RecordTexts> from_poly = texts_of(poly_scan->sink.records);
    std::vector<RecordTexts> from_take = texts_of(take_scan->sink.records);
    // The file name is the one text that must differ between the layouts, so it is blanked on both
    // sides before the comparison.
    for (RecordTexts& t : from_poly) t.file.clear();
    for (RecordTexts& t : from_take) t.file.clear();
    // Without a minimum, two empty lists would compare as equal and the test would pass with
    // nothing found.
    ASSERT_GE(from_poly.size(), 4u);
    EXPECT_EQ(from_take, from_poly);
    EXPECT_EQ(poly_scan->tally->dropouts, take_scan->tally->dropouts);
}

// Five mono microphones and no mix: each is held against the loudest of the
// others, so a microphone that drops out while another still hears the
// scene is found, and a pause of the whole scene is not.
TEST(Takes, WithoutAMixEachInputAgainstTheLoudestOfTheOthers) {
    TempDir dir;
    const std::string uid = "MC-1360855064";
    for (std::size_t i = 0; i < 5; ++i) {
        // The pause of 0.6 s is longer than the 0.4 s gap that is reported below, so it can't be
        // left out merely for being short.
        std::vector<std::pair<double, double>> silent = {{2.0, 0.6}};  // the whole scene pauses
        if (i == 1) silent.push_back({0.5, 0.4});                      // one microphone drops out
        write_track(dir.file("Sr001_0" + std::to_string(i + 1) + ".WAV"), track(3.0, 1, silent),
                    ixml_for_take(uid, {{i + 1, "Mic " + std::to_string(i + 1)}}));
    }
    const auto s = scan(dir.path());
    EXPECT_TRUE(logged(*s, "  Take Sr001: 5 file(s), mix none"));
    EXPECT_TRUE(
        logged(*s, "  No mix in take Sr001: each input is held against the loudest of the take's other inputs"));
    ASSERT_EQ(s->sink.records.size(), 1u);
    // At 25 frames per second 0.5 s is frame 12.5 and 0.9 s is frame 22.5, expected as 12 and 22.
    // Together with the 90037.5 that becomes 90038 in the mixed take, the expected texts fit
    // halves going to the even frame.
    EXPECT_EQ(texts_of(s->sink.records[0]),
              (RecordTexts{"Ch 2", "Mic 2", "00:00:00:12", "00:00:00:22", 0.4, 0.5, 0.9, "Sr001_02.WAV"}));
    EXPECT_EQ(s->sink.records[0].mix.size(), 4u);  // the other four
    // No single file serves as the mix here, so the name stays empty even though the record lists
    // the channels it was held against.
    EXPECT_EQ(s->file("Sr001_03.WAV").mix_file, "");
}

TEST(Takes, WhatIsNotOneTake) {
    TempDir dir;
    // Lengths that differ.
    write_track(dir.file("len/A_Tr1.WAV"), track(2.0, 1), "");
    // Half a second longer than A_Tr1.WAV. The names alone would make the two a take.
    write_track(dir.file("len/A_Tr2.WAV"), track(2.5, 1), "");
    // Polyphonic files named _1 and _2 are separate recordings.
    write_track(dir.file("poly/B_1.WAV"), track(2.0, 3), "");
    write_track(dir.file("poly/B_2.WAV"), track(2.0, 3), "");
    // Other times of day.
    write_track(dir.file("tod/C_1.WAV"), track(2.0, 1), "", 1000);
    // The references differ by 1000 samples, only 0.125 s, and that is already enough to keep the
    // files apart.
    write_track(dir.file("tod/C_2.WAV"), track(2.0, 1), "", 2000);
    // The same take's files in two folders.
    write_track(dir.file("x/D_Tr1.WAV"), track(2.0, 1), "");
    write_track(dir.file("y/D_Tr2.WAV"), track(2.0, 1), "");
    const auto s = scan(dir.path());
    for (const ScannedFile& f : s->sink.files) EXPECT_EQ(f.take, "") << f.rel;
    // A mono file outside a take has no other channel to be held against and ends as no_inputs,
    // while the three-channel files are checked on their own and come out clean.
    EXPECT_EQ(s->verdicts(),
              (std::vector<std::string>{"len/A_Tr1.WAV no_inputs", "len/A_Tr2.WAV no_inputs", "poly/B_1.WAV clean",
                                        "poly/B_2.WAV clean", "tod/C_1.WAV no_inputs", "tod/C_2.WAV no_inputs",
                                        "x/D_Tr1.WAV no_inputs", "y/D_Tr2.WAV no_inputs"}));
}

TEST(Takes, TwoTakesInOneFolderAndTheirOrder) {
    TempDir dir;
    write_mixed_take(dir.path(), "T01", "");
    write_mixed_take(dir.path(), "T02", "");
    // The name sorts between the takes because an underscore comes before a small b, which puts
    // T01_TrL_R.WAV ahead of T01b.WAV.
    write_track(dir.file("T01b.WAV"), track(2.0, 4), "");  // a polyphonic take between them
    // Three jobs, so files may finish out of turn. The results must still arrive in name order,
    // with each take's files together.
    const auto s = scan({ScanRoot{dir.path(), ""}}, 3);
    // One from the silent stretch in each take's second input. The four-channel file adds none.
    EXPECT_EQ(s->tally->dropouts, 2u);
    std::vector<std::string> order;
    for (const ScannedFile& f : s->sink.files) order.push_back(f.rel);
    EXPECT_EQ(order, (std::vector<std::string>{"T01_Tr1.WAV", "T01_Tr2.WAV", "T01_Tr3.WAV", "T01_TrL_R.WAV", "T01b.WAV",
                                               "T02_Tr1.WAV", "T02_Tr2.WAV", "T02_Tr3.WAV", "T02_TrL_R.WAV"}));
    EXPECT_EQ(s->file("T02_Tr2.WAV").take, "T02");
}

TEST(Takes, AMixThatCannotBeReadLeavesTheInputsNotChecked) {
    TempDir dir;
    write_mixed_take(dir.path(), "T", "");
    // Overwrites the mix after the take was written, so its name still marks it as the mix but its
    // content can't be parsed.
    write_text(dir.file("T_TrL_R.WAV"), "no longer a recording");
    const std::vector<fs::path> files = {dir.file("T_Tr1.WAV"), dir.file("T_Tr2.WAV"), dir.file("T_TrL_R.WAV")};
    // The 2 is the index of the mix in the list, and the results come back in the order of the
    // list. The files are named outright, so this call tests the analysis without the grouping
    // step.
    const std::vector<FileAnalysis> analyses = analyse_take(files, 2, 25.0);
    ASSERT_EQ(analyses.size(), 3u);
    // The second input really has a gap, yet without the mix it must be reported as not checked
    // rather than as clean or as a dropout.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(analyses[i].notes, std::vector<std::string>{"Could not read the take's mix: not a WAV file"});
        EXPECT_EQ(verdict_of(analyses[i]), FileVerdict::not_checked);
    }
    EXPECT_EQ(analyses[2].notes, std::vector<std::string>{"Could not read file: not a WAV file"});

    // An input that cannot be read leaves the others checked.
    write_mixed_take(dir.path(), "U", "");
    // Now an input is broken and the mix is whole, so the damage must stay with that one file: the
    // gap in U_Tr2.WAV is still found.
    write_text(dir.file("U_Tr1.WAV"), "no longer a recording");
    const std::vector<FileAnalysis> rest =
        analyse_take({dir.file("U_Tr1.WAV"), dir.file("U_Tr2.WAV"), dir.file("U_TrL_R.WAV")}, 2, 25.0);
    EXPECT_EQ(verdict_of(rest[0]), FileVerdict::not_checked);
    EXPECT_EQ(verdict_of(rest[1]), FileVerdict::dropouts);
    EXPECT_EQ(verdict_of(rest[2]), FileVerdict::take_mix);
}

// ---------------------------------------------------------------------------
// Safety tracks: a track and its dual-level copy in one take

// A take of a stereo mix, a main track and its copy `offset_db` lower, each
// with its own tone level, dead or clipped where given.
struct PairTrack {
    std::string file;
    std::string name;
    double amplitude = 0.4;
    // Start and length in seconds, as for track().
    std::vector<std::pair<double, double>> silent;
    // Also start and length in seconds. These stretches are filled with the constant 1.0, which is
    // full scale.
    std::vector<std::pair<double, double>> clipped;
};

void write_pair_take(const fs::path& folder, const std::vector<PairTrack>& tracks) {
    fs::create_directories(folder);
    write_track(folder / "S05T01_TrL_R.WAV", track(3.0, 2), ixml_for_take("F8-0005", {{1, "Mix-L"}, {2, "Mix-R"}}));
    // The mix holds tracks 1 and 2, so the tracks get 3, 4 and so on in list order, whatever
    // number their file names carry.
    std::size_t number = 3;
    for (const PairTrack& t : tracks) {
        Samples s = Samples::zeros(at(3.0), 1);
        // Every track has the same 300 Hz tone from the same start, so a main track and its copy
        // differ only in level and in the stretches changed below.
        s.tone(0, 0, s.frames(), t.amplitude, 300.0, RATE);
        for (const auto& [from, length] : t.silent) s.silence(0, at(from), at(length));
        for (const auto& [from, length] : t.clipped) s.fill(0, at(from), at(length), 1.0);
        write_track(folder / t.file, s, ixml_for_take("F8-0005", {{number++, t.name}}));
    }
}

// Returns the first finding of the kind, looking through the dropouts before the faults, or null
// when there is none. The pointer leads into the file's own lists, so it is valid only as long as
// the scan result lives.
const DropoutRecord* finding_of(const ScannedFile& file, FindingKind kind) {
    for (const std::vector<DropoutRecord>* list : {&file.analysis.dropouts, &file.analysis.faults})
        for (const DropoutRecord& r : *list)
            if (r.kind == kind) return &r;
    return nullptr;
}

TEST(Takes, SafetyCopyCleanWhereTheMainTrackFails) {
    // 12 dB is a factor of about 3.98, so the copy's tone has an amplitude of about 0.1.
    const double low = 0.4 / std::pow(10.0, 12.0 / 20.0);
    struct Case {
        const char* what;
        PairTrack main;
        PairTrack copy;
        FindingKind kind;
        bool main_clean;  // whether the finding on the main track has a clean copy
        bool on_copy;     // whether the copy has the same finding, its main track not clean
    };
    // In the last case the copy clips only from 1.10 s to 1.15 s, inside the main track's 1.0 s to
    // 1.2 s. A partial overlap is enough for the copy to count as not clean.
    const std::vector<Case> cases = {
        {"only the main track clips",
         {"S05T01_Tr1.WAV", "Boom", 0.4, {}, {{1.0, 0.2}}},
         {"S05T01_Tr1_D.WAV", "Boom_D", low, {}, {}},
         FindingKind::clipping,
         true,
         false},
        {"only the main track drops out",
         {"S05T01_Tr1.WAV", "Boom", 0.4, {{1.0, 0.5}}, {}},
         {"S05T01_Tr1_D.WAV", "Boom_D", low, {}, {}},
         FindingKind::dropout,
         true,
         false},
        {"both drop out",
         {"S05T01_Tr1.WAV", "Boom", 0.4, {{1.0, 0.5}}, {}},
         {"S05T01_Tr1_D.WAV", "Boom_D", low, {{1.0, 0.5}}, {}},
         FindingKind::dropout,
         false,
         true},
        {"both clip",
         {"S05T01_Tr1.WAV", "Boom", 0.4, {}, {{1.0, 0.2}}},
         {"S05T01_Tr1_D.WAV", "Boom_D", low, {}, {{1.1, 0.05}}},
         FindingKind::clipping,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_pair_take(dir.path(), {c.main, c.copy});
        const auto s = scan(dir.path());
        ASSERT_TRUE(s->tally && s->tally->complete());
        const DropoutRecord* on_main = finding_of(s->file(c.main.file), c.kind);
        ASSERT_NE(on_main, nullptr);
        // The other file is named whether or not it is clean. Only pair_clean tells the cases
        // apart.
        EXPECT_EQ(on_main->pair_file, c.copy.file);
        EXPECT_EQ(on_main->pair_clean, c.main_clean);
        const std::string finding = std::string(c.kind == FindingKind::dropout ? "dropout" : "clipping") + " on " +
                                    on_main->channel() + " at " + on_main->start_tc();
        EXPECT_TRUE(logged(*s, std::string("  safety copy ") + (c.main_clean ? "clean: " : "not clean: ") +
                                   c.copy.file + " (" + finding + ")"));
        const DropoutRecord* on_copy = finding_of(s->file(c.copy.file), c.kind);
        // An assertion in both directions: a copy without the fault must have no finding, and a
        // copy with it must have one.
        ASSERT_EQ(on_copy != nullptr, c.on_copy);
        if (on_copy) {
            // The link works both ways, so a finding on the copy names the main track as its pair.
            EXPECT_EQ(on_copy->pair_file, c.main.file);
            EXPECT_FALSE(on_copy->pair_clean);
        }
        // A track of the take with no copy gives no pair.
        EXPECT_TRUE(s->file("S05T01_TrL_R.WAV").analysis.safety_pairs.empty());
        // A pair is listed only with its main track, so counting pairs over all files counts each
        // one once.
        EXPECT_TRUE(s->file(c.copy.file).analysis.safety_pairs.empty());
    }
}

TEST(Takes, SafetyPairLevelOffset) {
    struct Case {
        const char* what;
        PairTrack main;
        PairTrack copy;
        // How far the copy lies below the main track. It is negative when the copy is the louder
        // one.
        double offset_db;
    };
    // Gives the amplitude that lies db below 0.4: 6 dB gives about 0.2, and -3 dB gives about
    // 0.57, which is louder than the main track but still short of full scale.
    const auto below = [](double db) { return 0.4 / std::pow(10.0, db / 20.0); };
    // One case pairs by the _D in the file name although the track names differ, the next by the
    // _D in the track name although the file numbers differ. In the last the copy is dead for 1.0
    // s of its 3.0 s, which must not shift the measured offset.
    const std::vector<Case> cases = {
        {"paired by file name",
         {"S05T01_Tr1.WAV", "Boom", 0.4, {}, {}},
         {"S05T01_Tr1_D.WAV", "Safety", below(12.0), {}, {}},
         12.0},
        {"paired by track name",
         {"S05T01_Tr1.WAV", "Lav", 0.4, {}, {}},
         {"S05T01_Tr5.WAV", "Lav_D", below(6.0), {}, {}},
         6.0},
        {"copy the louder, partly dead",
         {"S05T01_Tr2.WAV", "Boom", 0.4, {}, {}},
         {"S05T01_Tr2_D.WAV", "Boom_D", below(-3.0), {{0.5, 1.0}}, {}},
         -3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The third track has no copy. It shows that an unrelated input of the same take is not
        // drawn into a pair.
        write_pair_take(dir.path(), {c.main, c.copy, {"S05T01_Tr3.WAV", "Lav B", 0.3, {}, {}}});
        const auto s = scan(dir.path());
        ASSERT_TRUE(s->tally && s->tally->complete());
        const std::vector<SafetyPair>& pairs = s->file(c.main.file).analysis.safety_pairs;
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_EQ(pairs[0].main, c.main.file);
        EXPECT_EQ(pairs[0].copy, c.copy.file);
        ASSERT_TRUE(pairs[0].offset_db.has_value());
        EXPECT_NEAR(*pairs[0].offset_db, c.offset_db, 0.15);
        char text[16];
        // The log gives the size without a sign and puts the direction in words, so -3.0 is
        // expected as "3.0 dB above this track".
        std::snprintf(text, sizeof text, "%.1f", std::fabs(c.offset_db));
        EXPECT_TRUE(logged(*s, "  safety copy " + c.copy.file + ": " + text +
                                   (c.offset_db < 0 ? " dB above this track" : " dB below this track")));
        for (const char* other : {"S05T01_Tr3.WAV", "S05T01_TrL_R.WAV"})
            EXPECT_TRUE(s->file(other).analysis.safety_pairs.empty()) << other;
        EXPECT_TRUE(s->file(c.copy.file).analysis.safety_pairs.empty());
    }
}

// ---------------------------------------------------------------------------
// The recorder's own take: eight inputs and the stereo mix, one file each

fs::path f8_take() { return recorder_files_root() / "zoom_F8/DISCRETE/Scene_1_2AG-T001.TAKE"; }

TEST(Takes, RecorderTakeChecksEveryInputAgainstItsMix) {
    // The recorder's files may be absent on a machine, and the test is then skipped instead of
    // failing.
    if (!fs::is_directory(f8_take())) GTEST_SKIP() << "no recorder files at " << f8_take();
    const auto s = scan(f8_take());
    ASSERT_TRUE(s->tally && s->tally->complete());
    EXPECT_EQ(s->tally->dropouts, 0u);
    EXPECT_TRUE(logged(*s, "  Take Scene_1_2AG-T001: 9 file(s), mix Scene_1_2AG-T001_TrL_R.WAV"));
    // Summed over all nine files, the inputs must come to eight. Counting the two mix channels as
    // inputs would break the sum.
    std::size_t inputs = 0;
    for (const ScannedFile& f : s->sink.files) {
        SCOPED_TRACE(f.rel);
        const bool is_mix = f.rel == "Scene_1_2AG-T001_TrL_R.WAV";
        EXPECT_EQ(verdict_of(f.analysis), is_mix ? FileVerdict::take_mix : FileVerdict::clean);
        inputs += f.analysis.inputs;
    }
    EXPECT_EQ(inputs, 8u);
    // Tracks 1 and 2 each have a dual-level copy; the others none.
    for (const std::string n : {"1", "2"}) {
        const std::string main = "Scene_1_2AG-T001_Tr" + n + ".WAV";
        SCOPED_TRACE(main);
        const std::vector<SafetyPair>& pairs = s->file(main).analysis.safety_pairs;
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_EQ(pairs[0].copy, "Scene_1_2AG-T001_Tr" + n + "_D.WAV");
        ASSERT_TRUE(pairs[0].offset_db.has_value());
        // The offset as libsndfile's samples give it: the median over the
        // windows where both carry sound and neither is near full scale.
        const std::optional<PeakTable> a = library_peaks(f8_take() / main);
        const std::optional<PeakTable> b = library_peaks(f8_take() / pairs[0].copy);
        ASSERT_TRUE(a && b);
        std::vector<double> offsets;
        // The tables may differ in length, so only windows present in both are compared.
        for (std::size_t w = 0; w < std::min(a->windows(), b->windows()); ++w) {
            const float x = a->at(w, 0);
            const float y = b->at(w, 0);
            // Main over copy, so a positive value means that the copy is lower, the same sign as
            // offset_db. The lower bounds also keep zeros out of the division and the logarithm.
            if (x >= 0.001f && y >= 0.001f && x < 0.95f && y < 0.95f) offsets.push_back(20.0 * std::log10(x / y));
        }
        // An empty list would make size() - 1 below wrap around to a huge index.
        ASSERT_FALSE(offsets.empty());
        // Puts the lower median in its place without sorting the rest: with six values it is the
        // one at index 2. The index read below must stay the same as the one used here.
        std::nth_element(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>((offsets.size() - 1) / 2),
                         offsets.end());
        EXPECT_NEAR(*pairs[0].offset_db, offsets[(offsets.size() - 1) / 2], 0.15);
    }
    // Two pairs in the whole take, so together with the checks above no other file can have one.
    std::size_t pairs = 0;
    for (const ScannedFile& f : s->sink.files) pairs += f.analysis.safety_pairs.size();
    EXPECT_EQ(pairs, 2u);
}

TEST(Takes, RecorderTakeWithAnInputZeroedForHalfASecond) {
    if (!fs::is_directory(f8_take())) GTEST_SKIP() << "no recorder files at " << f8_take();
    TempDir dir;
    // Works on copies, so the recorder's own files are never changed.
    for (const auto& entry : fs::directory_iterator(f8_take()))
        fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    // The boom (track 1, the recorder's channel 3) zeroed from 5.0 s to 5.5 s,
    // where it and the mix carry sound.
    const fs::path boom = dir.path() / "Scene_1_2AG-T001_Tr1.WAV";
    std::string bytes = read_all(boom);
    const MemoryBytes memory(bytes);
    // The position of the samples is looked up from the chunks, because the length of the header
    // varies with the metadata written before the data.
    const std::uint64_t data = ChunkList::walk(memory)->find(ChunkId::data)->data_offset;
    constexpr std::size_t FRAME_BYTES = 3;  // 24-bit mono
    // At 48 kHz, frame 240000 is 5.0 s and 24000 frames are 0.5 s, so 72000 bytes are zeroed from
    // 720000 bytes into the data. The file keeps its length, so the sizes in its header stay right
    // and it still fits the take.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(data + 240000 * FRAME_BYTES), 24000 * FRAME_BYTES, '\0');
    // The copy can take over a read-only mode from its source, and writing it back would then
    // fail.
    fs::permissions(boom, fs::perms::owner_write, fs::perm_options::add);
    write_text(boom, bytes);

    const auto s = scan(dir.path());
    ASSERT_EQ(s->sink.records.size(), 1u);
    // bext 3917280000 samples at 48 kHz: 22:40:10 is the take's start.
    EXPECT_EQ(texts_of(s->sink.records[0]), (RecordTexts{"Ch 3", "BOOM", "22:40:15:00", "22:40:15:13", 0.5, 81615.0,
                                                         81615.5, "Scene_1_2AG-T001_Tr1.WAV"}));
}

}  // namespace
}  // namespace gapwarden
