// Gapwarden: finds microphone dropouts in multichannel field recordings.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QSettings>

#include "app/dropout_app.h"
#include "app/window_arguments.h"

int main(int argc, char* argv[]) {
    // Read before the window system is touched, so that --help, --version
    // and a wrong option are answered without a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const gapwarden::WindowArguments read = gapwarden::read_window_arguments(arguments);
    using Action = gapwarden::WindowArguments::Action;
    switch (read.action) {
        case Action::show_help:
        case Action::show_version: std::fputs(read.text.toLocal8Bit().constData(), stdout); return 0;
        case Action::refuse: std::fputs(read.text.toLocal8Bit().constData(), stderr); return 2;
        case Action::open_window: break;
    }
    // Qt sees only its own options: a folder after "--" that starts with a
    // dash is not taken for one of them.
    std::vector<std::string> qt_words = read.qt_options;
    std::vector<char*> qt_argv{argv[0]};
    for (std::string& word : qt_words) qt_argv.push_back(word.data());
    qt_argv.push_back(nullptr);
    int qt_argc = static_cast<int>(qt_argv.size()) - 1;
    QApplication app(qt_argc, qt_argv.data());
    gapwarden::set_application_identity();
    gapwarden::DropoutApp window;
    window.remember_in(std::make_unique<QSettings>());
    // A folder named on the command line wins over the remembered one.
    if (!read.folder.isEmpty()) window.set_folder_text(read.folder);
    window.show();
    return QApplication::exec();
}
