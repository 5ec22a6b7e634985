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
// Then whole scans as a user runs them, each against `cat` of the same files:
// a folder of ten 24-bit takes one file at a time and with the default jobs,
// the same folder read from the disk (evicted from the page cache first), a
// folder of 2,000 two-second takes, one 60-second take, and stereo takes
// (nothing to analyse) against a scan of an empty folder, the folder's takes
// written one file per track, and the search for the recordings in deep and
// wide trees against find. The single-file rows are timed in every encoding
// the fast path takes, and on tuned 5 ms and 100 ms windows too.
//
// Not a test: run it by hand on a quiet machine (see README).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sched.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <sndfile.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "analysis/measure/detection.h"
#include "analysis/measure/dropout_finder.h"
#include "analysis/measure/measure_peaks.h"
#include "analysis/measure/raw_peaks.h"
#include "analysis/report/marker_exports.h"
#include "analysis/scan/ordered_pool.h"
#include "analysis/scan/wav_discovery.h"
#include "analysis/wav/file_access.h"
#include "analysis/wav/sample_source.h"
#include "listing_tree.h"
#include "record_texts.h"
#include "wav_writer.h"

// Times operations on sample files, in this process and as separate commands, and prints each cost
// as a ratio to a reference. main first handles the floor mode, in which this program serves as
// its own reference command; otherwise it parses the options, starts the helper process and hands
// over to run. The parts make or reuse their input under one folder, collect timings and reduce
// them to medians for the printed rows. Commands go through run_command to the Launcher, which has
// to be started before the parts make this process grow. The exit status is 0, 1 when peaks differ
// between the paths, or 2 after an error.
extern char** environ;

namespace fs = std::filesystem;
using namespace gapwarden;

namespace {

// Sample rate written into the takes and used to turn frame counts into seconds of audio.
// write_take also uses it as its block length, so one block is one second.
constexpr int RATE = 48000;
// The tracks part derives its file layout from this number: CHANNELS - 2 mono files and one stereo
// file per take. write_take puts its dropouts on the fourth channel, so a take needs at least four
// channels to have them.
constexpr int CHANNELS = 10;
// The floor reads as cat does: coreutils' cat reads 128 KiB at a time, a
// block that stays in the second-level cache. The 4 MiB block the floor
// used before is kept as a row of its own.
constexpr std::size_t READ_BLOCK = std::size_t{128} << 10;
// Also the default block of plain_read, so the passes that warm the page cache read in this size,
// while the floor itself uses READ_BLOCK.
constexpr std::size_t OLD_READ_BLOCK = std::size_t{4} << 20;

// Filled once by parse and then passed around as const. The defaults here are what a run without
// arguments uses, and the usage text repeats them by hand, so the two have to be changed together.
struct Options {
    std::optional<fs::path> dir;
    std::uint64_t size_mib = 1024;
    int rounds = 5;
    // Keys from the ENCODINGS table. An empty list selects every encoding, and the list affects
    // the single-file rows alone: the folder parts choose their encodings themselves.
    std::vector<std::string> only;
    std::uint64_t folder_mib = 400;  // each of the ten folder takes
    std::size_t short_files = 2000;  // two-second takes
    std::vector<std::string> parts;  // empty: all
    // Other block sizes for the fast path, each a row of its own; 4 MiB was
    // the block before it was sized to the cache.
    std::vector<std::size_t> block_kib = {4096};
    std::string cpus = "0-3";     // taskset's list for the exports part
    std::vector<unsigned> cores;  // for the pinned pairs; empty: the last four allowed
};

// An empty list selects every part. A part name is compared as text, so the literal passed here
// must be spelt as in PARTS, or parse would refuse the option that selects it.
bool wanted(const Options& o, const char* part) {
    return o.parts.empty() || std::find(o.parts.begin(), o.parts.end(), part) != o.parts.end();
}

// Cuts a list at its commas and keeps empty items. For example a,b gives a and b, while a, gives a
// and an empty string, and an empty list gives one empty string; callers that convert the items to
// numbers skip the empty ones themselves.
std::vector<std::string> split_list(const std::string& list) {
    std::vector<std::string> items;
    // The bound is inclusive so that the item after a trailing comma is produced too. At the last
    // item find returns npos, which min turns into the list's length; start then becomes length +
    // 1 and the loop ends.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

// One row of the table that ties a command-line name to a libsndfile format. bytes_per_sample must
// match sf_subformat, because the frame counts and the checks whether an existing file can be
// reused are both calculated from it.
struct Encoding {
    // Also part of the names of files and folders made for an encoding, such as take_pcm24.wav, so
    // renaming a key makes the bench write new recordings in a kept folder.
    const char* key;    // command-line name
    const char* label;  // printed name
    int sf_subformat;
    int bytes_per_sample;
};

const Encoding ENCODINGS[] = {
    {"pcm24", "PCM 24-bit", SF_FORMAT_PCM_24, 3},     {"pcm16", "PCM 16-bit", SF_FORMAT_PCM_16, 2},
    {"float32", "float 32-bit", SF_FORMAT_FLOAT, 4},  {"pcm8", "PCM 8-bit", SF_FORMAT_PCM_U8, 1},
    {"float64", "float 64-bit", SF_FORMAT_DOUBLE, 8},
};

// The folder parts, in the order they run.
const char* const PARTS[] = {"files",  "folder", "cold", "cores",   "short",  "minute",
                             "stereo", "tracks", "laws", "listing", "exports"};

// Prints to standard output and ends the process with the given status, so callers need no return
// after it: 0 for --help, 2 for arguments that cannot be used.
[[noreturn]] void usage(int status) {
    std::cout << "usage: gapwarden-bench [--dir DIR] [--size-mib N] [--rounds N] [--only ENCODINGS]\n"
                 "                       [--parts PARTS] [--folder-mib N] [--short-files N] [--quick]\n"
                 "\n"
                 "  --dir DIR        write the recordings into DIR (kept afterwards, reused when\n"
                 "                   present); default: a fresh folder under the temporary\n"
                 "                   directory, removed at the end\n"
                 "  --size-mib N     size of each single-file recording in MiB (default 1024)\n"
                 "  --rounds N       timed rounds per measurement, medians reported (default 5)\n"
                 "  --only LIST      encodings of the single-file rows, comma-separated\n"
                 "                   (default all: pcm24,pcm16,float32,pcm8,float64)\n"
                 "  --parts LIST     what to measure, comma-separated (default all):\n"
                 "                   files   the single-file rows\n"
                 "                   folder  ten 24-bit takes, --jobs 1 and the default, vs cat\n"
                 "                   cold    the same folder evicted from the page cache, vs cat\n"
                 "                   cores   pinned pairs: one take on one core and on two, four\n"
                 "                           takes on four cores against the four-thread floor\n"
                 "                   short   2,000 two-second takes, vs cat\n"
                 "                   minute  one 60-second take, vs cat\n"
                 "                   stereo  ten stereo takes, vs a scan of an empty folder\n"
                 "                   tracks  the folder's takes as one file per track, vs cat\n"
                 "                   and the polyphonic folder\n"
                 "                   laws    an A-law and a mu-law take read by the engine's table\n"
                 "                           and by libsndfile, and scanned, vs cat\n"
                 "                   listing the search for recordings in 200 and 2,000 nested\n"
                 "                   folders and in 100,000 empty files, vs find\n"
                 "                   exports the scan with every export (CSV, timeline, EDL, Avid,\n"
                 "                   Audacity labels) vs without, at 625 files of 16 dropouts and\n"
                 "                   at 1,000 and 8,000 files, pinned with taskset; and each\n"
                 "                   format made in this process for 1,000 to 50,000 files\n"
                 "  --cpus LIST      the CPUs the exports part pins its scans to (default 0-3)\n"
                 "  --folder-mib N   size of each of the ten folder takes in MiB (default 400)\n"
                 "  --short-files N  number of two-second takes (default 2000)\n"
                 "  --blocks LIST    block sizes in KiB for extra fast-path rows, comma-separated\n"
                 "                   (default 4096, the size before blocks fitted the cache)\n"
                 "  --cores LIST     the CPUs of the pinned pairs, comma-separated (at least 4;\n"
                 "                   default the last four this process may run on)\n"
                 "  --quick          small sizes for a first look: --size-mib 128 --folder-mib 40\n"
                 "                   --short-files 200 --rounds 3\n";
    std::exit(status);
}

// Reads the arguments from left to right, and a later option overwrites what an earlier one set. A
// number that std::stoi, std::stoul or std::stoull cannot convert throws, which main reports with
// exit status 2.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps i on to the option's value, so that the loop does not take the value for an option
        // of its own. An option at the very end, with no value after it, ends in the usage text.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(2);
            return argv[++i];
        };
        if (a == "--dir") {
            o.dir = fs::path(value());
        } else if (a == "--size-mib") {
            o.size_mib = std::stoull(value());
        } else if (a == "--rounds") {
            // At least one round is kept because median needs a value: with no rounds the timing
            // vectors would be empty.
            o.rounds = std::max(1, std::stoi(value()));
        } else if (a == "--only") {
            o.only = split_list(value());
        } else if (a == "--parts") {
            o.parts = split_list(value());
            // Checked here, before anything is written, so that a misspelt part stops the run at
            // once instead of silently measuring nothing. A new part therefore has to be added to
            // PARTS as well as to the code that runs it.
            for (const std::string& part : o.parts)
                if (std::find(std::begin(PARTS), std::end(PARTS), part) == std::end(PARTS)) {
                    std::cerr << "unknown part: " << part << "\n";
                    usage(2);
                }
        } else if (a == "--folder-mib") {
            o.folder_mib = std::max<std::uint64_t>(1, std::stoull(value()));
        } else if (a == "--short-files") {
            o.short_files = std::max<std::size_t>(1, std::stoull(value()));
        } else if (a == "--blocks") {
            // The option replaces the default 4096 KiB row instead of adding to it. A list without
            // any numbers leaves no extra rows, and a size of 0 is raised to 1 KiB.
            o.block_kib.clear();
            for (const std::string& kib : split_list(value()))
                if (!kib.empty()) o.block_kib.push_back(std::max<std::size_t>(1, std::stoull(kib)));
        } else if (a == "--cpus") {
            o.cpus = value();
        } else if (a == "--cores") {
            // Values are appended, so repeating the option extends the list. The order matters:
            // cpu_list takes the CPUs from the front, so the first one named carries the one-core
            // measurements.
            for (const std::string& cpu : split_list(value()))
                if (!cpu.empty()) o.cores.push_back(static_cast<unsigned>(std::stoul(cpu)));
        } else if (a == "--quick") {
            // These values are assigned at the option's place on the command line. With --quick
            // --rounds 7 seven rounds run, while --rounds 7 --quick ends up with three.
            o.size_mib = 128;
            o.folder_mib = 40;
            o.short_files = 200;
            o.rounds = 3;
        } else if (a == "--help" || a == "-h") {
            usage(0);
        } else {
            std::cerr << "unknown argument: " << a << "\n";
            usage(2);
        }
    }
    return o;
}

// Uses the steady clock, so an adjustment of the system time during a run cannot stretch or shrink
// a measurement.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// CPU time of this process (user and system), which a busy machine disturbs
// less than the wall clock.
double cpu_seconds() {
    // This clock covers the threads of this process but not its children. Commands that run as
    // child processes therefore report their CPU time through wait4 in spawn_and_wait.
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Samples of one measurement, a pair of wall and CPU seconds per round. Work done in this process
// is added by run; for child processes the callers push both figures themselves, and they must
// push both so that the two vectors stay the same length.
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

// Takes the vector by value because it sorts it; the caller's samples keep their round order. The
// vector must not be empty. With 3, 1, 2 the result is 2, and with 4, 1, 3, 2 it is the mean of
// the two middle values, 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---------------------------------------------------------------------------
// Input: a recorder-like take. Mix on channels 1-2, microphones after, one of
// them with a half-second dropout every 30 s, the last one unused (silent).

std::uint64_t frames_for(const Encoding& e, std::uint64_t size_mib) {
    // Rounds down to whole frames. For 1024 MiB of 24-bit samples, 1,073,741,824 bytes divided by
    // 30 bytes a frame gives 35,791,394 frames, about 746 seconds. The file's header comes on top
    // of this size.
    return (size_mib << 20) / (static_cast<std::uint64_t>(e.bytes_per_sample) * CHANNELS);
}

// Generates the take in blocks of one second, so memory use depends on the channel count and not
// on the length. The noise starts from a fixed seed, so two takes with the same arguments hold the
// same samples and runs stay comparable.
void write_take(const fs::path& path, const Encoding& e, std::uint64_t frames, int channels = CHANNELS) {
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = channels;
    // libsndfile reads the container and the sample encoding from this one field and converts the
    // floats written below to that encoding, so the same loop serves every row of the table.
    info.format = SF_FORMAT_WAVEX | e.sf_subformat;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!out) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    std::vector<float> block(static_cast<std::size_t>(RATE) * static_cast<std::size_t>(channels));
    // The start value must not be zero: xorshift maps zero to zero, and the take would be silent.
    std::uint32_t state = 0x9E3779B9u;
    auto noise = [&state] {  // xorshift32, uniform in [-1, 1)
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(static_cast<std::int32_t>(state)) * (1.0f / 2147483648.0f);
    };
    for (std::uint64_t done = 0, second = 0; done < frames; ++second) {
        // A full second except for the last block, which holds what is left. A take of 100,000
        // frames is written as 48,000, 48,000 and 4,000.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(RATE, frames - done));
        // Counted from zero, so the seconds 29, 59, 89 and so on carry a dropout. A take shorter
        // than 30 seconds, such as those of the short part, gets none.
        const bool dropout_second = second % 30 == 29;
        for (std::size_t f = 0; f < n; ++f) {
            float* frame = block.data() + f * static_cast<std::size_t>(channels);
            for (int c = 0; c < channels; ++c) {
                // With ten channels, channels 0 and 1 get 0.5, channels 2 to 8 get 0.2 and channel
                // 9 gets zero. The test for the mix comes first, so the last channel of a mono or
                // stereo take is not silenced.
                const float amplitude = c < 2 ? 0.5f : c == channels - 1 ? 0.0f : 0.2f;
                frame[c] = amplitude * noise();
            }
            // Overwrites the noise after it has been drawn, so the random sequence on the other
            // channels does not depend on whether there is a dropout. Half a second is 24,000
            // frames here.
            if (channels > 3 && dropout_second && f < RATE / 2) frame[3] = 0.0f;
        }
        if (sf_writef_float(out, block.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
            // The message is copied before the file is closed, because it is asked for through the
            // handle that sf_close frees.
            const std::string error = sf_strerror(out);
            sf_close(out);
            throw std::runtime_error("cannot write " + path.string() + ": " + error);
        }
        done += n;
    }
    // Closing can still fail when buffered data or the header is written out, and a take that is
    // incomplete must not be measured, so the result is checked.
    if (sf_close(out) != 0) throw std::runtime_error("cannot close " + path.string());
}

// ---------------------------------------------------------------------------
// The measured operations.

std::uint64_t plain_read(const fs::path& path, std::size_t block = OLD_READ_BLOCK) {
    ReadOnlyFile file(path);
    file.advise_sequential();
    std::vector<unsigned char> buffer(block);
    std::uint64_t offset = 0;
    for (;;) {
        // A read may return less than a full block, so the offset moves on by what was returned,
        // and only a result of zero ends the loop.
        const std::size_t got = file.read_at(offset, buffer.data(), buffer.size());
        if (got == 0) break;
        offset += got;
    }
    return offset;
}

// The limit a scan is held against: every byte read, in cat's block size,
// and touched once (summed), which is the least any measurement does.
std::uint64_t read_and_sum(const fs::path& path) {
    ReadOnlyFile file(path);
    file.advise_sequential();
    std::vector<unsigned char> buffer(READ_BLOCK);
    std::uint64_t offset = 0;
    std::uint64_t sum = 0;
    for (;;) {
        const std::size_t got = file.read_at(offset, buffer.data(), buffer.size());
        if (got == 0) break;
        // Eight bytes at a time: every byte touched, at the speed of memory.
        std::size_t i = 0;
        // memcpy loads the word without any assumption about alignment, and compilers turn it into
        // a plain load. The sum may wrap around, which is harmless for an unsigned type since its
        // value is not used.
        for (; i + sizeof(std::uint64_t) <= got; i += sizeof(std::uint64_t)) {
            std::uint64_t word = 0;
            std::memcpy(&word, buffer.data() + i, sizeof word);
            sum += word;
        }
        // The rest of a block whose length is no multiple of eight: at most seven bytes.
        for (; i < got; ++i) sum += buffer[i];
        offset += got;
    }
    // Storing the sum in a volatile makes it an observable result. Without it the compiler could
    // drop the additions, and the floor would shrink to a plain read.
    volatile std::uint64_t kept = sum;
    (void)kept;
    return offset;
}

// The floor on several threads: each takes the next file from the list.
void read_and_sum_files(const std::vector<fs::path>& files, unsigned threads) {
    // The counter hands out each index once, so no file is read twice and a thread that finishes
    // early takes on more files. With more threads than files the surplus threads find the index
    // past the end and stop.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1u, threads); ++t)
        pool.emplace_back([&] {
            for (std::size_t i = next++; i < files.size(); i = next++) read_and_sum(files[i]);
        });
    for (std::thread& t : pool) t.join();
}

// What measure returns and same_peaks compares: one peak per window and channel, and the sample
// count that measure_peaks returned.
struct MeasuredAudio {
    PeakTable peaks;
    std::uint64_t n_samples = 0;
};

// One buffer for every measurement, as a scan worker keeps one.
BlockBuffer& shared_buffer() {
    static BlockBuffer buffer;
    return buffer;
}

// The window peaks of a file, on windows of window_ms (20 ms, the standard
// grid, unless tuned).
MeasuredAudio measure(const fs::path& path, PeakReader reader, std::size_t block_bytes = DEFAULT_BLOCK_BYTES,
                      double window_ms = 20.0, bool faults = false) {
    SampleSource source(path);
    // The progress callback writes to a volatile so that the calls keep their effect and are not
    // optimised away, as they would count in a real scan.
    volatile double last_progress = 0.0;
    const ProgressCallback progress = [&last_progress](double v) { last_progress = v; };
    MeasuredAudio audio{PeakTable(static_cast<std::size_t>(source.channels())), 0};
    DetectionSettings grid;
    grid.window_ms = window_ms;
    // The window is given in milliseconds but measured in samples, so it depends on the file's
    // rate: 20 ms at 48 kHz last 960 samples.
    const std::uint64_t win = window_samples_for(grid, source.sample_rate());
    // Stays empty when no fault checks are asked for, and measure_peaks is then given a null
    // pointer. The findings are not returned: this path exists for its cost.
    std::optional<FaultScanner> scanner;
    if (faults) scanner = fault_scanner_for(source, win, fault_rule(grid, source.sample_rate()));
    audio.n_samples = measure_peaks(source, win, audio.peaks, shared_buffer(), progress, {},
                                    PeakReading{reader, block_bytes}, scanner ? &*scanner : nullptr);
    // Called after the last block has gone through measure_peaks, and inside the timed call, so
    // that the closing work of the checks counts as part of their cost.
    if (scanner) scanner->finish();
    return audio;
}

// The tuned window lengths the fast path is also timed at.
constexpr double TUNED_WINDOWS_MS[] = {5.0, 100.0};

// Compares the shape before the values, since the loops index both tables with the first one's
// dimensions.
bool same_peaks(const MeasuredAudio& a, const MeasuredAudio& b) {
    if (a.n_samples != b.n_samples || a.peaks.windows() != b.peaks.windows() ||
        a.peaks.channels() != b.peaks.channels())
        return false;
    for (std::size_t w = 0; w < a.peaks.windows(); ++w)
        for (std::size_t c = 0; c < a.peaks.channels(); ++c) {
            const float x = a.peaks.at(w, c);
            const float y = b.peaks.at(w, c);
            // Compares the bits and not the numbers: 0.0 and -0.0 count as different and two NaNs
            // with the same bits as equal, both the opposite of what == would say.
            if (std::memcmp(&x, &y, sizeof x) != 0) return false;
        }
    return true;
}

// Peak resident memory, in MiB, of a child process that runs work once.
// The child starts with this process's resident pages, which are small by
// then (the input buffers are gone).
double child_peak_rss_mib(const std::function<void()>& work) {
    // Output still waiting in a buffer would be copied into the child by fork, so it is written
    // out first.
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
        // _exit ends the child without running static destructors or exit handlers, which belong
        // to the parent; among them is the Launcher's destructor, which would wait for a process
        // that is not this one's child.
        _exit(status);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("measuring child failed");
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// Plain numbers only, because the Launcher sends this struct through a pipe as raw bytes; a string
// or vector member would arrive as a meaningless pointer.
struct CommandRun {
    double seconds = 0;
    double cpu_seconds = 0;
    double peak_rss_mib = 0;
    int exit_status = -1;
};

// Runs one command to its end and returns its times, peak memory and exit status. A command that
// starts and then fails is no error here: the caller sees its exit status, or -1 when a signal
// ended it. Failing to start or to wait throws.
CommandRun spawn_and_wait(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which outlive the call. The cast is needed
    // because posix_spawnp takes char* const[], although it does not change the text.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both outputs go to /dev/null, so neither a terminal nor a pipe slows the command. Its error
    // messages are lost as well, which leaves the exit status as the sign that something went
    // wrong.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // Looks the name up in PATH, so cat, find and taskset can be given without a folder, and
    // passes on this process's environment. No shell is involved, so arguments need no quoting.
    // The clock is already running, so starting the process is part of the time.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number directly and does not report it through errno, hence
    // strerror of the result.
    if (spawned != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(spawned));
    int status = 0;
    rusage usage{};
    // wait4 gives the resource usage of this one child, where getrusage would give the sum over
    // the children waited for so far.
    if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait failed");
    CommandRun run;
    run.seconds = seconds_since(t0);
    // User and system time together. The seconds and the microseconds are added up separately and
    // then joined, so 0.7 s of user and 0.6 s of system time give 1.3 s.
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Starts the measured commands from a helper process forked at start-up,
// while this one is still small: a child's peak resident memory is never
// reported below its parent's size when it was spawned (the kernel carries
// the high-water mark across exec), so a child of the grown benchmark would
// show the benchmark's memory, not its own.
class Launcher {
public:
    // Created on first use and destroyed at the end of the program, when the destructor ends the
    // helper.
    static Launcher& instance() {
        static Launcher launcher;
        return launcher;
    }
    // Sets up one pipe for requests and one for replies and forks the helper, which stays in serve
    // until the request pipe closes. Call it once, and before any measuring.
    void start() {
        int request[2];
        int reply[2];
        if (::pipe(request) != 0 || ::pipe(reply) != 0) throw std::runtime_error("pipe failed");
        std::cout.flush();
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            ::close(request[1]);
            ::close(reply[0]);
            // Each side closes the pipe ends it does not use. This matters for the request pipe:
            // if the helper kept a copy of the write end, its read would not see the end of the
            // pipe and the destructor would wait forever.
            serve(request[0], reply[1]);
            _exit(0);
        }
        ::close(request[0]);
        ::close(reply[1]);
        to_ = request[1];
        from_ = reply[0];
        pid_ = pid;
    }
    // Sends one request and blocks until its reply is there, so calls must not overlap. Without a
    // helper the command is started directly, which still works but can show too much memory.
    CommandRun run(const std::vector<std::string>& args) {
        if (pid_ <= 0) return spawn_and_wait(args);
        std::string message;
        // Each argument is followed by a zero byte, and the total length goes ahead of them. The
        // arguments cat and a.wav make a message of 4 + 6 = 10 bytes. An argument cannot contain a
        // zero byte itself, so the division is unambiguous.
        for (const std::string& a : args) message.append(a).push_back('\0');
        const std::uint64_t length = message.size();
        write_all(to_, &length, sizeof length);
        write_all(to_, message.data(), message.size());
        Reply r{};
        if (!read_all(from_, &r, sizeof r)) throw std::runtime_error("the launcher ended");
        // An empty text means success. An exception cannot cross from one process to the other, so
        // its message travels in the reply and is thrown again here.
        if (r.error[0] != '\0') throw std::runtime_error(r.error);
        return r.run;
    }
    ~Launcher() {
        if (pid_ <= 0) return;
        ::close(to_);
        ::close(from_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    // Sent as raw bytes in one piece. That works because both ends are the same program, forked
    // and not restarted, and so agree on the layout; the text has a fixed size for the same
    // reason.
    struct Reply {
        CommandRun run;
        char error[256];
    };
    static void write_all(int fd, const void* data, std::size_t n) {
        const auto* p = static_cast<const char*>(data);
        // A write to a pipe may take fewer bytes than offered, as can happen with a long list of
        // files, so the rest is offered again until nothing is left.
        while (n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w <= 0) throw std::runtime_error("pipe write failed");
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    static bool read_all(int fd, void* data, std::size_t n) {
        auto* p = static_cast<char*>(data);
        while (n > 0) {
            const ssize_t r = ::read(fd, p, n);
            // The end of the pipe and an error both give false, even when some of the bytes have
            // already arrived. serve takes it as the order to stop, run as a helper that has died.
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    // The helper's loop: read a request, run it, answer, and repeat. Every request that was read
    // in full gets one reply, also when the command could not be started, because run is waiting
    // for it.
    static void serve(int in, int out) {
        for (;;) {
            std::uint64_t length = 0;
            if (!read_all(in, &length, sizeof length)) return;
            std::string message(length, '\0');
            if (!read_all(in, message.data(), length)) return;
            std::vector<std::string> args;
            for (std::size_t at = 0; at < message.size();) {
                // Every argument ends with a zero byte, so find succeeds for each one, and an
                // empty argument between two zero bytes is kept as an empty string.
                const std::size_t end = message.find('\0', at);
                args.push_back(message.substr(at, end - at));
                at = end + 1;
            }
            Reply r{};
            try {
                r.run = spawn_and_wait(args);
            } catch (const std::exception& e) {
                // Longer messages are cut to 255 characters and still end with a zero byte.
                std::snprintf(r.error, sizeof r.error, "%s", e.what());
            }
            write_all(out, &r, sizeof r);
        }
    }
    // -1 until start has succeeded. run and the destructor both test this field to see whether
    // there is a helper.
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

CommandRun run_command(const std::vector<std::string>& args) { return Launcher::instance().run(args); }

// ---------------------------------------------------------------------------
// Report.

// The machine's load when the kernel reports it: a busy machine makes every
// figure slower and noisier.
std::string load_average() {
    // The file begins with the averages over 1, 5 and 15 minutes, and the fields after them are
    // not read. Where it does not exist the report says unknown and the run goes on.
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
    std::printf("  %-28s %8s %8s %8s %8s %8s %10s %8s\n", "", "wall s", "x floor", "cpu s", "x floor", "MB/s",
                "x realtime", "peak RSS");
    std::printf("  %-28s %8s %8s %8s %8s %8s %10s %8s\n", "", "(median)", "(wall)", "(median)", "(cpu)", "(wall)",
                "(wall)", "MiB");
}

// Ratios are taken to the floor given, so passing a row's own result as the floor prints 1.00. MB
// are 1,000,000 bytes. A take of 746 s measured in 0.5 s shows as 1492 times realtime. The memory
// column stays blank when no figure is given.
void print_row(const char* name, Result r, Result floor, std::uint64_t bytes, double audio_seconds,
               std::optional<double> rss_mib) {
    char rss[32] = "";
    if (rss_mib) std::snprintf(rss, sizeof rss, "%.1f", *rss_mib);
    std::printf("  %-28s %8.3f %8.2f %8.3f %8.2f %8.0f %10.0f %8s\n", name, r.wall, r.wall / floor.wall, r.cpu,
                r.cpu / floor.cpu, static_cast<double>(bytes) / r.wall / 1e6, audio_seconds / r.wall, rss);
}

// Throws unless dir's file system has room for bytes, with a margin.
void require_space(const fs::path& dir, std::uint64_t bytes) {
    // The margin is a tenth of the size: for 10 GB at least 11 GB have to be free. available is
    // what an unprivileged process may use, which can be less than what is free. The folder has to
    // exist already.
    if (fs::space(dir).available < bytes + bytes / 10)
        throw std::runtime_error("not enough free space in " + dir.string() + " for " +
                                 std::to_string(static_cast<double>(bytes) / 1e9) + " GB");
}

// A recording of the single-file rows. encoding points into the ENCODINGS table, which lives as
// long as the program. frames is the length of the audio, and bytes is the size of the file with
// its header, set once the file is there.
struct Take {
    const Encoding* encoding;
    fs::path path;
    std::uint64_t frames;
    std::uint64_t bytes;
};

// What the fault checks cost a whole scan: each take scanned alone with every
// check and with them all off, the two in turn in every round, pinned to
// one processor (when taskset is there) so that both run alike.
void run_fault_check_costs(const Options& options, const std::vector<Take>& takes) {
#ifdef GAPWARDEN_SCAN_COMMAND
    const bool pin = fs::exists("/usr/bin/taskset");
    const std::vector<std::string> pinned =
        pin ? std::vector<std::string>{"/usr/bin/taskset", "-c", "1"} : std::vector<std::string>{};
    std::printf("Fault checks in a whole scan, %s; load average %s\n",
                pin ? "both pinned to processor 1 (taskset -c 1 --jobs 1)" : "not pinned (no taskset), --jobs 1",
                load_average().c_str());
    print_header();
    for (const Take& t : takes) {
        // The scan is given a folder, so each take is put alone into one of its own. A hard link
        // shares the data and the cached pages of the take, and removing the folder later leaves
        // the take in place. It has to be on the same file system, which a sibling folder normally
        // is.
        const fs::path one = t.path.parent_path() / (std::string("faults_") + t.encoding->key);
        // Clears what an interrupted run may have left, since creating a link that already exists
        // would fail.
        fs::remove_all(one);
        fs::create_directory(one);
        fs::create_hard_link(t.path, one / t.path.filename());
        Timing with_t, without_t;
        // Builds the same command line with and without the three switches, so the two runs differ
        // in nothing else. It also serves the listing below, which therefore shows the lines that
        // are really run.
        const auto command = [&](bool checks) {
            std::vector<std::string> args = pinned;
            args.insert(args.end(), {GAPWARDEN_SCAN_COMMAND, "--quiet", "--jobs", "1"});
            if (!checks) args.insert(args.end(), {"--no-clipping", "--no-write-gaps", "--no-held-samples"});
            args.push_back(one.string());
            return args;
        };
        for (const bool checks : {false, true}) {
            std::string line;
            for (const std::string& a : command(checks)) line += (line.empty() ? "" : " ") + a;
            std::printf("    $ %s\n", line.c_str());
        }
        for (int r = 0; r < options.rounds; ++r) {
            for (const bool checks : {false, true}) {
                const CommandRun run = run_command(command(checks));
                Timing& timing = checks ? with_t : without_t;
                timing.wall.push_back(run.seconds);
                timing.cpu.push_back(run.cpu_seconds);
            }
        }
        fs::remove_all(one);
        const Result without = medians(without_t);
        const Result with = medians(with_t);
        const double audio_seconds = static_cast<double>(t.frames) / RATE;
        const std::string off = std::string(t.encoding->label) + ", checks off";
        const std::string on = std::string(t.encoding->label) + ", every check";
        // The row without checks is its own reference, so it shows 1.00 and the row below shows
        // the cost of the checks directly.
        print_row(off.c_str(), without, without, t.bytes, audio_seconds, std::nullopt);
        print_row(on.c_str(), with, without, t.bytes, audio_seconds, std::nullopt);
        std::printf("  %-28s %.2f x by the wall clock, %.2f x by CPU time (goal 1.2)\n", "every check / checks off",
                    with.wall / without.wall, with.cpu / without.cpu);
    }
    std::printf("load average after: %s\n\n", load_average().c_str());
#else
    (void)options;
    (void)takes;
#endif
}

// The single-file rows; false when a fast path's peaks differ from the general path's.
bool run_single_files(const Options& options, const fs::path& dir) {
    // Follows the order of the table, not that of --only. A name that is not in the table is
    // passed over as long as another one matches; if none does, the usage text is shown.
    std::vector<const Encoding*> encodings;
    for (const Encoding& e : ENCODINGS)
        if (options.only.empty() || std::find(options.only.begin(), options.only.end(), e.key) != options.only.end())
            encodings.push_back(&e);
    if (encodings.empty()) usage(2);

    // One MiB per file is added to the sample data for the header, and require_space puts its
    // margin on top.
    require_space(dir, encodings.size() * ((options.size_mib << 20) + (1 << 20)));

    std::vector<Take> takes;
    for (const Encoding* e : encodings) {
        Take t{e, dir / (std::string("take_") + e->key + ".wav"), frames_for(*e, options.size_mib), 0};
        const std::uint64_t data_bytes = t.frames * static_cast<std::uint64_t>(e->bytes_per_sample) * CHANNELS;
        std::error_code ec;
        const auto existing = fs::file_size(t.path, ec);
        // A file from an earlier run is kept when its size fits: at least the sample data, and at
        // most 4096 bytes more for the header. The content is not looked at, so a change to
        // write_take needs the old takes deleted by hand.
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
    std::printf(
        "%d rounds per measurement, medians; page-cached files; the floor reads and sums every byte in "
        "%zu KiB reads (cat's); fast path blocks of %zu KiB; fast path kernels: %s\n",
        options.rounds, READ_BLOCK >> 10, DEFAULT_BLOCK_BYTES >> 10, raw_peak_kernels());
    std::printf("\n");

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
        Timing floor_t, old_floor_t, cat_t, general_t, fast_t, faults_t;
        // One Timing for each extra block size, at the same index as in options.block_kib;
        // window_t goes with TUNED_WINDOWS_MS in the same way.
        std::vector<Timing> block_t(options.block_kib.size());
        std::vector<Timing> window_t(std::size(TUNED_WINDOWS_MS));
        // Every variant runs once in each round, so a slow spell of the machine hits them all and
        // does not distort just one row.
        for (int r = 0; r < options.rounds; ++r) {
            MeasuredAudio general;
            MeasuredAudio fast;
            floor_t.run([&] { read_and_sum(t.path); });
            old_floor_t.run([&] { plain_read(t.path, OLD_READ_BLOCK); });
            {
                // cat runs as a child, so its times come from the command's result. Unlike the
                // rows measured in this process they include starting a program.
                const CommandRun cat = run_command({"cat", t.path.string()});
                cat_t.wall.push_back(cat.seconds);
                cat_t.cpu.push_back(cat.cpu_seconds);
            }
            general_t.run([&] { general = measure(t.path, PeakReader::general); });
            fast_t.run([&] { fast = measure(t.path, PeakReader::fastest); });
            faults_t.run([&] { measure(t.path, PeakReader::fastest, DEFAULT_BLOCK_BYTES, 20.0, true); });
            // The comparison is made outside the timed calls and in the first round only, since
            // later rounds read the same file again. The tuned windows below are not compared:
            // their grid differs from that of the general result.
            if (r == 0 && !same_peaks(general, fast)) all_equal = false;
            for (std::size_t b = 0; b < options.block_kib.size(); ++b) {
                MeasuredAudio blocked;
                block_t[b].run([&] { blocked = measure(t.path, PeakReader::fastest, options.block_kib[b] << 10); });
                if (r == 0 && !same_peaks(general, blocked)) all_equal = false;
            }
            for (std::size_t k = 0; k < std::size(TUNED_WINDOWS_MS); ++k)
                window_t[k].run(
                    [&] { measure(t.path, PeakReader::fastest, DEFAULT_BLOCK_BYTES, TUNED_WINDOWS_MS[k]); });
        }
        const Result floor = medians(floor_t);
        const Result general = medians(general_t);
        const Result fast = medians(fast_t);
        // Measured after the timed rounds and in a child for each path, so that the fork does not
        // disturb the timings and one path's memory does not show in another's.
        const double general_rss = child_peak_rss_mib([&] { measure(t.path, PeakReader::general); });
        const double fast_rss = child_peak_rss_mib([&] { measure(t.path, PeakReader::fastest); });
        const double floor_rss = child_peak_rss_mib([&] { read_and_sum(t.path); });

        std::printf("%s: %.1f MB, %.1f s of audio\n", t.encoding->label, static_cast<double>(t.bytes) / 1e6,
                    audio_seconds);
        print_header();
        print_row("read and sum, 128 KiB (floor)", floor, floor, t.bytes, audio_seconds, floor_rss);
        print_row("cat", medians(cat_t), floor, t.bytes, audio_seconds, std::nullopt);
        print_row("plain read, 4 MiB (old floor)", medians(old_floor_t), floor, t.bytes, audio_seconds, std::nullopt);
        print_row("general path", general, floor, t.bytes, audio_seconds, general_rss);
        print_row("fast path", fast, floor, t.bytes, audio_seconds, fast_rss);
        print_row("fast path + fault checks", medians(faults_t), floor, t.bytes, audio_seconds, std::nullopt);
        for (std::size_t b = 0; b < options.block_kib.size(); ++b) {
            const std::string label = "fast path, " + std::to_string(options.block_kib[b]) + " KiB blocks";
            print_row(label.c_str(), medians(block_t[b]), floor, t.bytes, audio_seconds, std::nullopt);
        }
        for (std::size_t k = 0; k < std::size(TUNED_WINDOWS_MS); ++k) {
            char label[48];
            std::snprintf(label, sizeof label, "fast path, %g ms windows", TUNED_WINDOWS_MS[k]);
            print_row(label, medians(window_t[k]), floor, t.bytes, audio_seconds, std::nullopt);
        }
        std::printf("\n");
        // The largest ratio over the encodings is kept and printed at the end, where it is set
        // against the bound, so a good result for one encoding cannot hide a bad one for another.
        worst_fast_ratio = std::max(worst_fast_ratio, fast.wall / floor.wall);
        worst_fast_cpu_ratio = std::max(worst_fast_cpu_ratio, fast.cpu / floor.cpu);
        // The sum of the medians is the floor for the scan of the whole folder below: the time to
        // read the files one after another. The scan chooses its own number of jobs there, so its
        // wall-clock ratio can fall below 1.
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
            // Memory is reported as the highest value of the rounds, unlike the times, which are
            // medians.
            scan_rss = std::max(scan_rss, run.peak_rss_mib);
            status = run.exit_status;
        }
        fs::remove_all(scan_dir);
        std::printf("gapwarden-scan --quiet of the folder (%zu files, %.1f MB, exit status %d)\n", takes.size(),
                    static_cast<double>(bytes_total) / 1e6, status);
        print_header();
        print_row("reads and sums (floor)", floor_total, floor_total, bytes_total, audio_total, std::nullopt);
        print_row("gapwarden-scan", medians(scan_t), floor_total, bytes_total, audio_total, scan_rss);
        std::printf("\n");
    }
    run_fault_check_costs(options, takes);
#endif

    std::printf("fast path peaks equal to the general path's, bit for bit: %s\n", all_equal ? "yes" : "NO");
    std::printf(
        "slowest fast path: %.2f x the read-and-sum floor by the wall clock, %.2f x by CPU time (bound 2, goal "
        "1.25)\n",
        worst_fast_ratio, worst_fast_cpu_ratio);
    std::printf("\n");
    return all_equal;
}

// ---------------------------------------------------------------------------
// Whole scans of folders, each against `cat` of the same files.

const Encoding& encoding_named(const std::string& key) {
    // For names written in this program: a miss is a programming error and throws. Names typed by
    // the user are matched in run_single_files instead.
    for (const Encoding& e : ENCODINGS)
        if (key == e.key) return e;
    throw std::logic_error("no encoding " + key);
}

// A folder of count takes with the same samples, as separate files (each has
// its own pages in the cache). Reused when complete.
std::vector<fs::path> make_folder(const fs::path& folder, std::size_t count, const Encoding& e, std::uint64_t frames,
                                  int channels) {
    const std::uint64_t data_bytes =
        frames * static_cast<std::uint64_t>(e.bytes_per_sample) * static_cast<std::uint64_t>(channels);
    std::vector<fs::path> files;
    bool complete = true;
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "T%04zu.WAV", i + 1);
        files.push_back(folder / name);
        std::error_code ec;
        const auto size = fs::file_size(files.back(), ec);
        if (ec || size < data_bytes || size > data_bytes + 4096) complete = false;
    }
    if (complete) return files;

    fs::remove_all(folder);
    fs::create_directories(folder);
    require_space(folder, count * (data_bytes + 4096));
    std::printf("writing %zu file(s) into %s ...\n", count, folder.c_str());
    std::fflush(stdout);
    // Generating the noise and converting it is done once; the other files are copies of the
    // first.
    write_take(files[0], e, frames, channels);
    for (std::size_t i = 1; i < count; ++i) fs::copy_file(files[0], files[i]);
    return files;
}

std::uint64_t bytes_of(const std::vector<fs::path>& files) {
    std::uint64_t bytes = 0;
    for (const fs::path& f : files) bytes += fs::file_size(f);
    return bytes;
}

// Drops a file's pages from the page cache (written back first, so that
// they are clean and can go); returns the share still resident, by mincore.
double evict(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const auto size = static_cast<std::size_t>(fs::file_size(path));
    double resident_share = 0.0;
    // A mapping of length zero is refused by mmap, so an empty file counts as fully evicted.
    if (size > 0) {
        // Mapping the file does not read it. The pages are only looked up by mincore and not
        // touched, so the check does not bring back what was just dropped.
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            ::close(fd);
            throw std::runtime_error("cannot map " + path.string());
        }
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // mincore fills one byte per page, and a partly used last page counts as one. With pages
        // of 4096 bytes a file of 10,000 bytes needs 3.
        std::vector<unsigned char> pages((size + page - 1) / page);
        std::size_t resident = 0;
        if (::mincore(map, size, pages.data()) == 0)
            for (unsigned char p : pages) resident += p & 1u;
        ::munmap(map, size);
        resident_share = static_cast<double>(resident) / static_cast<double>(pages.size());
    }
    ::close(fd);
    return resident_share;
}

// Largest share of any file still resident after evicting them all.
double evict_all(const std::vector<fs::path>& files) {
    double worst = 0.0;
    for (const fs::path& f : files) worst = std::max(worst, evict(f));
    return worst;
}

// Reads each file from start to end in two passes over the list. The later figures count as
// page-cached only if the memory can hold all the files together.
void warm(const std::vector<fs::path>& files) {
    for (int pass = 0; pass < 2; ++pass)
        for (const fs::path& f : files) plain_read(f);
}

// A command line with the name of its row. The name is for the report and has no effect on what is
// run.
struct Command {
    std::string name;
    std::vector<std::string> args;
    unsigned jobs = 1;  // worker threads it uses, for memory per job
};

// The outcome of all rounds of one command: median times, the highest peak memory, and the exit
// status of the last round.
struct Measured {
    Result time;
    double peak_rss_mib = 0;
    int exit_status = -1;
};

// Runs the commands in turn, once per round, so that each round meets them
// all under the same conditions; before_each runs untimed before every run.
std::vector<Measured> measure_commands(const std::vector<Command>& commands, int rounds,
                                       const std::function<void()>& before_each = {}) {
    // Both vectors keep the order of the commands, and callers pick results by that index.
    std::vector<Timing> timings(commands.size());
    std::vector<Measured> measured(commands.size());
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < commands.size(); ++k) {
            // Runs before each command, not once per round. The cold measurements rely on this:
            // after one command has read the files they are in the cache again and have to be
            // evicted for the next.
            if (before_each) before_each();
            const CommandRun run = run_command(commands[k].args);
            timings[k].wall.push_back(run.seconds);
            timings[k].cpu.push_back(run.cpu_seconds);
            measured[k].peak_rss_mib = std::max(measured[k].peak_rss_mib, run.peak_rss_mib);
            measured[k].exit_status = run.exit_status;
        }
    for (std::size_t k = 0; k < commands.size(); ++k) measured[k].time = medians(timings[k]);
    return measured;
}

// reference is the index of the row that the ratios are taken to. The same bytes are used for the
// MB/s of every row, so the commands of one table should work on the same files.
void print_commands(const std::vector<Command>& commands, const std::vector<Measured>& measured, std::size_t reference,
                    std::uint64_t bytes) {
    std::printf("  %-26s %8s %8s %8s %8s %8s %8s %8s %5s\n", "", "wall s", "x ref", "cpu s", "x ref", "MB/s",
                "peak RSS", "per job", "exit");
    std::printf("  %-26s %8s %8s %8s %8s %8s %8s %8s %5s\n", "", "(median)", "(wall)", "(median)", "(cpu)", "(wall)",
                "MiB", "MiB", "");
    const Result ref = measured[reference].time;
    for (std::size_t k = 0; k < commands.size(); ++k) {
        const Measured& m = measured[k];
        // A very short command can report no CPU time at all, so that ratio is printed as 0.00
        // instead of dividing by zero. Memory per job is the process's peak shared out evenly: 80
        // MiB with 4 jobs shows as 20.
        std::printf("  %-26s %8.3f %8.2f %8.3f %8.2f %8.0f %8.1f %8.1f %5d\n", commands[k].name.c_str(), m.time.wall,
                    m.time.wall / ref.wall, m.time.cpu, ref.cpu > 0 ? m.time.cpu / ref.cpu : 0.0,
                    static_cast<double>(bytes) / m.time.wall / 1e6, m.peak_rss_mib,
                    m.peak_rss_mib / std::max(1u, commands[k].jobs), m.exit_status);
    }
}

std::vector<std::string> cat_of(const std::vector<fs::path>& files) {
    std::vector<std::string> args{"cat"};
    for (const fs::path& f : files) args.push_back(f.string());
    return args;
}

#ifdef GAPWARDEN_SCAN_COMMAND

// Without a number of jobs the option is left out, so that the scan's own default is what gets
// measured; the name shows default_jobs() for the reader.
Command scan_of(const fs::path& folder, std::optional<unsigned> jobs, std::size_t files) {
    Command c;
    c.args = {GAPWARDEN_SCAN_COMMAND, "--quiet"};
    if (jobs) {
        c.args.push_back("--jobs");
        c.args.push_back(std::to_string(*jobs));
        c.name = "gapwarden-scan --jobs " + std::to_string(*jobs);
    } else {
        c.name = "gapwarden-scan (" + std::to_string(default_jobs()) + " jobs)";
    }
    c.args.push_back(folder.string());
    // Used for the memory per job: no more jobs count than there are files to share out. With 8
    // default jobs and 3 files it is 3, and with an empty folder 1, which keeps the division
    // defined. The number passed to the scan is not changed.
    c.jobs =
        static_cast<unsigned>(std::min<std::size_t>(jobs.value_or(default_jobs()), std::max<std::size_t>(files, 1)));
    return c;
}

// This program in its floor mode: reads and sums the files on threads
// threads, as a command of its own, so that it can be pinned and timed like
// the scan.
Command floor_of(const std::vector<fs::path>& files, unsigned threads) {
    Command c;
    c.name = "read and sum, " + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
    // The link is resolved here, in this process, and gives the path of the running program; a
    // child that looked it up would find itself. The argument order has to match what main
    // expects: --floor, the thread count, then the files.
    c.args = {fs::read_symlink("/proc/self/exe").string(), "--floor", std::to_string(threads)};
    for (const fs::path& f : files) c.args.push_back(f.string());
    c.jobs = threads;
    return c;
}

// A command confined to the CPUs named, by taskset.
Command pinned(Command c, const std::string& cpus) {
    c.args.insert(c.args.begin(), {"taskset", "-c", cpus});
    c.name += " [" + cpus + "]";
    return c;
}

// Joins the first n CPUs in the form taskset takes. From 4, 5, 6, 7 with n = 2 comes 4,5; a
// shorter list is used up without an error.
std::string cpu_list(const std::vector<unsigned>& cpus, std::size_t n) {
    std::string list;
    for (std::size_t k = 0; k < n && k < cpus.size(); ++k) list += (k ? "," : "") + std::to_string(cpus[k]);
    return list;
}

// The CPUs the pinned pairs use: as given, or the last four this process may
// run on (other work on a shared machine tends to start at the first).
std::vector<unsigned> pair_cpus(const Options& options) {
    if (!options.cores.empty()) return options.cores;
    cpu_set_t set;
    std::vector<unsigned> allowed;
    // Asks for the CPUs this process is confined to, not those of the machine, because pinning a
    // child to any other would fail. If the call fails the list stays empty, and the cores part is
    // left out.
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
    // Of CPUs 0 to 15 this leaves 12, 13, 14 and 15. A list given by the user is returned whole,
    // above.
    if (allowed.size() > 4) allowed.erase(allowed.begin(), allowed.end() - 4);
    return allowed;
}

void print_command_lines(const std::vector<Command>& commands) {
    for (const Command& c : commands) {
        std::string line;
        for (const std::string& a : c.args) line += (line.empty() ? "" : " ") + a;
        // Shortens the printed line to 160 characters, 157 and the dots. The command itself still
        // gets all its files.
        if (line.size() > 160) line = line.substr(0, 157) + "...";
        std::printf("    $ %s\n", line.c_str());
    }
}

void part_heading(const std::string& text, std::uint64_t bytes) {
    std::printf("%s (%.1f MB), load average %s\n", text.c_str(), static_cast<double>(bytes) / 1e6,
                load_average().c_str());
}

// Each part makes its folder, warms it, and compares commands over the same files. The parts are
// independent of each other, but folder, cold, cores and tracks share the ten takes in the folder
// named folder, so they must ask make_folder for the same count and size, or they would rewrite
// each other's files.
void run_folders(const Options& options, const fs::path& dir) {
    const Encoding& pcm24 = encoding_named("pcm24");
    const unsigned jobs = default_jobs();
    std::printf("Whole scans with gapwarden-scan --quiet, against cat of the same files (default jobs: %u)\n\n", jobs);

    if (wanted(options, "folder") || wanted(options, "cold")) {
        const fs::path folder = dir / "folder";
        const std::vector<fs::path> files =
            make_folder(folder, 10, pcm24, frames_for(pcm24, options.folder_mib), CHANNELS);
        const std::uint64_t bytes = bytes_of(files);
        // The summaries below pick results by position: 0 is cat, 1 and 2 are the floors with one
        // thread and with the default number, 3 and 4 the scans with one job and with the default.
        // A new command belongs at the end, or the indices have to follow.
        const std::vector<Command> commands = {{"cat (reference)", cat_of(files), 1},
                                               floor_of(files, 1),
                                               floor_of(files, jobs),
                                               scan_of(folder, 1u, files.size()),
                                               scan_of(folder, std::nullopt, files.size())};
        if (wanted(options, "folder")) {
            warm(files);
            part_heading("Folder of ten 10-channel 24-bit takes, page-cached", bytes);
            const std::vector<Measured> measured = measure_commands(commands, options.rounds);
            print_commands(commands, measured, 0, bytes);
            std::printf(
                "  --jobs 1 against the one-thread floor: %.2f x; the default jobs against the %u-thread "
                "floor: %.2f x (goals: 1.3 and 1.5)\n\n",
                measured[3].time.wall / measured[1].time.wall, jobs, measured[4].time.wall / measured[2].time.wall);
        }
        if (wanted(options, "cold")) {
            double resident = 0.0;
            // Reading from the disk takes long, so there are at most three rounds whatever
            // --rounds says.
            const int rounds = std::min(options.rounds, 3);
            const auto measured =
                measure_commands(commands, rounds, [&] { resident = std::max(resident, evict_all(files)); });
            part_heading("The same folder read from the disk, evicted from the page cache before every run", bytes);
            print_commands(commands, measured, 0, bytes);
            std::printf("  most of a file still cached after eviction (mincore): %.2f %%%s\n", resident * 100.0,
                        resident > 0.01 ? "  -- NOT COLD, figures are page-cache figures" : "");
            std::printf("  the default jobs against the cold cat: %.2f x (goal: at most 1.1)\n\n",
                        measured[4].time.wall / measured[0].time.wall);
        }
    }

    if (wanted(options, "cores")) {
        const std::vector<unsigned> cpus = pair_cpus(options);
        const fs::path folder = dir / "folder";
        const std::vector<fs::path> all =
            make_folder(folder, 10, pcm24, frames_for(pcm24, options.folder_mib), CHANNELS);
        if (cpus.size() < 4) {
            std::printf("Pinned pairs left out: fewer than four CPUs to pin to\n\n");
        } else {
            const std::vector<fs::path> one(all.begin(), all.begin() + 1);
            const std::vector<fs::path> four(all.begin(), all.begin() + 4);
            const std::string core = cpu_list(cpus, 1);
            const std::string two = cpu_list(cpus, 2);
            const std::string four_cores = cpu_list(cpus, 4);
            // Names the files on the command line where scan_of names the folder, so that one or
            // four of the ten takes can be scanned without making another folder.
            const auto scan_files = [](const std::vector<fs::path>& files, unsigned n_jobs) {
                Command c;
                c.args = {GAPWARDEN_SCAN_COMMAND, "--quiet", "--jobs", std::to_string(n_jobs)};
                for (const fs::path& f : files) c.args.push_back(f.string());
                c.name = "gapwarden-scan --jobs " + std::to_string(n_jobs);
                c.jobs = n_jobs;
                return c;
            };
            warm(four);
            // The same scan with one job is run on one CPU and on two. Comparing the two shows
            // whether a second CPU changes the time of a single job; the floor on one CPU is the
            // reference for both.
            const std::vector<Command> single = {pinned(floor_of(one, 1), core), pinned(scan_files(one, 1), core),
                                                 pinned(scan_files(one, 1), two)};
            part_heading("One take, confined to one core and given two, page-cached", bytes_of(one));
            print_command_lines(single);
            const std::vector<Measured> s1 = measure_commands(single, options.rounds);
            print_commands(single, s1, 0, bytes_of(one));
            std::printf(
                "  given two cores against confined to one: %.2f x by the wall clock, %.2f x by CPU time "
                "(goal: at most 1.1); on one core against the floor: %.2f x\n\n",
                s1[2].time.wall / s1[1].time.wall, s1[2].time.cpu / s1[1].time.cpu, s1[1].time.wall / s1[0].time.wall);

            const std::vector<Command> quad = {pinned(floor_of(four, 4), four_cores),
                                               pinned(scan_files(four, 4), four_cores)};
            part_heading("Four takes on four cores, page-cached", bytes_of(four));
            print_command_lines(quad);
            const std::vector<Measured> s4 = measure_commands(quad, options.rounds);
            print_commands(quad, s4, 0, bytes_of(four));
            std::printf("  four takes on four cores against the four-thread floor: %.2f x (goal: at most 1.5)\n\n",
                        s4[1].time.wall / s4[0].time.wall);

            double resident = 0.0;
            // The first entry is cat and not the floor, so the ratios in this table and the last
            // figure below are to a cold cat on the same CPU.
            const std::vector<Command> cold = {pinned({"cat", cat_of(one), 1}, core), pinned(scan_files(one, 1), core),
                                               pinned(scan_files(one, 1), two)};
            const auto c1 = measure_commands(cold, std::min(options.rounds, 3),
                                             [&] { resident = std::max(resident, evict(one[0])); });
            part_heading("One take read from the disk, evicted before every run, on one core and on two",
                         bytes_of(one));
            print_command_lines(cold);
            print_commands(cold, c1, 0, bytes_of(one));
            std::printf(
                "  still cached after eviction (mincore): %.2f %%; on two cores against one: %.2f x by the "
                "wall clock, %.2f x by CPU time; on one core against the cold cat: %.2f x\n\n",
                resident * 100.0, c1[2].time.wall / c1[1].time.wall, c1[2].time.cpu / c1[1].time.cpu,
                c1[1].time.wall / c1[0].time.wall);
        }
    }

    if (wanted(options, "short")) {
        const fs::path folder = dir / "short";
        // Two seconds are 96,000 frames, or 2.88 MB of samples. The default of 2,000 files comes
        // to about 5.76 GB, so this part tests the cost per file more than the cost per byte.
        const std::vector<fs::path> files = make_folder(folder, options.short_files, pcm24, 2 * RATE, CHANNELS);
        const std::uint64_t bytes = bytes_of(files);
        warm(files);
        const std::vector<Command> commands = {{"cat (reference)", cat_of(files), 1},
                                               scan_of(folder, 1u, files.size()),
                                               scan_of(folder, std::nullopt, files.size())};
        part_heading("Folder of " + std::to_string(files.size()) + " two-second 10-channel 24-bit takes, page-cached",
                     bytes);
        print_commands(commands, measure_commands(commands, options.rounds), 0, bytes);
        std::printf("\n");
    }

    if (wanted(options, "minute")) {
        const fs::path folder = dir / "minute";
        // 60 seconds are 2,880,000 frames, about 86.4 MB of samples.
        const std::vector<fs::path> files = make_folder(folder, 1, pcm24, 60 * RATE, CHANNELS);
        const std::uint64_t bytes = bytes_of(files);
        warm(files);
        const std::vector<Command> commands = {{"cat (reference)", cat_of(files), 1},
                                               scan_of(folder, std::nullopt, files.size())};
        part_heading("One 60-second 10-channel 24-bit take, page-cached", bytes);
        print_commands(commands, measure_commands(commands, options.rounds), 0, bytes);
        std::printf("\n");
    }

    if (wanted(options, "tracks")) {
        // The folder part's ten takes, each written as nine files of one
        // take: eight mono inputs and a stereo pair, read in step.
        const fs::path poly = dir / "folder";
        const std::uint64_t frames = frames_for(pcm24, options.folder_mib);
        const std::vector<fs::path> poly_files = make_folder(poly, 10, pcm24, frames, CHANNELS);
        const fs::path folder = dir / "tracks";
        std::vector<fs::path> files;
        for (std::size_t take = 0; take < 10; ++take) {
            char stem[32];
            std::snprintf(stem, sizeof stem, "T%04zu", take + 1);
            // Gives T0001_Tr1.WAV to T0001_Tr8.WAV and then T0001_TrL_R.WAV for the first take.
            // With nine files a take, the stereo file is the one whose index leaves 8 when divided
            // by 9; the copying below depends on this order.
            for (int track = 1; track <= CHANNELS - 2; ++track)
                files.push_back(folder / (std::string(stem) + "_Tr" + std::to_string(track) + ".WAV"));
            files.push_back(folder / (std::string(stem) + "_TrL_R.WAV"));
        }
        bool complete = true;
        for (const fs::path& f : files) complete = complete && fs::exists(f);
        if (!complete) {
            fs::remove_all(folder);
            fs::create_directories(folder);
            // Eight mono tracks and a stereo pair hold the same ten channels as a polyphonic take,
            // so the sample data needs the same room; what is added is a header for each file.
            require_space(folder, bytes_of(poly_files) + files.size() * 4096);
            std::printf("writing %zu file(s) into %s ...\n", files.size(), folder.c_str());
            std::fflush(stdout);
            // Files 0 and 8 are written as the patterns, one mono and one stereo, and the loop
            // copies one or the other. File 9 is the first track of the second take and copies
            // file 0; file 17 is its stereo pair (17 % 9 = 8) and copies file 8.
            write_take(files[0], pcm24, frames, 1);
            write_take(files[CHANNELS - 2], pcm24, frames, 2);
            for (std::size_t i = 1; i < files.size(); ++i)
                if (i != static_cast<std::size_t>(CHANNELS - 2))
                    fs::copy_file(
                        files[i % (CHANNELS - 1) == static_cast<std::size_t>(CHANNELS - 2) ? CHANNELS - 2 : 0],
                        files[i]);
        }
        const std::uint64_t bytes = bytes_of(files);
        warm(files);
        warm(poly_files);
        Command poly_scan = scan_of(poly, std::nullopt, poly_files.size());
        poly_scan.name = "polyphonic folder";
        // The count of 10 given to scan_of is the number of takes and not of the 90 files, so that
        // the memory per job is worked out for the jobs that can have a take each.
        const std::vector<Command> commands = {{"cat (reference)", cat_of(files), 1},
                                               scan_of(folder, 1u, 10),
                                               scan_of(folder, std::nullopt, 10),
                                               poly_scan};
        part_heading("The folder's ten takes as one file per track (90 files), page-cached", bytes);
        print_commands(commands, measure_commands(commands, options.rounds), 0, bytes);
        std::printf("  goal: the default jobs at most 1.1 x the polyphonic folder\n\n");
    }

    if (wanted(options, "laws")) {
        // 8-bit codes: one byte a sample, as 8-bit PCM.
        const Encoding laws[] = {{"alaw", "A-law", SF_FORMAT_ALAW, 1}, {"ulaw", "mu-law", SF_FORMAT_ULAW, 1}};
        const std::string core = cpu_list(pair_cpus(options), 1);
        for (const Encoding& law : laws) {
            const fs::path folder = dir / (std::string("law_") + law.key);
            const std::vector<fs::path> files =
                make_folder(folder, 1, law, frames_for(law, options.folder_mib), CHANNELS);
            const std::uint64_t bytes = bytes_of(files);
            warm(files);
            // Every sample read as floats, in this process: by the engine's
            // reader and by libsndfile, the way it was read before.
            Timing engine_t, library_t;
            // Room for 4096 frames of ten channels. Both readers fill the same buffer in steps of
            // the same size, so they differ in the decoding and not in the number of calls.
            std::vector<float> block(4096 * CHANNELS);
            for (int r = 0; r < options.rounds; ++r) {
                engine_t.run([&] {
                    // The file is opened inside the timed call for both readers, so opening and
                    // reading the header count alike.
                    SampleSource source(files[0]);
                    while (source.read(block.data(), 4096) > 0) {}
                });
                library_t.run([&] {
                    // Cleared because libsndfile expects the format field to be zero when it opens
                    // a file for reading; it fills in the rest itself.
                    SF_INFO info{};
                    SNDFILE* in = sf_open(files[0].c_str(), SFM_READ, &info);
                    if (!in) throw std::runtime_error("libsndfile cannot open " + files[0].string());
                    while (sf_readf_float(in, block.data(), 4096) > 0) {}
                    sf_close(in);
                });
            }
            Command scan = scan_of(folder, 1u, 1);
            // cat comes first and is the reference for the table. The two in-process times are set
            // against it too, although cat's time includes starting a process and theirs does not.
            const std::vector<Command> commands = {pinned({"cat (reference)", cat_of(files), 1}, core),
                                                   pinned(scan, core)};
            part_heading(std::string("One 10-channel ") + law.label + " take, page-cached, pinned", bytes);
            print_command_lines(commands);
            const std::vector<Measured> measured = measure_commands(commands, options.rounds);
            print_commands(commands, measured, 0, bytes);
            const Result cat = measured[0].time;
            const Result engine = medians(engine_t);
            const Result library = medians(library_t);
            std::printf(
                "  read as floats, in the bench's process: the engine's table %.3f s (%.2f x cat), libsndfile "
                "%.3f s (%.2f x cat); the scan %.2f x cat\n\n",
                engine.wall, engine.wall / cat.wall, library.wall, library.wall / cat.wall,
                measured[1].time.wall / cat.wall);
        }
    }

    if (wanted(options, "stereo")) {
        const fs::path folder = dir / "stereo";
        const fs::path empty = dir / "empty";
        fs::create_directories(empty);
        constexpr int STEREO = 2;
        // The division rounds down, so the added 1 keeps the files from being empty when
        // --folder-mib is below 4. With the default 400 each file holds 101 MiB, which is
        // 17,651,029 frames of 6 bytes.
        const std::uint64_t frames =
            ((options.folder_mib / 4 + 1) << 20) / static_cast<std::uint64_t>(pcm24.bytes_per_sample * STEREO);
        const std::vector<fs::path> files = make_folder(folder, 10, pcm24, frames, STEREO);
        const std::uint64_t bytes = bytes_of(files);
        warm(files);
        Command empty_scan = scan_of(empty, std::nullopt, 0);
        empty_scan.name = "scan of an empty folder";
        // The scan of the empty folder stands first and is the reference: it shows what starting
        // and ending the program costs. cat is listed last for comparison and is not what the goal
        // refers to.
        const std::vector<Command> commands = {
            empty_scan, scan_of(folder, std::nullopt, files.size()), {"cat", cat_of(files), 1}};
        part_heading("Ten stereo 24-bit takes (nothing to analyse), page-cached, against a scan of an empty folder",
                     bytes);
        print_commands(commands, measure_commands(commands, options.rounds), 0, bytes);
        std::printf("  goal: the stereo folder at most 1.2 x the empty folder\n\n");
    }
}

#else

void run_folders(const Options&, const fs::path&) {
    std::printf("gapwarden-scan was not built: no whole scans measured\n");
}

#endif

// ---------------------------------------------------------------------------
// The search for the recordings, against find walking the same tree.

// The trees searched, each made once under the bench folder: chains of
// nested folders named "d" (deeper than a path may be spelt) and a wide one.
struct ListingTree {
    // The name is printed, the folder is the tree's place under the bench folder. A depth of 0 has
    // make_listing_tree build the wide tree, and it also keeps remove_listing_chains away from it,
    // which an ordinary recursive removal can handle.
    std::string name;
    const char* folder;
    std::size_t depth;  // 0 for the wide tree
};

const ListingTree LISTING_TREES[] = {
    {"200 nested folders", "nested-200", 200},
    {"2,000 nested folders", "nested-2000", 2000},
    {"100 folders of 1,000 files", "wide", 0},
};

// The wide tree has folders 0 to 99 with 1,000 empty files each, so the search has names to go
// through but no contents to read.
void make_listing_tree(const ListingTree& tree, const fs::path& top) {
    fs::create_directories(top);
    if (tree.depth > 0) {
        test::make_nested_folders(top, "d", tree.depth);
    } else {
        for (std::size_t f = 0; f < 100; ++f) test::make_empty_recordings(top / std::to_string(f), 1000);
    }
}

// Takes the nested chains apart one level at a time: a path through the
// deepest is too long for removing the bench folder in one go.
void remove_listing_chains(const fs::path& dir) {
    for (const ListingTree& tree : LISTING_TREES)
        if (tree.depth > 0) test::remove_nested_folders(dir / tree.folder, "d");
}

void run_listing(const Options& options, const fs::path& dir) {
    for (const ListingTree& tree : LISTING_TREES)
        if (!fs::exists(dir / tree.folder)) make_listing_tree(tree, dir / tree.folder);
    std::printf(
        "The search for recordings (in this process) against find -name '*.wav' (a child process),\n"
        "load average %s\n",
        load_average().c_str());
    std::printf("  %-28s %10s %10s %10s\n", "", "search s", "find s", "x find");
    std::vector<double> searched;
    for (const ListingTree& tree : LISTING_TREES) {
        const fs::path path = dir / tree.folder;
        Timing search;
        std::vector<double> find_wall;
        for (int r = 0; r < options.rounds; ++r) {
            search.run([&] {
                // A search that skipped folders would look fast without having done the work, so
                // it stops the run and yields no figure.
                if (!find_wav_files(path).unread.empty()) throw std::runtime_error("unread folders in the tree");
            });
            // The pattern reaches find as it stands, because no shell is there to expand it.
            // find's time includes starting the process, which weighs most on the smallest tree.
            find_wall.push_back(run_command({"find", path.string(), "-name", "*.wav"}).seconds);
        }
        const double s = median(search.wall);
        const double f = median(find_wall);
        searched.push_back(s);
        std::printf("  %-28s %10.4f %10.4f %10.2f\n", tree.name.c_str(), s, f, s / f);
    }
    // Takes the first two entries of LISTING_TREES by position. The depth grows tenfold between
    // them, so a search whose cost grew with the square of the depth would show a figure near 100.
    std::printf("  2,000 nested against 200 nested: %.1f x (linear: about 10)\n\n", searched[1] / searched[0]);
}

// ---------------------------------------------------------------------------
// The exports: a scan with every export against the same scan without, and
// each format made in this process for many files.

#ifdef GAPWARDEN_SCAN_COMMAND

// count takes at sample_rate, one second long (two for more than two
// dropouts an input), channels 1-2 the mix, each input silent for 0.35 s
// dropouts_per_input times. Reused when complete.
std::vector<fs::path> make_dropout_folder(const fs::path& folder, std::size_t count, std::size_t inputs,
                                          std::size_t dropouts_per_input, int sample_rate) {
    // A dropout of 0.35 s needs room: four of them take 1.4 s and do not fit into one second, so
    // takes with more than two are made two seconds long.
    const std::size_t frames = static_cast<std::size_t>(sample_rate) * (dropouts_per_input > 2 ? 2 : 1);
    std::vector<fs::path> files;
    bool complete = fs::exists(folder);
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "T%05zu.WAV", i + 1);
        files.push_back(folder / name);
        complete = complete && fs::exists(files.back());
    }
    if (complete) return files;
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::printf("writing %zu file(s) into %s ...\n", count, folder.c_str());
    std::fflush(stdout);
    test::Samples samples = test::Samples::zeros(frames, 2 + inputs);
    for (std::size_t c = 0; c < 2 + inputs; ++c)
        samples.tone(c, 0, frames, 0.5, 300.0 + 50.0 * static_cast<double>(c), sample_rate);
    // Each dropout gets an equal share of the take and starts a tenth of the way into it. At 48
    // kHz with four dropouts a share is 24,000 frames: the first silence runs from 2,400 to
    // 19,200, the next starts at 26,400, and the tone between them keeps them apart.
    const std::size_t span = frames / dropouts_per_input;
    for (std::size_t c = 2; c < 2 + inputs; ++c)
        for (std::size_t d = 0; d < dropouts_per_input; ++d)
            samples.silence(c, d * span + span / 10, static_cast<std::size_t>(0.35 * sample_rate));
    test::WavSpec spec;
    spec.sample_rate = sample_rate;
    test::write_wav(files[0], spec, samples);
    for (std::size_t i = 1; i < count; ++i) fs::copy_file(files[0], files[i]);
    return files;
}

void run_exports(const Options& options, const fs::path& dir) {
    const bool pin = ::access("/usr/bin/taskset", X_OK) == 0;
    // Goes in front of each scan of this part. It is empty when taskset is missing, and the same
    // commands then run unpinned. Within this function the name hides the function pinned.
    const std::vector<std::string> pinned =
        pin ? std::vector<std::string>{"/usr/bin/taskset", "-c", options.cpus} : std::vector<std::string>{};
    // The string built for c_str() is a temporary that lives until the whole printf call is done,
    // so the pointer stays valid for it.
    std::printf(
        "The scan with every export against the scan without, in the same run%s\n\n",
        pin ? (", pinned to CPUs " + options.cpus + " with taskset").c_str() : " (taskset missing: not pinned)");
    // One size of folder to measure. per_input counts the dropouts of each input, so the first
    // card has 625 files with 4 inputs of 4 dropouts, 10,000 in all.
    struct Card {
        std::string name;
        std::size_t files, inputs, per_input;
        int sample_rate;
    };
    // The thousands of files at 8 kHz, so that they fit on a disk; their
    // scan costs little, so the ratios there are mostly the exports' own.
    const Card cards[] = {
        {"625 two-second 48 kHz takes of 16 dropouts (10,000)", 625, 4, 4, 48000},
        {"1,000 one-second 8 kHz takes", 1000, 2, 1, 8000},
        {"8,000 one-second 8 kHz takes", 8000, 2, 1, 8000},
    };
    for (const Card& card : cards) {
        // The folder's name carries the number of files and the rate, so the cards do not
        // overwrite each other's takes in a folder that is kept.
        const fs::path folder =
            dir / ("exports-" + std::to_string(card.files) + "-" + std::to_string(card.sample_rate));
        const std::vector<fs::path> files =
            make_dropout_folder(folder, card.files, card.inputs, card.per_input, card.sample_rate);
        const fs::path out = dir / ("exports-out-" + std::to_string(card.files));
        fs::create_directories(out);
        warm(files);
        Command plain{"scan, no export", pinned, 1};
        plain.args.insert(plain.args.end(), {GAPWARDEN_SCAN_COMMAND, "--quiet", folder.string()});
        // Into the folder of the round before, whose files the exports
        // find the same and leave; and into a folder emptied before each
        // round, where every file is written and flushed anew.
        const fs::path emptied = dir / ("exports-emptied-" + std::to_string(card.files));
        // Gives the complete command with all five exports directed to one folder. The scan's
        // options are the same as those of the plain command, so the difference in time is that of
        // the exports.
        const auto every_export = [&](const std::string& name, const fs::path& to) {
            Command every{name, pinned, 1};
            every.args.insert(every.args.end(),
                              {GAPWARDEN_SCAN_COMMAND, "--quiet", "--csv", (to / "r.csv").string(), "--otio",
                               (to / "t.otio").string(), "--edl", (to / "m.edl").string(), "--avid-markers",
                               (to / "m.txt").string(), "--audacity-labels", to.string(), folder.string()});
            return every;
        };
        const std::vector<Command> standing = {plain, every_export("scan, every export", out)};
        // The plain scan is run again in this series, so that each ratio is taken to a scan
        // measured under the same conditions, including the emptying and the sync before it.
        const std::vector<Command> anew = {plain, every_export("every export, emptied", emptied)};
        part_heading(card.name + ", page-cached", bytes_of(files));
        for (const Command& c : {plain, standing[1], anew[1]}) {
            std::string line;
            for (const std::string& arg : c.args) line += (line.empty() ? "" : " ") + arg;
            std::printf("  %s: %s\n", c.name.c_str(), line.c_str());
        }
        // Apart, so that what the emptying leaves the file system to do
        // (freeing, discarding) does not fall into the other rounds; and
        // with the disk brought up to date before each command, so that no
        // round waits for the one before's writes.
        const std::vector<Measured> measured = measure_commands(standing, options.rounds);
        print_commands(standing, measured, 0, bytes_of(files));
        const std::vector<Measured> emptying = measure_commands(anew, options.rounds, [&] {
            fs::remove_all(emptied);
            fs::create_directories(emptied);
            ::sync();
        });
        print_commands(anew, emptying, 0, bytes_of(files));
        std::printf(
            "  every export: %.2f x the scan without (goal at 625 files: at most 1.3), into an emptied "
            "folder %.2f x, load average %s\n\n",
            measured[1].time.wall / measured[0].time.wall, emptying[1].time.wall / emptying[0].time.wall,
            load_average().c_str());
    }
}

#else

void run_exports(const Options&, const fs::path&) {
    std::printf("gapwarden-scan was not built: no scans with exports measured\n");
}

#endif

// Each format made from a scan of files one-second takes, one dropout each,
// without a time of day (so every clip starts at zero: the timeline's worst
// case for its lanes), in this process.
void run_export_formats(const Options& options) {
    std::printf("Each export format made in this process (no scan, no save), load average %s\n",
                load_average().c_str());
    std::printf("  %-10s", "files");
    for (const ExportFormat& format : export_formats()) std::printf(" %16s", format.option);
    std::printf("\n");
    std::vector<double> otio_seconds;
    for (const std::size_t count : {std::size_t{1000}, std::size_t{8000}, std::size_t{50000}}) {
        std::vector<TimelineFile> files;
        std::vector<DropoutRecord> records;
        // The numbers are known in advance, so the lists do not have to grow and copy their
        // entries while 50,000 of them are added.
        files.reserve(count);
        records.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "day1/T%05zu.WAV", i + 1);
            files.push_back({name,
                             fs::path("/media/card") / name,
                             "",
                             48000,
                             0,
                             48000,
                             FrameRate(25.0),
                             {{1, "Mix L"}, {2, "Mix R"}, {3, "Boom"}, {4, "Lav"}}});
            // The dropouts alternate between two inputs: even files have theirs on channel 3,
            // Boom, and odd ones on channel 4, Lav. Name and source are the same as in the file's
            // own entry, so that the two belong together.
            records.push_back(test::make_record(name, 3 + i % 2, i % 2 ? "Lav" : "Boom", 0.3, 0.4));
            records.back().source = files.back().source;
        }
        const ExportScan scan{files, records, "day1"};
        std::printf("  %-10zu", count);
        for (const ExportFormat& format : export_formats()) {
            Timing timing;
            std::size_t bytes = 0;
            for (int r = 0; r < std::min(options.rounds, 3); ++r)
                timing.run([&] {
                    // Set back in each round, so the count is that of the last one. Adding up the
                    // sizes uses the texts, and a format that made none at all is an error below
                    // instead of a very good time.
                    bytes = 0;
                    for (const ExportPiece& piece : format.make(scan, false).pieces) bytes += piece.text.size();
                });
            if (bytes == 0) throw std::runtime_error(std::string(format.option) + " made nothing");
            const double seconds = median(timing.wall);
            // Collects one time for each number of files, three in the end; the summary after the
            // loop reads them by position and so depends on a format with this option being in the
            // list.
            if (std::string(format.option) == "--otio") otio_seconds.push_back(seconds);
            std::printf(" %14.3f s", seconds);
        }
        std::printf("\n");
    }
    std::printf(
        "  the timeline at 8,000 against 1,000 files: %.1f x, 50,000 against 8,000: %.1f x (linear: 8, 6.3)\n\n",
        otio_seconds[1] / otio_seconds[0], otio_seconds[2] / otio_seconds[1]);
}

// Prepares the folder, runs the parts that are wanted and returns the exit status: 1 if the peaks
// of any fast path differed from the general path's, which is checked in the files part alone,
// otherwise 0.
int run(const Options& options) {
    std::printf("load average at the start: %s\n\n", load_average().c_str());
    const bool own_dir = !options.dir;
    // The process number keeps two runs at the same time out of each other's folder.
    const fs::path dir =
        options.dir ? *options.dir : fs::temp_directory_path() / ("gapwarden-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Removes the folder when run ends, also when a part throws, but only a folder the bench chose
    // itself; one given with --dir stays for the next run. The nested chains have to go first.
    struct Cleanup {
        fs::path dir;
        bool active;
        ~Cleanup() {
            if (!active) return;
            remove_listing_chains(dir);
            // With an error code the removal does not throw, which matters in a destructor: an
            // exception here while another one is under way would end the program.
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{dir, own_dir};

    bool all_equal = true;
    if (wanted(options, "files")) all_equal = run_single_files(options, dir);
    // Called without a test here because it covers several parts and asks wanted for each of them
    // itself.
    run_folders(options, dir);
    if (wanted(options, "listing")) run_listing(options, dir);
    if (wanted(options, "exports")) {
        run_exports(options, dir);
        run_export_formats(options);
    }
    std::printf("load average at the end: %s\n", load_average().c_str());
    return all_equal ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The floor as a command of its own: --floor THREADS FILE...
    if (argc >= 3 && std::strcmp(argv[1], "--floor") == 0) {
        try {
            std::vector<fs::path> files(argv + 3, argv + argc);
            // atoi gives 0 for text that is no number, and max turns that into one thread.
            read_and_sum_files(files, static_cast<unsigned>(std::max(1, std::atoi(argv[2]))));
            return 0;
        } catch (const std::exception& e) {
            std::cerr << "gapwarden-bench --floor: " << e.what() << "\n";
            return 2;
        }
    }
    try {
        const Options options = parse(argc, argv);
        // After parse, so that --help or a wrong option does not start a process, and before run,
        // while this process still has little memory for the helper to inherit.
        Launcher::instance().start();
        return run(options);
    } catch (const std::exception& e) {
        std::cerr << "gapwarden-bench: " << e.what() << "\n";
        return 2;
    }
}
