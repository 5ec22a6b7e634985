// Reading the take facts of each file and grouping them into takes.
#include "analysis/scan/takes.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "analysis/text/ascii_text.h"
#include "analysis/text/utf8_text.h"
#include "analysis/wav/metadata_reader.h"
#include "analysis/wav/sample_source.h"

namespace gapwarden {

namespace fs = std::filesystem;

TakeFacts read_take_facts(const ByteSource& bytes) {
    TakeFacts facts;
    try {
        const SampleSource source(bytes);
        const auto channels = static_cast<std::size_t>(source.channels());
        RecordingMetadata metadata = read_recording_metadata(bytes, source.chunks(), channels);
        facts.channels = source.channels();
        facts.sample_rate = source.sample_rate();
        facts.frames = source.frames();
        facts.time_reference = metadata.time_reference;
        facts.family_uid = std::move(metadata.family_uid);
        facts.track_names = std::move(metadata.track_names);
        facts.named = std::move(metadata.named);
        facts.channel_indices = std::move(metadata.channel_indices);
        return facts;
    } catch (const std::exception& e) {
        facts.failure = e.what();  // the file's own analysis tells why, in its words
    }
    // What the chunks still say of a file whose samples cannot be read: its
    // take and whether it names itself the mix.
    try {
        if (const std::optional<ChunkList> chunks = ChunkList::walk(bytes)) {
            constexpr std::size_t MOST_TRACKS = 64;
            RecordingMetadata metadata = read_recording_metadata(bytes, *chunks, MOST_TRACKS);
            facts.time_reference = metadata.time_reference;
            facts.family_uid = std::move(metadata.family_uid);
            for (std::size_t c = 0; c < MOST_TRACKS && metadata.named[c]; ++c) {
                facts.track_names.push_back(metadata.track_names[c]);
                facts.named.push_back(true);
                facts.channel_indices.push_back(metadata.channel_indices[c]);
            }
        }
    } catch (const std::exception&) {
        // Nothing more can be told of it than its name.
    }
    return facts;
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

bool names_mix_pair(std::string_view file_name) {
    std::string_view stem = file_name;
    if (const std::size_t dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
    return ends_with_ignoring_case(stem, "_trl_r") || ends_with_ignoring_case(stem, "_trlr");
}

std::optional<std::size_t> take_mix(const std::vector<const TakeFacts*>& files, const std::vector<std::string>& names) {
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
    // A file that says nothing of itself, or cannot be read: its name.
    for (std::size_t i = 0; i < files.size() && i < names.size(); ++i) {
        const TakeFacts& f = *files[i];
        const bool silent = std::none_of(f.named.begin(), f.named.end(), [](bool named) { return named; });
        if (silent && (f.channels == 2 || !f.readable()) && names_mix_pair(names[i])) return i;
    }
    return std::nullopt;
}

TakeRoles take_roles(const std::vector<const TakeFacts*>& files, const std::vector<std::string>& names,
                     const DetectionSettings& detection) {
    TakeRoles roles;
    roles.files.resize(files.size());
    const auto mix_file = [&] {
        if (const std::optional<std::size_t> mix = take_mix(files, names)) roles.files[*mix].whole = true;
    };
    const auto channel_count = [](const TakeFacts& f) {
        return f.readable() ? static_cast<std::size_t>(f.channels) : f.track_names.size();
    };
    switch (detection.mix.kind) {
        case MixChoice::Kind::none: break;
        case MixChoice::Kind::channels:
            if (detection.mix == DetectionSettings{}.mix) {
                mix_file();
                break;
            }
            for (const std::size_t number : detection.mix.channels) {
                bool found = false;
                for (std::size_t i = 0; i < files.size(); ++i)
                    for (std::size_t c = 0; c < channel_count(*files[i]); ++c)
                        if (track_number(files[i]->channel_indices, c) == number) {
                            roles.files[i].mix.push_back(c);
                            found = true;
                        }
                if (!found) {
                    roles.problem = "the mix channel " + std::to_string(number) + " is not in the take";
                    return roles;
                }
            }
            for (TakeChannels& file : roles.files) std::sort(file.mix.begin(), file.mix.end());
            break;
        case MixChoice::Kind::automatic: {
            bool any_named = false;
            bool any_mix = false;
            for (std::size_t i = 0; i < files.size(); ++i)
                for (std::size_t c = 0; c < files[i]->track_names.size(); ++c) {
                    if (c >= files[i]->named.size() || !files[i]->named[c]) continue;
                    any_named = true;
                    if (!is_mix_track_name(files[i]->track_names[c])) continue;
                    roles.files[i].mix.push_back(c);
                    any_mix = true;
                }
            if (!any_mix && !any_named) mix_file();
            break;
        }
    }
    return roles;
}

std::string folder_key(const fs::path& file) {
    std::error_code ec;
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    fs::path canonical = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) canonical = fs::absolute(folder, ec).lexically_normal();
    return canonical.string();
}

namespace {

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
std::string take_name_of(const std::vector<fs::path>& files) {
    std::vector<std::optional<std::string>> stems;
    std::vector<std::string> plain;
    for (const fs::path& file : files) {
        plain.push_back(file.stem().string());
        stems.push_back(take_stem(file.filename().string()));
    }
    if (stems.front() && std::all_of(stems.begin(), stems.end(), [&](const auto& s) { return s == stems.front(); }))
        return *stems.front();
    const std::string common = common_beginning(plain);
    return common.empty() ? plain.front() : common;
}

// A file of a folder while its takes are told apart: a listed one or a
// companion.
struct Candidate {
    const fs::path* path;
    const std::string* rel;
    const TakeFacts* facts;
    std::optional<std::size_t> item;
    std::string name() const { return path->filename().string(); }
};

// Every file that may join a take, and the files of each folder by its key.
struct Candidates {
    std::vector<Candidate> all;
    std::map<std::string, std::vector<std::size_t>> folders;  // indices into all
};

Candidates gather_candidates(const std::vector<ScanItem>& items, const std::vector<TakeFacts>& facts,
                             const std::vector<FolderCompanion>& companions) {
    Candidates candidates;
    std::map<fs::path, std::string> keys;  // by the folder as named
    std::vector<std::string> item_keys(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const fs::path parent = items[i].path.parent_path();
        auto found = keys.find(parent);
        if (found == keys.end()) found = keys.emplace(parent, folder_key(items[i].path)).first;
        item_keys[i] = found->second;
        candidates.folders[item_keys[i]].push_back(candidates.all.size());
        candidates.all.push_back(Candidate{&items[i].path, &items[i].rel, &facts[i], i});
    }
    for (const FolderCompanion& companion : companions) {
        candidates.folders[item_keys.at(companion.folder_of)].push_back(candidates.all.size());
        candidates.all.push_back(Candidate{&companion.path, &companion.rel, &companion.facts, std::nullopt});
    }
    return candidates;
}

// The takes among one folder's files (indices into candidates), each with
// a file of the listing among them.
std::vector<std::vector<std::size_t>> takes_of_folder(const std::vector<std::size_t>& members,
                                                      const std::vector<Candidate>& candidates) {
    // Files sharing a FAMILY_UID: the recorder's own word, whatever their
    // rates, lengths and times of day.
    std::map<std::string, std::vector<std::size_t>> by_uid;
    // Files without one: a name with a track part, one or two channels, and
    // the same rate, length and time of day.
    std::map<std::tuple<std::string, int, std::uint64_t, std::uint64_t>, std::vector<std::size_t>> by_name;
    std::vector<std::size_t> unplaced;  // unreadable, with nothing but a name to go by
    for (const std::size_t c : members) {
        const TakeFacts& f = *candidates[c].facts;
        if (!f.family_uid.empty()) {
            by_uid[f.family_uid].push_back(c);
        } else if (!f.readable()) {
            unplaced.push_back(c);
        } else if (f.channels <= 2) {
            if (auto stem = take_stem(candidates[c].name()))
                by_name[{*stem, f.sample_rate, f.frames, f.time_reference}].push_back(c);
        }
    }
    std::vector<std::vector<std::size_t>> groups;
    for (auto& [uid, group] : by_uid) groups.push_back(std::move(group));
    for (auto& [name, group] : by_name) groups.push_back(std::move(group));
    // A file that cannot be read joins the take its name belongs to.
    for (const std::size_t c : unplaced) {
        const std::optional<std::string> stem = take_stem(candidates[c].name());
        if (!stem) continue;
        for (std::vector<std::size_t>& group : groups) {
            if (std::any_of(group.begin(), group.end(),
                            [&](std::size_t m) { return take_stem(candidates[m].name()) == stem; })) {
                group.push_back(c);
                break;
            }
        }
    }
    std::vector<std::vector<std::size_t>> takes;
    for (std::vector<std::size_t>& group : groups) {
        const bool listed =
            std::any_of(group.begin(), group.end(), [&](std::size_t c) { return candidates[c].item.has_value(); });
        if (group.size() >= 2 && listed) takes.push_back(std::move(group));
    }
    return takes;
}

// The unit of one take's files (indices into candidates): its members by
// name, their roles, and the files read.
ScanUnit take_unit(std::vector<std::size_t> members, const std::vector<Candidate>& candidates,
                   const std::vector<ScanItem>& items, const DetectionSettings& detection) {
    std::sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
        const std::string na = candidates[a].name(), nb = candidates[b].name();
        return na != nb ? na < nb : a < b;
    });
    std::vector<const TakeFacts*> member_facts;
    std::vector<std::string> names;
    std::vector<fs::path> paths;
    for (const std::size_t c : members) {
        member_facts.push_back(candidates[c].facts);
        names.push_back(candidates[c].name());
        paths.push_back(*candidates[c].path);
    }
    const TakeRoles roles = take_roles(member_facts, names, detection);
    const bool has_mix = std::any_of(roles.files.begin(), roles.files.end(),
                                     [](const TakeChannels& f) { return f.whole || !f.mix.empty(); });
    const bool against_others = !has_mix && detection.mix.kind != MixChoice::Kind::none;
    ScanUnit unit;
    unit.take_name = take_name_of(paths);
    unit.problem = roles.problem;
    // The files read: the listed ones and those holding the take's mix; a
    // take without a mix reads all its files, each input held against the
    // others.
    for (std::size_t k = 0; k < members.size(); ++k) {
        const Candidate& c = candidates[members[k]];
        const bool holds_mix = roles.files[k].whole || !roles.files[k].mix.empty();
        if (!c.item && !holds_mix && !against_others) continue;
        if (holds_mix && !unit.mix) unit.mix = unit.files.size();
        unit.files.push_back(TakeFile{*c.path, *c.rel, c.item});
        unit.roles.push_back(roles.files[k]);
        if (c.item) unit.items.push_back(*c.item);
    }
    // Named as the files are, so that takes of two folders keep apart.
    const fs::path rel_folder = fs::path(items[unit.items.front()].rel).parent_path();
    unit.take_id = (rel_folder / unit.take_name).string();
    return unit;
}

}  // namespace

std::string TakeIds::unique(const std::string& id) {
    const std::size_t seen = used_[id]++;
    return seen == 0 ? id : id + " (" + std::to_string(seen + 1) + ")";
}

std::vector<ScanUnit> find_takes(const std::vector<ScanItem>& items, const std::vector<TakeFacts>& facts,
                                 const std::vector<FolderCompanion>& companions, const DetectionSettings& detection) {
    const Candidates candidates = gather_candidates(items, facts, companions);
    std::vector<std::vector<std::size_t>> takes;  // candidate indices
    for (const auto& [key, members] : candidates.folders)
        if (members.size() >= 2)
            for (std::vector<std::size_t>& take : takes_of_folder(members, candidates.all))
                takes.push_back(std::move(take));

    std::vector<std::optional<std::size_t>> take_of(items.size());  // index into takes
    for (std::size_t t = 0; t < takes.size(); ++t)
        for (const std::size_t c : takes[t])
            if (candidates.all[c].item) take_of[*candidates.all[c].item] = t;

    std::vector<ScanUnit> units;
    std::vector<bool> placed(takes.size(), false);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!take_of[i]) {
            ScanUnit alone;
            alone.items = {i};
            units.push_back(std::move(alone));
        } else if (!placed[*take_of[i]]) {
            placed[*take_of[i]] = true;
            units.push_back(take_unit(takes[*take_of[i]], candidates.all, items, detection));
        }
    }
    return units;
}

std::vector<ScanUnit> group_takes(const std::vector<ScanItem>& items, const std::vector<TakeFacts>& facts,
                                  const std::vector<FolderCompanion>& companions, const DetectionSettings& detection) {
    std::vector<ScanUnit> units = find_takes(items, facts, companions, detection);
    TakeIds ids;
    for (ScanUnit& unit : units)
        if (unit.is_take()) unit.take_id = ids.unique(unit.take_id);
    return units;
}

}  // namespace gapwarden
