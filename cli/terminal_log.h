// The command's log and progress on a terminal or in a file.
#pragma once

#include <cstdio>
#include <string>

#include "analysis/record/scan_messages.h"

namespace gapwarden {

// Writes a scan's log lines (coloured by tag on a terminal) and, on a
// terminal, a one-line progress display, cut to the terminal's width and
// erased before each log line and at the end.
class TerminalLog {
public:
    // quiet drops every log line except errors and what could not be checked.
    TerminalLog(std::FILE* log, bool is_terminal, bool quiet);

    void progress_label(const std::string& text);
    void progress_value(double percent);
    void log_line(const LogLine& line);
    // Takes the progress line off the screen: the scan finished or was
    // stopped.
    void erase_progress();

private:
    void draw_progress();
    // The progress line as it fits on the terminal's line.
    std::string progress_text();

    std::FILE* log_;
    bool terminal_;
    bool quiet_;
    std::string label_;
    int percent_ = -1;         // last percentage drawn
    bool shown_ = false;       // a progress line is on the screen
    std::size_t columns_ = 0;  // the terminal's width, 0 when unknown
};

}  // namespace gapwarden
