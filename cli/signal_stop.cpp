// Installing and restoring the signal handlers.
#include "cli/signal_stop.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace gapwarden {

namespace {

// A handler may only do what is async-signal-safe: it notes the signal and
// wakes the watcher through a pipe, and the watcher asks the scan to stop.
std::atomic<int> caught_signal{0};
int wake_pipe[2] = {-1, -1};

constexpr int MAX_SIGNALS = 4;
int handled[MAX_SIGNALS];
struct sigaction before[MAX_SIGNALS];
int handled_count = 0;

extern "C" void note_stop_signal(int signal_number) {
    const int saved_errno = errno;
    int none = 0;
    caught_signal.compare_exchange_strong(none, signal_number);
    const char byte = 1;
    [[maybe_unused]] const ssize_t put = ::write(wake_pipe[1], &byte, 1);
    errno = saved_errno;
}

}  // namespace

SignalStop::SignalStop(std::initializer_list<int> signal_numbers, std::stop_source stop) : stop_(std::move(stop)) {
    if (::pipe2(wake_pipe, O_CLOEXEC) != 0) return;
    watcher_ = std::jthread([this](std::stop_token) {
        char byte = 0;
        for (;;) {
            const ssize_t got = ::read(wake_pipe[0], &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || byte == 0) return;  // 0: the object goes away
            stop_.request_stop();
        }
    });
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    // The first signal asks for a stop; a second one is not to wait for it.
    action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    handled_count = 0;
    for (const int signal_number : signal_numbers) {
        if (handled_count == MAX_SIGNALS) break;
        struct sigaction previous {};
        if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        if (::sigaction(signal_number, &action, nullptr) != 0) continue;
        handled[handled_count] = signal_number;
        before[handled_count] = previous;
        ++handled_count;
    }
}

SignalStop::~SignalStop() {
    release();
    if (watcher_.joinable()) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t put = ::write(wake_pipe[1], &byte, 1);
        watcher_.join();
    }
    if (wake_pipe[0] >= 0) {
        ::close(wake_pipe[0]);
        ::close(wake_pipe[1]);
        wake_pipe[0] = wake_pipe[1] = -1;
    }
}

void SignalStop::release() {
    if (released_) return;
    released_ = true;
    for (int i = 0; i < handled_count; ++i) ::sigaction(handled[i], &before[i], nullptr);
    handled_count = 0;
}

int SignalStop::caught() const { return caught_signal.load(); }

void SignalStop::end_if_caught() {
    release();
    const int signal_number = caught();
    if (signal_number == 0) return;
    ::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);  // only if the signal could not end the program
}

}  // namespace gapwarden
