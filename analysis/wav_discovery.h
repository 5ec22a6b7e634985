#pragma once

#include <filesystem>
#include <vector>

namespace gapwarden {

// Every regular file at any depth under folder whose name ends in ".wav" or
// ".WAV", sorted component by component, each component by character code.
// Unlistable subfolders are passed over; each folder is visited once, so
// symbolic link loops end.
std::vector<std::filesystem::path> find_wav_files(const std::filesystem::path& folder);

// The path of file relative to folder, or the full path if it has none.
std::filesystem::path relative_to(const std::filesystem::path& file,
                                  const std::filesystem::path& folder);

}  // namespace gapwarden
