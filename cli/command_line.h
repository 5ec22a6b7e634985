// The command line read by the rules scripts expect of a command: each
// option's value is exactly one argument, and the help fits the terminal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace gapwarden {

// The arguments after the program's name, checked against the options of
// app and made plain for it (each value attached as --name=value), or what
// is wrong with them, in the command's own words:
// - an option that takes a value takes the next argument whatever it is
//   (--csv -, --dead-level -66), or what follows its =; an empty value, a
//   missing one and a value for a flag are refused;
// - an option given twice is refused, except one bound to a list
//   (--files-from), which may be repeated and takes one value each time;
// - a number is decimal (0x10 is refused), and only a path (an option whose
//   value is a FILE or a DIR) may start or end with a blank;
// - everything else, and everything after --, is a PATH.
struct CheckedArguments {
    std::vector<std::string> arguments;  // in order, for CLI::App::parse
    std::optional<std::string> problem;
};
CheckedArguments check_arguments(const CLI::App& app, const std::vector<std::string>& arguments);

// The width the help is wrapped to: the terminal's on standard output, 80
// when it is not a terminal.
std::size_t help_width();

// The help as the command shows it: the description and every option's
// text wrapped to width, each option's text in a column of its own, the
// positional PATH shown as PATH... under "Arguments:".
class WrappedHelp : public CLI::Formatter {
public:
    WrappedHelp(std::size_t width, std::string usage) : width_(width), usage_(std::move(usage)) {}

    // The usage leads, then the description.
    std::string make_usage(const CLI::App*, std::string) const override { return {}; }
    std::string make_description(const CLI::App* app) const override;
    std::string make_positionals(const CLI::App* app) const override;
    std::string make_option(const CLI::Option* opt, bool is_positional) const override;

private:
    std::size_t width_;
    std::string usage_;
};

// text wrapped at blanks into lines of at most width columns, every line
// after the first starting with indent blanks; a word longer than a line
// stands alone.
std::string wrap_text(const std::string& text, std::size_t width, std::size_t indent, std::size_t first_used = 0);

}  // namespace gapwarden
