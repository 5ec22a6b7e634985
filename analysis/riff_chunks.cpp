#include "riff_chunks.h"

#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace gapwarden {

namespace {

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

constexpr std::uint32_t PLACEHOLDER_SIZE = 0xFFFFFFFFu;

// The 64-bit sizes an RF64 file keeps in its ds64 chunk: the data chunk's,
// and a table for any other chunk that outgrew 32 bits.
struct Ds64Sizes {
    std::optional<std::uint64_t> data_size;
    std::vector<std::pair<std::array<char, 4>, std::uint64_t>> table;

    std::optional<std::uint64_t> size_of(std::string_view id) const {
        if (id == "data") return data_size;
        for (const auto& [table_id, size] : table)
            if (std::string_view(table_id.data(), 4) == id) return size;
        return std::nullopt;
    }
};

Ds64Sizes read_ds64(const ReadOnlyFile& file, std::uint64_t data_offset, std::uint64_t size) {
    // riffSize(8) dataSize(8) sampleCount(8) tableLength(4), then entries of
    // chunkId(4) chunkSize(8).
    Ds64Sizes sizes;
    std::array<unsigned char, 28> head{};
    if (size < head.size() || file.read_at(data_offset, head.data(), head.size()) != head.size())
        return sizes;
    sizes.data_size = le64(head.data() + 8);
    const std::uint64_t entries = le32(head.data() + 24);
    const std::uint64_t room = (size - head.size()) / 12;
    std::uint64_t offset = data_offset + head.size();
    for (std::uint64_t i = 0; i < entries && i < room; ++i, offset += 12) {
        std::array<unsigned char, 12> entry{};
        if (file.read_at(offset, entry.data(), entry.size()) != entry.size()) break;
        std::array<char, 4> id{};
        std::memcpy(id.data(), entry.data(), 4);
        sizes.table.emplace_back(id, le64(entry.data() + 4));
    }
    return sizes;
}

}  // namespace

std::optional<ChunkLocation> find_first_chunk(const ReadOnlyFile& file, std::string_view id) {
    std::array<char, 4> container{};
    if (file.read_at(0, container.data(), 4) != 4) return std::nullopt;
    const std::string_view form(container.data(), 4);
    if (form != "RIFF" && form != "RF64") return std::nullopt;
    const bool rf64 = form == "RF64";

    Ds64Sizes ds64;
    std::uint64_t pos = 12;
    // A walk past the end of the file reads nothing and ends there.
    while (pos < file.size()) {
        std::array<unsigned char, 8> header{};
        const std::size_t got = file.read_at(pos, header.data(), header.size());
        if (got < 8) return std::nullopt;  // end of file, or a size field cut short
        const std::string_view chunk_id(reinterpret_cast<const char*>(header.data()), 4);
        const std::uint32_t size32 = le32(header.data() + 4);
        std::uint64_t size = size32;
        if (rf64 && size32 == PLACEHOLDER_SIZE) {
            if (auto real = ds64.size_of(chunk_id)) size = *real;
        }
        const std::uint64_t data_offset = pos + 8;
        if (chunk_id == id) return ChunkLocation{data_offset, size};
        if (rf64 && chunk_id == "ds64") ds64 = read_ds64(file, data_offset, size);
        // The pad byte after an odd-sized chunk is not counted in its size.
        pos = add_saturating(data_offset, add_saturating(size, size & 1u));
    }
    return std::nullopt;
}

}  // namespace gapwarden
