// gapwarden-bench: how close the window-peak measurement comes to the cost of
// reading the bytes.
//
// Writes a 10-channel 48 kHz recording of about 1 GiB in each of 24-bit PCM,
// 16-bit PCM and 32-bit float into a folder, reads each once so that it sits
// in the page cache, then times in rounds, in the same run:
//   - a plain sequential read of the file (the floor),
//   - the general path (every sample converted to float, then measured),
//   - the fast path (peaks from the stored bytes),
//   - a whole gapwarden-scan of the folder,
// and prints the medians as a ratio to the floor, MB/s, times realtime and the
// peak resident memory of a process doing only that.
//
// Not a test: run it by hand on a quiet machine (see README).

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dropout_finder.h"
#include "file_access.h"
#include "measure_peaks.h"
#include "raw_peaks.h"
#include "sample_source.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace gapwarden;

namespace {

constexpr int RATE = 48000;
constexpr int CHANNELS = 10;
constexpr std::size_t READ_BLOCK = std::size_t{4} << 20;

struct Options {
    std::optional<fs::path> dir;
    std::uint64_t size_mib = 1024;
    int rounds = 5;
    std::vector<std::string> only;
};

struct Encoding {
    const char* key;    // command-line name
    const char* label;  // printed name
    int sf_subformat;
    int bytes_per_sample;
};

const Encoding ENCODINGS[] = {
    {"pcm24", "PCM 24-bit", SF_FORMAT_PCM_24, 3},
    {"pcm16", "PCM 16-bit", SF_FORMAT_PCM_16, 2},
    {"float32", "float 32-bit", SF_FORMAT_FLOAT, 4},
};

[[noreturn]] void usage(int status) {
    std::cout <<
        "usage: gapwarden-bench [--dir DIR] [--size-mib N] [--rounds N] [--only pcm24,pcm16,float32]\n"
        "\n"
        "  --dir DIR      write the recordings into DIR (kept afterwards, reused when\n"
        "                 present); default: a fresh folder under the temporary\n"
        "                 directory, removed at the end\n"
        "  --size-mib N   size of each recording in MiB (default 1024)\n"
        "  --rounds N     timed rounds per measurement, medians reported (default 5)\n"
        "  --only LIST    encodings to measure, comma-separated (default all three)\n";
    std::exit(status);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(2);
            return argv[++i];
        };
        if (a == "--dir") {
            o.dir = fs::path(value());
        } else if (a == "--size-mib") {
            o.size_mib = std::stoull(value());
        } else if (a == "--rounds") {
            o.rounds = std::max(1, std::stoi(value()));
        } else if (a == "--only") {
            std::string list = value();
            for (std::size_t start = 0; start <= list.size();) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                o.only.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (a == "--help" || a == "-h") {
            usage(0);
        } else {
            std::cerr << "unknown argument: " << a << "\n";
            usage(2);
        }
    }
    return o;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU time of this process (user and system), which a busy machine disturbs
// less than the wall clock.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Timing {
    std::vector<double> wall;
    std::vector<double> cpu;

    template <class F>
    void run(F&& f) {
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        f();
        wall.push_back(seconds_since(t0));
        cpu.push_back(cpu_seconds() - c0);
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---------------------------------------------------------------------------
// Input: a recorder-like take. Mix on channels 1-2, microphones after, one of
// them with a half-second dropout every 30 s, the last one unused (silent).

std::uint64_t frames_for(const Encoding& e, std::uint64_t size_mib) {
    return (size_mib << 20) / (static_cast<std::uint64_t>(e.bytes_per_sample) * CHANNELS);
}

void write_take(const fs::path& path, const Encoding& e, std::uint64_t frames) {
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = CHANNELS;
    info.format = SF_FORMAT_WAVEX | e.sf_subformat;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!out) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    std::vector<float> block(static_cast<std::size_t>(RATE) * CHANNELS);
    std::uint32_t state = 0x9E3779B9u;
    auto noise = [&state] {  // xorshift32, uniform in [-1, 1)
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(static_cast<std::int32_t>(state)) * (1.0f / 2147483648.0f);
    };
    for (std::uint64_t done = 0, second = 0; done < frames; ++second) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(RATE, frames - done));
        const bool dropout_second = second % 30 == 29;
        for (std::size_t f = 0; f < n; ++f) {
            float* frame = block.data() + f * CHANNELS;
            for (int c = 0; c < CHANNELS; ++c) {
                const float amplitude = c < 2 ? 0.5f : c == CHANNELS - 1 ? 0.0f : 0.2f;
                frame[c] = amplitude * noise();
            }
            if (dropout_second && f < RATE / 2) frame[3] = 0.0f;
        }
        if (sf_writef_float(out, block.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
            const std::string error = sf_strerror(out);
            sf_close(out);
            throw std::runtime_error("cannot write " + path.string() + ": " + error);
        }
        done += n;
    }
    if (sf_close(out) != 0) throw std::runtime_error("cannot close " + path.string());
}

// ---------------------------------------------------------------------------
// The measured operations.

std::uint64_t plain_read(const fs::path& path) {
    ReadOnlyFile file(path);
    file.advise_sequential();
    std::vector<unsigned char> buffer(READ_BLOCK);
    std::uint64_t offset = 0;
    for (;;) {
        const std::size_t got = file.read_at(offset, buffer.data(), buffer.size());
        if (got == 0) break;
        offset += got;
    }
    return offset;
}

MeasuredAudio measure(const fs::path& path, PeakReader reader) {
    SampleSource source(path);
    volatile double last_progress = 0.0;
    const ProgressCallback progress = [&last_progress](double v) { last_progress = v; };
    return measure_peaks(source, window_samples(source.sample_rate()), progress, {}, reader);
}

bool same_peaks(const MeasuredAudio& a, const MeasuredAudio& b) {
    if (a.n_samples != b.n_samples || a.peaks.windows() != b.peaks.windows() ||
        a.peaks.channels() != b.peaks.channels())
        return false;
    for (std::size_t w = 0; w < a.peaks.windows(); ++w)
        for (std::size_t c = 0; c < a.peaks.channels(); ++c) {
            const float x = a.peaks.at(w, c);
            const float y = b.peaks.at(w, c);
            if (std::memcmp(&x, &y, sizeof x) != 0) return false;
        }
    return true;
}

// Peak resident memory, in MiB, of a child process that runs work once.
// The child starts with this process's resident pages, which are small by
// then (the input buffers are gone).
double child_peak_rss_mib(const std::function<void()>& work) {
    std::cout.flush();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int status = 0;
        try {
            work();
        } catch (...) {
            status = 1;
        }
        _exit(status);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("measuring child failed");
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

struct CommandRun {
    double seconds = 0;
    double cpu_seconds = 0;
    double peak_rss_mib = 0;
    int exit_status = -1;
};

CommandRun run_command(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(spawned));
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait failed");
    CommandRun run;
    run.seconds = seconds_since(t0);
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// ---------------------------------------------------------------------------
// Report.

// The machine's load when the kernel reports it: a busy machine makes every
// figure slower and noisier.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen)) return "unknown";
    return one + " " + five + " " + fifteen;
}

// Medians of wall-clock and CPU seconds.
struct Result {
    double wall = 0;
    double cpu = 0;
};

Result medians(const Timing& t) { return {median(t.wall), median(t.cpu)}; }

void print_header() {
    std::printf("  %-20s %8s %8s %8s %8s %8s %10s %8s\n", "", "wall s", "x floor", "cpu s", "x floor", "MB/s",
                "x realtime", "peak RSS");
    std::printf("  %-20s %8s %8s %8s %8s %8s %10s %8s\n", "", "(median)", "(wall)", "(median)", "(cpu)", "(wall)",
                "(wall)", "MiB");
}

void print_row(const char* name, Result r, Result floor, std::uint64_t bytes, double audio_seconds,
               std::optional<double> rss_mib) {
    char rss[32] = "";
    if (rss_mib) std::snprintf(rss, sizeof rss, "%.1f", *rss_mib);
    std::printf("  %-20s %8.3f %8.2f %8.3f %8.2f %8.0f %10.0f %8s\n", name, r.wall, r.wall / floor.wall, r.cpu,
                r.cpu / floor.cpu, static_cast<double>(bytes) / r.wall / 1e6, audio_seconds / r.wall, rss);
}

struct Take {
    const Encoding* encoding;
    fs::path path;
    std::uint64_t frames;
    std::uint64_t bytes;
};

int run(const Options& options) {
    std::vector<const Encoding*> encodings;
    for (const Encoding& e : ENCODINGS)
        if (options.only.empty() || std::find(options.only.begin(), options.only.end(), e.key) != options.only.end())
            encodings.push_back(&e);
    if (encodings.empty()) usage(2);

    const bool own_dir = !options.dir;
    const fs::path dir = options.dir ? *options.dir
                                     : fs::temp_directory_path() / ("gapwarden-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Cleanup {
        fs::path dir;
        bool active;
        ~Cleanup() {
            std::error_code ec;
            if (active) fs::remove_all(dir, ec);
        }
    } cleanup{dir, own_dir};

    // Room for the recordings, with a margin.

    const std::uint64_t needed = encodings.size() * ((options.size_mib << 20) + (1 << 20));
    if (fs::space(dir).available < needed + needed / 10) {
        std::cerr << "not enough free space in " << dir << " for " << needed / 1e9 << " GB\n";
        return 2;
    }

    std::vector<Take> takes;
    for (const Encoding* e : encodings) {
        Take t{e, dir / (std::string("take_") + e->key + ".wav"), frames_for(*e, options.size_mib), 0};
        const std::uint64_t data_bytes = t.frames * static_cast<std::uint64_t>(e->bytes_per_sample) * CHANNELS;
        std::error_code ec;
        const auto existing = fs::file_size(t.path, ec);
        if (ec || existing < data_bytes || existing > data_bytes + 4096) {
            std::printf("writing %s ...\n", t.path.c_str());
            std::fflush(stdout);
            fs::remove(t.path, ec);
            write_take(t.path, *e, t.frames);
        }
        t.bytes = fs::file_size(t.path);
        takes.push_back(t);
    }

    std::printf("Gapwarden benchmark: %d channels, %d Hz, files in %s\n", CHANNELS, RATE, dir.c_str());
    std::printf("%d rounds per measurement, medians; page-cached files; reads of %zu MiB; fast path kernels: %s\n",
                options.rounds, READ_BLOCK >> 20, raw_peak_kernels());
    std::printf("load average at the start: %s\n\n", load_average().c_str());

    bool all_equal = true;
    double worst_fast_ratio = 0;
    double worst_fast_cpu_ratio = 0;
    Result floor_total;
    std::uint64_t bytes_total = 0;
    double audio_total = 0;
    for (const Take& t : takes) {
        const double audio_seconds = static_cast<double>(t.frames) / RATE;
        plain_read(t.path);  // into the page cache
        plain_read(t.path);
        Timing floor_t, general_t, fast_t;
        for (int r = 0; r < options.rounds; ++r) {
            MeasuredAudio general;
            MeasuredAudio fast;
            floor_t.run([&] { plain_read(t.path); });
            general_t.run([&] { general = measure(t.path, PeakReader::general); });
            fast_t.run([&] { fast = measure(t.path, PeakReader::fastest); });
            if (r == 0 && !same_peaks(general, fast)) all_equal = false;
        }
        const Result floor = medians(floor_t);
        const Result general = medians(general_t);
        const Result fast = medians(fast_t);
        const double general_rss = child_peak_rss_mib([&] { measure(t.path, PeakReader::general); });
        const double fast_rss = child_peak_rss_mib([&] { measure(t.path, PeakReader::fastest); });
        const double floor_rss = child_peak_rss_mib([&] { plain_read(t.path); });

        std::printf("%s: %.1f MB, %.1f s of audio\n", t.encoding->label, static_cast<double>(t.bytes) / 1e6,
                    audio_seconds);
        print_header();
        print_row("plain read (floor)", floor, floor, t.bytes, audio_seconds, floor_rss);
        print_row("general path", general, floor, t.bytes, audio_seconds, general_rss);
        print_row("fast path", fast, floor, t.bytes, audio_seconds, fast_rss);
        std::printf("\n");
        worst_fast_ratio = std::max(worst_fast_ratio, fast.wall / floor.wall);
        worst_fast_cpu_ratio = std::max(worst_fast_cpu_ratio, fast.cpu / floor.cpu);
        floor_total.wall += floor.wall;
        floor_total.cpu += floor.cpu;
        bytes_total += t.bytes;
        audio_total += audio_seconds;
    }

#ifdef GAPWARDEN_SCAN_COMMAND
    {
        // A folder holding exactly the measured takes (hard links, no copies).
        const fs::path scan_dir = dir / "scan";
        fs::remove_all(scan_dir);
        fs::create_directory(scan_dir);
        for (const Take& t : takes) fs::create_hard_link(t.path, scan_dir / t.path.filename());
        Timing scan_t;
        double scan_rss = 0;
        int status = 0;
        for (int r = 0; r < options.rounds; ++r) {
            const CommandRun run = run_command({GAPWARDEN_SCAN_COMMAND, "--quiet", scan_dir.string()});
            scan_t.wall.push_back(run.seconds);
            scan_t.cpu.push_back(run.cpu_seconds);
            scan_rss = std::max(scan_rss, run.peak_rss_mib);
            status = run.exit_status;
        }
        fs::remove_all(scan_dir);
        std::printf("gapwarden-scan --quiet of the folder (%zu files, %.1f MB, exit status %d)\n", takes.size(),
                    static_cast<double>(bytes_total) / 1e6, status);
        print_header();
        print_row("plain reads (floor)", floor_total, floor_total, bytes_total, audio_total, std::nullopt);
        print_row("gapwarden-scan", medians(scan_t), floor_total, bytes_total, audio_total, scan_rss);
        std::printf("\n");
    }
#endif

    std::printf("load average at the end: %s\n", load_average().c_str());
    std::printf("fast path peaks equal to the general path's, bit for bit: %s\n", all_equal ? "yes" : "NO");
    std::printf("slowest fast path: %.2f x the plain read by the wall clock, %.2f x by CPU time (bound 2, goal 1.25)\n",
                worst_fast_ratio, worst_fast_cpu_ratio);
    return all_equal ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "gapwarden-bench: " << e.what() << "\n";
        return 2;
    }
}
