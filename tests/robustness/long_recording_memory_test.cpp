// Memory of the analysis against the length of a recording: a long take must
// cost no more than a short one. The takes are sparse RF64 files whose data is
// a hole that reads as silence, so hours of audio take no disk space.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analyse/analyse_file.h"
#include "analysis/analyse/analyse_take.h"
#include "analysis/wav/sample_source.h"
#include "child_process.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

constexpr int RATE = 8000;
constexpr std::size_t CHANNELS = 8;

// A 16-bit RF64 take of the given length whose samples are never written.
fs::path sparse_take(const TempDir& dir, const std::string& name, std::uint64_t seconds,
                     std::size_t channels = CHANNELS) {
    const fs::path path = dir.file(name);
    WavSpec spec;
    spec.sample_rate = RATE;
    write_sparse_take(path, spec, channels,
                      seconds * RATE * channels * static_cast<std::uint64_t>(bytes_per_sample(spec.encoding)));
    return path;
}

// The analysis' growth in a child process, for a short and a long take: the
// long one may not cost more than 2 MB beyond the short one.
void expect_flat_memory(const ChildOutcome& short_run, const ChildOutcome& long_run) {
    ASSERT_TRUE(short_run.exited_normally);
    ASSERT_TRUE(long_run.exited_normally);
    ::testing::Test::RecordProperty("short_peak_growth_kb", std::to_string(short_run.peak_growth_kb));
    ::testing::Test::RecordProperty("long_peak_growth_kb", std::to_string(long_run.peak_growth_kb));
    if (memory_figures_meaningful()) {
        EXPECT_LE(long_run.peak_growth_kb, short_run.peak_growth_kb + 2048)
            << "short take: " << short_run.peak_growth_kb << " kB, long take: " << long_run.peak_growth_kb << " kB";
    }
}

// Five minutes and an hour: a peak table of the whole take would be twelve
// times larger for the long one (about 5 MB more here).
TEST(LongTake, MemoryDoesNotGrowWithTheLength) {
    TempDir dir;
    const fs::path short_take = sparse_take(dir, "short.wav", 5 * 60);
    const fs::path long_take = sparse_take(dir, "long.wav", 60 * 60);
    ASSERT_EQ(SampleSource(long_take).frames(), std::uint64_t{60} * 60 * RATE);

    auto analysed = [](const fs::path& path) {
        return run_in_child([&] {
            const FileAnalysis a = analyse_file(path, 25.0);
            return std::to_string(a.notes.size()) + " notes, " + std::to_string(a.skipped.size()) + " skipped";
        });
    };
    const ChildOutcome short_run = analysed(short_take);
    const ChildOutcome long_run = analysed(long_take);
    expect_flat_memory(short_run, long_run);
    // Silence throughout: every input is unused.
    EXPECT_EQ(short_run.output, "0 notes, 6 skipped");
    EXPECT_EQ(long_run.output, "0 notes, 6 skipped");
}

// The same for a take recorded as one file per track: its files are read in
// step, so the windows waiting for the other files stay few however long
// the take runs.
TEST(LongTake, OneFilePerTrackDoesNotGrowWithTheLength) {
    TempDir dir;
    const auto take = [&](const std::string& name, std::uint64_t seconds) {
        std::vector<fs::path> files;
        for (int track = 1; track <= 6; ++track)
            files.push_back(sparse_take(dir, name + "_Tr" + std::to_string(track) + ".WAV", seconds, 1));
        files.push_back(sparse_take(dir, name + "_TrL_R.WAV", seconds, 2));
        return files;
    };
    const std::vector<fs::path> short_take = take("short", 5 * 60);
    const std::vector<fs::path> long_take = take("long", 60 * 60);
    auto analysed = [](const std::vector<fs::path>& files) {
        return run_in_child([&] {
            std::size_t skipped = 0;
            for (const FileAnalysis& a : analyse_take(files, files.size() - 1, 25.0)) skipped += a.skipped.size();
            return std::to_string(skipped) + " skipped";
        });
    };
    const ChildOutcome short_run = analysed(short_take);
    const ChildOutcome long_run = analysed(long_take);
    expect_flat_memory(short_run, long_run);
    EXPECT_EQ(short_run.output, "6 skipped");
    EXPECT_EQ(long_run.output, "6 skipped");
}

}  // namespace
}  // namespace gapwarden
