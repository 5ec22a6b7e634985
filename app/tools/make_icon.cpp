// Draws the application icon from the logo: make_icon OUTPUT.png [SIZE]
// Run once when the logo changes; the PNGs are kept in assets/: the 256 px
// gapwarden_icon.png, and the smaller sizes the desktop's icon theme takes
// as assets/hicolor/NxN/apps/gapwarden.png (N = 16 22 24 32 48 64 128).
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "app/logo.h"

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc < 2) return 2;
    const int size = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 256;
    if (size <= 0) return 2;

    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(size / double(gapwarden::LOGO_SIZE), size / double(gapwarden::LOGO_SIZE));
    gapwarden::paint_logo(painter);
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
