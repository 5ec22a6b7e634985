#include "robustness_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gapwarden::test {

std::vector<std::string> CollectingSink::texts() const {
    std::vector<std::string> out;
    for (const LogLine& line : lines) out.push_back(line.text);
    return out;
}

namespace {

// A field of /proc/self/status in kB, or -1.
std::int64_t status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
    return -1;
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace

ChildOutcome run_in_child(const std::function<std::string()>& call) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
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

void append_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot append to " + path.string());
}

void extend_with_zeros(const std::filesystem::path& path, std::uint64_t bytes) {
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + bytes);
}

void append_repeated(const std::filesystem::path& path, const std::string& piece, std::uint64_t count) {
    // Pieces are gathered into blocks of about a megabyte per write.
    std::string block;
    const std::uint64_t per_block = std::max<std::uint64_t>(1, (1u << 20) / std::max<std::size_t>(1, piece.size()));
    for (std::uint64_t i = 0; i < per_block; ++i) block += piece;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    std::uint64_t left = count;
    while (left > 0) {
        const std::uint64_t n = std::min(left, per_block);
        out.write(block.data(), static_cast<std::streamsize>(n * piece.size()));
        left -= n;
    }
    if (!out) throw std::runtime_error("cannot append to " + path.string());
}

std::vector<std::string> default_names(std::size_t n) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back("Ch " + std::to_string(i + 1));
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? "|" : "") + names[i];
    return out;
}


bool returns_without_blocking(const std::function<void()>& call,
                              const std::vector<std::filesystem::path>& fifos) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
        done.get();
        return true;
    }
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        for (const auto& fifo : fifos) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    done.get();
    return false;
}

}  // namespace gapwarden::test
