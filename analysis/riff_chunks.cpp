#include "riff_chunks.h"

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

namespace {

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

constexpr std::uint32_t PLACEHOLDER_SIZE = 0xFFFFFFFFu;

// Reads small pieces front to back through one page of read-ahead, so that
// a file of millions of tiny chunks costs one system call per page, not one
// per chunk header.
class ForwardReader {
public:
    explicit ForwardReader(const ReadOnlyFile& file) : file_(file) {}

    // Reads up to n bytes at offset; fewer at the end of the file.
    std::size_t read(std::uint64_t offset, unsigned char* out, std::size_t n) {
        if (offset < start_ || offset - start_ + n > length_) {
            start_ = offset;
            length_ = file_.read_at(offset, page_.data(), page_.size());
        }
        const std::uint64_t from = offset - start_;
        const std::size_t got = from >= length_ ? 0 : std::min<std::size_t>(n, length_ - from);
        std::memcpy(out, page_.data() + from, got);
        return got;
    }

private:
    const ReadOnlyFile& file_;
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
    if (size < head.size() || reader.read(data_offset, head.data(), head.size()) != head.size())
        return sizes;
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

}  // namespace

std::optional<ChunkLocation> find_first_chunk(const ReadOnlyFile& file, std::string_view id) {
    std::array<char, 4> container{};
    if (file.read_at(0, container.data(), 4) != 4) return std::nullopt;
    const std::string_view form(container.data(), 4);
    if (form != "RIFF" && form != "RF64") return std::nullopt;
    const bool rf64 = form == "RF64";

    ForwardReader reader(file);
    Ds64Sizes ds64;
    std::uint64_t pos = 12;
    // A walk past the end of the file reads nothing and ends there.
    while (pos < file.size()) {
        std::array<unsigned char, 8> header{};
        const std::size_t got = reader.read(pos, header.data(), header.size());
        if (got < 8) return std::nullopt;  // end of file, or a size field cut short
        const std::string_view chunk_id(reinterpret_cast<const char*>(header.data()), 4);
        const std::uint32_t size32 = le32(header.data() + 4);
        std::uint64_t size = size32;
        if (rf64 && size32 == PLACEHOLDER_SIZE) {
            if (auto real = ds64.size_of(chunk_id, le32(header.data()))) size = *real;
        }
        const std::uint64_t data_offset = pos + 8;
        if (chunk_id == id) return ChunkLocation{data_offset, size};
        if (rf64 && chunk_id == "ds64") ds64 = read_ds64(reader, data_offset, size);
        // The pad byte after an odd-sized chunk is not counted in its size.
        pos = add_saturating(data_offset, add_saturating(size, size & 1u));
    }
    return std::nullopt;
}

std::optional<Ds64DataSizeFix> rf64_data_size_fix(const ReadOnlyFile& file) {
    std::array<char, 4> container{};
    if (file.read_at(0, container.data(), 4) != 4 || std::string_view(container.data(), 4) != "RF64")
        return std::nullopt;
    const auto ds64 = find_first_chunk(file, "ds64");
    const auto data = find_first_chunk(file, "data");
    if (!ds64 || ds64->size < 16 || !data) return std::nullopt;
    std::array<unsigned char, 4> size_field{};
    if (file.read_at(data->data_offset - 4, size_field.data(), 4) != 4) return std::nullopt;
    const std::uint32_t size32 = le32(size_field.data());
    if (size32 == PLACEHOLDER_SIZE) return std::nullopt;
    std::array<unsigned char, 8> ds64_field{};
    const std::uint64_t field_offset = ds64->data_offset + 8;
    if (file.read_at(field_offset, ds64_field.data(), 8) != 8) return std::nullopt;
    if (le64(ds64_field.data()) == size32) return std::nullopt;
    return Ds64DataSizeFix{field_offset, size32};
}

}  // namespace gapwarden
