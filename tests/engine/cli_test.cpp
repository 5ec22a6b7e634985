// gapwarden-scan run as a separate process on a small generated folder.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <signal.h>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "analysis/record/scan_messages.h"
#include "analysis/scan/ordered_pool.h"
#include "analysis/text/version.h"
#include "child_process.h"
#include "command_run.h"
#include "test_files.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;
using namespace std::string_literals;

#ifdef GAPWARDEN_SCAN_COMMAND

struct Invocation {
    std::vector<std::string> args;
    std::string input;  // standard input
    fs::path cwd;       // the test's own when empty
};

// Runs the command with stdout and stderr going to files (not a terminal).
// As an ordinary user, permissions bind it even when the tests run as root.
CommandOutcome run(const Invocation& r, bool as_ordinary_user = false) {
    std::string prefix;
    if (!r.cwd.empty()) prefix.append("cd ").append(quoted(r.cwd.string())).append(" && ");
    if (as_ordinary_user && ::geteuid() == 0) prefix.append("setpriv --reuid=65534 --regid=65534 --clear-groups ");
    return run_command(GAPWARDEN_SCAN_COMMAND, r.args, r.input, prefix);
}

CommandOutcome run(const std::vector<std::string>& args, bool as_ordinary_user = false) {
    return run(Invocation{args, {}, {}}, as_ordinary_user);
}

// Sixty hours of silence that take no disk space: an RF64 header, then a
// hole. Three channels, so that its samples are read (a stereo file is done
// at once from its header): the command is busy with it for a while.
void write_sixty_silent_hours(const fs::path& path) {
    const WavSpec spec;
    const auto bytes_per_frame = 3 * static_cast<std::uint64_t>(bytes_per_sample(spec.encoding));
    write_sparse_take(path, spec, 3,
                      std::uint64_t{60} * 3600 * static_cast<std::uint64_t>(spec.sample_rate) * bytes_per_frame);
}

// A clean take of 0.2 s: a 1 kHz tone on the mix and a 500 Hz one on its
// one input.
void write_clean_take(const fs::path& path) {
    write_wav(path, WavSpec{},
              Samples::zeros(10 * 960, 3).tone(0, 0, 9600, 0.5, 1000.0, 48000).tone(2, 0, 9600, 0.25, 500.0, 48000));
}

// Starts the command with args, its standard output on a pipe whose reading
// end is returned in out_fd and its standard error dropped; the caller waits
// for the child. Returns the child's pid, or -1.
pid_t start_piped(const std::vector<std::string>& args, int& out_fd) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        restore_default_signals();
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(GAPWARDEN_SCAN_COMMAND)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(GAPWARDEN_SCAN_COMMAND, argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    if (pid < 0) {
        ::close(pipe_fds[0]);
        return -1;
    }
    out_fd = pipe_fds[0];
    return pid;
}

// Runs the command on a pseudo-terminal (standard output and error both),
// with TERM=xterm and no NO_COLOR unless env says otherwise, columns wide.
CommandOutcome run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                               unsigned short columns = 80) {
    int terminal = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
    if (pid < 0) return {};
    if (pid == 0) {
        restore_default_signals();
        ::setenv("TERM", "xterm", 1);
        ::unsetenv("NO_COLOR");
        for (const auto& e : env) {
            const auto eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<char*> argv{const_cast<char*>(GAPWARDEN_SCAN_COMMAND)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(GAPWARDEN_SCAN_COMMAND, argv.data());
        ::_exit(127);
    }
    CommandOutcome o;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n > 0) {
            o.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the command has closed its side
        }
    }
    ::close(terminal);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

// Runs the command through bash, its standard output redirected or piped as
// redirect says (shell text after the command, such as ">/dev/full" or
// "| head -1", run in cwd when given); the status is the command's own, 128 + N when signal N
// ended it. What the redirection leaves on the outer standard output (a
// pipe's reader) is in out.
CommandOutcome run_redirected(const std::vector<std::string>& args, const std::string& redirect,
                              const std::string& before = "", const fs::path& cwd = {}) {
    // The wait lets a process substitution finish before the status is told.
    std::string script = before + "\"$0\" \"$@\" " + redirect + "; status=${PIPESTATUS[0]}; wait; exit $status";
    std::vector<std::string> words{"-c", script, GAPWARDEN_SCAN_COMMAND};
    words.insert(words.end(), args.begin(), args.end());
    const std::string prefix = cwd.empty() ? "" : "cd " + quoted(cwd.string()) + " && ";
    return run_command("/bin/bash", words, {}, prefix);
}

// The "file" of every entry of a --json document, in order.
std::vector<std::string> json_files(const std::string& out) {
    std::vector<std::string> files;
    const ordered_json doc = ordered_json::parse(out);
    for (const auto& f : doc.at("files")) files.push_back(f.at("file"));
    return files;
}

// day1/A001.WAV with a dropout on Boom and an unused Lav, a text file named
// notes.wav, a clean stereo x.wav and day1/Take.Wav, a clean recording a
// folder scan passes over (only .wav and .WAV are listed) but that is
// scanned when named.
class ScanCommand : public testing::Test {
protected:
    void SetUp() override {
        WavSpec spec;
        spec.before_fmt.push_back(bext_chunk(1'728'000'000));
        spec.before_fmt.push_back(ixml_chunk(ixml_with_tracks({"MixL", "MixR", "Boom", "Lav"})));
        write_wav(dir.file("day1/A001.WAV"), spec, dropout_take(4));  // Boom silent 0.3 s to 1.3 s
        write_text(dir.file("notes.wav"), "not a recording\n");
        write_clean_take(dir.file("x.wav"));
        write_clean_take(dir.file("day1/Take.Wav"));
    }
    std::string folder() const { return dir.path().string(); }

    TempDir dir;
};

TEST_F(ScanCommand, JsonDescribesEveryFileInScanOrder) {
    const auto o = run({"--json", folder()});
    EXPECT_EQ(o.status, 3) << o.err;
    const auto doc = ordered_json::parse(o.out);

    ASSERT_EQ(doc.at("files").size(), 3u);
    const auto& notes = doc["files"][1]["notes"];
    ASSERT_EQ(notes.size(), 1u);
    const std::string note = notes[0];
    EXPECT_EQ(note.rfind("Could not read file: ", 0), 0u) << note;

    const ordered_json expected = {
        {"format_version", 3},
        {"fps", 25.0},
        {"drop_frame", false},
        {"detection",
         {{"dead_level_db", -60.0},
          {"mix_level_db", -60.0},
          {"min_dropout_sec", 0.3},
          {"window_ms", 20.0},
          {"unused_percent", 95.0},
          {"clip_run", 3.0},
          {"mix", {1, 2}},
          {"clipping", true},
          {"write_gaps", true},
          {"held_samples", true}}},
        {"files",
         {
             {{"file", "day1/A001.WAV"},
              {"status", "dropouts"},
              {"sample_rate", 48000},
              {"channels", 4},
              {"time_reference", 1728000000},
              {"track_names", {"MixL", "MixR", "Boom", "Lav"}},
              {"ixml_problem", nullptr},
              {"fps", 25.0},
              {"drop_frame", false},
              {"take", nullptr},
              {"mix_file", nullptr},
              {"take_coverage", nullptr},
              {"safety_pairs", ordered_json::array()},
              {"take_facts",
               {{"project", "TEST"},
                {"tape", nullptr},
                {"scene", nullptr},
                {"take", nullptr},
                {"circled", nullptr},
                {"take_type", nullptr},
                {"note", nullptr},
                {"recorder", nullptr},
                {"bit_depth", 16},
                {"sample_format", "PCM"},
                {"start_tc", "10:00:00:00"},
                {"duration_sec", 2.0},
                {"family_uid", nullptr}}},
              {"notes", ordered_json::array()},
              {"skipped", {{{"channel_index", 4}, {"track_name", "Lav"}}}},
              {"dropouts",
               {{{"channel", "Ch 3"},
                 {"channel_index", 3},
                 {"file_channel", 3},
                 {"track_name", "Boom"},
                 {"start_tc", "10:00:00:08"},
                 {"end_tc", "10:00:01:08"},
                 {"duration_sec", 1.0},
                 {"start_sec", 36000.3},
                 {"end_sec", 36001.3},
                 {"file", "day1/A001.WAV"},
                 {"review", nullptr}}}},
              {"findings",
               {{{"kind", "dropout"},
                 {"channel", "Ch 3"},
                 {"channel_index", 3},
                 {"track_name", "Boom"},
                 {"start_tc", "10:00:00:08"},
                 {"end_tc", "10:00:01:08"},
                 {"duration_sec", 1.0},
                 {"start_sec", 36000.3},
                 {"end_sec", 36001.3},
                 {"file", "day1/A001.WAV"},
                 {"dropout_kind", "zero"},
                 {"level_db", nullptr},
                 {"safety_pair", nullptr},
                 {"review", nullptr}}}}},
             {{"file", "notes.wav"},
              {"status", "not_checked"},
              {"sample_rate", nullptr},
              {"channels", nullptr},
              {"time_reference", nullptr},
              {"track_names", nullptr},
              {"ixml_problem", nullptr},
              {"fps", nullptr},
              {"drop_frame", nullptr},
              {"take", nullptr},
              {"mix_file", nullptr},
              {"take_coverage", nullptr},
              {"safety_pairs", ordered_json::array()},
              {"take_facts", nullptr},
              {"notes", {note}},
              {"skipped", ordered_json::array()},
              {"dropouts", ordered_json::array()},
              {"findings", ordered_json::array()}},
             {{"file", "x.wav"},
              {"status", "clean"},
              {"sample_rate", 48000},
              {"channels", 3},
              {"time_reference", 0},
              {"track_names", {"Ch 1", "Ch 2", "Ch 3"}},
              {"ixml_problem", nullptr},
              {"fps", 25.0},
              {"drop_frame", false},
              {"take", nullptr},
              {"mix_file", nullptr},
              {"take_coverage", nullptr},
              {"safety_pairs", ordered_json::array()},
              {"take_facts",
               {{"project", nullptr},
                {"tape", nullptr},
                {"scene", nullptr},
                {"take", nullptr},
                {"circled", nullptr},
                {"take_type", nullptr},
                {"note", nullptr},
                {"recorder", nullptr},
                {"bit_depth", 16},
                {"sample_format", "PCM"},
                {"start_tc", nullptr},
                {"duration_sec", 0.2},
                {"family_uid", nullptr}}},
              {"notes", ordered_json::array()},
              {"skipped", ordered_json::array()},
              {"dropouts", ordered_json::array()},
              {"findings", ordered_json::array()}},
         }},
        {"folders_not_read", ordered_json::array()},
    };
    // Field by field first, for readable failures; then the whole, which
    // also compares the order of the keys.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected["files"][i]["file"].get<std::string>());
        std::vector<std::string> keys, expected_keys;
        for (const auto& [k, v] : doc["files"][i].items()) keys.push_back(k);
        for (const auto& [k, v] : expected["files"][i].items()) expected_keys.push_back(k);
        EXPECT_EQ(keys, expected_keys);
        for (const auto& [k, v] : expected["files"][i].items()) {
            EXPECT_EQ(doc["files"][i].value(k, ordered_json()), v) << k;
        }
    }
    EXPECT_EQ(doc, expected);

    // Numbers as doubles in their shortest form: 25.0, 1.0, 36000.3.
    EXPECT_TRUE(doc["fps"].is_number_float());
    EXPECT_TRUE(doc["files"][0]["dropouts"][0]["duration_sec"].is_number_float());
    EXPECT_TRUE(std::regex_search(o.out, std::regex(R"("fps":\s*25\.0[,}\s])")));
    EXPECT_TRUE(std::regex_search(o.out, std::regex(R"("start_sec":\s*36000\.3[,}\s])")));
    EXPECT_TRUE(std::regex_search(o.out, std::regex(R"("duration_sec":\s*1\.0[,}\s])")));
}

TEST_F(ScanCommand, AutomaticAndDropFrameRates) {
    struct Case {
        const char* fps;
        const char* start_tc;
        ordered_json document_fps;
        bool drop_frame;
        const char* start_line;
    };
    const Case cases[] = {
        // The take states no rate: 25, and the log says so.
        {"AUTO", "10:00:00:08", "auto", false, "Scanning at the recorded frame rates\u2026"},
        // 29.97 counts at 30000/1001: 36000.3 s make 1078930.07 frames, split on 30 a second.
        {"29.97", "09:59:24:10", 29.97, false, "Scanning at 29.97fps\u2026"},
        // The same frames, labelled drop-frame.
        {"29.97 df", "10:00:00;10", 29.97, true, "Scanning at 29.97fps DF\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        const auto o = run({"--fps", c.fps, "--json", folder()});
        EXPECT_EQ(o.status, 3) << o.err;  // notes.wav cannot be read
        const auto doc = ordered_json::parse(o.out);
        EXPECT_EQ(doc.at("fps"), c.document_fps);
        const auto& file = doc["files"][0];
        EXPECT_EQ(file.at("drop_frame"), c.drop_frame);
        EXPECT_EQ(file["dropouts"][0].at("start_tc"), c.start_tc);
        EXPECT_NE(o.err.find(c.start_line), std::string::npos) << o.err;
    }
    const auto o = run({"--fps", "auto", "--quiet", folder()});
    EXPECT_EQ(o.err.find("No frame rate"), std::string::npos) << "a dim line is left out when quiet";
    const auto log = run({"--fps", "auto", folder()});
    EXPECT_NE(log.err.find("\nDone. 1 dropout(s) across 3 file(s).\n"
                           "2 file(s) had no frame rate; their timecodes are at 25.0fps\n"),
              std::string::npos)
        << log.err;
}

TEST_F(ScanCommand, CsvToStdoutAndToAFile) {
    const std::string expected =
        "file,channel,track_name,start_tc,end_tc,duration_sec\r\n"
        "day1/A001.WAV,Ch 3,Boom,10:00:00:08,10:00:01:08,1.0\r\n";
    const auto to_stdout = run({"--csv", "-", folder()});
    EXPECT_EQ(to_stdout.status, 3) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, expected);

    TempDir out;
    const auto report = out.path() / "report.csv";
    const auto to_file = run({"--csv", report.string(), "--quiet", folder()});
    EXPECT_EQ(to_file.status, 3);
    EXPECT_EQ(read_all(report), expected);
    // --quiet keeps the log off stderr, all but what could not be checked.
    EXPECT_TRUE(std::regex_match(to_file.err, std::regex("  ! Could not read file: [^\n]+\n"
                                                         "\\?\\? notes\\.wav \u2014 not checked\n"
                                                         "1 file\\(s\\) could not be checked\\.\n")))
        << to_file.err;
}

TEST_F(ScanCommand, LogOnStderrPlainWhenNotATerminal) {
    const auto o = run({folder()});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << "colour codes in a file";
    const std::vector<std::string> lines = {
        "Found 3 WAV file(s). Scanning at 25.0fps\u2026\n",
        "  Skipped (silent/unused): Lav\n",
        "!! day1/A001.WAV \u2014 1 dropout(s) found\n",
        "  ! Could not read file: ",
        "?? notes.wav \u2014 not checked\n",
        "   x.wav \u2014 OK\n",
        "\nDone. 1 dropout(s) across 3 file(s).\n",
        "1 file(s) could not be checked.\n",
    };
    std::size_t at = 0;
    for (const auto& line : lines) {
        const auto found = o.err.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\nin:\n" << o.err;
        at = found + line.size();
    }
}

TEST_F(ScanCommand, ExitZeroWithoutDropouts) {
    TempDir clean;
    write_wav(clean.file("x.wav"), WavSpec{}, Samples::zeros(960, 2));
    const auto o = run({"--quiet", clean.path().string()});
    EXPECT_EQ(o.status, 0) << o.err;
}

// Each way a scan can come out, as a script sees it: exit status, the
// status of each file in the JSON, and what --quiet still prints.
TEST(ScanCommandVerdicts, ExitStatusJsonStatusAndQuietLog) {
    const auto with_dropout = [](const fs::path& path) {
        Samples s = Samples::zeros(50 * 960, 3);
        s.tone(0, 0, s.frames(), 0.5, 1000.0, 48000);
        s.tone(2, 0, s.frames(), 0.25, 500.0, 48000);
        s.silence(2, 10 * 960, 20 * 960);
        write_wav(path, WavSpec{}, s);
    };
    const std::string denied = std::generic_category().message(EACCES);
    struct Case {
        const char* name;
        std::function<fs::path(const TempDir&)> make;  // returns the folder to scan
        int status;
        std::vector<std::string> statuses;
        std::string quiet_log;                           // a regular expression
        std::vector<std::string> folders_not_read = {};  // "" for the scanned folder
    };
    const std::vector<Case> cases = {
        {"clean",
         [&](const TempDir& d) {
             write_clean_take(d.file("a.wav"));
             return d.path();
         },
         0,
         {"clean"},
         ""},
        // Nothing to check is not an error: the folder was looked at.
        {"empty folder", [&](const TempDir& d) { return d.path(); }, 0, {}, "No WAV files found in folder\\.\n"},
        {"dropouts",
         [&](const TempDir& d) {
             write_clean_take(d.file("a.wav"));
             with_dropout(d.file("b.wav"));
             return d.path();
         },
         1,
         {"clean", "dropouts"},
         ""},
        {"not checked, which outweighs dropouts",
         [&](const TempDir& d) {
             with_dropout(d.file("a.wav"));
             write_text(d.file("b.wav"), "not a recording");
             return d.path();
         },
         3,
         {"dropouts", "not_checked"},
         R"(  ! Could not read file: [^\n]+\n)"
         R"(\?\? b\.wav — not checked\n)"
         R"(1 file\(s\) could not be checked\.\n)"},
        {"folder not read",
         [&](const TempDir& d) {
             write_clean_take(d.file("a.wav"));
             write_clean_take(d.file("locked/b.wav"));
             fs::permissions(d.path() / "locked", fs::perms::none);
             return d.path();
         },
         3,
         {"clean"},
         "  ! Could not read folder: locked: " + denied + "\n" + R"(1 folder\(s\) could not be read\.\n)",
         {"locked"}},
        {"scanned folder not read",
         [&](const TempDir& d) {
             write_clean_take(d.file("locked/a.wav"));
             fs::permissions(d.path() / "locked", fs::perms::none);
             return d.path() / "locked";
         },
         3,
         {},
         "Could not read folder: " + denied + "\n",
         {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = c.make(dir);
        const CommandOutcome o = run({"--json", "--quiet", folder.string()}, true);
        // The same scan as JSON lines: a line for each file and one for each
        // folder not read, in the order the scan came to them.
        const CommandOutcome lines_run = run({"--jsonl", "--quiet", folder.string()}, true);
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all);
        fs::permissions(folder, fs::perms::owner_all);

        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_TRUE(std::regex_match(o.err, std::regex(c.quiet_log))) << o.err;
        const auto doc = ordered_json::parse(o.out);
        std::vector<std::string> statuses;
        for (const auto& file : doc.at("files")) statuses.push_back(file.at("status"));
        EXPECT_EQ(statuses, c.statuses);
        std::vector<std::string> unread;
        for (const auto& entry : doc.at("folders_not_read")) {
            EXPECT_EQ(entry.at("reason"), denied);
            const std::string name = entry.at("folder");
            unread.push_back(name == folder.string() ? "" : name);
        }
        EXPECT_EQ(unread, c.folders_not_read);

        EXPECT_EQ(lines_run.status, c.status) << lines_run.err;
        std::vector<std::string> line_statuses;
        std::vector<std::string> lines_unread;
        std::istringstream lines(lines_run.out);
        for (std::string text; std::getline(lines, text);) {
            const auto line = ordered_json::parse(text);
            if (line.contains("folder_not_read")) {
                EXPECT_EQ(line.size(), 2u) << text;
                EXPECT_EQ(line.at("reason"), denied);
                const std::string name = line.at("folder_not_read");
                lines_unread.push_back(name == folder.string() ? "" : name);
            } else {
                line_statuses.push_back(line.at("status"));
            }
        }
        EXPECT_EQ(line_statuses, c.statuses);
        EXPECT_EQ(lines_unread, c.folders_not_read);
    }
}

TEST_F(ScanCommand, BadInputExitsTwoWithPrefixedMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string text;  // the whole of standard error starts with it
    };
    const std::string missing = (dir.path() / "missing").string();
    const std::string text_file = (dir.path() / "readme.txt").string();
    const std::string fifo = (dir.path() / "pipe.wav").string();
    write_text(text_file, "not a recording\n");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write_text(dir.file("lists/blank.txt"), "\n\r\n\n");
    write_text(dir.file("lists/blanks.txt"), " " + folder() + "/x.wav\r\n");
    const std::string prefix = "gapwarden-scan: ";
    const std::string no_path = prefix + "no path given\n";
    const std::string rates = " (a number up to 1000, 29.97DF, 59.94DF or auto)\n";
    const std::vector<Case> cases = {
        {{}, no_path},
        {{""}, no_path},
        // A list of blank lines names no path either, as no argument does.
        {{"--files-from", (dir.path() / "lists/blank.txt").string()}, no_path},
        {{"--null", "--files-from", "-"}, no_path},
        // Blanks are part of a path: three of them name no folder here, and
        // a recording named with a blank after it is not that recording.
        {{"   "}, prefix + messages::FOLDER_NOT_FOUND + "    \n"},
        {{folder() + "/x.wav "}, prefix + messages::FOLDER_NOT_FOUND + " " + folder() + "/x.wav \n"},
        {{"--files-from", (dir.path() / "lists/blanks.txt").string()},
         prefix + messages::FOLDER_NOT_FOUND + " " + " " + folder() + "/x.wav\n"},
        {{missing}, prefix + messages::FOLDER_NOT_FOUND + " " + missing + "\n"},
        // Nothing is scanned when one of several paths is wrong.
        {{folder(), missing}, prefix + messages::FOLDER_NOT_FOUND + " " + missing + "\n"},
        {{text_file}, prefix + "Not a folder or a WAV file: " + text_file + "\n"},
        {{fifo}, prefix + "Not a folder or a WAV file: " + fifo + "\n"},
        {{"--fps", "abc", folder()}, prefix + "invalid frame rate: abc" + rates},
        {{"--fps", "0", folder()}, prefix + "invalid frame rate: 0" + rates},
        {{"--fps=-25", folder()}, prefix + "invalid frame rate: -25" + rates},
        {{"--fps", "inf", folder()}, prefix + "invalid frame rate: inf" + rates},
        {{"--fps", "nan", folder()}, prefix + "invalid frame rate: nan" + rates},
        {{"--fps", "1001", folder()}, prefix + "invalid frame rate: 1001" + rates},
        {{"--fps", "30DF", folder()}, prefix + "invalid frame rate: 30DF" + rates},
        {{"--bogus", folder()}, prefix + "unknown option --bogus\n"},
        {{"-x", folder()}, prefix + "unknown option -x\n"},
        // Every value is one argument, never empty, never another's.
        {{"--fps"}, prefix + "--fps needs a value\n"},
        {{folder(), "--csv"}, prefix + "--csv needs a value\n"},
        {{"--mix=", folder()}, prefix + "--mix is given an empty value\n"},
        {{"--dead-level=", folder()}, prefix + "--dead-level is given an empty value\n"},
        {{"--mix=", "--json", folder()}, prefix + "--mix is given an empty value\n"},
        {{"--csv", "", folder()}, prefix + "--csv is given an empty value\n"},
        {{"--mix", "--json", folder()}, prefix + "invalid --mix: --json (channel numbers such as 1,2, none or auto)\n"},
        {{"--json=yes", folder()}, prefix + "--json takes no value\n"},
        {{"--fps", "25", "--fps=30", folder()}, prefix + "--fps is given more than once\n"},
        // Numbers are decimal; only paths keep blanks at their ends.
        {{"--min-dropout=0x10", folder()}, prefix + "--min-dropout takes a decimal number, not 0x10\n"},
        {{"--dead-level", "-6e1x", folder()}, prefix + "--dead-level takes a decimal number, not -6e1x\n"},
        {{"--jobs", "0x2", folder()}, prefix + "--jobs takes a whole decimal number, not 0x2\n"},
        {{"--jobs", "-1", folder()}, prefix + "--jobs takes a whole decimal number, not -1\n"},
        {{"--jobs", "0", folder()}, prefix + "--jobs must be from 1 to " + std::to_string(MAX_JOBS) + " (not 0)\n"},
        {{"--window-ms", " 10", folder()}, prefix + "--window-ms is given a value with blanks around it: \" 10\"\n"},
        {{"--window-ms", "10 ", folder()}, prefix + "--window-ms is given a value with blanks around it: \"10 \"\n"},
        {{"--fps", "25 ", folder()}, prefix + "--fps is given a value with blanks around it: \"25 \"\n"},
        {{"--mix", "1,2,2", folder()}, prefix + "invalid --mix: 1,2,2 (channel numbers such as 1,2, none or auto)\n"},
        // The detection settings, each refused outside its range by name.
        {{"--dead-level", "-130", folder()}, prefix + "--dead-level must be from -120 to 0 dBFS (not -130)\n"},
        {{"--mix-level=3", folder()}, prefix + "--mix-level must be from -120 to 0 dBFS (not 3)\n"},
        {{"--min-dropout", "0.01", folder()}, prefix + "--min-dropout must be from 0.02 to 3600 s (not 0.01)\n"},
        {{"--window-ms", "0", folder()}, prefix + "--window-ms must be from 1 to 1000 ms (not 0)\n"},
        {{"--unused-percent", "120", folder()}, prefix + "--unused-percent must be from 0 to 100 % (not 120)\n"},
        {{"--mix", "0,1", folder()}, prefix + "invalid --mix: 0,1 (channel numbers such as 1,2, none or auto)\n"},
        {{"--files-from", missing}, prefix + "cannot read the path list " + missing + ": No such file or directory\n"},
        {{"--files-from", folder()}, prefix + "cannot read the path list " + folder() + ": Is a directory\n"},
        {{"--json", "--jsonl", folder()}, prefix + "--json and --jsonl both write to standard output; choose one.\n"},
        {{"--jsonl", "--csv", "-", folder()},
         prefix + "--jsonl and --csv - both write to standard output; choose one.\n"},
        {{"--json", "--csv", "/dev/stdout", folder()},
         prefix + "--json and --csv /dev/stdout both write to standard output; choose one.\n"},
        // A name from outside cannot steer the terminal or add a line.
        {{missing + "\x1b[2J\nx"}, prefix + messages::FOLDER_NOT_FOUND + " " + missing + "\\x1b[2J\\nx\n"},
        {{"--files-from", missing + "\t"},
         prefix + "cannot read the path list " + missing + "\\t: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        const auto o = run(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err.substr(0, c.text.size()), c.text);
        EXPECT_EQ(o.out, "");
    }
}

// An iXML the parser refuses leaves the default track names, and the log
// says so after the file's verdict, with the parser's reason, as the JSON's
// ixml_problem does; a document that parses gets no such line.
TEST(ScanCommandMetadata, RefusedIxmlSaysWhy) {
    struct Case {
        const char* what;
        std::string ixml;
        std::string line;  // "" for none
    };
    const std::string names =
        "<TRACK_LIST><TRACK><NAME>Mix</NAME></TRACK><TRACK><NAME>Boom</NAME></TRACK></TRACK_LIST>";
    const Case cases[] = {
        {"a document that parses", "<BWFXML>" + names + "</BWFXML>", ""},
        {"a raw ESC in a name", "<BWFXML><TRACK_LIST><TRACK><NAME>Bo\x1bom</NAME></TRACK></TRACK_LIST></BWFXML>",
         "  ! iXML could not be read: not well-formed (invalid token) at line 1"},
        {"an escaped ESC", "<BWFXML><TRACK_LIST><TRACK><NAME>Bo&#27;om</NAME></TRACK></TRACK_LIST></BWFXML>",
         "  ! iXML could not be read: reference to invalid character number at line 1"},
        {"an element left open", "<BWFXML>\n" + names + "\n", "  ! iXML could not be read: no element found at line 3"},
        {"a NUL inside", "<BWFXML>"s + '\0' + names + "</BWFXML>",
         "  ! iXML could not be read: a NUL byte inside the document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WavSpec spec;
        spec.after_data.push_back(ixml_chunk(c.ixml));
        write_wav(dir.file("x.wav"), spec,
                  Samples::zeros(9600, 3).tone(0, 0, 9600, 0.5, 1000.0, 48000).tone(2, 0, 9600, 0.25, 500.0, 48000));
        const auto o = run({"--json", (dir.path() / "x.wav").string()});
        EXPECT_EQ(o.status, 0) << o.err;
        const std::string verdict = "   x.wav \u2014 OK\n";
        const std::size_t at = o.err.find(verdict);
        ASSERT_NE(at, std::string::npos) << o.err;
        const std::string after = o.err.substr(at + verdict.size());
        const ordered_json file = ordered_json::parse(o.out).at("files")[0];
        if (c.line.empty()) {
            EXPECT_EQ(o.err.find("iXML could not be read"), std::string::npos) << o.err;
            EXPECT_TRUE(file.at("ixml_problem").is_null());
        } else {
            EXPECT_EQ(after.substr(0, after.find('\n')), c.line) << o.err;
            EXPECT_EQ(file.at("track_names"), (ordered_json{"Ch 1", "Ch 2", "Ch 3"}));
            // The JSON gives the same reason.
            EXPECT_EQ("  ! iXML could not be read: " + file.at("ixml_problem").get<std::string>(), c.line);
        }
    }
}

// A tuned scan says its rule at the start of the log and in every JSON
// report, and finds what the standard rule does not: a 0.2 s hit.
TEST(ScanCommandDetection, TunedRuleInTheLogAndTheJson) {
    TempDir dir;
    Samples take = Samples::zeros(96000, 3).tone(0, 0, 96000, 0.5, 1000.0, 48000).tone(2, 0, 96000, 0.25, 500.0, 48000);
    take.silence(2, 48000, 9600);
    write_wav(dir.file("hit.wav"), WavSpec{}, take);
    const auto standard = run({"--json", dir.path().string()});
    EXPECT_EQ(standard.status, 0) << standard.err;
    EXPECT_EQ(standard.err.find("Detection:"), std::string::npos);

    const auto tuned =
        run({"--json", "--dead-level", "-66", "--min-dropout", "0.15", "--mix", "auto", dir.path().string()});
    EXPECT_EQ(tuned.status, 1) << tuned.err;
    EXPECT_EQ(tuned.err.rfind("Detection: input \u2264 \u221266 dBFS for \u2265 0.15 s while the channels named as "
                              "the mix (else, where tracks are named, the loudest other input; else 1,2) > "
                              "\u221260 dBFS\n",
                              0),
              0u)
        << tuned.err;
    const auto doc = ordered_json::parse(tuned.out);
    EXPECT_EQ(doc.at("detection"), (ordered_json{{"dead_level_db", -66.0},
                                                 {"mix_level_db", -60.0},
                                                 {"min_dropout_sec", 0.15},
                                                 {"window_ms", 20.0},
                                                 {"unused_percent", 95.0},
                                                 {"clip_run", 3.0},
                                                 {"mix", "auto"},
                                                 {"clipping", true},
                                                 {"write_gaps", true},
                                                 {"held_samples", true}}));
    EXPECT_EQ(doc["files"][0]["dropouts"].size(), 1u);
}

// A name is outside input: the log shows it escaped on its own line, the
// reports keep it exactly.
TEST(ScanCommandNames, ControlCharactersEscapedInTheLogKeptInTheReports) {
    TempDir dir;
    const std::string rel = "day\t1/a\x1b[2J\n   forged.wav \u2014 OK\x1b]0;title\x07.wav";
    const std::string shown = "day\\t1/a\\x1b[2J\\n   forged.wav \u2014 OK\\x1b]0;title\\x07.wav";
    WavSpec spec;
    spec.before_fmt.push_back(ixml_chunk(ixml_with_tracks({"MixL", "MixR", "Boom"})));
    write_wav(dir.file(rel), spec, dropout_take(3));

    const auto log = run({dir.path().string()});
    EXPECT_EQ(log.status, 1) << log.err;
    EXPECT_NE(log.err.find("\n!! " + shown + " \u2014 1 dropout(s) found\n"), std::string::npos) << log.err;
    EXPECT_EQ(log.err.find('\x1b'), std::string::npos) << log.err;
    EXPECT_EQ(log.err.find('\t'), std::string::npos) << log.err;
    EXPECT_EQ(log.err.find('\x07'), std::string::npos) << log.err;

    const auto json = run({"--json", "--quiet", dir.path().string()});
    EXPECT_EQ(json.status, 1) << json.err;
    const auto doc = ordered_json::parse(json.out);
    ASSERT_EQ(doc.at("files").size(), 1u);
    EXPECT_EQ(doc["files"][0].at("file"), rel);

    const auto csv = run({"--csv", "-", "--quiet", dir.path().string()});
    EXPECT_EQ(csv.status, 1) << csv.err;
    EXPECT_NE(csv.out.find("\"" + rel + "\""), std::string::npos) << csv.out;
}

// A report target that must not or cannot be written stops the command
// before the scan, with the recording or folder untouched.
TEST_F(ScanCommand, CsvTargetRefusedBeforeScanning) {
    const fs::path recording = dir.path() / "day1" / "A001.WAV";
    const std::string before = read_all(recording);
    const fs::path disguised = dir.path() / "copy.csv";
    fs::copy_file(recording, disguised);
    struct Case {
        std::string target;
        std::string text;
    };
    const std::vector<Case> cases = {
        {recording.string(),
         "gapwarden-scan: Export failed: " + recording.string() + " is a recording; choose another name.\n"},
        {disguised.string(),
         "gapwarden-scan: Export failed: " + disguised.string() + " is a recording; choose another name.\n"},
        {(dir.path() / "day1").string(),
         "gapwarden-scan: Export failed: " + (dir.path() / "day1").string() + ": Is a directory\n"},
        // A name cannot steer the terminal or forge a line of its own.
        {(dir.path() / "\x1b]0;x\x07\nA.wav").string(),
         "gapwarden-scan: Export failed: " + (dir.path()).string() +
             "/\\x1b]0;x\\x07\\nA.wav is a recording; choose another name.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto o = run({"--csv", c.target, folder()});
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, c.text) << "nothing scanned, nothing else said";
        EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(read_all(recording), before);
    EXPECT_EQ(read_all(disguised), before);
}

// Several paths, single files, path lists: which files are scanned, in which
// order, under which names. Run from inside the folder, so names are short.
TEST_F(ScanCommand, PathsFilesAndLists) {
    write_text(dir.file("lists/two.txt"), "day1\n\nx.wav\r\n");
    write_text(dir.file("lists/one.txt"), "day1\n");
    write_text(dir.file("lists/nul.txt"), "x.wav\0\0day1/Take.Wav"s);
    write_text(dir.file("lists/nul-ended.txt"), "day1\0"s);
    write_clean_take(dir.file("card /a.wav"));
    write_clean_take(dir.file("card/b.wav"));
    write_clean_take(dir.file("-q.wav"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {"one folder: names relative to it", {"day1"}, "", 1, {"A001.WAV"}},
        {"several paths: argument order, each name after its path",
         {"x.wav", "day1", "notes.wav"},
         "",
         3,
         {"x.wav", "day1/A001.WAV", "notes.wav"}},
        {"a file in any letter case, named alone", {"day1/Take.Wav"}, "", 0, {"Take.Wav"}},
        {"a folder and a file in it", {"day1", "day1/Take.Wav"}, "", 1, {"day1/A001.WAV", "day1/Take.Wav"}},
        {"path list with blank lines and CRLF", {"--files-from", "lists/two.txt"}, "", 1, {"day1/A001.WAV", "x.wav"}},
        {"a list of one path is one path", {"--files-from", "lists/one.txt"}, "", 1, {"A001.WAV"}},
        {"standard input after the arguments",
         {"x.wav", "--files-from", "-"},
         "day1/Take.Wav\n",
         0,
         {"x.wav", "day1/Take.Wav"}},
        {"a folder named with a blank at the end, not the one without", {"card "}, "", 0, {"a.wav"}},
        {"a listed path keeps its blanks", {"--files-from", "-"}, "card \n", 0, {"a.wav"}},
        {"NUL-separated list, empty records passed over",
         {"-0", "--files-from", "lists/nul.txt"},
         "",
         0,
         {"x.wav", "day1/Take.Wav"}},
        {"NUL-ended list on standard input", {"--null", "--files-from", "-"}, "card \0"s, 0, {"a.wav"}},
        {"a NUL-ended list of one path", {"--null", "--files-from", "lists/nul-ended.txt"}, "", 1, {"A001.WAV"}},
        // An option takes one value: the paths after it are paths, after the
        // arguments the lists' paths.
        {"a list, then a path", {"--files-from", "lists/one.txt", "x.wav"}, "", 1, {"x.wav", "day1/A001.WAV"}},
        {"a list after =, then a path", {"--files-from=lists/one.txt", "x.wav"}, "", 1, {"x.wav", "day1/A001.WAV"}},
        {"two lists",
         {"--files-from", "lists/one.txt", "--files-from=-", "x.wav"},
         "day1/Take.Wav\n",
         1,
         {"x.wav", "day1/A001.WAV", "day1/Take.Wav"}},
        {"a value that starts with a dash", {"--dead-level", "-66", "--mix-level=-60", "x.wav"}, "", 0, {"x.wav"}},
        {"flags run together", {"-q0", "--files-from", "lists/nul-ended.txt"}, "", 1, {"A001.WAV"}},
        {"a path that looks like an option, after --", {"--", "-q.wav", "x.wav"}, "", 0, {"-q.wav", "x.wav"}},
        {"non-drop said outright", {"--fps", "29.97NDF", "x.wav"}, "", 0, {"x.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--json", "-q"});
        const auto o = run(Invocation{args, c.input, dir.path()});
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(json_files(o.out), c.files) << o.out;
        // -q is --quiet: no scan log, only what went wrong.
        EXPECT_EQ(o.err.find("Scanning at"), std::string::npos) << o.err;
    }
}

TEST_F(ScanCommand, JsonLinesOnePerFileWithItsPath) {
    const auto lines_run = run({"--jsonl", folder()});
    const auto doc_run = run({"--json", folder()});
    EXPECT_EQ(lines_run.status, 3) << "notes.wav is not checked\n" << lines_run.err;
    const auto doc = ordered_json::parse(doc_run.out);
    std::istringstream lines(lines_run.out);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(count, doc["files"].size()) << line;
        ordered_json object = ordered_json::parse(line);
        const std::string rel = object.at("file");
        SCOPED_TRACE(rel);
        EXPECT_EQ(fs::path(object.at("path").get<std::string>()), dir.path() / rel);
        object.erase("path");
        EXPECT_EQ(object.at("format_version"), doc.at("format_version"));
        EXPECT_EQ(object.at("detection"), doc.at("detection"));
        object.erase("format_version");
        object.erase("detection");
        EXPECT_EQ(object, doc["files"][count]) << "the same object as in --json";
        ++count;
    }
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(lines_run.out.back(), '\n');
}

// A file's report reaches a pipe when the file is done, not when the scan
// ends: its line with --jsonl, the document's head and its object with
// --json. The second recording here is long enough that the command is still
// reading it when the first file's report must already be there.
TEST_F(ScanCommand, JsonReportsAreWrittenAsEachFileFinishes) {
    TempDir batch;
    write_wav(batch.file("a.wav"), WavSpec{}, Samples::zeros(960, 2));
    write_sixty_silent_hours(batch.file("b.wav"));  // still being read when a.wav is done
    struct Case {
        const char* option;
        // The first file as the received text gives it, once it is all there.
        std::function<std::optional<ordered_json>(const std::string&)> first_file;
    };
    const Case cases[] = {
        {"--jsonl",
         [](const std::string& text) -> std::optional<ordered_json> {
             const auto end = text.find('\n');
             if (end == std::string::npos) return std::nullopt;
             return ordered_json::parse(text.substr(0, end));
         }},
        {"--json",
         [](const std::string& text) -> std::optional<ordered_json> {
             // The document so far, closed after its first file.
             const ordered_json document = ordered_json::parse(text + "],\"folders_not_read\":[]}", nullptr, false);
             if (document.is_discarded() || document.at("files").empty()) return std::nullopt;
             return document.at("files").front();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        int out = -1;
        const pid_t pid = start_piped({c.option, batch.path().string()}, out);
        ASSERT_GE(pid, 0);
        std::string received;
        std::optional<ordered_json> first;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!first && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
            first = c.first_file(received);
        }
        int raw = 0;
        const bool still_scanning = ::waitpid(pid, &raw, WNOHANG) == 0;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &raw, 0);
        ::close(out);

        ASSERT_TRUE(first.has_value()) << "no complete first file within a minute: " << received;
        EXPECT_TRUE(still_scanning) << "the first file came only as the command ended";
        EXPECT_EQ(first->at("file"), "a.wav");
    }
}

TEST_F(ScanCommand, VersionAndUsage) {
    for (const char* flag : {"--version", "-V"}) {
        SCOPED_TRACE(flag);
        const auto o = run({flag});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, std::string("gapwarden-scan ") + VERSION + "\n");
    }
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: gapwarden-scan [OPTIONS] PATH...\n", 0), 0u) << help.out;
}

// The help is wrapped to the terminal's width, 80 columns when it is not
// on a terminal, and says the same at any width: every option, each
// description whole.
TEST(ScanCommandHelp, WrappedToTheTerminalsWidth) {
    const auto widest = [](const std::string& text) {
        std::size_t widest_line = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::size_t columns = 0;
            for (const char c : line)
                if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
            widest_line = std::max(widest_line, columns);
        }
        return widest_line;
    };
    // The words of the text in order, whatever the line breaks.
    const auto words = [](const std::string& text) {
        std::vector<std::string> all;
        std::istringstream in(text);
        for (std::string word; in >> word;) all.push_back(word);
        return all;
    };
    const auto in_a_file = run({"--help"});
    EXPECT_EQ(in_a_file.status, 0);
    EXPECT_LE(widest(in_a_file.out), 80u) << in_a_file.out;
    EXPECT_GT(widest(in_a_file.out), 70u) << "the width is used" << in_a_file.out;
    for (const std::string option : {"--fps", "--files-from", "--mix", "--audacity-labels", "-V,--version"})
        EXPECT_NE(in_a_file.out.find("\n  " + option + " "), std::string::npos) << option;
    for (const unsigned short columns : {std::uint16_t{60}, std::uint16_t{132}}) {
        SCOPED_TRACE(columns);
        const auto on_terminal = run_on_terminal({"--help"}, {}, columns);
        EXPECT_EQ(on_terminal.status, 0);
        EXPECT_LE(widest(on_terminal.out), columns) << on_terminal.out;
        EXPECT_GT(widest(on_terminal.out), columns - 12u) << on_terminal.out;
        EXPECT_EQ(words(on_terminal.out), words(in_a_file.out));
    }
}

// Colours and the progress line on a terminal, unless NO_COLOR (set and not
// empty) or TERM=dumb asks for plain text.
TEST_F(ScanCommand, TerminalColoursAndProgressOnlyWhenWanted) {
    struct Case {
        std::vector<std::string> env;
        bool escapes;
    };
    const std::vector<Case> cases = {
        {{}, true},
        {{"NO_COLOR=1"}, false},
        {{"NO_COLOR="}, true},
        {{"TERM=dumb"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.empty() ? std::string("TERM=xterm") : c.env[0]);
        const auto o = run_on_terminal({(dir.path() / "day1").string()}, c.env);
        EXPECT_EQ(o.status, 1) << o.out;
        EXPECT_NE(o.out.find("!! A001.WAV"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find('\x1b') != std::string::npos, c.escapes) << o.out;
    }
}

// Standard output as a report's destination: a report that could not be
// written is a failure (exit 2) with the reason, never a silent success. A
// closed or read-only standard output is found before the scan: the log
// says nothing else. A report saved to a file is unharmed by a closed one.
TEST(ScanCommandOutput, ReportThatCannotBeWrittenExitsTwo) {
    TempDir dir;
    write_clean_take(dir.file("x.wav"));
    const std::string prefix = "gapwarden-scan: could not write the report to standard output: ";
    const std::string full = prefix + std::generic_category().message(ENOSPC) + "\n";
    const std::string closed = prefix + std::generic_category().message(EBADF) + "\n";
    struct Case {
        std::vector<std::string> args;
        std::string redirect;
        int status;
        std::string err;
    };
    std::vector<Case> cases;
    for (const std::vector<std::string>& report :
         std::vector<std::vector<std::string>>{{"--json"}, {"--jsonl"}, {"--csv", "-"}}) {
        std::vector<std::string> quiet = report;
        quiet.push_back("-q");
        cases.push_back({quiet, ">/dev/full", 2, full});
        cases.push_back({report, ">&-", 2, closed});
        cases.push_back({report, "1</dev/null", 2, closed});
    }
    cases.push_back({{"-q", "--csv", (dir.path() / "report.csv").string()}, ">&-", 0, ""});
    // A closed descriptor named as a file is refused the same; /dev/null,
    // which keeps its place, must not take the report.
    cases.push_back({{"--csv", "/dev/stdout"}, ">&-", 2, closed});
    cases.push_back({{"--csv", "/dev/stderr"}, "2>&-", 2, ""});  // no standard error to tell it on
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown + c.redirect);
        std::vector<std::string> args = c.args;
        args.push_back(dir.path().string());
        const auto o = run_redirected(args, c.redirect);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, c.err);
    }
    EXPECT_EQ(read_all(dir.path() / "report.csv"), "file,channel,track_name,start_tc,end_tc,duration_sec\r\n");
}

// A reader that goes away on purpose (| head -1) ends the command as SIGPIPE
// ends a pipeline's writer, quietly, also when the caller ignores SIGPIPE
// (the command then ends itself by it). Each take's line is longer than a
// pipe holds, so the second cannot have been written whole before head left.
TEST(ScanCommandOutput, ReaderThatLeavesEndsTheCommandAsAPipeWould) {
    TempDir dir;
    const std::string long_name(100'000, 'n');
    WavSpec spec;
    spec.before_fmt.push_back(ixml_chunk(ixml_with_tracks({long_name, long_name})));
    write_wav(dir.file("a.wav"), spec, Samples::zeros(960, 2));
    write_wav(dir.file("b.wav"), spec, Samples::zeros(960, 2));
    for (const char* before : {"", "trap '' PIPE; "}) {
        SCOPED_TRACE(before);
        const auto o = run_redirected({"-q", "--jsonl", dir.path().string()}, "| head -1", before);
        EXPECT_EQ(o.status, 128 + SIGPIPE);
        EXPECT_EQ(o.err, "") << "no message for a reader that left";
        ASSERT_FALSE(o.out.empty());
        EXPECT_EQ(ordered_json::parse(o.out).at("file"), "a.wav");
    }
}

// --csv with a name for one of the command's own open files: written
// through it, into a pipe as into a file, appended to a log opened for
// appending and never replacing what the shell opened.
TEST(ScanCommandOutput, CsvToTheCommandsOwnOutputs) {
    TempDir dir;
    WavSpec spec;
    spec.before_fmt.push_back(ixml_chunk(ixml_with_tracks({"MixL", "MixR", "Boom"})));
    write_wav(dir.file("in/A001.WAV"), spec, dropout_take(3));
    const std::string csv =
        "file,channel,track_name,start_tc,end_tc,duration_sec\r\n"
        "A001.WAV,Ch 3,Boom,00:00:00:08,00:00:01:07,1.0\r\n";
    write_text(dir.file("log"), "old\n");
    struct Case {
        const char* target;
        std::string redirect;
        std::string out;   // what reached the pipe's reader
        const char* file;  // a file the report went into, or nullptr
        std::string in_file;
    };
    const std::vector<Case> cases = {
        {"/dev/stdout", "| cat", csv, nullptr, ""},          {"/dev/stderr", "2>&1 | cat", csv, nullptr, ""},
        {"/dev/fd/3", "3>&1 | cat", csv, nullptr, ""},       {"/proc/self/fd/1", "| cat", csv, nullptr, ""},
        {"/dev/stdout", ">> log", "", "log", "old\n" + csv}, {"/dev/stdout", "> fresh", "", "fresh", csv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.redirect);
        const auto o = run_redirected({"-q", "--csv", c.target, "in"}, c.redirect, "", dir.path());
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, c.out);
        if (c.file) {
            EXPECT_EQ(read_all(dir.path() / c.file), c.in_file);
        }
    }
    // A process substitution is a pipe the shell hands over as /dev/fd/N.
    const auto o = run_redirected({"-q", "in", "--csv"}, ">(cat > substituted)", "", dir.path());
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(read_all(dir.path() / "substituted"), csv);
}

// A target the user may not write is refused before the scan: the log shows
// nothing else, and what was there stays as it was. A file the user may
// write in a closed folder is written in place.
TEST_F(ScanCommand, UnwritableCsvTargetFoundBeforeScanning) {
    const fs::path closed = dir.path() / "closed";
    fs::create_directory(closed);
    write_text(closed / "locked.csv", "old\r\n");
    write_text(closed / "open.csv", "old\r\n");
    fs::permissions(closed / "locked.csv", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(closed / "open.csv",
                    fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string denied = std::generic_category().message(EACCES);
    struct Case {
        const char* name;
        int status;
        std::string err;   // for 2, the whole of standard error
        std::string left;  // the file afterwards ("" when it must not exist)
    };
    const std::vector<Case> cases = {
        {"new.csv", 2, "gapwarden-scan: Export failed: " + (closed / "new.csv").string() + ": " + denied + "\n", ""},
        {"locked.csv", 2, "gapwarden-scan: Export failed: " + (closed / "locked.csv").string() + ": " + denied + "\n",
         "old\r\n"},
        {"open.csv", 3, "",
         "file,channel,track_name,start_tc,end_tc,duration_sec\r\n"
         "day1/A001.WAV,Ch 3,Boom,10:00:00:08,10:00:01:08,1.0\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = run({"--csv", (closed / c.name).string(), folder()}, true);
        EXPECT_EQ(o.status, c.status) << o.err;
        if (c.status == 2) {
            EXPECT_EQ(o.err, c.err) << "nothing scanned, nothing else said";
        }
        if (c.left.empty())
            EXPECT_FALSE(fs::exists(closed / c.name));
        else
            EXPECT_EQ(read_all(closed / c.name), c.left);
    }
    fs::permissions(closed, fs::perms::owner_all);
}

// A folder on a file system mounted read-only refuses even root. The mount
// is made in a private mount namespace of the command's own, so nothing of
// it is left behind.
TEST_F(ScanCommand, CsvTargetOnReadOnlyFileSystemFoundBeforeScanning) {
    const fs::path mount_point = dir.path() / "ro";
    fs::create_directory(mount_point);
    if (std::system(("unshare -Urm sh -c " + quoted("mount -t tmpfs -o ro none " + quoted(mount_point.string())) +
                     " 2>/dev/null")
                        .c_str()) != 0)
        GTEST_SKIP() << "this system allows no private mount namespace";
    const fs::path target = mount_point / "report.csv";
    const auto o = run_command(
        "/usr/bin/unshare", {"-Urm", "sh", "-c", "mount -t tmpfs -o ro none \"$1\" && exec \"$0\" --csv \"$2\" \"$3\"",
                             GAPWARDEN_SCAN_COMMAND, mount_point.string(), target.string(), folder()});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "gapwarden-scan: Export failed: " + target.string() + ": " +
                         std::generic_category().message(EROFS) + "\n");
}

// CSV and JSON shown on a terminal show names' control characters escaped,
// so that a name cannot set the terminal's title, clear the screen or end
// a line; through a pipe or into a file they stay as they are.
TEST(ScanCommandNames, ReportsOnATerminalShowNamesEscaped) {
    TempDir dir;
    // The controls, and a right-to-left override and an isolate, which turn
    // the rest of a name around on the screen.
    const std::string rel = "a\x1b]0;title\x07\xc2\x9d\x7f\xe2\x80\xaevaw\xe2\x81\xa6.wav";
    write_wav(dir.file(rel), WavSpec{}, dropout_take(3));
    const std::string csv_row = "a\\x1b]0;title\\x07\\xc2\\x9d\\x7f\\xe2\\x80\\xaevaw\\xe2\\x81\\xa6.wav,Ch 3,";
    const std::string json_name = "a\\u001b]0;title\\u0007\\u009d\\u007f\\u202evaw\\u2066.wav";
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {{"--csv", "-"}, csv_row},        {{"--csv", "/dev/stdout"}, csv_row},
        {{"--csv", "/dev/tty"}, csv_row}, {{"--json"}, json_name},
        {{"--jsonl"}, json_name},
    };
    for (const auto& c : cases) {
        std::string shown_args;
        for (const auto& a : c.args) shown_args += a + " ";
        SCOPED_TRACE(shown_args);
        std::vector<std::string> args = c.args;
        args.push_back(dir.path().string());
        // No colours: the only escapes then are the reports' own.
        const auto o = run_on_terminal(args, {"NO_COLOR=1"});
        EXPECT_EQ(o.status, 1) << o.out;
        EXPECT_NE(o.out.find(c.shown), std::string::npos) << o.out;
        for (const char* raw : {"\x1b", "\x07", "\xc2\x9d", "\x7f", "\xe2\x80\xae", "\xe2\x81\xa6"})
            EXPECT_EQ(o.out.find(raw), std::string::npos) << "a raw control character reached the terminal";
    }
    const auto piped = run({"--jsonl", "-q", dir.path().string()});
    EXPECT_EQ(ordered_json::parse(piped.out).at("file"), rel);
    EXPECT_NE(piped.out.find("\xc2\x9d\x7f"), std::string::npos) << "kept as it is in a pipe";
}

// The progress line fits the terminal's width, however long the names, so
// that it is redrawn in place instead of wrapping onto new lines; the
// figure stays in view.
TEST(ScanCommandTerminal, ProgressLineFitsTheTerminal) {
    TempDir dir;
    for (const char* name : {"a", "b"})
        write_clean_take(dir.file(std::string(name) + std::string(60, 'x') + "\u00e9\u6f22.wav"));
    const unsigned short columns = 40;
    const auto o = run_on_terminal({"--jobs", "1", dir.path().string()}, {}, columns);
    EXPECT_EQ(o.status, 0) << o.out;
    // Each drawing of the progress line starts with CR and erase-line; it
    // goes on until the next CR, escape or line end.
    const std::string draw = "\r\x1b[K";
    std::size_t drawn = 0, cut = 0;
    for (std::size_t at = o.out.find(draw); at != std::string::npos; at = o.out.find(draw, at + 1)) {
        const std::size_t begin = at + draw.size();
        const std::string text = o.out.substr(begin, o.out.find_first_of("\r\n\x1b", begin) - begin);
        if (text.empty()) continue;  // the line erased
        ++drawn;
        std::size_t width = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if ((byte & 0xC0) == 0x80) continue;
            width += byte >= 0xE3 && byte <= 0xE9 ? 2 : 1;  // CJK ideographs are two columns wide
        }
        EXPECT_LT(width, columns) << text;
        // Before the analysis gives a figure the label is drawn alone.
        if (text.find("\u2026") != std::string::npos && text.find('%') != std::string::npos) {
            ++cut;
            EXPECT_TRUE(std::regex_search(text, std::regex("\u2026 +[0-9]+%$"))) << "the figure stays: " << text;
        }
    }
    EXPECT_GT(drawn, 0u) << o.out;
    EXPECT_GT(cut, 0u) << "no name with a figure was long enough to be cut:\n" << o.out;
}

// SIGINT and SIGTERM stop a scan between two files' output: the JSON lines
// written are whole, no report is left half-saved, and the command ends by
// the signal, which a shell shows as 130 or 143.
TEST(ScanCommandSignals, StoppedScanEndsByTheSignalWithWholeLines) {
    TempDir batch;
    write_wav(batch.file("a.wav"), WavSpec{}, Samples::zeros(960, 2));
    write_sixty_silent_hours(batch.file("b.wav"));  // still being read when the signal comes
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        const std::string report = (batch.path() / "report.csv").string();
        int out = -1;
        const pid_t pid = start_piped({"--jsonl", "--csv", report, batch.path().string()}, out);
        ASSERT_GE(pid, 0);
        std::string received;
        bool signalled = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!signalled && received.find('\n') != std::string::npos) {
                ::kill(pid, signal_number);
                signalled = true;
            }
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n <= 0) break;  // the command has ended
            received.append(buffer, static_cast<std::size_t>(n));
        }
        ::kill(pid, SIGKILL);  // in case it did not stop
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        ::close(out);

        EXPECT_TRUE(signalled) << "no line before the deadline: " << received;
        ASSERT_TRUE(WIFSIGNALED(raw));
        EXPECT_EQ(WTERMSIG(raw), signal_number);
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back(), '\n');
        EXPECT_EQ(received.find('\n'), received.size() - 1) << "one line, for a.wav only";
        EXPECT_EQ(ordered_json::parse(received).at("file"), "a.wav");
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(batch.path())) left.push_back(entry.path().filename());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"a.wav", "b.wav"})) << "no report, no temporary file";
    }
}

#else
TEST(ScanCommand, NotBuilt) { GTEST_SKIP() << "gapwarden-scan is not part of this build"; }
#endif

}  // namespace
}  // namespace gapwarden
