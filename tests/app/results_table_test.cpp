// The results table: stripes, headings, and sorting the result list by a
// column heading.

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include "app_probe.h"
#include "palette.h"
#include "scripted_dialogs.h"

using namespace gapwarden;

namespace {

DropoutRecord make_record(const std::string& file, const std::string& channel,
                          const std::string& track, double duration) {
    DropoutRecord r;
    r.file = file;
    r.channel = channel;
    r.track_name = track;
    r.start_tc = "00:00:01:00";
    r.end_tc = "00:00:02:00";
    r.duration_sec = duration;
    return r;
}

// Records named by their file so an expected order is a list of names.
std::vector<DropoutRecord> sample_records() {
    return {
        make_record("b.wav", "Ch 3", "Boom", 1.5),
        make_record("A.wav", "Ch 10", "Lav 2", 0.3),
        make_record("c.wav", "Ch 1", "12", 1.5),
        make_record("a2.wav", "Ch 2", "inf", 12.0),
        make_record("B2.wav", "Ch 3", "lav 1", 0.52),
    };
}

QStringList files_of(const std::vector<DropoutRecord>& records) {
    QStringList files;
    for (const DropoutRecord& r : records) files << QString::fromStdString(r.file);
    return files;
}

QStringList table_files(const ResultsModel& model) {
    QStringList files;
    for (int row = 0; row < model.rowCount(); ++row) files << model.index(row, 0).data().toString();
    return files;
}

struct Window {
    DropoutApp app{std::make_unique<test::ScriptedDialogs>(std::make_shared<test::DialogLog>())};
    DropoutAppProbe probe{app};
};

}  // namespace

class ResultsTableTest : public QObject {
    Q_OBJECT

private slots:
    void headings_and_widths() {
        Window w;
        const QHeaderView* header = w.probe.tree()->header();
        const QStringList expected = {"File", "Ch", "Track Name", "Start TC", "End TC", "Duration (s)"};
        QCOMPARE(w.probe.table()->columnCount(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(w.probe.table()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(),
                     expected[i]);
            QCOMPARE(header->sectionResizeMode(i), i == 0 ? QHeaderView::Stretch : QHeaderView::Interactive);
        }
        QCOMPARE(header->minimumSectionSize(), 40);
        QCOMPARE(header->sectionSize(1), 40);
        QCOMPARE(header->sectionSize(2), 110);
        QCOMPARE(header->sectionSize(5), 80);
        QVERIFY(!w.probe.tree()->rootIsDecorated());
        QCOMPARE(w.probe.tree()->selectionMode(), QAbstractItemView::SingleSelection);
    }

    void added_rows_show_cells_in_column_order() {
        Window w;
        DropoutRecord r = make_record("day1/A001.WAV", "Ch 3", "Boom", 2.0);
        r.start_tc = "10:00:00:08";
        r.end_tc = "10:00:02:08";
        w.app._add_table_row(r);
        const QStringList expected = {"day1/A001.WAV", "Ch 3", "Boom", "10:00:00:08", "10:00:02:08", "2.0"};
        for (int column = 0; column < expected.size(); ++column)
            QCOMPARE(w.probe.table()->index(0, column).data().toString(), expected[column]);
    }

    void three_rows_are_striped_even_odd_even() {
        Window w;
        for (const DropoutRecord& r : sample_records()) {
            if (w.probe.table()->rowCount() == 3) break;
            w.app._add_table_row(r);
        }
        const char* tags[] = {"even", "odd", "even"};
        const char* colours[] = {ROW_B, ROW_A, ROW_B};
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(ResultsModel::stripe_tag(row), tags[row]);
            for (int column = 0; column < 6; ++column) {
                const QModelIndex cell = w.probe.table()->index(row, column);
                QCOMPARE(cell.data(Qt::BackgroundRole).value<QBrush>().color(), colour(colours[row]));
            }
            QCOMPARE(w.probe.table()->index(row, 0).data(Qt::SizeHintRole).toSize().height(), 24);
        }
    }

    void stripes_restart_after_a_sort() {
        Window w;
        w.probe.results() = sample_records();
        for (const DropoutRecord& r : w.probe.results()) w.app._add_table_row(r);
        w.app._sort_by("file");
        const QStringList files = table_files(*w.probe.table());
        QCOMPARE(files.size(), 5);
        for (int row = 0; row < 5; ++row)
            QCOMPARE(w.probe.table()->index(row, 3).data(Qt::BackgroundRole).value<QBrush>().color(),
                     colour(row % 2 == 0 ? ROW_B : ROW_A));
    }

    void sorting_data() {
        QTest::addColumn<QStringList>("clicks");  // column keys clicked in turn
        QTest::addColumn<QStringList>("order");   // files in the expected order
        QTest::addColumn<bool>("descending");

        // Equal durations (b.wav and c.wav, 1.5) keep their order both ways.
        QTest::newRow("duration once: shortest first")
            << QStringList{"duration_sec"} << QStringList{"A.wav", "B2.wav", "b.wav", "c.wav", "a2.wav"}
            << false;
        QTest::newRow("duration twice: longest first")
            << QStringList{"duration_sec", "duration_sec"}
            << QStringList{"a2.wav", "b.wav", "c.wav", "B2.wav", "A.wav"} << true;
        QTest::newRow("duration thrice: shortest first again")
            << QStringList{"duration_sec", "duration_sec", "duration_sec"}
            << QStringList{"A.wav", "B2.wav", "b.wav", "c.wav", "a2.wav"} << false;
        QTest::newRow("then file: ascending, case ignored")
            << QStringList{"duration_sec", "duration_sec", "file"}
            << QStringList{"A.wav", "a2.wav", "b.wav", "B2.wav", "c.wav"} << false;
        QTest::newRow("file twice: descending")
            << QStringList{"file", "file"} << QStringList{"c.wav", "B2.wav", "b.wav", "a2.wav", "A.wav"}
            << true;
        // Channel sorts as text: Ch 10 before Ch 2 and Ch 3; equal Ch 3 keep order.
        QTest::newRow("channel as text")
            << QStringList{"channel"} << QStringList{"c.wav", "A.wav", "a2.wav", "b.wav", "B2.wav"}
            << false;
        QTest::newRow("channel descending keeps equal keys in order")
            << QStringList{"channel", "channel"}
            << QStringList{"b.wav", "B2.wav", "a2.wav", "A.wav", "c.wav"} << true;
        // "12" and "inf" read as numbers and come before the texts.
        QTest::newRow("track names: numbers before texts")
            << QStringList{"track_name"} << QStringList{"c.wav", "a2.wav", "b.wav", "B2.wav", "A.wav"}
            << false;
    }

    void sorting() {
        QFETCH(QStringList, clicks);
        QFETCH(QStringList, order);
        QFETCH(bool, descending);

        Window w;
        w.probe.results() = sample_records();
        for (const DropoutRecord& r : w.probe.results()) w.app._add_table_row(r);
        for (const QString& key : clicks) w.app._sort_by(key.toStdString());

        QCOMPARE(files_of(w.probe.results()), order);
        QCOMPARE(table_files(*w.probe.table()), order);
        QCOMPARE(QString::fromStdString(w.probe.sort_col().value()), clicks.back());
        QCOMPARE(w.probe.sort_rev(), descending);
    }

    void equal_keys_keep_order_in_both_directions() {
        Window w;
        for (int i = 0; i < 6; ++i)
            w.probe.results().push_back(make_record("f" + std::to_string(i), "Ch 1", "T", i % 2 ? 1.0 : 2.0));
        w.app._sort_by("duration_sec");
        QCOMPARE(files_of(w.probe.results()), (QStringList{"f1", "f3", "f5", "f0", "f2", "f4"}));
        w.app._sort_by("duration_sec");
        QCOMPARE(files_of(w.probe.results()), (QStringList{"f0", "f2", "f4", "f1", "f3", "f5"}));
    }

    void nan_and_infinity_texts_sort_as_numbers() {
        Window w;
        for (const char* name : {"NaN", "-Infinity", "zeta", "1e3", " 7 ", "INF", "alpha"})
            w.probe.results().push_back(make_record(name, "Ch 1", name, 1.0));
        w.app._sort_by("track_name");
        QCOMPARE(files_of(w.probe.results()),
                 (QStringList{"-Infinity", " 7 ", "1e3", "INF", "NaN", "alpha", "zeta"}));
    }

    void sort_with_no_results_leaves_the_table_empty() {
        Window w;
        for (const DropoutRecord& r : sample_records()) w.app._add_table_row(r);
        QCOMPARE(w.probe.table()->rowCount(), 5);
        w.app._sort_by("file");
        QCOMPARE(w.probe.table()->rowCount(), 0);
        QVERIFY(w.probe.results().empty());
    }

    void clear_table_removes_rows_but_not_results() {
        Window w;
        w.probe.results() = sample_records();
        for (const DropoutRecord& r : w.probe.results()) w.app._add_table_row(r);
        w.app._clear_table();
        QCOMPARE(w.probe.table()->rowCount(), 0);
        QCOMPARE(w.probe.results().size(), std::size_t{5});
    }

    void clicking_a_heading_sorts_by_its_column() {
        Window w;
        w.app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.app));
        w.probe.results() = sample_records();
        for (const DropoutRecord& r : w.probe.results()) w.app._add_table_row(r);

        QHeaderView* header = w.probe.tree()->header();
        const int x = header->sectionViewportPosition(5) + header->sectionSize(5) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        QCOMPARE(QString::fromStdString(w.probe.sort_col().value_or("")), QStringLiteral("duration_sec"));
        QCOMPARE(table_files(*w.probe.table()).front(), QStringLiteral("A.wav"));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        QCOMPARE(table_files(*w.probe.table()).front(), QStringLiteral("a2.wav"));
    }

    void clicking_a_row_selects_it_alone() {
        Window w;
        w.app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.app));
        for (const DropoutRecord& r : sample_records()) w.app._add_table_row(r);
        QTreeView* tree = w.probe.tree();
        for (int row : {0, 2}) {
            const QRect rect = tree->visualRect(w.probe.table()->index(row, 1));
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
        }
        const QModelIndexList rows = tree->selectionModel()->selectedRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.front().row(), 2);
    }
};

QTEST_MAIN(ResultsTableTest)
#include "results_table_test.moc"
