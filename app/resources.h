// The program's compiled-in files.
#pragma once

#include <QString>

namespace gapwarden {

// The root of the program's own files (assets/), compiled into the program
// as Qt resources: paths under it open with QFile, QImage and QIcon.
QString resource_dir();

}  // namespace gapwarden
