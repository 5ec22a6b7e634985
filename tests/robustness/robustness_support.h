#pragma once

// Helpers for the robustness tests: a scan sink that keeps everything, a
// child process that measures how much memory a call costs, and files built
// without holding them in memory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scan.h"

namespace gapwarden::test {

// Keeps every log line, record and file the scan reports.
class CollectingSink : public ScanSink {
public:
    std::vector<LogLine> lines;
    std::vector<ScannedFile> files;
    std::vector<DropoutRecord> records;
    bool finished_called = false;
    // Called with the label before each file is analysed.
    std::function<void(const std::string&)> on_label;

    void progress_label(const std::string& text) override {
        if (on_label) on_label(text);
    }
    void progress_value(double) override {}
    void log_line(const LogLine& line) override { lines.push_back(line); }
    void record(const DropoutRecord& record) override { records.push_back(record); }
    void file_done(const ScannedFile& file) override { files.push_back(file); }
    void results(std::vector<DropoutRecord>) override {}
    void summary(const std::string&, const ScanTally&) override {}
    void finished() override { finished_called = true; }

    // The texts of the log lines, for matchers.
    std::vector<std::string> texts() const;
};

// What a call run in a child process gave back.
struct ChildOutcome {
    bool exited_normally = false;
    std::string output;              // what the call returned
    std::int64_t peak_growth_kb = 0;  // peak resident memory above the start
};

// Runs call in a forked child and measures the peak of its resident memory
// above what the child started with, so one case's memory cannot hide in the
// test program's own.
ChildOutcome run_in_child(const std::function<std::string()>& call);

// Whether memory figures mean anything in this build: AddressSanitizer keeps
// freed memory in quarantine and shadows every byte.
bool memory_figures_meaningful();

// Appends bytes to a file.
void append_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// Extends a file with zero bytes without writing them (a sparse hole).
void extend_with_zeros(const std::filesystem::path& path, std::uint64_t bytes);
// Appends count copies of piece.
void append_repeated(const std::filesystem::path& path, const std::string& piece, std::uint64_t count);

// The track names a reader gives when it finds none.
std::vector<std::string> default_names(std::size_t n);

// Joins names with '|' for compact comparison.
std::string joined(const std::vector<std::string>& names);


// Runs call on another thread. If it has not returned after a generous
// while, which only a blocked open or read explains, every FIFO named is
// opened for writing once, to release a reader stuck on it, and false is
// returned once the call has come back.
bool returns_without_blocking(const std::function<void()>& call,
                              const std::vector<std::filesystem::path>& fifos);

}  // namespace gapwarden::test
