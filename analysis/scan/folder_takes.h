// The takes of a scan told apart one folder at a time, when the scan comes
// to the folder, from files opened once: the facts that group a file into
// its take are read through the open file its samples are then read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "analysis/measure/detection.h"
#include "analysis/scan/scan_roots.h"
#include "analysis/scan/takes.h"
#include "analysis/text/byte_source.h"
#include "analysis/wav/sample_source.h"

namespace gapwarden {

// A file opened for its take facts: still open, or closed with what it
// was, or an open that failed.
struct OpenedFile {
    std::unique_ptr<ByteSource> bytes;     // null once handed on or closed
    std::optional<FileIdentity> identity;  // of the open file, when it is a file's
    std::uint64_t size = 0;
    std::exception_ptr failure;  // why it could not be opened
};

// The files a scan opened for their take facts, held open for their
// analysis, and every file the analysis opens: at most most_open at once
// (0: no bound), of them at most MOST_KEPT waiting for their analysis. A
// file waiting is closed again to make room for one the analysis opens
// (the one kept last first); a file closed must prove to be the same file,
// unchanged, when it is opened for its samples. Safe to use from several
// threads.
class KeptFiles {
public:
    static constexpr std::size_t MOST_KEPT = 4096;
    // open opens a recording's bytes (from the disk when it is empty).
    KeptFiles(OpenBytes open, std::size_t most_open);
    KeptFiles(const KeptFiles&) = delete;
    KeptFiles& operator=(const KeptFiles&) = delete;
    // Opens a file and reads its take facts; the file is kept.
    TakeFacts read_facts(const std::filesystem::path& path);
    // Hands on what was kept of a file (the first of them, for a file
    // named twice); nothing for a file whose facts were not read. An open
    // file handed on counts as opened for its analysis until it is closed.
    std::optional<OpenedFile> take(const std::filesystem::path& path);
    // Closes what was kept of a file that is read no further.
    void drop(const std::filesystem::path& path) { take(path); }
    // Opens a file for its analysis, counted until it is closed.
    std::unique_ptr<ByteSource> open(const std::filesystem::path& path);
    // Files kept open for their analysis now, and files open in all.
    std::size_t held_open() const;
    std::size_t open_now() const;

private:
    class Counted;
    std::unique_ptr<ByteSource> counted(std::unique_ptr<ByteSource> bytes);
    void closed();
    // Closes kept files until one more can be opened.
    void make_room(std::unique_lock<std::mutex>& lock);

    OpenBytes open_;
    std::size_t most_open_;
    mutable std::mutex mutex_;
    std::multimap<std::filesystem::path, std::pair<std::uint64_t, OpenedFile>> kept_;  // by path: when kept, what
    std::map<std::uint64_t, std::filesystem::path> holding_;                           // the kept that are open
    std::uint64_t next_ = 0;
    std::size_t in_use_ = 0;  // open for their facts or their analysis
};

// The files of one unit of a scan's work and the way its analysis opens
// them: a kept open file first, else the file opened anew, which must be
// the one whose facts were read (the same device, inode, size and time of
// change; the same size for bytes that are no file's), or its read fails.
// What the analysis does not open is closed with this.
class UnitFiles {
public:
    UnitFiles(KeptFiles& kept, std::vector<std::filesystem::path> paths);
    ~UnitFiles();
    UnitFiles(const UnitFiles&) = delete;
    UnitFiles& operator=(const UnitFiles&) = delete;
    // Valid while this lives; for one thread at a time.
    OpenBytes opener();

private:
    std::unique_ptr<ByteSource> open(const std::filesystem::path& path);

    KeptFiles& kept_;
    std::vector<std::filesystem::path> paths_;
    // What was taken of each file, once opened: how to know it again.
    std::multimap<std::filesystem::path, OpenedFile> taken_;
};

// The units of a scan's listing, one folder grouped at a time. A folder is
// grouped when the scan first asks for one of its files: the facts of its
// files that may form a take (those of a folder holding more than one
// listed file, and every file named on its own, with the folder's other
// files that may belong to its take) are read through kept, and its files
// grouped by find_takes. Takes never span folders, so the units are those
// of group_takes over the whole listing, each placed at its first listed
// file; the take ids are left for the scan to make unique, in order.
class FolderTakes {
public:
    FolderTakes(const ScanItems& items, const DetectionSettings& detection, KeptFiles& kept);
    // Groups the folder of item i unless that is done. False when a stop
    // ended its grouping: nothing of that folder can be analysed.
    bool group(std::size_t i, const std::stop_token& stop);
    // The unit placed at item i: a recording on its own or a take whose
    // first listed file it is; nullptr for a file of a take placed before
    // it. Only once its folder is grouped.
    ScanUnit* placed(std::size_t i);
    // Item i is reported: its unit is let go, and once every file of its
    // folder is, the folder's units.
    void done(std::size_t i);

private:
    struct Folder {
        std::vector<std::size_t> items;  // listing indices, in order
        std::once_flag grouping;
        bool stopped = false;
        std::vector<ScanUnit> units;  // in the order of their first files
        std::size_t left = 0;         // items not yet reported
    };
    void group_folder(Folder& folder, const std::stop_token& stop);
    std::vector<FolderCompanion> read_companions(const Folder& folder, const std::vector<TakeFacts>& facts,
                                                 const std::stop_token& stop);

    const ScanItems& items_;
    const DetectionSettings& detection_;
    KeptFiles& kept_;
    std::vector<std::unique_ptr<Folder>> folders_;  // in the order of their first files
    std::vector<std::size_t> folder_of_;            // per item
    std::vector<bool> read_facts_;                  // per item: whether its facts are read
    // Per item: its unit's index in its folder's, when placed there; once
    // grouped.
    std::vector<std::optional<std::size_t>> unit_at_;
};

}  // namespace gapwarden
