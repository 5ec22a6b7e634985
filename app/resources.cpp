#include "resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace gapwarden {

QString resource_dir() {
    // applicationDirPath() already resolves symbolic links to the executable.
    const QString program_dir = QCoreApplication::applicationDirPath();
#ifdef Q_OS_MACOS
    const QString bundle_resources = QDir(program_dir).absoluteFilePath(QStringLiteral("../Resources"));
    if (QFileInfo(bundle_resources).isDir()) return QDir::cleanPath(bundle_resources);
#endif
    return program_dir;
}

QString resource_path(const QString& relative_path) {
    return QDir(resource_dir()).filePath(relative_path);
}

}  // namespace gapwarden
