// Building and removing large folder trees.
#include "listing_tree.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

#include "analysis/scan/wav_discovery.h"

namespace gapwarden::test {

namespace fs = std::filesystem;

// Makes empty .wav files in bulk and grows a tree of such folders until listing it takes long
// enough. The constructor adds folders, times find_wav_files over the whole tree and doubles the
// number until the time is reached.
void make_empty_recordings(const fs::path& folder, std::size_t count) {
    fs::create_directories(folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), folder.string());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = std::to_string(i) + ".wav";
        const int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file < 0) {
            // close may overwrite errno, so the cause is saved first.
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), name);
        }
        ::close(file);
    }
    ::close(fd);
}

LongListingTree::LongListingTree(double least_seconds) {
    // Earlier folders stay, so going from 8 to 16 adds 8. Growth ends at 512 folders, or 512,000
    // files, whatever the last timing was.
    for (std::size_t wanted = 8; wanted <= 512; wanted *= 2) {
        while (folders_ < wanted) add_folder();
        const auto start = std::chrono::steady_clock::now();
        find_wav_files(dir_.path());
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= least_seconds) return;
    }
}

void LongListingTree::add_folder() { make_empty_recordings(dir_.path() / std::to_string(folders_++), 1000); }

}  // namespace gapwarden::test
