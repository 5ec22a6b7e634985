// Checking the arguments before CLI11 binds them, and the wrapped help.
#include "cli/command_line.h"

#include <unistd.h>

#include <sys/ioctl.h>

namespace gapwarden {

namespace {

// Columns a text takes, counting each UTF-8 character once.
std::size_t columns_of(const std::string& text) {
    std::size_t columns = 0;
    // A UTF-8 continuation byte has the form 10xxxxxx, so it is the one kind that gives 0x80 under
    // the mask 0xC0. "é" is two bytes and counts as one column.
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
    return columns;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// [+-] digits [. digits] or [+-] . digits, then [e [+-] digits]; for a whole
// number, [+-] digits only (no sign for an unsigned one).
bool is_decimal(const std::string& text, bool whole, bool sign_allowed) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (!sign_allowed) return false;
        ++i;
    }
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "+"
    // are refused.
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    // For a whole number the point is left unread, and the check at the end then refuses "1.5".
    if (!whole && i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (!whole && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
        // An exponent mark must be followed by a digit: "1e" and "1e+" are refused.
        if (exponent_digits == 0) return false;
    }
    // Whatever the steps above did not consume makes the text no number. For "0x10" the reading
    // stops at the x with i at 1 of 4.
    return i == text.size();
}

// The longest name an option is known by, with its dashes.
std::string name_of(const CLI::Option& option) {
    // Whichever spelling was typed, an option gets one name here, used both in the messages about
    // its value and in the checked list.
    if (!option.get_lnames().empty()) return "--" + option.get_lnames().front();
    if (!option.get_snames().empty()) return "-" + option.get_snames().front();
    return option.get_name();
}

bool is_flag(const CLI::Option& option) { return option.get_expected_max() == 0; }

// A list option (--files-from) may be given again; any other only once.
bool is_repeatable(const CLI::Option& option) { return option.get_items_expected_max() > 1; }

// A value that names a file or a folder is taken as it is, blanks and all.
bool takes_a_path(const CLI::Option& option) {
    // The decision rests on the capitals FILE or DIR in the option's help text, so rewording that
    // text also changes how its value is checked.
    const std::string& text = option.get_option_text();
    return text.find("FILE") != std::string::npos || text.find("DIR") != std::string::npos;
}

// What is wrong with value as option's, or "".
std::string value_problem(const CLI::Option& option, const std::string& value) {
    const std::string name = name_of(option);
    // Must come first: front() and back() below are undefined on an empty string, and an empty
    // path is refused too.
    if (value.empty()) return name + " is given an empty value";
    if (takes_a_path(option)) return {};
    if (is_blank(value.front()) || is_blank(value.back()))
        return name + " is given a value with blanks around it: \"" + value + "\"";
    const std::string type = option.get_type_name();
    const bool whole = type == "INT" || type == "UINT";
    // The type name picks the rule: "-66" passes for INT but not for UINT, which refuses "+5" as
    // well. Any other type name gets no number check.
    if ((whole || type == "FLOAT" || type == "NUMBER") && !is_decimal(value, whole, type != "UINT"))
        return name + (whole ? " takes a whole decimal number, not " : " takes a decimal number, not ") + value;
    return {};
}

// The option of app called name (with its dashes), not a positional.
const CLI::Option* option_named(const CLI::App& app, const std::string& name) {
    const CLI::Option* option = app.get_option_no_throw(name);
    return option != nullptr && option->nonpositional() ? option : nullptr;
}

// Keeps count of the options given once only.
class Occurrences {
public:
    // Whether option may be given now, counting it.
    bool take(const CLI::Option& option) {
        // Flags and list options are let through without being recorded, so they may come any
        // number of times.
        if (is_repeatable(option) || is_flag(option)) return true;
        for (const CLI::Option* seen : seen_)
            if (seen == &option) return false;
        // Options are told apart by address, so a short and a long spelling of the same option
        // count as one.
        seen_.push_back(&option);
        return true;
    }

private:
    std::vector<const CLI::Option*> seen_;
};

// Reads the arguments one at a time into the checked list; each step gives
// what is wrong, or "".
class ArgumentReader {
public:
    ArgumentReader(const CLI::App& app, const std::vector<std::string>& arguments, CheckedArguments& checked)
        : app_(app), arguments_(arguments), checked_(checked) {}

    // Every argument, the paths put after "--" at the end.
    std::string read_all() {
        // Paths may stand between options. They are collected here and added last, in the order
        // given.
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < arguments_.size(); ++i) {
            const std::string& argument = arguments_[i];
            // Only the first "--" ends the options; a later one is copied with the rest as a path.
            if (argument == "--") {
                paths.insert(paths.end(), arguments_.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments_.end());
                break;
            }
            // An empty argument and a lone "-" count as paths here. A "-" meant as an option's
            // value never gets this far, since the option has already consumed it.
            if (argument.size() < 2 || argument[0] != '-') {
                paths.push_back(argument);
                continue;
            }
            // Both readers take i by reference and move it onto a value they consume, so the
            // loop's own step then passes over that value.
            std::string problem = argument[1] == '-' ? long_option(i) : short_options(i);
            if (!problem.empty()) return problem;
        }
        // The "--" put in front keeps a path that starts with a dash from being parsed as an
        // option.
        if (!paths.empty()) {
            checked_.arguments.push_back("--");
            checked_.arguments.insert(checked_.arguments.end(), paths.begin(), paths.end());
        }
        return {};
    }

private:
    // Adds option's value, or says what is wrong with it.
    std::string add_value(const CLI::Option& option, const std::string& value) {
        if (const std::string problem = value_problem(option, value); !problem.empty()) return problem;
        if (!occurrences_.take(option)) return name_of(option) + " is given more than once";
        // Attaching the value keeps one that starts with a dash from looking like an option:
        // "--dead-level" and "-66" become "--dead-level=-66".
        checked_.arguments.push_back(name_of(option) + "=" + value);
        return {};
    }

    // --name, --name=value, --name value
    std::string long_option(std::size_t& i) {
        const std::string& argument = arguments_[i];
        // Only the first = separates, so "--csv=a=b" has the value "a=b". Without one, equals is
        // npos and substr gives the whole argument as the name.
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const CLI::Option* option = option_named(app_, name);
        if (option == nullptr) return "unknown option " + name;
        if (is_flag(*option)) {
            if (equals != std::string::npos) return name + " takes no value";
            checked_.arguments.push_back(name_of(*option));
            return {};
        }
        if (equals != std::string::npos) return add_value(*option, argument.substr(equals + 1));
        if (i + 1 < arguments_.size()) return add_value(*option, arguments_[++i]);
        return name + " needs a value";
    }

    // -q, -0q: letters run together; one that takes a value takes the rest
    // of the argument, or the next one.
    std::string short_options(std::size_t& i) {
        const std::string argument = arguments_[i];
        // Flags let the loop go on to the next letter; the first letter that takes a value ends
        // it, as the rest of the argument belongs to that value.
        for (std::size_t k = 1; k < argument.size(); ++k) {
            const std::string name = std::string("-") + argument[k];
            const CLI::Option* option = option_named(app_, name);
            if (option == nullptr) return "unknown option " + name;
            if (is_flag(*option)) {
                checked_.arguments.push_back(name_of(*option));
                continue;
            }
            if (k + 1 < argument.size()) return add_value(*option, argument.substr(k + 1));
            if (i + 1 < arguments_.size()) return add_value(*option, arguments_[++i]);
            return name + " needs a value";
        }
        return {};
    }

    // These are references, so the app, the arguments and the result must outlive the reader.
    const CLI::App& app_;
    const std::vector<std::string>& arguments_;
    CheckedArguments& checked_;
    Occurrences occurrences_;
};

}  // namespace

CheckedArguments check_arguments(const CLI::App& app, const std::vector<std::string>& arguments) {
    CheckedArguments checked;
    std::string problem = ArgumentReader(app, arguments, checked).read_all();
    if (!problem.empty()) {
        checked.problem = std::move(problem);
        // Drops the options already accepted before the problem, so the caller never gets half a
        // command line.
        checked.arguments.clear();
    }
    return checked;
}

std::size_t help_width() {
    winsize size{};
    // A terminal that reports fewer than 40 columns, or 0, is treated like none and gets 80.
    if (::isatty(STDOUT_FILENO) == 1 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40)
        return size.ws_col;
    return 80;
}

std::string wrap_text(const std::string& text, std::size_t width, std::size_t indent, std::size_t first_used) {
    std::string out;
    // Columns taken on the current line, starting with what the caller has already put there.
    std::size_t used = first_used;
    bool line_has_word = false;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\n') {
            out += '\n';
            used = 0;
            line_has_word = false;
            ++i;
            continue;
        }
        // Blanks are dropped here and one is written between words, so runs of them collapse.
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
        const std::string word = text.substr(i, end - i);
        const std::size_t word_columns = columns_of(word);
        // The first word on a line never breaks, which lets an overlong word stand alone. With
        // width 10 and indent 2, "alpha beta gamma" fills 5 + 1 + 4 = 10 columns, then breaks
        // before "gamma", which ends at column 7.
        if (line_has_word && used + 1 + word_columns > width) {
            out += '\n' + std::string(indent, ' ');
            used = indent;
            line_has_word = false;
        } else if (!line_has_word && used < indent && !out.empty() && out.back() == '\n') {
            // After a line break in the text itself, the indent waits until a word follows, so
            // empty lines carry no trailing blanks.
            out += std::string(indent, ' ');
            used = indent;
        }
        if (line_has_word) {
            out += ' ';
            ++used;
        }
        out += word;
        used += word_columns;
        line_has_word = true;
        i = end;
    }
    return out;
}

std::string WrappedHelp::make_description(const CLI::App* app) const {
    // The usage first, as every command's help starts.
    const std::string description = app->get_description();
    // The usage is put out as it was given, unwrapped, so it has to bring its own line breaks.
    if (description.empty()) return usage_;
    return usage_ + wrap_text(description, width_, 0) + "\n\n";
}

std::string WrappedHelp::make_positionals(const CLI::App* app) const {
    std::string out;
    for (const CLI::Option* option : app->get_options([](const CLI::Option* o) { return o->get_positional(); }))
        out += make_option(option, true);
    // The heading appears only if there is a positional to list.
    return out.empty() ? out : "Arguments:\n" + out;
}

std::string WrappedHelp::make_option(const CLI::Option* opt, bool is_positional) const {
    constexpr std::size_t COLUMN = 26;
    std::string left = "  ";
    if (is_positional) {
        left += opt->get_name() + (opt->get_items_expected_max() > 1 ? "..." : "");
    } else {
        left += make_option_name(opt, false);
        const std::string& text = opt->get_option_text();
        if (!text.empty()) left += " " + text;
    }
    const std::string description = opt->get_description();
    std::string out = left;
    std::size_t used = columns_of(left);
    // At least two blanks must separate the name from its text: 24 columns still fit, 25 move the
    // text to the next line. This also keeps the unsigned subtraction below from wrapping around.
    if (used + 2 > COLUMN) {
        out += "\n";
        used = 0;
    }
    out += std::string(COLUMN - used, ' ');
    // The text starts at COLUMN, so that much of the first line is counted as used; a width of 80
    // leaves 54 columns for it.
    return out + wrap_text(description, width_, COLUMN, COLUMN) + "\n";
}

}  // namespace gapwarden
