// Saving a report to a target the user chose, whatever the report's format:
// the checks that keep recordings, folders and disks from being written
// over, a temporary file renamed over the target so that a failed save never
// leaves half a report, writes in place for streams and for the program's
// own open files, and the temporary file's removal on a signal. The formats
// (the CSV report, later timelines and markers) only make the bytes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gapwarden {

// How names appear in a report: as they are, or, for a report shown on a
// terminal, with their control characters escaped, so that no name can
// steer the terminal (set its title, clear the screen).
enum class NameText { raw, escaped };

// A target a report must never be written to; what() is the whole text,
// naming the path as the user gave it.
class ReportTargetRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Looks at target before anything is written (the command does so before it
// scans). Throws ReportTargetRefused for a WAV recording (by name, in any
// case, or by its first bytes) and std::system_error naming target for a
// directory, a block device, a missing folder, a name that cannot be looked
// at, and a target this process may not write: a read-only file system, a
// folder closed to the user with no file there the user may write, a device
// or one of the program's own descriptors not open for writing.
void check_report_target(const std::filesystem::path& target);

// The report's bytes, made once the target is open: to_terminal is true when
// they will be shown on a terminal, where names are to be shown escaped.
using ReportBytes = std::function<std::string(bool to_terminal)>;

// Checks target as above, then writes the report. A character device, FIFO
// or socket is opened by the name given and written in place; one of the
// program's own open files (/dev/stdout, /dev/fd/N, a process substitution)
// is written through its descriptor, at its offset, appended to when it was
// opened for appending, and never replaced. Anything else is written to a
// temporary file beside the file a symbolic link leads to (the link stays a
// link), flushed to disk and renamed over it, so a failed write never leaves
// a half-written report; when that folder is not writable but the existing
// file is, the file is written in place. SIGINT, SIGTERM and SIGHUP during
// the save remove the temporary file. Throws std::system_error naming target
// (never the temporary file), which is removed on every failure.
void save_report(const std::filesystem::path& target, const ReportBytes& bytes);

// A report's bytes handed on a piece at a time, in order.
using ReportPut = std::function<void(std::string_view piece)>;
// A report made a piece at a time: puts every piece, in order; to_terminal
// as for ReportBytes.
using ReportWriter = std::function<void(const ReportPut& put, bool to_terminal)>;

// save_report for a report made a piece at a time: into a temporary file,
// each piece written to it as it comes, so the report is never held whole;
// only a target written in place or through a descriptor gets the pieces
// gathered into one text first. writer is called once.
void save_report_written(const std::filesystem::path& target, const ReportWriter& writer);

// A report written a piece at a time while it is made (the rows of a scan as
// its files finish), saved as save_report saves it: the target checked when
// the stream is opened; a device, FIFO or socket written in place and one of
// the program's own open files through its descriptor, each piece as it
// comes; anything else written to a temporary file beside it (gathered
// into writes of 64 KiB), flushed and renamed over it by commit, so that an unfinished report never takes the
// place of the last one. Where only the file and not its folder may be
// written, the pieces wait in memory and the file is written in place by
// commit. A piece that cannot be written is remembered, and commit throws
// for it. A stream given up (destroyed without commit) leaves no
// temporary file; SIGINT, SIGTERM and SIGHUP remove it too, unless the
// program's own handler takes them (it then gives the stream up itself).
// Errors are std::system_error naming target.
class ReportStream {
public:
    explicit ReportStream(const std::filesystem::path& target);
    ~ReportStream();
    ReportStream(const ReportStream&) = delete;
    ReportStream& operator=(const ReportStream&) = delete;

    // Whether the report will be shown on a terminal, where names are to be
    // shown escaped.
    bool to_terminal() const { return to_terminal_; }
    void write(std::string_view piece);
    // Finishes the report; throws for a piece that could not be written.
    void commit();
    // Gives the report up: its temporary file is removed, the target left
    // as it was (a stream keeps what it was given).
    void abandon() noexcept;

private:
    void write_pending();
    void put_piece(std::string_view piece);

    struct Open;
    std::filesystem::path target_;
    std::unique_ptr<Open> open_;
    bool to_terminal_ = false;
};

// One file of a set the program names itself.
struct NamedReport {
    std::string name;  // a plain file name, no folders
    std::string_view text;
};

// Saves a set of files the program names itself (never the user) into
// folder, so that no file is ever written through a symbolic link planted
// there: every name is looked at first, and a link, a folder, a device or a
// recording under one refuses the whole set before anything is written; then
// a file whose name is free is created under it (O_CREAT | O_EXCL |
// O_NOFOLLOW), and one that replaces a file is written to a temporary file
// created so beside it, its final name looked at again (a link that
// appeared there is an error naming it) and renamed into place; at the
// end the folder is flushed to the disk with one fsync, instead of one flush
// per file (the files' bytes follow as the file system writes them back: a
// crash right after the save may leave a file of the set empty).
// A file that already holds the very bytes the set would write there is
// left as it is, not written again. A replaced file keeps its permission
// bits. Throws ReportTargetRefused or std::system_error naming the
// file; the temporary file is removed on every failure and on SIGINT, SIGTERM
// and SIGHUP. Returns the paths written, in the order given.
std::vector<std::filesystem::path> save_report_set(const std::filesystem::path& folder,
                                                   const std::vector<NamedReport>& files);

}  // namespace gapwarden
