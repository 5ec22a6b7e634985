// The window's modal questions, behind one interface the tests script.
#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

#include "analysis/measure/detection.h"

class QWidget;

namespace gapwarden {

struct SaveFileRequest {
    QString title;
    QString proposed_name;
    QString default_suffix;  // without the dot
    QString directory;       // where the dialog opens; empty for the platform's choice
    QStringList filters;     // "CSV files (*.csv)", in the order offered
};

// Every modal question the window asks goes through here, so tests can
// answer them without a modal event loop.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void information(const QString& title, const QString& text) = 0;
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void error(const QString& title, const QString& text) = 0;
    // The chosen folder, or an empty text when the user cancelled. start is
    // where the chooser opens (empty for the platform's choice).
    virtual QString choose_folder(const QString& title, const QString& start) = 0;
    // The chosen path, or an empty text when the user cancelled.
    virtual QString save_file(const SaveFileRequest& request) = 0;
    // Called with why nothing could show a folder.
    using OpenFailed = std::function<void(const QString& reason)>;
    // Shows a folder in the system's file manager. When nothing can show it
    // (no file manager, no xdg-open), failed is called with the reason: at
    // once, or once the opener has said so.
    virtual void open_folder(const QString& path, OpenFailed failed) = 0;
    // The Detection dialog, opened on current: what the user chose, or
    // nullopt when they cancelled.
    virtual std::optional<DetectionSettings> edit_detection(const DetectionSettings& current) = 0;
};

// The platform's message boxes and file dialogs, modal over parent.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent) : parent_(parent) {}
    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    QString choose_folder(const QString& title, const QString& start) override;
    QString save_file(const SaveFileRequest& request) override;
    void open_folder(const QString& path, OpenFailed failed) override;
    std::optional<DetectionSettings> edit_detection(const DetectionSettings& current) override;

private:
    QWidget* parent_;
};

}  // namespace gapwarden
