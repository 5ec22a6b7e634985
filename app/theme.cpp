// The theme's style sheets and palette.
#include "app/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "app/palette.h"

namespace gapwarden {

// Colours the window by two routes: a palette for the whole application, followed by widgets that
// Fusion draws alone, and style sheet strings that callers set on single widgets.
// select_base_style installs the style and then the palette, and has to run before the first
// themed widget is made. The two paint functions each change one role in a widget's own palette,
// so both can be used on the same label. The style sheet functions keep no state: they fill
// numbered placeholders with colours from app/palette.h and return the text.
void select_base_style() {
    // The name is compared without regard to case, so a style that is already Fusion is not
    // replaced by a second one. QApplication takes ownership of the style it is given.
    if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Set after the style, because changing the application's style can put the palette back to
    // other colours. It is set even when the style was left as it was.
    QApplication::setPalette(theme_palette());
}

QPalette theme_palette() {
    QPalette p;
    // Writes the colour to all groups first and to the Disabled group second; the other way round,
    // the disabled colour would be overwritten. Without a disabled colour the normal one serves
    // for both: disabled Text turns TEXT_DIM, while Link stays ACCENT_HOVER.
    const auto set = [&](QPalette::ColorRole role, const char* normal, const char* disabled = nullptr) {
        p.setColor(QPalette::All, role, gapwarden::colour(normal));
        p.setColor(QPalette::Disabled, role, gapwarden::colour(disabled ? disabled : normal));
    };
    set(QPalette::Window, PANEL_BG);
    set(QPalette::WindowText, TEXT_MAIN, TEXT_DIM);
    set(QPalette::Base, FIELD_BG, PANEL_BG);
    set(QPalette::AlternateBase, ROW_B);
    set(QPalette::Text, TEXT_MAIN, TEXT_DIM);
    set(QPalette::PlaceholderText, TEXT_DIM);
    set(QPalette::Button, HEADER_BG);
    set(QPalette::ButtonText, TEXT_MAIN, TEXT_DIM);
    set(QPalette::BrightText, WHITE);
    set(QPalette::Highlight, ACCENT, BORDER);
    set(QPalette::HighlightedText, WHITE, TEXT_DIM);
    set(QPalette::ToolTipBase, HEADER_BG);
    set(QPalette::ToolTipText, TEXT_MAIN);
    set(QPalette::Link, ACCENT_HOVER);
    set(QPalette::LinkVisited, ACCENT);
    // Fusion's bevels, frames and scroll-bar troughs.
    set(QPalette::Light, BORDER);
    set(QPalette::Midlight, HEADER_BG);
    set(QPalette::Mid, BORDER);
    set(QPalette::Dark, DARK_BG);
    set(QPalette::Shadow, DARK_BG);
    return p;
}

// Changes a copy of the widget's present palette, so a text colour set earlier by paint_text is
// kept. The parameter hides the function of the same name, hence the namespace in the call.
void paint_background(QWidget* widget, const char* colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, gapwarden::colour(colour));
    widget->setPalette(palette);
    // A plain child widget does not fill its own background; without this the parent's colour
    // would show through.
    widget->setAutoFillBackground(true);
}

// WindowText is the role a QLabel draws its text in. It can be called again to recolour a label,
// as the scan summary does for each outcome.
void paint_text(QWidget* widget, const char* colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, gapwarden::colour(colour));
    widget->setPalette(palette);
}

// Each arg call fills the lowest numbers left, so the chain must keep its order: two colours,
// vertical padding (%3), horizontal padding (%4), then four colours. The state rules have equal
// weight and the later one wins: a focused button keeps its frame under the pointer, and disabled
// overrides both.
QString button_style_sheet(bool primary) {
    const char* background = primary ? ACCENT : PANEL_BG;
    const char* text = primary ? WHITE : TEXT_MAIN;
    // One pixel of the padding is a border in the button's own colour, so
    // the keyboard focus can show as a light frame without moving anything.
    const int pad_x = (primary ? 18 : 12) - 1;
    // The primary button gets 8 px here and 17 px across, the others 5 and 11; the 1 px border
    // makes up the full 9 and 18, or 6 and 12.
    const int pad_y = (primary ? 9 : 6) - 1;
    const char* focus = primary ? WHITE : TEXT_MAIN;
    // A disabled button keeps its resting background: only its text dims,
    // and the pointer does not light it up.
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %2; border: 1px solid %1;"
               " border-radius: 0px; padding: %3px %4px; }"
               "QPushButton:hover, QPushButton:pressed { background-color: %5; color: %6;"
               " border-color: %5; }"
               "QPushButton:focus { border-color: %8; }"
               "QPushButton:disabled { background-color: %1; color: %7; border-color: %1; }")
        .arg(QLatin1String(background), QLatin1String(text))
        .arg(pad_y)
        .arg(pad_x)
        .arg(QLatin1String(ACCENT_HOVER), QLatin1String(WHITE), QLatin1String(TEXT_DIM), QLatin1String(focus));
}

// The resting border has the field's own colour, so focus only recolours it and the text does not
// shift. Border and padding make 1 + 5 = 6 px a side, which the FPS field's fixed width counts on.
QString entry_style_sheet() {
    return QStringLiteral(
               "QLineEdit { background-color: %1; color: %2; border: 1px solid %1; border-radius: 0px;"
               " padding: 5px; selection-background-color: %3; selection-color: %4; }"
               "QLineEdit:focus { border-color: %5; }")
        .arg(QLatin1String(FIELD_BG), QLatin1String(TEXT_MAIN), QLatin1String(ACCENT), QLatin1String(WHITE),
             QLatin1String(TEXT_DIM));
}

QString progress_style_sheet() {
    // Bevels in the bar colour make the fill read as one flat red band.
    return QStringLiteral(
               "QProgressBar { background-color: %1; border: 1px solid %2; border-radius: 0px; }"
               "QProgressBar::chunk { background-color: %3; border: none; }")
        .arg(QLatin1String(FIELD_BG), QLatin1String(DARK_BG), QLatin1String(ACCENT));
}

// Placeholders are matched by number, not by place: %8, the focus border, stands before %3 in the
// text but takes the eighth argument.
QString table_style_sheet() {
    return QStringLiteral(
               "QTreeView { background-color: %1; color: %2; border: 1px solid %1; outline: 0; }"
               "QTreeView:focus { border-color: %8; }"
               "QTreeView::item:selected { background-color: %3; color: %4; }"
               "QHeaderView { background-color: %5; border: none; }"
               "QHeaderView::section { background-color: %5; color: %6; border: none;"
               " padding: 4px 6px; }"
               "QHeaderView::section:hover { background-color: %7; }")
        .arg(QLatin1String(ROW_A), QLatin1String(TEXT_MAIN), QLatin1String(ACCENT), QLatin1String(WHITE),
             QLatin1String(HEADER_BG), QLatin1String(TEXT_DIM), QLatin1String(BORDER), QLatin1String(TEXT_DIM));
}

QString log_style_sheet() {
    return QStringLiteral(
               "QPlainTextEdit { background-color: %1; color: %2; border: 1px solid %1;"
               " selection-background-color: %3; selection-color: %4; }"
               "QPlainTextEdit:focus { border-color: %5; }")
        .arg(QLatin1String(PANEL_BG), QLatin1String(TEXT_MAIN), QLatin1String(ACCENT), QLatin1String(WHITE),
             QLatin1String(TEXT_DIM));
}

// Sets only the handle's colour; its width is set on the splitter itself.
QString split_style_sheet() {
    return QStringLiteral("QSplitter::handle { background-color: %1; }").arg(QLatin1String(BORDER));
}

// Items are transparent so that the menu's background shows until one is selected. BORDER serves
// both the frame and the separators.
QString menu_style_sheet() {
    return QStringLiteral(
               "QMenu { background-color: %1; color: %2; border: 1px solid %3; padding: 4px 0px; }"
               "QMenu::item { padding: 5px 20px; background-color: transparent; }"
               "QMenu::item:selected { background-color: %4; color: %5; }"
               "QMenu::separator { height: 1px; background-color: %3; margin: 4px 8px; }")
        .arg(QLatin1String(PANEL_BG), QLatin1String(TEXT_MAIN), QLatin1String(BORDER), QLatin1String(ACCENT),
             QLatin1String(WHITE));
}

}  // namespace gapwarden
