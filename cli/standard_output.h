// Standard output as a checked report destination.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace gapwarden {

// Standard output as the destination of a report (--json, --jsonl, --csv -):
// every write goes straight to the descriptor and is checked, and so is the
// close, so that a report that could not be written (a full disk, a closed
// descriptor) is never taken for one that was. A reader that went away on
// purpose (... | head -1) ends the program as SIGPIPE's default does, even
// when SIGPIPE was ignored by whoever started it.
class StandardOutput {
public:
    // Looks at the descriptor before anything is written: a closed one is an
    // error at once, and its place is filled with /dev/null, so that no file
    // the program opens later takes the number and receives the report.
    explicit StandardOutput(int fd = 1);

    // Whether writes can be made; error() says why not.
    bool usable() const { return !error_; }
    bool is_terminal() const { return terminal_; }
    // Writes all of text; false, with error() set, when that failed. Writes
    // after a failure are not attempted.
    bool write(std::string_view text);
    // Closes the descriptor, which reports errors a file system kept back;
    // false, with error() set, when that failed.
    bool close();
    const std::error_code& error() const { return error_; }
    // The command's message for the failure, without the program's name.
    std::string error_text() const;

private:
    void fail(int error_number);

    int fd_;
    bool terminal_ = false;
    bool closed_ = false;
    std::error_code error_;
};

// When fd is closed, opens /dev/null in its place, so that no file the
// program opens later takes the number of a standard descriptor. Returns
// whether it was closed.
bool keep_descriptor_taken(int fd);

// Ends the program as a write to a pipe without a reader does by default:
// killed by SIGPIPE (status 141 in a shell).
[[noreturn]] void end_as_broken_pipe();

}  // namespace gapwarden
