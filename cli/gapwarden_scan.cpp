// gapwarden-scan: checks folders and files of recordings for microphone
// dropouts from a terminal, a script or a batch system, with the same log
// texts and report as the desktop window.

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/scan_command.h"
#include "cli/standard_output.h"

int main(int argc, char** argv) {
    using namespace gapwarden;
    // Before anything is opened: a report bound for a closed standard output
    // must not land in whatever file takes its number.
    StandardOutput out(STDOUT_FILENO);
    keep_descriptor_taken(STDIN_FILENO);
    const bool stderr_closed = keep_descriptor_taken(STDERR_FILENO);
    const ParsedCommand parsed = parse_scan_command(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::fwrite(parsed.out.data(), 1, parsed.out.size(), stdout);
        std::fflush(stdout);
        std::fwrite(parsed.err.data(), 1, parsed.err.size(), stderr);
        return parsed.status;
    }
    return run_scan_command(parsed, out, stderr_closed);
}
