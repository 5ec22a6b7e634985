// Paths into the compiled-in resources.
#include "app/resources.h"

#include <QDir>

namespace gapwarden {

QString resource_dir() {
    // assets/ is compiled into the program as a Qt resource, so an installed
    // program finds its icon wherever its executable was put.
    return QStringLiteral(":/");
}

QString resource_path(const QString& relative_path) { return QDir(resource_dir()).filePath(relative_path); }

}  // namespace gapwarden
