// The Detection dialog: the rule a dropout is found by, tuned for a shoot,
// each setting with its unit, its range and its default.
#pragma once

#include <optional>
#include <vector>

#include <QAbstractSpinBox>
#include <QDialog>

#include "analysis/measure/detection.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace gapwarden {

// A field for one number of the rule. It holds the text as typed, never
// cut to a length nor clamped to the range: the dialog tells whether the
// value is one the rule can take. The arrows and Up/Down step it by the
// setting's step, within the range.
class SettingField : public QAbstractSpinBox {
public:
    SettingField(const DetectionSetting& setting, QWidget* parent = nullptr);

    const DetectionSetting& setting() const { return setting_; }
    // The number typed (a real minus sign as good as a hyphen), or nullopt
    // for a text that is not a number.
    std::optional<double> value() const;
    void set_value(double value);
    // The text as typed.
    QLineEdit* edit() const { return lineEdit(); }
    // Drawn as invalid (a red frame) or as normal.
    void show_invalid(bool invalid);
    bool shown_invalid() const { return invalid_; }

    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;

private:
    const DetectionSetting& setting_;
    bool invalid_ = false;
};

class DetectionDialog : public QDialog {
public:
    explicit DetectionDialog(const DetectionSettings& initial, QWidget* parent = nullptr);

    // What the fields say now; nullopt (and the reason beside the buttons)
    // when a field holds something the rule cannot take.
    std::optional<DetectionSettings> settings() const;
    // Puts the standard rule back into every field.
    void restore_defaults();
    void show_settings(const DetectionSettings& settings);

    // The field of one number of the rule, and the hint beside it (its
    // range and default).
    SettingField* field(double DetectionSettings::*member) const;
    QLabel* hint(double DetectionSettings::*member) const;
    QLineEdit* mix() const { return mix_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* defaults_button() const { return defaults_; }
    // Why OK cannot be pressed, or empty.
    QString problem() const;

private:
    struct Row {
        SettingField* field;
        QLabel* hint;
    };
    void update_problem();
    // The number fields as they stand, those that are no number at their
    // default; the mix choice left standard.
    DetectionSettings numbers() const;

    std::vector<Row> rows_;  // in the order of DETECTION_SETTINGS
    QLineEdit* mix_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* defaults_ = nullptr;
};

}  // namespace gapwarden
