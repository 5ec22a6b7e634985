// The timeline's text, written straight out, against the text the JSON
// library dumps from a tree of the same document: byte for byte the same on
// generated cards.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "analysis/report/marker_exports.h"
#include "analysis/text/timecode.h"
#include "analysis/text/utf8_text.h"
#include "analysis/wav/metadata_reader.h"
#include "record_texts.h"
#include "test_files.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// The timeline as a tree of JSON values, dumped by the library: the reference
// the written text must equal.

// The rate as OpenTimelineIO counts it: the video rates at exactly
// n x 1000/1001, as their timecodes count.
double otio_rate(const FrameRate& rate) {
    return rate.is_video_rate() ? static_cast<double>(rate.base()) * 1000.0 / 1001.0 : rate.typed();
}

ordered_json rational_time(double frames, const FrameRate& rate) {
    return ordered_json{{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", otio_rate(rate)}, {"value", frames}};
}

ordered_json time_range(double start, double duration, const FrameRate& rate) {
    return ordered_json{{"OTIO_SCHEMA", "TimeRange.1"},
                        {"start_time", rational_time(start, rate)},
                        {"duration", rational_time(duration, rate)}};
}

// The fields every item (stack, track, gap, clip) has.
ordered_json item(const char* schema, const std::string& name, ordered_json metadata, ordered_json source_range) {
    return ordered_json{{"OTIO_SCHEMA", schema},
                        {"metadata", std::move(metadata)},
                        {"name", name},
                        {"source_range", std::move(source_range)},
                        {"effects", ordered_json::array()},
                        {"markers", ordered_json::array()},
                        {"enabled", true}};
}

// One clip of one channel of one recording.
struct Clip {
    std::size_t file = 0;    // index into the files
    std::size_t number = 0;  // its track number
    double start = 0.0;      // frames of the time of day
    double end = 0.0;
    std::vector<const DropoutRecord*> markers;
};

// Tracks numbered up to this are all written, empty ones too, so that track
// N is the recorder's track N; a higher number (from a file that names its
// tracks so) gets a track of its own without filling the numbers before it.
constexpr std::size_t TRACKS_FILLED_UP_TO = 128;

// A track's clips do not overlap: a clip that starts before the previous one
// ends goes on a further track of the same number (two recorders, or files
// without a time of day that all start at zero).
struct Lane {
    double end = 0.0;
    std::vector<const Clip*> clips;
};

ordered_json clip_json(const Clip& clip, const TimelineFile& file, std::size_t file_channel, const FrameRate& rate) {
    ordered_json markers = ordered_json::array();
    for (const DropoutRecord* record : clip.markers) {
        const double start = timecode_frames(record->start_time(), rate);
        const double end = timecode_frames(record->end_time(), rate);
        markers.push_back(ordered_json{{"OTIO_SCHEMA", "Marker.2"},
                                       {"metadata", ordered_json::object()},
                                       {"name", marker_name(*record)},
                                       {"color", marker_colour(record->kind).otio},
                                       {"comment", marker_comment(*record)},
                                       {"marked_range", time_range(start, end - start, rate)}});
    }
    const ordered_json metadata = {
        {"gapwarden",
         {{"file", escape_controls(file.file)},
          {"channel", clip.number},
          {"file_channel", file_channel},
          {"take", file.take.empty() ? ordered_json(nullptr) : ordered_json(escape_controls(file.take))}}}};
    ordered_json json =
        item("Clip.1", escape_controls(file.file), metadata, time_range(clip.start, clip.end - clip.start, rate));
    json["markers"] = std::move(markers);
    json["media_reference"] = ordered_json{{"OTIO_SCHEMA", "ExternalReference.1"},
                                           {"metadata", ordered_json::object()},
                                           {"name", escape_controls(file.source.filename().string())},
                                           {"available_range", time_range(clip.start, clip.end - clip.start, rate)},
                                           {"available_image_bounds", nullptr},
                                           {"target_url", file_url(file.source)}};
    return json;
}

// The recordings the records come from, in order: every file given, and one
// made from the records for a record whose file is not among them. A record
// belongs to the file of its name, the key the CSV and the JSON give it.
struct KeyedFiles {
    std::vector<TimelineFile> files;
    std::unordered_map<std::string_view, std::size_t> index;  // by name, into files
};

KeyedFiles files_of(const std::vector<TimelineFile>& given, const std::vector<DropoutRecord>& records) {
    KeyedFiles keyed;
    keyed.files = given;
    // The keys point into given and records, which outlive the lookup, never
    // into files, which grows.
    for (std::size_t f = 0; f < given.size(); ++f) keyed.index.emplace(given[f].file, f);
    for (const DropoutRecord& record : records) {
        auto found = keyed.index.find(record.file);
        if (found == keyed.index.end()) {
            keyed.files.push_back(timeline_file_of(record));
            found = keyed.index.emplace(std::string_view(record.file), keyed.files.size() - 1).first;
        }
        TimelineFile& file = keyed.files[found->second];
        if (found->second >= given.size()) file.frames = std::max(file.frames, record.end_frame);
        const auto has_channel = [&](const TimelineChannel& c) { return c.number == record.channel_index; };
        if (std::none_of(file.channels.begin(), file.channels.end(), has_channel))
            file.channels.push_back(TimelineChannel{record.channel_index, record.track_name});
    }
    return keyed;
}

std::string tree_timeline_text(const std::vector<TimelineFile>& given_files, const std::vector<DropoutRecord>& given,
                               const std::string& title, const FrameRate& rate) {
    const std::vector<DropoutRecord> records = marker_records(given);
    const KeyedFiles keyed = files_of(given_files, records);
    const std::vector<TimelineFile>& files = keyed.files;

    // Every channel of every recording is a clip, at its time of day.
    std::vector<Clip> clips;
    std::map<std::size_t, std::vector<std::string>> names;  // the names each track number goes by
    std::vector<std::size_t> first_clip(files.size());      // each file's clips follow one another
    for (std::size_t f = 0; f < files.size(); ++f) {
        const TimelineFile& file = files[f];
        const TimeBase time{file.sample_rate, file.time_reference, rate};
        first_clip[f] = clips.size();
        for (const TimelineChannel& channel : file.channels) {
            Clip clip;
            clip.file = f;
            clip.number = channel.number;
            clip.start = timecode_frames(time.seconds(0), rate);
            clip.end = timecode_frames(time.seconds(file.frames), rate);
            clips.push_back(clip);
            names[channel.number].push_back(channel.track_name);
        }
    }
    for (const DropoutRecord& record : records) {
        const std::size_t f = keyed.index.at(record.file);
        for (std::size_t c = first_clip[f]; c < first_clip[f] + files[f].channels.size(); ++c) {
            if (clips[c].number == record.channel_index) {
                clips[c].markers.push_back(&record);
                break;
            }
        }
    }
    for (Clip& clip : clips)
        std::stable_sort(clip.markers.begin(), clip.markers.end(), [](const DropoutRecord* a, const DropoutRecord* b) {
            return a->first_frame < b->first_frame;
        });

    double global_start = 0.0;
    for (std::size_t i = 0; i < clips.size(); ++i)
        if (i == 0 || clips[i].start < global_start) global_start = clips[i].start;

    // The track numbers, 1 up to the highest filled in.
    std::set<std::size_t> numbers;
    for (const auto& [number, list] : names) numbers.insert(number);
    if (!numbers.empty())
        for (std::size_t n = 1; n <= std::min(*numbers.rbegin(), TRACKS_FILLED_UP_TO); ++n) numbers.insert(n);

    std::map<std::size_t, std::vector<const Clip*>> clips_of;  // by track number
    for (const std::size_t number : numbers) clips_of[number];
    for (const Clip& clip : clips) clips_of[clip.number].push_back(&clip);
    std::vector<std::pair<std::size_t, std::vector<Lane>>> tracks;
    for (auto& [number, mine] : clips_of) {
        std::stable_sort(mine.begin(), mine.end(), [](const Clip* a, const Clip* b) { return a->start < b->start; });
        // Each clip, by start, on the first lane that has ended by its
        // start, looked for lane by lane.
        std::vector<Lane> lanes(1, Lane{global_start, {}});
        for (const Clip* clip : mine) {
            std::size_t lane = 0;
            while (lane < lanes.size() && lanes[lane].end > clip->start) ++lane;
            if (lane == lanes.size()) lanes.push_back(Lane{global_start, {}});
            lanes[lane].clips.push_back(clip);
            lanes[lane].end = clip->end;
        }
        tracks.emplace_back(number, std::move(lanes));
    }

    // Each number's name worked out once, not once per lane.
    std::map<std::size_t, std::string> track_names;
    for (const auto& [number, lanes] : tracks) {
        const auto found = names.find(number);
        const bool one_name =
            found != names.end() && std::all_of(found->second.begin(), found->second.end(),
                                                [&](const std::string& name) { return name == found->second.front(); });
        track_names[number] = one_name ? escape_controls(found->second.front()) : channel_label(number);
    }
    const auto track_name = [&](std::size_t number) { return track_names.at(number); };
    const auto track_json = [&](std::size_t number, std::size_t lane_number, const Lane& lane) {
        ordered_json metadata = {{"gapwarden", {{"channel", number}}}};
        std::string name = track_name(number);
        if (lane_number > 1) {
            metadata["gapwarden"]["lane"] = lane_number;
            name += " (" + std::to_string(lane_number) + ")";
        }
        ordered_json track = item("Track.1", name, std::move(metadata), nullptr);
        track["kind"] = "Audio";
        ordered_json children = ordered_json::array();
        double at = global_start;
        for (const Clip* clip : lane.clips) {
            if (clip->start > at)
                children.push_back(item("Gap.1", "", ordered_json::object(), time_range(0.0, clip->start - at, rate)));
            const TimelineFile& file = files[clip->file];
            std::size_t file_channel = 0;
            while (file_channel < file.channels.size() && file.channels[file_channel].number != clip->number)
                ++file_channel;
            children.push_back(clip_json(*clip, file, file_channel + 1, rate));
            at = clip->end;
        }
        track["children"] = std::move(children);
        return track;
    };

    ordered_json children = ordered_json::array();
    for (const auto& [number, lanes] : tracks) children.push_back(track_json(number, 1, lanes.front()));
    for (const auto& [number, lanes] : tracks)
        for (std::size_t l = 1; l < lanes.size(); ++l) children.push_back(track_json(number, l + 1, lanes[l]));
    ordered_json stack = item("Stack.1", "tracks", ordered_json::object(), nullptr);
    stack["children"] = std::move(children);

    const ordered_json timeline = {{"OTIO_SCHEMA", "Timeline.1"},
                                   {"metadata", {{"gapwarden", {{"frame_rate", rate.label()}}}}},
                                   {"name", escape_controls(title)},
                                   {"global_start_time", rational_time(global_start, rate)},
                                   {"tracks", std::move(stack)}};
    return timeline.dump(4, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// ---------------------------------------------------------------------------
// Generated cards.

struct Card {
    const char* what;
    std::size_t files;
    std::vector<FrameRate> rates;  // each file's, in turn
    std::vector<int> sample_rates;
    bool time_of_day;  // a bext time reference, or none (every file at zero)
    bool hostile;      // names and paths with quotes, controls, bad UTF-8
    std::size_t records_per_file;
    std::uint32_t seed;
};

// Names a recorder or a user might give, and some no one should.
const std::vector<std::string>& hostile_names() {
    static const std::vector<std::string> names = {"Boom \"Sennheiser\"",
                                                   "back\\slash",
                                                   "tab\there",
                                                   "two\nlines",
                                                   "esc\x1b[31m",
                                                   "bell\x07",
                                                   "nul\x01\x1f",
                                                   "Se\xC3\xB1or",
                                                   "\xE6\x97\xA5\xE6\x9C\xAC",
                                                   "bad\xFF\xFEutf",
                                                   "cut \xC3",
                                                   "del\x7f",
                                                   "line\xE2\x80\xA8sep",
                                                   "/slashes/",
                                                   "{\"json\": [1]}",
                                                   "",
                                                   "emoji \xF0\x9F\x8E\xA4",
                                                   "overlong \xC0\xAF",
                                                   "50% #1 & ?"};
    return names;
}

struct Generated {
    std::vector<TimelineFile> files;
    std::vector<DropoutRecord> records;
};

Generated generate(const Card& card) {
    std::mt19937 random(card.seed);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::vector<std::string>& hostile = hostile_names();
    const auto name = [&](const std::string& plain) {
        return card.hostile && pick(2) == 0 ? plain + hostile[pick(hostile.size())] : plain;
    };
    const FindingKind kinds[] = {FindingKind::dropout, FindingKind::clipping, FindingKind::write_gap,
                                 FindingKind::held_sample};
    const ReviewMark marks[] = {ReviewMark::none, ReviewMark::reviewed, ReviewMark::false_alarm};

    Generated card_files;
    for (std::size_t f = 0; f < card.files; ++f) {
        TimelineFile file;
        const FrameRate rate = card.rates[f % card.rates.size()];
        const int sample_rate = card.sample_rates[f % card.sample_rates.size()];
        const auto per_second = static_cast<std::size_t>(sample_rate);
        file.file = name("day" + std::to_string(f / 50) + "/T" + std::to_string(f) + ".WAV");
        file.source = "/media/card " + std::to_string(f % 3) + "/" + file.file;
        file.take = pick(4) == 0 ? name("T" + std::to_string(f / 4)) : "";
        file.sample_rate = sample_rate;
        // Takes one after another, some overlapping the one before, from
        // 09:00 on; or every one at zero.
        file.time_reference =
            card.time_of_day ? std::uint64_t(sample_rate) * (32400 + f * 50 + pick(70)) + pick(per_second) : 0;
        file.frames = std::uint64_t(sample_rate) * (20 + pick(60)) + pick(per_second);
        file.timecode_rate = rate;
        const std::size_t channels = 1 + pick(6);
        for (std::size_t c = 0; c < channels; ++c) {
            // Mostly 1, 2, 3..., now and then a track number past the filled ones.
            const std::size_t number = pick(12) == 0 ? 130 + pick(5) : c + 1;
            const auto taken = [&](const TimelineChannel& t) { return t.number == number; };
            if (std::any_of(file.channels.begin(), file.channels.end(), taken)) continue;
            file.channels.push_back(TimelineChannel{number, name(pick(3) == 0 ? "Boom" : "Lav " + std::to_string(c))});
        }
        for (std::size_t r = 0; r < card.records_per_file; ++r) {
            const TimelineChannel& channel = file.channels[pick(file.channels.size())];
            const double length = double(file.frames) / sample_rate;
            const double start = length * double(pick(1000)) / 1000.0;
            DropoutRecord record =
                test::make_record(file.file, channel.number, channel.track_name, start,
                                  0.001 + double(pick(3000)) / 1000.0, file.time_reference, rate, sample_rate);
            record.source = file.source;
            record.kind = kinds[pick(4)];
            record.review = marks[pick(6) % 3 == 0 ? pick(3) : 0];
            card_files.records.push_back(std::move(record));
        }
        card_files.files.push_back(std::move(file));
    }
    // Some records' files are not among the files: they get clips of their own.
    if (card.files > 2)
        for (std::size_t i = 0; i < card.files / 3; ++i) {
            DropoutRecord record = card_files.records[pick(card_files.records.size())];
            record.file = name("elsewhere/" + std::to_string(i) + ".WAV");
            record.source = "/elsewhere/" + record.file;
            card_files.records.push_back(std::move(record));
        }
    std::shuffle(card_files.records.begin(), card_files.records.end(), random);
    return card_files;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(OtioTimelineText, TheSameBytesAsTheLibrarysDump) {
    const FrameRate df2997(29.97, true);
    const Card cards[] = {
        {"nothing", 0, {25.0}, {48000}, true, false, 0, 1},
        {"one file, no dropouts", 1, {25.0}, {48000}, true, false, 0, 2},
        {"a small card", 6, {25.0}, {48000}, true, false, 4, 3},
        {"hostile names", 40, {25.0}, {48000}, true, true, 6, 4},
        {"many files", 625, {25.0}, {48000}, true, false, 16, 5},
        {"mixed rates",
         60,
         {25.0, df2997, 23.976, 30.0, 24.0, FrameRate(59.94, true)},
         {48000, 44100, 96000},
         true,
         true,
         5,
         6},
        {"no time reference", 30, {29.97}, {48000}, false, true, 5, 7},
        {"no time reference, mixed rates", 30, {df2997, 25.0}, {48000, 192000}, false, false, 3, 8},
    };
    for (const Card& card : cards) {
        SCOPED_TRACE(card.what);
        const Generated made = generate(card);
        // At each file's rate in turn, so that the timeline counts at a rate
        // some files do not.
        for (const FrameRate& rate : card.rates) {
            SCOPED_TRACE(rate.label());
            const std::string written = otio_timeline_text(made.files, made.records, card.what, rate);
            const std::string dumped = tree_timeline_text(made.files, made.records, card.what, rate);
            EXPECT_EQ(written.size(), dumped.size());
            EXPECT_TRUE(written == dumped)
                << "first difference at byte "
                << std::mismatch(written.begin(), written.end(), dumped.begin(), dumped.end()).first - written.begin();
            const std::size_t kept = marker_records(made.records).size();
            EXPECT_EQ(count_of(written, "\"OTIO_SCHEMA\": \"Marker.2\""), kept);
        }
        if (card.hostile) {
            const std::string written =
                otio_timeline_text(made.files, made.records, hostile_names().front(), card.rates.front());
            EXPECT_EQ(written,
                      tree_timeline_text(made.files, made.records, hostile_names().front(), card.rates.front()));
        }
    }
}

// Saved to a file, the timeline is written a piece at a time as it is
// made: the file holds the text made whole, byte for byte, on a card whose
// timeline runs to many pieces, and on a small one of one piece.
TEST(OtioTimelineText, SavedAsItIsMade) {
    const Card cards[] = {
        {"a small card", 6, {25.0}, {48000}, true, false, 4, 3},
        {"many files, hostile names", 625, {25.0, FrameRate(29.97, true)}, {48000}, true, true, 16, 9},
    };
    for (const Card& card : cards) {
        SCOPED_TRACE(card.what);
        const Generated made = generate(card);
        const ExportScan scan{made.files, made.records, card.what};
        test::TempDir dir;
        const ExportSaved saved = save_export(*export_format("--otio"), scan, dir.path() / "t.otio");
        const TimelineRate rate = timeline_rate(made.files, made.records);
        const std::string whole = otio_timeline_text(made.files, made.records, card.what, rate.rate);
        const std::string written = test::read_all(dir.path() / "t.otio");
        EXPECT_EQ(written.size(), whole.size());
        EXPECT_TRUE(written == whole);
        EXPECT_EQ(saved.notes, rate.warning ? std::vector<std::string>{*rate.warning} : std::vector<std::string>{});
        if (card.files > 100) {
            EXPECT_GT(whole.size(), std::size_t{3} << 20) << "not a card of many pieces";
        }
    }
}

}  // namespace
}  // namespace gapwarden
