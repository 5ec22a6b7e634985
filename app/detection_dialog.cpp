// The Detection dialog's fields, their checks and the defaults button.
#include "app/detection_dialog.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/fonts.h"
#include "app/palette.h"
#include "app/theme.h"

namespace gapwarden {

namespace {

// The names the problems give the fields, as their labels read.
const std::vector<std::string> FIELD_NAMES = {"The input's dead level", "The mix's live level", "The shortest dropout",
                                              "The window length", "The unused share"};

QDoubleSpinBox* number_field(double low, double high, int decimals, double step, const QString& unit,
                             const QString& name, QWidget* parent) {
    auto* field = new QDoubleSpinBox(parent);
    field->setRange(low, high);
    field->setDecimals(decimals);
    field->setSingleStep(step);
    field->setSuffix(QStringLiteral(" ") + unit);
    field->setAccessibleName(name);
    field->setFont(arial(10));
    return field;
}

QString default_text(const QString& value) { return QStringLiteral("default %1").arg(value); }

}  // namespace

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
    const auto row = [&](const QString& label, QWidget* field, const QString& default_value) {
        auto* line = new QHBoxLayout;
        line->addWidget(field, 1);
        auto* hint = new QLabel(default_text(default_value), this);
        paint_text(hint, TEXT_DIM);
        line->addWidget(hint);
        form->addRow(label, line);
    };
    dead_level_ = number_field(MIN_LEVEL_DB, MAX_LEVEL_DB, 1, 1.0, QStringLiteral("dBFS"),
                               QStringLiteral("Input dead level"), this);
    mix_level_ = number_field(MIN_LEVEL_DB, MAX_LEVEL_DB, 1, 1.0, QStringLiteral("dBFS"),
                              QStringLiteral("Mix live level"), this);
    min_dropout_ =
        number_field(0.001, MAX_DROPOUT_SEC, 3, 0.05, QStringLiteral("s"), QStringLiteral("Shortest dropout"), this);
    window_ms_ =
        number_field(MIN_WINDOW_MS, MAX_WINDOW_MS, 1, 1.0, QStringLiteral("ms"), QStringLiteral("Window length"), this);
    unused_percent_ = number_field(0.0, 100.0, 1, 1.0, QStringLiteral("%"), QStringLiteral("Unused share"), this);
    mix_ = new QLineEdit(this);
    mix_->setAccessibleName(QStringLiteral("Mix channels"));
    mix_->setToolTip(
        QStringLiteral("Channel numbers such as 1,2 or 9,10; none for no mix condition; auto for "
                       "the channels whose track names say mix"));
    row(QStringLiteral("Input dead at or below"), dead_level_, QStringLiteral("\u221260 dBFS"));
    row(QStringLiteral("Mix live above"), mix_level_, QStringLiteral("\u221260 dBFS"));
    row(QStringLiteral("Shortest dropout"), min_dropout_, QStringLiteral("0.3 s"));
    row(QStringLiteral("Window length"), window_ms_, QStringLiteral("20 ms"));
    row(QStringLiteral("Unused when dead in more than"), unused_percent_, QStringLiteral("95 %"));
    row(QStringLiteral("Mix channels"), mix_, QStringLiteral("1,2"));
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

    for (QDoubleSpinBox* field : {dead_level_, mix_level_, min_dropout_, window_ms_, unused_percent_})
        connect(field, &QDoubleSpinBox::valueChanged, this, &DetectionDialog::update_problem);
    connect(mix_, &QLineEdit::textChanged, this, &DetectionDialog::update_problem);
    show_settings(initial);
}

void DetectionDialog::show_settings(const DetectionSettings& settings) {
    dead_level_->setValue(settings.dead_level_db);
    mix_level_->setValue(settings.mix_level_db);
    min_dropout_->setValue(settings.min_dropout_sec);
    window_ms_->setValue(settings.window_ms);
    unused_percent_->setValue(settings.unused_percent);
    mix_->setText(QString::fromStdString(mix_choice_text(settings.mix)));
    update_problem();
}

void DetectionDialog::restore_defaults() { show_settings(DetectionSettings{}); }

DetectionSettings DetectionDialog::numbers() const {
    DetectionSettings settings;
    settings.dead_level_db = dead_level_->value();
    settings.mix_level_db = mix_level_->value();
    settings.min_dropout_sec = min_dropout_->value();
    settings.window_ms = window_ms_->value();
    settings.unused_percent = unused_percent_->value();
    return settings;
}

QString DetectionDialog::problem() const {
    if (!parse_mix_choice(mix_->text().toStdString()))
        return QStringLiteral("The mix channels must be channel numbers such as 1,2, none or auto.");
    const std::optional<std::string> problem = detection_problem(numbers(), FIELD_NAMES);
    return problem ? QString::fromStdString(*problem) + QLatin1Char('.') : QString();
}

std::optional<DetectionSettings> DetectionDialog::settings() const {
    if (!problem().isEmpty()) return std::nullopt;
    DetectionSettings settings = numbers();
    settings.mix = *parse_mix_choice(mix_->text().toStdString());
    return settings;
}

void DetectionDialog::update_problem() {
    const QString text = problem();
    problem_->setText(text);
    ok_->setEnabled(text.isEmpty());
}

}  // namespace gapwarden
