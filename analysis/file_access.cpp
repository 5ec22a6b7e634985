#include "file_access.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gapwarden {

namespace {

[[noreturn]] void throw_errno(int error) {
    throw std::system_error(error, std::generic_category());
}

// Closes fd, which a failed call left open, and throws that call's error.
[[noreturn]] void close_and_throw(int fd) {
    const int error = errno;
    ::close(fd);
    throw_errno(error);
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
    if (::fstat(fd_, &st) != 0) close_and_throw(fd_);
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

namespace {

// Writes all of bytes, closes fd and throws the first error; fd is closed
// either way.
void write_all_and_close(int fd, std::string_view bytes, bool flush_to_disk) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            close_and_throw(fd);
        }
        done += static_cast<std::size_t>(put);
    }
    // Without this a crash soon after the rename can leave an empty file
    // under the report's name on some file systems.
    if (flush_to_disk && ::fsync(fd) != 0) close_and_throw(fd);
    if (::close(fd) != 0) throw_errno(errno);
}

}  // namespace

WriteTarget inspect_write_target(const std::filesystem::path& path) {
    WriteTarget target;
    target.resolved = path;
    // The same limit the kernel puts on a chain of links.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (::lstat(target.resolved.c_str(), &st) != 0) {
            if (errno == ENOENT) return target;  // kind stays absent
            throw_errno(errno);
        }
        if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            const std::filesystem::path to = std::filesystem::read_symlink(target.resolved, ec);
            if (ec) throw std::system_error(ec);
            target.resolved = to.is_absolute() ? to : target.resolved.parent_path() / to;
            continue;
        }
        using Kind = WriteTarget::Kind;
        if (S_ISREG(st.st_mode))
            target.kind = Kind::regular;
        else if (S_ISDIR(st.st_mode))
            target.kind = Kind::directory;
        else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
            target.kind = Kind::stream;
        else
            target.kind = Kind::other;
        target.mode = static_cast<unsigned>(st.st_mode & 07777);
        return target;
    }
    throw_errno(ELOOP);
}

std::string read_head(const std::filesystem::path& path, std::size_t n) {
    try {
        const ReadOnlyFile file(path);
        std::string head(n, '\0');
        head.resize(file.read_at(0, head.data(), n));
        return head;
    } catch (const std::system_error&) {
        return {};
    }
}

void write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) throw_errno(errno);
    try {
        // A replacement keeps the bits of the file it replaces, whatever
        // the umask.
        if (mode != 0666 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) close_and_throw(fd);
        write_all_and_close(fd, bytes, true);
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

void write_in_place(const std::filesystem::path& path, std::string_view bytes) {
    // No O_CREAT: only something that is already there is written this way.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw_errno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) close_and_throw(fd);
    const bool regular = S_ISREG(st.st_mode);
    if (regular && ::ftruncate(fd, 0) != 0) close_and_throw(fd);
    write_all_and_close(fd, bytes, regular);
}

namespace {

// Plain storage a signal handler can read: no allocation, no locks.
char unfinished_path[4096];
std::atomic<bool> unfinished_noted{false};

}  // namespace

void note_unfinished_file(const std::filesystem::path& path) noexcept {
    unfinished_noted.store(false);
    const std::string& name = path.native();
    if (name.size() >= sizeof unfinished_path) return;
    std::memcpy(unfinished_path, name.c_str(), name.size() + 1);
    unfinished_noted.store(true);
}

void forget_unfinished_file() noexcept { unfinished_noted.store(false); }

void remove_unfinished_file() noexcept {
    if (unfinished_noted.exchange(false)) ::unlink(unfinished_path);
}

namespace {

extern "C" void remove_unfinished_file_and_stop(int signal_number) {
    remove_unfinished_file();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

void remove_unfinished_file_on(std::initializer_list<int> signal_numbers) noexcept {
    struct sigaction action {};
    action.sa_handler = remove_unfinished_file_and_stop;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : signal_numbers) ::sigaction(signal_number, &action, nullptr);
}

int ReadOnlyFile::duplicate_descriptor() const {
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw_errno(errno);
    return copy;
}

}  // namespace gapwarden
