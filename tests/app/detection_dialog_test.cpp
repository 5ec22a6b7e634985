// The Detection dialog and what its rule does to the window: the fields and
// their ranges, the Defaults button, the line under the toolbar, the rule a
// scan uses and the rule remembered across launches.

#include "app/detection_dialog.h"

#include <QDoubleSpinBox>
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
        QCOMPARE(dialog.dead_level()->value(), -66.0);
        QCOMPARE(dialog.min_dropout()->value(), 0.15);
        QCOMPARE(dialog.mix()->text(), QStringLiteral("1,2"));
        QVERIFY(dialog.dead_level()->suffix().contains(QStringLiteral("dBFS")));
        QVERIFY(dialog.window_ms()->suffix().contains(QStringLiteral("ms")));
        QCOMPARE(dialog.settings(), std::optional<DetectionSettings>(short_hits()));

        // Out of range: a level below -120 dBFS is held at -120, a window at 1000 ms.
        dialog.dead_level()->setValue(-200);
        QCOMPARE(dialog.dead_level()->value(), -120.0);
        dialog.window_ms()->setValue(5000);
        QCOMPARE(dialog.window_ms()->value(), 1000.0);
        // A dropout shorter than one window, or mix channels that are not a
        // list, leave OK disabled and say why.
        dialog.min_dropout()->setValue(0.5);
        QVERIFY(!dialog.ok_button()->isEnabled());
        QVERIFY(dialog.problem().contains(QStringLiteral("The shortest dropout must be from 1 to 3600 s")));
        QCOMPARE(dialog.settings(), std::nullopt);
        dialog.window_ms()->setValue(20);
        QVERIFY(dialog.ok_button()->isEnabled());
        dialog.mix()->setText(QStringLiteral("0,1"));
        QVERIFY(!dialog.ok_button()->isEnabled());
        QVERIFY(dialog.problem().contains(QStringLiteral("mix channels")));
        dialog.mix()->setText(QStringLiteral("9, 10"));
        QCOMPARE(dialog.settings()->mix.channels, (std::vector<std::size_t>{9, 10}));

        dialog.defaults_button()->click();
        QCOMPARE(dialog.settings(), std::optional<DetectionSettings>(DetectionSettings{}));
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
        w.app._edit_detection();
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
        w.app._edit_detection();
        QVERIFY(shown->isVisible());
        w.dialogs->detection_answers.push_back(DetectionSettings{});
        w.app._edit_detection();
        QVERIFY(!shown->isVisible());
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        QVERIFY(w.probe.results().empty());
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
            w.app._edit_detection();
            QVERIFY(w.app.close());
        }
        {
            test::Window w;
            w.app.remember_in(settings());
            w.app._edit_detection();  // cancelled: shows what was remembered
            QCOMPARE(w.dialogs->detection_shown.back(), tuned);
        }
        // A remembered rule this version cannot take gives the standard one.
        {
            QSettings broken(file, QSettings::IniFormat);
            broken.setValue(QStringLiteral("detection/window_ms"), 0);
        }
        test::Window w;
        w.app.remember_in(settings());
        w.app._edit_detection();
        QCOMPARE(w.dialogs->detection_shown.back(), DetectionSettings{});
    }
};

QTEST_MAIN(DetectionDialogTest)
#include "detection_dialog_test.moc"
