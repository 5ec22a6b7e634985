// The checks on a report's target and the save through a temporary file.
#include "analysis/report/report_save.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <sys/stat.h>

#include "analysis/scan/scan_roots.h"
#include "analysis/wav/file_access.h"
#include "analysis/wav/riff_chunks.h"

namespace gapwarden {

namespace {

[[noreturn]] void fail_for(const std::filesystem::path& target, std::error_code code) {
    throw std::system_error(code, target.string());
}

[[noreturn]] void fail_for(const std::filesystem::path& target, const std::system_error& e) {
    fail_for(target, e.code());
}

[[noreturn]] void refuse_recording(const std::filesystem::path& target) {
    throw ReportTargetRefused(target.string() + " is a recording; choose another name.");
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

bool writable(const std::filesystem::path& path, void (*check)(const std::filesystem::path&)) {
    try {
        check(path);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

WriteTarget checked_target(const std::filesystem::path& target) {
    if (named_as_wav(target)) refuse_recording(target);
    WriteTarget found;
    try {
        found = inspect_write_target(target);
    } catch (const std::system_error& e) {
        fail_for(target, e);
    }
    using Kind = WriteTarget::Kind;
    const bool regular_file =
        found.kind == Kind::regular || (found.kind == Kind::descriptor && found.descriptor_regular);
    if (regular_file || found.kind == Kind::absent) {
        if (named_as_wav(found.resolved)) refuse_recording(target);
    }
    if (regular_file && is_wav_container_id(read_head(found.resolved, 4))) refuse_recording(target);
    // Whether the save can be made at all is found now, not after the scan.
    try {
        switch (found.kind) {
            case Kind::regular:
                // Replaced beside it, or written in place when only the file
                // may be written.
                if (!writable(folder_of(found.resolved), check_folder_writable)) check_file_writable(found.resolved);
                break;
            case Kind::absent: {
                const std::filesystem::path parent = folder_of(found.resolved);
                std::error_code ec;
                const auto status = std::filesystem::status(parent, ec);
                if (ec) fail_for(target, ec);
                if (!std::filesystem::is_directory(status))
                    fail_for(target, std::make_error_code(std::errc::not_a_directory));
                check_folder_writable(parent);
                break;
            }
            case Kind::stream: check_file_writable(found.resolved); break;
            case Kind::descriptor:  // open for writing, or inspect would have said so
                break;
            case Kind::directory: fail_for(target, std::make_error_code(std::errc::is_a_directory));
            case Kind::other:  // a disk written over with a report is lost
                fail_for(target, std::make_error_code(std::errc::operation_not_permitted));
        }
    } catch (const std::system_error& e) {
        fail_for(target, e);
    }
    return found;
}

void save_through_descriptor(const std::filesystem::path& target, const WriteTarget& found, const ReportBytes& bytes) {
    try {
        write_to_descriptor(found.descriptor, bytes(is_terminal_descriptor(found.descriptor)));
    } catch (const std::system_error& e) {
        fail_for(target, e);
    }
}

void save_in_place(const std::filesystem::path& target, const std::filesystem::path& name, const std::string* made,
                   const ReportBytes& bytes) {
    try {
        InPlaceFile file(name);
        file.write_and_close(made ? *made : bytes(file.is_terminal()));
    } catch (const std::system_error& e) {
        fail_for(target, e);
    }
}

}  // namespace

namespace {

// A name beside the target that no other export picks at the same time.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::filesystem::path temp = target;
    temp += ".tmp-" + std::to_string(stamp) + "-" + std::to_string(counter++);
    return temp;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// A folder opened for the *at calls, closed when done.
class FolderHandle {
public:
    explicit FolderHandle(const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) fail_for(folder, last_error());
    }
    ~FolderHandle() { ::close(fd_); }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// What is at a name in the folder, links not followed: nothing, or a
// regular file, with its permission bits and which file it is.
struct SetMember {
    bool present = false;
    mode_t mode = 0666;
    dev_t device = 0;
    ino_t inode = 0;
    bool unchanged = false;  // it holds the very bytes the set would write there
    bool same_file(const SetMember& other) const {
        return present == other.present && (!present || (device == other.device && inode == other.inode));
    }
};

// Up to limit of the first bytes of a file in the folder, read without
// following a link.
std::string head_at(const FolderHandle& folder, const std::string& name, const std::filesystem::path& path,
                    std::size_t limit) {
    const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fail_for(path, last_error());
    std::string head(limit, '\0');
    std::size_t got = 0;
    std::error_code failure;
    while (got < limit) {
        const ssize_t put = ::read(fd, head.data() + got, limit - got);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) failure = last_error();
        if (put <= 0) break;
        got += static_cast<std::size_t>(put);
    }
    ::close(fd);
    if (failure) fail_for(path, failure);
    head.resize(got);
    return head;
}

// The most of a file of the set read to see whether it already holds what
// the set would write there.
constexpr std::size_t COMPARED_AT_MOST = std::size_t{1} << 20;

// What is at name in the folder, links not followed: nothing, a regular
// file, or a refusal. A file already looked at (seen, the same file) is not
// read again. Given the text the set would write there, a file of the same
// size is read whole to see whether it holds that text already.
SetMember look_at_set_member(const FolderHandle& folder, const std::filesystem::path& path, const std::string& name,
                             const SetMember* seen = nullptr, std::optional<std::string_view> text = std::nullopt) {
    SetMember member;
    struct stat st {};
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return member;
        fail_for(path, last_error());
    }
    if (S_ISLNK(st.st_mode))
        throw ReportTargetRefused(path.string() +
                                  " is a symbolic link; files the program names are never written through one.");
    if (S_ISDIR(st.st_mode)) fail_for(path, std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) fail_for(path, std::make_error_code(std::errc::operation_not_permitted));
    member = SetMember{true, static_cast<mode_t>(st.st_mode & 07777), st.st_dev, st.st_ino};
    if (seen != nullptr && seen->same_file(member)) return member;
    const bool comparable = text && static_cast<std::uint64_t>(st.st_size) == text->size() &&
                            text->size() <= COMPARED_AT_MOST && !text->empty();
    if (!comparable && st.st_size < 4) return member;
    // One past the size, so that a file grown meanwhile is not taken for the same.
    const std::string head = head_at(folder, name, path, comparable ? text->size() + 1 : 4);
    if (is_wav_container_id(head.substr(0, 4))) refuse_recording(path);
    member.unchanged = comparable && head == *text;
    return member;
}

// Writes text into a file created anew under file_name in the folder, never
// through a link. A temporary file about to replace another has its bytes
// sent on to the disk (outside the folder's lock, so that the rename has
// none left to flush first). False, with nothing written, when something is
// under file_name already.
bool write_set_member(const FolderHandle& folder, const std::filesystem::path& path, const std::string& file_name,
                      std::string_view text, mode_t mode, bool replacing) {
    const int fd = ::openat(folder.fd(), file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST && !replacing) return false;
    if (fd < 0) fail_for(path, last_error());
    std::size_t done = 0;
    std::error_code failure;
    if (mode != 0666 && ::fchmod(fd, mode) != 0) failure = last_error();
    while (!failure && done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) failure = last_error();
        if (put > 0) done += static_cast<std::size_t>(put);
    }
    if (!failure && replacing) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd) != 0 && !failure) failure = last_error();
    if (failure) {
        ::unlinkat(folder.fd(), file_name.c_str(), 0);
        fail_for(path, failure);
    }
    return true;
}

// Writes a member of the set. Under a name where nothing was, it is
// created there at once (O_EXCL: what came there meanwhile is not touched,
// and the file goes through a temporary file as below); over a file, it is
// written to a temporary file and renamed into place. guard notes the file
// being written meanwhile.
void save_set_member(const FolderHandle& folder, const std::filesystem::path& path, const std::string& name,
                     std::string_view text, const SetMember& seen, UnfinishedFileGuard& guard) {
    if (!seen.present) {
        guard.note(path);
        const bool created = write_set_member(folder, path, name, text, seen.mode, false);
        guard.forget();
        if (created) return;
    }
    const std::string temp = temporary_name(name).string();
    guard.note(path.parent_path() / temp);
    write_set_member(folder, path, temp, text, seen.mode, true);
    // Looked at again just before the rename: a link planted meanwhile is
    // refused, not replaced unseen, and a file put there meanwhile is
    // looked at as the first was.
    try {
        look_at_set_member(folder, path, name, &seen);
        if (::renameat(folder.fd(), temp.c_str(), folder.fd(), name.c_str()) != 0) fail_for(path, last_error());
    } catch (...) {
        ::unlinkat(folder.fd(), temp.c_str(), 0);
        guard.forget();
        throw;
    }
    guard.forget();
}

// The most threads a set is saved on: most of a member's time is the file
// system's, which several threads wait for together.
constexpr std::size_t SET_THREADS = 4;

// Runs step(i, guard) for every i below count on a few threads, each taking
// the next i and noting its temporary files in a guard of its own. A failure
// keeps the steps not yet begun from beginning; the failure of the lowest i
// is thrown again once every step begun has ended.
void side_by_side(std::size_t count, const std::function<void(std::size_t, UnfinishedFileGuard&)>& step) {
    const std::size_t wanted = std::min<std::size_t>(SET_THREADS, (count + 31) / 32);
    const std::size_t workers = wanted > 1 ? std::min<std::size_t>(wanted, usable_cpus()) : 1;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::size_t failed_at = count;  // guarded by mutex
    std::exception_ptr failure;     // guarded by mutex
    const auto work = [&] {
        UnfinishedFileGuard guard;
        for (std::size_t i = next++; i < count && !failed; i = next++) {
            try {
                step(i, guard);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex);
                if (i < failed_at) {
                    failed_at = i;
                    failure = std::current_exception();
                }
                failed = true;
            }
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < workers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads there are do the rest
        }
    }
    work();
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void check_report_target(const std::filesystem::path& target) { checked_target(target); }

std::vector<std::filesystem::path> save_report_set(const std::filesystem::path& folder,
                                                   const std::vector<NamedReport>& files) {
    const FolderHandle handle(folder);
    std::vector<std::filesystem::path> paths;
    paths.reserve(files.size());
    for (const NamedReport& file : files) paths.push_back(folder / file.name);
    // Every name looked at before anything is written.
    std::vector<SetMember> members(files.size());
    side_by_side(files.size(), [&](std::size_t i, UnfinishedFileGuard&) {
        members[i] = look_at_set_member(handle, paths[i], files[i].name, nullptr, files[i].text);
    });
    // A file that holds its text already is left as it is: a scan made again
    // does not touch the label files it did not change (nor what syncs them
    // to the editing room).
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!members[i].unchanged) changed.push_back(i);
    side_by_side(changed.size(), [&](std::size_t k, UnfinishedFileGuard& guard) {
        const std::size_t i = changed[k];
        save_set_member(handle, paths[i], files[i].name, files[i].text, members[i], guard);
    });
    // One flush for the whole set, of the folder's entries, instead of one
    // per file: a set of small files the program makes again at will.
    if (!changed.empty() && ::fsync(handle.fd()) != 0) fail_for(folder, last_error());
    return paths;
}

namespace {

std::string gathered(const ReportWriter& writer, bool to_terminal) {
    std::string text;
    writer([&](std::string_view piece) { text += piece; }, to_terminal);
    return text;
}

void write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) throw std::system_error(last_error());
        done += static_cast<std::size_t>(put);
    }
}

// Writes a report into its temporary file, the file it replaces read
// alongside: as long as the report's bytes are that file's own, nothing is
// written; at the first that differs, the bytes matched so far are copied
// from the file into the temporary one, and the rest goes there as it
// comes. So a report made again as it was (a scan made again) is found the
// same without writing or flushing it, and its file is left as it is. The
// bytes written are sent on to the disk every megabyte, so that the flush at
// the end waits only for the last of them.
class TemporaryWrite {
public:
    // replaced: the file the report replaces, or empty for none.
    TemporaryWrite(int fd, const std::filesystem::path& replaced) : fd_(fd) {
        if (!replaced.empty()) old_ = ::open(replaced.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        same_ = old_ >= 0;
    }
    ~TemporaryWrite() {
        if (old_ >= 0) ::close(old_);
    }
    TemporaryWrite(const TemporaryWrite&) = delete;
    TemporaryWrite& operator=(const TemporaryWrite&) = delete;

    // Throws std::system_error when the temporary file cannot be written.
    void put(std::string_view piece) {
        if (same_ && matches(piece)) {
            matched_ += piece.size();
            return;
        }
        write(piece);
    }
    // After the last piece: whether the replaced file holds the report and
    // nothing more. When not, every byte of the report is in the temporary
    // file.
    bool unchanged() {
        if (same_) {
            char more = 0;
            if (read_old(&more, 1) == 0) return true;
            differs();
        }
        return false;
    }

private:
    static constexpr off_t SEND_ON = off_t{1} << 20;

    std::size_t read_old(char* into, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            const ssize_t put = ::read(old_, into + got, size - got);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;  // a failure to read is a difference
            got += static_cast<std::size_t>(put);
        }
        return got;
    }
    bool matches(std::string_view piece) {
        buffer_.resize(piece.size());
        return read_old(buffer_.data(), piece.size()) == piece.size() &&
               std::string_view(buffer_.data(), piece.size()) == piece;
    }
    // The first difference: the bytes matched so far copied over.
    void differs() {
        same_ = false;
        std::string prefix(std::min<std::size_t>(matched_, std::size_t{1} << 20), '\0');
        for (off_t at = 0; at < static_cast<off_t>(matched_);) {
            const std::size_t size = std::min<std::size_t>(prefix.size(), matched_ - static_cast<std::size_t>(at));
            const ssize_t got = ::pread(old_, prefix.data(), size, at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw std::system_error(got < 0 ? last_error() : std::make_error_code(std::errc::io_error));
            write(std::string_view(prefix.data(), static_cast<std::size_t>(got)));
            at += got;
        }
        ::close(old_);
        old_ = -1;
    }
    void write(std::string_view piece) {
        if (same_) differs();
        write_all(fd_, piece);
        written_ += static_cast<off_t>(piece.size());
        if (written_ - sent_ < SEND_ON) return;
        ::sync_file_range(fd_, sent_, written_ - sent_, SYNC_FILE_RANGE_WRITE);
        sent_ = written_;
    }

    int fd_;
    int old_ = -1;
    bool same_ = false;        // every byte so far is the replaced file's own, none written
    std::size_t matched_ = 0;  // how many
    std::string buffer_;
    off_t written_ = 0;
    off_t sent_ = 0;
};

// Writes the report into temp, created anew with mode, flushed to the disk
// and closed, and returns true; or, when the file it replaces (replaced, or
// empty) holds the very same bytes, removes temp and returns false. Removes
// temp and throws on any failure.
bool write_temporary(const std::filesystem::path& temp, int fd, mode_t mode, const std::filesystem::path& replaced,
                     const ReportWriter& writer) {
    bool written = true;
    try {
        // A replacement keeps the bits of the file it replaces, whatever
        // the umask.
        if (mode != 0666 && ::fchmod(fd, mode) != 0) throw std::system_error(last_error());
        TemporaryWrite out(fd, replaced);
        writer([&](std::string_view piece) { out.put(piece); }, false);
        written = !out.unchanged();
        // Without this a crash soon after the rename can leave an empty file
        // under the report's name on some file systems.
        if (written && ::fsync(fd) != 0) throw std::system_error(last_error());
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    if (::close(fd) != 0 || !written) {
        const std::error_code code = written ? last_error() : std::error_code();
        ::unlink(temp.c_str());
        if (code) throw std::system_error(code);
    }
    return written;
}

}  // namespace

void save_report_written(const std::filesystem::path& target, const ReportWriter& writer) {
    const WriteTarget found = checked_target(target);
    const ReportBytes bytes = [&](bool to_terminal) { return gathered(writer, to_terminal); };
    switch (found.kind) {
        case WriteTarget::Kind::descriptor:
            // The program's own standard output or another file it was handed
            // open: replacing the file would take the report away from it, and
            // a log opened for appending keeps what it held.
            save_through_descriptor(target, found, bytes);
            return;
        case WriteTarget::Kind::stream:
            // Replacing /dev/null or a pipe with a regular file would break
            // whatever else uses it.
            save_in_place(target, found.resolved, nullptr, bytes);
            return;
        default: break;
    }
    const std::filesystem::path temp = temporary_name(found.resolved);
    const bool replacing = found.kind == WriteTarget::Kind::regular;
    const mode_t mode = replacing ? static_cast<mode_t>(found.mode) : 0666;
    UnfinishedFileGuard guard(temp);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        const std::error_code code = last_error();
        guard.forget();
        // A folder closed to the user, with the file itself writable: the
        // file is written in place.
        const bool folder_closed = code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
        if (!(replacing && folder_closed)) fail_for(target, code);
        save_in_place(target, found.resolved, nullptr, bytes);
        return;
    }
    bool written = false;
    try {
        written = write_temporary(temp, fd, mode, replacing ? found.resolved : std::filesystem::path(), writer);
    } catch (const std::system_error& e) {
        fail_for(target, e);
    }
    if (!written) return;  // the file holds the report already
    std::error_code ec;
    std::filesystem::rename(temp, found.resolved, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        fail_for(target, ec);
    }
}

void save_report(const std::filesystem::path& target, const ReportBytes& bytes) {
    save_report_written(target, [&](const ReportPut& put, bool to_terminal) { put(bytes(to_terminal)); });
}

// What an open report stream writes to: a descriptor (the program's own,
// a device opened by name, or the temporary file), or the text held for a
// write in place.
struct ReportStream::Open {
    WriteTarget found;
    int fd = -1;
    bool own_fd = false;                       // opened here, closed here
    std::filesystem::path temp;                // the temporary file, empty when none
    std::optional<std::string> held;           // the pieces waiting for a write in place
    std::string pending;                       // pieces not yet written to the temporary file
    std::optional<TemporaryWrite> temp_write;  // what writes them there
    std::error_code failed;                    // the first piece that could not be written
    std::unique_ptr<UnfinishedFileGuard> guard;
};

ReportStream::ReportStream(const std::filesystem::path& target) : target_(target), open_(std::make_unique<Open>()) {
    Open& open = *open_;
    open.found = checked_target(target);
    using Kind = WriteTarget::Kind;
    if (open.found.kind == Kind::descriptor) {
        open.fd = open.found.descriptor;
        to_terminal_ = is_terminal_descriptor(open.fd);
        return;
    }
    if (open.found.kind == Kind::stream) {
        // No O_CREAT: only something that is already there is written this way.
        open.fd = ::open(open.found.resolved.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (open.fd < 0) fail_for(target, last_error());
        open.own_fd = true;
        to_terminal_ = ::isatty(open.fd) == 1;
        return;
    }
    const bool replacing = open.found.kind == Kind::regular;
    open.temp = temporary_name(open.found.resolved);
    const mode_t mode = static_cast<mode_t>(replacing ? open.found.mode : 0666);
    open.guard = std::make_unique<UnfinishedFileGuard>(open.temp);
    open.fd = ::open(open.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (open.fd < 0) {
        const std::error_code ec = last_error();
        open.guard.reset();
        open.temp.clear();
        const bool folder_closed = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
        if (!(replacing && folder_closed)) fail_for(target, ec);
        open.held.emplace();
        return;
    }
    open.own_fd = true;
    // A replacement keeps the bits of the file it replaces, whatever the umask.
    if (replacing && mode != 0666 && ::fchmod(open.fd, mode) != 0) {
        const std::error_code ec = last_error();
        abandon();
        fail_for(target, ec);
    }
    open.temp_write.emplace(open.fd, replacing ? open.found.resolved : std::filesystem::path());
}

ReportStream::~ReportStream() { abandon(); }

namespace {

// How much of a report bound for its temporary file is gathered before it is
// written: a report of many short rows in a few writes, not one a row.
constexpr std::size_t STREAM_GATHER = std::size_t{64} << 10;

}  // namespace

void ReportStream::write(std::string_view piece) {
    if (!open_ || open_->failed) return;
    if (open_->held) {
        *open_->held += piece;
        return;
    }
    // Nothing reads the temporary file before the rename: its pieces are
    // gathered. A descriptor or a stream gets each piece as it comes.
    if (!open_->temp.empty()) {
        open_->pending += piece;
        if (open_->pending.size() >= STREAM_GATHER) write_pending();
        return;
    }
    put_piece(piece);
}

void ReportStream::write_pending() {
    try {
        open_->temp_write->put(open_->pending);
    } catch (const std::system_error& e) {
        open_->failed = e.code();
    }
    open_->pending.clear();
}

void ReportStream::put_piece(std::string_view piece) {
    while (!piece.empty()) {
        const ssize_t put = ::write(open_->fd, piece.data(), piece.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            open_->failed = put < 0 ? last_error() : std::make_error_code(std::errc::io_error);
            return;
        }
        piece.remove_prefix(static_cast<std::size_t>(put));
    }
}

void ReportStream::commit() {
    if (!open_) return;
    Open& open = *open_;
    if (!open.pending.empty() && !open.failed) write_pending();
    if (open.failed) {
        const std::error_code ec = open.failed;
        abandon();
        fail_for(target_, ec);
    }
    if (open.held) {
        const std::string text = std::move(*open.held);
        const std::filesystem::path resolved = open.found.resolved;
        open_.reset();
        save_in_place(target_, resolved, &text, [&](bool) { return text; });
        return;
    }
    if (open.temp.empty()) {  // a descriptor or a stream, written as it came
        if (open.own_fd && ::close(open.fd) != 0) {
            open.own_fd = false;
            const std::error_code ec = last_error();
            open_.reset();
            fail_for(target_, ec);
        }
        open.own_fd = false;
        open_.reset();
        return;
    }
    bool unchanged = false;
    std::error_code ec;
    try {
        unchanged = open.temp_write->unchanged();
    } catch (const std::system_error& e) {
        ec = e.code();
    }
    open.temp_write.reset();
    if (unchanged) {  // the file holds the report already: left as it is
        abandon();
        return;
    }
    if (!ec && ::fsync(open.fd) != 0) ec = last_error();
    if (::close(open.fd) != 0 && !ec) ec = last_error();
    open.own_fd = false;
    if (!ec) std::filesystem::rename(open.temp, open.found.resolved, ec);
    if (ec) {
        abandon();
        fail_for(target_, ec);
    }
    open.temp.clear();
    open_.reset();
}

void ReportStream::abandon() noexcept {
    if (!open_) return;
    if (open_->own_fd) ::close(open_->fd);
    if (!open_->temp.empty()) ::unlink(open_->temp.c_str());
    open_.reset();
}

}  // namespace gapwarden
