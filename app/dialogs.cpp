// The real dialogs: folder and file choosers, messages, opening a folder.
#include "app/dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "app/detection_dialog.h"

namespace gapwarden {

void QtDialogs::information(const QString& title, const QString& text) {
    QMessageBox::information(parent_, title, text);
}

void QtDialogs::warning(const QString& title, const QString& text) { QMessageBox::warning(parent_, title, text); }

void QtDialogs::error(const QString& title, const QString& text) { QMessageBox::critical(parent_, title, text); }

QString QtDialogs::choose_folder(const QString& title, const QString& start) {
    // Qt's own dialog: it follows the window's dark palette, and its New
    // Folder button makes a folder for the labels on the spot.
    return QFileDialog::getExistingDirectory(parent_, title, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

std::optional<DetectionSettings> QtDialogs::edit_detection(const DetectionSettings& current) {
    DetectionDialog dialog(current, parent_);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.settings();
}

void QtDialogs::open_folder(const QString& path, OpenFailed failed) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // xdg-open is what Qt would start too, but Qt cannot tell when it finds
    // nothing to show a folder with: its exit status says so. Not a child
    // of the window, so that closing the window never ends a file manager
    // that xdg-open runs in the foreground; it goes when xdg-open ends.
    if (const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open")); !opener.isEmpty()) {
        auto* process = new QProcess;
        QObject::connect(
            process, &QProcess::finished, process, [process, failed](int status, QProcess::ExitStatus how) {
                if (how != QProcess::NormalExit || status != 0)
                    failed(QStringLiteral("xdg-open found no program to show it with (status %1)").arg(status));
                process->deleteLater();
            });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) return;
            failed(QStringLiteral("xdg-open could not be started"));
            process->deleteLater();
        });
        process->start(opener, {path});
        return;
    }
#endif
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        failed(QStringLiteral("no file manager or xdg-open was found"));
}

QString QtDialogs::save_file(const SaveFileRequest& request) {
    QFileDialog dialog(parent_, request.title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(request.filters);
    dialog.setDefaultSuffix(request.default_suffix);
    if (!request.directory.isEmpty()) dialog.setDirectory(request.directory);
    dialog.selectFile(request.proposed_name);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.front();
}

}  // namespace gapwarden
