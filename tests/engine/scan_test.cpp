// The scan loop as a window or the command sees it, the log texts and the
// input checks.

#include "analysis/scan/scan.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_probe.h"
#include "analysis/record/scan_messages.h"
#include "record_texts.h"
#include "test_files.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

// Writes every call down as one line of text; progress values apart.
class RecordingSink : public ScanSink {
public:
    // Labels, logs, records and the closing calls share one list, so comparing it checks how the
    // kinds of call interleave, not just each kind by itself.
    std::vector<std::string> calls;
    std::vector<double> values;         // every progress value, in order
    // Holds calls.size() at that moment, which is the index the next call will get. A value that
    // comes right after the label at index 1 is therefore stored with 2.
    std::vector<std::size_t> value_at;  // index into calls when each value came
    std::vector<DropoutRecord> records;
    std::vector<ScannedFile> files;
    std::function<void()> on_progress;

    void progress_label(const std::string& text) override { calls.push_back("label: " + text); }
    // Both lists are filled before the hook runs, so a hook that reads their sizes counts the
    // value that triggered it.
    void progress_value(double percent) override {
        values.push_back(percent);
        value_at.push_back(calls.size());
        if (on_progress) on_progress();
    }
    // Only the tag and the text are written down. The third value some LogLines carry does not
    // show in calls; the LogLines test below spells it out.
    void log_line(const LogLine& line) override {
        calls.push_back(std::string("log ") + tag_name(line.tag) + ": " + line.text);
    }
    void record(const DropoutRecord& r) override {
        records.push_back(r);
        calls.push_back("record: " + r.file + " " + r.channel() + " " + r.start_tc());
    }
    void file_done(const ScannedFile& f) override {
        files.push_back(f);
        calls.push_back("file_done: " + f.rel);
    }
    // The first matching state wins, so an incomplete scan is marked as such even when it found
    // dropouts: one dropout beside one unchecked file gives "(incomplete)", not "(found)".
    void summary(const std::string& text, const ScanTally& tally) override {
        calls.push_back("summary: " + text +
                        (!tally.complete()          ? " (incomplete)"
                         : tally.dropouts > 0       ? " (found)"
                         : tally.nothing_to_check() ? " (nothing to check)"
                                                    : " (none)"));
    }
    void finished() override { calls.push_back("finished"); }
};

// day1/A001.WAV: five channels, a dropout on Boom, two unused inputs.
void write_day1(const TempDir& dir) {
    // At 48000 samples a second, 1'728'000'000 samples are 36000 s, so the take starts at
    // 10:00:00:00.
    WavSpec spec;
    spec.before_fmt.push_back(bext_chunk(1'728'000'000));
    // Track names go by channel position: MixL and MixR are channels 1 and 2, Boom is 3, Lav1 is 4
    // and Lav2 is 5. The expected "Ch 3" and the skipped channels 4 and 5 follow from this order.
    spec.before_fmt.push_back(ixml_chunk(ixml_with_tracks({"MixL", "MixR", "Boom", "Lav1", "Lav2"})));
    write_wav(dir.file("day1/A001.WAV"), spec, dropout_take(5));
}

// One second with the mix and its one input carrying a tone throughout.
void write_clean_take(const fs::path& path) {
    // 50 * 960 is 48000 frames, one second. Channels count from 0 here, so tone(2, ...) is the
    // input reported as Ch 3. Channel 1, the second of the mix, stays silent.
    Samples s = Samples::zeros(50 * 960, 3);
    s.tone(0, 0, s.frames(), 0.5, 1000.0, 48000);
    s.tone(2, 0, s.frames(), 0.25, 500.0, 48000);
    write_wav(path, WavSpec{}, s);
}

// A stereo file: only a mix, no input to check.
void write_stereo(const fs::path& path) {
    // With channels 1 and 2 taken as the mix, two channels leave no input over, whatever they
    // carry.
    Samples s = Samples::zeros(50 * 960, 2);
    s.tone(0, 0, s.frames(), 0.5, 1000.0, 48000);
    write_wav(path, WavSpec{}, s);
}

// One file with a dropout, one that cannot be read and one clean file, so a single run passes
// through three verdicts and shows that the bad file in the middle does not end the scan.
TEST(RunScan, CallsAndTextsForASmallFolder) {
    TempDir dir;
    write_day1(dir);
    write_text(dir.file("notes.wav"), "a text file, not a recording\n");
    write_clean_take(dir.file("x.wav"));
    write_text(dir.file("readme.txt"), "not scanned");

    RecordingSink sink;
    // run_scan returns an optional tally, so this asks only whether the scan ran to its end. It
    // holds here although one file could not be checked.
    ASSERT_TRUE(run_scan(dir.path(), 25.0, sink));

    ASSERT_EQ(sink.files.size(), 3u);
    // Guards the index in the next line: an ASSERT leaves the test, where an EXPECT would go on
    // and read past the end.
    ASSERT_EQ(sink.files[1].analysis.notes.size(), 1u);
    // The reason after the prefix is the reader's own wording. Taking it from the result keeps
    // that wording out of the expected list, while the list still checks that the log repeats the
    // note unchanged.
    const std::string note = sink.files[1].analysis.notes[0];
    // rfind with position 0 can match at the start only, so a result of 0 means "begins with".
    EXPECT_EQ(note.rfind("Could not read file: ", 0), 0u) << note;

    // Within a file the order is label, skipped channels or note, verdict, records, file_done. A
    // sink can thus show the verdict before the records arrive and treat file_done as the end of
    // that file. The summary comes before the closing label, and finished is last.
    const std::vector<std::string> expected = {
        "log dim: Found 3 WAV file(s). Scanning at 25.0fps\u2026\n",
        "label: Scanning 1/3: A001.WAV",
        "log dim:   Skipped (silent/unused): Lav1, Lav2",
        "log warn: !! day1/A001.WAV \u2014 1 dropout(s) found",
        "record: day1/A001.WAV Ch 3 10:00:00:08",
        "file_done: day1/A001.WAV",
        "label: Scanning 2/3: notes.wav",
        "log warn:   ! " + note,
        "log err: ?? notes.wav \u2014 not checked",
        "file_done: notes.wav",
        "label: Scanning 3/3: x.wav",
        "log ok:    x.wav \u2014 OK",
        "file_done: x.wav",
        "log dim: \nDone. 1 dropout(s) across 3 file(s).",
        "log err: 1 file(s) could not be checked.",
        "summary: 1 dropout(s) found, 1 file(s) not checked (incomplete)",
        "label: Scan complete.",
        "finished",
    };
    EXPECT_EQ(sink.calls, expected);

    // The dropout starts 8 frames into the take. At 25 fps that is 0.32 s after 36000 s, shown as
    // 36000.3, and one second later gives 10:00:01:08.
    const RecordTexts boom{"Ch 3", "Boom", "10:00:00:08", "10:00:01:08", 1.0, 36000.3, 36001.3, "day1/A001.WAV"};
    EXPECT_EQ(texts_of(sink.records), std::vector<RecordTexts>{boom});
    EXPECT_EQ(sink.records, sink.files[0].analysis.dropouts) << "each dropout handed over once, as its file's";
    EXPECT_EQ(sink.files[0].rel, "day1/A001.WAV");
    ASSERT_EQ(sink.files[0].analysis.dropouts.size(), 1u);
    EXPECT_EQ(sink.files[0].analysis.dropouts[0].file, "day1/A001.WAV");
    // Channel numbers in results count from 1, unlike the indexes used to write the samples.
    EXPECT_EQ(sink.files[0].analysis.skipped, (std::vector<SkippedChannel>{{4, "Lav1"}, {5, "Lav2"}}));
    // A file whose header could not be read has no format at all, so users of the result must test
    // for it before they read the channels.
    EXPECT_FALSE(sink.files[1].analysis.format.has_value());
    ASSERT_TRUE(sink.files[2].analysis.format.has_value());
    EXPECT_EQ(sink.files[2].analysis.format->channels, 3);
}

// Progress is weighed by bytes, not by number of files. With sizes of 50, 10 and 40 bytes the
// shares would end at 50, 60 and 100 percent.
TEST(RunScan, ProgressClimbsThroughEachFilesShareOfTheBytes) {
    TempDir dir;
    write_day1(dir);
    write_text(dir.file("notes.wav"), "not a recording");
    write_clean_take(dir.file("x.wav"));
    RecordingSink sink;
    ASSERT_TRUE(run_scan(dir.path(), 25.0, sink));

    // Where each file's share of the bytes ends, in scan order.
    std::vector<double> share_end;
    std::uintmax_t total = 0;
    for (const char* rel : {"day1/A001.WAV", "notes.wav", "x.wav"}) {
        total += fs::file_size(dir.file(rel));
        share_end.push_back(static_cast<double>(total));
    }
    // A second pass is needed because the total is known only once the last size has been added.
    for (double& end : share_end) end = end / static_cast<double>(total) * 100.0;

    // Which file each value belongs to follows from the label before it.
    std::vector<std::size_t> label_at;
    // The prefix includes "Scanning " with its blank, so the closing "Scan complete." label is not
    // taken for a file.
    for (std::size_t i = 0; i < sink.calls.size(); ++i)
        if (sink.calls[i].rfind("label: Scanning ", 0) == 0) label_at.push_back(i);
    ASSERT_EQ(label_at.size(), 3u);

    ASSERT_FALSE(sink.values.empty());
    double last = 0.0;
    // No percentage is negative, so a file that reported no value keeps -1 and fails the checks
    // after the loop.
    std::vector<double> final_of_file(3, -1.0);
    for (std::size_t k = 0; k < sink.values.size(); ++k) {
        // Finds the last file whose label index is not above the value's index. With the calls of
        // this folder the labels sit at 1, 6 and 10: a value stored with 5 belongs to the first
        // file, one with 6 or more to the second, up to 9. A value between file_done and the next
        // label thus counts for the next file.
        std::size_t file = 0;
        while (file + 1 < label_at.size() && label_at[file + 1] <= sink.value_at[k]) ++file;
        // Nothing may be reported before the first file has its label.
        ASSERT_GE(sink.value_at[k], label_at[0]);
        const double v = sink.values[k];
        // last is carried from one file to the next, so the value must not fall back at a file
        // boundary either.
        EXPECT_GE(v, last) << "value " << k;
        // The small margin allows for rounding, as the scan may work out the same share in another
        // order of operations.
        EXPECT_GE(v, (file == 0 ? 0.0 : share_end[file - 1]) - 1e-9);
        EXPECT_LE(v, share_end[file] + 1e-9);
        final_of_file[file] = v;
        last = v;
    }
    // Each file ends at the end of its share; the last at 100.
    EXPECT_DOUBLE_EQ(final_of_file[0], share_end[0]);
    EXPECT_DOUBLE_EQ(final_of_file[1], share_end[1]);
    // Compared exactly, unlike the two before: a bar that ends a rounding error short of 100 would
    // not count as full.
    EXPECT_EQ(final_of_file[2], 100.0);
    // The first file has an input channel and reports while it is read.
    const auto during_first =
        std::count_if(sink.value_at.begin(), sink.value_at.end(), [&](std::size_t at) { return at < label_at[1]; });
    // One value could be just the one that closes the share, so more than one is needed to show
    // reports during the reading.
    EXPECT_GT(during_first, 1);
}

TEST(RunScan, FolderWithoutRecordings) {
    TempDir dir;
    write_text(dir.file("readme.txt"), "nothing to scan");
    // The mixed-case ending keeps the file out of the scan, but it is still counted, also in a
    // subfolder, and leads to the second log line.
    write_text(dir.file("sub/x.Wav"), "wrong ending");
    RecordingSink sink;
    run_scan(dir.path(), 25.0, sink);
    // With nothing to scan there is no label, no progress and no summary, yet finished still
    // comes. A sink must not wait for a summary before it closes up.
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"log err: No WAV files found in folder.",
                                                    "log dim: " + messages::other_case_files(1).text, "finished"}));
    EXPECT_TRUE(sink.values.empty());
}

TEST(RunScan, NoDropoutsSummary) {
    TempDir dir;
    write_clean_take(dir.file("x.wav"));
    RecordingSink sink;
    // A rate with decimals is shown as it is, whereas a whole one gets ".0", as in "25.0fps".
    ASSERT_TRUE(run_scan(dir.path(), 29.97, sink));
    const std::vector<std::string> expected = {
        "log dim: Found 1 WAV file(s). Scanning at 29.97fps\u2026\n",
        "label: Scanning 1/1: x.wav",
        "log ok:    x.wav \u2014 OK",
        "file_done: x.wav",
        "log dim: \nDone. 0 dropout(s) across 1 file(s).",
        "summary: 0 dropout(s) found (none)",
        "label: Scan complete.",
        "finished",
    };
    EXPECT_EQ(sink.calls, expected);
}

TEST(RunScan, CancelledScanReportsNothingMore) {
    TempDir dir;
    // Two long files: more than one read block each.
    for (const char* rel : {"a.wav", "b.wav"}) {
        // 1000 * 960 frames are 20 s at 48000, long enough that progress is reported well before
        // the file is done.
        Samples s = Samples::zeros(1000 * 960, 3);
        s.tone(0, 0, s.frames(), 0.5, 1000.0, 48000);
        s.silence(2, 0, 20 * 960);
        write_wav(dir.file(rel), WavSpec{}, s);
    }
    std::stop_source stop;
    RecordingSink sink;
    std::size_t calls_at_stop = 0;
    std::size_t values_at_stop = 0;
    // Stops at the first progress value and notes how much had been recorded by then. Later calls
    // return early, so the two counts stay those of the first stop, while the sink goes on
    // recording whatever still arrives.
    sink.on_progress = [&] {
        if (stop.stop_requested()) return;
        calls_at_stop = sink.calls.size();
        values_at_stop = sink.values.size();
        stop.request_stop();
    };
    // A cancelled scan gives no tally. That sets it apart from an incomplete one, which ends with
    // a tally whose complete() is false.
    EXPECT_FALSE(run_scan(dir.path(), 25.0, sink, stop.get_token()));
    // Equal counts rule out every closing call as well: no summary, no closing label and no
    // finished.
    EXPECT_EQ(sink.calls.size(), calls_at_stop) << "after the stop: " << sink.calls.back();
    EXPECT_EQ(sink.values.size(), values_at_stop) << "progress went on after the stop";
    // The file being read when the stop came is dropped, not handed over half analysed.
    EXPECT_TRUE(sink.files.empty());
}

TEST(RunScan, OtherErrorsBecomeANoteAndTheScanGoesOn) {
    TempDir dir;
    for (const char* rel : {"a.wav", "b.wav"}) {
        Samples s = Samples::zeros(60 * 960, 3);
        s.tone(0, 0, s.frames(), 0.5, 1000.0, 48000);
        s.tone(2, 0, s.frames(), 0.25, 500.0, 48000);
        // The silence starts at frame 9600, which is 0.2 s or 5 frames at 25 fps. Without a start
        // time in the file this gives the 00:00:00:05 expected for b.wav.
        s.silence(2, 10 * 960, 20 * 960);
        write_wav(dir.file(rel), WavSpec{}, s);
    }
    // While a.wav is analysed no allocation may exceed 4 KiB: less than one
    // window of its samples, so the analysis runs out of memory.
    // The sink reserves its room beforehand and lifts the limit when b.wav begins.
    std::optional<AllocationProbe> probe;
    // The label is the first call for a file, which makes it the place to set the limit for a.wav
    // and to lift it before any work on b.wav.
    struct LiftingSink : RecordingSink {
        // A pointer, because a local class cannot use the variables of the function around it.
        std::optional<AllocationProbe>* probe = nullptr;
        void progress_label(const std::string& text) override {
            if (text == "Scanning 1/2: a.wav")
                probe->emplace(4096);
            else
                probe->reset();
            // Runs after the switch, so the label of a.wav is already stored under the limit. That
            // works because the text is short and the list has its room.
            RecordingSink::progress_label(text);
        }
    } lifting;
    lifting.probe = &probe;
    // Without this room the sink itself could hit the limit and the test would blame the analysis.
    // A vector of doubles that grows from 512 to 1024 values, for example, asks for 8192 bytes at
    // once, twice what is allowed.
    lifting.calls.reserve(64);
    lifting.values.reserve(1000);
    lifting.value_at.reserve(1000);
    lifting.records.reserve(8);
    lifting.files.reserve(8);
    ASSERT_TRUE(run_scan(dir.path(), 25.0, lifting));
    // Lifts the limit also when the label of b.wav never came, so that the checks below can
    // allocate freely.
    probe.reset();

    ASSERT_EQ(lifting.files.size(), 2u);
    const auto& notes = lifting.files[0].analysis.notes;
    ASSERT_EQ(notes.size(), 1u);
    // The prefix differs from "Could not read file: ", so the log tells a failure of the analysis
    // from a file that is no recording.
    EXPECT_EQ(notes[0].rfind("Could not analyse file: ", 0), 0u) << notes[0];
    // a.wav holds the same dropout as b.wav, but a file that failed reports none, and its verdict
    // says "not checked" instead of OK.
    EXPECT_TRUE(lifting.files[0].analysis.dropouts.empty());
    EXPECT_EQ(lifting.files[1].analysis.dropouts.size(), 1u);
    const std::vector<std::string> expected = {
        "log dim: Found 2 WAV file(s). Scanning at 25.0fps\u2026\n",
        "label: Scanning 1/2: a.wav",
        "log warn:   ! " + notes[0],
        "log err: ?? a.wav \u2014 not checked",
        "file_done: a.wav",
        "label: Scanning 2/2: b.wav",
        "log warn: !! b.wav \u2014 1 dropout(s) found",
        "record: b.wav Ch 3 00:00:00:05",
        "file_done: b.wav",
        "log dim: \nDone. 1 dropout(s) across 2 file(s).",
        "log err: 1 file(s) could not be checked.",
        "summary: 1 dropout(s) found, 1 file(s) not checked (incomplete)",
        "label: Scan complete.",
        "finished",
    };
    EXPECT_EQ(lifting.calls, expected);
}

// A line matches a pattern that is equal to it or, when the pattern holds
// one '*', that starts and ends as the pattern does around it.
bool matches(const std::string& line, const std::string& pattern) {
    // Only the first star is special; a second one would have to appear in the line as it stands.
    const std::size_t star = pattern.find('*');
    if (star == std::string::npos) return line == pattern;
    const std::string head = pattern.substr(0, star);
    const std::string tail = pattern.substr(star + 1);
    // The length check comes first for two reasons. It keeps head and tail from sharing
    // characters: "aba" must not match "ab*ba". It also keeps line.size() - tail.size() from going
    // below zero and wrapping round.
    return line.size() >= head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// Every way a file or a folder can come out, in the log, the summary and the
// counts the command's exit status comes from. Folders deeper than the
// system's path limit stand for unreadable ones: permissions do not stop
// root, and these tests may run as root.
TEST(RunScan, VerdictForms) {
    // 250 letters still fit into one name, where Linux allows 255. Twenty such folders with their
    // separators make 5020 characters, beyond the 4096 Linux allows for a path.
    const std::string deep_name(250, 'd');
    // Asked from the system instead of written out, since the wording differs between platforms.
    const std::string too_long = std::generic_category().message(ENAMETOOLONG);
    struct Case {
        const char* name;
        // The folder to scan is returned because it is not always the temporary one: the last case
        // scans the deepest nested folder.
        std::function<fs::path(const TempDir&)> make;  // returns the folder to scan
        std::vector<std::string> log;                  // every log line and the summary
        // The values stand for files, dropouts, files not checked, folders not read and files
        // without inputs. {3, 1, 2, 0} is three files with one dropout, two of them not checked; a
        // fifth value left out counts as 0.
        ScanTally tally;
    };
    const Case cases[] = {
        {"clean",
         [](const TempDir& d) {
             write_clean_take(d.file("x.wav"));
             return d.path();
         },
         {"log dim: Found 1 WAV file(s). Scanning at 25.0fps\u2026\n", "log ok:    x.wav \u2014 OK",
          "log dim: \nDone. 0 dropout(s) across 1 file(s).", "summary: 0 dropout(s) found (none)"},
         {1, 0, 0, 0}},
        {"dropouts",
         [](const TempDir& d) {
             write_day1(d);
             return d.path();
         },
         {"log dim: Found 1 WAV file(s). Scanning at 25.0fps\u2026\n", "log dim:   Skipped (silent/unused): Lav1, Lav2",
          "log warn: !! day1/A001.WAV \u2014 1 dropout(s) found", "log dim: \nDone. 1 dropout(s) across 1 file(s).",
          "summary: 1 dropout(s) found (found)"},
         {1, 1, 0, 0}},
        {"not checked, beside dropouts",
         [](const TempDir& d) {
             write_day1(d);
             write_text(d.file("b.wav"), "not a recording");
             // A file that ends inside its header, while b.wav is no WAV data from the start. Both
             // end in the same kind of note and the same verdict.
             write_bytes(d.file("c.WAV"), {'R', 'I', 'F', 'F'});
             return d.path();
         },
         {"log dim: Found 3 WAV file(s). Scanning at 25.0fps\u2026\n", "log warn:   ! Could not read file: *",
          "log err: ?? b.wav \u2014 not checked", "log warn:   ! Could not read file: *",
          "log err: ?? c.WAV \u2014 not checked", "log dim:   Skipped (silent/unused): Lav1, Lav2",
          "log warn: !! day1/A001.WAV \u2014 1 dropout(s) found", "log dim: \nDone. 1 dropout(s) across 3 file(s).",
          "log err: 2 file(s) could not be checked.",
          "summary: 1 dropout(s) found, 2 file(s) not checked (incomplete)"},
         {3, 1, 2, 0}},
        // A stereo file is all mix: nothing to check, which a card of only
        // such files must not pass for a clean one.
        {"no input to check anywhere",
         [](const TempDir& d) {
             // Both files lack inputs, so nothing was compared in the whole scan. The summary then
             // names that instead of "0 dropout(s) found", which would read like a clean result.
             write_stereo(d.file("x.wav"));
             write_stereo(d.file("y.wav"));
             return d.path();
         },
         {"log dim: Found 2 WAV file(s). Scanning at 25.0fps\u2026\n", "log dim:    x.wav \u2014 no inputs to check",
          "log dim:    y.wav \u2014 no inputs to check", "log dim: \nDone. 0 dropout(s) across 2 file(s).",
          "log warn: No input channels to check in 2 file(s): a mono or stereo file is all mix on channels 1,2; "
          "nothing was compared. A two-track recording without a mix is checked with the mix set to auto (--mix "
          "auto).",
          "summary: No input channels to check in 2 file(s) (nothing to check)"},
         {2, 0, 0, 0, 2}},
        // A spare input, silent all through: skipped, and the file says it
        // had no input in use instead of OK.
        {"every input unused",
         [](const TempDir& d) {
             // Channel 3 exists but stays silent. The file therefore has an input and is not
             // counted in files_without_inputs, which stays 0 here, unlike for a stereo file.
             Samples s = Samples::zeros(48000, 3);
             s.tone(0, 0, s.frames(), 0.5, 440.0, 48000).tone(1, 0, s.frames(), 0.5, 440.0, 48000);
             write_wav(d.file("x.wav"), WavSpec{}, s);
             write_clean_take(d.file("y.wav"));
             return d.path();
         },
         {"log dim: Found 2 WAV file(s). Scanning at 25.0fps\u2026\n", "log dim:   Skipped (silent/unused): Ch 3",
          "log dim:    x.wav \u2014 every input unused", "log ok:    y.wav \u2014 OK",
          "log dim: \nDone. 0 dropout(s) across 2 file(s).", "summary: 0 dropout(s) found (none)"},
         {2, 0, 0, 0, 0}},
        {"no input to check in one file of two",
         [](const TempDir& d) {
             // One checked file beside it is enough for the ordinary summary. The stereo file is
             // still counted and has its own log line.
             write_stereo(d.file("x.wav"));
             write_clean_take(d.file("y.wav"));
             return d.path();
         },
         {"log dim: Found 2 WAV file(s). Scanning at 25.0fps\u2026\n", "log dim:    x.wav \u2014 no inputs to check",
          "log ok:    y.wav \u2014 OK", "log dim: \nDone. 0 dropout(s) across 2 file(s).",
          "summary: 0 dropout(s) found (none)"},
         {2, 0, 0, 0, 1}},
        {"cut short before the scan: checked for what it holds",
         [](const TempDir& d) {
             // A recorder that lost power: the header announces two seconds,
             // the file holds one.
             WavSpec spec;
             // Two seconds of 48000 frames with 3 channels of 2 bytes: 576000 bytes announced.
             spec.data_size_field = 2 * 48000 * 3 * 2;
             write_wav(d.file("x.wav"), spec, dropout_take(3, false));
             auto bytes = read_all(d.file("x.wav"));
             // Takes 288000 bytes, one second, off the end, and leaves the header as it was. The
             // scan must then report "1.0 of 2.0 s" and still count the file as checked.
             bytes.resize(bytes.size() - 48000 * 3 * 2);
             write_text(d.file("x.wav"), bytes);
             return d.path();
         },
         {"log dim: Found 1 WAV file(s). Scanning at 25.0fps\u2026\n", "log ok:    x.wav \u2014 OK",
          "log warn:   ! File is shorter than its header says: 1.0 of 2.0 s",
          "log dim: \nDone. 0 dropout(s) across 1 file(s).", "summary: 0 dropout(s) found (none)"},
         {1, 0, 0, 0}},
        {"folder not read",
         [&](const TempDir& d) {
             write_clean_take(d.file("x.wav"));
             // The clean file lies beside the nested folders and must still be checked. The
             // warning names the folder relative to the scanned one, and the star in the expected
             // line covers the levels below the first.
             make_nested_folders(d.path(), deep_name, 20);
             return d.path();
         },
         {"log dim: Found 1 WAV file(s). Scanning at 25.0fps\u2026\n",
          "log warn:   ! Could not read folder: " + deep_name + "/*: " + too_long, "log ok:    x.wav \u2014 OK",
          "log dim: \nDone. 0 dropout(s) across 1 file(s).", "log err: 1 folder(s) could not be read.",
          "summary: 0 dropout(s) found, 1 folder(s) not read (incomplete)"},
         {1, 0, 0, 1}},
        {"folder not read, no WAV file elsewhere",
         [&](const TempDir& d) {
             // There is no summary call in this case, but the tally still counts the unread
             // folder, so a caller can tell it from a folder that is simply empty.
             make_nested_folders(d.path(), deep_name, 20);
             return d.path();
         },
         {"log warn:   ! Could not read folder: " + deep_name + "/*: " + too_long,
          "log err: No WAV files found in folder.", "log err: 1 folder(s) could not be read."},
         {0, 0, 0, 1}},
        {"the scanned folder itself not read",
         [&](const TempDir& d) { return make_nested_folders(d.path(), deep_name, 20); },
         {"log err: Could not read folder: " + too_long},
         {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = c.make(dir);
        RecordingSink sink;
        const std::optional<ScanTally> tally = run_scan(folder, 25.0, sink);
        // Done before the first ASSERT, which would leave the test and skip it. It runs for each
        // case, also for those that made no nested folders.
        remove_nested_folders(dir.path(), deep_name);

        // Labels, records and file_done are left out; their place among the other calls is checked
        // by CallsAndTextsForASmallFolder.
        std::vector<std::string> log;
        for (const std::string& call : sink.calls)
            if (call.rfind("log ", 0) == 0 || call.rfind("summary: ", 0) == 0) log.push_back(call);
        // Lines are compared by position below, so the counts must agree first. On failure the
        // whole log is printed, which shows the line that is extra or missing.
        ASSERT_EQ(log.size(), c.log.size()) << testing::PrintToString(log);
        for (std::size_t i = 0; i < log.size(); ++i) EXPECT_TRUE(matches(log[i], c.log[i])) << log[i];
        EXPECT_EQ(sink.calls.back(), "finished");

        // Even a folder that could not be read at all gives a tally. Only its counts say that the
        // scan was incomplete.
        ASSERT_TRUE(tally.has_value());
        EXPECT_EQ(tally->files, c.tally.files);
        EXPECT_EQ(tally->dropouts, c.tally.dropouts);
        EXPECT_EQ(tally->files_not_checked, c.tally.files_not_checked);
        EXPECT_EQ(tally->folders_not_read, c.tally.folders_not_read);
        EXPECT_EQ(tally->files_without_inputs, c.tally.files_without_inputs);
        EXPECT_EQ(tally->complete(), c.tally.complete());
        for (const ScannedFile& f : sink.files) {
            const bool noted = !f.analysis.notes.empty();
            // Works both ways: a note means the file was not checked, and an unchecked file has a
            // note to say why. The warning about a file shorter than its header must therefore
            // stay out of notes, as that file counts as checked.
            EXPECT_EQ(verdict_of(f.analysis) == FileVerdict::not_checked, noted) << f.rel;
        }
    }
}

// ---------------------------------------------------------------------------
// Texts

TEST(ScanMessages, LogLines) {
    struct Case {
        LogLine got;
        LogLine expected;
    };
    // Where a case leaves out the third value, LogLine's default stands. Among these lines it is
    // set for files and folders that could not be read or checked, but not for dropouts or for a
    // folder without WAV files. A drop-frame rate puts its mark after the unit: "29.97DF" becomes
    // "29.97fps DF".
    const Case cases[] = {
        {messages::no_wav_files(), {"No WAV files found in folder.", LogTag::err}},
        {messages::scan_start(3, 25.0), {"Found 3 WAV file(s). Scanning at 25.0fps\u2026\n", LogTag::dim}},
        {messages::scan_start(1, 29.97), {"Found 1 WAV file(s). Scanning at 29.97fps\u2026\n", LogTag::dim}},
        {messages::scan_start(2, 23.976), {"Found 2 WAV file(s). Scanning at 23.976fps\u2026\n", LogTag::dim}},
        {messages::scan_start(2, *parse_frame_rate("29.97DF")),
         {"Found 2 WAV file(s). Scanning at 29.97fps DF\u2026\n", LogTag::dim}},
        {messages::scan_start(1, *parse_frame_rate("59.94 df")),
         {"Found 1 WAV file(s). Scanning at 59.94fps DF\u2026\n", LogTag::dim}},
        {messages::files_without_frame_rate(2),
         {"2 file(s) had no frame rate; their timecodes are at 25.0fps", LogTag::dim}},
        {messages::file_note("Could not read file: x"), {"  ! Could not read file: x", LogTag::warn, true}},
        {messages::skipped_channels({"a", "b"}), {"  Skipped (silent/unused): a, b", LogTag::dim}},
        {messages::skipped_channels({"Lav"}), {"  Skipped (silent/unused): Lav", LogTag::dim}},
        {messages::file_with_dropouts("day1/A001.WAV", 2),
         {"!! day1/A001.WAV \u2014 2 dropout(s) found", LogTag::warn}},
        {messages::file_ok("x.wav"), {"   x.wav \u2014 OK", LogTag::ok}},
        {messages::file_not_checked("day1/A002.WAV"), {"?? day1/A002.WAV \u2014 not checked", LogTag::err, true}},
        {messages::folder_not_read("day2/locked", "Permission denied"),
         {"  ! Could not read folder: day2/locked: Permission denied", LogTag::warn, true}},
        {messages::scanned_folder_not_read("Permission denied"),
         {"Could not read folder: Permission denied", LogTag::err, true}},
        {messages::scan_end(4, 7), {"\nDone. 4 dropout(s) across 7 file(s).", LogTag::dim}},
        {messages::files_not_checked(2), {"2 file(s) could not be checked.", LogTag::err, true}},
        {messages::folders_not_read(1), {"1 folder(s) could not be read.", LogTag::err, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.text);
        EXPECT_EQ(c.got, c.expected);
    }
}

TEST(ScanMessages, LabelsAndNotes) {
    EXPECT_EQ(messages::scanning_label(1, 3, "A001.WAV"), "Scanning 1/3: A001.WAV");
    EXPECT_EQ(messages::scan_complete_label(), "Scan complete.");
    EXPECT_EQ(messages::looking_for_wav_files_label(12), "Looking for WAV files\u2026 12 folder(s)");
    // The parts about files and folders appear only when their count is above zero, so a complete
    // scan gets the short form. With both present, files come before folders.
    EXPECT_EQ(messages::summary(0), "0 dropout(s) found");
    EXPECT_EQ(messages::summary(12), "12 dropout(s) found");
    EXPECT_EQ(messages::summary(3, 2, 0), "3 dropout(s) found, 2 file(s) not checked");
    EXPECT_EQ(messages::summary(0, 0, 1), "0 dropout(s) found, 1 folder(s) not read");
    EXPECT_EQ(messages::summary(1, 4, 2), "1 dropout(s) found, 4 file(s) not checked, 2 folder(s) not read");
    EXPECT_EQ(messages::could_not_read("bad header"), "Could not read file: bad header");
    EXPECT_EQ(messages::could_not_analyse("std::bad_alloc"), "Could not analyse file: std::bad_alloc");
}

TEST(ScanMessages, TagNames) {
    // These names are compared as text, not as pointers. RecordingSink puts them into its log
    // lines, so a changed name also breaks the expected calls above.
    EXPECT_STREQ(tag_name(LogTag::none), "");
    EXPECT_STREQ(tag_name(LogTag::ok), "ok");
    EXPECT_STREQ(tag_name(LogTag::warn), "warn");
    EXPECT_STREQ(tag_name(LogTag::err), "err");
    EXPECT_STREQ(tag_name(LogTag::dim), "dim");
}

// ---------------------------------------------------------------------------
// Input checks

TEST(CheckScanInput, InOrderFolderThenFps) {
    TempDir dir;
    const std::string folder = dir.path().string();
    // Exists but is a file, so it shows that the folder check asks for more than existence.
    const std::string file = dir.file("take.wav").string();
    write_text(file, "x");
    using P = InputProblem;
    struct Case {
        std::string folder;
        std::string fps;
        std::optional<InputProblem> problem;
        std::string label = {};  // of the rate a scan starts from, when there is no problem
    };
    // The second case has a blank folder and a bad rate, and only the folder is reported. Among
    // the rates, "1e308" is a finite positive number and still refused, as is "1001", so being
    // positive is not enough. "25DF" fails because drop-frame counting belongs to rates such as
    // 29.97 and 59.94.
    const Case cases[] = {
        {"", "25", P::no_folder},
        {"   ", "abc", P::no_folder},  // the first failing check only
        {(dir.path() / "missing").string(), "25", P::folder_not_found},
        {file, "25", P::folder_not_found},
        {folder, "abc", P::invalid_fps},
        {folder, "", P::invalid_fps},
        {folder, "0", P::invalid_fps},
        {folder, "-25", P::invalid_fps},
        {folder, "inf", P::invalid_fps},
        {folder, "nan", P::invalid_fps},
        {folder, "1e308", P::invalid_fps},
        {folder, "1001", P::invalid_fps},
        {folder, "25DF", P::invalid_fps},
        {folder, "25", std::nullopt, "25.0"},
        {folder, " 25 ", std::nullopt, "25.0"},
        {folder, "23.976", std::nullopt, "23.976"},
        {folder, "29.97 DF", std::nullopt, "29.97 DF"},
        {folder, "auto", std::nullopt, "25.0"},              // counts as 25 until a recording states its rate
        {"  " + folder + "  ", "25", std::nullopt, "25.0"},  // blanks around the folder are dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "folder \"" << c.folder << "\", fps \"" << c.fps << "\"");
        const CheckedInput checked = check_scan_input(c.folder, c.fps);
        EXPECT_EQ(checked.problem, c.problem);
        // The input is looked at only when there is no problem; for a refused one the test expects
        // nothing of its values.
        if (checked.problem) continue;
        // The values a scan starts from are the ones checked.
        EXPECT_EQ(checked.input.folder, dir.path());
        // "auto" and "25" both have the label "25.0", so the label alone cannot tell them apart;
        // the is_auto check after it does.
        EXPECT_EQ(checked.input.fps.label(), c.label);
        EXPECT_EQ(checked.input.fps.is_auto(), c.fps == "auto");
    }
}

TEST(CheckScanInput, ProblemTexts) {
    EXPECT_EQ(input_problem_text(InputProblem::no_folder, ""), "Please select a WAV folder first.");
    // Of the three texts only this one shows the folder, on a line of its own. The "/x" passed
    // with invalid_fps below does not appear in the result.
    EXPECT_EQ(input_problem_text(InputProblem::folder_not_found, "/no/such/folder"),
              "Folder not found:\n/no/such/folder");
    EXPECT_EQ(input_problem_text(InputProblem::invalid_fps, "/x"), "FPS must be a positive number (e.g. 25).");
}

}  // namespace
}  // namespace gapwarden
