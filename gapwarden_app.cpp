// Gapwarden: finds microphone dropouts in multichannel field recordings.
#include <QApplication>

#include "dropout_app.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Gapwarden"));
    // Ties the window to its installed desktop entry, whose icon Wayland
    // desktops show for it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.gapwarden.gapwarden"));
    gapwarden::DropoutApp window;
    window.show();
    return QApplication::exec();
}
