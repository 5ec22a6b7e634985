// Take facts read folder by folder through files kept open for their analysis.
#include "analysis/scan/folder_takes.h"

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "analysis/record/scan_messages.h"
#include "analysis/text/ascii_text.h"
#include "analysis/wav/file_access.h"

namespace gapwarden {

namespace fs = std::filesystem;

// A file open for its analysis, counted until it is closed.
class KeptFiles::Counted final : public ByteSource {
public:
    Counted(std::unique_ptr<ByteSource> bytes, KeptFiles& owner) : bytes_(std::move(bytes)), owner_(owner) {}
    ~Counted() override {
        bytes_.reset();
        owner_.closed();
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    std::uint64_t size() const override { return bytes_->size(); }
    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t n) const override {
        return bytes_->read_at(offset, buffer, n);
    }
    std::optional<FileIdentity> identity() const override { return bytes_->identity(); }

private:
    std::unique_ptr<ByteSource> bytes_;
    KeptFiles& owner_;
};

namespace {

std::unique_ptr<ByteSource> open_bytes(const OpenBytes& open, const fs::path& path) {
    if (open) return open(path);
    auto file = std::make_unique<ReadOnlyFile>(path);
    file->advise_sequential();
    return file;
}

}  // namespace

KeptFiles::KeptFiles(OpenBytes open, std::size_t most_open) : open_(std::move(open)), most_open_(most_open) {}

std::unique_ptr<ByteSource> KeptFiles::counted(std::unique_ptr<ByteSource> bytes) {
    return std::make_unique<Counted>(std::move(bytes), *this);
}

void KeptFiles::closed() {
    const std::lock_guard lock(mutex_);
    --in_use_;
}

void KeptFiles::make_room(std::unique_lock<std::mutex>& /*lock*/) {
    if (most_open_ == 0) return;
    while (!holding_.empty() && holding_.size() + in_use_ >= most_open_) {
        const auto last = std::prev(holding_.end());
        for (auto [at, end] = kept_.equal_range(last->second); at != end; ++at)
            if (at->second.first == last->first) {
                at->second.second.bytes.reset();  // what it was is enough to know it again
                break;
            }
        holding_.erase(last);
    }
}

std::unique_ptr<ByteSource> KeptFiles::open(const fs::path& path) {
    {
        std::unique_lock lock(mutex_);
        make_room(lock);
        ++in_use_;
    }
    std::unique_ptr<ByteSource> bytes;
    try {
        bytes = open_bytes(open_, path);
    } catch (...) {
        closed();
        throw;
    }
    return counted(std::move(bytes));
}

TakeFacts KeptFiles::read_facts(const fs::path& path) {
    OpenedFile opened;
    TakeFacts facts;
    {
        std::unique_lock lock(mutex_);
        make_room(lock);
        ++in_use_;
    }
    try {
        opened.bytes = open_bytes(open_, path);
    } catch (const std::system_error& e) {
        opened.failure = std::current_exception();
        facts.failure = e.code().message();  // as the sample reader says it
    } catch (const std::exception& e) {
        opened.failure = std::current_exception();
        facts.failure = e.what();
    }
    if (opened.bytes) {
        facts = read_take_facts(*opened.bytes);
        opened.identity = opened.bytes->identity();
        opened.size = opened.bytes->size();
    }
    const std::lock_guard lock(mutex_);
    --in_use_;
    const bool room = holding_.size() < MOST_KEPT && (most_open_ == 0 || holding_.size() + in_use_ < most_open_);
    if (!room) opened.bytes.reset();
    const std::uint64_t at = next_++;
    if (opened.bytes) holding_.emplace(at, path);
    kept_.emplace(path, std::make_pair(at, std::move(opened)));
    return facts;
}

std::optional<OpenedFile> KeptFiles::take(const fs::path& path) {
    const std::lock_guard lock(mutex_);
    const auto found = kept_.find(path);
    if (found == kept_.end()) return std::nullopt;
    const std::uint64_t at = found->second.first;
    OpenedFile opened = std::move(found->second.second);
    kept_.erase(found);
    if (opened.bytes) {
        holding_.erase(at);
        ++in_use_;
        opened.bytes = counted(std::move(opened.bytes));
    }
    return opened;
}

std::size_t KeptFiles::held_open() const {
    const std::lock_guard lock(mutex_);
    return holding_.size();
}

std::size_t KeptFiles::open_now() const {
    const std::lock_guard lock(mutex_);
    return holding_.size() + in_use_;
}

UnitFiles::UnitFiles(KeptFiles& kept, std::vector<fs::path> paths) : kept_(kept), paths_(std::move(paths)) {}

UnitFiles::~UnitFiles() {
    // What was kept of the files the analysis never opened.
    std::map<fs::path, std::size_t> left;
    for (const fs::path& path : paths_) ++left[path];
    for (const auto& [path, opened] : taken_)
        if (left[path] > 0) --left[path];
    for (const auto& [path, count] : left)
        for (std::size_t k = 0; k < count; ++k) kept_.drop(path);
}

OpenBytes UnitFiles::opener() {
    return [this](const fs::path& path) { return open(path); };
}

namespace {

// The file opened anew, if it is still the one opened was.
std::unique_ptr<ByteSource> opened_again(KeptFiles& kept, const fs::path& path, const OpenedFile& opened) {
    if (opened.failure) std::rethrow_exception(opened.failure);
    std::unique_ptr<ByteSource> again = kept.open(path);
    const std::optional<FileIdentity> identity = again->identity();
    const bool same = opened.identity && identity ? *opened.identity == *identity : again->size() == opened.size;
    if (!same) throw SampleReadError(messages::file_changed_since_read());
    return again;
}

}  // namespace

std::unique_ptr<ByteSource> UnitFiles::open(const fs::path& path) {
    // Each time the unit names the file, the first open takes what was
    // kept of it; a file read in passes is known again after that.
    const auto named = static_cast<std::size_t>(std::count(paths_.begin(), paths_.end(), path));
    if (taken_.count(path) < std::max<std::size_t>(named, 1)) {
        std::optional<OpenedFile> opened = kept_.take(path);
        if (!opened) return kept_.open(path);  // its facts were never read
        std::unique_ptr<ByteSource> bytes = std::move(opened->bytes);
        const OpenedFile& entry = taken_.emplace(path, std::move(*opened))->second;
        return bytes ? std::move(bytes) : opened_again(kept_, path, entry);
    }
    return opened_again(kept_, path, taken_.find(path)->second);
}

FolderTakes::FolderTakes(const ScanItems& items, const DetectionSettings& detection, KeptFiles& kept)
    : items_(items),
      detection_(detection),
      kept_(kept),
      folder_of_(items.size()),
      read_facts_(items.size()),
      unit_at_(items.size()) {
    // A file found in a folder is read for its take only beside another
    // listed file there; a file named on its own always is, since its take
    // may lie beside it.
    std::map<fs::path, std::size_t> per_parent;
    for (const ScanItem& item : items) ++per_parent[item.path.parent_path()];
    std::map<fs::path, std::string> keys;       // by the folder as named
    std::map<std::string, std::size_t> by_key;  // index into folders_
    for (std::size_t i = 0; i < items.size(); ++i) {
        const fs::path parent = items[i].path.parent_path();
        read_facts_[i] = items[i].named_alone || per_parent[parent] >= 2;
        auto key = keys.find(parent);
        if (key == keys.end()) key = keys.emplace(parent, folder_key(items[i].path)).first;
        auto [at, fresh] = by_key.try_emplace(key->second, folders_.size());
        if (fresh) folders_.push_back(std::make_unique<Folder>());
        folder_of_[i] = at->second;
        folders_[at->second]->items.push_back(i);
        ++folders_[at->second]->left;
    }
}

bool FolderTakes::group(std::size_t i, const std::stop_token& stop) {
    Folder& folder = *folders_[folder_of_[i]];
    std::call_once(folder.grouping, [&] { group_folder(folder, stop); });
    return !folder.stopped;
}

ScanUnit* FolderTakes::placed(std::size_t i) {
    const std::optional<std::size_t> unit = unit_at_[i];
    return unit ? &folders_[folder_of_[i]]->units[*unit] : nullptr;
}

void FolderTakes::done(std::size_t i) {
    Folder& folder = *folders_[folder_of_[i]];
    if (const std::optional<std::size_t> unit = unit_at_[i]) folder.units[*unit] = ScanUnit{};
    if (--folder.left == 0) std::vector<ScanUnit>().swap(folder.units);
}

namespace {

// Lets go of what grouping never reads of a file that cannot join a take:
// one that states no FAMILY_UID, can be read, and has more than two
// channels or no track part in its name keeps only its counts. A folder of
// many polyphonic recordings would otherwise hold every file's track names
// until it is grouped.
void drop_unused_facts(TakeFacts& facts, const fs::path& path) {
    if (!facts.family_uid.empty() || !facts.readable()) return;
    if (facts.channels <= 2 && take_stem(path.filename().string())) return;
    std::vector<std::string>().swap(facts.track_names);
    std::vector<bool>().swap(facts.named);
    std::vector<std::optional<std::uint64_t>>().swap(facts.channel_indices);
}

// Whether a file's name ends in .wav, in any letter case, for the files of
// a take found beside the ones named.
bool wav_name(const std::string& name) { return name.size() > 4 && ends_with_ignoring_case(name, ".wav"); }

}  // namespace

void FolderTakes::group_folder(Folder& folder, const std::stop_token& stop) {
    if (folder.items.size() == 1 && !read_facts_[folder.items.front()]) {
        // A file alone in its folder, found there: nothing to read.
        folder.units.emplace_back().items = folder.items;
        unit_at_[folder.items.front()] = 0;
        return;
    }
    std::vector<ScanItem> items;  // the folder's, numbered from 0
    std::vector<TakeFacts> facts(folder.items.size());
    for (std::size_t k = 0; k < folder.items.size(); ++k) {
        if (stop.stop_requested()) {
            folder.stopped = true;
            return;
        }
        const ScanItem& item = items_[folder.items[k]];
        items.push_back(item);
        if (!read_facts_[folder.items[k]]) continue;
        facts[k] = kept_.read_facts(item.path);
        drop_unused_facts(facts[k], item.path);
    }
    const std::vector<FolderCompanion> companions = read_companions(folder, facts, stop);
    if (stop.stop_requested()) {
        folder.stopped = true;
        return;
    }
    folder.units = find_takes(items, facts, companions, detection_);
    std::set<fs::path> read_for_takes;
    for (ScanUnit& unit : folder.units) {
        for (std::size_t& item : unit.items) item = folder.items[item];
        for (TakeFile& file : unit.files) {
            if (file.item) file.item = folder.items[*file.item];
            read_for_takes.insert(file.path);
        }
    }
    for (std::size_t u = 0; u < folder.units.size(); ++u)
        unit_at_[*std::min_element(folder.units[u].items.begin(), folder.units[u].items.end())] = u;
    // A file beside the listed ones that joined no take is read no further.
    for (const FolderCompanion& companion : companions)
        if (read_for_takes.count(companion.path) == 0) kept_.drop(companion.path);
}

// The files beside those named on their own that may belong to their
// takes: the folder's other WAV files of the same name stem (of any name
// when a file named states a FAMILY_UID), with their facts.
std::vector<FolderCompanion> FolderTakes::read_companions(const Folder& folder, const std::vector<TakeFacts>& facts,
                                                          const std::stop_token& stop) {
    std::set<std::string> listed;
    std::set<std::string> stems;
    bool any_name = false;
    for (std::size_t k = 0; k < folder.items.size(); ++k) {
        const ScanItem& item = items_[folder.items[k]];
        listed.insert(item.path.filename().string());
        if (!item.named_alone) continue;
        if (!facts[k].family_uid.empty()) any_name = true;
        if (const auto stem = take_stem(item.path.filename().string())) stems.insert(*stem);
    }
    if (!any_name && stems.empty()) return {};
    // The folder as its first listed file names it.
    const ScanItem& first = items_[folder.items.front()];
    const fs::path where = first.path.parent_path();
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(where.empty() ? fs::path(".") : where, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!wav_name(name) || listed.count(name) > 0) continue;
        const auto stem = take_stem(name);
        if (!any_name && (!stem || stems.count(*stem) == 0)) continue;
        std::error_code kind_ec;
        if (!fs::is_regular_file(it->status(kind_ec)) || kind_ec) continue;
        found.push_back(where / it->path().filename());
    }
    std::sort(found.begin(), found.end());
    const fs::path rel_folder = fs::path(first.rel).parent_path();
    std::vector<FolderCompanion> companions;
    for (const fs::path& path : found) {
        if (stop.stop_requested()) break;
        companions.push_back(FolderCompanion{path, (rel_folder / path.filename()).string(), 0, kept_.read_facts(path)});
    }
    return companions;
}

}  // namespace gapwarden
