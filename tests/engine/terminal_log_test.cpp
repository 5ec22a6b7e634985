// The command's progress line on a terminal: cut to the terminal's width,
// which is looked up again when the terminal says it changed (SIGWINCH).

#include "cli/terminal_log.h"

#include <cstdio>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include "cli/terminal_text.h"

namespace gapwarden {
namespace {

TEST(TerminalText, WidthInColumns) {
    struct Case {
        const char* text;
        std::size_t width;
    };
    const Case cases[] = {
        {"", 0},
        {"take.wav", 8},
        {"Scanning 1/2\u2026", 13},  // the ellipsis is one column
        {"caf\u00e9", 4},            // precomposed
        {"cafe\u0301", 4},           // a combining accent takes none
        {"\u6f22\u5b57.wav", 8},     // ideographs take two
        {"\xef\xbc\xa1", 2},         // a fullwidth letter
        {"\xf0\x9f\x8e\xa4", 2},     // an emoji (microphone)
        {"\\x1b]0;title\\x07", 16},  // an escaped name as the log shows it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(display_width(c.text), c.width);
    }
}

TEST(TerminalText, CutKeepsWholeCharacters) {
    struct Case {
        const char* text;
        std::size_t columns;
        const char* kept;
    };
    const Case cases[] = {
        {"take.wav", 20, "take.wav"},     {"take.wav", 4, "take"}, {"take.wav", 0, ""},
        {"\u6f22\u5b57", 3, "\u6f22"},     // half an ideograph is none
        {"caf\u00e9s", 4, "caf\u00e9"},    // the two bytes of é stay together
        {"cafe\u0301s", 4, "cafe\u0301"},  // the accent stays with its letter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.columns));
        EXPECT_EQ(cut_to_width(c.text, c.columns), c.kept);
    }
}

// A pseudo-terminal whose width the test sets, with the sink's log on it.
class Terminal {
public:
    explicit Terminal(unsigned short columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
        termios mode{};
        ::tcgetattr(slave_, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(slave_, TCSANOW, &mode);
        log_ = ::fdopen(slave_, "w");
    }
    ~Terminal() {
        if (log_) std::fclose(log_);
        if (master_ >= 0) ::close(master_);
    }
    bool open() const { return log_ != nullptr; }
    std::FILE* log() const { return log_; }

    // As the terminal's user resizes the window: the kernel tells the
    // foreground process; this test's process is not in the terminal's
    // session, so it tells itself.
    void resize(unsigned short columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        ::ioctl(master_, TIOCSWINSZ, &size);
        ::raise(SIGWINCH);
    }

    // What was drawn since the last call.
    std::string drawn() {
        std::string out;
        char buffer[4096];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::FILE* log_ = nullptr;
};

// The text of the last progress drawing in what the terminal received.
std::string last_progress(const std::string& drawn) {
    const std::string start = "\r\x1b[K";
    const std::size_t at = drawn.rfind(start);
    return at == std::string::npos ? drawn : drawn.substr(at + start.size());
}

TEST(TerminalLogProgress, CutToTheWidthAgainWhenTheTerminalIsResized) {
    Terminal terminal(60);
    ASSERT_TRUE(terminal.open());
    TerminalLog sink(terminal.log(), true, false);
    const std::string label = "Scanning 1/1: " + std::string(100, 'x') + ".wav";

    sink.progress_label(label);
    sink.progress_value(42.0);
    std::string line = last_progress(terminal.drawn());
    EXPECT_EQ(display_width(line), 59u) << line;
    EXPECT_EQ(line, "Scanning 1/1: " + std::string(38, 'x') + "\u2026   42%");

    terminal.resize(30);
    sink.progress_value(43.0);
    line = last_progress(terminal.drawn());
    EXPECT_EQ(line, "Scanning 1/1: " + std::string(8, 'x') + "\u2026   43%");

    // Wide enough for all of it: nothing cut.
    terminal.resize(200);
    sink.progress_value(44.0);
    EXPECT_EQ(last_progress(terminal.drawn()), label + "   44%");

    // Too narrow for the figure: as much of the label as fits.
    terminal.resize(6);
    sink.progress_value(45.0);
    EXPECT_EQ(last_progress(terminal.drawn()), "Scann");
    sink.erase_progress();
    EXPECT_EQ(terminal.drawn(), "\r\x1b[K") << "the line erased at the end";
}

}  // namespace
}  // namespace gapwarden
