// Forking, waiting and reading the child's status.
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <grp.h>
#include <system_error>
#include <unistd.h>

#include <sys/wait.h>

namespace gapwarden::test {

namespace {

// Runs a call in a forked copy of the test program and brings its text and memory growth back
// through a pipe. The child writes the growth in kB on a line of its own, then the result as it
// stands; the parent reads to the end, collects the exit status and splits the text at the first
// newline. The parent must close its own copy of the write end before reading, or the end would
// never come.
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace

void restore_default_signals() {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal_number, SIG_DFL);
}

std::int64_t status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon makes the whole field name match. From "VmRSS:   1234 kB", stoll skips the blanks
    // and stops at the unit, giving 1234.
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
    return -1;
}

ChildOutcome run_in_child(const std::function<std::string()>& call) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        restore_default_signals();
        ::close(fds[0]);
        // Resets the peak to the current resident size where the kernel allows it.
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        const std::int64_t start = status_kb("VmRSS");
        std::string result;
        try {
            result = call();
        } catch (const std::exception& e) {
            result = std::string("exception: ") + e.what();
        }
        const std::int64_t growth = status_kb("VmHWM") - start;
        write_all(fds[1], std::to_string(growth) + "\n" + result);
        ::close(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    // The pipe is drained before waitpid: a child with more output than the pipe holds would block
    // in write and never exit.
    for (;;) {
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildOutcome outcome;
    outcome.exited_normally = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // "120\nok" gives 120 and "ok", and later newlines stay in the output. A child that died
    // before writing leaves both at their defaults.
    const std::size_t newline = text.find('\n');
    if (newline != std::string::npos) {
        outcome.peak_growth_kb = std::stoll(text.substr(0, newline));
        outcome.output = text.substr(newline + 1);
    }
    return outcome;
}

bool memory_figures_meaningful() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

bool become_ordinary_user() {
    if (::geteuid() != 0) return true;
    const gid_t nobody_group = 65534;
    const uid_t nobody = 65534;
    // The user id goes last, because changing the groups needs the root rights that setuid gives
    // up.
    return ::setgroups(0, nullptr) == 0 && ::setgid(nobody_group) == 0 && ::setuid(nobody) == 0;
}

}  // namespace gapwarden::test
