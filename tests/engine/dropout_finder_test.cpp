// The streaming dropout finder against a whole-table finder that first holds
// every window's peaks and then walks each channel: the same findings on
// hand-written peak patterns with their edge rules, and on random peak
// sequences; and state that does not grow with the length of a recording.

#include "analysis/measure/dropout_finder.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_probe.h"
#include "analysis/measure/window_peaks.h"
#include "analysis/scan/wav_discovery.h"
#include "analysis/text/analysis_base.h"
#include "analysis/wav/sample_source.h"
#include "recorder_catalogue.h"
#include "whole_file_peaks.h"

namespace gapwarden {
namespace {

// The reference: every window's peaks in a table, the mix decided for the
// whole file, then one channel after the other.
std::vector<ChannelFindings> whole_table_findings(const PeakTable& peaks, std::uint64_t min_dead_win) {
    const std::size_t n = peaks.windows();
    std::vector<unsigned char> mix_active(n, 0);
    for (std::size_t w = 0; w < n; ++w) {
        const float a = peaks.at(w, 0);
        // A mono file has no second mix channel: its one channel is the mix.
        const float b = peaks.channels() > 1 ? peaks.at(w, 1) : a;
        const float level = std::isnan(a) || std::isnan(b) ? std::numeric_limits<float>::quiet_NaN() : std::max(a, b);
        mix_active[w] = level > ACTIVE_THRESHOLD;
    }
    std::vector<ChannelFindings> all;
    for (std::size_t c = FIRST_INPUT_CHANNEL; c < peaks.channels(); ++c) {
        ChannelFindings f;
        f.channel = c;
        std::vector<unsigned char> dead(n);
        std::size_t n_dead = 0;
        for (std::size_t w = 0; w < n; ++w) {
            dead[w] = peaks.at(w, c) <= DEAD_THRESHOLD;
            n_dead += dead[w];
        }
        if (static_cast<double>(n_dead) / static_cast<double>(std::max<std::size_t>(n, 1)) > MAX_DEAD_FRACTION) {
            f.unused = true;
            all.push_back(f);
            continue;
        }
        // The loudest window of a run and its windows of exact zeros.
        const auto run = [&](std::uint64_t first, std::uint64_t end) {
            DropoutRun r{first, end, 0.0f, 0};
            for (std::uint64_t w = first; w < end; ++w) {
                r.peak = std::max(r.peak, peaks.at(w, c));
                r.zero_windows += peaks.at(w, c) == 0.0f;
            }
            return r;
        };
        bool in_dropout = false;
        std::uint64_t start = 0;
        for (std::size_t w = 0; w < n; ++w) {
            const bool flagged = dead[w] && mix_active[w];
            if (flagged && !in_dropout) {
                in_dropout = true;
                start = w;
            } else if (!flagged && in_dropout) {
                in_dropout = false;
                if (w - start >= min_dead_win) f.runs.push_back(run(start, w));
            }
        }
        if (in_dropout && n - start >= min_dead_win) f.runs.push_back(run(start, n));
        all.push_back(f);
    }
    return all;
}

std::vector<ChannelFindings> streamed_findings(const PeakTable& peaks, std::uint64_t min_dead_win) {
    DropoutFinder finder(peaks.channels(), min_dead_win);
    std::vector<float> row(peaks.channels());
    for (std::size_t w = 0; w < peaks.windows(); ++w) {
        for (std::size_t c = 0; c < peaks.channels(); ++c) row[c] = peaks.at(w, c);
        finder.window(row.data());
    }
    EXPECT_EQ(finder.windows(), peaks.windows());
    return finder.finish();
}

// One character per window: 'L' loud, '.' digital silence, 'q' quiet (below
// the threshold), 't' exactly the threshold, 'u' the next float above it,
// 'n' not a number.
float peak_of(char ch) {
    switch (ch) {
        case 'L': return 0.5f;
        case '.': return 0.0f;
        case 'q': return 0.0004f;
        case 't': return DEAD_THRESHOLD;
        case 'u': return std::nextafter(DEAD_THRESHOLD, 1.0f);
        case 'n': return std::numeric_limits<float>::quiet_NaN();
    }
    ADD_FAILURE() << "no peak for '" << ch << "'";
    return 0.0f;
}

// Channels as strings of equal length; the first two are the mix.
PeakTable table_of(const std::vector<std::string>& channels) {
    PeakTable table(channels.size());
    const std::size_t n = channels.empty() ? 0 : channels[0].size();
    std::vector<float> row(channels.size());
    for (std::size_t w = 0; w < n; ++w) {
        for (std::size_t c = 0; c < channels.size(); ++c) row[c] = peak_of(channels[c].at(w));
        table.window(row.data());
    }
    return table;
}

std::string repeat(char ch, std::size_t n) { return std::string(n, ch); }

std::string describe(const std::vector<ChannelFindings>& all) {
    std::string out;
    for (const ChannelFindings& f : all) {
        out += "ch" + std::to_string(f.channel) + (f.unused ? " unused" : "") + ":";
        for (const DropoutRun& r : f.runs) out += " [" + std::to_string(r.start) + "," + std::to_string(r.end) + ")";
        out += "; ";
    }
    return out;
}

TEST(DropoutFinder, PatternsGiveTheirRunsLikeTheWholeTable) {
    struct Case {
        const char* name;
        std::vector<std::string> channels;
        std::uint64_t min_dead_win;
        std::string expected;  // as describe() writes it
    };
    const std::string loud20 = repeat('L', 20);
    const Case cases[] = {
        {"exactly the minimum", {loud20, loud20, "LLL.....LLLLLLLLLLLL"}, 5, "ch2: [3,8); "},
        {"one short of it", {loud20, loud20, "LLL....LLLLLLLLLLLLL"}, 5, "ch2:; "},
        {"a quiet mix window ends a run and starts none",
         {"LLLLLLLqLLLLLLLLLLLL", "....................", "LL..............LLLL"},
         5,
         "ch2: [2,7) [8,16); "},
        {"the louder mix channel counts", {"....................", loud20, "LL.........LLLLLLLLL"}, 5, "ch2: [2,11); "},
        {"run to the end", {loud20, loud20, "LLLLLLLLLLLLLLLL...."}, 4, "ch2: [16,20); "},
        {"run to the end, one short", {loud20, loud20, "LLLLLLLLLLLLLLLLL..."}, 4, "ch2:; "},
        {"whole file dead at the threshold is unused", {loud20, loud20, repeat('t', 20)}, 1, "ch2 unused:; "},
        {"a peak at the threshold is dead, above it live", {loud20, loud20, "LLtttttLuuuuuLLLLLLL"}, 5, "ch2: [2,7); "},
        {"a mix at the threshold is not active",
         {"LLttttttLLLLLLLLLLLL", "tttttttttttttttttttt", "LL.........LLLLLLLLL"},
         3,
         "ch2: [8,11); "},
        {"a NaN input window is never dead", {loud20, loud20, "LL....n....LLLLLLLLL"}, 5, "ch2:; "},
        {"a NaN on one mix channel makes the mix inactive",
         {"LLLLnLLLLLLLLLLLLLLL", loud20, "LL.........LLLLLLLLL"},
         5,
         "ch2: [5,11); "},
        {"channels on their own, in order",
         {loud20, loud20, "LL......LLLLLLLLLLLL", "LLLLLLLLLL......LLLL", "LLLLLLLLLLLLLLLLLLLL"},
         6,
         "ch2: [2,8); ch3: [10,16); ch4:; "},
        // 19 of 20 windows dead is 95 %: analysed. 39 of 40 is above: unused.
        {"95 % dead is still analysed", {loud20, loud20, "L..................."}, 5, "ch2: [1,20); "},
        {"above 95 % dead is unused", {repeat('L', 40), repeat('L', 40), "L" + repeat('.', 39)}, 5, "ch2 unused:; "},
        {"no windows", {"", "", "", ""}, 15, "ch2:; ch3:; "},
        {"no inputs", {loud20, "...................."}, 1, ""},
        {"mono", {loud20}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PeakTable table = table_of(c.channels);
        const auto streamed = streamed_findings(table, c.min_dead_win);
        EXPECT_EQ(describe(streamed), c.expected);
        EXPECT_EQ(streamed, whole_table_findings(table, c.min_dead_win));
    }
}

// Random peak sequences in stretches, so that runs of every length, mix
// gaps, NaN windows and channels around the unused share all occur.
TEST(DropoutFinder, RandomSequencesMatchTheWholeTable) {
    const char alphabet[] = {'L', '.', 'q', 't', 'u', 'n'};
    std::mt19937 rng(2026);
    std::size_t with_runs = 0;
    std::size_t unused = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const std::size_t channels = 1 + rng() % 7;
        const std::size_t windows = rng() % 3 == 0 ? rng() % 40 : rng() % 3000;
        const std::uint64_t min_dead_win = 1 + rng() % 20;
        // Per channel, how likely a stretch is silent: from never to always.
        std::vector<double> silent_share(channels);
        for (double& s : silent_share) s = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        std::vector<std::string> text(channels);
        for (std::size_t c = 0; c < channels; ++c) {
            while (text[c].size() < windows) {
                const std::size_t stretch = 1 + rng() % (2 * min_dead_win + 3);
                char ch = 'L';
                if (std::bernoulli_distribution(silent_share[c])(rng))
                    ch = rng() % 8 == 0 ? alphabet[rng() % std::size(alphabet)] : '.';
                else if (rng() % 10 == 0)
                    ch = alphabet[rng() % std::size(alphabet)];
                text[c] += repeat(ch, stretch);
            }
            text[c].resize(windows);
        }
        const PeakTable table = table_of(text);
        const auto expected = whole_table_findings(table, min_dead_win);
        const auto streamed = streamed_findings(table, min_dead_win);
        ASSERT_EQ(streamed, expected) << "trial " << trial << "\nexpected " << describe(expected) << "\ngot      "
                                      << describe(streamed);
        for (const ChannelFindings& f : expected) {
            with_runs += !f.runs.empty();
            unused += f.unused;
        }
    }
    // The sequences are only worth comparing if they found something.
    EXPECT_GT(with_runs, 100u);
    EXPECT_GT(unused, 50u);
}

// The recorder files' own peaks, measured once and given to both finders.
TEST(DropoutFinder, RecorderFilesMatchTheWholeTable) {
    const std::filesystem::path root = test::recorder_files_root();
    if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no recorder files at " << root;
    std::size_t compared = 0;
    for (const FoundFile& found : find_wav_files(root).files) {
        const std::filesystem::path& path = found.path;
        SCOPED_TRACE(path.string());
        try {
            SampleSource source(path);
            const PeakTable peaks = test::whole_file_peaks(source);
            const std::uint64_t min_dead_win = min_dead_windows(source.sample_rate());
            EXPECT_EQ(streamed_findings(peaks, min_dead_win), whole_table_findings(peaks, min_dead_win));
            ++compared;
        } catch (const SampleReadError&) {
            // not readable as audio: nothing to compare
        }
    }
    EXPECT_GT(compared, 0u);
}

// What the finder holds depends on the dropouts it found, not on how many
// windows it has seen: a day of windows without a dropout (short gaps
// only) leaves its state as it was after the first minute, and allocates
// nothing on the way.
TEST(DropoutFinder, StateStaysFlatOverADayOfWindows) {
    constexpr std::size_t channels = 10;
    constexpr std::uint64_t min_dead_win = 15;
    DropoutFinder finder(channels, min_dead_win);
    std::vector<float> row(channels, 0.5f);
    auto feed = [&](std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t w = from; w < to; ++w) {
            // Every input drops out for 14 windows in every 50: never long enough.
            for (std::size_t c = FIRST_INPUT_CHANNEL; c < channels; ++c) row[c] = w % 50 < 14 ? 0.0f : 0.5f;
            finder.window(row.data());
        }
    };
    constexpr std::uint64_t MINUTE = 50 * 60;
    constexpr std::uint64_t DAY = 50 * 60 * 60 * 24;
    feed(0, MINUTE);
    const std::size_t after_a_minute = finder.held_bytes();
    {
        // Refuses nothing; only records the largest request.
        const test::AllocationProbe probe(std::numeric_limits<std::size_t>::max());
        feed(MINUTE, DAY);
        EXPECT_EQ(probe.largest_request(), 0u) << "the rest of the day allocated memory";
    }
    EXPECT_EQ(finder.held_bytes(), after_a_minute);
    EXPECT_EQ(finder.windows(), DAY);
    for (const ChannelFindings& f : finder.finish()) {
        EXPECT_FALSE(f.unused);
        EXPECT_TRUE(f.runs.empty());
    }
}

}  // namespace
}  // namespace gapwarden
