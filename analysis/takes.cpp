// Reading the take facts of each file and grouping them into takes.
#include "analysis/takes.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "analysis/ascii_text.h"
#include "analysis/metadata_reader.h"
#include "analysis/sample_source.h"
#include "analysis/utf8_text.h"

namespace gapwarden {

namespace fs = std::filesystem;

std::optional<TakeFacts> read_take_facts(const fs::path& path) {
    try {
        const SampleSource source(path);
        const auto channels = static_cast<std::size_t>(source.channels());
        RecordingMetadata metadata = read_recording_metadata(source.bytes(), source.chunks(), channels);
        TakeFacts facts;
        facts.channels = source.channels();
        facts.sample_rate = source.sample_rate();
        facts.frames = source.frames();
        facts.time_reference = metadata.time_reference;
        facts.family_uid = std::move(metadata.family_uid);
        facts.track_names = std::move(metadata.track_names);
        facts.named = std::move(metadata.named);
        facts.channel_indices = std::move(metadata.channel_indices);
        return facts;
    } catch (const std::exception&) {
        return std::nullopt;  // the file's own analysis tells why
    }
}

std::optional<std::string> take_stem(std::string_view file_name) {
    std::string_view stem = file_name;
    if (const std::size_t dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
    // "_Tr" and the track: its number and anything after it ("_Tr1",
    // "_Tr1_D"), or the stereo pair or one side of it ("_TrL_R", "_TrL").
    for (std::size_t at = stem.find('_'); at != std::string_view::npos; at = stem.find('_', at + 1)) {
        if (at == 0) continue;
        const std::string_view part = stem.substr(at + 1);
        if (part.size() < 3 || ascii_lower(part[0]) != 't' || ascii_lower(part[1]) != 'r') continue;
        std::string_view track = part.substr(2);
        if (ends_with_ignoring_case(track, "_d")) track.remove_suffix(2);
        const bool numbered =
            !track.empty() && track[0] >= '0' && track[0] <= '9' && std::all_of(track.begin(), track.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
            });
        const bool side = equals_ignoring_case(track, "l_r") || equals_ignoring_case(track, "lr") ||
                          equals_ignoring_case(track, "l") || equals_ignoring_case(track, "r");
        if (numbered || side) return std::string(stem.substr(0, at));
    }
    // "_" and digits at the end.
    const std::size_t last = stem.rfind('_');
    if (last == std::string_view::npos || last == 0 || last + 1 == stem.size()) return std::nullopt;
    const std::string_view digits = stem.substr(last + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::string(stem.substr(0, last));
}

std::optional<std::size_t> take_mix(const std::vector<const TakeFacts*>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        const TakeFacts& f = *files[i];
        bool all_mix = !f.track_names.empty();
        for (std::size_t c = 0; c < f.track_names.size(); ++c)
            all_mix = all_mix && c < f.named.size() && f.named[c] && is_mix_track_name(f.track_names[c]);
        if (all_mix) return i;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const TakeFacts& f = *files[i];
        if (f.channels == 2 && f.channel_indices.size() == 2 && f.channel_indices[0] == 1u &&
            f.channel_indices[1] == 2u)
            return i;
    }
    return std::nullopt;
}

namespace {

// The folder a file was found in, within its scanned path; files named on
// their own each stand apart.
struct FolderKey {
    std::size_t root;
    fs::path folder;
    std::size_t alone;  // the item's own index when named alone, else 0
    bool operator<(const FolderKey& other) const {
        return std::tie(root, folder, alone) < std::tie(other.root, other.folder, other.alone);
    }
};

// The longest beginning all names share, without separators it ends in.
std::string common_beginning(const std::vector<std::string>& names) {
    std::string common = names.front();
    for (const std::string& name : names) {
        std::size_t n = 0;
        while (n < common.size() && n < name.size() && common[n] == name[n]) ++n;
        common.resize(n);
    }
    while (!common.empty() &&
           (common.back() == '_' || common.back() == '-' || common.back() == ' ' || common.back() == '.'))
        common.pop_back();
    return common;
}

// A take's name: its files' name without the track part, when they agree;
// else the beginning their names share; else the first file's name.
std::string take_name_of(const std::vector<ScanItem>& items, const std::vector<std::size_t>& members) {
    std::vector<std::optional<std::string>> stems;
    std::vector<std::string> plain;
    for (const std::size_t i : members) {
        plain.push_back(items[i].path.stem().string());
        stems.push_back(take_stem(items[i].path.filename().string()));
    }
    if (stems.front() && std::all_of(stems.begin(), stems.end(), [&](const auto& s) { return s == stems.front(); }))
        return *stems.front();
    const std::string common = common_beginning(plain);
    return common.empty() ? plain.front() : common;
}

}  // namespace

std::vector<ScanUnit> group_takes(const std::vector<ScanItem>& items,
                                  const std::vector<std::optional<TakeFacts>>& facts) {
    std::vector<std::optional<std::size_t>> take_of(items.size());  // index into takes
    std::vector<std::vector<std::size_t>> takes;

    std::map<FolderKey, std::vector<std::size_t>> folders;
    for (std::size_t i = 0; i < items.size(); ++i)
        folders[FolderKey{items[i].root, items[i].named_alone ? fs::path() : items[i].path.parent_path(),
                          items[i].named_alone ? i + 1 : 0}]
            .push_back(i);

    for (const auto& [key, members] : folders) {
        if (members.size() < 2) continue;
        // Files sharing a FAMILY_UID, with one sample rate and time of day.
        std::map<std::tuple<std::string, int, std::uint64_t>, std::vector<std::size_t>> by_uid;
        // Files without one: a name with a track part, one or two channels,
        // and the same rate, length and time of day.
        std::map<std::tuple<std::string, int, std::uint64_t, std::uint64_t>, std::vector<std::size_t>> by_name;
        for (const std::size_t i : members) {
            if (!facts[i]) continue;
            const TakeFacts& f = *facts[i];
            if (!f.family_uid.empty()) {
                by_uid[{f.family_uid, f.sample_rate, f.time_reference}].push_back(i);
            } else if (f.channels <= 2) {
                if (auto stem = take_stem(items[i].path.filename().string()))
                    by_name[{*stem, f.sample_rate, f.frames, f.time_reference}].push_back(i);
            }
        }
        const auto add = [&](const std::vector<std::size_t>& group) {
            if (group.size() < 2) return;
            for (const std::size_t i : group) take_of[i] = takes.size();
            takes.push_back(group);
        };
        for (const auto& [uid, group] : by_uid) add(group);
        for (const auto& [name, group] : by_name) add(group);
    }

    std::vector<ScanUnit> units;
    std::vector<bool> placed(takes.size(), false);
    std::map<std::string, std::size_t> ids_used;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!take_of[i]) {
            units.push_back(ScanUnit{{i}, std::nullopt, {}, {}});
            continue;
        }
        const std::size_t t = *take_of[i];
        if (placed[t]) continue;
        placed[t] = true;
        ScanUnit unit;
        unit.items = takes[t];
        std::sort(unit.items.begin(), unit.items.end());
        std::vector<const TakeFacts*> member_facts;
        for (const std::size_t m : unit.items) member_facts.push_back(&*facts[m]);
        unit.mix = take_mix(member_facts);
        unit.take_name = take_name_of(items, unit.items);
        // Named as the files are, so that takes of two folders keep apart.
        const fs::path rel_folder = fs::path(items[unit.items.front()].rel).parent_path();
        unit.take_id = (rel_folder / unit.take_name).string();
        if (const std::size_t seen = ids_used[unit.take_id]++; seen > 0)
            unit.take_id += " (" + std::to_string(seen + 1) + ")";
        units.push_back(std::move(unit));
    }
    return units;
}

}  // namespace gapwarden
