// Where the engine's readers get their bytes: an open recording, or bytes
// already in memory (tests, fuzzing). Nothing of the analysis is included.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace gapwarden {

// Which file an open file is, as the file system knows it: the same values
// for two opens mean the same file, unchanged in between.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // the last change of its contents
    bool operator==(const FileIdentity&) const = default;
};

// Bytes read by offset. A read may fail (a disk error) by throwing
// std::system_error; one that returns fewer bytes than asked has met the
// end of the bytes, which may lie before size() when the file has been cut
// short since it was opened.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Bytes there were when the source was opened.
    virtual std::uint64_t size() const = 0;
    // Reads up to n bytes at offset; fewer at the end.
    virtual std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t n) const = 0;
    // The file the bytes are read from, as it was when it was opened;
    // nothing for bytes that are no file's.
    virtual std::optional<FileIdentity> identity() const { return std::nullopt; }
};

// Fewer bytes came back than the source held when it was opened: the file
// has been cut short (truncated, or copied over) since.
struct BytesCutShort : std::runtime_error {
    BytesCutShort() : std::runtime_error("the file was cut short while it was read") {}
};

// Reads as read_at does, and throws BytesCutShort when fewer bytes come back
// than the source held there when it was opened. For the readers that take
// a short read as the end of what the file says (the chunk walk, the
// metadata): that end must be the file's own, never a cut.
inline std::size_t read_held(const ByteSource& bytes, std::uint64_t offset, void* buffer, std::size_t n) {
    const std::size_t got = bytes.read_at(offset, buffer, n);
    const std::uint64_t held = offset < bytes.size() ? std::min<std::uint64_t>(n, bytes.size() - offset) : 0;
    if (got < held) throw BytesCutShort();
    return got;
}

// Bytes held by someone else, for as long as this is used.
class MemoryBytes final : public ByteSource {
public:
    explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
    MemoryBytes(const void* data, std::size_t size) : bytes_(static_cast<const char*>(data), size) {}

    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t n) const override {
        if (offset >= bytes_.size()) return 0;
        const std::size_t got = std::min<std::uint64_t>(n, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, got);
        return got;
    }

private:
    std::string_view bytes_;
};

}  // namespace gapwarden
