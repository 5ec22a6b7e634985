// The scan as an OpenTimelineIO timeline: every recording a clip on the
// tracks of its channels, at its time of day, each finding a marker on it.
#include "analysis/report/otio_timeline.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include <queue>

#include "analysis/report/marker_exports.h"
#include "analysis/text/utf8_text.h"
#include "analysis/wav/file_access.h"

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

    explicit JsonWriter(std::string& text, const Sink* sink = nullptr) : text_(text), sink_(sink) {}
    // A writer of elements of an array open at depth (counting the array)
    // in another writer's text, the array filled already or not: the text
    // it writes goes on where that writer is (see elements).
    JsonWriter(std::string& text, std::size_t depth, bool filled) : JsonWriter(text) {
        open_.assign(depth, true);
        open_.back() = filled;
    }

    void begin_object() { begin('{'); }
    // How many objects and arrays are open.
    std::size_t depth() const { return open_.size(); }
    void end_object() { end('}'); }
    void begin_array() { begin('['); }
    void end_array() { end(']'); }
    // A member's name: one of this file's own, which need no escapes.
    JsonWriter& key(std::string_view name) {
        element();
        text_ += '"';
        text_ += name;
        text_.append("\": ", 3);
        keyed_ = true;
        return *this;
    }
    // A name given as it is written in the code: its length known without
    // counting.
    template <std::size_t N>
    JsonWriter& key(const char (&name)[N]) {
        return key(std::string_view(name, N - 1));
    }

    void value(std::string_view text) {
        element();
        append_string(text_, text);
    }
    void value(const char* text) { value(std::string_view(text)); }
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(double number) {
        element();
        append_number(text_, number);
    }
    // A number already written as number_text writes it.
    void number(std::string_view text) {
        element();
        text_ += text;
    }
    static std::string number_text(double number) {
        std::string text;
        append_number(text, number);
        return text;
    }
    // A text or a number as value writes it, at the end of text.
    static void append_string(std::string& text, std::string_view value) {
        if (std::all_of(value.begin(), value.end(), plain_byte)) {
            text += '"';
            text += value;
            text += '"';
            return;
        }
        nlohmann::detail::serializer<ordered_json> values(nlohmann::detail::output_adapter<char, std::string>(text),
                                                          ' ', ordered_json::error_handler_t::replace);
        values.dump(ordered_json(std::string(value)), false, false, 0);
    }
    // As the library prints a double: a whole number below 10^15 as its
    // digits and ".0", which is what its shortest form comes to there, and
    // any other through the library's own printing.
    static void append_number(std::string& text, double number) {
        if (!std::isfinite(number)) {
            text.append("null", 4);
            return;
        }
        std::array<char, 64> digits{};
        if (number != 0.0 && std::fabs(number) < 1e15 && std::trunc(number) == number) {
            const auto written =
                std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<long long>(number));
            text.append(digits.data(), written.ptr);
            text.append(".0", 2);
            return;
        }
        const char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), number);
        text.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
    }
    // An element whose text fill appends: what separates it from the one
    // before is written first.
    template <typename Fill>
    void filled_element(const Fill& fill) {
        element();
        fill(text_);
    }
    // Elements written by a writer at this one's depth (see the second
    // constructor), as they would have been written here.
    void elements(std::string_view text) {
        if (text.empty()) return;
        open_.back() = true;
        if (sink_) {
            pass_on();
            (*sink_)(text);
            return;
        }
        text_ += text;
    }
    void value(std::size_t number) {
        element();
        std::array<char, 24> digits{};
        const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), number);
        text_.append(digits.data(), written.ptr);
    }
    void value(bool flag) {
        element();
        text_.append(flag ? "true" : "false", flag ? 4 : 5);
    }
    void null() {
        element();
        text_.append("null", 4);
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
        if (!text_.empty()) (*sink_)(text_);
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
        text_.append(open_.back() ? ",\n" : "\n", open_.back() ? 2 : 1);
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
    std::vector<bool> open_;  // for each object or array open, whether it holds an element yet
    bool keyed_ = false;      // a member's name is written, its value is next
};

// rate: the rate as JsonWriter::number_text writes it.
void write_rational_time(JsonWriter& out, double frames, std::string_view rate) {
    out.begin_object();
    out.key("OTIO_SCHEMA").value("RationalTime.1");
    out.key("rate").number(rate);
    out.key("value").value(frames);
    out.end_object();
}

void write_time_range(JsonWriter& out, double start, double duration, std::string_view rate) {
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

// A stretch of the timeline's tracks, written apart from the rest (and on
// another thread): the tracks' lanes in order, each opened, its clips (with
// the gaps before them) and closed. A stretch starts where the one before
// ended: at a lane's opening, or inside a long lane at its clip first.
struct Stretch {
    std::size_t lane = 0;   // the first lane it writes of
    std::size_t first = 0;  // the first clip of that lane it writes; 0: it opens the lane
    std::size_t clips = 0;  // how many clips it writes, over all its lanes
    std::size_t lanes = 0;  // how many lanes it closes
};

// Clips, and lanes, a stretch holds at most: enough to be worth a thread's
// while, few enough that the stretches waiting to be handed on hold little.
constexpr std::size_t STRETCH_SIZE = 64;

// The stretches of lanes, in order.
std::vector<Stretch> stretches_of(const std::vector<const Lane*>& lanes) {
    std::vector<Stretch> stretches;
    Stretch open;
    std::size_t size = 0;  // what open holds: its clips and the lanes it opens
    const auto close_open = [&](std::size_t lane, std::size_t first) {
        stretches.push_back(open);
        open = Stretch{lane, first, 0, 0};
        size = 0;
    };
    for (std::size_t l = 0; l < lanes.size(); ++l) {
        if (size >= STRETCH_SIZE) close_open(l, 0);
        ++size;
        for (std::size_t c = 0; c < lanes[l]->clips.size(); ++c) {
            // A lane's first clip goes with its opening.
            if (size >= STRETCH_SIZE && c > 0) close_open(l, c);
            ++open.clips;
            ++size;
        }
        ++open.lanes;
    }
    if (!lanes.empty()) stretches.push_back(open);
    return stretches;
}

// Writes the stretches' texts ahead of the one who takes them, in order, on
// a few threads: at most AHEAD of them wait to be taken, so that what waits
// stays small however long the timeline. Without threads (or for few
// stretches) each is written when it is taken.
class StretchTexts {
public:
    // Writes stretch i at the end of text (empty, maybe with room from a
    // stretch before).
    using Write = std::function<void(std::size_t, std::string&)>;

    StretchTexts(std::size_t count, Write write) : write_(std::move(write)), texts_(count) {
        const std::size_t wanted = count < 4 ? 0 : std::min<std::size_t>(usable_cpus(), MOST_THREADS);
        for (std::size_t t = 0; t < wanted; ++t) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // the threads there are do the rest, or the taker does
            }
        }
    }
    ~StretchTexts() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            next_ = texts_.size();  // nothing more begun
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    StretchTexts(const StretchTexts&) = delete;
    StretchTexts& operator=(const StretchTexts&) = delete;

    // The text of stretch i, the stretches taken in order.
    std::string take(std::size_t i) {
        if (threads_.empty()) {
            std::string text = [&] {
                const std::lock_guard<std::mutex> lock(mutex_);
                return spare();
            }();
            write_(i, text);
            return text;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return texts_[i].done; });
        std::string text = std::move(texts_[i].text);
        if (texts_[i].failure) std::rethrow_exception(texts_[i].failure);
        taken_ = i + 1;
        lock.unlock();
        changed_.notify_all();
        return text;
    }
    // A text taken, handed back to be written again: its room is reused
    // rather than a new allocation's pages touched anew for every stretch.
    void give_back(std::string text) {
        text.clear();
        const std::lock_guard<std::mutex> lock(mutex_);
        if (spares_.size() < AHEAD + MOST_THREADS) spares_.push_back(std::move(text));
    }

private:
    static constexpr std::size_t MOST_THREADS = 4;
    static constexpr std::size_t AHEAD = 16;

    struct Text {
        std::string text;
        std::exception_ptr failure;
        bool done = false;
    };

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return next_ >= texts_.size() || next_ < taken_ + AHEAD; });
            if (next_ >= texts_.size()) return;
            const std::size_t i = next_++;
            Text made;
            made.text = spare();
            lock.unlock();
            try {
                write_(i, made.text);
            } catch (...) {
                made.failure = std::current_exception();
            }
            made.done = true;
            lock.lock();
            texts_[i] = std::move(made);
            changed_.notify_all();
        }
    }

    // A text handed back, or a new one; mutex_ held.
    std::string spare() {
        if (spares_.empty()) return {};
        std::string text = std::move(spares_.back());
        spares_.pop_back();
        return text;
    }

    Write write_;
    std::vector<std::string> spares_;  // guarded by mutex_
    std::vector<Text> texts_;          // guarded by mutex_ once the threads run
    std::size_t next_ = 0;             // the next to write
    std::size_t taken_ = 0;            // the stretches taken so far
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
};

// The depth a clip is written at: in its track's children, in the stack's.
constexpr std::size_t CLIP_DEPTH = 5;

// A marker: its name, colour and comment, over frames from start.
void write_marker_fields(JsonWriter& out, std::string_view name, std::string_view colour, std::string_view comment,
                         double start, double duration, std::string_view rate) {
    out.begin_object();
    out.key("OTIO_SCHEMA").value("Marker.2");
    out.key("metadata").begin_object();
    out.end_object();
    out.key("name").value(name);
    out.key("color").value(colour);
    out.key("comment").value(comment);
    out.key("marked_range");
    write_time_range(out, start, duration, rate);
    out.end_object();
}

// A marker as the writer lays it out among a clip's markers (at depth), cut
// where its values go: each of the many markers of a day is then these
// pieces and its values, without walking the layout for each.
struct MarkerPieces {
    std::size_t depth = 0;
    std::array<std::string, 6> pieces;  // before the name, the colour, the comment, the start, the duration; after
};

MarkerPieces marker_pieces(std::size_t depth, std::string_view rate) {
    // Stand-ins that the layout writes as they are and nothing else does.
    constexpr double START = 987654321987.0;
    constexpr double DURATION = 987654321988.0;
    std::string text;
    JsonWriter out(text, depth, false);
    write_marker_fields(out, "@name@", "@colour@", "@comment@", START, DURATION, rate);
    text.erase(0, 1 + depth * 4);  // the break and the indent before it
    const std::string cuts[] = {"\"@name@\"", "\"@colour@\"", "\"@comment@\"", JsonWriter::number_text(START),
                                JsonWriter::number_text(DURATION)};
    MarkerPieces made;
    made.depth = depth;
    std::size_t at = 0;
    for (std::size_t k = 0; k < std::size(cuts); ++k) {
        const std::size_t cut = text.find(cuts[k], at);
        made.pieces[k] = text.substr(at, cut - at);
        at = cut + cuts[k].size();
    }
    made.pieces.back() = text.substr(at);
    return made;
}

class TimelineWriter {
public:
    TimelineWriter(JsonWriter& out, const TimelineLayout& layout, const FrameRate& rate)
        : out_(out),
          layout_(layout),
          frame_rate_(rate),
          rate_(JsonWriter::number_text(otio_rate(rate))),
          texts_(clip_texts(layout.keyed.files)),
          marker_pieces_(marker_pieces(CLIP_DEPTH + 2, rate_)) {}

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
        // Every lane of a number in turn after the first lanes of all.
        for (const NumberedTrack& track : layout_.tracks) lanes_.push_back(Lane_{&track, 1});
        for (const NumberedTrack& track : layout_.tracks)
            for (std::size_t l = 1; l < track.lanes.size(); ++l) lanes_.push_back(Lane_{&track, l + 1});
        std::vector<const Lane*> lanes;
        for (const Lane_& lane : lanes_) lanes.push_back(&lane.track->lanes[lane.number - 1]);
        const std::vector<Stretch> stretches = stretches_of(lanes);
        // The tracks are the elements of the stack's children.
        const std::size_t depth = out_.depth();
        StretchTexts texts(stretches.size(),
                           [&](std::size_t i, std::string& text) { write_stretch(text, depth, stretches[i]); });
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            std::string text = texts.take(i);
            out_.elements(text);
            texts.give_back(std::move(text));
        }
        out_.end_array();
        out_.end_object();
        out_.end_object();
    }

private:
    static std::vector<ClipTexts> clip_texts(const std::vector<TimelineFile>& files) {
        std::vector<ClipTexts> texts;
        texts.reserve(files.size());
        for (const TimelineFile& file : files)
            texts.push_back(ClipTexts{escape_controls(file.file), escape_controls(file.take),
                                      escape_controls(file.source.filename().string()), file_url(file.source)});
        return texts;
    }

    // A lane's track up to its children, whose array is left open.
    void begin_track(JsonWriter& out, const NumberedTrack& track, std::size_t lane_number) const {
        begin_item(out, "Track.1");
        out.begin_object();
        out.key("gapwarden").begin_object();
        out.key("channel").value(track.number);
        if (lane_number > 1) out.key("lane").value(lane_number);
        out.end_object();
        out.end_object();
        out.key("name").value(lane_number > 1 ? track.name + " (" + std::to_string(lane_number) + ")" : track.name);
        out.key("source_range").null();
        write_item_defaults(out);
        out.key("kind").value("Audio");
        out.key("children").begin_array();
    }

    // A stretch's text, the tracks' array at depth: written on any thread,
    // it reads the layout only.
    void write_stretch(std::string& text, std::size_t depth, const Stretch& stretch) const {
        // Inside a lane its clips are at two below the tracks, in an array
        // filled already; at a lane's opening the tracks' array is filled
        // unless it is the first.
        const bool inside = stretch.first > 0;
        JsonWriter out(text, inside ? depth + 2 : depth, inside || stretch.lane > 0);
        // A lane opened here has its first clip here, or its end.
        std::size_t clips = stretch.clips;
        std::size_t closes = stretch.lanes;
        std::size_t c = stretch.first;
        for (std::size_t l = stretch.lane; clips > 0 || closes > 0; ++l, c = 0) {
            const Lane_& lane = lanes_[l];
            const std::vector<const Clip*>& mine = lane.track->lanes[lane.number - 1].clips;
            if (c == 0) begin_track(out, *lane.track, lane.number);
            for (; c < mine.size() && clips > 0; ++c, --clips) {
                const double at = c == 0 ? layout_.global_start : mine[c - 1]->end;
                if (mine[c]->start > at) write_gap(out, mine[c]->start - at);
                write_clip(out, *mine[c]);
            }
            if (c < mine.size()) break;  // the lane goes on in the next stretch
            out.end_array();
            out.end_object();
            --closes;
        }
    }

    void write_gap(JsonWriter& out, double frames) const {
        begin_item(out, "Gap.1");
        out.begin_object();
        out.end_object();
        out.key("name").value("");
        out.key("source_range");
        write_time_range(out, 0.0, frames, rate_);
        write_item_defaults(out);
        out.end_object();
    }

    void write_clip(JsonWriter& out, const Clip& clip) const {
        const ClipTexts& texts = texts_[clip.file];
        begin_item(out, "Clip.1");
        out.begin_object();
        out.key("gapwarden").begin_object();
        out.key("file").value(texts.name);
        out.key("channel").value(clip.number);
        out.key("file_channel").value(clip.file_channel);
        out.key("take");
        if (texts.take.empty())
            out.null();
        else
            out.value(texts.take);
        out.end_object();
        out.end_object();
        out.key("name").value(texts.name);
        out.key("source_range");
        write_time_range(out, clip.start, clip.end - clip.start, rate_);
        out.key("effects").begin_array();
        out.end_array();
        out.key("markers").begin_array();
        for (const DropoutRecord* record : clip.markers) write_marker(out, *record);
        out.end_array();
        out.key("enabled").value(true);
        out.key("media_reference").begin_object();
        out.key("OTIO_SCHEMA").value("ExternalReference.1");
        out.key("metadata").begin_object();
        out.end_object();
        out.key("name").value(texts.source);
        out.key("available_range");
        write_time_range(out, clip.start, clip.end - clip.start, rate_);
        out.key("available_image_bounds").null();
        out.key("target_url").value(texts.url);
        out.end_object();
        out.end_object();
    }

    void write_marker(JsonWriter& out, const DropoutRecord& record) const {
        const double start = timecode_frames(record.start_time(), frame_rate_);
        const double duration = timecode_frames(record.end_time(), frame_rate_) - start;
        const std::string name = marker_name(record);
        const char* colour = marker_colour(record.kind).otio;
        const std::string comment = marker_comment(record);
        if (out.depth() != marker_pieces_.depth) {
            write_marker_fields(out, name, colour, comment, start, duration, rate_);
            return;
        }
        const std::array<std::string, 6>& p = marker_pieces_.pieces;
        out.filled_element([&](std::string& text) {
            text += p[0];
            JsonWriter::append_string(text, name);
            text += p[1];
            JsonWriter::append_string(text, colour);
            text += p[2];
            JsonWriter::append_string(text, comment);
            text += p[3];
            JsonWriter::append_number(text, start);
            text += p[4];
            JsonWriter::append_number(text, duration);
            text += p[5];
        });
    }

    // A track's lane: its number among the track's lanes, from 1.
    struct Lane_ {
        const NumberedTrack* track = nullptr;
        std::size_t number = 1;
    };

    JsonWriter& out_;
    const TimelineLayout& layout_;
    const FrameRate& frame_rate_;
    std::string rate_;  // as OpenTimelineIO counts it, as the writer writes it
    std::vector<ClipTexts> texts_;
    MarkerPieces marker_pieces_;
    std::vector<Lane_> lanes_;  // in the order they are written
};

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
