// The Detection dialog and what its rule does to the window: the fields and
// their ranges, the Defaults button, the line under the toolbar, the rule a
// scan uses and the rule remembered across launches.

#include "app/detection_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app_fixtures.h"

using namespace gapwarden;

namespace {

// The rule of a dialogue editor hunting short radio-mic hits.
DetectionSettings short_hits() {
    DetectionSettings s;
    s.dead_level_db = -66;
    s.min_dropout_sec = 0.15;
    return s;
}

}  // namespace

class DetectionDialogTest : public QObject {
    Q_OBJECT

private slots:
    void fields_show_the_rule_and_take_only_what_it_can() {
        DetectionDialog dialog(short_hits());
        QCOMPARE(dialog.field(&DetectionSettings::dead_level_db)->value(), std::optional<double>(-66.0));
        QCOMPARE(dialog.field(&DetectionSettings::min_dropout_sec)->value(), std::optional<double>(0.15));
        QCOMPARE(dialog.mix()->text(), QStringLiteral("1,2"));
        QCOMPARE(dialog.hint(&DetectionSettings::dead_level_db)->text(),
                 QString::fromUtf8("\u2212120 to 0 dBFS, default \u221260"));
        QCOMPARE(dialog.settings(), std::optional<DetectionSettings>(short_hits()));

        // A dropout shorter than one window, or mix channels that are not a
        // list, leave OK disabled and say why.
        dialog.field(&DetectionSettings::window_ms)->set_value(1000);
        QVERIFY(!dialog.ok_button()->isEnabled());
        QVERIFY(dialog.problem().contains(QStringLiteral("The shortest dropout must be from 1 to 3600 s")));
        QVERIFY(dialog.field(&DetectionSettings::min_dropout_sec)->shown_invalid());
        QCOMPARE(dialog.hint(&DetectionSettings::min_dropout_sec)->text(), QStringLiteral("1 to 3600 s, default 0.3"));
        QCOMPARE(dialog.settings(), std::nullopt);
        dialog.field(&DetectionSettings::window_ms)->set_value(20);
        QVERIFY(dialog.ok_button()->isEnabled());
        QVERIFY(!dialog.field(&DetectionSettings::min_dropout_sec)->shown_invalid());
        dialog.mix()->setText(QStringLiteral("0,1"));
        QVERIFY(!dialog.ok_button()->isEnabled());
        QVERIFY(dialog.problem().contains(QStringLiteral("mix channels")));
        dialog.mix()->setText(QStringLiteral("9, 10"));
        QCOMPARE(dialog.settings()->mix.channels, (std::vector<std::size_t>{9, 10}));

        dialog.defaults_button()->click();
        QCOMPARE(dialog.settings(), std::optional<DetectionSettings>(DetectionSettings{}));
    }

    // Typed as a mixer types: each field at both ends of its range and just
    // beyond them. Nothing typed is cut or clamped; a value beyond the range
    // is shown as invalid with its range, and OK stays disabled until it is
    // mended. The dialog refuses what the command refuses.
    void typed_values_at_and_beyond_each_range() {
        for (const DetectionSetting& setting : DETECTION_SETTINGS) {
            // A rule whose shortest dropout is as long as any window may be.
            DetectionSettings standard;
            standard.min_dropout_sec = 1.0;
            const SettingRange range = setting_range(setting, standard);
            const double beyond = setting.step / 10;
            struct Typed {
                double value;
                bool valid;
            };
            for (const Typed typed : {Typed{range.low, true}, Typed{range.high, true}, Typed{range.low - beyond, false},
                                      Typed{range.high + beyond, false}, Typed{range.high * 10 + 1, false},
                                      Typed{range.low - 10 * setting.step - 1, false}}) {
                const QString text = QString::fromStdString(setting_value_text(typed.value));
                const QString trace = QString::fromUtf8(setting.key.data()) + QLatin1Char(' ') + text;
                DetectionDialog dialog(standard);
                SettingField* field = dialog.field(setting.member);
                field->edit()->selectAll();
                QTest::keyClicks(field, text);
                QCOMPARE(field->edit()->text(), text);
                QCOMPARE(field->value(), std::optional<double>(typed.value));
                QVERIFY2(dialog.ok_button()->isEnabled() == typed.valid, qPrintable(trace));
                QVERIFY2(field->shown_invalid() == !typed.valid, qPrintable(trace));
                DetectionSettings expected = standard;
                expected.*setting.member = typed.value;
                const std::optional<std::string> command = detection_problem(expected, SettingNaming::option);
                QVERIFY2(command.has_value() == !typed.valid, qPrintable(trace));
                if (typed.valid) {
                    QCOMPARE(dialog.settings(), std::optional<DetectionSettings>(expected));
                    continue;
                }
                const QString range_text = QString::fromStdString(setting_range_text(setting, standard))
                                               .replace(QLatin1Char('-'), QChar(0x2212));
                QVERIFY2(dialog.hint(setting.member)->text().startsWith(range_text), qPrintable(trace));
                QVERIFY2(dialog.problem().contains(range_text), qPrintable(dialog.problem()));
                QVERIFY2(dialog.problem().startsWith(QString::fromUtf8(setting.name.data())), qPrintable(trace));
                QCOMPARE(dialog.settings(), std::nullopt);
            }
        }
        // The slips a mixer makes, kept as typed.
        DetectionDialog dialog{DetectionSettings{}};
        SettingField* dead = dialog.field(&DetectionSettings::dead_level_db);
        dead->edit()->selectAll();
        // The minus sign as the dialog shows it, pasted.
        dead->edit()->insert(QString::fromUtf8("\u2212130"));
        QCOMPARE(dead->value(), std::optional<double>(-130));
        QCOMPARE(dialog.problem(), QString::fromUtf8("The input's dead level must be from \u2212120 to 0 dBFS "
                                                     "(not \u2212130)."));
        QVERIFY(!dialog.ok_button()->isEnabled());
        dead->edit()->selectAll();
        QTest::keyClicks(dead, QStringLiteral("abc"));
        QCOMPARE(dialog.problem(), QStringLiteral("The input's dead level must be a number."));
        QVERIFY(dead->shown_invalid());
        // The arrows step within the range.
        dead->set_value(-119.5);
        dead->stepBy(-1);
        QCOMPARE(dead->value(), std::optional<double>(-120));
        dead->stepBy(3);
        QCOMPARE(dead->value(), std::optional<double>(-117));
        QVERIFY(dialog.ok_button()->isEnabled());
    }

    void a_tuned_rule_shows_under_the_toolbar_and_in_the_scan() {
        test::Window w;
        QVERIFY(w.show());
        const auto rule_line = [&] {
            for (QLabel* label : w.app.findChildren<QLabel*>())
                if (label->accessibleName() == QStringLiteral("Detection rule")) return label;
            return static_cast<QLabel*>(nullptr);
        };
        QLabel* shown = rule_line();
        QVERIFY(shown);
        QVERIFY(!shown->isVisible());

        w.dialogs->detection_answers.push_back(short_hits());
        w.app.edit_detection();
        QCOMPARE(w.dialogs->detection_shown.back(), DetectionSettings{});
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->text(), QString::fromUtf8("Detection: input \u2264 \u221266 dBFS for \u2265 0.15 s while "
                                                  "channels 1,2 > \u221260 dBFS"));

        // A 0.2 s hit: found by the tuned rule, too short for the standard one.
        test::TempDir dir;
        test::write_take(dir.file("hit.wav"), 2.0, 3, {{2, 1.0, 0.2}});
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.probe.results().size(), std::size_t{1});
        QVERIFY(w.probe.log()->toPlainText().startsWith(shown->text()));

        // Cancelling keeps the rule; Defaults hides the line again.
        w.app.edit_detection();
        QVERIFY(shown->isVisible());
        w.dialogs->detection_answers.push_back(DetectionSettings{});
        w.app.edit_detection();
        QVERIFY(!shown->isVisible());
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        QVERIFY(w.probe.results().empty());
    }

    // Results found by one rule never stand under another's line: a new
    // rule clears them (a cancelled dialog or the same rule keeps them).
    void a_new_rule_clears_the_last_results() {
        test::TempDir dir;
        test::write_take(dir.file("hit.wav"), 2.0, 3, {{2, 0.5, 0.5}});
        test::Window w;
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.probe.table()->rowCount(), 1);
        QCOMPARE(w.probe.lbl_summary()->text(), QStringLiteral("1 dropout(s) found"));

        w.app.edit_detection();  // cancelled
        w.dialogs->detection_answers.push_back(DetectionSettings{});
        w.app.edit_detection();  // the same rule
        QCOMPARE(w.probe.table()->rowCount(), 1);
        QVERIFY(w.probe.btn_export()->isEnabled());

        w.dialogs->detection_answers.push_back(short_hits());
        w.app.edit_detection();
        QCOMPARE(w.probe.table()->rowCount(), 0);
        QCOMPARE(w.probe.lbl_summary()->text(), QString());
        QVERIFY(!w.probe.btn_export()->isEnabled());
        QVERIFY(w.probe.log()->toPlainText().endsWith(
            QStringLiteral("Detection changed: run the scan again for results by the new rule.\n")));
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.probe.table()->rowCount(), 1);
    }

    void the_rule_stays_as_it_is_during_a_scan() {
        test::TempDir dir;
        test::write_long_silent_take(dir.file("long.wav"), 7200.0, 3);
        test::Window w;
        QVERIFY(w.probe.btn_detection()->isEnabled());
        w.scan(dir.path());
        QVERIFY(!w.probe.btn_detection()->isEnabled());
        w.app.stop_scan();
        QVERIFY(w.probe.btn_detection()->isEnabled());
    }

    void the_rule_is_remembered() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("gapwarden.ini"));
        const auto settings = [&] { return std::make_unique<QSettings>(file, QSettings::IniFormat); };
        DetectionSettings tuned = short_hits();
        tuned.mix = *parse_mix_choice("auto");
        tuned.window_ms = 10;
        {
            test::Window w;
            w.app.remember_in(settings());
            w.dialogs->detection_answers.push_back(tuned);
            w.app.edit_detection();
            QVERIFY(w.app.close());
        }
        {
            test::Window w;
            w.app.remember_in(settings());
            w.app.edit_detection();  // cancelled: shows what was remembered
            QCOMPARE(w.dialogs->detection_shown.back(), tuned);
        }
        // A remembered rule this version cannot take gives the standard one.
        {
            QSettings broken(file, QSettings::IniFormat);
            broken.setValue(QStringLiteral("detection/window_ms"), 0);
        }
        test::Window w;
        w.app.remember_in(settings());
        w.app.edit_detection();
        QCOMPARE(w.dialogs->detection_shown.back(), DetectionSettings{});
    }
};

QTEST_MAIN(DetectionDialogTest)
#include "detection_dialog_test.moc"
