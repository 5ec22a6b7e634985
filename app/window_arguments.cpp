// Reading the window's command line.
#include "app/window_arguments.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QGuiApplication>

#include "analysis/text/version.h"

namespace gapwarden {

namespace {

// The options QGuiApplication and QApplication read themselves, hidden from
// the help: with a value, and without.
const char* const QT_OPTIONS_WITH_VALUE[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qmljsdebugger", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",      "style",
    "stylesheet"};
// Listed apart because these take no value: registered with one, -reverse would swallow the folder
// that follows it.
const char* const QT_FLAGS[] = {"reverse", "widgetcount", "nograb", "dograb"};

// An empty value_name makes the option a plain flag; any other text makes the parser expect a
// value after it. Hiding affects the help text and not the parsing, so these options are still
// recognised.
QCommandLineOption hidden(const QString& name, const QString& value_name = {}) {
    QCommandLineOption option(name, QString(), value_name);
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

// The window's own options and Qt's, hidden ones included.
struct WindowOptions {
    QCommandLineParser parser;
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this help and exit.")};
    const QCommandLineOption version{{QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Print the program's name and version and exit.")};
    // -V as gapwarden-scan spells it; -v, the older spelling, still works.
    const QCommandLineOption version_alias = hidden(QStringLiteral("v"));
    std::vector<QCommandLineOption> with_value, flags;

    WindowOptions();
    // Qt's options as given, to be handed on to the application object.
    std::vector<std::string> qt_options() const;
};

WindowOptions::WindowOptions() {
    parser.setApplicationDescription(QStringLiteral(
        "Finds microphone dropouts in multichannel WAV recordings: stretches of at least 0.3 s in which an "
        "input falls to near digital silence while the mix on channels 1-2 still carries sound. Opens the "
        "window; gapwarden-scan does the same scan from a terminal."));
    // Qt's options are single words after one dash (-platform), not letters
    // run together.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(version_alias);
    for (const char* name : QT_OPTIONS_WITH_VALUE) {
        with_value.push_back(hidden(QString::fromLatin1(name), QStringLiteral("value")));
        parser.addOption(with_value.back());
    }
    for (const char* name : QT_FLAGS) {
        flags.push_back(hidden(QString::fromLatin1(name)));
        parser.addOption(flags.back());
    }
    parser.addPositionalArgument(
        QStringLiteral("FOLDER"),
        QStringLiteral("Folder of recordings to put in the folder field; after --, it may start with a dash."),
        QStringLiteral("[--] [FOLDER]"));
}

std::vector<std::string> WindowOptions::qt_options() const {
    std::vector<std::string> given;
    for (const QCommandLineOption& option : with_value) {
        if (!parser.isSet(option)) continue;
        given.push_back("-" + option.names().front().toStdString());
        given.push_back(parser.value(option).toLocal8Bit().toStdString());
    }
    for (const QCommandLineOption& option : flags)
        if (parser.isSet(option)) given.push_back("-" + option.names().front().toStdString());
    return given;
}

// The help text, its usage naming the program as the man page does: the
// parser names it after an application object's first argument, and there
// is none yet.
QString help_text(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    const qsizetype options_at = text.indexOf(QStringLiteral(" [options]"));
    if (options_at >= 0) text.replace(0, options_at, QStringLiteral("Usage: gapwarden"));
    return text;
}

WindowArguments answer(WindowArguments::Action action, const QString& text) {
    WindowArguments read;
    read.action = action;
    read.text = text;
    return read;
}

}  // namespace

WindowArguments read_window_arguments(const QStringList& arguments) {
    WindowOptions options;
    QCommandLineParser& parser = options.parser;
    const QString usage_hint = QStringLiteral("Run gapwarden --help for the options.\n");
    if (!parser.parse(arguments))
        return answer(WindowArguments::Action::refuse,
                      QStringLiteral("gapwarden: ") + parser.errorText() + QLatin1Char('\n') + usage_hint);
    if (parser.isSet(options.help)) return answer(WindowArguments::Action::show_help, help_text(parser));
    if (parser.isSet(options.version) || parser.isSet(options.version_alias))
        return answer(WindowArguments::Action::show_version,
                      QStringLiteral("gapwarden ") + QString::fromLatin1(VERSION) + QLatin1Char('\n'));
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return answer(WindowArguments::Action::refuse,
                      QStringLiteral("gapwarden: one folder at most, not %1\n").arg(positional.size()) + usage_hint);
    WindowArguments read;
    if (!positional.isEmpty()) read.folder = positional.front();
    read.qt_options = options.qt_options();
    return read;
}

// The application name comes from window_class, so the name set here and the class reported to
// other callers cannot drift apart.
void set_application_identity() {
    QGuiApplication::setOrganizationName(QStringLiteral("Gapwarden"));
    QGuiApplication::setApplicationName(window_class());
    // Ties the window to its installed desktop entry, whose icon Wayland
    // desktops show for it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.gapwarden.gapwarden"));
}

QString window_class() { return QStringLiteral("Gapwarden"); }

}  // namespace gapwarden
