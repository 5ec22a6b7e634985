// The take facts in the window: the Scene and Take columns of the results
// table (from the column table, sortable, there only while a row has one, a
// circled take marked), the take in the inspector's title, and the QC report
// and sound report from the Export menu.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>

#include "analysis/report/marker_exports.h"
#include "analysis/report/qc_report.h"
#include "analysis/report/sound_report.h"
#include "analysis/scan/scan.h"
#include "app/dropout_viewer.h"
#include "app/level_plot.h"
#include "app_fixtures.h"
#include "collecting_sink.h"
#include "sound_card.h"
#include "test_files.h"

using namespace gapwarden;
namespace fs = std::filesystem;

namespace {

using test::q;
using test::Window;

QAction* menu_entry(const Window& w, const QString& text) {
    for (QAction* a : w.probe.btn_export_menu()->menu()->actions())
        if (a->text() == text) return a;
    return nullptr;
}

QStringList headings(const Window& w) {
    QStringList texts;
    const QAbstractItemModel* shown = w.probe.tree()->model();
    for (int i = 0; i < shown->columnCount(); ++i)
        texts << shown->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    return texts;
}

// A cell of the rows the view shows.
QString cell(const Window& w, int row, int column, int role = Qt::DisplayRole) {
    return w.probe.cell(row, column).data(role).toString();
}

// The card's files as the engine's own scan hands them over.
std::vector<ScannedFile> scanned(const fs::path& folder) {
    test::CollectingSink sink;
    run_scan(folder, FrameRate(25.0), sink);
    return sink.files;
}

}  // namespace

class SoundReportWindowTest : public QObject {
    Q_OBJECT

private slots:
    void scene_and_take_columns_come_with_the_first_row_that_has_one() {
        test::TempDir dir;
        test::write_sound_card(dir.path() / "card");
        test::write_take(dir.file("plain/a.wav"), 2.0, 3, {{2, 0.6, 0.4}});  // a file without a slate
        Window w;
        QVERIFY(w.show(QSize(1300, 760)));
        const QStringList report = {"File", "Ch", "Track Name", "Start TC", "End TC", "Duration (s)"};

        w.scan(dir.path() / "plain");
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.probe.table()->rowCount(), 1);
        QCOMPARE(headings(w), report);

        w.scan(dir.path() / "card");
        WAIT_FOR_SCAN(w);
        // Four dropouts and a clipped stretch, whose kind the Fault column
        // shows before the slate's columns.
        QCOMPARE(w.probe.table()->rowCount(), 5);
        QCOMPARE(headings(w), report + QStringList({"Fault", "Scene", "Take"}));
        const QHeaderView* header = w.probe.tree()->header();
        QCOMPARE(header->sectionSize(7), column_info(Column::scene).width);
        QCOMPARE(header->sectionSize(8), column_info(Column::take).width);
        QCOMPARE(header->sectionResizeMode(8), QHeaderView::Interactive);
        // In scan order: the circled take's rows carry a ring, and say so.
        QCOMPARE(cell(w, 0, 0), QStringLiteral("A012T03.WAV"));
        QCOMPARE(cell(w, 0, 6), QStringLiteral("Dropout"));
        QCOMPARE(cell(w, 0, 7), QStringLiteral("12"));
        QCOMPARE(cell(w, 0, 8), QString::fromUtf8("3 \u25CB"));
        QCOMPARE(cell(w, 0, 8, Qt::ToolTipRole), QStringLiteral("Take 3, circled"));
        QCOMPARE(cell(w, 1, 8), QString::fromUtf8("3 \u25CB"));
        QCOMPARE(cell(w, 2, 7), QStringLiteral("13"));
        QCOMPARE(cell(w, 2, 8), QStringLiteral("1"));
        QCOMPARE(cell(w, 3, 0), QStringLiteral("A013T01.WAV"));
        QCOMPARE(cell(w, 3, 6), QStringLiteral("Clipping"));
        QCOMPARE(cell(w, 3, 7), QStringLiteral("13"));
        QCOMPARE(cell(w, 4, 7), QStringLiteral("<i>14</i>"));

        // Sortable, by heading: the scene as a number where it reads as one.
        w.app.sort_by(Column::scene);
        w.app.sort_by(Column::scene);  // descending
        QStringList scenes;
        for (int row = 0; row < 5; ++row) scenes << cell(w, row, 7);
        QCOMPARE(scenes, (QStringList{"<i>14</i>", "13", "13", "12", "12"}));
        QVERIFY(header->isSortIndicatorShown());
        QCOMPARE(header->sortIndicatorSection(), 7);

        // Copied rows carry the columns shown.
        w.probe.tree()->setCurrentIndex(w.probe.cell(1, 0));
        w.probe.tree()->setFocus();
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(w.probe.tree(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("File\tCh\tTrack Name\tStart TC\tEnd TC\tDuration (s)\tFault\tScene\tTake\n"
                                "A013T01.WAV\tCh 3\tBoom\t10:05:01:00\t10:05:01:13\t0.5\tDropout\t13\t1\n"));

        // A scan without slates takes them away again.
        w.scan(dir.path() / "plain");
        WAIT_FOR_SCAN(w);
        QCOMPARE(headings(w), report);
    }

    void the_inspector_names_the_take() {
        test::TempDir dir;
        test::write_sound_card(dir.path());
        Window w;
        QVERIFY(w.show(QSize(1300, 760)));
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        w.probe.tree()->setCurrentIndex(w.probe.cell(0, 0));
        w.probe.btn_inspect()->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.probe.inspector()->plot()->has_data(), 10000);
        QCOMPARE(w.probe.inspector()->plot()->data().title,
                 QString::fromUtf8("Lav Anna (Ch 4)  \u2014  A012T03.WAV  \u2014  Scene 12, take 3 (circled)"));
        w.probe.tree()->setCurrentIndex(w.probe.cell(2, 0));
        QTRY_COMPARE_WITH_TIMEOUT(w.probe.inspector()->plot()->data().title,
                                  QString::fromUtf8("Boom (Ch 3)  \u2014  A013T01.WAV  \u2014  Scene 13, take 1"),
                                  10000);
    }

    void qc_report_and_sound_report_from_the_export_menu() {
        test::TempDir dir;
        const fs::path card = dir.path() / "card";
        test::write_sound_card(card);
        test::write_take(dir.file("clean/a.wav"), 1.0, 3);
        Window w;
        QVERIFY(menu_entry(w, QStringLiteral("QC report (HTML)")));
        QVERIFY(menu_entry(w, QStringLiteral("Sound report (CSV)")));
        // Before a scan there is nothing to report.
        menu_entry(w, QStringLiteral("QC report (HTML)"))->trigger();
        QCOMPARE(w.dialogs->messages.size(), std::size_t{1});
        QCOMPARE(w.dialogs->messages.back().title, QStringLiteral("Nothing to export"));
        QVERIFY(w.dialogs->save_requests.empty());

        w.scan(card);
        WAIT_FOR_SCAN(w);
        const std::vector<ScannedFile> files = scanned(card);
        const fs::path html = dir.path() / "qc.html";
        w.dialogs->save_answers.push_back(q(html));
        menu_entry(w, QStringLiteral("QC report (HTML)"))->trigger();
        QCOMPARE(w.dialogs->save_requests.back().proposed_name, QStringLiteral("qc_report.html"));
        QCOMPARE(test::read_all(html), qc_report_html(files, DetectionSettings{}, timeline_title(card)));
        const fs::path csv = dir.path() / "sound.csv";
        w.dialogs->save_answers.push_back(q(csv));
        menu_entry(w, QStringLiteral("Sound report (CSV)"))->trigger();
        QCOMPARE(w.dialogs->save_requests.back().proposed_name, QStringLiteral("sound_report.csv"));
        QCOMPARE(test::read_all(csv), sound_report_csv_text(files));

        // Never onto a recording; the chosen path named in the failure.
        const fs::path recording = card / "A012T04.WAV";
        const std::string before = test::read_all(recording);
        w.dialogs->save_answers.push_back(q(recording));
        menu_entry(w, QStringLiteral("QC report (HTML)"))->trigger();
        QCOMPARE(w.dialogs->messages.back().title, QStringLiteral("Export failed"));
        QVERIFY(w.dialogs->messages.back().text.contains(q(recording)));
        QCOMPARE(test::read_all(recording), before);

        // A clean card, without a row, has its report too.
        w.scan(dir.path() / "clean");
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.probe.table()->rowCount(), 0);
        QVERIFY(w.probe.btn_export_menu()->isEnabled());
        const fs::path clean = dir.path() / "clean.html";
        w.dialogs->save_answers.push_back(q(clean));
        menu_entry(w, QStringLiteral("QC report (HTML)"))->trigger();
        QVERIFY(test::read_all(clean).find("<p>No findings.</p>") != std::string::npos);
    }
};

QTEST_MAIN(SoundReportWindowTest)
#include "sound_report_window_test.moc"
