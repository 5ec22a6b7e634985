// Review marks: what a finding is known by, the store's text and its update,
// marks found again by a rescan of the same files from another mount point,
// and the marker exports that carry them.

#include "analysis/report/review_marks.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "analysis/report/marker_exports.h"
#include "analysis/scan/scan.h"
#include "collecting_sink.h"
#include "record_texts.h"
#include "test_files.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;

namespace fs = std::filesystem;

// Sets an environment variable for the test's time, restoring it after.
class ScopedEnv {
public:
    // The old value is copied out before setenv runs, because the pointer getenv gives may stop
    // being good once the environment changes. A null value unsets the variable instead of setting
    // it empty, so a test can tell the two apart.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // An empty old_ means the variable was not set at the start, so it is unset again. A variable
    // that was set but empty holds an empty string in old_ and is set back to that.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, at the end of its own life, and could undo
    // a change made in between.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object. The tests here pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Builds a dropout key at 48 kHz in a take that starts at 10:00:00, which is 36000 s or 1728000000
// samples after midnight. The run is 24000 frames long, half a second, so key("A001.WAV", 14400)
// ends at frame 38400. Two calls give the same key only for the same name, start and channel.
FindingKey key(std::string file, std::uint64_t first_frame, std::size_t channel = 3) {
    return FindingKey{std::move(file),      48000,       std::uint64_t{48000} * 36000, channel,
                      FindingKind::dropout, first_frame, first_frame + 24000};
}

// Takes one record as the reference and compares keys made from changed copies of it. First come
// changes that must not matter, in folder and mount point, then changes of one field at a time
// that must.
TEST(ReviewMarks, AFindingIsKnownByItsFileNameRecordingAndRunNotByItsFolder) {
    DropoutRecord record = make_record("day1/A001.WAV", 3, "Boom", 0.3, 1.0, std::uint64_t{48000} * 36000);
    record.source = "/media/card/day1/A001.WAV";
    const FindingKey known = finding_key(record);
    EXPECT_EQ(known.file, "A001.WAV");
    EXPECT_EQ(known.sample_rate, 48000);
    EXPECT_EQ(known.time_reference, std::uint64_t{48000} * 36000);
    EXPECT_EQ(known.channel, 3u);
    EXPECT_EQ(known.first_frame, record.first_frame);
    EXPECT_EQ(known.end_frame, record.end_frame);

    // The same finding seen through another folder of the card, another
    // mount point or a copy: the same key.
    DropoutRecord elsewhere = record;
    elsewhere.file = "A001.WAV";
    elsewhere.source = "/run/media/user/F8N/day1/A001.WAV";
    EXPECT_EQ(finding_key(elsewhere), known);
    // Without a scan name the file's own name stands.
    elsewhere.file.clear();
    EXPECT_EQ(finding_key(elsewhere), known);

    // Anything that makes it another finding gives another key.
    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*change)(DropoutRecord&);
    };
    // Each case touches a single field, so a failure names the field the key leaves out. One
    // sample more in the time reference is already another take.
    const Case cases[] = {
        {"another file", [](DropoutRecord& r) { r.file = "day1/A002.WAV"; }},
        {"another take's time", [](DropoutRecord& r) { r.time.time_reference += 1; }},
        {"another rate", [](DropoutRecord& r) { r.time.sample_rate = 96000; }},
        {"another channel", [](DropoutRecord& r) { r.channel_index = 4; }},
        {"another start", [](DropoutRecord& r) { r.first_frame += 960; }},
        {"another end", [](DropoutRecord& r) { r.end_frame += 960; }},
        {"another kind", [](DropoutRecord& r) { r.kind = FindingKind::clipping; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps the changes from adding up. Otherwise one field that
        // counts would hide a later one that does not.
        DropoutRecord other = record;
        c.change(other);
        EXPECT_NE(finding_key(other), known) << c.what;
    }
}

// Writes marks under awkward names to text, reads them back and writes them again. The keys sit
// close together on purpose: some differ only in channel, kind or start, so a store that dropped
// one of these would merge two entries.
TEST(ReviewMarks, TheStoreTextGivesBackEveryMarkAndEveryNameByteForByte) {
    ReviewMarks marks;
    // The held_sample key has the frames of key("A001.WAV", 14400), 14400 to 38400, and differs
    // from it in kind alone. The name %41.wav shows why the percent sign itself must be escaped:
    // written as it stands, it would be read back as A.wav and collide with the last entry.
    const std::vector<std::pair<FindingKey, ReviewMark>> kept = {
        {key("A001.WAV", 14400), ReviewMark::reviewed},
        {key("A001.WAV", 96000), ReviewMark::false_alarm},
        {key("A001.WAV", 14400, 4), ReviewMark::false_alarm},
        {FindingKey{"A001.WAV", 48000, 48000ull * 36000, 3, FindingKind::held_sample, 14400, 38400},
         ReviewMark::reviewed},
        {key("Sc\xC3\xA8ne 1.WAV", 0), ReviewMark::reviewed},    // UTF-8
        {key("take\xFF\x80.wav", 0), ReviewMark::reviewed},      // not UTF-8
        {key("100%_a\nb\x1b.wav", 0), ReviewMark::false_alarm},  // % and controls
        {key("%41.wav", 0), ReviewMark::reviewed},               // not the same as A.wav
        {key("A.wav", 0), ReviewMark::false_alarm},
    };
    for (const auto& [k, mark] : kept) marks.set(k, mark);
    // Nine different keys must give nine entries. A smaller size means two of them were taken for
    // one.
    ASSERT_EQ(marks.size(), kept.size());

    const std::string text = marks.text();
    // Every line of the store is JSON a person can read; names are ASCII or UTF-8.
    EXPECT_TRUE(nlohmann::json::accept(text));
    // A name in valid UTF-8 stays readable in the file, while the two bytes that are not UTF-8 are
    // written as %FF%80 in the next check, since JSON text cannot hold them.
    EXPECT_NE(text.find("\"file\":\"Sc\xC3\xA8ne 1.WAV\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"file\":\"take%FF%80.wav\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"mark\":\"false_alarm\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"kind\":\"held_sample\""), std::string::npos) << text;

    const ReviewMarks back = ReviewMarks::parse(text, "store");
    EXPECT_EQ(back.size(), kept.size());
    for (const auto& [k, mark] : kept) EXPECT_EQ(back.mark_of(k), mark) << k.file;
    // One frame beside a kept start finds nothing, so a lookup needs the exact frames and does not
    // go by nearness.
    EXPECT_EQ(back.mark_of(key("A001.WAV", 14401)), ReviewMark::none);
    // Writing what was read gives the same bytes, so loading and saving an unchanged store does
    // not alter it.
    EXPECT_EQ(back.text(), text);

    // Taking a mark away leaves the others.
    marks.set(key("A001.WAV", 96000), ReviewMark::none);
    EXPECT_EQ(marks.mark_of(key("A001.WAV", 96000)), ReviewMark::none);
    EXPECT_EQ(marks.mark_of(key("A001.WAV", 14400)), ReviewMark::reviewed);
    EXPECT_EQ(marks.size(), kept.size() - 1);
}

// Feeds parse texts that are broken in one way each and checks the message, then texts with
// entries it merely does not know. The first kind refuses the whole store, the second loses just
// the entry.
TEST(ReviewMarks, AStoreThatCannotBeReadIsRefusedNamingIt) {
    // The fields of one entry without braces, mark or kind. The cases add what they need around
    // it, so entries built from it share file, take, channel and frames.
    const char* entry =
        R"("file":"A.WAV","sample_rate":48000,"time_reference":0,"channel_index":3,"first_frame":0,"end_frame":9)";
    struct Case {
        std::string text;
        const char* fault;
    };
    // An empty text counts as broken JSON and not as a store without marks. A higher format
    // version is refused even when its list is empty. A mark of the wrong type, such as 7, is
    // treated like a missing one, and A%4 fails because an escape needs two hex digits.
    const Case cases[] = {
        {"", "broken JSON"},
        {"{\"format_version\":1,\"marks\":[", "broken JSON"},
        {"[1,2]", "no list of marks"},
        {"{\"format_version\":1}", "no list of marks"},
        {"{\"format_version\":2,\"marks\":[]}", "newer Gapwarden"},
        {"{\"marks\":[]}", "no format version"},
        {std::string("{\"format_version\":1,\"marks\":[{") + entry + "}]}", "lacks its"},
        {"{\"format_version\":1,\"marks\":[{\"file\":\"A.WAV\",\"mark\":\"reviewed\"}]}", "lacks its"},
        {std::string("{\"format_version\":1,\"marks\":[{") + entry + ",\"mark\":7}]}", "lacks its"},
        {"{\"format_version\":1,\"marks\":[{\"file\":\"A%4\",\"sample_rate\":1,\"time_reference\":0,"
         "\"channel_index\":3,\"first_frame\":0,\"end_frame\":9,\"mark\":\"reviewed\"}]}",
         "broken % escape"},
    };
    // Only ReviewMarksUnreadable is caught, so another exception type fails the test too.
    // ADD_FAILURE covers the text that is accepted without a throw.
    for (const Case& c : cases) {
        try {
            (void)ReviewMarks::parse(c.text, "/home/u/marks.json");
            ADD_FAILURE() << "taken: " << c.text;
        } catch (const ReviewMarksUnreadable& e) {
            const std::string what = e.what();
            // The search from position 0 for a match at 0 is a starts-with check: the message must
            // open with the store's path, so that the user knows which file to look at.
            EXPECT_EQ(what.rfind("/home/u/marks.json: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.fault), std::string::npos) << what;
        }
    }
    // A mark this version does not know is passed over, the rest kept.
    const ReviewMarks some = ReviewMarks::parse(std::string("{\"format_version\":1,\"marks\":[{") + entry +
                                                    ",\"mark\":\"later\"},{" + entry + ",\"mark\":\"reviewed\"}]}",
                                                "store");
    EXPECT_EQ(some.size(), 1u);
    // Kept before kinds were named: a dropout's.
    EXPECT_EQ(some.mark_of(FindingKey{"A.WAV", 48000, 0, 3, FindingKind::dropout, 0, 9}), ReviewMark::reviewed);
    // A kind this version does not know is passed over.
    const ReviewMarks later = ReviewMarks::parse(std::string("{\"format_version\":1,\"marks\":[{") + entry +
                                                     ",\"kind\":\"hum\",\"mark\":\"reviewed\"},{" + entry +
                                                     ",\"kind\":\"clipping\",\"mark\":\"false_alarm\"}]}",
                                                 "store");
    EXPECT_EQ(later.size(), 1u);
    EXPECT_EQ(later.mark_of(FindingKey{"A.WAV", 48000, 0, 3, FindingKind::clipping, 0, 9}), ReviewMark::false_alarm);
}

// Sets both variables for each case, so the environment of the machine running the test has no say
// in the result.
TEST(ReviewMarks, TheStoreLivesInTheUsersDataFolder) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // XDG_DATA_HOME counts only when it holds an absolute path. Unset, empty or relative, it gives
    // way to .local/share below HOME. HOME must be absolute as well, and when neither serves the
    // path comes back empty, which leaves no place for a store.
    const Case cases[] = {
        {"/data/me", "/home/me", "/data/me/gapwarden/review-marks.json"},
        {nullptr, "/home/me", "/home/me/.local/share/gapwarden/review-marks.json"},
        {"", "/home/me", "/home/me/.local/share/gapwarden/review-marks.json"},
        {"relative/data", "/home/me", "/home/me/.local/share/gapwarden/review-marks.json"},
        {nullptr, nullptr, ""},
        {nullptr, "not/absolute", ""},
    };
    for (const Case& c : cases) {
        // Both guards end with the loop's turn, so the next case starts from the environment as it
        // was before the test.
        const ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(review_marks_path(), fs::path(c.expected)) << (c.xdg ? c.xdg : "(unset)");
    }
}

// Runs updates against real files: on a store that does not exist yet, on one changed in between,
// inside and beside a scanned folder, and on a broken one.
TEST(ReviewMarks, AnUpdateKeepsWhatOthersSavedAndNeverWritesIntoAScannedFolder) {
    TempDir dir;
    const fs::path store = dir.path() / "data" / "gapwarden" / "review-marks.json";
    // Neither the file nor its folders exist here. A missing store reads as empty, unlike an
    // existing file with broken text, and the first update has to create the folders.
    EXPECT_TRUE(load_review_marks(store).empty());  // nothing kept yet

    // Two windows, each saving its own change: neither loses the other's.
    update_review_marks(store, {{key("A001.WAV", 14400), ReviewMark::reviewed}});
    // This call passes A002 alone, yet its result holds A001 too. The update therefore reads the
    // store again and applies its changes on top, and does not write out just what it was given.
    const ReviewMarks both = update_review_marks(store, {{key("A002.WAV", 14400), ReviewMark::false_alarm}});
    EXPECT_EQ(both.mark_of(key("A001.WAV", 14400)), ReviewMark::reviewed);
    EXPECT_EQ(both.mark_of(key("A002.WAV", 14400)), ReviewMark::false_alarm);
    EXPECT_EQ(load_review_marks(store).text(), both.text());
    // A change to none travels through the update as a removal, leaving the mark on A002.
    update_review_marks(store, {{key("A001.WAV", 14400), ReviewMark::none}});
    EXPECT_EQ(load_review_marks(store).size(), 1u);

    // A store that sits on the card being scanned is never written.
    const fs::path card = dir.path() / "card";
    fs::create_directories(card / "day1");
    const fs::path on_card = card / ".gapwarden" / "review-marks.json";
    // The store lies outside day1, the first folder listed, but inside card, the second. The check
    // must go through the whole list and not stop at the first folder.
    EXPECT_THROW(update_review_marks(on_card, {{key("A.WAV", 0), ReviewMark::reviewed}}, {card / "day1", card}),
                 std::runtime_error);
    // Not even the store's folder may appear, so the refusal has to come before any folder is
    // created.
    EXPECT_FALSE(fs::exists(card / ".gapwarden"));
    // Beside it is fine: a folder whose name only starts the same.
    const fs::path beside = dir.path() / "card-marks" / "review-marks.json";
    EXPECT_NO_THROW(update_review_marks(beside, {{key("A.WAV", 0), ReviewMark::reviewed}}, {card}));

    // A broken store is refused and left as it was, not replaced by the change.
    write_text(store, "{\"format_version\":1,\"marks\":[");
    EXPECT_THROW(update_review_marks(store, {{key("A.WAV", 0), ReviewMark::reviewed}}), ReviewMarksUnreadable);
    // The half-written text must still be there byte for byte, so that what it holds can be
    // rescued by hand.
    EXPECT_EQ(read_all(store), "{\"format_version\":1,\"marks\":[");
}

// A card of three takes at 10:00:00, 10:00:10 and 10:00:20, each with one
// dropout on Boom (channel 3), in day1/.
void write_card(const fs::path& card) {
    fs::create_directories(card / "day1");
    // Seconds since midnight: 36000 is 10:00:00. It grows by ten after each use, and times 48000
    // it gives the time reference in samples.
    std::uint64_t second = 36000;
    for (const char* name : {"A001.WAV", "A002.WAV", "A003.WAV"}) {
        WavSpec spec;
        spec.before_fmt.push_back(bext_chunk(std::uint64_t{48000} * second));
        second += 10;
        // Boom is the third name, which makes it channel 3.
        spec.before_fmt.push_back(ixml_chunk(ixml_with_tracks({"MixL", "MixR", "Boom", "Lav"})));
        write_wav(card / "day1" / name, spec, dropout_take(4));
    }
}

std::vector<DropoutRecord> scan_of(const fs::path& folder) {
    CollectingSink sink;
    // EXPECT and not ASSERT, because a fatal assertion can only leave a function that returns
    // nothing.
    EXPECT_TRUE(run_scan(folder, FrameRate(25.0), sink));
    return sink.records;
}

TEST(ReviewMarks, ARescanOfTheSameFilesFromAnotherMountPointKeepsTheMarks) {
    TempDir dir;
    const fs::path store = dir.path() / "data" / "review-marks.json";
    write_card(dir.path() / "media" / "F8N");
    // This scan starts in day1 itself and the later one two levels up the same tree, so the names
    // in the scan differ as well as the sources.
    const std::vector<DropoutRecord> first = scan_of(dir.path() / "media" / "F8N" / "day1");
    ASSERT_EQ(first.size(), 3u);
    update_review_marks(
        store, {{finding_key(first[0]), ReviewMark::reviewed}, {finding_key(first[1]), ReviewMark::false_alarm}});

    // The same card mounted elsewhere and scanned from its top: other
    // sources, other names in the scan, the same findings.
    fs::rename(dir.path() / "media", dir.path() / "run");
    std::vector<DropoutRecord> again = scan_of(dir.path() / "run" / "F8N");
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].file, "day1/A001.WAV");
    // apply looks up the key of each record and fills in its review. The third take was never
    // marked and stays at none.
    load_review_marks(store).apply(again);
    EXPECT_EQ(again[0].review, ReviewMark::reviewed);
    EXPECT_EQ(again[1].review, ReviewMark::false_alarm);
    EXPECT_EQ(again[2].review, ReviewMark::none);

    // Another card whose take has the same name but another time of day
    // shares none of them.
    TempDir other;
    WavSpec spec;
    // 50000 s is 13:53:20. The product, 2400000000, is too large for a 32-bit int, hence the
    // 64-bit factor. This take has no track names, but those are not part of the key, so the time
    // reference is what keeps it apart from the marked A001.WAV.
    spec.before_fmt.push_back(bext_chunk(std::uint64_t{48000} * 50000));
    write_wav(other.path() / "A001.WAV", spec, dropout_take(4));
    std::vector<DropoutRecord> theirs = scan_of(other.path());
    ASSERT_EQ(theirs.size(), 1u);
    load_review_marks(store).apply(theirs);
    EXPECT_EQ(theirs[0].review, ReviewMark::none);
}

// Gives three findings one review state each and follows them through the exporters: the reviewed
// one gets a suffix to its name, the false alarm disappears, the unmarked one is unchanged.
TEST(ReviewMarks, MarkerExportsLeaveFalseAlarmsOutAndNameReviewedFindings) {
    std::vector<DropoutRecord> records = {
        make_record("day1/A001.WAV", 3, "Boom", 0.3, 1.0, std::uint64_t{48000} * 36000),
        make_record("day1/A001.WAV", 4, "Lav", 0.5, 0.5, std::uint64_t{48000} * 36000),
        make_record("day1/A002.WAV", 3, "Boom", 0.3, 1.0, std::uint64_t{48000} * 36010),
    };
    records[0].review = ReviewMark::reviewed;
    records[1].review = ReviewMark::false_alarm;

    EXPECT_EQ(marker_name(records[0]), "Boom dropout, reviewed");
    EXPECT_EQ(marker_name(records[2]), "Boom dropout");
    ASSERT_EQ(marker_records(records).size(), 2u);
    EXPECT_EQ(marker_records(records)[1].file, "day1/A002.WAV");

    // At 25 frames a second 0.3 s is 7.5 frames and comes out as frame 8. The end at 1.3 s is 32.5
    // frames, which comes out as 33, or one second and 8 frames. Events are numbered after the
    // false alarm is dropped, so A002 is 002 and leaves no gap.
    EXPECT_EQ(one_edl(records, "day1"),
              "TITLE: day1\n"
              "FCM: NON-DROP FRAME\n"
              "\n"
              "001  001      V     C        10:00:00:08 10:00:01:08 10:00:00:08 10:00:01:08\n"
              "* LOC: 10:00:00:08 RED Boom dropout, reviewed\n"
              "* day1/A001.WAV, Ch 3, 1.0 s |C:ResolveColorRed |M:Boom dropout, reviewed |D:25\n"
              "\n"
              "002  001      V     C        10:00:10:08 10:00:11:08 10:00:10:08 10:00:11:08\n"
              "* LOC: 10:00:10:08 RED Boom dropout\n"
              "* day1/A002.WAV, Ch 3, 1.0 s |C:ResolveColorRed |M:Boom dropout |D:25\n");
    EXPECT_EQ(avid_markers_text(records),
              "Gapwarden\t10:00:00:08\tA3\tred\tBoom dropout, reviewed: day1/A001.WAV, Ch 3, 1.0 s\t25\r\n"
              "Gapwarden\t10:00:10:08\tA3\tred\tBoom dropout: day1/A002.WAV, Ch 3, 1.0 s\t25\r\n");
    // One file per recording, with times in seconds from the start of that recording and not as
    // time of day.
    const std::vector<LabelFile> labels = audacity_label_files(records);
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0], (LabelFile{"A001.labels.txt", "0.300000\t1.300000\tBoom dropout, reviewed (Ch 3)\n"}));
    // A recording whose only findings are false alarms gets no label file.
    records[2].review = ReviewMark::false_alarm;
    EXPECT_EQ(audacity_label_files(records).size(), 1u);
    // Puts the third finding back, since the timeline below expects two markers.
    records[2].review = ReviewMark::none;

    const nlohmann::json timeline = nlohmann::json::parse(otio_timeline_text({}, records, "day1", FrameRate(25.0)));
    std::vector<std::string> names;
    // Held in a std::function so that it can call itself through the captured name. It visits the
    // whole tree, because the test should not depend on how deep the markers are nested.
    const std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
        // The object check comes first, because value() throws on a node that is not an object.
        if (node.is_object() && node.value("OTIO_SCHEMA", "") == "Marker.2") names.push_back(node["name"]);
        if (node.is_structured())
            for (const auto& child : node) walk(child);
    };
    walk(timeline);
    EXPECT_EQ(names, (std::vector<std::string>{"Boom dropout, reviewed", "Boom dropout"}));
}

}  // namespace
}  // namespace gapwarden
