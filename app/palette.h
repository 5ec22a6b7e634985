// The window's named colours.
#pragma once

#include <QColor>

namespace gapwarden {

// The window's named colours. Every widget takes its colours from here, so
// the dark look stays consistent across style sheets, painting and tags.
inline constexpr const char* DARK_BG = "#0D0D10";       // window background, form sections
inline constexpr const char* HEADER_BG = "#1C1F24";     // header bar, pane strips, status bar, headings
inline constexpr const char* PANEL_BG = "#13161A";      // log and table panes, normal buttons
inline constexpr const char* FIELD_BG = "#1C1F24";      // entry fields, progress trough
inline constexpr const char* ACCENT = "#B3010B";        // separators, primary button, bar, selection, logo
inline constexpr const char* ACCENT_HOVER = "#E0010E";  // any button under the pointer or pressed
inline constexpr const char* TEXT_MAIN = "#D0D3DB";     // ordinary text, entry text and cursor
inline constexpr const char* TEXT_DIM = "#6B7178";      // captions, disabled buttons, dim log lines
inline constexpr const char* TEXT_WARN = "#F39C12";     // warn log lines, summary with dropouts
inline constexpr const char* TEXT_GOOD = "#2ECC71";     // ok log lines, header status, clean summary
inline constexpr const char* TEXT_BAD = "#E74C3C";      // err log lines
inline constexpr const char* WHITE = "#FFFFFF";         // first title word, primary text, selected row text
inline constexpr const char* BORDER = "#2A2E35";        // split pane and sash, version label, hovered heading
inline constexpr const char* ROW_A = "#15181D";         // table background, odd rows
inline constexpr const char* ROW_B = "#101216";         // even rows

// Each kind of finding, as the Fault column and the markers show it.
inline constexpr const char* FAULT_DROPOUT = "#E74C3C";      // red
inline constexpr const char* FAULT_CLIPPING = "#F1C40F";     // yellow
inline constexpr const char* FAULT_WRITE_GAP = "#D35FD3";    // magenta
inline constexpr const char* FAULT_HELD_SAMPLE = "#3FC7D9";  // cyan

inline QColor colour(const char* name) { return QColor(QLatin1String(name)); }

}  // namespace gapwarden
