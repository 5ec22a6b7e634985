// A Dialogs implementation that records every question and answers from a
// script the test sets up beforehand, so no modal loop ever runs.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "app/dialogs.h"

namespace gapwarden::test {

struct ShownMessage {
    QString kind;  // "information", "warning" or "error"
    QString title;
    QString text;
};

struct DialogLog {
    std::vector<ShownMessage> messages;
    std::vector<QString> folder_titles;
    std::vector<QString> folder_starts;
    std::vector<QString> opened_folders;
    // Why open_folder fails; empty: it shows the folder.
    QString open_folder_failure;
    std::vector<SaveFileRequest> save_requests;
    std::deque<QString> folder_answers;                              // empty text = cancel
    std::deque<QString> save_answers;                                // empty text = cancel
    std::vector<DetectionSettings> detection_shown;                  // what the Detection dialog opened on
    std::deque<std::optional<DetectionSettings>> detection_answers;  // nullopt = cancel
};

class ScriptedDialogs : public Dialogs {
public:
    explicit ScriptedDialogs(std::shared_ptr<DialogLog> log) : log_(std::move(log)) {}

    void information(const QString& title, const QString& text) override {
        log_->messages.push_back({QStringLiteral("information"), title, text});
    }
    void warning(const QString& title, const QString& text) override {
        log_->messages.push_back({QStringLiteral("warning"), title, text});
    }
    void error(const QString& title, const QString& text) override {
        log_->messages.push_back({QStringLiteral("error"), title, text});
    }
    QString choose_folder(const QString& title, const QString& start) override {
        log_->folder_titles.push_back(title);
        log_->folder_starts.push_back(start);
        return next(log_->folder_answers);
    }
    QString save_file(const SaveFileRequest& request) override {
        log_->save_requests.push_back(request);
        return next(log_->save_answers);
    }
    void open_folder(const QString& path, OpenFailed failed) override {
        log_->opened_folders.push_back(path);
        if (!log_->open_folder_failure.isEmpty()) failed(log_->open_folder_failure);
    }
    std::optional<DetectionSettings> edit_detection(const DetectionSettings& current) override {
        log_->detection_shown.push_back(current);
        if (log_->detection_answers.empty()) return std::nullopt;
        // Moved out whole, not copied through an optional: GCC 12 warns of
        // the copy's unread padding.
        std::optional<DetectionSettings> answer;
        answer.swap(log_->detection_answers.front());
        log_->detection_answers.pop_front();
        return answer;
    }

private:
    static QString next(std::deque<QString>& answers) {
        if (answers.empty()) return {};
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::shared_ptr<DialogLog> log_;
};

}  // namespace gapwarden::test
