// Large sparse files, name lists and calls with a deadline.
#include "robustness_support.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <stdexcept>
#include <unistd.h>

namespace gapwarden::test {

// Builds big test files by appending to or stretching a file on disk, makes and joins name lists,
// and runs a call on a second thread under a time limit. Appending opens the file in append mode
// and creates it if absent, while stretching needs the file to exist. The deadline helper lets a
// late call finish before it returns false, so no thread outlives it.
void append_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot append to " + path.string());
}

void extend_with_zeros(const std::filesystem::path& path, std::uint64_t bytes) {
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + bytes);
}

void append_repeated(const std::filesystem::path& path, const std::string& piece, std::uint64_t count) {
    // Pieces are gathered into blocks of about a megabyte per write.
    std::string block;
    // A 3-byte piece gives 349525 copies per block. The outer max keeps a piece longer than a
    // megabyte at one copy, since zero would leave the loop below with no progress; the inner one
    // avoids dividing by zero for an empty piece.
    const std::uint64_t per_block = std::max<std::uint64_t>(1, (1u << 20) / std::max<std::size_t>(1, piece.size()));
    for (std::uint64_t i = 0; i < per_block; ++i) block += piece;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    std::uint64_t left = count;
    while (left > 0) {
        const std::uint64_t n = std::min(left, per_block);
        out.write(block.data(), static_cast<std::streamsize>(n * piece.size()));
        left -= n;
    }
    if (!out) throw std::runtime_error("cannot append to " + path.string());
}

std::vector<std::string> default_names(std::size_t n) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back("Ch " + std::to_string(i + 1));
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? "|" : "") + names[i];
    return out;
}

bool returns_without_blocking(const std::function<void()>& call, const std::vector<std::filesystem::path>& fifos) {
    // The async policy is needed: a deferred call would never become ready, and the loop below
    // would not end.
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
        // Rethrows here whatever the call threw.
        done.get();
        return true;
    }
    // Repeated, as the call may get stuck on one FIFO after another.
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        for (const auto& fifo : fifos) {
            // Without O_NONBLOCK this open would itself block on a FIFO that has no reader; with
            // it the open just fails.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    done.get();
    return false;
}

}  // namespace gapwarden::test
