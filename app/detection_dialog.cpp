// The Detection dialog's fields, their checks and the defaults button.
#include "app/detection_dialog.h"

#include <cmath>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "analysis/text/number_text.h"
#include "app/fonts.h"
#include "app/palette.h"
#include "app/theme.h"

namespace gapwarden {

namespace {

QString from_view(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A number as the dialog shows it, with a real minus sign.
QString shown_number(double value) {
    return QString::fromStdString(setting_value_text(value)).replace(QLatin1Char('-'), QChar(0x2212));
}

QString shown_text(const std::string& text) {
    return QString::fromStdString(text).replace(QLatin1Char('-'), QChar(0x2212));
}

}  // namespace

SettingField::SettingField(const DetectionSetting& setting, QWidget* parent)
    : QAbstractSpinBox(parent), setting_(setting) {
    setAccessibleName(from_view(setting.label));
    setFont(arial(10));
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    setAccelerated(true);
}

std::optional<double> SettingField::value() const {
    QString text = lineEdit()->text();
    text.replace(QChar(0x2212), QLatin1Char('-'));
    const std::optional<double> number = parse_number(text.toStdString());
    if (!number || std::isnan(*number)) return std::nullopt;
    return number;
}

void SettingField::set_value(double value) { lineEdit()->setText(shown_number(value)); }

void SettingField::show_invalid(bool invalid) {
    if (invalid == invalid_) return;
    invalid_ = invalid;
    setStyleSheet(invalid ? QStringLiteral("QAbstractSpinBox { border: 1px solid %1; }").arg(QLatin1String(TEXT_BAD))
                          : QString());
}

QAbstractSpinBox::StepEnabled SettingField::stepEnabled() const {
    if (isReadOnly()) return StepNone;
    const std::optional<double> now = value();
    if (!now) return StepUpEnabled | StepDownEnabled;
    StepEnabled enabled = StepNone;
    if (*now < setting_.maximum) enabled |= StepUpEnabled;
    if (*now > setting_.minimum) enabled |= StepDownEnabled;
    return enabled;
}

void SettingField::stepBy(int steps) {
    // From a text that is no number, the arrows start at the default.
    const double from = value().value_or(setting_.fallback);
    const double scale = std::pow(10.0, setting_.decimals);
    double next = std::round((from + steps * setting_.step) * scale) / scale;
    // A step goes no further than the range; a value typed beyond it stays
    // until the user steps or types.
    if (next > setting_.maximum) next = std::max(from, setting_.maximum);
    if (next < setting_.minimum) next = std::min(from, setting_.minimum);
    set_value(next);
    lineEdit()->selectAll();
}

DetectionDialog::DetectionDialog(const DetectionSettings& initial, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Detection"));
    setAccessibleName(QStringLiteral("Detection"));
    auto* column = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("How a dropout is told: an input at or below its dead level, for at "
                                            "least the shortest dropout, while the mix is above its live level."),
                             this);
    intro->setWordWrap(true);
    column->addWidget(intro);

    auto* form = new QFormLayout;
    const auto row = [&](const QString& label, QWidget* field, const QString& unit, QLabel* hint) {
        auto* line = new QHBoxLayout;
        line->addWidget(field, 1);
        if (!unit.isEmpty()) line->addWidget(new QLabel(unit, this));
        paint_text(hint, TEXT_DIM);
        hint->setMinimumWidth(hint->fontMetrics().horizontalAdvance(QStringLiteral("0.001 to 3600 s, default 0.3")));
        line->addWidget(hint);
        form->addRow(label, line);
    };
    for (const DetectionSetting& setting : DETECTION_SETTINGS) {
        auto* field = new SettingField(setting, this);
        auto* hint = new QLabel(this);
        rows_.push_back({field, hint});
        row(from_view(setting.label), field, from_view(setting.unit), hint);
        connect(field->edit(), &QLineEdit::textChanged, this, &DetectionDialog::update_problem);
    }
    mix_ = new QLineEdit(this);
    mix_->setFont(arial(10));
    mix_->setAccessibleName(from_view(MIX_SETTING.label));
    mix_->setToolTip(
        QStringLiteral("Channel numbers such as 1,2 or 9,10; none for no mix condition; auto for "
                       "the channels whose track names say mix"));
    row(from_view(MIX_SETTING.label), mix_, QString(),
        new QLabel(QStringLiteral("default %1").arg(QString::fromStdString(mix_choice_text(DetectionSettings{}.mix))),
                   this));
    column->addLayout(form);

    problem_ = new QLabel(this);
    paint_text(problem_, TEXT_BAD);
    problem_->setWordWrap(true);
    column->addWidget(problem_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    defaults_ = buttons->addButton(QStringLiteral("Defaults"), QDialogButtonBox::ResetRole);
    connect(defaults_, &QPushButton::clicked, this, &DetectionDialog::restore_defaults);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (settings()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);

    connect(mix_, &QLineEdit::textChanged, this, &DetectionDialog::update_problem);
    show_settings(initial);
}

SettingField* DetectionDialog::field(double DetectionSettings::*member) const {
    for (const Row& row : rows_)
        if (row.field->setting().member == member) return row.field;
    return nullptr;
}

QLabel* DetectionDialog::hint(double DetectionSettings::*member) const {
    for (const Row& row : rows_)
        if (row.field->setting().member == member) return row.hint;
    return nullptr;
}

void DetectionDialog::show_settings(const DetectionSettings& settings) {
    for (const Row& row : rows_) row.field->set_value(settings.*row.field->setting().member);
    mix_->setText(QString::fromStdString(mix_choice_text(settings.mix)));
    update_problem();
}

void DetectionDialog::restore_defaults() { show_settings(DetectionSettings{}); }

DetectionSettings DetectionDialog::numbers() const {
    DetectionSettings settings;
    for (const Row& row : rows_)
        if (const std::optional<double> value = row.field->value()) settings.*row.field->setting().member = *value;
    return settings;
}

QString DetectionDialog::problem() const {
    for (const Row& row : rows_)
        if (!row.field->value())
            return QStringLiteral("%1 must be a number.").arg(from_view(row.field->setting().name));
    const std::optional<std::string> problem = detection_problem(numbers(), SettingNaming::dialog);
    if (problem) return shown_text(*problem) + QLatin1Char('.');
    if (!parse_mix_choice(mix_->text().toStdString()))
        return QStringLiteral("The mix channels must be channel numbers such as 1,2, none or auto.");
    return {};
}

std::optional<DetectionSettings> DetectionDialog::settings() const {
    if (!problem().isEmpty()) return std::nullopt;
    DetectionSettings settings = numbers();
    settings.mix = *parse_mix_choice(mix_->text().toStdString());
    return settings;
}

void DetectionDialog::update_problem() {
    const DetectionSettings now = numbers();
    for (const Row& row : rows_) {
        const DetectionSetting& setting = row.field->setting();
        const bool invalid = !row.field->value() || setting_problem(setting, now, setting.name).has_value();
        row.field->show_invalid(invalid);
        // The range as the rule stands (the shortest dropout's follows the
        // window length), and the default.
        row.hint->setText(QStringLiteral("%1, default %2")
                              .arg(shown_text(setting_range_text(setting, now)), shown_number(setting.fallback)));
        paint_text(row.hint, invalid ? TEXT_BAD : TEXT_DIM);
    }
    const QString text = problem();
    problem_->setText(text);
    ok_->setEnabled(text.isEmpty());
}

}  // namespace gapwarden
