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
// links that loop back end the walk instead of repeating it.
void walk(const fs::path& dir, std::set<fs::path>& visited, std::vector<fs::path>& found) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(dir, ec);
    if (ec || !visited.insert(canonical).second) return;

    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    // A folder that cannot be listed, or stops listing half-way, gives what
    // it gave; the rest of the tree is still searched.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename().native() < b.path().filename().native();
    });
    for (const auto& entry : entries) {
        std::error_code status_ec;
        const fs::file_status status = entry.status(status_ec);  // follows symbolic links
        if (status_ec) continue;
        if (fs::is_directory(status)) {
            walk(entry.path(), visited, found);
        } else if (fs::is_regular_file(status) && has_wav_ending(entry.path().filename().native())) {
            found.push_back(entry.path());
        }
    }
}

}  // namespace

std::vector<fs::path> find_wav_files(const fs::path& folder) {
    std::vector<fs::path> found;
    std::set<fs::path> visited;
    walk(folder, visited, found);
    return found;
}

fs::path relative_to(const fs::path& file, const fs::path& folder) {
    fs::path rel = file.lexically_relative(folder);
    return rel.empty() ? file : rel;
}

}  // namespace gapwarden
