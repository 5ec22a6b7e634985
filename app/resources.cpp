// Paths into the compiled-in resources.
#include "app/resources.h"

namespace gapwarden {

QString resource_dir() {
    // assets/ is compiled into the program as a Qt resource, so an installed
    // program finds its icon wherever its executable was put.
    return QStringLiteral(":/");
}

}  // namespace gapwarden
