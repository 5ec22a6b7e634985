// The "clam" theme: base style, style sheets and the styled widgets' names.
#pragma once

#include <QString>

class QPalette;
class QWidget;

namespace gapwarden {

// Object names of the widgets whose look the theme defines; tests and
// automation find the styled widgets by them.
inline constexpr const char* PROGRESS_STYLE = "Quendra.Horizontal.TProgressbar";
inline constexpr const char* TABLE_STYLE = "Quendra.Treeview";
inline constexpr const char* HEADING_STYLE = "Quendra.Treeview.Heading";

// Fusion is the neutral, fully style-sheet-driven base style; it must be in
// place before the first themed widget (bar, table, scroll bars) is made.
void select_base_style();
// The theme's colours as a palette for Fusion: what every widget drawn by
// the style alone (dialogs, menus, scroll bars, message boxes, the file
// and folder choosers) is painted with.
QPalette theme_palette();

// Fills a plain container or label background with a palette colour.
void paint_background(QWidget* widget, const char* colour);
// Sets the text colour of a label.
void paint_text(QWidget* widget, const char* colour);

QString button_style_sheet(bool primary);
QString entry_style_sheet();
QString progress_style_sheet();
QString table_style_sheet();
QString log_style_sheet();
QString split_style_sheet();
QString menu_style_sheet();

}  // namespace gapwarden
