// What a scan reads from: folders and single recordings, and their listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/scan/wav_discovery.h"

namespace gapwarden {

// One place a scan reads from: a folder, searched at any depth, or a single
// recording named on its own.
struct ScanRoot {
    std::filesystem::path path;
    // Put before the name of everything found here ("" for nothing), so
    // that files from several roots keep apart in one report.
    std::string label;
};

// One file a scan analyses: where it is read from and the name the log and
// the reports give it.
struct ScanItem {
    std::filesystem::path path;
    std::string rel;
    std::uint64_t size = 0;    // in bytes, as listed; 0 when unknown
    std::size_t root = 0;      // which of the roots it was found under
    bool named_alone = false;  // named on its own, not found in a folder
};

// The files of a scan's listing, kept compactly as a PathList is, with the
// names the reports give them; read back a file at a time as a ScanItem.
class ScanItems {
public:
    // A file named name in folder (see PathList::add), reported as rel.
    void add(std::string_view folder, std::string_view name, std::uint64_t size, const std::string& rel,
             std::size_t root, bool named_alone);
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    ScanItem operator[](std::size_t i) const;
    std::filesystem::path path(std::size_t i) const { return paths_.path(i); }
    std::string rel(std::size_t i) const;
    std::uint64_t size_of(std::size_t i) const { return paths_.size_of(i); }
    bool named_alone(std::size_t i) const { return entries_[i].named_alone; }

    class iterator {
    public:
        iterator(const ScanItems* items, std::size_t i) : items_(items), i_(i) {}
        ScanItem operator*() const { return (*items_)[i_]; }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const iterator& other) const = default;

    private:
        const ScanItems* items_;
        std::size_t i_;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

private:
    struct Entry {
        std::uint32_t root;
        std::uint32_t rel_folder;  // into rel_folders_
        bool named_alone;
        bool own_rel;  // rel is in own_rels_, not the folder's and the name
    };
    PathList paths_;
    std::vector<Entry> entries_;
    // What the names of a folder's files start with, "" for nothing.
    std::vector<std::string> rel_folders_;
    std::vector<std::pair<std::size_t, std::string>> own_rels_;  // by file, in order
};

struct ScanListing {
    ScanItems items;
    // Folders that could not be listed, or only in part, named as the files
    // are (a root folder by its label).
    std::vector<UnreadFolder> unread;
    // Entries named as recordings that are not (named as the files are),
    // and the count of files ending .wav in another letter case, of every
    // folder root.
    std::vector<PassedOverEntry> passed_over;
    std::size_t other_case_files = 0;
    // The one root is a folder that could not be listed at all; unread
    // holds it alone.
    bool folder_unreadable = false;
    // A stop request ended the search early: items and unread are partial.
    bool stopped = false;
};

// The files of every root, the roots in the order given: a folder's WAV
// files as find_wav_files lists them, named relative to the folder; a file
// root as itself, named by its file name. A label goes before each name,
// joined with "/"; a file root with a label is named by the label alone.
// stop and progress are passed on to each folder's search; progress counts
// the folders of all roots listed so far.
ScanListing list_scan_items(const std::vector<ScanRoot>& roots, std::stop_token stop = {},
                            const ListingProgress& progress = {});

// Whether a file named on its own is taken as a recording: its name ends in
// .wav in any letter case (.WAV, .Wav). Files found in folders keep to
// find_wav_files' stricter rule.
bool named_as_wav(const std::filesystem::path& file);

}  // namespace gapwarden
