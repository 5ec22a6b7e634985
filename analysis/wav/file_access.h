// The operating system under the engine's reading and writing: recordings
// opened read-only, writes to report targets and descriptors, the temporary
// file of a save, the open-file limit, the CPUs to use. Listing folders
// (scan/wav_discovery.cpp) and replacing report files (report/report_save.cpp)
// make their own calls, next to the rules they keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/text/byte_source.h"

namespace gapwarden {

// A recording opened read-only. Only regular files are accepted, and opening
// never blocks, even when a FIFO or a device has taken the file's name since
// it was listed. Every recording the engine reads is opened through this
// class (or through a scan's own opener, in tests).
class ReadOnlyFile final : public ByteSource {
public:
    // Throws std::system_error with the operating system's message.
    explicit ReadOnlyFile(const std::filesystem::path& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Size in bytes when the file was opened.
    std::uint64_t size() const override { return size_; }
    // Reads up to n bytes at offset; fewer at the end of the file. Throws
    // std::system_error on a read error.
    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t n) const override;
    // Tells the kernel the file will be read front to back.
    void advise_sequential() const;
    std::optional<FileIdentity> identity() const override { return identity_; }
    // The descriptor, for libraries that read through one. Stays owned here.
    int descriptor() const { return fd_; }
    // A second descriptor for the same open file, owned by the caller, for a
    // library that closes what it is given. Throws std::system_error.
    int duplicate_descriptor() const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    FileIdentity identity_;
};

// What a name a report is to be written to stands for, after following
// symbolic links to the end of the chain.
struct WriteTarget {
    enum class Kind {
        absent,      // nothing there yet (a dangling link counts too)
        regular,     // an ordinary file
        stream,      // a character device, FIFO or socket: opened by its name and written in place
        descriptor,  // one of this program's own open files (/dev/stdout, /dev/fd/N, a
                     // process substitution): written through that descriptor
        directory,
        other,  // a block device or anything unknown: never written
    };
    Kind kind = Kind::absent;
    // The name at the end of the link chain: where the file is replaced or
    // the stream opened. For another process's open file (/proc/PID/fd/N),
    // that name; for one of this program's descriptors, the name of its
    // file when it is a regular one.
    std::filesystem::path resolved;
    // Permission bits of an existing regular file, kept by a replacement.
    unsigned mode = 0;
    // For Kind::descriptor: the descriptor, and whether it is a regular file.
    int descriptor = -1;
    bool descriptor_regular = false;
};

// Throws std::system_error (code only) when the name cannot be looked at,
// or its link chain is a loop, or it names a descriptor of this program that
// is not open for writing.
WriteTarget inspect_write_target(const std::filesystem::path& path);

// Throws std::system_error (code only) when this process may not create a
// file in folder: the file system is mounted read-only (EROFS) or the
// folder's permissions keep the user out (EACCES). Checked with the
// effective ids, as the kernel checks an open.
void check_folder_writable(const std::filesystem::path& folder);
// The same for writing into an existing file or device.
void check_file_writable(const std::filesystem::path& path);

// Up to n bytes from the start of a regular file; empty when it cannot be
// read. Never blocks on a FIFO or a device.
std::string read_head(const std::filesystem::path& path, std::size_t n);

// An existing file or device opened for a write in place, by its name.
// Throws std::system_error (code only).
class InPlaceFile {
public:
    explicit InPlaceFile(const std::filesystem::path& path);
    ~InPlaceFile();
    InPlaceFile(const InPlaceFile&) = delete;
    InPlaceFile& operator=(const InPlaceFile&) = delete;

    bool is_terminal() const;
    // Writes bytes, cutting a regular file to their length first, and
    // closes the file. Throws std::system_error (code only).
    void write_and_close(std::string_view bytes);

private:
    int fd_ = -1;
};

// Raises the soft limit of open files to the hard limit, once per process,
// and returns the soft limit then in force; 0 when there is no limit.
std::uint64_t raise_open_file_limit();

// Whether an open descriptor is a terminal.
bool is_terminal_descriptor(int fd);

// Writes all of bytes to an open descriptor the program holds, at its
// offset (at the end when it was opened for appending), and leaves it open.
// Throws std::system_error (code only).
void write_to_descriptor(int fd, std::string_view bytes);

// Removes the temporary files of the saves in progress, if any.
// Async-signal-safe: for signal handlers.
void remove_unfinished_files() noexcept;

// For the time of a save: notes its temporary file, so that a program
// stopped by a signal does not leave it behind, and while any save is in
// progress makes SIGINT, SIGTERM, SIGHUP and SIGXFSZ (the file-size limit
// reached) remove the noted files before they take the effect they had
// before (the program's own handler, or its end). Signals the program
// ignores stay ignored. Everything is put back as it was when the last
// guard goes away. Guards may live on several threads at once; past sixteen
// at once a guard notes nothing.
class UnfinishedFileGuard {
public:
    UnfinishedFileGuard() noexcept;  // nothing noted yet
    explicit UnfinishedFileGuard(const std::filesystem::path& path) noexcept;
    ~UnfinishedFileGuard();
    UnfinishedFileGuard(const UnfinishedFileGuard&) = delete;
    UnfinishedFileGuard& operator=(const UnfinishedFileGuard&) = delete;
    // Notes path instead of the file noted before.
    void note(const std::filesystem::path& path) noexcept;
    // The file noted is done with (renamed into place, or removed).
    void forget() noexcept;

private:
    int slot_ = -1;
};

// The CPUs this process may keep busy at once: those of its affinity mask
// (which taskset and a batch system's cpuset narrow), or fewer when a
// control group's CPU quota allows less time than that; at least 1.
unsigned usable_cpus();
// The CPUs' worth of time the process's control groups allow (the
// narrowest quota on the way up each hierarchy, version 2 or 1), rounded
// up; nothing when none is set.
std::optional<unsigned> cgroup_cpu_quota();

// CPUs' worth of time a quota of quota microseconds per period allows,
// rounded up; nothing for no quota (quota or period not above 0).
std::optional<unsigned> quota_cpus(long long quota, long long period);
// The quota a control group's cpu.max text gives ("150000 100000"; "max
// 100000" is none), or nothing for none or a text that says no number.
std::optional<unsigned> cpu_max_cpus(std::string_view text);

}  // namespace gapwarden
