// Helpers for the robustness tests: files built without holding them in
// memory, track name lists, and calls that may block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace gapwarden::test {

// Appends bytes to a file.
void append_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// Extends a file with zero bytes without writing them (a sparse hole).
void extend_with_zeros(const std::filesystem::path& path, std::uint64_t bytes);
// Appends count copies of piece.
void append_repeated(const std::filesystem::path& path, const std::string& piece, std::uint64_t count);

// The track names a reader gives when it finds none.
std::vector<std::string> default_names(std::size_t n);

// Joins names with '|' for compact comparison.
std::string joined(const std::vector<std::string>& names);

// Runs call on another thread. If it has not returned after a generous
// while, which only a blocked open or read explains, every FIFO named is
// opened for writing once, to release a reader stuck on it, and false is
// returned once the call has come back.
bool returns_without_blocking(const std::function<void()>& call, const std::vector<std::filesystem::path>& fifos);

}  // namespace gapwarden::test
