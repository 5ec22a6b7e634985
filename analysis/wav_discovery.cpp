#include "wav_discovery.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>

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

// Lists one folder in name order, then descends into subfolders where their
// names come up: that yields the component-by-component order of the whole
// tree. Each folder is entered once, by its canonical path, so symbolic
// links that loop back end the walk instead of repeating it. False when the
// folder could not be entered at all.
bool walk(const fs::path& dir, std::set<fs::path>& visited, WavListing& listing) {
    const auto unreadable = [&](const std::error_code& ec) {
        listing.unread.push_back({dir, ec.message()});
        return false;
    };
    std::error_code ec;
    const fs::path canonical = fs::canonical(dir, ec);
    if (ec) return unreadable(ec);
    if (!visited.insert(canonical).second) return true;

    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(dir, ec);
    if (ec) return unreadable(ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    // A folder that stops listing half-way still gives what it gave.
    if (ec) unreadable(ec);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    bool entry_failed = static_cast<bool>(ec);
    for (const auto& entry : entries) {
        std::error_code status_ec;
        const fs::file_status status = entry.status(status_ec);  // follows symbolic links
        if (status_ec) {
            // A link to nothing, or to itself, names no recording. Anything
            // else (a folder readable but not searchable) hides what is there.
            const bool broken_link = status_ec == std::errc::no_such_file_or_directory ||
                                     status_ec == std::errc::too_many_symbolic_link_levels;
            if (!broken_link && !entry_failed) {
                entry_failed = true;
                unreadable(status_ec);
            }
            continue;
        }
        if (fs::is_directory(status)) {
            walk(entry.path(), visited, listing);
        } else if (fs::is_regular_file(status) && has_wav_ending(entry.path().filename().native())) {
            listing.files.push_back(entry.path());
        }
    }
    return true;
}

}  // namespace

WavListing find_wav_files(const fs::path& folder) {
    WavListing listing;
    std::set<fs::path> visited;
    listing.folder_unreadable = !walk(folder, visited, listing);
    return listing;
}

fs::path relative_to(const fs::path& file, const fs::path& folder) {
    fs::path rel = file.lexically_relative(folder);
    return rel.empty() ? file : rel;
}

}  // namespace gapwarden
