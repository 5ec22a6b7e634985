// The review marks, their store's text and its safe update.
#include "analysis/report/review_marks.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <system_error>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sys/file.h>

#include "analysis/report/report_save.h"
#include "analysis/text/utf8_text.h"

namespace gapwarden {

namespace {

using nlohmann::ordered_json;

// Marks are matched to findings by a key built from each record, kept in a sorted map and stored
// as JSON text. Loading reads the whole file and parses it, and a missing file counts as no marks
// while a damaged one throws. Updating takes a lock, loads the store afresh, merges the changes
// and hands the new text to save_report, so the file on disk, not a caller's copy, is what changes
// build on. File names pass through a percent escape on the way out and back. The version number
// below is written into each store, and parse refuses a higher one.
constexpr int STORE_FORMAT_VERSION = 1;

// Text counts as valid when a pass through the repairer gives back the same bytes. stored_name
// needs the answer for the whole name before it writes the first byte.
bool valid_utf8(const std::string& text) {
    Utf8Repairer repair;
    std::string out;
    repair.feed(text, out);
    repair.finish(out);
    return out == text;
}

// The name as the store keeps it: '%', control bytes and, in a name that is
// not valid UTF-8, every byte above ASCII written as %XX.
std::string stored_name(const std::string& name) {
    // The JSON library throws when asked to dump a string that is not valid UTF-8, so such a name
    // must be pure ASCII by then. A valid "é" stays as it is, while a lone byte E9 becomes "%E9".
    const bool utf8 = valid_utf8(name);
    std::string out;
    // Room for '%', two hex digits and the closing zero.
    char escape[4];
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // '%' is escaped too, or a name that really holds "%41" would come back as "A". It is
        // stored as "%2541" instead.
        if (byte == '%' || byte < 0x20 || byte == 0x7F || (!utf8 && byte >= 0x80)) {
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned>(byte));
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

// Takes lower case as well, though stored_name writes only upper case. -1 marks a character that
// is no hex digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes stored_name in one pass, with source used only to name the store in the error.
std::string name_from_store(const std::string& text, const std::string& source) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text, so a '%' with fewer than two characters after it
        // gives -1 and is refused. In "%25" the last digit is at index 2, below the size of 3.
        const int high = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (high < 0 || low < 0) throw ReviewMarksUnreadable(source + ": a file name with a broken % escape");
        out += static_cast<char>(high * 16 + low);
        // Together with the loop's own step this passes the whole escape, so a decoded '%' is not
        // read as the start of another: "%2541" gives "%41".
        i += 2;
    }
    return out;
}

// Compares with the same names that text() writes. A new FindingKind has to join this list, or its
// marks would be saved but passed over on reading.
std::optional<FindingKind> kind_named(const std::string& name) {
    for (const FindingKind kind :
         {FindingKind::dropout, FindingKind::clipping, FindingKind::write_gap, FindingKind::held_sample})
        if (name == finding_kind_name(kind)) return kind;
    return std::nullopt;
}

// An unknown key gives none, which parse takes as the sign to skip the entry.
ReviewMark mark_named(const std::string& key) {
    if (key == review_mark_key(ReviewMark::reviewed)) return ReviewMark::reviewed;
    if (key == review_mark_key(ReviewMark::false_alarm)) return ReviewMark::false_alarm;
    return ReviewMark::none;
}

// Reports through exists whether there was a file at all, because empty text alone can't tell. An
// existing file of zero bytes goes on to parse and is refused there as broken JSON, not taken for
// a store without marks.
std::string read_all(const std::filesystem::path& store, bool& exists) {
    exists = false;
    const int fd = ::open(store.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file or a missing folder on the way to it is the normal state before the first
        // mark is saved. Other failures, such as denied permission, must throw, or an update would
        // start from nothing and replace the marks.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        const std::error_code code(errno, std::generic_category());
        throw ReviewMarksUnreadable(store.string() + ": " + code.message(), code);
    }
    exists = true;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any data came, so it is simply tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // The reason is copied before close, which may change errno.
            const std::error_code code(errno, std::generic_category());
            ::close(fd);
            throw ReviewMarksUnreadable(store.string() + ": " + code.message(), code);
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// Whether path lies in folder or below it, both made absolute and with
// their links resolved as far as they exist.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    // Compares the paths part by part, not as text, so "/card2/x" is not taken to lie inside
    // "/card".
    std::error_code ec;
    const std::filesystem::path inner = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    const std::filesystem::path outer = std::filesystem::weakly_canonical(folder, ec);
    if (ec || outer.empty()) return false;
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // the empty last part of a path ending in '/'
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// Holds an exclusive lock on a file beside the store for its lifetime.
class StoreLock {
public:
    // Waits until another holder lets go. The lock is on a separate file because save_report may
    // rename a new file over the store, and a lock on the store would then stay with the replaced
    // file and keep nobody out.
    explicit StoreLock(const std::filesystem::path& store) {
        const std::string name = store.string() + ".lock";
        fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), name);
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            // The destructor does not run when a constructor throws, so the descriptor is closed
            // here, with errno kept first.
            const int failure = errno;
            ::close(fd_);
            throw std::system_error(failure, std::generic_category(), name);
        }
    }
    ~StoreLock() { ::close(fd_); }  // closing lets go of the lock
    // A copy would close the same descriptor a second time and could release the lock early.
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

// Folders are dropped from the name: "day1/A.wav" and "day2/A.wav" both give "A.wav", and the
// remaining fields tell their findings apart. A record without a file name falls back on its
// source path.
FindingKey finding_key(const DropoutRecord& record) {
    FindingKey key;
    key.file = record.file.empty() ? record.source.filename().string()
                                   : std::filesystem::path(record.file).filename().string();
    key.sample_rate = record.time.sample_rate;
    key.time_reference = record.time.time_reference;
    key.channel = record.channel_index;
    key.kind = record.kind;
    key.first_frame = record.first_frame;
    key.end_frame = record.end_frame;
    return key;
}

// The map holds no entry with the value none, since set erases instead, so none here means that
// nothing is kept.
ReviewMark ReviewMarks::mark_of(const FindingKey& key) const {
    const auto found = marks_.find(key);
    return found == marks_.end() ? ReviewMark::none : found->second;
}

void ReviewMarks::set(const FindingKey& key, ReviewMark mark) {
    if (mark == ReviewMark::none)
        marks_.erase(key);
    else
        marks_[key] = mark;
}

void ReviewMarks::apply(std::vector<DropoutRecord>& records) const {
    // Overwrites whatever the record held, so a mark that was since removed goes back to none.
    for (DropoutRecord& record : records) record.review = mark_of(record);
}

// Entries follow the map's order, by file name first and then the key's other fields, so equal
// marks give equal text. With no marks the list is still valid JSON.
std::string ReviewMarks::text() const {
    // One mark a line: a store that a person opens stays readable.
    std::string out = "{\"format_version\":" + std::to_string(STORE_FORMAT_VERSION) + ",\"marks\":[";
    bool first = true;
    for (const auto& [key, mark] : marks_) {
        ordered_json entry = ordered_json::object();
        entry["file"] = stored_name(key.file);
        entry["sample_rate"] = key.sample_rate;
        entry["time_reference"] = key.time_reference;
        entry["channel_index"] = key.channel;
        entry["kind"] = finding_kind_name(key.kind);
        entry["first_frame"] = key.first_frame;
        entry["end_frame"] = key.end_frame;
        entry["mark"] = review_mark_key(mark);
        out += first ? "\n" : ",\n";
        out += entry.dump();
        first = false;
    }
    out += "\n]}\n";
    return out;
}

// Checks the outer shape before the entries, and one malformed entry rejects the whole store. A
// returned result is therefore not cut short by damage.
ReviewMarks ReviewMarks::parse(std::string_view text, const std::string& source) {
    ReviewMarks result;
    ordered_json document;
    try {
        document = ordered_json::parse(text);
    } catch (const nlohmann::json::exception&) {
        throw ReviewMarksUnreadable(source + ": not a store of review marks (broken JSON)");
    }
    if (!document.is_object() || !document.contains("marks") || !document["marks"].is_array())
        throw ReviewMarksUnreadable(source + ": not a store of review marks (no list of marks)");
    // A missing version gives a null value, which fails the integer test below. The reference
    // keeps the returned temporary alive to the end of the function.
    const ordered_json& version = document.value("format_version", ordered_json());
    if (!version.is_number_integer())
        throw ReviewMarksUnreadable(source + ": not a store of review marks (no format version)");
    if (version.get<int>() > STORE_FORMAT_VERSION)
        throw ReviewMarksUnreadable(source + ": kept by a newer Gapwarden (format " + version.dump() + ")");
    for (const ordered_json& entry : document["marks"]) {
        try {
            FindingKey key;
            // A broken escape throws ReviewMarksUnreadable, which is no JSON exception and so
            // passes the catch below with its own message.
            key.file = name_from_store(entry.at("file").get<std::string>(), source);
            key.sample_rate = entry.at("sample_rate").get<int>();
            key.time_reference = entry.at("time_reference").get<std::uint64_t>();
            key.channel = entry.at("channel_index").get<std::size_t>();
            // A kind this version does not know is passed over with its mark.
            const std::optional<FindingKind> kind = kind_named(entry.value("kind", std::string("dropout")));
            if (!kind) continue;
            key.kind = *kind;
            key.first_frame = entry.at("first_frame").get<std::uint64_t>();
            key.end_frame = entry.at("end_frame").get<std::uint64_t>();
            const ReviewMark mark = mark_named(entry.at("mark").get<std::string>());
            // A mark this version does not know is passed over, not taken for another.
            if (mark != ReviewMark::none) result.set(key, mark);
        } catch (const nlohmann::json::exception&) {
            throw ReviewMarksUnreadable(source + ": a mark that lacks its file, channel, frames or mark");
        }
    }
    return result;
}

// An empty or relative XDG_DATA_HOME is ignored in favour of HOME. The result is only a path, and
// no folder is made here.
std::filesystem::path review_marks_path() {
    std::filesystem::path data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || !std::filesystem::path(home).is_absolute()) return {};
        data = std::filesystem::path(home) / ".local" / "share";
    }
    return data / "gapwarden" / "review-marks.json";
}

ReviewMarks load_review_marks(const std::filesystem::path& store) {
    bool exists = false;
    const std::string text = read_all(store, exists);
    if (!exists) return {};
    return ReviewMarks::parse(text, store.string());
}

// The order of steps matters: the folder check comes before anything is created, the folder must
// exist before the lock file can be made in it, and the lock is held from the reading to the end
// of the save.
ReviewMarks update_review_marks(const std::filesystem::path& store,
                                const std::vector<std::pair<FindingKey, ReviewMark>>& changes,
                                const std::vector<std::filesystem::path>& keep_out_of) {
    for (const std::filesystem::path& folder : keep_out_of)
        if (lies_inside(store, folder))
            throw std::runtime_error(store.string() + " lies inside the scanned folder " + folder.string() +
                                     "; marks are never written onto the card");
    std::error_code ec;
    std::filesystem::create_directories(store.parent_path(), ec);
    if (ec) throw std::system_error(ec, store.parent_path().string());
    const StoreLock lock(store);
    // Read under the lock, so marks that another window saved in the meantime are kept. If this
    // throws, nothing has been written to the store and the lock is released.
    ReviewMarks marks = load_review_marks(store);
    // Changes apply in order, so the last one for a key wins, and none removes its entry.
    for (const auto& [key, mark] : changes) marks.set(key, mark);
    const std::string text = marks.text();
    // The text is the same for each kind of target, so the terminal flag is ignored.
    save_report(store, [&](bool) { return text; });
    return marks;
}

}  // namespace gapwarden
