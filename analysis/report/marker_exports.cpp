// Writing the dropouts as OpenTimelineIO, EDL markers, Avid markers and Audacity labels.
#include "analysis/report/marker_exports.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include <queue>

#include "analysis/report/csv_report.h"
#include "analysis/report/report_save.h"
#include "analysis/text/ascii_text.h"
#include "analysis/text/number_text.h"
#include "analysis/text/utf8_text.h"
#include "analysis/wav/file_access.h"

namespace gapwarden {

namespace {

using nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Texts and rates every format shares.

// Records a list is made of, in its order, none copied.
using Marked = std::vector<const DropoutRecord*>;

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

// The records a marker export writes, in their order: every one but those
// the user marked as false alarms.
Marked marked(const std::vector<DropoutRecord>& records) {
    Marked kept;
    kept.reserve(records.size());
    for (const DropoutRecord& record : records)
        if (record.review != ReviewMark::false_alarm) kept.push_back(&record);
    return kept;
}

// The one rate a list of markers counts at; refused when the records count
// at several, since an EDL or a marker list states one rate for all.
FrameRate common_rate(const Marked& records, const char* list) {
    std::vector<FrameRate> rates;
    for (const DropoutRecord* record : records) add_rate(rates, record->time.timecode_rate);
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
void write_timeline(std::string& text, const JsonWriter::Sink* sink, const std::vector<TimelineFile>& files,
                    const std::vector<DropoutRecord>& given, const std::string& title, const FrameRate& rate) {
    const std::vector<const DropoutRecord*> records = marked(given);
    const TimelineLayout layout = timeline_layout(files, records, rate);
    // About a kilobyte and a half for each marker and two for each clip,
    // so that the text seldom grows while it is written; a piece and some.
    text.reserve(sink ? (std::size_t{1} << 20) + 65536 : 4096 + layout.clips.size() * 2048 + records.size() * 1536);
    JsonWriter out(text, sink);
    TimelineWriter(out, layout, rate).write(title);
    text += '\n';
    out.finish();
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

namespace {

// What a marker calls its kind: "dropout", "clipping", "write gap", "held sample".
std::string kind_word(FindingKind kind) {
    switch (kind) {
        case FindingKind::dropout: return "dropout";
        case FindingKind::clipping: return "clipping";
        case FindingKind::write_gap: return "write gap";
        case FindingKind::held_sample: return "held sample";
    }
    return "dropout";
}

}  // namespace

MarkerColour marker_colour(FindingKind kind) {
    switch (kind) {
        case FindingKind::dropout: break;
        case FindingKind::clipping: return {"YELLOW", "YELLOW", "ResolveColorYellow", "yellow"};
        case FindingKind::write_gap: return {"MAGENTA", "MAGENTA", "ResolveColorFuchsia", "magenta"};
        case FindingKind::held_sample: return {"CYAN", "CYAN", "ResolveColorCyan", "cyan"};
    }
    return {"RED", "RED", "ResolveColorRed", "red"};
}

std::string marker_name(const DropoutRecord& record) {
    return escape_controls(record.track_name) + " " + kind_word(record.kind) +
           (record.review == ReviewMark::reviewed ? ", reviewed" : "");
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

std::string otio_timeline_text(const std::vector<TimelineFile>& files, const std::vector<DropoutRecord>& records,
                               const std::string& title, const FrameRate& rate) {
    std::string text;
    write_timeline(text, nullptr, files, records, title, rate);
    return text;
}

namespace {

// A text for an EDL line: ASCII only, and '|', which separates the marker's
// fields in the comment, made '/'.
std::string edl_text(const std::string& text) {
    std::string ascii = ascii_approximation(text);
    std::replace(ascii.begin(), ascii.end(), '|', '/');
    return ascii;
}

// The order of the lists that editing programs read by time: by the start's
// frame in the day of timecodes, then by track number, then by file.
struct TimedRecord {
    double start = 0.0;  // frames in the day
    const DropoutRecord* record = nullptr;
};

std::vector<TimedRecord> by_time_of_day(const Marked& records) {
    std::vector<TimedRecord> timed;
    timed.reserve(records.size());
    for (const DropoutRecord* record : records)
        timed.push_back({timecode_frames_in_day(record->start_time(), record->time.timecode_rate), record});
    std::stable_sort(timed.begin(), timed.end(), [](const TimedRecord& a, const TimedRecord& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.record->channel_index != b.record->channel_index)
            return a.record->channel_index < b.record->channel_index;
        return a.record->file < b.record->file;
    });
    return timed;
}

std::string wrapped_tc(double seconds, const FrameRate& rate) { return format_tc_in_day(seconds, rate); }

// The dropouts of one kind that start on one frame: one event, as long as
// the longest, its name listing their tracks.
struct EdlEvent {
    std::string name;
    std::string comment;
    const DropoutRecord* first = nullptr;
    const DropoutRecord* longest = nullptr;
};

// The name of the event of timed[i, j): "Boom, Lav dropout", with how many
// of them the user marked reviewed.
std::string edl_event_name(const std::vector<TimedRecord>& timed, std::size_t i, std::size_t j,
                           const std::vector<std::string>& tracks) {
    if (j - i == 1) return marker_name(*timed[i].record);
    std::size_t reviewed = 0;
    for (std::size_t k = i; k < j; ++k) reviewed += timed[k].record->review == ReviewMark::reviewed ? 1u : 0u;
    std::string name;
    for (const std::string& track : tracks) name += (name.empty() ? "" : ", ") + track;
    name += " " + kind_word(timed[i].record->kind);
    if (reviewed == j - i)
        name += ", reviewed";
    else if (reviewed > 0)
        name += ", " + std::to_string(reviewed) + " of " + std::to_string(j - i) + " reviewed";
    return name;
}

// The event that starts at timed[i]; next is the first record after it.
EdlEvent edl_event(const std::vector<TimedRecord>& timed, std::size_t i, std::size_t& next) {
    EdlEvent event;
    event.first = event.longest = timed[i].record;
    std::vector<std::string> tracks;
    std::size_t j = i;
    for (; j < timed.size() && timed[j].start == timed[i].start && timed[j].record->kind == timed[i].record->kind;
         ++j) {
        const DropoutRecord& record = *timed[j].record;
        if (record.end_time() > event.longest->end_time()) event.longest = &record;
        std::string track = escape_controls(record.track_name);
        if (std::find(tracks.begin(), tracks.end(), track) == tracks.end()) tracks.push_back(std::move(track));
        event.comment += (event.comment.empty() ? "" : "; ") + marker_comment(record);
    }
    event.name = edl_text(edl_event_name(timed, i, j, tracks));
    next = j;
    return event;
}

// Event, reel, channel, transition, source in and out, record in and out: a
// cut of reel 001 laid where the dropouts sit in the day; then the locator
// and the marker's fields, on comment lines.
void write_edl_event(std::string& out, std::size_t number, const EdlEvent& event, const FrameRate& rate) {
    const std::string start = wrapped_tc(event.first->start_time(), rate);
    const std::string end = wrapped_tc(event.longest->end_time(), rate);
    const double frames =
        timecode_frames(event.longest->end_time(), rate) - timecode_frames(event.first->start_time(), rate);
    const std::uint64_t duration = frames >= 1.0 ? static_cast<std::uint64_t>(frames) : 1;
    out +=
        "\n" + three_digits(number) + "  001      V     C        " + start + " " + end + " " + start + " " + end + "\n";
    const MarkerColour colour = marker_colour(event.first->kind);
    out += "* LOC: " + start + " " + colour.edl + " " + event.name + "\n";
    out += "* " + edl_text(event.comment) + " |C:" + colour.resolve + " |M:" + event.name +
           " |D:" + std::to_string(duration) + "\n";
}

std::vector<std::string> edl_lists(const Marked& records, const std::string& title) {
    const FrameRate rate = common_rate(records, "An EDL");
    // Each list numbers its events from 001 to EDL_MAX_EVENTS; the events
    // past that go on in the next list, titled "{title} (2)" and so on.
    std::vector<std::string> lists;
    const auto open_list = [&] {
        const std::string part = lists.empty() ? "" : " (" + std::to_string(lists.size() + 1) + ")";
        lists.push_back("TITLE: " + edl_text(title) + part + "\n");
        lists.back() += rate.drop_frame() ? "FCM: DROP FRAME\n" : "FCM: NON-DROP FRAME\n";
    };
    open_list();
    const std::vector<TimedRecord> timed = by_time_of_day(records);
    std::size_t event = 0;
    for (std::size_t i = 0; i < timed.size();) {
        if (event == EDL_MAX_EVENTS) {
            open_list();
            event = 0;
        }
        std::size_t next = i;
        write_edl_event(lists.back(), ++event, edl_event(timed, i, next), rate);
        i = next;
    }
    return lists;
}

std::string avid_text(const Marked& records) {
    const FrameRate rate = common_rate(records, "An Avid marker list");
    std::string out;
    out.reserve(records.size() * 96);
    for (const TimedRecord& timed : by_time_of_day(records)) {
        const DropoutRecord& record = *timed.record;
        // escape_controls leaves no tab or line break in a name.
        // A write gap, on every channel, is marked on the first track.
        out += "Gapwarden\t" + wrapped_tc(record.start_time(), rate) + "\tA" +
               std::to_string(std::max<std::size_t>(record.channel_index, 1)) + "\t" + marker_colour(record.kind).avid +
               "\t" + marker_name(record) + ": " + marker_comment(record) + "\t" +
               std::to_string(duration_frames(record)) + "\r\n";
    }
    return out;
}

}  // namespace

std::vector<std::string> edl_marker_lists(const std::vector<DropoutRecord>& given, const std::string& title) {
    return edl_lists(marked(given), title);
}

std::string avid_markers_text(const std::vector<DropoutRecord>& given) { return avid_text(marked(given)); }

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
    names.reserve(files.size());
    for (const std::string& file : files) {
        std::string name = stems[lower_ascii(stem(file))] > 1 ? whole_path(file) : stem(file);
        if (name.empty() || name == "." || name == "..") name = "recording";
        names.push_back(std::move(name));
    }
    // A name that stands twice is numbered from its second time on, with the
    // first number that no other file's name already is ("b (2)" may be a
    // recording's own name), in any letter case.
    std::set<std::string> taken;
    for (const std::string& name : names) taken.insert(lower_ascii(name));
    std::set<std::string> given;
    for (std::string& name : names) {
        if (given.insert(lower_ascii(name)).second) continue;
        std::string numbered;
        for (std::size_t n = 2;; ++n) {
            numbered = name + " (" + std::to_string(n) + ")";
            if (taken.insert(lower_ascii(numbered)).second) break;
        }
        given.insert(lower_ascii(numbered));
        name = std::move(numbered);
    }
    for (std::string& name : names) name += ".labels.txt";
    return names;
}

}  // namespace

std::vector<LabelFile> audacity_label_files(const std::vector<DropoutRecord>& given) {
    // By the recordings' names, so that the table's order changes no name.
    std::map<std::string_view, std::vector<const DropoutRecord*>> by_file;
    for (const DropoutRecord* record : marked(given)) by_file[record->file].push_back(record);
    std::vector<std::string> files;
    files.reserve(by_file.size());
    for (const auto& [file, list] : by_file) files.emplace_back(file);
    const std::vector<std::string> names = label_file_names(files);
    std::vector<LabelFile> out;
    out.reserve(files.size());
    std::size_t f = 0;
    for (auto& [file, list] : by_file) {
        std::stable_sort(list.begin(), list.end(), [](const DropoutRecord* a, const DropoutRecord* b) {
            return a->first_frame != b->first_frame ? a->first_frame < b->first_frame
                                                    : a->channel_index < b->channel_index;
        });
        LabelFile label{names[f++], {}};
        for (const DropoutRecord* record : list)
            label.text += label_seconds(record->first_frame, record->time.sample_rate) + "\t" +
                          label_seconds(record->end_frame, record->time.sample_rate) + "\t" + label_text(*record) +
                          "\n";
        out.push_back(std::move(label));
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
    std::vector<NamedReport> set;
    set.reserve(files.size());
    for (const LabelFile& file : files) set.push_back(NamedReport{file.name, file.text});
    return save_report_set(folder, set);
}

// ---------------------------------------------------------------------------
// The table of export formats.

namespace {

// A rate as a file name takes it: "25", "23.976", "29.97DF".
std::string rate_tag(const FrameRate& rate) {
    std::string text = FrameRate(rate.typed(), false).label();
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return rate.drop_frame() ? text + "DF" : text;
}

// The records of each rate, in the order the rates first appear; one group
// holding every record (none copied) when they count alike.
struct RateGroups {
    std::vector<FrameRate> rates;
    std::vector<Marked> records;  // empty when there is one rate
};

RateGroups rate_groups(const Marked& all) {
    RateGroups groups;
    for (const DropoutRecord* record : all) add_rate(groups.rates, record->time.timecode_rate);
    if (groups.rates.size() < 2) return groups;
    groups.records.resize(groups.rates.size());
    for (const DropoutRecord* record : all)
        for (std::size_t r = 0; r < groups.rates.size(); ++r)
            if (groups.rates[r].counts_like(record->time.timecode_rate)) {
                groups.records[r].push_back(record);
                break;
            }
    return groups;
}

// The pieces of one rate's lists: the first tagged by the rate (nothing
// for the scan's one rate), each further part by its number after it
// ("2", "29.97DF.2").
void add_parts(ExportMade& made, const std::string& rate, std::vector<std::string> lists) {
    if (lists.size() > 1) made.parted = true;
    for (std::size_t p = 0; p < lists.size(); ++p) {
        std::string tag = rate;
        if (p > 0) tag += (tag.empty() ? "" : ".") + std::to_string(p + 1);
        made.pieces.push_back({std::move(tag), std::move(lists[p])});
    }
}

// A list of one rate per file: the one list, or one per rate, tagged; a
// list too long for one file goes on in further parts.
ExportMade per_rate(const ExportScan& scan, std::vector<std::string> (*write)(const Marked&, const std::string&)) {
    ExportMade made;
    // The rates of the dropouts the list holds: a rate of false alarms only
    // gives no file.
    const Marked records = marked(scan.records);
    const RateGroups groups = rate_groups(records);
    if (groups.records.empty()) {
        add_parts(made, "", write(records, scan.title));
        return made;
    }
    made.rates = rate_list(groups.rates);
    for (std::size_t r = 0; r < groups.rates.size(); ++r)
        add_parts(made, rate_tag(groups.rates[r]), write(groups.records[r], scan.title));
    return made;
}

ExportMade make_csv(const ExportScan& scan, bool to_terminal) {
    // The report of the dropouts alone, whatever else the rows hold.
    std::vector<const DropoutRecord*> dropouts;
    dropouts.reserve(scan.records.size());
    for (const DropoutRecord& record : scan.records)
        if (record.kind == FindingKind::dropout) dropouts.push_back(&record);
    std::ostringstream text;
    write_csv_report(text, dropouts, to_terminal ? NameText::escaped : NameText::raw);
    ExportMade made;
    made.pieces.push_back({"", std::move(text).str()});
    return made;
}

ExportMade make_findings_csv(const ExportScan& scan, bool to_terminal) {
    std::ostringstream text;
    write_findings_csv(text, scan.records, to_terminal ? NameText::escaped : NameText::raw);
    return ExportMade{{{"", text.str()}}, {}, {}};
}

ExportMade make_otio(const ExportScan& scan, bool) {
    const TimelineRate rate = timeline_rate(scan.files, scan.records);
    ExportMade made;
    made.pieces.push_back({"", otio_timeline_text(scan.files, scan.records, scan.title, rate.rate)});
    if (rate.warning) made.warnings.push_back(*rate.warning);
    return made;
}

std::vector<std::string> write_otio(const ExportScan& scan, const std::function<void(std::string_view)>& put) {
    const TimelineRate rate = timeline_rate(scan.files, scan.records);
    std::string piece;
    write_timeline(piece, &put, scan.files, scan.records, scan.title, rate.rate);
    if (rate.warning) return {*rate.warning};
    return {};
}

ExportMade make_edl(const ExportScan& scan, bool) { return per_rate(scan, edl_lists); }

ExportMade make_avid(const ExportScan& scan, bool) {
    return per_rate(
        scan, [](const Marked& records, const std::string&) { return std::vector<std::string>{avid_text(records)}; });
}

ExportMade make_labels(const ExportScan& scan, bool) { return ExportMade{audacity_label_files(scan.records), {}, {}}; }

// Whether the target is a file name a split may put files beside.
bool names_a_file(const std::filesystem::path& target) {
    try {
        const WriteTarget found = inspect_write_target(target);
        return found.kind == WriteTarget::Kind::regular || found.kind == WriteTarget::Kind::absent;
    } catch (const std::system_error&) {
        return false;
    }
}

std::string joined_names(const std::vector<std::filesystem::path>& paths) {
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i)
        text += (i == 0 ? "" : i + 1 == paths.size() ? " and " : ", ") + paths[i].string();
    return text;
}

}  // namespace

const std::vector<ExportFormat>& export_formats() {
    static const std::vector<ExportFormat> formats = {
        {"--csv", "write the CSV report to FILE, or to standard output for -", "CSV report", "Save Dropout Report",
         "dropout_report.csv", "csv", "CSV files (*.csv)", "row(s)", "CSV report", ExportTarget::file, false, false,
         true, make_csv, nullptr},
        {"--otio",
         "write an OpenTimelineIO timeline of every scanned take, with a marker per dropout, to FILE, or to standard "
         "output for -",
         "OpenTimelineIO timeline", "Save OpenTimelineIO Timeline", "dropouts.otio", "otio",
         "OpenTimelineIO files (*.otio)", "marker(s)", "timeline", ExportTarget::file, true, false, false, make_otio,
         write_otio},
        {"--edl",
         "write the dropouts as EDL marker events (CMX 3600) to FILE, or to standard output for -; files at "
         "different frame rates give one EDL per rate, NAME.RATE.edl",
         "EDL markers", "Save EDL Markers", "dropout_markers.edl", "edl", "EDL files (*.edl)", "marker(s)", "EDL",
         ExportTarget::file, true, true, false, make_edl, nullptr},
        {"--avid-markers",
         "write the dropouts as an Avid marker list to FILE, or to standard output for -; files at different frame "
         "rates give one list per rate, NAME.RATE.txt",
         "Avid markers", "Save Avid Markers", "dropout_markers.txt", "txt", "Text files (*.txt)", "marker(s)",
         "Avid marker list", ExportTarget::file, true, true, false, make_avid, nullptr},
        {"--audacity-labels", "write one Audacity label file per recording with dropouts into the folder DIR",
         "Audacity labels", "Select a Folder for the Audacity Labels", "", "", "", "label file(s)", "label files",
         ExportTarget::folder, true, false, false, make_labels, nullptr},
        {"--faults-csv",
         "write every finding, dropouts, clipping, write gaps and held samples, with its kind to FILE (- for standard "
         "output)",
         "Findings CSV (every kind)", "Save Findings Report", "findings.csv", "csv", "CSV files (*.csv)", "finding(s)",
         "findings CSV", ExportTarget::file, false, false, false, make_findings_csv, nullptr},
    };
    return formats;
}

const ExportFormat* export_format(std::string_view option) {
    for (const ExportFormat& format : export_formats())
        if (option == format.option) return &format;
    return nullptr;
}

std::filesystem::path rate_file_name(const std::filesystem::path& target, const std::string& tag) {
    if (tag.empty()) return target;
    std::filesystem::path name = target.stem();
    name += "." + tag;
    name += target.extension();
    return target.parent_path() / name;
}

std::string split_reason(const ExportFormat& format, const ExportMade& made) {
    const std::string list = std::string("one ") + format.list_name;
    if (made.rates.empty()) return list + " per " + std::to_string(EDL_MAX_EVENTS) + " events";
    return list + " per frame rate" + (made.parted ? " and per " + std::to_string(EDL_MAX_EVENTS) + " events" : "");
}

std::string one_file_per_rate_refusal(const ExportFormat& format, const ExportMade& made) {
    const std::string why = made.rates.empty()
                                ? std::string("the dropouts make more events than the ") +
                                      std::to_string(EDL_MAX_EVENTS) + " one " + format.list_name + " numbers"
                                : "the dropouts' files run at " + made.rates;
    return why + ": " + split_reason(format, made) + " needs a file name";
}

namespace {

// Where a target leads: the file a link leads to, "." and ".." resolved.
std::filesystem::path resolved(const std::string& target) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(target, ec), ec);
    return ec ? std::filesystem::absolute(target, ec).lexically_normal() : path;
}

std::string named(const ReportTarget& each) { return each.option + " " + each.target; }

// A target as the clash check compares it: where it leads, and whether it
// is looked at at all (a file report to a device or a pipe is not).
struct ResolvedTarget {
    const ReportTarget* report;
    std::filesystem::path path;
};

std::vector<ResolvedTarget> resolved_targets(const std::vector<ReportTarget>& targets, ExportTarget kind) {
    std::vector<ResolvedTarget> found;
    for (const ReportTarget& each : targets) {
        if (each.kind != kind || each.target.empty() || each.target == "-") continue;
        if (kind == ExportTarget::file && !names_a_file(each.target)) continue;
        found.push_back({&each, resolved(each.target)});
    }
    return found;
}

bool among_labels(const std::filesystem::path& file, const std::filesystem::path& folder) {
    return file.parent_path() == folder && ends_with_ignoring_case(file.filename().string(), ".labels.txt");
}

// What a file of a split (one per rate, or a further part) would write over
// among others: "the file of --csv m.25.edl", or nothing.
std::optional<std::string> split_file_taken(const std::filesystem::path& file,
                                            const std::vector<ReportTarget>& others) {
    const std::filesystem::path path = resolved(file.string());
    for (const ResolvedTarget& other : resolved_targets(others, ExportTarget::file))
        if (other.path == path) return "the file of " + named(*other.report);
    for (const ResolvedTarget& other : resolved_targets(others, ExportTarget::folder))
        if (among_labels(path, other.path)) return "among the label files " + named(*other.report) + " writes";
    return std::nullopt;
}

// Saves a format's several files (one per rate, or a list's further parts)
// beside target, each checked before any is written; adds what it wrote and
// the note that says why to saved.
void save_split(const ExportFormat& format, const ExportMade& made, const std::filesystem::path& target,
                const std::vector<ReportTarget>& others, ExportSaved& saved) {
    if (!names_a_file(target))
        throw std::runtime_error(target.string() + ": " + one_file_per_rate_refusal(format, made) + ".");
    std::vector<std::filesystem::path> targets;
    for (const ExportPiece& piece : made.pieces) targets.push_back(rate_file_name(target, piece.name));
    // Every one first: a refusal leaves none of them written.
    for (const std::filesystem::path& each : targets) {
        if (const std::optional<std::string> taken = split_file_taken(each, others))
            throw std::runtime_error(std::string(format.option) + " " + target.string() + ": " +
                                     split_reason(format, made) + " would write " + each.string() + ", " + *taken +
                                     "; none of them was written: give " + format.option + " another name.");
        check_report_target(each);
    }
    for (std::size_t i = 0; i < targets.size(); ++i) save_report(targets[i], [&](bool) { return made.pieces[i].text; });
    if (!made.rates.empty())
        saved.notes.push_back("The dropouts' files run at different frame rates (" + made.rates + "): one " +
                              format.list_name + " per rate" +
                              (made.parted ? " and per " + std::to_string(EDL_MAX_EVENTS) + " events" : "") + ", " +
                              joined_names(targets) + ".");
    else
        saved.notes.push_back("The dropouts make more events than the " + std::to_string(EDL_MAX_EVENTS) + " one " +
                              format.list_name + " numbers: " + split_reason(format, made) + ", " +
                              joined_names(targets) + ".");
    saved.written = targets;
}

}  // namespace

ExportSaved save_export(const ExportFormat& format, const ExportScan& scan, const std::filesystem::path& target,
                        const std::vector<ReportTarget>& others) {
    ExportSaved saved;
    if (format.target == ExportTarget::folder) {
        check_label_folder(target);
        const ExportMade made = format.make(scan, false);
        std::vector<NamedReport> set;
        set.reserve(made.pieces.size());
        for (const ExportPiece& piece : made.pieces) set.push_back(NamedReport{piece.name, piece.text});
        saved.written = save_report_set(target, set);
        saved.notes = made.warnings;
        return saved;
    }
    check_report_target(target);
    if (format.write) {
        // Written to the file as it is made, never held whole.
        save_report_written(target, [&](const ReportPut& put, bool to_terminal) {
            if (!to_terminal) {
                saved.notes = format.write(scan, put);
                return;
            }
            ExportMade made = format.make(scan, true);
            saved.notes = std::move(made.warnings);
            put(made.pieces.front().text);
        });
        saved.written.push_back(target);
        return saved;
    }
    ExportMade made = format.make(scan, false);
    saved.notes = made.warnings;
    if (made.pieces.size() == 1) {
        // The text made is handed over, not copied; made again if asked for twice.
        bool handed = false;
        save_report(target, [&](bool to_terminal) {
            if (to_terminal || handed) return format.make(scan, to_terminal).pieces.front().text;
            handed = true;
            return std::move(made.pieces.front().text);
        });
        saved.written.push_back(target);
        return saved;
    }
    save_split(format, made, target, others, saved);
    return saved;
}

std::vector<ExportOutcome> save_exports(const std::vector<ExportJob>& jobs, const ExportScan& scan) {
    std::vector<ExportOutcome> outcomes(jobs.size());
    const auto save = [&](std::size_t i) {
        try {
            outcomes[i].saved = save_export(*jobs[i].format, scan, jobs[i].target, jobs[i].others);
        } catch (const std::exception& e) {
            outcomes[i].error = e.what();
        }
    };
    // Most of a save is the file system's time (creating, renaming,
    // flushing), so the saves to files and folders wait for it together
    // rather than in turn. One to a stream, a device or one of the program's
    // open files is written here, after them, so that nothing else writes
    // to it meanwhile.
    std::vector<std::thread> threads;
    std::vector<std::size_t> here;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].format->target == ExportTarget::file && !names_a_file(jobs[i].target)) {
            here.push_back(i);
            continue;
        }
        try {
            threads.emplace_back(save, i);
        } catch (const std::system_error&) {
            here.push_back(i);  // no thread to be had: saved here, in turn
        }
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::size_t i : here) save(i);
    return outcomes;
}

std::optional<std::string> report_targets_clash(const std::vector<ReportTarget>& targets) {
    const std::vector<ResolvedTarget> files = resolved_targets(targets, ExportTarget::file);
    const std::vector<ResolvedTarget> folders = resolved_targets(targets, ExportTarget::folder);
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t j = i + 1; j < files.size(); ++j)
            if (files[i].path == files[j].path)
                return named(*files[i].report) + " and " + named(*files[j].report) +
                       " are the same file; give each report a file of its own.";
    for (std::size_t i = 0; i < folders.size(); ++i)
        for (std::size_t j = i + 1; j < folders.size(); ++j)
            if (folders[i].path == folders[j].path)
                return named(*folders[i].report) + " and " + named(*folders[j].report) +
                       " are the same folder; give each report a folder of its own.";
    for (const ResolvedTarget& file : files)
        for (const ResolvedTarget& folder : folders)
            if (among_labels(file.path, folder.path))
                return named(*file.report) + " lies among the label files " + named(*folder.report) +
                       " writes; choose another name or folder.";
    return std::nullopt;
}

}  // namespace gapwarden
