// Feeds the facts of a folder's files, as the scan reads them before any
// analysis, to the grouping of takes recorded one file per track. Each
// record is one file: folder (0 to 2), name, listed (0: a companion read
// for its take only), channels, sample rate, frames, time reference,
// FAMILY_UID, whether it could not be read, then a track name per channel.
// What comes back must be a partition of the listing into units in the
// order of their first files, each take within one folder, with its mix
// among its files and a name of its own.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/scan/takes.h"
#include "fuzz_fields.h"
#include "fuzz_input.h"

using namespace gapwarden;
using gapwarden::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<ScanItem> items;
    std::vector<TakeFacts> facts;
    std::vector<FolderCompanion> companions;
    std::vector<std::size_t> companion_folders;
    std::vector<std::size_t> item_folders;
    for (fuzz::Fields& record : fuzz::read_records(input, 64)) {
        const std::size_t folder = record.choice(3);
        std::string name = record.text();
        // A name is one path element: a separator would put the file in
        // another folder than the one it is grouped in.
        std::replace(name.begin(), name.end(), '/', '_');
        std::replace(name.begin(), name.end(), '\0', '_');
        if (name.empty() || name == "." || name == "..") name = "x.wav";
        const bool listed = record.number() % 4 != 0;
        TakeFacts f;
        f.channels = static_cast<int>(record.choice(9));
        f.sample_rate = static_cast<int>(record.choice(200'000));
        f.frames = record.number();
        f.time_reference = record.number();
        f.family_uid = record.text();
        if (record.number() % 2 == 1) f.failure = "could not be read";
        for (int c = 0; c < f.channels; ++c) {
            f.track_names.push_back(record.text());
            f.named.push_back(!f.track_names.back().empty());
            f.channel_indices.emplace_back(static_cast<std::uint64_t>(c + 1));
        }
        const std::filesystem::path path =
            std::filesystem::path("fuzz-card") / ("folder" + std::to_string(folder)) / name;
        if (listed || items.empty()) {
            items.push_back(ScanItem{path, path.string(), 0, 0, false});
            facts.push_back(std::move(f));
            item_folders.push_back(folder);
        } else {
            companion_folders.push_back(folder);
            companions.push_back(FolderCompanion{path, path.string(), 0, std::move(f)});
        }
    }
    if (items.empty()) return 0;
    // A companion belongs to a folder of the listing: its own when a listed
    // file is there, else the first listed file's.
    for (std::size_t k = 0; k < companions.size(); ++k) {
        const auto found = std::find(item_folders.begin(), item_folders.end(), companion_folders[k]);
        if (found == item_folders.end()) {
            companions[k].path = items.front().path.parent_path() / companions[k].path.filename();
            companions[k].rel = companions[k].path.string();
        } else {
            companions[k].folder_of = static_cast<std::size_t>(found - item_folders.begin());
        }
    }

    const std::vector<ScanUnit> units = group_takes(items, facts, companions);

    std::vector<int> seen(items.size(), 0);
    std::set<std::string> take_ids;
    std::size_t previous_first = 0;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const ScanUnit& unit = units[u];
        if (unit.items.empty()) fail("a unit reports no file");
        for (const std::size_t i : unit.items) {
            if (i >= items.size()) fail("a unit reports a file outside the listing");
            ++seen[i];
        }
        const std::size_t first = *std::min_element(unit.items.begin(), unit.items.end());
        if (u > 0 && first <= previous_first) fail("units out of the order of their first files");
        previous_first = first;
        if (!unit.is_take()) {
            if (unit.items.size() != 1) fail("a recording on its own reports more than one file");
            if (unit.mix || !unit.take_name.empty() || !unit.take_id.empty())
                fail("a recording on its own has take parts");
            continue;
        }
        if (unit.mix && *unit.mix >= unit.files.size()) fail("a take's mix is not among its files");
        if (unit.take_id.empty() || !take_ids.insert(unit.take_id).second) fail("a take's id is empty or not unique");
        std::vector<std::size_t> file_items;
        for (const TakeFile& file : unit.files) {
            if (file.item) {
                if (*file.item >= items.size() || items[*file.item].path != file.path)
                    fail("a take's file does not name its listing entry");
                file_items.push_back(*file.item);
            } else if (std::none_of(companions.begin(), companions.end(),
                                    [&](const FolderCompanion& c) { return c.path == file.path; })) {
                fail("a take reads a file neither listed nor beside the listed ones");
            }
            if (file.path.parent_path() != unit.files.front().path.parent_path()) fail("a take spans two folders");
        }
        if (file_items != unit.items) fail("a take reports other files than it reads from the listing");
    }
    for (const int count : seen)
        if (count != 1) fail("a listed file is in no unit or in two");
    return 0;
}
