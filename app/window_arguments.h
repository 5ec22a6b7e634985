// The window's command line: --help, --version and a folder to scan.
#pragma once

#include <string>
#include <vector>

#include <QString>
#include <QStringList>

namespace gapwarden {

// What the window's command line asks for. Read before the application
// object exists, since that needs a display: --help, --version and a wrong
// option are answered on a server or over ssh too.
struct WindowArguments {
    enum class Action { open_window, show_help, show_version, refuse };
    Action action = Action::open_window;
    // The help or version text for standard output, or the error (with a
    // hint at --help) for standard error; each ends with a line break.
    QString text;
    // FOLDER, or empty; after "--" it may start with a dash.
    QString folder;
    // Qt's own options (-platform NAME, -style NAME, -reverse, ...) as given,
    // for the application object, which reads them itself.
    std::vector<std::string> qt_options;
};

// arguments as the program got them, the program's name first.
WindowArguments read_window_arguments(const QStringList& arguments);

// The application's names as the desktop sees them: the organisation and
// application name the settings are kept under, which X11 also gives the
// window as its class (the desktop entry's StartupWMClass), and the desktop
// file name that Wayland desktops tie the window to.
void set_application_identity();
QString window_class();

}  // namespace gapwarden
