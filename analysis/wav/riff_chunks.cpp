// The chunk walk: sizes, pad bytes, ds64, and where it must stop.
#include "analysis/wav/riff_chunks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace gapwarden {

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

std::uint32_t be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
           static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}

namespace {

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

constexpr std::uint32_t PLACEHOLDER_SIZE = 0xFFFFFFFFu;

// Reads small pieces front to back through one page of read-ahead, so that
// a file of millions of tiny chunks costs one system call per page, not one
// per chunk header.
class ForwardReader {
public:
    explicit ForwardReader(const ByteSource& file) : file_(file) {}

    // Reads up to n bytes at offset; fewer at the end of the file.
    std::size_t read(std::uint64_t offset, unsigned char* out, std::size_t n) {
        if (offset < start_ || offset - start_ + n > length_) {
            start_ = offset;
            length_ = read_held(file_, offset, page_.data(), page_.size());
        }
        const std::uint64_t from = offset - start_;
        const std::size_t got = from >= length_ ? 0 : std::min<std::size_t>(n, length_ - from);
        std::memcpy(out, page_.data() + from, got);
        return got;
    }

private:
    const ByteSource& file_;
    std::array<unsigned char, 4096> page_{};
    std::uint64_t start_ = 0;
    std::size_t length_ = 0;
};

// The 64-bit sizes an RF64 file keeps in its ds64 chunk: the data chunk's,
// and a table for any other chunk that outgrew 32 bits.
struct Ds64Sizes {
    std::optional<std::uint64_t> data_size;
    // Sorted by id; for an id listed twice only its first entry is kept.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> table;

    std::optional<std::uint64_t> size_of(std::string_view id, std::uint32_t id_key) const {
        if (id == "data") return data_size;
        const auto it = std::lower_bound(table.begin(), table.end(), id_key,
                                         [](const auto& entry, std::uint32_t key) { return entry.first < key; });
        if (it != table.end() && it->first == id_key) return it->second;
        return std::nullopt;
    }
};

Ds64Sizes read_ds64(ForwardReader& reader, std::uint64_t data_offset, std::uint64_t size) {
    // riffSize(8) dataSize(8) sampleCount(8) tableLength(4), then entries of
    // chunkId(4) chunkSize(8).
    Ds64Sizes sizes;
    std::array<unsigned char, 28> head{};
    if (size < head.size() || reader.read(data_offset, head.data(), head.size()) != head.size()) return sizes;
    sizes.data_size = le64(head.data() + 8);
    const std::uint64_t entries = le32(head.data() + 24);
    const std::uint64_t room = (size - head.size()) / 12;
    std::uint64_t offset = data_offset + head.size();
    for (std::uint64_t i = 0; i < entries && i < room; ++i, offset += 12) {
        std::array<unsigned char, 12> entry{};
        if (reader.read(offset, entry.data(), entry.size()) != entry.size()) break;
        sizes.table.emplace_back(le32(entry.data()), le64(entry.data() + 4));
    }
    // Sorted once, so that looking up each chunk of a hostile file with a
    // huge table stays cheap.
    std::stable_sort(sizes.table.begin(), sizes.table.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    sizes.table.erase(std::unique(sizes.table.begin(), sizes.table.end(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; }),
                      sizes.table.end());
    return sizes;
}

// The slot of a chunk id the engine reads, if it is one.
std::optional<ChunkId> known_id(std::string_view id) {
    if (id == "fmt ") return ChunkId::fmt;
    if (id == "data") return ChunkId::data;
    if (id == "ds64") return ChunkId::ds64;
    if (id == "bext") return ChunkId::bext;
    if (id == "iXML") return ChunkId::ixml;
    return std::nullopt;
}

}  // namespace

std::optional<ChunkList> ChunkList::walk(const ByteSource& bytes) {
    ForwardReader reader(bytes);
    std::array<unsigned char, 12> head{};
    const std::size_t head_bytes = reader.read(0, head.data(), head.size());
    if (head_bytes < 4) return std::nullopt;
    const std::string_view form(reinterpret_cast<const char*>(head.data()), 4);
    if (!is_wav_container_id(form)) return std::nullopt;

    ChunkList list;
    list.container_ = form == "RF64" ? Container::rf64 : form == "RIFX" ? Container::rifx : Container::riff;
    list.wave_form_ = head_bytes == head.size() && std::memcmp(head.data() + 8, "WAVE", 4) == 0;
    const bool rf64 = list.container_ == Container::rf64;
    const bool big_endian = list.container_ == Container::rifx;

    std::optional<Ds64Sizes> ds64;
    std::uint64_t pos = 12;
    // A walk past the end of the file reads nothing and ends there.
    while (pos < bytes.size()) {
        std::array<unsigned char, 8> header{};
        if (reader.read(pos, header.data(), header.size()) < header.size()) break;  // cut short
        const std::string_view chunk_id(reinterpret_cast<const char*>(header.data()), 4);
        const std::uint32_t size32 = big_endian ? be32(header.data() + 4) : le32(header.data() + 4);
        std::uint64_t size = size32;
        if (rf64 && size32 == PLACEHOLDER_SIZE && ds64) {
            if (auto real = ds64->size_of(chunk_id, le32(header.data()))) size = *real;
        }
        const std::uint64_t data_offset = pos + 8;
        if (const auto id = known_id(chunk_id)) {
            auto& slot = list.found_[static_cast<std::size_t>(*id)];
            if (!slot) slot = ChunkLocation{data_offset, size, size32};
            if (rf64 && *id == ChunkId::ds64 && !ds64) {
                ds64 = read_ds64(reader, data_offset, size);
                list.ds64_data_size_ = ds64->data_size;
            }
        }
        // The pad byte after an odd-sized chunk is not counted in its size.
        pos = add_saturating(data_offset, add_saturating(size, size & 1u));
    }
    return list;
}

std::optional<Ds64DataSizeFix> rf64_data_size_fix(const ChunkList& chunks) {
    if (chunks.container() != Container::rf64) return std::nullopt;
    const auto& ds64 = chunks.find(ChunkId::ds64);
    const auto& data = chunks.find(ChunkId::data);
    const auto held = chunks.ds64_data_size();
    if (!ds64 || ds64->size < 16 || !data || !held) return std::nullopt;
    if (data->size_field == PLACEHOLDER_SIZE || *held == data->size_field) return std::nullopt;
    return Ds64DataSizeFix{ds64->data_offset + 8, data->size_field};
}

}  // namespace gapwarden
