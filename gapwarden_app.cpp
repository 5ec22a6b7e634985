// Gapwarden: finds microphone dropouts in multichannel field recordings.
#include <QApplication>

#include "dropout_app.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Gapwarden"));
    gapwarden::DropoutApp window;
    window.show();
    return QApplication::exec();
}
