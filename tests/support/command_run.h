// A program run through /bin/sh as a script would run it: standard input
// from a file, standard output and error to files, not a terminal.
#pragma once

#include <string>
#include <vector>

namespace gapwarden::test {

struct CommandOutcome {
    int status = -1;  // the exit status, or -1 when it did not exit
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs program with args, each passed as one word, input on its standard
// input. prefix is shell text put before the program as it stands, for
// "cd ... && " or a command that runs the program under other ids.
CommandOutcome run_command(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input = {}, const std::string& prefix = {});

#ifdef GAPWARDEN_SCAN_COMMAND
// gapwarden-scan run with args, nothing on its standard input.
inline CommandOutcome run_scan_command(const std::vector<std::string>& args) {
    return run_command(GAPWARDEN_SCAN_COMMAND, args);
}
#endif

}  // namespace gapwarden::test
