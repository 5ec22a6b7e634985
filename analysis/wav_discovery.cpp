#include "wav_discovery.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

namespace gapwarden {

namespace fs = std::filesystem;

namespace {

bool has_wav_ending(const fs::path::string_type& name) {
    // Exactly these two forms: a mixed-case .Wav is not a recording here.
    static const fs::path lower(".wav");
    static const fs::path upper(".WAV");
    for (const auto* ending : {&lower.native(), &upper.native()}) {
        if (name.size() >= ending->size() &&
            name.compare(name.size() - ending->size(), ending->size(), *ending) == 0)
            return true;
    }
    return false;
}

// What stat says about a path, symbolic links followed, or why it could not.
struct Looked {
    struct stat st{};
    std::error_code ec;
};

Looked look_at(const char* path) {
    Looked looked;
    if (::stat(path, &looked.st) != 0) looked.ec = std::error_code(errno, std::generic_category());
    return looked;
}

using FolderId = std::pair<dev_t, ino_t>;

// Names of one folder, or why it could not be listed (in part or at all).
struct FolderNames {
    std::vector<std::string> names;
    std::error_code open_ec;  // nothing listed
    std::error_code read_ec;  // listing stopped half-way
};

class Walk {
public:
    Walk(std::stop_token stop, const ListingProgress& progress, std::chrono::milliseconds interval,
         WavListing& listing)
        : stop_(std::move(stop)),
          progress_(progress),
          interval_(interval),
          next_report_(std::chrono::steady_clock::now() + interval),
          listing_(listing) {}

    // Lists one folder in name order, then descends into subfolders where
    // their names come up: that yields the component-by-component order of
    // the whole tree. A folder already entered (a link back up the tree, or
    // to a folder met elsewhere) is passed over. The path being looked at is
    // one buffer, grown and cut back as the walk goes down and up, and only
    // the names of the folders on the way are held, and of the files only
    // the recordings: the cost grows with the number of entries, not with
    // depth times entries. False when the folder could not be entered.
    bool folder(std::string& dir, FolderId id) {
        const auto unreadable = [&](const std::error_code& ec) {
            listing_.unread.push_back({fs::path(dir), ec.message()});
            return false;
        };
        if (!entered_.insert(id).second) return true;

        FolderNames listed = list(dir);
        if (listed.open_ec) return unreadable(listed.open_ec);
        if (listing_.stopped) return true;
        // A folder that stops listing half-way still gives what it gave.
        if (listed.read_ec) unreadable(listed.read_ec);
        ++folders_listed_;
        report_progress();
        std::sort(listed.names.begin(), listed.names.end());
        bool entry_failed = static_cast<bool>(listed.read_ec);
        const std::size_t dir_length = dir.size();
        for (const std::string& name : listed.names) {
            if (stopping()) return true;
            if (dir.empty() || dir.back() != '/') dir += '/';
            dir += name;
            const Looked looked = look_at(dir.c_str());
            if (looked.ec) {
                // A link to nothing, or to itself, names no recording. Anything
                // else (a folder readable but not searchable) hides what is there.
                const bool broken_link = looked.ec == std::errc::no_such_file_or_directory ||
                                         looked.ec == std::errc::too_many_symbolic_link_levels;
                dir.resize(dir_length);
                if (!broken_link && !entry_failed) {
                    entry_failed = true;
                    unreadable(looked.ec);
                }
                continue;
            }
            if (S_ISDIR(looked.st.st_mode)) {
                folder(dir, {looked.st.st_dev, looked.st.st_ino});
            } else if (S_ISREG(looked.st.st_mode) && has_wav_ending(name)) {
                listing_.files.emplace_back(dir);
            }
            dir.resize(dir_length);
        }
        return true;
    }

    bool stopping() {
        if (!listing_.stopped && stop_.stop_requested()) listing_.stopped = true;
        return listing_.stopped;
    }

private:
    FolderNames list(const std::string& dir) {
        FolderNames listed;
        DIR* stream = ::opendir(dir.c_str());
        if (!stream) {
            listed.open_ec = std::error_code(errno, std::generic_category());
            return listed;
        }
        while (!stopping()) {
            errno = 0;
            const dirent* entry = ::readdir(stream);
            if (!entry) {
                if (errno != 0) listed.read_ec = std::error_code(errno, std::generic_category());
                break;
            }
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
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
        progress_(folders_listed_);
    }

    std::stop_token stop_;
    const ListingProgress& progress_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point next_report_;
    WavListing& listing_;
    std::set<FolderId> entered_;
    std::size_t folders_listed_ = 0;
};

}  // namespace

WavListing find_wav_files(const fs::path& folder, std::stop_token stop, const ListingProgress& progress,
                          std::chrono::milliseconds interval) {
    WavListing listing;
    Walk walk(std::move(stop), progress, interval, listing);
    if (walk.stopping()) return listing;
    const Looked looked = look_at(folder.c_str());
    if (looked.ec) {
        listing.unread.push_back({folder, looked.ec.message()});
        listing.folder_unreadable = true;
        return listing;
    }
    std::string dir = folder.native();
    listing.folder_unreadable = !walk.folder(dir, {looked.st.st_dev, looked.st.st_ino});
    return listing;
}

fs::path relative_to(const fs::path& file, const fs::path& folder) {
    fs::path rel = file.lexically_relative(folder);
    return rel.empty() ? file : rel;
}

}  // namespace gapwarden
