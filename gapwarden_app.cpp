// Gapwarden: finds microphone dropouts in multichannel field recordings.
#include <cstdio>
#include <cstring>
#include <memory>

#include <QApplication>
#include <QSettings>

#include "dropout_app.h"
#include "version.h"

int main(int argc, char* argv[]) {
    // Answered before the window system is touched, so it works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("gapwarden %s\n", gapwarden::VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Gapwarden"));
    QApplication::setApplicationName(QStringLiteral("Gapwarden"));
    // Ties the window to its installed desktop entry, whose icon Wayland
    // desktops show for it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.gapwarden.gapwarden"));
    gapwarden::DropoutApp window;
    window.remember_in(std::make_unique<QSettings>());
    // A folder named on the command line wins over the remembered one.
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].startsWith(QLatin1Char('-'))) {
            window.set_folder_text(arguments[i]);
            break;
        }
    }
    window.show();
    return QApplication::exec();
}
