// The search for recordings in a folder tree.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace gapwarden {

// A folder the search could not list, or could list only in part.
struct UnreadFolder {
    std::filesystem::path folder;
    std::string reason;  // the operating system's description
};

// A recording the search found, with its size in bytes as listed.
struct FoundFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
};

// An entry named as a recording (.wav, .WAV) that is not one: a FIFO, a
// socket, a device, a link to nothing. It is never opened.
struct PassedOverEntry {
    std::filesystem::path path;
    std::string reason;  // "a FIFO, not a regular file", "a link to nothing"
};

// The paths of many files kept compactly: each folder's text once, and each
// file as its folder and its name, so that a listing of a million files
// costs a few tens of bytes a file. Read back a file at a time.
class PathList {
public:
    // A file named name in folder (a path's text, as listed); a file with
    // an empty name is folder itself. Consecutive files of one folder share
    // its text.
    void add(std::string_view folder, std::string_view name, std::uint64_t size);
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The folder's text, then "/" unless it ends in one, then the name; the
    // name alone in an empty folder.
    std::filesystem::path path(std::size_t i) const;
    // The text of a path so made of a folder and a non-empty name.
    static std::string joined(std::string_view folder, std::string_view name);
    std::string_view name(std::size_t i) const {
        return std::string_view(names_).substr(entries_[i].name_at, entries_[i].name_length);
    }
    const std::string& folder(std::size_t i) const { return folders_[entries_[i].folder]; }
    std::uint64_t size_of(std::size_t i) const { return entries_[i].size; }
    FoundFile operator[](std::size_t i) const { return FoundFile{path(i), size_of(i)}; }

    class iterator {
    public:
        iterator(const PathList* list, std::size_t i) : list_(list), i_(i) {}
        FoundFile operator*() const { return (*list_)[i_]; }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const iterator& other) const = default;

    private:
        const PathList* list_;
        std::size_t i_;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

private:
    struct Entry {
        std::uint64_t size;
        std::uint32_t folder;
        std::uint32_t name_at;
        std::uint32_t name_length;
    };
    std::vector<std::string> folders_;
    std::vector<Entry> entries_;
    std::string names_;
};

struct WavListing {
    PathList files;                            // sorted as find_wav_files says
    std::vector<UnreadFolder> unread;          // in the order the walk met them
    std::vector<PassedOverEntry> passed_over;  // in the order of the files
    // Regular files whose names end in .wav in another letter case (.Wav,
    // .wAV): not recordings by the rule, counted so that none is lost
    // without a word.
    std::size_t other_case_files = 0;
    // The scanned folder itself could not be listed; unread holds it alone.
    bool folder_unreadable = false;
    // A stop request ended the search early: files and unread are partial.
    bool stopped = false;
    std::size_t folders_listed = 0;
};

// Told how many folders have been listed so far, while a search goes on.
using ListingProgress = std::function<void(std::size_t folders_listed)>;

// A search that ends within this is not worth telling about; a longer one
// is told about at most this often.
inline constexpr std::chrono::milliseconds LISTING_PROGRESS_INTERVAL{100};

// Every regular file at any depth under folder whose name ends in ".wav" or
// ".WAV", sorted component by component, each component by character code;
// other entries so named are passed over, saying why, and files ending in
// another letter case are counted.
// A folder that cannot be listed is reported in unread and the rest of the
// tree is still searched; each folder (by device and inode) is entered once,
// so symbolic links that loop or point at a folder seen already add nothing.
// The stop token is checked at every entry. progress, if given, is called on
// the caller's thread once interval has passed since the start and then at
// most once per interval.
WavListing find_wav_files(const std::filesystem::path& folder, std::stop_token stop = {},
                          const ListingProgress& progress = {},
                          std::chrono::milliseconds interval = LISTING_PROGRESS_INTERVAL);

// The path of file relative to folder, or the full path if it has none.
std::filesystem::path relative_to(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace gapwarden
