// Font substitutes and the named fonts.
#include "app/fonts.h"

namespace gapwarden {

// Registers Liberation faces as Qt's substitutes for two families and builds fonts that request
// those families by name.
void install_font_substitutes() {
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
}

QFont arial(int points, bool bold) {
    QFont font(QStringLiteral("Arial"), points, bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont courier_new(int points) {
    QFont font(QStringLiteral("Courier New"), points);
    // The hint guides Qt's matching when the named family is not available.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

}  // namespace gapwarden
