#pragma once

#include <QString>

namespace gapwarden {

// The folder the program's own files (assets/) are delivered in: a macOS
// bundle's Resources folder when the program runs from a bundle, otherwise
// the folder that holds the executable, symbolic links resolved.
QString resource_dir();

// relative_path joined to resource_dir().
QString resource_path(const QString& relative_path);

}  // namespace gapwarden
