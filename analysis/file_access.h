#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace gapwarden {

// A recording opened read-only. Only regular files are accepted, and opening
// never blocks, even when a FIFO or a device has taken the file's name since
// it was listed. Every operating-system call of the engine lives behind this
// class.
class ReadOnlyFile {
public:
    // Throws std::system_error with the operating system's message.
    explicit ReadOnlyFile(const std::filesystem::path& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Size in bytes when the file was opened.
    std::uint64_t size() const { return size_; }
    // Reads up to n bytes at offset; fewer at the end of the file. Throws
    // std::system_error on a read error.
    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t n) const;
    // Tells the kernel the file will be read front to back.
    void advise_sequential() const;
    // The descriptor, for libraries that read through one. Stays owned here.
    int descriptor() const { return fd_; }
    // A second descriptor for the same open file, owned by the caller, for a
    // library that closes what it is given. Throws std::system_error.
    int duplicate_descriptor() const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Creates path, which must not exist yet, and writes bytes to it. Throws
// std::system_error with the operating system's message; a file left
// half-written is removed.
void write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace gapwarden
