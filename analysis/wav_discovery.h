#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gapwarden {

// A folder the search could not list, or could list only in part.
struct UnreadFolder {
    std::filesystem::path folder;
    std::string reason;  // the operating system's description
};

struct WavListing {
    std::vector<std::filesystem::path> files;  // sorted as find_wav_files says
    std::vector<UnreadFolder> unread;          // in the order the walk met them
    // The scanned folder itself could not be listed; unread holds it alone.
    bool folder_unreadable = false;
};

// Every regular file at any depth under folder whose name ends in ".wav" or
// ".WAV", sorted component by component, each component by character code.
// A folder that cannot be listed is reported in unread and the rest of the
// tree is still searched; each folder is visited once, so symbolic link
// loops end.
WavListing find_wav_files(const std::filesystem::path& folder);

// The path of file relative to folder, or the full path if it has none.
std::filesystem::path relative_to(const std::filesystem::path& file,
                                  const std::filesystem::path& folder);

}  // namespace gapwarden
