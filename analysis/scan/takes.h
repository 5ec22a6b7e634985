// Takes recorded as one file per track: which files of a folder belong to
// one take, and which of them is its mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analyse/analyse_take.h"
#include "analysis/measure/detection.h"
#include "analysis/scan/scan_roots.h"

namespace gapwarden {

// What a scan reads of each file, before analysing any, to tell which files
// form one take. A file whose samples cannot be read still gives what its
// chunks say (its FAMILY_UID, its track names), so that it keeps its place
// in its take; failure then says why.
struct TakeFacts {
    int channels = 0;
    int sample_rate = 0;
    std::uint64_t frames = 0;
    std::uint64_t time_reference = 0;
    std::string family_uid;                                     // iXML FILE_SET/FAMILY_UID, empty when none
    std::vector<std::string> track_names;                       // one per channel
    std::vector<bool> named;                                    // whether the iXML named the channel
    std::vector<std::optional<std::uint64_t>> channel_indices;  // iXML CHANNEL_INDEX per channel
    std::optional<std::string> failure;                         // why the samples cannot be read
    bool readable() const { return !failure; }
};

// The facts of one file, as far as they can be read from it, open: the
// same open file its samples are then read through.
TakeFacts read_take_facts(const ByteSource& bytes);

// A file name without its extension and its trailing track part: "_Tr"
// followed by the track ("_Tr1", "_Tr1_D", "_TrL_R"), or "_" and digits
// ("_1", "_12"). nullopt for a name without one.
std::optional<std::string> take_stem(std::string_view file_name);

// Whether a file name's track part names the stereo mix pair ("_TrL_R",
// "_TrLR").
bool names_mix_pair(std::string_view file_name);

// One file a take is read from: a file of the listing, or one of the take's
// files found beside it in its folder and read for the take's sake only.
struct TakeFile {
    std::filesystem::path path;
    std::string rel;                  // named as the listing names its files
    std::optional<std::size_t> item;  // index into the listing; none for a file read for the take only
};

// One unit of a scan's work: a recording on its own, or the files of one
// take, analysed together.
struct ScanUnit {
    std::vector<std::size_t> items;      // indices into the listing of the files reported, in report order
    std::vector<TakeFile> files;         // a take's files read, by name; empty for a recording on its own
    std::optional<std::size_t> mix;      // position in files of the take's (first) mix file
    std::vector<TakeChannels> roles;     // per file of files: its mix channels
    std::optional<std::string> problem;  // why the take cannot be checked by the mix rule
    std::string take_name;               // empty for a recording on its own
    std::string take_id;                 // unique within the scan (see find_takes); empty on its own
    bool is_take() const { return !files.empty(); }
};

// A file beside the listed ones in their folder that may belong to one of
// their takes, with its facts.
struct FolderCompanion {
    std::filesystem::path path;
    std::string rel;
    std::size_t folder_of;  // a listing index of a file in the same folder
    TakeFacts facts;
};

// Groups the listing into units, each unit's files together, the units in
// the order of their first files; a take's files by name. Within one folder
// (however its files were named: found in a folder, named one by one, in a
// list), files sharing a non-empty FAMILY_UID form one take, whatever their
// rates, lengths and times of day; of the files without one, one- and
// two-channel files whose names differ only in a trailing track part and
// that share sample rate, frame count and time reference form one take. A
// file that cannot be read joins the take of its name. facts[i] is what
// could be read of items[i]; companions are the folder's other files: a
// take that lacks its mix among the listed files reads it from them (and,
// without a mix, its other files too), without reporting it.
// detection's mix choice says which channels are the take's mix (see
// take_roles), and so which of the companions are read.
std::vector<ScanUnit> group_takes(const std::vector<ScanItem>& items, const std::vector<TakeFacts>& facts,
                                  const std::vector<FolderCompanion>& companions = {},
                                  const DetectionSettings& detection = {});
// The same with each take's id its folder and name as the listing names
// them, not yet made unique (see TakeIds): for a scan that groups one
// folder's files at a time.
std::vector<ScanUnit> find_takes(const std::vector<ScanItem>& items, const std::vector<TakeFacts>& facts,
                                 const std::vector<FolderCompanion>& companions = {},
                                 const DetectionSettings& detection = {});

// Makes take ids unique within a scan, given in the order of their units:
// an id seen before gets " (2)", " (3)" and on after it.
class TakeIds {
public:
    std::string unique(const std::string& id);

private:
    std::map<std::string, std::size_t> used_;
};

// Which channels of a take's files are its mix, by the mix choice and the
// recorder's track numbers (iXML CHANNEL_INDEX, else the position): the
// standard 1,2 is the take's mix file (take_mix); a list, the channels
// with those track numbers in whatever files; automatic, the channels
// named as the mix, else (tracks named, none as the mix) no mix, else the
// take's mix file; none, no mix. No mix channel at all: each input is held
// against the loudest of the others.
struct TakeRoles {
    std::vector<TakeChannels> files;     // per file
    std::optional<std::string> problem;  // a listed mix channel that no file holds
};
TakeRoles take_roles(const std::vector<const TakeFacts*>& files, const std::vector<std::string>& names,
                     const DetectionSettings& detection);

// The mix among a take's files: the first whose iXML track names all say
// mix, else the first with exactly two tracks whose CHANNEL_INDEX values
// are 1 and 2, else the first whose name says it is the stereo pair
// (names[i] is the file name of files[i]), else none.
std::optional<std::size_t> take_mix(const std::vector<const TakeFacts*>& files,
                                    const std::vector<std::string>& names = {});

// The text a folder is known by for grouping: the same for every name of
// it (./a, a/, a/../a).
std::string folder_key(const std::filesystem::path& file);

}  // namespace gapwarden
