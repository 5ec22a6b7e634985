// Calls run in a forked child process: for what must not touch the test
// program itself, such as giving up root or measuring one call's memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace gapwarden::test {

// What a call run in a child process gave back.
struct ChildOutcome {
    bool exited_normally = false;
    std::string output;               // what the call returned
    std::int64_t peak_growth_kb = 0;  // peak resident memory above the start
};

// In a forked child: SIGINT, SIGTERM and SIGHUP back to their default
// actions, whatever the test program was started with. A test run from
// nohup, a background job or a shell that ignores SIGINT hands its children
// those signals ignored, and a child that is to be stopped by one must not
// keep them so.
void restore_default_signals();

// A memory figure of this process from /proc/self/status in kB (VmRSS,
// VmHWM), or -1 when it is not there.
std::int64_t status_kb(const char* field);

// Runs call in a forked child and measures the peak of its resident memory
// above what the child started with, so one case's memory cannot hide in the
// test program's own. An exception from call comes back as
// "exception: " and its message.
ChildOutcome run_in_child(const std::function<std::string()>& call);

// Whether memory figures mean anything in this build: AddressSanitizer keeps
// freed memory in quarantine and shadows every byte.
bool memory_figures_meaningful();

// In a child process run as root, drops to the unprivileged user and group
// 65534 (nobody), for checks of permissions root would ignore. True when the
// process is an ordinary user afterwards (at once if it was not root).
bool become_ordinary_user();

}  // namespace gapwarden::test
