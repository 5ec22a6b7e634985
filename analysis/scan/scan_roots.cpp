// Listing the scan roots into the files to analyse.
#include "analysis/scan/scan_roots.h"

#include <system_error>

#include "analysis/text/ascii_text.h"

namespace gapwarden {

namespace fs = std::filesystem;

namespace {

std::string labelled(const std::string& label, const fs::path& name) {
    return label.empty() ? name.string() : (fs::path(label) / name).string();
}

}  // namespace

ScanListing list_scan_items(const std::vector<ScanRoot>& roots, std::stop_token stop, const ListingProgress& progress) {
    ScanListing listing;
    std::size_t folders_before = 0;  // listed in the roots before this one
    for (std::size_t root_index = 0; root_index < roots.size(); ++root_index) {
        const ScanRoot& root = roots[root_index];
        if (stop.stop_requested()) {
            listing.stopped = true;
            return listing;
        }
        std::error_code ec;
        const fs::file_status status = fs::status(root.path, ec);
        if (!ec && fs::is_regular_file(status)) {
            const std::uintmax_t size = fs::file_size(root.path, ec);
            listing.items.push_back(ScanItem{root.path, root.label.empty() ? root.path.filename().string() : root.label,
                                             ec ? 0 : static_cast<std::uint64_t>(size), root_index, true});
        } else if (ec || fs::is_directory(status)) {
            // A folder, or a path whose kind cannot even be told: the walk
            // reports why it could not be listed.
            ListingProgress counted;
            if (progress) {
                counted = [&](std::size_t folders_listed) { progress(folders_before + folders_listed); };
            }
            WavListing found = find_wav_files(root.path, stop, counted);
            folders_before += found.folders_listed;
            if (found.stopped) {
                listing.stopped = true;
                return listing;
            }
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
            for (FoundFile& file : found.files) {
                std::string rel = labelled(root.label, relative_to(file.path, root.path));
                listing.items.push_back(ScanItem{std::move(file.path), std::move(rel), file.size, root_index, false});
            }
        }
        // Anything else named here (a FIFO, a device) is never opened.
    }
    return listing;
}

bool named_as_wav(const fs::path& file) { return ends_with_ignoring_case(file.filename().native(), ".wav"); }

}  // namespace gapwarden
