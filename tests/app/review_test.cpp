// Reviewing the findings in the window: the filter row above the table, the
// marks made from the keyboard and the row menu, shown in the table, kept in
// the store across rescans and carried into the exports.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QAction>
#include <QBrush>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "analysis/report/review_marks.h"
#include "app/palette.h"
#include "app/results_filter.h"
#include "app_fixtures.h"
#include "record_texts.h"
#include "test_files.h"

using namespace gapwarden;
namespace fs = std::filesystem;

namespace {

using test::q;
using test::Window;

// Five findings of three tracks, of 0.3 s to 2.0 s.
std::vector<DropoutRecord> sample_records() {
    return {
        test::make_record("day1/A001.WAV", 3, "Boom", 1.0, 1.5, 48000ull * 36000),
        test::make_record("day1/A001.WAV", 4, "Lav Jo", 2.0, 0.3, 48000ull * 36000),
        test::make_record("day1/A002.WAV", 3, "Boom", 0.5, 0.52, 48000ull * 36060),
        test::make_record("day2/B001.WAV", 5, "Lav Ann", 4.0, 2.0, 48000ull * 40000),
        test::make_record("day2/B001.WAV", 3, "Boom", 6.0, 0.8, 48000ull * 40000),
    };
}

struct ReviewWindow : Window {
    test::TempDir data;
    fs::path store() const { return data.path() / "gapwarden" / "review-marks.json"; }

    ReviewWindow() { probe.pane()->set_marks_store(store()); }

    FilterBar* bar() const { return probe.pane()->filter_bar(); }

    void fill(const std::vector<DropoutRecord>& records) {
        probe.begin_stream();
        probe.pane()->add_records(records);
        probe.end_stream();
    }
    // The rows the table shows, as "file Ch N".
    QStringList shown() const {
        QStringList rows;
        const QAbstractItemModel* model = probe.tree()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            rows << model->index(row, 0).data().toString() + QLatin1Char(' ') + model->index(row, 1).data().toString();
        return rows;
    }
    void select_rows(std::initializer_list<int> rows) {
        QItemSelection selection;
        for (int row : rows) selection.select(probe.cell(row, 0), probe.cell(row, probe.table()->columnCount() - 1));
        probe.tree()->setCurrentIndex(probe.cell(*rows.begin(), 0));
        probe.tree()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    void key(Qt::Key k) {
        probe.tree()->setFocus();
        QTest::keyClick(probe.tree(), k);
    }
    QAction* menu_action(QMenu& menu, const QString& text) const {
        for (QAction* action : menu.actions())
            if (action->text() == text) return action;
        return nullptr;
    }
};

QStringList combo_texts(const QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    return texts;
}

// A 3 s take at the fixtures' rate with two dropouts: Ch 3 from 0.5 s and
// Ch 4 from 1.5 s.
void write_two_dropouts(const fs::path& path) {
    fs::create_directories(path.parent_path());
    test::write_take(path, 3.0, 4, {{2, 0.5, 0.5}, {3, 1.5, 0.6}});
}

}  // namespace

class ReviewTest : public QObject {
    Q_OBJECT

private slots:
    void filter_row_lists_the_tracks_and_kinds_there_are() {
        ReviewWindow w;
        QVERIFY(w.show());
        QVERIFY(w.bar()->isVisible());
        QCOMPARE(combo_texts(w.bar()->track_box()), QStringList{"All tracks"});
        w.fill(sample_records());
        QCOMPARE(combo_texts(w.bar()->track_box()), (QStringList{"All tracks", "Boom", "Lav Ann", "Lav Jo"}));
        QCOMPARE(combo_texts(w.bar()->kind_box()), (QStringList{"All kinds", "Dropout"}));
        QCOMPARE(combo_texts(w.bar()->review_box()),
                 (QStringList{"Any mark", "Not marked", "Reviewed", "False alarm"}));
        // Nothing narrowed: every row, no count.
        QCOMPARE(w.shown().size(), 5);
        QCOMPARE(w.bar()->count_label()->text(), QString());
        // A finding of another kind adds its kind, which then picks it out.
        DropoutRecord clip = test::make_record("day2/B002.WAV", 1, "MixL", 3.0, 0.01);
        clip.kind = FindingKind::clipping;
        w.probe.pane()->add_records({clip});
        QCOMPARE(combo_texts(w.bar()->kind_box()), (QStringList{"All kinds", "Clipping", "Dropout"}));
        w.bar()->kind_box()->setCurrentIndex(w.bar()->kind_box()->findText(QStringLiteral("Clipping")));
        QCOMPARE(w.shown(), QStringList{"day2/B002.WAV Ch 1"});
        w.bar()->kind_box()->setCurrentIndex(w.bar()->kind_box()->findText(QStringLiteral("Dropout")));
        QCOMPARE(w.shown().size(), 5);
    }

    void each_field_narrows_the_rows_shown_data() {
        QTest::addColumn<std::function<void(FilterBar*)>>("set");
        QTest::addColumn<QStringList>("expected");
        const auto track = [](const char* name) {
            return std::function<void(FilterBar*)>([name](FilterBar* bar) {
                bar->track_box()->setCurrentIndex(bar->track_box()->findData(QString::fromLatin1(name)));
            });
        };
        const auto at_least = [](double seconds) {
            return std::function<void(FilterBar*)>(
                [seconds](FilterBar* bar) { bar->duration_box()->setValue(seconds); });
        };
        const auto search = [](const char* text) {
            return std::function<void(FilterBar*)>([text](FilterBar* bar) {
                bar->search_box()->setFocus();
                QTest::keyClicks(bar->search_box(), QString::fromUtf8(text));
            });
        };
        QTest::newRow("track") << track("Boom")
                               << QStringList{"day1/A001.WAV Ch 3", "day1/A002.WAV Ch 3", "day2/B001.WAV Ch 3"};
        QTest::newRow("track of one row") << track("Lav Jo") << QStringList{"day1/A001.WAV Ch 4"};
        QTest::newRow("kind") << std::function<void(FilterBar*)>([](FilterBar* bar) {
            bar->kind_box()->setCurrentIndex(bar->kind_box()->findData(QStringLiteral("Dropout")));
        })
                              << QStringList{"day1/A001.WAV Ch 3", "day1/A001.WAV Ch 4", "day1/A002.WAV Ch 3",
                                             "day2/B001.WAV Ch 5", "day2/B001.WAV Ch 3"};
        // At least as long as the Duration column shows: 0.52 passes 0.52.
        QTest::newRow("shortest 0.52 s") << at_least(0.52)
                                         << QStringList{"day1/A001.WAV Ch 3", "day1/A002.WAV Ch 3",
                                                        "day2/B001.WAV Ch 5", "day2/B001.WAV Ch 3"};
        QTest::newRow("shortest 1.5 s") << at_least(1.5) << QStringList{"day1/A001.WAV Ch 3", "day2/B001.WAV Ch 5"};
        QTest::newRow("shortest beyond all") << at_least(10.0) << QStringList{};
        QTest::newRow("search a file, any case")
            << search("b001") << QStringList{"day2/B001.WAV Ch 5", "day2/B001.WAV Ch 3"};
        QTest::newRow("search a track") << search("lav") << QStringList{"day1/A001.WAV Ch 4", "day2/B001.WAV Ch 5"};
        QTest::newRow("search a timecode")
            << search("10:00:02:") << QStringList{"day1/A001.WAV Ch 3", "day1/A001.WAV Ch 4"};
        QTest::newRow("search nothing found") << search("zzz") << QStringList{};
        QTest::newRow("track and shortest") << std::function<void(FilterBar*)>([](FilterBar* bar) {
            bar->track_box()->setCurrentIndex(bar->track_box()->findData(QStringLiteral("Boom")));
            bar->duration_box()->setValue(0.6);
        }) << QStringList{"day1/A001.WAV Ch 3", "day2/B001.WAV Ch 3"};
    }
    void each_field_narrows_the_rows_shown() {
        QFETCH(std::function<void(FilterBar*)>, set);
        QFETCH(QStringList, expected);
        ReviewWindow w;
        QVERIFY(w.show());
        w.fill(sample_records());
        set(w.bar());
        QCOMPARE(w.shown(), expected);
        const bool narrowed = expected.size() < 5 || w.bar()->filter().active();
        QCOMPARE(w.bar()->count_label()->text(),
                 narrowed ? QStringLiteral("%1 of 5 shown").arg(expected.size()) : QString());
        // Striped by their place among the rows shown.
        for (int row = 0; row < static_cast<int>(expected.size()); ++row)
            QCOMPARE(w.probe.cell(row, 2).data(Qt::BackgroundRole).value<QBrush>().color(),
                     colour(row % 2 == 0 ? ROW_B : ROW_A));
        // The filter only narrows the view: the exports still get every row.
        QCOMPARE(w.probe.results().size(), 5u);
        // Back to every row.
        w.bar()->reset();
        QCOMPARE(w.shown().size(), 5);
        QCOMPARE(w.bar()->count_label()->text(), QString());
    }

    // A filter that leaves out every other row of many is one new layout
    // for the view, not a removal per run of rows, which a view of 100,000
    // rows would take seconds to work through.
    void a_filter_change_is_one_layout_change() {
        ReviewWindow w;
        std::vector<DropoutRecord> many;
        for (int i = 0; i < 2000; ++i)
            many.push_back(test::make_record("T" + std::to_string(i) + ".WAV", 3, i % 2 ? "Boom" : "Lav", 1.0, 0.5));
        w.fill(many);
        QAbstractItemModel* shown = w.probe.tree()->model();
        QSignalSpy removed(shown, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(shown, &QAbstractItemModel::rowsInserted);
        QSignalSpy laid_out(shown, &QAbstractItemModel::layoutChanged);
        w.bar()->track_box()->setCurrentIndex(w.bar()->track_box()->findData(QStringLiteral("Boom")));
        QCOMPARE(shown->rowCount(), 1000);
        w.bar()->reset();
        QCOMPARE(shown->rowCount(), 2000);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(laid_out.count(), 2);
    }

    // A filter set before or during a scan holds for the rows that come;
    // the selection and the inspector work on the rows shown.
    void filter_holds_for_rows_that_arrive_and_for_the_selection() {
        ReviewWindow w;
        QVERIFY(w.show());
        w.bar()->search_box()->setText(QStringLiteral("B001"));
        w.probe.begin_stream();
        w.probe.pane()->add_records(sample_records());
        QCOMPARE(w.shown(), (QStringList{"day2/B001.WAV Ch 5", "day2/B001.WAV Ch 3"}));
        w.probe.pane()->add_records({test::make_record("day3/B001.WAV", 2, "Boom", 1.0, 0.4)});
        w.probe.end_stream();
        QCOMPARE(w.shown().size(), 3);
        QCOMPARE(w.bar()->count_label()->text(), QStringLiteral("3 of 6 shown"));
        // The second row shown is the model's fifth: what is copied is that row.
        w.select_rows({1});
        QCOMPARE(w.probe.pane()->selected_start_tc_text(),
                 QString::fromStdString(sample_records()[4].start_tc()) + QLatin1Char('\n'));
        // A sort keeps the filter.
        w.app.sort_by(Column::duration_sec);
        QCOMPARE(w.shown(), (QStringList{"day3/B001.WAV Ch 2", "day2/B001.WAV Ch 3", "day2/B001.WAV Ch 5"}));
    }

    void marks_from_the_keyboard_and_the_row_menu_are_shown_and_kept() {
        ReviewWindow w;
        QVERIFY(w.show());
        w.fill(sample_records());
        const auto mark_of = [&](int row) { return w.probe.table()->record(row).review; };
        const auto kept = [&](int row) {
            return load_review_marks(w.store()).mark_of(finding_key(w.probe.table()->record(row)));
        };

        // R marks the selected row reviewed, and again takes the mark away.
        w.select_rows({0});
        w.key(Qt::Key_R);
        QCOMPARE(mark_of(0), ReviewMark::reviewed);
        QCOMPARE(kept(0), ReviewMark::reviewed);
        QVERIFY(!w.probe.cell(0, 0).data(Qt::DecorationRole).isNull());
        QVERIFY(w.probe.cell(1, 0).data(Qt::DecorationRole).isNull());
        QCOMPARE(w.probe.cell(0, 0).data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Reviewed"));
        w.key(Qt::Key_R);
        QCOMPARE(mark_of(0), ReviewMark::none);
        QCOMPARE(kept(0), ReviewMark::none);

        // F: a false alarm, dimmed and struck through in every cell.
        w.select_rows({1});
        w.key(Qt::Key_F);
        QCOMPARE(mark_of(1), ReviewMark::false_alarm);
        QCOMPARE(kept(1), ReviewMark::false_alarm);
        for (int column = 0; column < 6; ++column) {
            QCOMPARE(w.probe.cell(1, column).data(Qt::ForegroundRole).value<QBrush>().color(), colour(TEXT_DIM));
            QVERIFY(w.probe.cell(1, column).data(Qt::FontRole).value<QFont>().strikeOut());
            QVERIFY(w.probe.cell(0, column).data(Qt::FontRole).isNull());
        }

        // Several rows at once; R over rows of which one is reviewed marks them all.
        w.select_rows({2, 3});
        w.key(Qt::Key_R);
        w.select_rows({2, 3, 4});
        w.key(Qt::Key_R);
        for (int row : {2, 3, 4}) QCOMPARE(kept(row), ReviewMark::reviewed);

        // The row menu shows the marks the rows have and sets them.
        w.select_rows({1});
        std::unique_ptr<QMenu> menu(w.probe.pane()->build_row_menu());
        QAction* reviewed = w.menu_action(*menu, QStringLiteral("Reviewed"));
        QAction* false_alarm = w.menu_action(*menu, QStringLiteral("False alarm"));
        QAction* clear = w.menu_action(*menu, QStringLiteral("Clear mark"));
        QVERIFY(reviewed && false_alarm && clear);
        QVERIFY(!reviewed->isChecked());
        QVERIFY(false_alarm->isChecked());
        QVERIFY(clear->isEnabled());
        QCOMPARE(reviewed->shortcut(), QKeySequence(Qt::Key_R));
        QCOMPARE(false_alarm->shortcut(), QKeySequence(Qt::Key_F));
        reviewed->trigger();
        QCOMPARE(kept(1), ReviewMark::reviewed);
        clear->trigger();
        QCOMPARE(kept(1), ReviewMark::none);
        // Backspace clears the marks of the selected rows.
        w.select_rows({3, 4});
        w.key(Qt::Key_Backspace);
        QCOMPARE(kept(3), ReviewMark::none);
        QCOMPARE(kept(4), ReviewMark::none);
        QCOMPARE(kept(2), ReviewMark::reviewed);
        menu.reset(w.probe.pane()->build_row_menu());
        QVERIFY(!w.menu_action(*menu, QStringLiteral("Clear mark"))->isEnabled());
        menu.reset();  // closed

        // The Review list shows the rows of a mark; a row marked out of it goes.
        QComboBox* review = w.bar()->review_box();
        review->setCurrentIndex(review->findText(QStringLiteral("Reviewed")));
        QCOMPARE(w.shown(), QStringList{"day1/A002.WAV Ch 3"});
        review->setCurrentIndex(review->findText(QStringLiteral("Not marked")));
        QCOMPARE(w.shown().size(), 4);
        w.select_rows({0});
        w.key(Qt::Key_F);
        QCOMPARE(w.shown().size(), 3);
        // The row that took its place is selected: the review goes on down
        // the list from the keyboard.
        QCOMPARE(w.probe.tree()->currentIndex().row(), 0);
        QVERIFY(w.probe.tree()->selectionModel()->isRowSelected(0, {}));
        w.key(Qt::Key_R);
        QCOMPARE(w.shown().size(), 2);
        QCOMPARE(kept(1), ReviewMark::reviewed);
        w.select_rows({0});
        w.key(Qt::Key_Backspace);  // nothing to clear: the row stays
        QCOMPARE(w.shown().size(), 2);
        review->setCurrentIndex(review->findText(QStringLiteral("False alarm")));
        QCOMPARE(w.shown(), QStringList{"day1/A001.WAV Ch 3"});
        // Cleared under a filter by false alarms, the last row goes and nothing is left to select.
        w.select_rows({0});
        w.key(Qt::Key_Backspace);
        QCOMPARE(w.shown(), QStringList{});
    }

    // The marks are the files', not the scan's: a rescan of the same card,
    // mounted elsewhere and scanned from its top, shows them again, and the
    // exports carry them.
    void marks_survive_a_rescan_and_reach_the_exports() {
        test::TempDir dir;
        const fs::path card = dir.path() / "media" / "F8N";
        write_two_dropouts(card / "day1" / "A001.WAV");
        write_two_dropouts(card / "day1" / "A002.WAV");
        ReviewWindow w;
        QVERIFY(w.show());
        w.scan(card / "day1");
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.shown(), (QStringList{"A001.WAV Ch 3", "A001.WAV Ch 4", "A002.WAV Ch 3", "A002.WAV Ch 4"}));
        w.select_rows({0});
        w.key(Qt::Key_R);
        w.select_rows({3});
        w.key(Qt::Key_F);

        // Nothing was written onto the card.
        for (const auto& entry : fs::recursive_directory_iterator(card))
            QVERIFY2(entry.path().extension() == ".WAV" || entry.is_directory(), entry.path().c_str());

        const auto marks = [&] {
            std::vector<ReviewMark> found;
            for (const DropoutRecord& record : w.probe.results()) found.push_back(record.review);
            return found;
        };
        const std::vector<ReviewMark> expected = {ReviewMark::reviewed, ReviewMark::none, ReviewMark::none,
                                                  ReviewMark::false_alarm};
        w.scan(card / "day1");
        WAIT_FOR_SCAN(w);
        QCOMPARE(marks(), expected);

        fs::rename(dir.path() / "media", dir.path() / "run");
        w.scan(dir.path() / "run" / "F8N");
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.shown().front(), QStringLiteral("day1/A001.WAV Ch 3"));
        QCOMPARE(marks(), expected);
        QVERIFY(!w.probe.cell(0, 0).data(Qt::DecorationRole).isNull());

        // The EDL leaves the false alarm out and names the reviewed one; the
        // CSV report keeps every row as it is.
        const fs::path out = dir.path() / "out";
        fs::create_directory(out);
        w.dialogs->save_answers.push_back(q(out / "m.edl"));
        w.probe.btn_export_menu()->menu()->actions().at(2)->trigger();
        const std::string edl = test::read_all(out / "m.edl");
        // The two Ch 3 dropouts start on the same frame (no time of day):
        // one event, saying how many of them are reviewed.
        QVERIFY2(edl.find("day1/A001.WAV, Ch 3, 0.5 s; day1/A002.WAV, Ch 3, 0.5 s |C:ResolveColorRed |M:Ch 3 "
                          "dropout, 1 of 2 reviewed |D:") != std::string::npos,
                 edl.c_str());
        QVERIFY2(edl.find("day1/A002.WAV, Ch 4") == std::string::npos, edl.c_str());
        QVERIFY2(edl.find("\n002  ") != std::string::npos && edl.find("\n003  ") == std::string::npos, edl.c_str());
        QVERIFY(w.probe.log()->toPlainText().contains(QStringLiteral("Exported 3 marker(s)")));
        w.dialogs->save_answers.push_back(q(out / "r.csv"));
        w.probe.btn_export_menu()->menu()->actions().at(0)->trigger();
        const std::string csv = test::read_all(out / "r.csv");
        QCOMPARE(std::count(csv.begin(), csv.end(), '\n'), 5);
        QVERIFY(csv.find("day1/A002.WAV,Ch 4,") != std::string::npos);
    }

    // A store that would lie on the card is never written: the status bar
    // says why, and the mark holds for the session.
    void marks_are_never_written_onto_the_card() {
        test::TempDir dir;
        write_two_dropouts(dir.path() / "card" / "A001.WAV");
        ReviewWindow w;
        QVERIFY(w.show());
        const fs::path on_card = dir.path() / "card" / ".marks" / "review-marks.json";
        w.probe.pane()->set_marks_store(on_card);
        w.scan(dir.path() / "card");
        WAIT_FOR_SCAN(w);
        w.select_rows({0});
        w.key(Qt::Key_R);
        QCOMPARE(w.probe.table()->record(0).review, ReviewMark::reviewed);
        QVERIFY2(w.probe.status()->text().startsWith(QStringLiteral("Cannot keep the review marks: ")),
                 qPrintable(w.probe.status()->text()));
        QVERIFY(w.probe.status()->text().contains(QStringLiteral("lies inside the scanned folder")));
        QVERIFY(!fs::exists(dir.path() / "card" / ".marks"));
    }
};

QTEST_MAIN(ReviewTest)
#include "review_test.moc"
