// SIGINT and SIGTERM turned into a stop between two writes.
#pragma once

#include <initializer_list>
#include <stop_token>
#include <thread>

namespace gapwarden {

// Turns SIGINT and SIGTERM during a scan into a stop request, so that the
// scan ends between two writes: a JSON line on standard output is written
// whole or not at all, and the progress line is taken off the terminal.
// Afterwards end_if_caught() ends the program by the same signal, which a
// shell shows as 130 or 143. A signal the program was started with ignored
// (a background job of a script, nohup) stays ignored. A second signal
// while the scan winds down ends the program at once.
class SignalStop {
public:
    SignalStop(std::initializer_list<int> signal_numbers, std::stop_source stop);
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    // Gives the signals back their previous effect; a signal from now on (a
    // Ctrl+C while the report is saved) takes it at once.
    void release();
    // The signal that asked for the stop, or 0.
    int caught() const;
    // Releases the signals and, if one was caught, ends the program by it.
    void end_if_caught();

private:
    std::stop_source stop_;
    std::jthread watcher_;
    bool released_ = false;
};

}  // namespace gapwarden
