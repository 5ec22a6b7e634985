// Running a program through /bin/sh with its output in files.
#include "command_run.h"

#include <cstdlib>

#include <sys/wait.h>

#include "test_files.h"
#include "wav_writer.h"

namespace gapwarden::test {

// Puts the program and its arguments together as one shell line, runs it with std::system and
// reads back what it wrote. The three stream files live in a temporary folder that goes away on
// return, after both outputs have been read into the outcome.
CommandOutcome run_command(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                           const std::string& prefix) {
    TempDir io;
    write_text(io.path() / "in", input);
    // The prefix stays unquoted so that the shell interprets it; the redirections at the end then
    // apply to the last command, the program.
    std::string line = prefix + quoted(program);
    for (const auto& a : args) line.append(" ").append(quoted(a));
    line.append(" <").append(quoted((io.path() / "in").string()));
    line.append(" >").append(quoted((io.path() / "out").string()));
    line.append(" 2>").append(quoted((io.path() / "err").string()));
    const int raw = std::system(line.c_str());
    CommandOutcome o;
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.out = read_all(io.path() / "out");
    o.err = read_all(io.path() / "err");
    return o;
}

}  // namespace gapwarden::test
