// Takes recorded as one file per track: which files of a folder belong to
// one take, and which of them is its mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/detection.h"
#include "analysis/scan_roots.h"

namespace gapwarden {

// What a scan reads of each file, before analysing any, to tell which files
// form one take.
struct TakeFacts {
    int channels = 0;
    int sample_rate = 0;
    std::uint64_t frames = 0;
    std::uint64_t time_reference = 0;
    std::string family_uid;                                     // iXML FILE_SET/FAMILY_UID, empty when none
    std::vector<std::string> track_names;                       // one per channel
    std::vector<bool> named;                                    // whether the iXML named the channel
    std::vector<std::optional<std::uint64_t>> channel_indices;  // iXML CHANNEL_INDEX per channel
};

// The facts of one file; nullopt when it cannot be read as a recording
// (the analysis then says why).
std::optional<TakeFacts> read_take_facts(const std::filesystem::path& path);

// A file name without its extension and its trailing track part: "_Tr"
// followed by the track ("_Tr1", "_Tr1_D", "_TrL_R"), or "_" and digits
// ("_1", "_12"). nullopt for a name without one.
std::optional<std::string> take_stem(std::string_view file_name);

// One unit of a scan's work: a recording on its own, or the files of one
// take, analysed together.
struct ScanUnit {
    std::vector<std::size_t> items;  // indices into the listing, in its order
    std::optional<std::size_t> mix;  // position in items of the take's mix
    std::string take_name;           // empty for a recording on its own
    std::string take_id;             // unique within the scan; empty on its own
    bool is_take() const { return items.size() > 1; }
};

// Groups the listing into units, each unit's files together, the units in
// the order of their first files. Within one folder of one scanned path
// (files named on their own stay alone): files sharing a non-empty
// FAMILY_UID, sample rate and time reference form one take; of the files
// without one, one- and two-channel files whose names differ only in a
// trailing track part and that share sample rate, frame count and time
// reference form one take. facts[i] is what could be read of items[i].
std::vector<ScanUnit> group_takes(const std::vector<ScanItem>& items,
                                  const std::vector<std::optional<TakeFacts>>& facts);

// The mix among a take's files: the first whose iXML track names all say
// mix, else the first with exactly two tracks whose CHANNEL_INDEX values
// are 1 and 2, else none.
std::optional<std::size_t> take_mix(const std::vector<const TakeFacts*>& files);

}  // namespace gapwarden
