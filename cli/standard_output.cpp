// Checked writes to standard output.
#include "cli/standard_output.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace gapwarden {

StandardOutput::StandardOutput(int fd) : fd_(fd) {
    if (::fcntl(fd_, F_GETFD) < 0) {
        fail(errno);
        keep_descriptor_taken(fd_);  // the report is refused all the same
        return;
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY) {
        fail(EBADF);
        return;
    }
    terminal_ = ::isatty(fd_) == 1;
}

bool StandardOutput::write(std::string_view text) {
    if (error_) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd_, text.data() + done, text.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) end_as_broken_pipe();
            fail(errno);
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool StandardOutput::close() {
    if (error_ || closed_) return !error_;
    closed_ = true;
    if (::close(fd_) != 0 && errno != EINTR) {
        fail(errno);
        return false;
    }
    return true;
}

std::string StandardOutput::error_text() const {
    return "could not write the report to standard output: " + error_.message();
}

void StandardOutput::fail(int error_number) { error_ = std::error_code(error_number, std::generic_category()); }

bool keep_descriptor_taken(int fd) {
    if (::fcntl(fd, F_GETFD) >= 0) return false;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
    }
    return true;
}

void end_as_broken_pipe() {
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
    ::raise(SIGPIPE);
    ::_exit(128 + SIGPIPE);  // only if the signal could not end the program
}

}  // namespace gapwarden
