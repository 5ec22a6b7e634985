// Writing the log lines and the progress line.
#include "cli/terminal_log.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <unistd.h>

#include <sys/ioctl.h>

#include "cli/terminal_text.h"

namespace gapwarden {

namespace {

const char* colour_of(LogTag tag) {
    switch (tag) {
        case LogTag::ok: return "\x1b[32m";
        case LogTag::warn: return "\x1b[33m";
        case LogTag::err: return "\x1b[31m";
        case LogTag::dim: return "\x1b[90m";
        case LogTag::none: break;
    }
    return "";
}

// Set by SIGWINCH: the terminal's width is looked up again before the next
// progress line.
std::atomic<bool> terminal_resized{true};

extern "C" void note_terminal_resized(int) { terminal_resized.store(true); }

void watch_terminal_size() {
    struct sigaction action {};
    action.sa_handler = note_terminal_resized;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGWINCH, &action, nullptr);
    terminal_resized.store(true);
}

std::size_t terminal_columns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

const char* const ELLIPSIS = "\u2026";

}  // namespace

TerminalLog::TerminalLog(std::FILE* log, bool is_terminal, bool quiet)
    : log_(log), terminal_(is_terminal), quiet_(quiet) {
    if (terminal_ && !quiet_) watch_terminal_size();
}

void TerminalLog::progress_label(const std::string& text) {
    label_ = text;
    draw_progress();
}

void TerminalLog::progress_value(double percent) {
    const int whole = static_cast<int>(std::floor(percent));
    if (whole == percent_) return;  // redraw only when the figure changes
    percent_ = whole;
    draw_progress();
}

void TerminalLog::log_line(const LogLine& line) {
    if (quiet_ && line.tag != LogTag::err && !line.problem) return;
    erase_progress();
    if (terminal_ && line.tag != LogTag::none)
        std::fprintf(log_, "%s%s\x1b[0m\n", colour_of(line.tag), line.text.c_str());
    else
        std::fprintf(log_, "%s\n", line.text.c_str());
    draw_progress();
}

std::string TerminalLog::progress_text() {
    // No figure until the analysis gives one: the search for the files shows
    // its folder count alone.
    char figure[16] = "";
    if (percent_ >= 0) std::snprintf(figure, sizeof figure, "  %3d%%", percent_);
    if (terminal_resized.exchange(false)) columns_ = terminal_columns(log_);
    if (columns_ == 0) return label_ + figure;
    // One column short of the width: a line that fills it wraps on some
    // terminals, and the next redraw would start on the line below.
    const std::size_t room = columns_ - 1;
    if (display_width(label_) + display_width(figure) <= room) return label_ + figure;
    // The name is cut, the figure kept, as long as there is room for it.
    const std::size_t figure_width = display_width(figure);
    if (figure_width + 1 >= room) return std::string(cut_to_width(label_, room));
    return std::string(cut_to_width(label_, room - figure_width - 1)) + ELLIPSIS + figure;
}

void TerminalLog::draw_progress() {
    if (!terminal_ || quiet_ || label_.empty()) return;
    std::fprintf(log_, "\r\x1b[K%s", progress_text().c_str());
    std::fflush(log_);
    shown_ = true;
}

void TerminalLog::erase_progress() {
    if (!shown_) return;
    std::fprintf(log_, "\r\x1b[K");
    std::fflush(log_);
    shown_ = false;
}

}  // namespace gapwarden
