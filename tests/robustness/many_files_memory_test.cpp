// Memory of a whole scan against the number of files: 50,000 small
// recordings, a fifth of them with a dropout, scanned by gapwarden-scan with
// each report that is written as the files finish (the JSON lines, the JSON
// document, the CSV report, the findings report), and with none. Its peak
// resident memory must stay within a bound that holding every file's report
// would pass.

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "test_files.h"
#include "wav_writer.h"

extern char** environ;

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

#ifdef GAPWARDEN_SCAN_COMMAND

constexpr std::size_t FOLDERS = 100;
constexpr std::size_t FILES_PER_FOLDER = 500;
constexpr std::size_t FILES = FOLDERS * FILES_PER_FOLDER;
constexpr std::size_t WITH_DROPOUT_EVERY = 5;
constexpr int RATE = 8000;
// The bound of the whole process, libraries and buffers included.
constexpr std::int64_t BOUND_KIB = 64 * 1024;
// What each file may add to it, so that four times this card (200,000 files)
// stays within the bound too: well below 64 MiB / 200,000.
constexpr std::int64_t PER_FILE_BOUND_BYTES = 256;

// A tenth of a second at 8 kHz: the mix on channels 1-2 and one input,
// which falls silent from 30 to 80 ms when with_dropout (a dropout on 10 ms
// windows with a 30 ms shortest dropout).
std::vector<std::uint8_t> small_take(bool with_dropout) {
    const std::size_t frames = RATE / 10;
    Samples s = Samples::zeros(frames, 3);
    s.tone(0, 0, frames, 0.5, 440.0, RATE).tone(1, 0, frames, 0.5, 440.0, RATE).tone(2, 0, frames, 0.25, 300.0, RATE);
    if (with_dropout) s.silence(2, RATE * 3 / 100, RATE * 5 / 100);
    WavSpec spec;
    spec.sample_rate = RATE;
    return wav_bytes(spec, s);
}

const fs::path& card() {
    static const TempDir dir;
    static const bool written = [] {
        const std::vector<std::uint8_t> clean = small_take(false);
        const std::vector<std::uint8_t> dropout = small_take(true);
        for (std::size_t f = 0; f < FOLDERS; ++f) {
            const fs::path folder = dir.path() / ("day" + std::to_string(f));
            fs::create_directories(folder);
            for (std::size_t k = 0; k < FILES_PER_FOLDER; ++k) {
                const std::size_t n = f * FILES_PER_FOLDER + k;
                write_bytes(folder / ("T" + std::to_string(100000 + n) + ".WAV"),
                            n % WITH_DROPOUT_EVERY == 0 ? dropout : clean);
            }
        }
        return true;
    }();
    (void)written;
    return dir.path();
}

struct Scan {
    int status = -1;
    std::int64_t peak_kib = 0;  // the command's own peak resident memory
};

// Runs the command with standard output into out and standard error
// discarded, and takes its peak resident memory from the kernel.
Scan scan_into(const std::vector<std::string>& options, const fs::path& out, std::size_t folders = FOLDERS) {
    std::vector<std::string> args{GAPWARDEN_SCAN_COMMAND, "--quiet", "--window-ms", "10", "--min-dropout", "0.03"};
    args.insert(args.end(), options.begin(), options.end());
    if (folders == FOLDERS) {
        args.push_back(card().string());
    } else {
        for (std::size_t f = 0; f < folders; ++f) args.push_back((card() / ("day" + std::to_string(f))).string());
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Scan scan;
    if (spawned != 0) return scan;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return scan;
    scan.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    scan.peak_kib = usage.ru_maxrss;  // in KiB
    return scan;
}

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a report says of the scan: files and dropouts.
struct Counted {
    std::size_t files = 0;
    std::size_t dropouts = 0;
};

Counted count_json_lines(const std::string& text) {
    Counted counted;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const nlohmann::json line = nlohmann::json::parse(text.substr(start, end - start));
        ++counted.files;
        counted.dropouts += line.at("dropouts").size();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return counted;
}

Counted count_document(const std::string& text) {
    const nlohmann::json document = nlohmann::json::parse(text);
    Counted counted;
    for (const nlohmann::json& file : document.at("files")) {
        ++counted.files;
        counted.dropouts += file.at("dropouts").size();
    }
    return counted;
}

// The CSV reports have a row per dropout here: files counts the files named
// in them.
Counted count_csv_rows(const std::string& text) {
    Counted counted;
    std::set<std::string> files;
    std::size_t start = text.find("\r\n") + 2;  // after the header
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        files.insert(text.substr(start, text.find(',', start) - start));
        ++counted.dropouts;
        start = end + 2;
    }
    counted.files = files.size();
    return counted;
}

TEST(ManyFiles, ReportsWrittenAsTheFilesFinishStayWithinTheBound) {
    const TempDir out_dir;
    const std::string csv = out_dir.file("report.csv").string();
    const std::string faults = out_dir.file("findings.csv").string();
    struct Case {
        const char* name;
        std::vector<std::string> options;
        Counted (*count)(const std::string&);
        std::string report;  // where count reads, standard output when empty
        std::size_t files;   // the files the report names
    };
    const Case cases[] = {
        {"--jsonl", {"--jsonl"}, count_json_lines, "", FILES},
        {"--json", {"--json"}, count_document, "", FILES},
        {"--csv FILE", {"--csv", csv}, count_csv_rows, csv, FILES / WITH_DROPOUT_EVERY},
        {"--faults-csv FILE", {"--faults-csv", faults}, count_csv_rows, faults, FILES / WITH_DROPOUT_EVERY},
        {"no report", {}, nullptr, "", 0},
    };
    // Every scan before any report is read: a child's peak is never taken
    // below its parent's size when it was started, and a report parsed here
    // would make this process large.
    // Each also over a fifth of the card, for what each further file costs.
    std::vector<Scan> scans;
    std::vector<Scan> fifths;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        fifths.push_back(scan_into(cases[k].options, out_dir.file("fifth" + std::to_string(k)), FOLDERS / 5));
        scans.push_back(scan_into(cases[k].options, out_dir.file("stdout" + std::to_string(k))));
    }
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const Scan& scan = scans[k];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan.status, 1) << "dropouts found";
        if (c.count) {
            const Counted counted =
                c.count(text_of(c.report.empty() ? out_dir.file("stdout" + std::to_string(k)) : fs::path(c.report)));
            EXPECT_EQ(counted.files, c.files);
            EXPECT_EQ(counted.dropouts, FILES / WITH_DROPOUT_EVERY);
        }
        ::testing::Test::RecordProperty(std::string(c.name) + " peak KiB", std::to_string(scan.peak_kib));
        if (memory_figures_meaningful()) {
            EXPECT_LE(scan.peak_kib, BOUND_KIB) << "peak resident memory " << scan.peak_kib << " KiB";
            // Four times as many files, four times as big a card: whatever
            // grows with them must leave room for four times this card too.
            const double per_file_bytes = static_cast<double>(scan.peak_kib - fifths[k].peak_kib) * 1024.0 /
                                          static_cast<double>(FILES - FILES / 5);
            EXPECT_LE(per_file_bytes, static_cast<double>(PER_FILE_BOUND_BYTES))
                << "peak " << fifths[k].peak_kib << " KiB for a fifth of the files, " << scan.peak_kib
                << " KiB for all";
        }
    }
}

#endif

}  // namespace
}  // namespace gapwarden
