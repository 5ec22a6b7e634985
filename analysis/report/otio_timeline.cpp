// The scan as an OpenTimelineIO timeline: every recording a clip on the
// tracks of its channels, at its time of day, each finding a marker on it.
#include "analysis/report/otio_timeline.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include <queue>

#include "analysis/report/marker_exports.h"
#include "analysis/text/utf8_text.h"

namespace gapwarden {

namespace {

using nlohmann::ordered_json;

// The rate as OpenTimelineIO counts it: the video rates at exactly
// n x 1000/1001, as their timecodes count.
double otio_rate(const FrameRate& rate) { return rate.counting_rate(); }

// Writes indented JSON, laid out as the JSON library lays out a document
// dumped with four blanks of indent, its values printed as the library's own
// serializer prints them (plain texts and numbers straight, any other text
// through the serializer itself), so the text is the one the library would
// make from a tree of the same values, without the tree. The text is kept
// whole, or handed to a sink in pieces of about a megabyte as it grows.
class JsonWriter {
public:
    using Sink = std::function<void(std::string_view)>;

    explicit JsonWriter(std::string& text, const Sink* sink = nullptr)
        : text_(text),
          sink_(sink),
          values_(nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                  ordered_json::error_handler_t::replace) {}

    void begin_object() { begin('{'); }
    void end_object() { end('}'); }
    void begin_array() { begin('['); }
    void end_array() { end(']'); }
    // A member's name: one of this file's own, which need no escapes.
    JsonWriter& key(std::string_view name) {
        element();
        text_ += '"';
        text_ += name;
        text_ += "\": ";
        keyed_ = true;
        return *this;
    }

    void value(std::string_view text) {
        element();
        if (std::all_of(text.begin(), text.end(), plain_byte)) {
            text_ += '"';
            text_ += text;
            text_ += '"';
        } else {
            values_.dump(ordered_json(std::string(text)), false, false, 0);
        }
    }
    void value(const char* text) { value(std::string_view(text)); }
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(double number) {
        element();
        if (!std::isfinite(number)) {
            text_ += "null";
            return;
        }
        std::array<char, 64> digits{};
        const char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), number);
        text_.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
    }
    void value(std::size_t number) {
        element();
        std::array<char, 24> digits{};
        const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), number);
        text_.append(digits.data(), written.ptr);
    }
    void value(bool flag) {
        element();
        text_ += flag ? "true" : "false";
    }
    void null() {
        element();
        text_ += "null";
    }
    // Hands the rest of the text to the sink, when there is one.
    void finish() {
        if (sink_ && !text_.empty()) pass_on();
    }

private:
    static constexpr std::size_t PIECE = std::size_t{1} << 20;

    // Printable ASCII but the quote and the backslash: written as it is.
    static bool plain_byte(char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; }

    void pass_on() {
        (*sink_)(text_);
        text_.clear();
    }
    // Before a value: nothing after a member's name, else the break and the
    // indent of an element, after a comma unless it is the first.
    void element() {
        if (keyed_) {
            keyed_ = false;
            return;
        }
        if (open_.empty()) return;
        if (sink_ && text_.size() >= PIECE) pass_on();
        text_ += open_.back() ? ",\n" : "\n";
        open_.back() = true;
        text_.append(open_.size() * 4, ' ');
    }
    void begin(char bracket) {
        element();
        text_ += bracket;
        open_.push_back(false);
    }
    // A filled object or array closes on a line of its own; an empty one
    // right after its opening, "{}" and "[]".
    void end(char bracket) {
        const bool filled = open_.back();
        open_.pop_back();
        if (filled) {
            text_ += '\n';
            text_.append(open_.size() * 4, ' ');
        }
        text_ += bracket;
    }

    std::string& text_;
    const Sink* sink_;
    nlohmann::detail::serializer<ordered_json> values_;
    std::vector<bool> open_;  // for each object or array open, whether it holds an element yet
    bool keyed_ = false;      // a member's name is written, its value is next
};

void write_rational_time(JsonWriter& out, double frames, double rate) {
    out.begin_object();
    out.key("OTIO_SCHEMA").value("RationalTime.1");
    out.key("rate").value(rate);
    out.key("value").value(frames);
    out.end_object();
}

void write_time_range(JsonWriter& out, double start, double duration, double rate) {
    out.begin_object();
    out.key("OTIO_SCHEMA").value("TimeRange.1");
    out.key("start_time");
    write_rational_time(out, start, rate);
    out.key("duration");
    write_rational_time(out, duration, rate);
    out.end_object();
}

// The fields every item (stack, track, gap, clip) opens with, up to its
// metadata, which the caller writes next.
void begin_item(JsonWriter& out, const char* schema) {
    out.begin_object();
    out.key("OTIO_SCHEMA").value(schema);
    out.key("metadata");
}

// The fields every item closes its opening with after its name: its range,
// no effects and no markers, enabled.
void write_item_defaults(JsonWriter& out) {
    out.key("effects").begin_array();
    out.end_array();
    out.key("markers").begin_array();
    out.end_array();
    out.key("enabled").value(true);
}

}  // namespace

std::string file_url(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    absolute = absolute.lexically_normal();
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

namespace {

// One clip of one channel of one recording.
struct Clip {
    std::size_t file = 0;          // index into the files
    std::size_t number = 0;        // its track number
    std::size_t file_channel = 0;  // 1-based: the first of the file's channels of that number
    double start = 0.0;            // frames of the time of day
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

// One track number's lanes and the name its tracks go by.
struct NumberedTrack {
    std::size_t number = 0;
    std::string name;
    std::vector<Lane> lanes;
};

// The recordings the records come from, in order: every file given, and one
// made from the records for a record whose file is not among them. A record
// belongs to the file of its name, the key the CSV and the JSON give it.
struct KeyedFiles {
    std::vector<TimelineFile> files;
    std::unordered_map<std::string_view, std::size_t> index;  // by name, into files
};

KeyedFiles files_of(const std::vector<TimelineFile>& given, const std::vector<const DropoutRecord*>& records) {
    KeyedFiles keyed;
    keyed.files = given;
    // The keys point into given and records, which outlive the lookup, never
    // into files, which grows.
    keyed.index.reserve(given.size());
    for (std::size_t f = 0; f < given.size(); ++f) keyed.index.emplace(given[f].file, f);
    for (const DropoutRecord* record : records) {
        auto found = keyed.index.find(record->file);
        if (found == keyed.index.end()) {
            keyed.files.push_back(timeline_file_of(*record));
            found = keyed.index.emplace(std::string_view(record->file), keyed.files.size() - 1).first;
        }
        TimelineFile& file = keyed.files[found->second];
        if (found->second >= given.size()) file.frames = std::max(file.frames, record->end_frame);
        const auto has_channel = [&](const TimelineChannel& c) { return c.number == record->channel_index; };
        if (std::none_of(file.channels.begin(), file.channels.end(), has_channel))
            file.channels.push_back(TimelineChannel{record->channel_index, record->track_name});
    }
    return keyed;
}

// The timeline laid out: every channel of every recording a clip at its time
// of day, with its markers, on the lanes of its track number.
struct TimelineLayout {
    KeyedFiles keyed;
    std::vector<Clip> clips;
    double global_start = 0.0;
    std::vector<NumberedTrack> tracks;  // by number
};

// Every channel of every recording is a clip, at its time of day; the names
// each track number goes by are gathered into names.
std::vector<Clip> clips_of(const std::vector<TimelineFile>& files, const FrameRate& rate,
                           std::map<std::size_t, std::vector<const std::string*>>& names) {
    std::vector<Clip> clips;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const TimelineFile& file = files[f];
        const TimeBase time{file.sample_rate, file.time_reference, rate};
        const double start = timecode_frames(time.seconds(0), rate);
        const double end = timecode_frames(time.seconds(file.frames), rate);
        for (const TimelineChannel& channel : file.channels) {
            std::size_t file_channel = 1;
            while (file.channels[file_channel - 1].number != channel.number) ++file_channel;
            clips.push_back(Clip{f, channel.number, file_channel, start, end, {}});
            names[channel.number].push_back(&channel.track_name);
        }
    }
    return clips;
}

// Each record a marker on the clip of its file and channel, by start.
void place_markers(std::vector<Clip>& clips, const KeyedFiles& keyed,
                   const std::vector<const DropoutRecord*>& records) {
    std::vector<std::size_t> first_clip(keyed.files.size() + 1, clips.size());  // each file's clips follow one another
    for (std::size_t c = clips.size(); c-- > 0;) first_clip[clips[c].file] = c;
    for (const DropoutRecord* record : records) {
        const std::size_t f = keyed.index.at(record->file);
        for (std::size_t c = first_clip[f]; c < first_clip[f] + keyed.files[f].channels.size(); ++c) {
            if (clips[c].number == record->channel_index) {
                clips[c].markers.push_back(record);
                break;
            }
        }
    }
    for (Clip& clip : clips)
        std::stable_sort(clip.markers.begin(), clip.markers.end(), [](const DropoutRecord* a, const DropoutRecord* b) {
            return a->first_frame < b->first_frame;
        });
}

// A number's clips, by start, each on the first lane free at its start. The
// clips come by start, so a lane once free stays free for the clips after
// it: the busy lanes wait by their end, the free ones by their number.
std::vector<Lane> lanes_of(std::vector<const Clip*> mine, double global_start) {
    std::stable_sort(mine.begin(), mine.end(), [](const Clip* a, const Clip* b) { return a->start < b->start; });
    std::vector<Lane> lanes(1, Lane{global_start, {}});
    using Busy = std::pair<double, std::size_t>;  // end, lane
    std::priority_queue<Busy, std::vector<Busy>, std::greater<>> busy;
    std::set<std::size_t> free = {0};
    for (const Clip* clip : mine) {
        while (!busy.empty() && busy.top().first <= clip->start) {
            free.insert(busy.top().second);
            busy.pop();
        }
        std::size_t lane = lanes.size();
        if (free.empty()) {
            lanes.push_back(Lane{global_start, {}});
        } else {
            lane = *free.begin();
            free.erase(free.begin());
        }
        lanes[lane].clips.push_back(clip);
        lanes[lane].end = clip->end;
        busy.emplace(clip->end, lane);
    }
    return lanes;
}

// The track numbers, 1 up to the highest filled in, each with its lanes and
// the name all its channels share (else "Ch N").
std::vector<NumberedTrack> tracks_of(const std::vector<Clip>& clips,
                                     const std::map<std::size_t, std::vector<const std::string*>>& names,
                                     double global_start) {
    std::map<std::size_t, std::vector<const Clip*>> by_number;
    if (!names.empty())
        for (std::size_t n = 1; n <= std::min(names.rbegin()->first, TRACKS_FILLED_UP_TO); ++n) by_number[n];
    for (const Clip& clip : clips) by_number[clip.number].push_back(&clip);
    std::vector<NumberedTrack> tracks;
    tracks.reserve(by_number.size());
    for (auto& [number, mine] : by_number) {
        const auto found = names.find(number);
        const bool one_name = found != names.end() &&
                              std::all_of(found->second.begin(), found->second.end(),
                                          [&](const std::string* name) { return *name == *found->second.front(); });
        tracks.push_back(NumberedTrack{number,
                                       one_name ? escape_controls(*found->second.front()) : channel_label(number),
                                       lanes_of(std::move(mine), global_start)});
    }
    return tracks;
}

TimelineLayout timeline_layout(const std::vector<TimelineFile>& given_files,
                               const std::vector<const DropoutRecord*>& records, const FrameRate& rate) {
    TimelineLayout layout;
    layout.keyed = files_of(given_files, records);
    std::map<std::size_t, std::vector<const std::string*>> names;  // the names each track number goes by
    layout.clips = clips_of(layout.keyed.files, rate, names);
    place_markers(layout.clips, layout.keyed, records);
    for (std::size_t i = 0; i < layout.clips.size(); ++i)
        if (i == 0 || layout.clips[i].start < layout.global_start) layout.global_start = layout.clips[i].start;
    layout.tracks = tracks_of(layout.clips, names, layout.global_start);
    return layout;
}

// What every clip of a file shows of it, made once per file.
struct ClipTexts {
    std::string name;    // the file as the log names it
    std::string take;    // empty: none
    std::string source;  // the file's own name
    std::string url;
};

class TimelineWriter {
public:
    TimelineWriter(JsonWriter& out, const TimelineLayout& layout, const FrameRate& rate)
        : out_(out), layout_(layout), frame_rate_(rate), rate_(otio_rate(rate)), texts_(layout.keyed.files.size()) {}

    void write(const std::string& title) {
        out_.begin_object();
        out_.key("OTIO_SCHEMA").value("Timeline.1");
        out_.key("metadata").begin_object();
        out_.key("gapwarden").begin_object();
        out_.key("frame_rate").value(frame_rate_.label());
        out_.end_object();
        out_.end_object();
        out_.key("name").value(escape_controls(title));
        out_.key("global_start_time");
        write_rational_time(out_, layout_.global_start, rate_);
        out_.key("tracks");
        begin_item(out_, "Stack.1");
        out_.begin_object();
        out_.end_object();
        out_.key("name").value("tracks");
        out_.key("source_range").null();
        write_item_defaults(out_);
        out_.key("children").begin_array();
        for (const NumberedTrack& track : layout_.tracks) write_track(track, 1);
        for (const NumberedTrack& track : layout_.tracks)
            for (std::size_t l = 1; l < track.lanes.size(); ++l) write_track(track, l + 1);
        out_.end_array();
        out_.end_object();
        out_.end_object();
    }

private:
    void write_track(const NumberedTrack& track, std::size_t lane_number) {
        begin_item(out_, "Track.1");
        out_.begin_object();
        out_.key("gapwarden").begin_object();
        out_.key("channel").value(track.number);
        if (lane_number > 1) out_.key("lane").value(lane_number);
        out_.end_object();
        out_.end_object();
        out_.key("name").value(lane_number > 1 ? track.name + " (" + std::to_string(lane_number) + ")" : track.name);
        out_.key("source_range").null();
        write_item_defaults(out_);
        out_.key("kind").value("Audio");
        out_.key("children").begin_array();
        double at = layout_.global_start;
        for (const Clip* clip : track.lanes[lane_number - 1].clips) {
            if (clip->start > at) write_gap(clip->start - at);
            write_clip(*clip);
            at = clip->end;
        }
        out_.end_array();
        out_.end_object();
    }

    void write_gap(double frames) {
        begin_item(out_, "Gap.1");
        out_.begin_object();
        out_.end_object();
        out_.key("name").value("");
        out_.key("source_range");
        write_time_range(out_, 0.0, frames, rate_);
        write_item_defaults(out_);
        out_.end_object();
    }

    const ClipTexts& texts_of(std::size_t f) {
        ClipTexts& texts = texts_[f];
        if (!texts.url.empty()) return texts;
        const TimelineFile& file = layout_.keyed.files[f];
        texts.name = escape_controls(file.file);
        texts.take = escape_controls(file.take);
        texts.source = escape_controls(file.source.filename().string());
        texts.url = file_url(file.source);
        return texts;
    }

    void write_clip(const Clip& clip) {
        const ClipTexts& texts = texts_of(clip.file);
        begin_item(out_, "Clip.1");
        out_.begin_object();
        out_.key("gapwarden").begin_object();
        out_.key("file").value(texts.name);
        out_.key("channel").value(clip.number);
        out_.key("file_channel").value(clip.file_channel);
        out_.key("take");
        if (texts.take.empty())
            out_.null();
        else
            out_.value(texts.take);
        out_.end_object();
        out_.end_object();
        out_.key("name").value(texts.name);
        out_.key("source_range");
        write_time_range(out_, clip.start, clip.end - clip.start, rate_);
        out_.key("effects").begin_array();
        out_.end_array();
        out_.key("markers").begin_array();
        for (const DropoutRecord* record : clip.markers) write_marker(*record);
        out_.end_array();
        out_.key("enabled").value(true);
        out_.key("media_reference").begin_object();
        out_.key("OTIO_SCHEMA").value("ExternalReference.1");
        out_.key("metadata").begin_object();
        out_.end_object();
        out_.key("name").value(texts.source);
        out_.key("available_range");
        write_time_range(out_, clip.start, clip.end - clip.start, rate_);
        out_.key("available_image_bounds").null();
        out_.key("target_url").value(texts.url);
        out_.end_object();
        out_.end_object();
    }

    void write_marker(const DropoutRecord& record) {
        const double start = timecode_frames(record.start_time(), frame_rate_);
        const double end = timecode_frames(record.end_time(), frame_rate_);
        out_.begin_object();
        out_.key("OTIO_SCHEMA").value("Marker.2");
        out_.key("metadata").begin_object();
        out_.end_object();
        out_.key("name").value(marker_name(record));
        out_.key("color").value(marker_colour(record.kind).otio);
        out_.key("comment").value(marker_comment(record));
        out_.key("marked_range");
        write_time_range(out_, start, end - start, rate_);
        out_.end_object();
    }

    JsonWriter& out_;
    const TimelineLayout& layout_;
    const FrameRate& frame_rate_;
    double rate_;  // as OpenTimelineIO counts it
    std::vector<ClipTexts> texts_;
};

// The timeline's text, kept whole in text or, with a sink, handed to it in
// pieces as it is made.
}  // namespace

void write_otio_timeline(std::string& text, const std::function<void(std::string_view)>* sink,
                         const std::vector<TimelineFile>& files, const std::vector<const DropoutRecord*>& records,
                         const std::string& title, const FrameRate& rate) {
    const TimelineLayout layout = timeline_layout(files, records, rate);
    // About a kilobyte and a half for each marker and two for each clip,
    // so that the text seldom grows while it is written; a piece and some.
    text.reserve(sink ? (std::size_t{1} << 20) + 65536 : 4096 + layout.clips.size() * 2048 + records.size() * 1536);
    JsonWriter out(text, sink);
    TimelineWriter(out, layout, rate).write(title);
    text += '\n';
    out.finish();
}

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

TimelineFile timeline_file_of(const DropoutRecord& record) {
    TimelineFile file;
    file.file = record.file;
    file.source = record.source;
    file.sample_rate = record.time.sample_rate;
    file.time_reference = record.time.time_reference;
    file.timecode_rate = record.time.timecode_rate;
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

}  // namespace gapwarden
