// The Detection dialog: the rule a dropout is found by, tuned for a shoot,
// each setting with its unit and its default.
#pragma once

#include <QDialog>

#include "analysis/detection.h"

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace gapwarden {

class DetectionDialog : public QDialog {
public:
    explicit DetectionDialog(const DetectionSettings& initial, QWidget* parent = nullptr);

    // What the fields say now; nullopt (and the reason beside the buttons)
    // when a field holds something the rule cannot take.
    std::optional<DetectionSettings> settings() const;
    // Puts the standard rule back into every field.
    void restore_defaults();
    void show_settings(const DetectionSettings& settings);

    QDoubleSpinBox* dead_level() const { return dead_level_; }
    QDoubleSpinBox* mix_level() const { return mix_level_; }
    QDoubleSpinBox* min_dropout() const { return min_dropout_; }
    QDoubleSpinBox* window_ms() const { return window_ms_; }
    QDoubleSpinBox* unused_percent() const { return unused_percent_; }
    QLineEdit* mix() const { return mix_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* defaults_button() const { return defaults_; }
    // Why OK cannot be pressed, or empty.
    QString problem() const;

private:
    void update_problem();
    // The number fields as they stand; the mix choice left standard.
    DetectionSettings numbers() const;

    QDoubleSpinBox* dead_level_ = nullptr;
    QDoubleSpinBox* mix_level_ = nullptr;
    QDoubleSpinBox* min_dropout_ = nullptr;
    QDoubleSpinBox* window_ms_ = nullptr;
    QDoubleSpinBox* unused_percent_ = nullptr;
    QLineEdit* mix_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* defaults_ = nullptr;
};

}  // namespace gapwarden
