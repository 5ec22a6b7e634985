// Read-only opening without blocking, positioned reads, and the checks on where a report may be written.
#include "analysis/wav/file_access.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace gapwarden {

namespace {

[[noreturn]] void throw_errno(int error) { throw std::system_error(error, std::generic_category()); }

// Closes fd, which a failed call left open, and throws that call's error.
[[noreturn]] void close_and_throw(int fd) {
    const int error = errno;
    ::close(fd);
    throw_errno(error);
}

[[noreturn]] void throw_not_regular(mode_t mode) {
    throw std::system_error(
        std::make_error_code(S_ISDIR(mode) ? std::errc::is_a_directory : std::errc::invalid_argument),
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
    identity_.device = static_cast<std::uint64_t>(st.st_dev);
    identity_.inode = static_cast<std::uint64_t>(st.st_ino);
    identity_.size = size_;
    identity_.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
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

namespace {

bool all_digits(const std::string& text) {
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

// A link in a process's list of open files, /proc/PID/fd/N (which
// /dev/stdout, /dev/stderr and /dev/fd/N lead to for the process itself).
// Its text ("pipe:[1234]", or the name a file had when it was opened) is no
// path to rely on: the kernel follows it to the open file itself.
struct DescriptorLink {
    bool found = false;
    bool own = false;  // one of this process's descriptors
    int fd = -1;
};

DescriptorLink descriptor_link(const std::filesystem::path& link) {
    DescriptorLink found;
    const std::string name = link.filename().native();
    if (!all_digits(name)) return found;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::canonical(link.parent_path(), ec);
    if (ec || folder.filename() != "fd" || folder.parent_path().parent_path() != "/proc" ||
        !all_digits(folder.parent_path().filename().native()))
        return found;
    found.found = true;
    found.own = folder.parent_path().filename() == std::to_string(::getpid());
    found.fd = std::stoi(name);
    return found;
}

WriteTarget descriptor_target(int fd, const std::filesystem::path& link) {
    WriteTarget target;
    target.resolved = link;
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw_errno(errno);
    using Kind = WriteTarget::Kind;
    if (S_ISDIR(st.st_mode)) {
        target.kind = Kind::directory;
        return target;
    }
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) {
        target.kind = Kind::other;
        return target;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) throw_errno(errno);
    if ((flags & O_ACCMODE) == O_RDONLY) throw_errno(EBADF);
    target.kind = Kind::descriptor;
    target.descriptor = fd;
    target.descriptor_regular = S_ISREG(st.st_mode);
    target.mode = static_cast<unsigned>(st.st_mode & 07777);
    if (target.descriptor_regular) {
        // The link's text is the file's name, for the checks that keep
        // recordings from being written into.
        std::error_code ec;
        const std::filesystem::path name = std::filesystem::read_symlink(link, ec);
        if (!ec) target.resolved = name;
    }
    return target;
}

// A write would fail with this error, or 0: the file system is read-only or
// access() (with the effective ids) says no.
int write_refusal(const std::filesystem::path& path, int access_mode) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return EROFS;
    if (::faccessat(AT_FDCWD, path.c_str(), access_mode, AT_EACCESS) != 0) return errno;
    return 0;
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
        using Kind = WriteTarget::Kind;
        if (S_ISLNK(st.st_mode)) {
            if (const DescriptorLink link = descriptor_link(target.resolved); link.found) {
                if (link.own) return descriptor_target(link.fd, target.resolved);
                // Another process's pipe, terminal or socket is opened by
                // the name, which the kernel follows to it.
                struct stat end {};
                if (::stat(target.resolved.c_str(), &end) == 0 &&
                    (S_ISCHR(end.st_mode) || S_ISFIFO(end.st_mode) || S_ISSOCK(end.st_mode))) {
                    target.kind = Kind::stream;
                    target.mode = static_cast<unsigned>(end.st_mode & 07777);
                    return target;
                }
            }
            std::error_code ec;
            const std::filesystem::path to = std::filesystem::read_symlink(target.resolved, ec);
            if (ec) throw std::system_error(ec);
            target.resolved = to.is_absolute() ? to : target.resolved.parent_path() / to;
            continue;
        }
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

void check_folder_writable(const std::filesystem::path& folder) {
    // Creating a file takes the right to write into the folder and to pass
    // through it.
    if (const int error = write_refusal(folder, W_OK | X_OK); error != 0) throw_errno(error);
}

void check_file_writable(const std::filesystem::path& path) {
    if (const int error = write_refusal(path, W_OK); error != 0) throw_errno(error);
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

InPlaceFile::InPlaceFile(const std::filesystem::path& path) {
    // No O_CREAT: only something that is already there is written this way.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) throw_errno(errno);
}

InPlaceFile::~InPlaceFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool InPlaceFile::is_terminal() const { return ::isatty(fd_) == 1; }

void InPlaceFile::write_and_close(std::string_view bytes) {
    const int fd = fd_;
    fd_ = -1;  // closed below whatever happens
    struct stat st {};
    if (::fstat(fd, &st) != 0) close_and_throw(fd);
    const bool regular = S_ISREG(st.st_mode);
    if (regular && ::ftruncate(fd, 0) != 0) close_and_throw(fd);
    write_all_and_close(fd, bytes, regular);
}

bool is_terminal_descriptor(int fd) { return ::isatty(fd) == 1; }

void write_to_descriptor(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno);
        }
        done += static_cast<std::size_t>(put);
    }
}

namespace {

// Plain storage a signal handler can read: no allocation, no locks. One
// slot for each save in progress at once (the exports of a scan are saved
// side by side).
constexpr std::size_t UNFINISHED_SLOTS = 16;
struct UnfinishedSlot {
    char path[4096];
    std::atomic<bool> taken{false};  // held by a guard
    std::atomic<bool> noted{false};  // path names a file to remove
};
UnfinishedSlot unfinished[UNFINISHED_SLOTS];

// What a save's signals did before the first save in progress, so that
// after the cleanup each takes that effect, and the last save leaves them as
// they were. SIGXFSZ: the report grew past the file-size limit (ulimit -f).
constexpr int SAVE_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
struct sigaction before_save[std::size(SAVE_SIGNALS)];
bool replaced_for_save[std::size(SAVE_SIGNALS)];
std::mutex saves_mutex;
std::size_t saves_in_progress = 0;  // guarded by saves_mutex

}  // namespace

void remove_unfinished_files() noexcept {
    for (UnfinishedSlot& slot : unfinished)
        if (slot.noted.exchange(false)) ::unlink(slot.path);
}

namespace {

extern "C" void remove_unfinished_file_and_go_on(int signal_number) {
    remove_unfinished_files();
    for (std::size_t i = 0; i < std::size(SAVE_SIGNALS); ++i) {
        if (SAVE_SIGNALS[i] != signal_number || !replaced_for_save[i]) continue;
        // Blocked while this handler runs: delivered to the old action as
        // soon as it returns.
        ::sigaction(signal_number, &before_save[i], nullptr);
        replaced_for_save[i] = false;
        ::raise(signal_number);
    }
}

void take_save_signals() {
    struct sigaction action {};
    action.sa_handler = remove_unfinished_file_and_go_on;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : SAVE_SIGNALS) sigaddset(&action.sa_mask, signal_number);
    for (std::size_t i = 0; i < std::size(SAVE_SIGNALS); ++i) {
        replaced_for_save[i] = false;
        if (::sigaction(SAVE_SIGNALS[i], nullptr, &before_save[i]) != 0) continue;
        if (before_save[i].sa_handler == SIG_IGN) continue;
        replaced_for_save[i] = ::sigaction(SAVE_SIGNALS[i], &action, nullptr) == 0;
    }
}

void give_back_save_signals() {
    for (std::size_t i = 0; i < std::size(SAVE_SIGNALS); ++i) {
        if (replaced_for_save[i]) ::sigaction(SAVE_SIGNALS[i], &before_save[i], nullptr);
        replaced_for_save[i] = false;
    }
}

}  // namespace

UnfinishedFileGuard::UnfinishedFileGuard() noexcept {
    for (std::size_t i = 0; i < UNFINISHED_SLOTS; ++i) {
        bool free = false;
        if (unfinished[i].taken.compare_exchange_strong(free, true)) {
            slot_ = static_cast<int>(i);
            break;
        }
    }
    const std::lock_guard<std::mutex> lock(saves_mutex);
    if (saves_in_progress++ == 0) take_save_signals();
}

UnfinishedFileGuard::UnfinishedFileGuard(const std::filesystem::path& path) noexcept : UnfinishedFileGuard() {
    note(path);
}

UnfinishedFileGuard::~UnfinishedFileGuard() {
    {
        const std::lock_guard<std::mutex> lock(saves_mutex);
        if (--saves_in_progress == 0) give_back_save_signals();
    }
    forget();
    if (slot_ >= 0) unfinished[static_cast<std::size_t>(slot_)].taken.store(false);
}

void UnfinishedFileGuard::note(const std::filesystem::path& path) noexcept {
    if (slot_ < 0) return;
    UnfinishedSlot& slot = unfinished[static_cast<std::size_t>(slot_)];
    slot.noted.store(false);
    const std::string& name = path.native();
    if (name.size() >= sizeof slot.path) return;
    std::memcpy(slot.path, name.c_str(), name.size() + 1);
    slot.noted.store(true);
}

void UnfinishedFileGuard::forget() noexcept {
    if (slot_ >= 0) unfinished[static_cast<std::size_t>(slot_)].noted.store(false);
}

int ReadOnlyFile::duplicate_descriptor() const {
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw_errno(errno);
    return copy;
}

// ---------------------------------------------------------------------------
// The CPUs to use

std::optional<unsigned> quota_cpus(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return std::nullopt;
    const long long cpus = (quota + period - 1) / period;
    return static_cast<unsigned>(std::clamp<long long>(cpus, 1, 1 << 20));
}

std::optional<unsigned> cpu_max_cpus(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max") return std::nullopt;
    try {
        std::size_t used = 0;
        const long long q = std::stoll(quota, &used);
        if (used != quota.size()) return std::nullopt;
        return quota_cpus(q, period);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

long long file_number(const std::filesystem::path& path) {
    std::ifstream in(path);
    long long value = 0;
    return in >> value ? value : 0;
}

// Where a control group hierarchy is mounted: cgroup2, or the version-1
// hierarchy that holds the cpu controller.
struct CgroupMount {
    std::filesystem::path point;
    std::string root;  // the mount's root within the hierarchy
    bool v2 = false;
};

std::vector<CgroupMount> cgroup_mounts() {
    std::vector<CgroupMount> mounts;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        // id parent dev root point options [tags] - type source superoptions
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        if (!(fields >> id >> parent >> dev >> root >> point)) continue;
        std::string word;
        while (fields >> word && word != "-") {}
        std::string type, source, options;
        if (!(fields >> type >> source >> options)) continue;
        const bool v1_cpu = type == "cgroup" && ("," + options + ",").find(",cpu,") != std::string::npos;
        if (type == "cgroup2" || v1_cpu) mounts.push_back({point, root, type == "cgroup2"});
    }
    return mounts;
}

// The quota of the narrowest control group on the way from the process's
// own group up to the top of a hierarchy.
std::optional<unsigned> quota_in(const CgroupMount& mount, const std::string& group) {
    std::string inside = group;
    if (mount.root != "/" && inside.rfind(mount.root, 0) == 0) inside = inside.substr(mount.root.size());
    std::filesystem::path folder = mount.point;
    if (const std::filesystem::path below = std::filesystem::path(inside).relative_path(); !below.empty())
        folder /= below;
    std::optional<unsigned> narrowest;
    for (;;) {
        std::optional<unsigned> here;
        if (mount.v2)
            here = cpu_max_cpus(file_text(folder / "cpu.max"));
        else
            here = quota_cpus(file_number(folder / "cpu.cfs_quota_us"), file_number(folder / "cpu.cfs_period_us"));
        if (here) narrowest = std::min(narrowest.value_or(*here), *here);
        if (folder == mount.point || !folder.has_parent_path() || folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }
    return narrowest;
}

}  // namespace

std::optional<unsigned> cgroup_cpu_quota() {
    std::ifstream in("/proc/self/cgroup");
    std::string v2_group;
    std::string v1_group;
    for (std::string line; std::getline(in, line);) {
        // hierarchy-id:controllers:path
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty())
            v2_group = path;
        else if (("," + controllers + ",").find(",cpu,") != std::string::npos)
            v1_group = path;
    }
    std::optional<unsigned> narrowest;
    for (const CgroupMount& mount : cgroup_mounts()) {
        const std::string& group = mount.v2 ? v2_group : v1_group;
        if (group.empty()) continue;
        if (const std::optional<unsigned> quota = quota_in(mount, group))
            narrowest = std::min(narrowest.value_or(*quota), *quota);
    }
    return narrowest;
}

namespace {

unsigned affinity_cpus() {
    // A mask as large as the kernel's, grown until it fits.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<unsigned>(cpus));
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(static_cast<unsigned>(cpus));
        const int got = ::sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0) return static_cast<unsigned>(std::max(count, 1));
        if (errno != EINVAL) break;
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace

unsigned usable_cpus() {
    const unsigned allowed = affinity_cpus();
    const std::optional<unsigned> quota = cgroup_cpu_quota();
    return std::max(1u, quota ? std::min(allowed, *quota) : allowed);
}

std::uint64_t raise_open_file_limit() {
    static const std::uint64_t limit = [] {
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return std::uint64_t{0};
        if (files.rlim_cur < files.rlim_max) {
            rlimit raised = files;
            raised.rlim_cur = files.rlim_max;
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
        }
        return files.rlim_cur == RLIM_INFINITY ? std::uint64_t{0} : static_cast<std::uint64_t>(files.rlim_cur);
    }();
    return limit;
}

}  // namespace gapwarden
