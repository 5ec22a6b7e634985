// Listing the scan roots into the files to analyse.
#include "analysis/scan/scan_roots.h"

#include <algorithm>
#include <system_error>

#include "analysis/text/ascii_text.h"

namespace gapwarden {

namespace fs = std::filesystem;

namespace {

// Turns the scan roots, in the order given, into one flat listing: a root that is a file gives one
// item, a folder is walked and gives its files, its unread folders and its passed-over entries.
// Names are made relative to the root and put under its label, if it has one. The items are stored
// compactly, with a folder's text shared between neighbouring files and the full name rebuilt when
// asked for. This relies on every list being appended in step, so that one index fits all of them.
std::string labelled(const std::string& label, const fs::path& name) {
    return label.empty() ? name.string() : (fs::path(label) / name).string();
}

}  // namespace

ScanListing list_scan_items(const std::vector<ScanRoot>& roots, std::stop_token stop, const ListingProgress& progress) {
    ScanListing listing;
    std::size_t folders_before = 0;  // listed in the roots before this one
    for (std::size_t root_index = 0; root_index < roots.size(); ++root_index) {
        const ScanRoot& root = roots[root_index];
        // Asked before each root. The walk gets the same token, and a stop in either place returns
        // what was gathered so far, marked as stopped.
        if (stop.stop_requested()) {
            listing.stopped = true;
            return listing;
        }
        std::error_code ec;
        const fs::file_status status = fs::status(root.path, ec);
        // The status follows symbolic links, so a link to a file counts as a file. The name's
        // ending is not tested: a file named as a root is taken as it is.
        if (!ec && fs::is_regular_file(status)) {
            const std::uintmax_t size = fs::file_size(root.path, ec);
            const std::string& text = root.path.native();
            const std::string folder = root.path.parent_path().native();
            const std::string name = root.path.filename().native();
            // A path that its folder and its name do not give back as it
            // was written ("a//b.wav") is kept whole.
            const bool split = !name.empty() && PathList::joined(folder, name) == text;
            // ec now holds the outcome of reading the size. If that failed the file is still
            // listed, with size 0.
            listing.items.add(split ? folder : text, split ? name : "", ec ? 0 : static_cast<std::uint64_t>(size),
                              root.label.empty() ? root.path.filename().string() : root.label, root_index, true);
        } else if (ec || fs::is_directory(status)) {
            // A folder, or a path whose kind cannot even be told: the walk
            // reports why it could not be listed.
            ListingProgress counted;
            if (progress) {
                // Makes the count run on across roots: with 12 folders listed in earlier roots, 3
                // in this one are reported as 15.
                counted = [&](std::size_t folders_listed) { progress(folders_before + folders_listed); };
            }
            WavListing found = find_wav_files(root.path, stop, counted);
            folders_before += found.folders_listed;
            if (found.stopped) {
                listing.stopped = true;
                return listing;
            }
            // Ends the listing only when this is the sole root. Among several, the unreadable one
            // joins the unread folders and the others are still listed.
            if (found.folder_unreadable && roots.size() == 1) {
                listing.folder_unreadable = true;
                listing.unread = std::move(found.unread);
                return listing;
            }
            for (UnreadFolder& unread : found.unread) {
                // A root folder listed only in part goes by its label alone.
                const bool root_itself = unread.folder == root.path && !root.label.empty();
                unread.folder = root_itself ? fs::path(root.label)
                                            : fs::path(labelled(root.label, relative_to(unread.folder, root.path)));
                listing.unread.push_back(std::move(unread));
            }
            for (PassedOverEntry& entry : found.passed_over) {
                entry.path = fs::path(labelled(root.label, relative_to(entry.path, root.path)));
                listing.passed_over.push_back(std::move(entry));
            }
            listing.other_case_files += found.other_case_files;
            for (std::size_t i = 0; i < found.files.size(); ++i) {
                const std::string rel = labelled(root.label, relative_to(found.files.path(i), root.path));
                listing.items.add(found.files.folder(i), found.files.name(i), found.files.size_of(i), rel, root_index,
                                  false);
            }
            found.files = PathList();
        }
        // Anything else named here (a FIFO, a device) is never opened.
    }
    return listing;
}

// Splits rel so that its folder part can be shared. With name "t.wav", rel "card/a/t.wav" stores
// the folder "card/a", and rel "t.wav" stores an empty folder. A rel that does not end in the
// file's name, or an item with an empty name, is kept whole.
void ScanItems::add(std::string_view folder, std::string_view name, std::uint64_t size, const std::string& rel,
                    std::size_t root, bool named_alone) {
    paths_.add(folder, name, size);
    // The folder part of the name: what rel holds before "/" and the file's
    // name, when it ends so.
    std::string_view rel_folder;
    const std::string_view whole(rel);
    bool own = name.empty();
    if (!own && whole != name) {
        // At least one character must stand before the slash. "/t.wav" is kept whole, because an
        // empty folder part would be rebuilt as "t.wav".
        own =
            !(whole.size() > name.size() + 1 && whole.ends_with(name) && whole[whole.size() - name.size() - 1] == '/');
        if (!own) rel_folder = whole.substr(0, whole.size() - name.size() - 1);
    }
    // Only the last folder is compared, so neighbours share one entry. A folder that comes up
    // again later gets a second entry, which costs space but still gives the right name.
    if (rel_folders_.empty() || rel_folders_.back() != rel_folder) rel_folders_.emplace_back(rel_folder);
    entries_.push_back(
        Entry{static_cast<std::uint32_t>(root), static_cast<std::uint32_t>(rel_folders_.size() - 1), named_alone, own});
    // Indexes are added in rising order, which keeps the list sorted for the binary search in rel.
    if (own) own_rels_.emplace_back(entries_.size() - 1, rel);
}

std::string ScanItems::rel(std::size_t i) const {
    const Entry& entry = entries_[i];
    if (entry.own_rel) {
        // The search needs no check for a miss: own_rel is set only when add also stores the name
        // under this index.
        const auto found = std::lower_bound(own_rels_.begin(), own_rels_.end(), i,
                                            [](const auto& kept, std::size_t at) { return kept.first < at; });
        return found->second;
    }
    const std::string& folder = rel_folders_[entry.rel_folder];
    const std::string_view name = paths_.name(i);
    if (folder.empty()) return std::string(name);
    std::string text;
    text.reserve(folder.size() + 1 + name.size());
    text += folder;
    text += '/';
    text += name;
    return text;
}

// Builds a fresh item on each call, name included, so code that needs several of its fields does
// better to keep the result than to index again.
ScanItem ScanItems::operator[](std::size_t i) const {
    return ScanItem{path(i), rel(i), size_of(i), entries_[i].root, entries_[i].named_alone};
}

// Looks at the last part of the path only, so a folder called "x.wav" does not make the files in
// it match; "TAKE.WAV" does match.
bool named_as_wav(const fs::path& file) { return ends_with_ignoring_case(file.filename().native(), ".wav"); }

}  // namespace gapwarden
