#include "file_access.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gapwarden {

namespace {

[[noreturn]] void throw_errno(int error) {
    throw std::system_error(error, std::generic_category());
}

[[noreturn]] void throw_not_regular(mode_t mode) {
    throw std::system_error(std::make_error_code(S_ISDIR(mode) ? std::errc::is_a_directory
                                                               : std::errc::invalid_argument),
                            "not a regular file");
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path) {
    // Anything but a regular file is turned away before it is opened: opening
    // a device can have effects of its own (a tape rewinds, a watchdog arms).
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) throw_errno(errno);
    if (!S_ISREG(named.st_mode)) throw_not_regular(named.st_mode);
    // Between that look and the open the name may be given to something
    // else. O_NONBLOCK keeps open() from waiting for a writer on a FIFO; it is
    // cleared again once fstat has shown a regular file.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) throw_errno(errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int error = errno;
        ::close(fd_);
        throw_errno(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw_not_regular(st.st_mode);
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    size_ = static_cast<std::uint64_t>(st.st_size);
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t ReadOnlyFile::read_at(std::uint64_t offset, void* buffer, std::size_t n) const {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void ReadOnlyFile::advise_sequential() const {
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

void write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(path.c_str());
        throw std::system_error(error, std::generic_category(), path.string());
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<std::size_t>(put);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        throw std::system_error(error, std::generic_category(), path.string());
    }
}

int ReadOnlyFile::duplicate_descriptor() const {
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw std::system_error(errno, std::system_category());
    return copy;
}

}  // namespace gapwarden
