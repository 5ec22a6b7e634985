// The fonts by name, with metric-compatible stand-ins.
#pragma once

#include <QFont>

namespace gapwarden {

// Arial and Courier New are asked for by name. Where they are not installed,
// the metric-compatible Liberation faces stand in, so text keeps its width.
void install_font_substitutes();

QFont arial(int points, bool bold = false);
QFont courier_new(int points);

}  // namespace gapwarden
