// Walking a folder tree for WAV files without following loops or blocking on odd files.
#include "analysis/scan/wav_discovery.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <utility>

#include <sys/stat.h>

namespace gapwarden {

namespace fs = std::filesystem;

namespace {

// Exactly these two forms: a mixed-case .Wav is not a recording here.
bool has_wav_ending(std::string_view name) { return name.ends_with(".wav") || name.ends_with(".WAV"); }

// .wav in any letter case: .Wav and .wAV are told about, never scanned.
bool has_wav_ending_in_any_case(std::string_view name) {
    if (name.size() < 4) return false;
    const std::string_view end = name.substr(name.size() - 4);
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return end[0] == '.' && lower(end[1]) == 'w' && lower(end[2]) == 'a' && lower(end[3]) == 'v';
}

// Why an entry named as a recording is not one, or "" for a regular file.
std::string not_a_recording(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
    if (S_ISREG(mode)) return {};
    return "not a regular file";
}

using FolderId = std::pair<dev_t, ino_t>;

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// The names of one folder that may lead to a recording, or why it could not
// be listed (in part or at all).
struct FolderNames {
    std::vector<std::string> names;
    std::error_code open_ec;  // nothing listed
    std::error_code read_ec;  // listing stopped half-way
};

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Descriptors the walk keeps open at most: well inside the usual limit of
// 1024, leaving the rest to the scan's own files. Deeper than this, the
// folders farthest up are closed and opened again on the way back.
constexpr std::size_t MAX_HELD_FOLDERS = 64;

class Walk {
public:
    Walk(std::stop_token stop, const ListingProgress& progress, std::chrono::milliseconds interval, WavListing& listing)
        : stop_(std::move(stop)),
          progress_(progress),
          interval_(interval),
          next_report_(std::chrono::steady_clock::now() + interval),
          listing_(listing) {}

    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk() {
        for (const Level& level : levels_)
            if (level.fd >= 0) ::close(level.fd);
    }

    // False when the folder could not be entered at all.
    bool top(const fs::path& folder) {
        std::string dir = folder.native();
        const int fd = ::open(dir.c_str(), FOLDER_FLAGS);
        if (fd < 0) return unreadable(dir, last_error());
        return enter(dir, fd);
    }

    bool stopping() {
        if (!listing_.stopped && stop_.stop_requested()) listing_.stopped = true;
        return listing_.stopped;
    }

private:
    // A folder on the current path. fd is -1 while it is closed to make room
    // for the folders below it.
    struct Level {
        int fd;
        FolderId id;
        std::size_t path_length;
        std::error_code lost;  // why it could not be opened again
    };

    bool unreadable(const std::string& dir, const std::error_code& ec) {
        listing_.unread.push_back({fs::path(dir), ec.message()});
        return false;
    }

    // Takes over fd, the folder at dir, and lists it unless it was entered
    // already (a link back up the tree, or to a folder met elsewhere).
    bool enter(std::string& dir, int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const std::error_code ec = last_error();
            ::close(fd);
            return unreadable(dir, ec);
        }
        if (!entered_.insert({st.st_dev, st.st_ino}).second) {
            ::close(fd);
            return true;
        }
        levels_.push_back({fd, {st.st_dev, st.st_ino}, dir.size(), {}});
        const bool listed = list_newest(dir);
        leave(dir);
        return listed;
    }

    // Lists the newest level in name order, then descends into subfolders
    // where their names come up: that yields the component-by-component
    // order of the whole tree. Each name is looked up within its folder's
    // descriptor and the path is one buffer grown and cut back as the walk
    // goes down and up, so the cost grows with the number of entries, not
    // with depth times entries; of the files only the recordings are kept.
    bool list_newest(std::string& dir) {
        FolderNames listed = list(levels_.back().fd);
        if (listed.open_ec) return unreadable(dir, listed.open_ec);
        if (listing_.stopped) return true;
        // A folder that stops listing half-way still gives what it gave.
        if (listed.read_ec) unreadable(dir, listed.read_ec);
        ++listing_.folders_listed;
        report_progress();
        std::sort(listed.names.begin(), listed.names.end());
        bool entry_failed = static_cast<bool>(listed.read_ec);
        const std::size_t dir_length = dir.size();
        for (const std::string& name : listed.names) {
            if (stopping()) return true;
            if (levels_.back().fd < 0) {
                // Closed for room further down and not to be opened again.
                unreadable(dir, levels_.back().lost);
                return true;
            }
            struct stat st {};
            if (::fstatat(levels_.back().fd, name.c_str(), &st, 0) != 0) {
                // A link to nothing, or to itself, names no recording. Anything
                // else (a folder readable but not searchable) hides what is there.
                const std::error_code ec = last_error();
                const bool broken_link =
                    ec == std::errc::no_such_file_or_directory || ec == std::errc::too_many_symbolic_link_levels;
                if (broken_link && has_wav_ending(name)) {
                    push_name(dir, name);
                    listing_.passed_over.push_back({fs::path(dir), ec == std::errc::no_such_file_or_directory
                                                                       ? "a link to nothing"
                                                                       : "a link that loops"});
                    dir.resize(dir_length);
                }
                if (!broken_link && !entry_failed) {
                    entry_failed = true;
                    unreadable(dir, ec);
                }
                continue;
            }
            push_name(dir, name);
            if (S_ISDIR(st.st_mode)) {
                if (!entered_.contains({st.st_dev, st.st_ino})) descend(dir, name);
            } else if (has_wav_ending(name)) {
                if (const std::string reason = not_a_recording(st.st_mode); !reason.empty())
                    listing_.passed_over.push_back({fs::path(dir), reason});
                else
                    listing_.files.add(std::string_view(dir).substr(0, dir_length), name,
                                       static_cast<std::uint64_t>(st.st_size));
            } else if (S_ISREG(st.st_mode) && has_wav_ending_in_any_case(name)) {
                ++listing_.other_case_files;
            }
            dir.resize(dir_length);
        }
        return true;
    }

    static void push_name(std::string& dir, const std::string& name) {
        if (dir.empty() || dir.back() != '/') dir += '/';
        dir += name;
    }

    void descend(std::string& dir, const std::string& name) {
        // It could be listed through its parent, but the recordings in it
        // could not be opened by their path: it counts as not read.
        if (dir.size() >= PATH_MAX) {
            unreadable(dir, std::make_error_code(std::errc::filename_too_long));
            return;
        }
        make_room();
        const int fd = ::openat(levels_.back().fd, name.c_str(), FOLDER_FLAGS);
        if (fd < 0) {
            unreadable(dir, last_error());
            return;
        }
        enter(dir, fd);
    }

    void make_room() {
        if (levels_.size() - oldest_held_ < MAX_HELD_FOLDERS) return;
        ::close(levels_[oldest_held_].fd);
        levels_[oldest_held_].fd = -1;
        ++oldest_held_;
    }

    // Closes the newest level, and opens its parent again if it was closed
    // for room: through ".." when that is the same folder, else by its path
    // (the newest was reached through a link).
    void leave(const std::string& dir) {
        const Level child = levels_.back();
        levels_.pop_back();
        if (!levels_.empty() && levels_.back().fd < 0) {
            Level& parent = levels_.back();
            parent.fd = reopen(::openat(child.fd, "..", FOLDER_FLAGS), parent);
            if (parent.fd < 0)
                parent.fd = reopen(::open(dir.substr(0, parent.path_length).c_str(), FOLDER_FLAGS), parent);
            if (parent.fd >= 0) oldest_held_ = levels_.size() - 1;
        }
        if (child.fd >= 0) ::close(child.fd);
        oldest_held_ = std::min(oldest_held_, levels_.size());
    }

    // fd if it is the folder the level was, else -1 with the reason kept.
    static int reopen(int fd, Level& level) {
        if (fd < 0) {
            level.lost = last_error();
            return -1;
        }
        struct stat st {};
        if (::fstat(fd, &st) == 0 && FolderId{st.st_dev, st.st_ino} == level.id) return fd;
        level.lost = std::make_error_code(std::errc::no_such_file_or_directory);
        ::close(fd);
        return -1;
    }

    FolderNames list(int folder_fd) {
        FolderNames listed;
        // The stream takes its own descriptor, so the folder's stays open
        // for looking up the names.
        const int stream_fd = ::dup(folder_fd);
        DIR* stream = stream_fd < 0 ? nullptr : ::fdopendir(stream_fd);
        if (!stream) {
            listed.open_ec = last_error();
            if (stream_fd >= 0) ::close(stream_fd);
            return listed;
        }
        while (!stopping()) {
            errno = 0;
            const dirent* entry = ::readdir(stream);
            if (!entry) {
                if (errno != 0) listed.read_ec = last_error();
                break;
            }
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            // A file the folder says is neither a folder nor a link, and is
            // not named as a recording in any letter case, is passed over
            // without a look.
            const unsigned char type = entry->d_type;
            const bool may_matter =
                type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN || has_wav_ending_in_any_case(name);
            if (!may_matter) continue;
            listed.names.emplace_back(name);
        }
        ::closedir(stream);
        return listed;
    }

    void report_progress() {
        if (!progress_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now < next_report_) return;
        next_report_ = now + interval_;
        progress_(listing_.folders_listed);
    }

    std::stop_token stop_;
    const ListingProgress& progress_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point next_report_;
    WavListing& listing_;
    std::set<FolderId> entered_;
    std::vector<Level> levels_;    // the folders on the current path, top first
    std::size_t oldest_held_ = 0;  // levels before this one are closed, the rest open
};

}  // namespace

WavListing find_wav_files(const fs::path& folder, std::stop_token stop, const ListingProgress& progress,
                          std::chrono::milliseconds interval) {
    WavListing listing;
    Walk walk(std::move(stop), progress, interval, listing);
    if (walk.stopping()) return listing;
    listing.folder_unreadable = !walk.top(folder);
    return listing;
}

void PathList::add(std::string_view folder, std::string_view name, std::uint64_t size) {
    if (folders_.empty() || folders_.back() != folder) folders_.emplace_back(folder);
    entries_.push_back(Entry{size, static_cast<std::uint32_t>(folders_.size() - 1),
                             static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size())});
    names_ += name;
}

std::string PathList::joined(std::string_view folder, std::string_view name) {
    std::string text;
    text.reserve(folder.size() + 1 + name.size());
    text += folder;
    if (!text.empty() && text.back() != '/') text += '/';
    text += name;
    return text;
}

fs::path PathList::path(std::size_t i) const {
    const std::string_view file = name(i);
    return fs::path(file.empty() ? folder(i) : joined(folder(i), file));
}

fs::path relative_to(const fs::path& file, const fs::path& folder) {
    fs::path rel = file.lexically_relative(folder);
    return rel.empty() ? file : rel;
}

}  // namespace gapwarden
