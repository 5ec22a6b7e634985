// The CSV dropout report.

#include "analysis/report/csv_report.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "analysis/report/report_save.h"
#include "analysis/wav/file_access.h"
#include "child_process.h"
#include "record_texts.h"
#include "test_files.h"
#include "wav_writer.h"

namespace gapwarden {
namespace {

using namespace gapwarden::test;
namespace fs = std::filesystem;

const std::string HEADER = "file,channel,track_name,start_tc,end_tc,duration_sec\r\n";

std::string csv_of(const std::vector<DropoutRecord>& records, NameText names = NameText::raw) {
    std::ostringstream out;
    write_csv_report(out, records, names);
    return out.str();
}

// The first in a file with a time of day (ten hours) and a track name, the
// second in one with neither.
const std::vector<DropoutRecord> TWO = {
    make_record("day1/A001.WAV", 3, "Boom", 0.32, 1.0, std::uint64_t{48000} * 36000),
    make_record("day1/A002.WAV", 5, "Ch 5", 72.0, 0.52),
};
const std::string TWO_CSV = HEADER +
                            "day1/A001.WAV,Ch 3,Boom,10:00:00:08,10:00:01:08,1.0\r\n"
                            "day1/A002.WAV,Ch 5,Ch 5,00:01:12:00,00:01:12:13,0.52\r\n";

TEST(CsvReport, HeaderAndRowsWithCrLf) { EXPECT_EQ(csv_of(TWO), TWO_CSV); }

TEST(CsvReport, HeaderOnlyWithoutRecords) { EXPECT_EQ(csv_of({}), HEADER); }

TEST(CsvReport, MinimalQuoting) {
    struct Case {
        const char* track_name;
        const char* field;
    };
    const Case cases[] = {
        {"Boom", "Boom"},
        {"Boom, left", "\"Boom, left\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {" spaced ", " spaced "},
        {"semi;colon", "semi;colon"},
        {"", ""},
        {"Se\xC3\xB1or", "Se\xC3\xB1or"},  // UTF-8 as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.track_name);
        DropoutRecord r = TWO[0];
        r.track_name = c.track_name;
        EXPECT_EQ(csv_of({r}), HEADER + "day1/A001.WAV,Ch 3," + c.field + ",10:00:00:08,10:00:01:08,1.0\r\n");
    }
}

// For a terminal every control character of a name is shown escaped, and a
// field is quoted by what it holds once escaped.
TEST(CsvReport, NamesEscapedForATerminal) {
    DropoutRecord r = TWO[0];
    r.file = "day1/\x1b]0;owned\x07.WAV";
    r.track_name = "two\nlines, \x9b";
    const std::string raw = csv_of({r});
    const std::string escaped = csv_of({r}, NameText::escaped);
    EXPECT_NE(raw.find('\x1b'), std::string::npos);
    EXPECT_EQ(escaped.find('\x1b'), std::string::npos) << escaped;
    EXPECT_NE(escaped.find("day1/\\x1b]0;owned\\x07.WAV,"), std::string::npos) << escaped;
    EXPECT_NE(escaped.find(",\"two\\nlines, \\x9b\","), std::string::npos) << escaped;
}

TEST(CsvReport, FileFieldQuotedWhenItHoldsAComma) {
    DropoutRecord r = TWO[0];
    r.file = "day1/Scene 4, take 2.WAV";
    EXPECT_EQ(csv_of({r}), HEADER + "\"day1/Scene 4, take 2.WAV\",Ch 3,Boom,10:00:00:08,10:00:01:08,1.0\r\n");
}

TEST(CsvReport, DurationAsNumberText) {
    struct Case {
        double duration;
        const char* text;
    };
    const Case cases[] = {{0.3, "0.3"}, {2.0, "2.0"}, {0.52, "0.52"}, {12.345, "12.345"}, {60.0, "60.0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const DropoutRecord r = make_record("day1/A001.WAV", 3, "Boom", 0.32, c.duration, std::uint64_t{48000} * 36000);
        EXPECT_EQ(csv_of({r}), HEADER + "day1/A001.WAV,Ch 3,Boom,10:00:00:08," + r.end_tc() + "," + c.text + "\r\n");
    }
}

TEST(SaveCsvReport, WritesWithoutBomAndLeavesNothingBeside) {
    TempDir dir;
    const auto target = dir.path() / "dropout_report.csv";
    save_csv_report(target, TWO);
    EXPECT_EQ(read_all(target), TWO_CSV);  // starts with "file", no byte-order mark
    std::vector<fs::path> entries(fs::directory_iterator(dir.path()), fs::directory_iterator{});
    EXPECT_EQ(entries, std::vector<fs::path>{target});
}

TEST(SaveCsvReport, OverwritesAnExistingReport) {
    TempDir dir;
    const auto target = dir.path() / "report.csv";
    save_csv_report(target, TWO);
    save_csv_report(target, {TWO[1]});
    EXPECT_EQ(read_all(target), HEADER + "day1/A002.WAV,Ch 5,Ch 5,00:01:12:00,00:01:12:13,0.52\r\n");
}

TEST(SaveCsvReport, FailureThrowsSystemError) {
    TempDir dir;
    const auto blocker = dir.path() / "regular.txt";
    write_text(blocker, "a file, not a folder");
    try {
        save_csv_report(blocker / "report.csv", TWO);
        FAIL() << "no error for a target inside a regular file";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()), "");
    }
    EXPECT_EQ(read_all(blocker), "a file, not a folder");
}

fs::file_type type_of(const fs::path& path) { return fs::symlink_status(path).type(); }

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The report saved as a stream: its header, then each row written on its
// own, then the commit.
void stream_csv_report(const fs::path& target, const std::vector<DropoutRecord>& records) {
    ReportStream stream(target);
    const NameText names = stream.to_terminal() ? NameText::escaped : NameText::raw;
    std::ostringstream header;
    write_csv_header(header);
    stream.write(header.str());
    for (const DropoutRecord& record : records) {
        std::ostringstream row;
        write_csv_row(row, record, names);
        stream.write(row.str());
    }
    stream.commit();
}

// The two ways of saving a report: made whole, or streamed a row at a time.
struct Saver {
    const char* name;
    void (*save)(const fs::path& target, const std::vector<DropoutRecord>& records);
};
const Saver SAVERS[] = {
    {"whole", [](const fs::path& t, const std::vector<DropoutRecord>& r) { save_csv_report(t, r); }},
    {"streamed", stream_csv_report},
};

// Whatever a target was, saving either writes the report to where it leads
// or refuses with the chosen name in the message; nothing else is left.
// Streamed, the same.
TEST(SaveCsvReport, EachKindOfTarget) {
    const std::string riff_bytes = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
    const std::string rf64_bytes =
        "RF64\xff\xff\xff\xff"
        "WAVEds64";
    // A file already there under name, and the check that it is still all
    // the folder holds, as it was.
    const auto existing = [](std::string name, std::string bytes) {
        return [=](const fs::path& d) {
            write_text(d / name, bytes);
            return d / name;
        };
    };
    const auto left_alone = [](std::string name, std::string bytes) {
        return [=](const fs::path& d, const fs::path&) {
            EXPECT_EQ(read_all(d / name), bytes);
            EXPECT_EQ(names_in(d), std::vector<std::string>{name});
        };
    };
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path& dir)> make;  // returns the target
        const char* error;                                  // nullptr: saved; otherwise the text after "{target}"
        std::function<void(const fs::path& dir, const fs::path& target)> after;
    };
    const std::vector<Case> cases = {
        {"new file", [](const fs::path& d) { return d / "report.csv"; }, nullptr,
         [](const fs::path& d, const fs::path& t) {
             EXPECT_EQ(read_all(t), TWO_CSV);
             EXPECT_EQ(names_in(d), std::vector<std::string>{"report.csv"});
         }},
        {"recording by name", existing("A002.WAV", riff_bytes), " is a recording; choose another name.",
         left_alone("A002.WAV", riff_bytes)},
        {"new name ending in .Wav", [](const fs::path& d) { return d / "take.Wav"; },
         " is a recording; choose another name.",
         [](const fs::path& d, const fs::path&) { EXPECT_TRUE(names_in(d).empty()); }},
        {"recording by content", existing("report.csv", riff_bytes), " is a recording; choose another name.",
         left_alone("report.csv", riff_bytes)},
        {"RF64 recording by content", existing("take", rf64_bytes), " is a recording; choose another name.",
         left_alone("take", rf64_bytes)},
        {"link to a recording",
         [&](const fs::path& d) {
             write_text(d / "A001.WAV", riff_bytes);
             fs::create_symlink("A001.WAV", d / "report.csv");
             return d / "report.csv";
         },
         " is a recording; choose another name.",
         [&](const fs::path& d, const fs::path&) {
             EXPECT_EQ(read_all(d / "A001.WAV"), riff_bytes);
             EXPECT_EQ(type_of(d / "report.csv"), fs::file_type::symlink);
         }},
        {"/dev/null", [](const fs::path&) { return fs::path("/dev/null"); }, nullptr,
         [](const fs::path& d, const fs::path& t) {
             EXPECT_EQ(type_of(t), fs::file_type::character);
             EXPECT_TRUE(names_in(d).empty());
         }},
        {"/dev/full", [](const fs::path&) { return fs::path("/dev/full"); }, ": No space left on device",
         [](const fs::path& d, const fs::path& t) {
             EXPECT_EQ(type_of(t), fs::file_type::character);
             EXPECT_TRUE(names_in(d).empty());
         }},
        {"link to a report in another folder",
         [](const fs::path& d) {
             fs::create_directory(d / "real");
             write_text(d / "real" / "report.csv", "old report\r\n");
             fs::create_symlink(fs::path("real") / "report.csv", d / "link.csv");
             return d / "link.csv";
         },
         nullptr,
         [](const fs::path& d, const fs::path& t) {
             EXPECT_EQ(type_of(t), fs::file_type::symlink);
             EXPECT_EQ(fs::read_symlink(t), fs::path("real") / "report.csv");
             EXPECT_EQ(read_all(d / "real" / "report.csv"), TWO_CSV);
             EXPECT_EQ(names_in(d), (std::vector<std::string>{"link.csv", "real"}));
             EXPECT_EQ(names_in(d / "real"), std::vector<std::string>{"report.csv"});
         }},
        {"dangling link",
         [](const fs::path& d) {
             fs::create_symlink("new.csv", d / "link.csv");
             return d / "link.csv";
         },
         nullptr,
         [](const fs::path& d, const fs::path& t) {
             EXPECT_EQ(type_of(t), fs::file_type::symlink);
             EXPECT_EQ(read_all(d / "new.csv"), TWO_CSV);
         }},
        {"directory",
         [](const fs::path& d) {
             fs::create_directory(d / "out.csv");
             return d / "out.csv";
         },
         ": Is a directory",
         [](const fs::path& d, const fs::path& t) {
             EXPECT_EQ(type_of(t), fs::file_type::directory);
             EXPECT_TRUE(fs::is_empty(t));
             EXPECT_EQ(names_in(d), std::vector<std::string>{"out.csv"});
         }},
        {"missing folder", [](const fs::path& d) { return d / "gone" / "report.csv"; }, ": No such file or directory",
         [](const fs::path& d, const fs::path&) { EXPECT_TRUE(names_in(d).empty()); }},
    };
    for (const Saver& saver : SAVERS) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(saver.name) + ": " + c.what);
            TempDir dir;
            const fs::path target = c.make(dir.path());
            std::string error;
            try {
                saver.save(target, TWO);
            } catch (const std::exception& e) {
                error = e.what();
            }
            if (c.error)
                EXPECT_EQ(error, target.string() + c.error);
            else
                EXPECT_EQ(error, "");
            c.after(dir.path(), target);
        }
    }
}

// While a streamed report is written, the last one stays in place; one given
// up, or dropped unfinished, leaves it as it was and nothing beside it.
TEST(SaveCsvReport, StreamedReportReplacesTheLastOnlyWhenCommitted) {
    struct Case {
        const char* what;
        void (*end)(ReportStream& stream);
        std::string left;
    };
    const Case cases[] = {
        {"committed", [](ReportStream& stream) { stream.commit(); }, HEADER},
        {"given up", [](ReportStream& stream) { stream.abandon(); }, "old\r\n"},
        {"dropped", [](ReportStream&) {}, "old\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path target = dir.file("report.csv");
        write_text(target, "old\r\n");
        {
            ReportStream stream(target);
            stream.write(HEADER);
            EXPECT_EQ(read_all(target), "old\r\n") << "the last report, while the new one is written";
            EXPECT_EQ(names_in(dir.path()).size(), 2u) << "the new one beside it";
            c.end(stream);
        }
        EXPECT_EQ(read_all(target), c.left);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.csv"});
    }
}

// A report made again as it was leaves its file as it is (the same inode,
// nothing beside it); one that differs anywhere (at the start, past the
// first megabytes, by being longer or shorter) replaces it with every byte.
// Saved whole or streamed alike.
TEST(SaveCsvReport, AReportThatIsThereAlreadyIsLeftAsItIs) {
    std::string big;
    for (std::size_t i = 0; big.size() < (std::size_t{3} << 20); ++i) big += "row " + std::to_string(i) + "\r\n";
    std::string late = big;
    late[late.size() - 1000] = 'X';
    std::string early = big;
    early[0] = 'X';
    const struct Case {
        const char* what;
        std::string old_text;
        std::string new_text;
    } cases[] = {
        {"the same, megabytes of it", big, big},
        {"the same, empty", "", ""},
        {"differs at the start", early, big},
        {"differs past the first megabytes", late, big},
        {"the old one longer", big + "more\r\n", big},
        {"the old one shorter", big.substr(0, big.size() / 2), big},
        {"the old one empty", "", big},
    };
    const auto inode = [](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_ino;
    };
    for (const bool streamed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (streamed ? ", streamed" : ", saved whole"));
            TempDir dir;
            const fs::path target = dir.file("report.csv");
            write_text(target, c.old_text);
            const ino_t before = inode(target);
            constexpr std::size_t PIECE = 100000;
            if (streamed) {
                ReportStream stream(target);
                for (std::size_t at = 0; at < c.new_text.size(); at += PIECE)
                    stream.write(c.new_text.substr(at, PIECE));
                stream.commit();
            } else {
                save_report_written(target, [&](const ReportPut& put, bool) {
                    for (std::size_t at = 0; at < c.new_text.size(); at += PIECE) put(c.new_text.substr(at, PIECE));
                });
            }
            EXPECT_TRUE(read_all(target) == c.new_text);
            EXPECT_EQ(inode(target) == before, c.old_text == c.new_text);
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.csv"});
        }
    }
}

// Pieces of every size, far more than one write gathers, reach the file
// whole and in order, whether they fill the gathering exactly, run past it or
// end short of it; given up, none of them is left anywhere.
TEST(SaveCsvReport, StreamedPiecesOfEverySizeArriveWholeAndInOrder) {
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "given up");
        TempDir dir;
        const fs::path target = dir.file("report.csv");
        write_text(target, "old\r\n");
        std::string expected;
        {
            ReportStream stream(target);
            for (std::size_t i = 0; expected.size() < (std::size_t{600} << 10); ++i) {
                const std::size_t size = (i * 7919) % 70000;  // 0 to past 64 KiB
                const std::string piece(size, static_cast<char>('a' + i % 26));
                stream.write(piece);
                expected += piece;
            }
            if (commit) stream.commit();
        }
        EXPECT_EQ(read_all(target), commit ? expected : "old\r\n");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.csv"});
    }
}

TEST(SaveCsvReport, FifoIsWrittenInPlace) {
    TempDir dir;
    const auto fifo = dir.path() / "pipe.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_all(fifo); });
    EXPECT_NO_THROW(save_csv_report(fifo, TWO));
    reader.join();
    EXPECT_EQ(received, TWO_CSV);
    EXPECT_EQ(type_of(fifo), fs::file_type::fifo);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pipe.csv"});
}

TEST(SaveCsvReport, CheckLooksWithoutWriting) {
    TempDir dir;
    EXPECT_NO_THROW(check_report_target(dir.path() / "report.csv"));
    EXPECT_NO_THROW(check_report_target("/dev/null"));
    EXPECT_THROW(check_report_target(dir.path() / "A001.wav"), CsvTargetRefused);
    EXPECT_THROW(check_report_target(dir.path()), std::system_error);
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// A signal that ends the program half-way through a save takes the
// temporary file with it and leaves the old report as it was. The child
// process is held to a few bytes of file size, so the kernel's signal for
// a file grown too large arrives during the write, as an interrupt would.
TEST(SaveCsvReport, SignalDuringTheSaveLeavesNoTemporaryFile) {
    TempDir dir;
    const auto target = dir.path() / "report.csv";
    write_text(target, "old");
    const pid_t child = ::fork();
    if (child == 0) {
        restore_default_signals();
        const rlimit no_core{0, 0};
        const rlimit tiny{16, 16};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &tiny);
        try {
            save_csv_report(target, TWO);
        } catch (...) {}
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save ended without the signal";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.csv"});
    EXPECT_EQ(read_all(target), "old");
}

// The signal the child raises while its temporary file is being written.
int raised_during_write = 0;
extern "C" void raise_during_write(int) { ::raise(raised_during_write); }
// What the child's own handler, when it has one, saw.
volatile sig_atomic_t own_handler_ran = 0;
extern "C" void own_handler(int) { own_handler_ran = 1; }

// Without any set-up by the program: Ctrl+C, kill and a closed terminal
// during a save remove the temporary file, then take the effect they had
// before (the end of the program, or its own handler); a signal the program
// ignores (as nohup ignores SIGHUP) stays ignored. The signal is raised from
// the handler of the kernel's signal for a file grown too large, so that it
// comes while the temporary file is being written.
TEST(SaveCsvReport, EndingSignalsDuringTheSaveRemoveTheTemporaryFile) {
    enum class Before { end, ignored, own_handler };
    struct Case {
        int signal_number;
        Before before;
        const char* what;
    };
    const Case cases[] = {
        {SIGINT, Before::end, "SIGINT ends the program"},
        {SIGTERM, Before::end, "SIGTERM ends the program"},
        {SIGHUP, Before::end, "SIGHUP ends the program"},
        {SIGHUP, Before::ignored, "SIGHUP ignored, as under nohup"},
        {SIGTERM, Before::own_handler, "the program's own SIGTERM handler"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto target = dir.path() / "report.csv";
        write_text(target, "old");
        const pid_t child = ::fork();
        if (child == 0) {
            restore_default_signals();
            const rlimit no_core{0, 0};
            const rlimit tiny{16, 16};
            ::setrlimit(RLIMIT_CORE, &no_core);
            raised_during_write = c.signal_number;
            ::signal(SIGXFSZ, raise_during_write);
            if (c.before == Before::ignored) ::signal(c.signal_number, SIG_IGN);
            if (c.before == Before::own_handler) ::signal(c.signal_number, own_handler);
            ::setrlimit(RLIMIT_FSIZE, &tiny);
            int code = 10;  // the save failed, as a write past the limit must
            try {
                save_csv_report(target, TWO);
                code = 11;
            } catch (...) {}
            // After the save the signal has its old effect again.
            struct sigaction now {};
            ::sigaction(c.signal_number, nullptr, &now);
            const bool restored = c.before == Before::ignored       ? now.sa_handler == SIG_IGN
                                  : c.before == Before::own_handler ? now.sa_handler == own_handler
                                                                    : now.sa_handler == SIG_DFL;
            if (!restored) code = 12;
            if (c.before == Before::own_handler && !own_handler_ran) code = 13;
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.before == Before::end) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "the save ended without the signal";
            EXPECT_EQ(WTERMSIG(status), c.signal_number);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 10) << "11: saved past the limit, 12: the signal not put back, "
                                                  "13: the program's handler not run";
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.csv"});
        EXPECT_EQ(read_all(target), "old");
    }
}

// Saves side by side each note their temporary file: a signal while two
// are in progress removes both (and leaves the file of one already done),
// and the signals' old effects come back only when the last save is done,
// in whichever order they end.
TEST(SaveCsvReport, SavesSideBySideEachRemovedOnASignal) {
    struct Case {
        bool signal_while_saving;
        bool first_ends_first;
        const char* what;
    };
    const Case cases[] = {
        {true, true, "SIGTERM while two saves are in progress"},
        {false, true, "the first save ends first"},
        {false, false, "the second save ends first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto done = dir.path() / "done.tmp";
        const auto first = dir.path() / "first.tmp";
        const auto second = dir.path() / "second.tmp";
        for (const auto& path : {done, first, second}) write_text(path, "part");
        const pid_t child = ::fork();
        if (child == 0) {
            restore_default_signals();
            const auto handler = [] {
                struct sigaction now {};
                ::sigaction(SIGTERM, nullptr, &now);
                return now.sa_handler;
            };
            { UnfinishedFileGuard finished(done); }
            auto one = std::make_unique<UnfinishedFileGuard>(first);
            auto two = std::make_unique<UnfinishedFileGuard>();
            two->note(second);
            if (c.signal_while_saving) ::raise(SIGTERM);
            (c.first_ends_first ? one : two).reset();
            if (handler() == SIG_DFL) ::_exit(12);  // given back while a save was in progress
            (c.first_ends_first ? two : one).reset();
            ::_exit(handler() == SIG_DFL ? 10 : 13);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.signal_while_saving) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "the signal did not end the program";
            EXPECT_EQ(WTERMSIG(status), SIGTERM);
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"done.tmp"});
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 10) << "12: the signal given back too early, 13: not given back";
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"done.tmp", "first.tmp", "second.tmp"}));
        }
    }
}

// A name for one of the program's own open files (/dev/stdout, /dev/fd/N)
// is written through that descriptor: into a pipe, which its link's text
// ("pipe:[N]") names no file for; at the end of a file opened for
// appending; never replacing the file. Another process's pipe is opened by
// its /proc name. A descriptor not open for writing is refused before
// anything is written.
TEST(SaveCsvReport, OwnDescriptorsAreWrittenThrough) {
    TempDir dir;
    const auto through = [](int fd) { return fs::path("/dev/fd") / std::to_string(fd); };
    {
        SCOPED_TRACE("pipe");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        EXPECT_NO_THROW(save_csv_report(through(fds[1]), TWO));
        ::close(fds[1]);
        std::string received;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
        EXPECT_EQ(received, TWO_CSV);
    }
    {
        SCOPED_TRACE("another process's pipe, opened by its /proc name");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::pause();  // holds the pipe open until killed
            ::_exit(0);
        }
        const fs::path name = fs::path("/proc") / std::to_string(holder) / "fd" / std::to_string(fds[1]);
        std::string error;
        try {
            save_csv_report(name, TWO);
        } catch (const std::exception& e) {
            error = e.what();
        }
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ::close(fds[1]);
        std::string received;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
        EXPECT_EQ(error, "");
        EXPECT_EQ(received, TWO_CSV);
    }
    {
        SCOPED_TRACE("file opened for appending");
        const auto log = dir.path() / "log";
        write_text(log, "old\n");
        struct stat before {};
        ASSERT_EQ(::stat(log.c_str(), &before), 0);
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        EXPECT_NO_THROW(save_csv_report(fs::path("/proc/self/fd") / std::to_string(fd), TWO));
        ::close(fd);
        EXPECT_EQ(read_all(log), "old\n" + TWO_CSV);
        struct stat st {};
        ::stat(log.c_str(), &st);
        EXPECT_EQ(st.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"log"});
    }
    {
        SCOPED_TRACE("open only for reading");
        const auto text = dir.path() / "text";
        write_text(text, "kept");
        const int fd = ::open(text.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::string error;
        try {
            check_report_target(through(fd));
        } catch (const std::system_error& e) {
            error = e.what();
        }
        ::close(fd);
        EXPECT_EQ(error, through(fd).string() + ": " + std::generic_category().message(EBADF));
        EXPECT_EQ(read_all(text), "kept");
    }
    {
        SCOPED_TRACE("a recording held open");
        const auto take = dir.path() / "take";
        const std::string riff = std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
        write_text(take, riff);
        const int fd = ::open(take.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_THROW(save_csv_report(through(fd), TWO), ReportTargetRefused);
        ::close(fd);
        EXPECT_EQ(read_all(take), riff);
    }
}

// A report shown on a terminal has its names' control characters escaped as
// the log shows them; one written into a FIFO keeps them.
TEST(SaveCsvReport, NamesEscapedOnlyOnATerminal) {
    DropoutRecord named = TWO[0];
    named.file = "a\x1b]0;title\x07.WAV";
    const std::string row_raw = "a\x1b]0;title\x07.WAV,Ch 3,Boom,10:00:00:08,10:00:01:08,1.0\r\n";
    const std::string row_shown = "a\\x1b]0;title\\x07.WAV,Ch 3,Boom,10:00:00:08,10:00:01:08,1.0\r\n";
    {
        SCOPED_TRACE("terminal");
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios raw_mode{};
        ::tcgetattr(slave, &raw_mode);
        ::cfmakeraw(&raw_mode);
        ::tcsetattr(slave, TCSANOW, &raw_mode);  // bytes through as they are
        char name[256];
        ASSERT_EQ(::ttyname_r(slave, name, sizeof name), 0);
        EXPECT_NO_THROW(save_csv_report(name, {named}));
        std::string received;
        char buffer[4096];
        while (received.size() < HEADER.size() + row_shown.size()) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(slave);
        ::close(master);
        EXPECT_EQ(received, HEADER + row_shown);
    }
    {
        SCOPED_TRACE("FIFO");
        TempDir dir;
        const auto fifo = dir.path() / "pipe.csv";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::string received;
        std::thread reader([&] { received = read_all(fifo); });
        EXPECT_NO_THROW(save_csv_report(fifo, {named}));
        reader.join();
        EXPECT_EQ(received, HEADER + row_raw);
    }
}

// Whether a target can be written is told before anything is: a folder the
// user may not write into, unless a file there may be written in place, and
// a device the user may not write.
TEST(SaveCsvReport, CheckFindsTargetsTheUserMayNotWrite) {
    TempDir dir;
    const fs::path closed = dir.path() / "closed";
    fs::create_directory(closed);
    write_text(closed / "locked.csv", "old");
    write_text(closed / "open.csv", "old");
    fs::permissions(closed / "locked.csv", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(closed / "open.csv",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read | fs::perms::others_write);
    fs::permissions(closed,
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(dir.path() / "open");
    fs::permissions(dir.path() / "open", fs::perms::all);
    const fs::path device = dir.path() / "device";
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);  // /dev/null, for root only
    const std::string denied = ": " + std::generic_category().message(EACCES);
    struct Case {
        fs::path target;
        std::string said;  // after the target's name, or "fine"
    };
    const std::vector<Case> cases = {
        {closed / "new.csv", denied},
        {closed / "locked.csv", denied},
        {closed / "open.csv", "fine"},
        {device, denied},
        {dir.path() / "open" / "new.csv", "fine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string());
        const ChildOutcome outcome = run_in_child([&] {
            if (!become_ordinary_user()) return std::string("cannot become an ordinary user");
            try {
                check_report_target(c.target);
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            return std::string("fine");
        });
        EXPECT_TRUE(outcome.exited_normally);
        EXPECT_EQ(outcome.output, c.said == "fine" ? c.said : c.target.string() + c.said);
    }
    EXPECT_EQ(read_all(closed / "locked.csv"), "old");
    EXPECT_FALSE(fs::exists(closed / "new.csv"));
    fs::permissions(closed, fs::perms::owner_all);
}

// Saves as an ordinary user in a child process (root writes anywhere) and
// returns the error text, or "saved".
std::string save_as_ordinary_user(const fs::path& target, const Saver& saver) {
    const ChildOutcome outcome = run_in_child([&] {
        if (!become_ordinary_user()) return std::string("cannot become an ordinary user");
        try {
            saver.save(target, TWO);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("saved");
    });
    EXPECT_TRUE(outcome.exited_normally);
    return outcome.output;
}

// A folder the user cannot write to: a report there that the user may write
// is updated in place; one the user may not write is left as it was, and the
// error names it, not a temporary file.
TEST(SaveCsvReport, ReadOnlyFolder) {
    struct Case {
        fs::perms file_perms;
        std::string said;  // after the target's name, or "saved"
        std::string left;
    };
    const std::vector<Case> cases = {
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
             fs::perms::others_read | fs::perms::others_write,
         "saved", TWO_CSV},
        {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ": Permission denied", "old\r\n"},
    };
    for (const Saver& saver : SAVERS) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(saver.name) + ": " + c.said);
            TempDir dir;
            const auto target = dir.path() / "report.csv";
            write_text(target, "old\r\n");
            fs::permissions(target, c.file_perms);
            fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
            const std::string said = save_as_ordinary_user(target, saver);
            EXPECT_EQ(said, c.said == "saved" ? c.said : target.string() + c.said);
            EXPECT_EQ(read_all(target), c.left);
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.csv"});
            fs::permissions(dir.path(), fs::perms::owner_all);
        }
    }
}

}  // namespace
}  // namespace gapwarden
