// Writing the dropouts as OpenTimelineIO, EDL markers, Avid markers and Audacity labels.
#include "analysis/marker_exports.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "analysis/ascii_text.h"
#include "analysis/file_access.h"
#include "analysis/number_text.h"
#include "analysis/report_save.h"
#include "analysis/utf8_text.h"

namespace gapwarden {

namespace {

using nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Texts and rates every format shares.

std::string rate_list(const std::vector<FrameRate>& rates) {
    std::string text;
    for (const FrameRate& rate : rates) text += (text.empty() ? "" : ", ") + rate.label();
    return text;
}

// The rates that count differently, in the order first met.
void add_rate(std::vector<FrameRate>& rates, const FrameRate& rate) {
    for (const FrameRate& known : rates)
        if (known.counts_like(rate)) return;
    rates.push_back(rate);
}

// The one rate a list of markers counts at; refused when the records count
// at several, since an EDL or a marker list states one rate for all.
FrameRate common_rate(const std::vector<DropoutRecord>& records, const char* list) {
    std::vector<FrameRate> rates;
    for (const DropoutRecord& record : records) add_rate(rates, record.time.timecode_rate);
    if (rates.size() > 1)
        throw MixedFrameRates(std::string(list) + " holds one frame rate, but the dropouts' files run at " +
                              rate_list(rates) + "; scan them with one rate typed instead of auto.");
    return rates.empty() ? FrameRate() : rates.front();
}

// The dropout's length in frames of its timecodes: the frames between the
// start and the end timecode, so that the lists agree with them; never less
// than one, which a marker list reads as a marker on one frame.
std::uint64_t duration_frames(const DropoutRecord& record) {
    const FrameRate& rate = record.time.timecode_rate;
    const double frames = timecode_frames(record.end_time(), rate) - timecode_frames(record.start_time(), rate);
    return frames >= 1.0 ? static_cast<std::uint64_t>(frames) : 1;
}

std::string three_digits(std::size_t n) {
    std::array<char, 24> text{};
    std::snprintf(text.data(), text.size(), "%03zu", n);
    return text.data();
}

// ---------------------------------------------------------------------------
// OpenTimelineIO.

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

// A file:// address for a path: absolute, every byte but the unreserved
// characters and the separators percent-encoded, so that blanks, '#', '%'
// and bytes that are not UTF-8 survive.
std::string file_url(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    std::string url = "file://";
    for (const char c : absolute.string()) {
        const auto byte = static_cast<unsigned char>(c);
        const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            url += c;
        } else {
            std::array<char, 4> escape{};
            std::snprintf(escape.data(), escape.size(), "%%%02X", static_cast<unsigned>(byte));
            url += escape.data();
        }
    }
    return url;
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
                                       {"color", "RED"},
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
// made from the records for a record whose file is not among them.
std::vector<TimelineFile> files_of(std::vector<TimelineFile> files, const std::vector<DropoutRecord>& records) {
    const std::size_t given = files.size();
    for (const DropoutRecord& record : records) {
        const auto same = [&](const TimelineFile& f) { return f.file == record.file && f.source == record.source; };
        auto found = std::find_if(files.begin(), files.end(), same);
        if (found == files.end()) {
            TimelineFile made;
            made.file = record.file;
            made.source = record.source;
            made.sample_rate = record.time.sample_rate;
            made.time_reference = record.time.time_reference;
            made.timecode_rate = record.time.timecode_rate;
            files.push_back(std::move(made));
            found = files.end() - 1;
        }
        if (static_cast<std::size_t>(found - files.begin()) >= given)
            found->frames = std::max(found->frames, record.end_frame);
        const auto has_channel = [&](const TimelineChannel& c) { return c.number == record.channel_index; };
        if (std::none_of(found->channels.begin(), found->channels.end(), has_channel))
            found->channels.push_back(TimelineChannel{record.channel_index, record.track_name});
    }
    return files;
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<TimelineFile> timeline_file(const ScannedFile& scanned) {
    const std::optional<RecordingFormat>& format = scanned.analysis.format;
    if (!format) return std::nullopt;
    TimelineFile file;
    file.file = scanned.rel;
    std::error_code ec;
    file.source = std::filesystem::absolute(scanned.path, ec);
    if (ec) file.source = scanned.path;
    file.take = scanned.take;
    file.sample_rate = format->sample_rate;
    file.time_reference = format->time_reference;
    file.frames = format->frames;
    file.timecode_rate = format->timecode_rate;
    for (std::size_t c = 0; c < format->track_names.size(); ++c) {
        const std::size_t number = c < format->channel_numbers.size() ? format->channel_numbers[c] : c + 1;
        file.channels.push_back(TimelineChannel{number, format->track_names[c]});
    }
    return file;
}

std::string timeline_title(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(folder, ec);
    if (ec) path = folder;
    path = path.lexically_normal();
    std::string name = path.filename().string();
    if (name.empty()) name = path.parent_path().filename().string();
    return name.empty() ? "Dropouts" : name;
}

std::string marker_name(const DropoutRecord& record) {
    return escape_controls(record.track_name) +
           (record.review == ReviewMark::reviewed ? " dropout, reviewed" : " dropout");
}

std::vector<DropoutRecord> marker_records(const std::vector<DropoutRecord>& records) {
    std::vector<DropoutRecord> kept;
    kept.reserve(records.size());
    for (const DropoutRecord& record : records)
        if (record.review != ReviewMark::false_alarm) kept.push_back(record);
    return kept;
}

std::string marker_comment(const DropoutRecord& record) {
    return escape_controls(record.file) + ", " + record.channel() + ", " + format_number(record.duration_sec()) + " s";
}

TimelineRate timeline_rate(const std::vector<TimelineFile>& files, const std::vector<DropoutRecord>& records) {
    std::vector<FrameRate> rates;
    for (const TimelineFile& file : files) add_rate(rates, file.timecode_rate);
    for (const DropoutRecord& record : records) add_rate(rates, record.time.timecode_rate);
    TimelineRate result;
    if (rates.empty()) return result;
    result.rate = rates.front();
    if (rates.size() > 1)
        result.warning = "Files run at different frame rates (" + rate_list(rates) + "): the timeline counts at " +
                         rates.front().label() + ", the first file's rate.";
    return result;
}

std::string otio_timeline_text(const std::vector<TimelineFile>& given_files, const std::vector<DropoutRecord>& given,
                               const std::string& title, const FrameRate& rate) {
    const std::vector<DropoutRecord> records = marker_records(given);
    const std::vector<TimelineFile> files = files_of(given_files, records);

    // Every channel of every recording is a clip, at its time of day.
    std::vector<Clip> clips;
    std::map<std::size_t, std::vector<std::string>> names;  // the names each track number goes by
    for (std::size_t f = 0; f < files.size(); ++f) {
        const TimelineFile& file = files[f];
        const TimeBase time{file.sample_rate, file.time_reference, rate};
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
        for (Clip& clip : clips) {
            const TimelineFile& file = files[clip.file];
            if (clip.number == record.channel_index && file.file == record.file && file.source == record.source) {
                clip.markers.push_back(&record);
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

    std::vector<std::pair<std::size_t, std::vector<Lane>>> tracks;
    for (const std::size_t number : numbers) {
        std::vector<const Clip*> mine;
        for (const Clip& clip : clips)
            if (clip.number == number) mine.push_back(&clip);
        std::stable_sort(mine.begin(), mine.end(), [](const Clip* a, const Clip* b) { return a->start < b->start; });
        std::vector<Lane> lanes(1, Lane{global_start, {}});
        for (const Clip* clip : mine) {
            auto lane = std::find_if(lanes.begin(), lanes.end(), [&](const Lane& l) { return l.end <= clip->start; });
            if (lane == lanes.end()) lane = lanes.insert(lanes.end(), Lane{global_start, {}});
            lane->clips.push_back(clip);
            lane->end = clip->end;
        }
        tracks.emplace_back(number, std::move(lanes));
    }

    const auto track_name = [&](std::size_t number) {
        const auto found = names.find(number);
        const bool one_name =
            found != names.end() && std::all_of(found->second.begin(), found->second.end(),
                                                [&](const std::string& name) { return name == found->second.front(); });
        return one_name ? escape_controls(found->second.front()) : channel_label(number);
    };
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

namespace {

// A text for an EDL comment line: '|' separates the marker's fields there,
// so one inside a name becomes '/'.
std::string edl_text(std::string text) {
    std::replace(text.begin(), text.end(), '|', '/');
    return text;
}

}  // namespace

std::string edl_markers_text(const std::vector<DropoutRecord>& given, const std::string& title) {
    const std::vector<DropoutRecord> records = marker_records(given);
    const FrameRate rate = common_rate(records, "An EDL");
    std::string out = "TITLE: " + escape_controls(title) + "\n";
    out += rate.drop_frame() ? "FCM: DROP FRAME\n" : "FCM: NON-DROP FRAME\n";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const DropoutRecord& record = records[i];
        const std::string start = record.start_tc();
        const std::string end = record.end_tc();
        // Event, reel, channel, transition, source in and out, record in and
        // out: a cut of reel 001 laid where the dropout sits in the day.
        out += "\n" + three_digits(i + 1) + "  001      V     C        " + start + " " + end + " " + start + " " + end +
               "\n";
        out += edl_text(marker_comment(record)) + " |C:ResolveColorRed |M:" + edl_text(marker_name(record)) +
               " |D:" + std::to_string(duration_frames(record)) + "\n";
    }
    return out;
}

std::string avid_markers_text(const std::vector<DropoutRecord>& given) {
    const std::vector<DropoutRecord> records = marker_records(given);
    common_rate(records, "An Avid marker list");
    std::string out;
    for (const DropoutRecord& record : records) {
        // escape_controls leaves no tab or line break in a name.
        out += marker_name(record) + "\t" + record.start_tc() + "\tA" + std::to_string(record.channel_index) +
               "\tred\t" + marker_comment(record) + "\t" + std::to_string(duration_frames(record)) + "\r\n";
    }
    return out;
}

namespace {

// Seconds from the start of the file, six decimals, rounded half up from
// the exact quotient: no double rounding, whatever the file's length.
std::string label_seconds(std::uint64_t frame, int sample_rate) {
    if (sample_rate <= 0) return "0.000000";
    __extension__ typedef unsigned __int128 Wide;
    const Wide rate = static_cast<unsigned>(sample_rate);
    const Wide micro = (Wide{frame} * 2000000u + rate) / (2 * rate);
    const auto whole = static_cast<std::uint64_t>(micro / 1000000u);
    const auto fraction = static_cast<unsigned>(micro % 1000000u);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%llu.%06u", static_cast<unsigned long long>(whole), fraction);
    return text.data();
}

std::string label_text(const DropoutRecord& record) {
    std::string text = marker_name(record);
    if (record.track_name != record.channel()) text += " (" + record.channel() + ")";
    return text;
}

std::string lower_ascii(std::string text) {
    for (char& c : text) c = ascii_lower(c);
    return text;
}

// The label file's name: the file's stem, and where stems clash, its whole
// relative path.
std::vector<std::string> label_file_names(const std::vector<std::string>& files) {
    const auto stem = [](const std::string& file) { return std::filesystem::path(file).stem().string(); };
    const auto whole_path = [](const std::string& file) {
        std::string name = (std::filesystem::path(file).parent_path() / std::filesystem::path(file).stem()).string();
        std::replace(name.begin(), name.end(), '/', '_');
        return name;
    };
    std::map<std::string, std::size_t> stems;
    for (const std::string& file : files) ++stems[lower_ascii(stem(file))];
    std::vector<std::string> names;
    std::map<std::string, std::size_t> used;
    for (const std::string& file : files) {
        std::string name = stems[lower_ascii(stem(file))] > 1 ? whole_path(file) : stem(file);
        if (name.empty() || name == "." || name == "..") name = "recording";
        const std::size_t seen = used[lower_ascii(name)]++;
        if (seen > 0) name += " (" + std::to_string(seen + 1) + ")";
        names.push_back(name + ".labels.txt");
    }
    return names;
}

}  // namespace

std::vector<LabelFile> audacity_label_files(const std::vector<DropoutRecord>& given) {
    const std::vector<DropoutRecord> records = marker_records(given);
    std::vector<std::string> files;
    std::vector<std::vector<const DropoutRecord*>> labels;
    for (const DropoutRecord& record : records) {
        auto found = std::find(files.begin(), files.end(), record.file);
        if (found == files.end()) {
            files.push_back(record.file);
            labels.emplace_back();
            found = files.end() - 1;
        }
        labels[static_cast<std::size_t>(found - files.begin())].push_back(&record);
    }
    const std::vector<std::string> names = label_file_names(files);
    std::vector<LabelFile> out;
    for (std::size_t f = 0; f < files.size(); ++f) {
        std::vector<const DropoutRecord*>& list = labels[f];
        std::stable_sort(list.begin(), list.end(), [](const DropoutRecord* a, const DropoutRecord* b) {
            return a->first_frame != b->first_frame ? a->first_frame < b->first_frame
                                                    : a->channel_index < b->channel_index;
        });
        LabelFile file{names[f], {}};
        for (const DropoutRecord* record : list)
            file.text += label_seconds(record->first_frame, record->time.sample_rate) + "\t" +
                         label_seconds(record->end_frame, record->time.sample_rate) + "\t" + label_text(*record) + "\n";
        out.push_back(std::move(file));
    }
    return out;
}

void check_label_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(folder, ec);
    if (ec) throw std::system_error(ec, folder.string());
    if (!std::filesystem::exists(status))
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), folder.string());
    if (!std::filesystem::is_directory(status))
        throw std::system_error(std::make_error_code(std::errc::not_a_directory), folder.string());
    try {
        check_folder_writable(folder);
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), folder.string());
    }
}

std::vector<std::filesystem::path> save_audacity_labels(const std::filesystem::path& folder,
                                                        const std::vector<DropoutRecord>& records) {
    check_label_folder(folder);
    const std::vector<LabelFile> files = audacity_label_files(records);
    std::vector<std::filesystem::path> targets;
    for (const LabelFile& file : files) targets.push_back(folder / file.name);
    // Every target first: a refusal leaves none of them written.
    for (const std::filesystem::path& target : targets) check_report_target(target);
    for (std::size_t i = 0; i < files.size(); ++i) save_report(targets[i], [&](bool) { return files[i].text; });
    return targets;
}

}  // namespace gapwarden
