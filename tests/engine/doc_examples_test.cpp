// The examples of the README and of gapwarden-scan(1), run as they are
// written on a generated card: each text must stand in its document as the
// test runs it, and give what the document says it gives.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "command_run.h"
#include "test_files.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

#if defined(GAPWARDEN_SCAN_COMMAND) && defined(GAPWARDEN_SOURCE_DIR)

std::string document(const std::string& name) {
    std::ifstream in(fs::path(GAPWARDEN_SOURCE_DIR) / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A man page's text with the roff escapes of its examples undone.
std::string man_text(std::string text) {
    const auto replace_all = [&](const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    replace_all("\\-", "-");
    replace_all("\\(aq", "'");
    return text;
}

std::size_t lines_of(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct Example {
    const char* where;   // README.md or the man page
    std::string text;    // as the document writes it
    std::string before;  // shell text the document says to run first ("" for none)
    int status;          // of the last command
    std::function<void(const fs::path& work, const CommandOutcome&)> check;
};

// The documents' folders, made in work: a card with a dropout in day1 (and
// in DAY1, as the man page names it), an interview of two lavaliers, two
// cards side by side (in media/ and beside it), and an archive of the same
// recordings.
void make_cards(const fs::path& work) {
    const auto take = [&](const fs::path& rel, bool dropout) {
        fs::create_directories((work / rel).parent_path());
        write_wav(work / rel, WavSpec{}, dropout_take(4, dropout));
    };
    take("media/card/day1/A001.WAV", true);
    take("media/card/day1/A002.WAV", false);
    take("media/card/DAY1/A001.WAV", true);
    fs::create_directories(work / "media/card/interview");
    write_wav(work / "media/card/interview/I001.WAV", WavSpec{},
              Samples::zeros(9600, 2).tone(0, 0, 9600, 0.5, 400.0, 48000).tone(1, 0, 9600, 0.5, 600.0, 48000));
    take("media/card2/C001.WAV", true);
    take("cardA/A001.WAV", true);
    take("cardB/B001.WAV", false);
    take("archive/2024/day1/A001.WAV", true);
    take("archive/2024/day2/B001.wav", false);
}

// The documents' absolute folders, found in work.
std::string in_work(std::string text) {
    for (const std::string from : {"/media/card", "/archive"}) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + from.size() - 1))
            text.replace(at, 1, "");  // "/media/card" -> "media/card", relative to work
    }
    return text;
}

TEST(DocumentExamples, RunAsWrittenAndGiveWhatTheTextSays) {
    const std::string readme = document("README.md");
    const std::string man = man_text(document("man/gapwarden-scan.1.in"));
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(man.empty());
    const std::vector<Example> examples = {
        {"README.md", "gapwarden-scan --csv report.csv /media/card/day1", "", 1,
         [](const fs::path& work, const CommandOutcome& o) {
             EXPECT_EQ(o.err.rfind("Found 2 WAV file(s). Scanning at 25.0fps\u2026\n", 0), 0u) << o.err;
             EXPECT_NE(o.err.find("!! A001.WAV \u2014 1 dropout(s) found"), std::string::npos) << o.err;
             EXPECT_NE(o.err.find("   A002.WAV \u2014 OK"), std::string::npos) << o.err;
             EXPECT_EQ(lines_of(read_all(work / "report.csv")), 2u);
         }},
        {"README.md", "gapwarden-scan --min-dropout 0.1 --window-ms 10 /media/card", "", 1,
         [](const fs::path&, const CommandOutcome& o) {
             EXPECT_EQ(o.err.rfind("Detection: input \u2264 \u221260 dBFS for \u2265 0.1 s while channels 1,2 > "
                                   "\u221260 dBFS; 10 ms windows\n",
                                   0),
                       0u)
                 << o.err;
         }},
        {"README.md", "gapwarden-scan --mix none /media/card/interview", "", 0,
         [](const fs::path&, const CommandOutcome& o) {
             EXPECT_EQ(o.err.rfind("Detection: input \u2264 \u221260 dBFS for \u2265 0.3 s, no mix condition\n", 0), 0u)
                 << o.err;
         }},
        {"README.md",
         "find /archive/2024 -iname '*.wav' -print0 | gapwarden-scan -q --jsonl -0 --files-from - > all.jsonl", "", 1,
         [](const fs::path& work, const CommandOutcome&) { EXPECT_EQ(lines_of(read_all(work / "all.jsonl")), 2u); }},
        {"README.md", "mkdir -p lists out\n    find /archive/2024 -iname '*.wav' | split -l 200 -d - lists/part-", "",
         0,
         [](const fs::path& work, const CommandOutcome&) {
             EXPECT_EQ(lines_of(read_all(work / "lists/part-00")), 2u);
             EXPECT_TRUE(fs::is_directory(work / "out"));
         }},
        // What sbatch runs for task 0, with the variable it sets.
        {"README.md",
         "'gapwarden-scan -q --jsonl --files-from lists/part-$(printf %02d $SLURM_ARRAY_TASK_ID) > "
         "out/$SLURM_ARRAY_TASK_ID.jsonl'",
         "mkdir -p lists out; printf 'archive/2024/day1/A001.WAV\\n' > lists/part-00; SLURM_ARRAY_TASK_ID=0", 1,
         [](const fs::path& work, const CommandOutcome&) { EXPECT_EQ(lines_of(read_all(work / "out/0.jsonl")), 1u); }},
        {"README.md", "jq -s '[.[] | select(.dropouts | length > 0) | .path]' all.jsonl",
         "gapwarden-scan -q --jsonl archive/2024 > all.jsonl", 0,
         [](const fs::path&, const CommandOutcome& o) {
             EXPECT_NE(o.out.find("archive/2024/day1/A001.WAV"), std::string::npos) << o.out;
             EXPECT_EQ(o.out.find("B001"), std::string::npos) << o.out;
         }},
        {"README.md", "jq -s 'map(.dropouts | length) | add' all.jsonl",
         "gapwarden-scan -q --jsonl archive/2024 > all.jsonl", 0,
         [](const fs::path&, const CommandOutcome& o) { EXPECT_EQ(o.out, "1\n"); }},
        {"README.md", "jq -r '.folder_not_read // (select(.status == \"not_checked\") | .path)' all.jsonl",
         "mkdir -p archive/2024/locked && chmod 0 archive/2024/locked && printf 'x' > archive/2024/bad.wav && "
         "gapwarden-scan -q --jsonl archive/2024 > all.jsonl; chmod 700 archive/2024/locked",
         0,
         [](const fs::path&, const CommandOutcome& o) {
             EXPECT_NE(o.out.find("archive/2024/bad.wav\n"), std::string::npos) << o.out;
             if (::geteuid() != 0) {  // root lists any folder
                 EXPECT_NE(o.out.find("locked\n"), std::string::npos) << o.out;
             }
         }},
        // Two cards with dropouts, one job each: parallel counts the jobs
        // that ended with 1.
        {"README.md",
         "mkdir -p reports\n    parallel -j2 'gapwarden-scan -q --jsonl {} > reports/{/}.jsonl' ::: /media/card*", "",
         2,
         [](const fs::path& work, const CommandOutcome&) {
             EXPECT_EQ(lines_of(read_all(work / "reports/card.jsonl")), 4u);
             EXPECT_EQ(lines_of(read_all(work / "reports/card2.jsonl")), 1u);
         }},
        {"README.md",
         "mkdir -p reports\n    parallel -j2 'gapwarden-scan -q --csv reports/{/}.csv {}' ::: /media/card*\n"
         "    first=1\n    for f in reports/*.csv; do\n"
         "      awk -v card=\"$(basename \"$f\" .csv)\" -v header=\"$first\" \\\n"
         "        'NR == 1 { if (header) print \"card,\" $0; next } { print card \",\" $0 }' \"$f\"\n"
         "      first=0\n    done > all.csv",
         "", 0,
         [](const fs::path& work, const CommandOutcome&) {
             const std::string all = read_all(work / "all.csv");
             // One header, then the two dropouts of card and the one of card2.
             EXPECT_EQ(all.rfind("card,", 0), 0u) << all;
             EXPECT_EQ(lines_of(all), 4u) << all;
             EXPECT_NE(all.find("\ncard,day1/A001.WAV,"), std::string::npos) << all;
             EXPECT_NE(all.find("\ncard,DAY1/A001.WAV,"), std::string::npos) << all;
             EXPECT_NE(all.find("\ncard2,C001.WAV,"), std::string::npos) << all;
         }},
        {"man", "gapwarden-scan --csv day1.csv /media/card/DAY1", "", 1,
         [](const fs::path& work, const CommandOutcome&) { EXPECT_EQ(lines_of(read_all(work / "day1.csv")), 2u); }},
        {"man", "gapwarden-scan --csv both.csv cardA cardB", "", 1,
         [](const fs::path& work, const CommandOutcome&) {
             EXPECT_NE(read_all(work / "both.csv").find("cardA/A001.WAV,"), std::string::npos);
         }},
        {"man", "find /archive -iname '*.wav' -print0 |\n  gapwarden-scan -q --jsonl -0 --files-from - > all.jsonl", "",
         1, [](const fs::path& work, const CommandOutcome&) { EXPECT_EQ(lines_of(read_all(work / "all.jsonl")), 2u); }},
    };
    const std::string bin = fs::path(GAPWARDEN_SCAN_COMMAND).parent_path().string();
    for (const Example& e : examples) {
        SCOPED_TRACE(e.text);
        const std::string& doc = std::string(e.where) == "man" ? man : readme;
        ASSERT_NE(doc.find(e.text), std::string::npos) << "not written so in " << e.where;
        TempDir work;
        make_cards(work.path());
        std::string script = e.text;
        // The wrapped command of sbatch runs as the shell runs the quoted text.
        if (script.front() == '\'') script = script.substr(1, script.size() - 2);
        // The lines of one example are one script; the README indents them.
        for (std::size_t at = script.find("\n    "); at != std::string::npos; at = script.find("\n    ", at + 1))
            script.replace(at, 5, "\n");
        script =
            "export PATH=" + quoted(bin) + ":$PATH; " + (e.before.empty() ? "" : e.before + "; ") + in_work(script);
        const CommandOutcome o =
            run_command("/bin/bash", {"-c", script}, {}, "cd " + quoted(work.path().string()) + " && ");
        EXPECT_EQ(o.status, e.status) << o.err;
        e.check(work.path(), o);
    }
}

#else
TEST(DocumentExamples, NotBuilt) { GTEST_SKIP() << "gapwarden-scan is not part of this build"; }
#endif

}  // namespace
}  // namespace gapwarden
