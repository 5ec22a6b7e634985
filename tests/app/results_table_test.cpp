// The results table: stripes, headings, sorting the result list by a column
// heading and its one arrow, the file column's width, and the keyboard's
// cursor.

#include <QAccessible>
#include <QAccessibleInterface>
#include <QBrush>
#include <QHeaderView>
#include <QHelpEvent>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include "app/fonts.h"
#include "app/palette.h"
#include "app/record_sort.h"
#include "app/results_view.h"
#include "app_fixtures.h"
#include "record_texts.h"

using namespace gapwarden;

namespace {

// A dropout one second into its file.
DropoutRecord make_record(const std::string& file, std::size_t channel, const std::string& track, double duration) {
    return test::make_record(file, channel, track, 1.0, duration);
}

Column column_of(const QString& key) { return column_named(key.toStdString()).value(); }

// Records named by their file so an expected order is a list of names.
std::vector<DropoutRecord> sample_records() {
    return {
        make_record("b.wav", 3, "Boom", 1.5),    make_record("A.wav", 10, "Lav 2", 0.3),
        make_record("c.wav", 1, "12", 1.5),      make_record("a2.wav", 2, "inf", 12.0),
        make_record("B2.wav", 3, "lav 1", 0.52),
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

// Many records in scan order, with repeated keys so that stability shows.
std::vector<DropoutRecord> scan_order_records(int n) {
    std::vector<DropoutRecord> records;
    for (int i = 0; i < n; ++i) {
        records.push_back(test::make_record("take" + std::to_string(i % 7) + ".wav",
                                            static_cast<std::size_t>(3 + i % 5), "T" + std::to_string(i), 10.0 + i % 13,
                                            0.3 + (i * 37 % 11) * 0.1));
    }
    return records;
}

int others_width(const QHeaderView* header) {
    int sum = 0;
    for (int i = 1; i < header->count(); ++i) sum += header->sectionSize(i);
    return sum;
}

// Pixels of a colour inside a rectangle of an image.
int pixels_of(const QImage& image, const QRect& rect, const QColor& colour) {
    int n = 0;
    for (int y = std::max(0, rect.top()); y <= std::min(rect.bottom(), image.height() - 1); ++y)
        for (int x = std::max(0, rect.left()); x <= std::min(rect.right(), image.width() - 1); ++x)
            if (image.pixelColor(x, y) == colour) ++n;
    return n;
}

// The rectangle of a heading's section in the header's own coordinates.
QRect section_rect(const QHeaderView* header, int section) {
    return QRect(header->sectionViewportPosition(section), 0, header->sectionSize(section), header->height());
}

// Whether the row's top line, in its second column, is drawn in ACCENT.
bool framed(QTreeView* tree, int row) {
    const QImage image = tree->viewport()->grab().toImage();
    const QRect cell = tree->visualRect(tree->model()->index(row, 1));
    return image.pixelColor(cell.center().x(), cell.top()) == colour(ACCENT) &&
           image.pixelColor(cell.center().x(), cell.bottom()) == colour(ACCENT);
}

// What a tooltip request over a cell shows: its text, or nothing.
QString tooltip_over(QTreeView* tree, const QModelIndex& index) {
    QToolTip::hideText();
    for (int waited = 0; QToolTip::isVisible() && waited < 5000; waited += 20) QTest::qWait(20);
    const QPoint at = tree->visualRect(index).center();
    QHelpEvent event(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(tree->viewport(), &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

}  // namespace

class ResultsTableTest : public QObject {
    Q_OBJECT

private slots:
    void headings_and_widths() {
        test::Window w;
        const QHeaderView* header = w.probe.tree()->header();
        const QStringList expected = {"File", "Ch", "Track Name", "Start TC", "End TC", "Duration (s)"};
        QCOMPARE(w.probe.table()->columnCount(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(w.probe.table()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(), expected[i]);
            // Every column, the file column too, can be resized by hand.
            QCOMPARE(header->sectionResizeMode(i), QHeaderView::Interactive);
        }
        QCOMPARE(header->minimumSectionSize(), 40);
        QCOMPARE(header->sectionSize(1), 40);
        QCOMPARE(header->sectionSize(2), 110);
        // 80 px, or wider where the heading and its sort arrow need it.
        QCOMPARE(header->sectionSize(5), std::max(80, static_cast<const ResultsHeader*>(header)->whole_width(5)));
        QVERIFY(!w.probe.tree()->rootIsDecorated());
        QCOMPARE(w.probe.tree()->selectionMode(), QAbstractItemView::ExtendedSelection);
    }

    // The Fault column comes with the first row that is not a dropout, in
    // its place before the slate's columns however late it comes; each
    // kind is drawn in its own colour, a false alarm dimmed like the rest
    // of its row. The column sorts, and an empty table takes it away.
    void fault_column_comes_with_a_finding_of_another_kind() {
        test::Window w;
        const QStringList report = {"File", "Ch", "Track Name", "Start TC", "End TC", "Duration (s)"};
        const auto headings = [&] {
            QStringList texts;
            for (int i = 0; i < w.probe.table()->columnCount(); ++i)
                texts << w.probe.table()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            return texts;
        };
        DropoutRecord slated = make_record("A001.WAV", 3, "Boom", 0.5);
        slated.scene = "12";
        w.app.add_table_row(slated);
        QCOMPARE(headings(), report + QStringList({"Scene", "Take"}));

        struct Kind {
            FindingKind kind;
            const char* label;
            const char* colour;
        };
        const std::vector<Kind> kinds = {{FindingKind::clipping, "Clipping", FAULT_CLIPPING},
                                         {FindingKind::write_gap, "Write gap", FAULT_WRITE_GAP},
                                         {FindingKind::held_sample, "Held sample", FAULT_HELD_SAMPLE}};
        for (const Kind& kind : kinds) {
            DropoutRecord row = make_record(std::string("B_") + kind.label + ".WAV", 4, "Lav", 0.2);
            row.kind = kind.kind;
            w.app.add_table_row(row);
        }
        QCOMPARE(headings(), report + QStringList({"Fault", "Scene", "Take"}));
        const QHeaderView* header = w.probe.tree()->header();
        QCOMPARE(header->sectionSize(6), std::max(80, static_cast<const ResultsHeader*>(header)->whole_width(6)));
        QCOMPARE(header->sectionResizeMode(6), QHeaderView::Interactive);
        // The slate's cells moved with their columns.
        QCOMPARE(w.probe.cell(0, 7).data().toString(), QStringLiteral("12"));
        QCOMPARE(w.probe.cell(0, 6).data().toString(), QStringLiteral("Dropout"));
        QCOMPARE(w.probe.cell(0, 6).data(Qt::ForegroundRole).value<QBrush>().color(), colour(FAULT_DROPOUT));
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const QModelIndex fault = w.probe.cell(static_cast<int>(k) + 1, 6);
            QCOMPARE(fault.data().toString(), QString::fromLatin1(kinds[k].label));
            QCOMPARE(fault.data(Qt::ForegroundRole).value<QBrush>().color(), colour(kinds[k].colour));
            // Only the Fault cell takes the kind's colour.
            QVERIFY(!w.probe.cell(static_cast<int>(k) + 1, 0).data(Qt::ForegroundRole).isValid());
        }
        // Four colours, none of them the others'.
        QSet<QString> colours;
        for (const char* name : {FAULT_DROPOUT, FAULT_CLIPPING, FAULT_WRITE_GAP, FAULT_HELD_SAMPLE})
            colours.insert(colour(name).name());
        QCOMPARE(colours.size(), 4);
        w.probe.table()->set_review(1, ReviewMark::false_alarm);
        QCOMPARE(w.probe.cell(1, 6).data(Qt::ForegroundRole).value<QBrush>().color(), colour(TEXT_DIM));

        // Sorted by its heading, the kinds in the order of their names.
        QTest::mouseClick(w.probe.tree()->header()->viewport(), Qt::LeftButton, {}, section_rect(header, 6).center());
        QCOMPARE(w.probe.sort_col(), std::optional<Column>(Column::fault));
        QStringList order;
        for (int row = 0; row < 4; ++row) order << w.probe.cell(row, 6).data().toString();
        QCOMPARE(order, (QStringList{"Clipping", "Dropout", "Held sample", "Write gap"}));
        QVERIFY(header->isSortIndicatorShown());
        QCOMPARE(header->sortIndicatorSection(), 6);

        w.app.clear_table();
        QCOMPARE(headings(), report);
        w.app.add_table_row(make_record("C.WAV", 3, "Boom", 0.5));
        QCOMPARE(headings(), report);
    }

    void added_rows_show_cells_in_column_order() {
        test::Window w;
        const DropoutRecord r = test::make_record("day1/A001.WAV", 3, "Boom", 0.32, 2.0, std::uint64_t{48000} * 36000);
        w.app.add_table_row(r);
        const QStringList expected = {"day1/A001.WAV", "Ch 3", "Boom", "10:00:00:08", "10:00:02:08", "2.0"};
        for (int column = 0; column < expected.size(); ++column)
            QCOMPARE(w.probe.table()->index(0, column).data().toString(), expected[column]);

        // Names with control characters stay on one line of their cell, as in
        // the log; the record itself, which the report writes, keeps them.
        const DropoutRecord odd = make_record("day\t1/a\nb\x1b[2J.WAV", 4, "Lav\r1", 1.0);
        w.app.add_table_row(odd);
        QCOMPARE(w.probe.table()->index(1, 0).data().toString(), QStringLiteral("day\\t1/a\\nb\\x1b[2J.WAV"));
        QCOMPARE(w.probe.table()->index(1, 2).data().toString(), QStringLiteral("Lav\\r1"));
        QCOMPARE(w.probe.table()->record(1), odd);
    }

    void three_rows_are_striped_even_odd_even() {
        test::Window w;
        for (const DropoutRecord& r : sample_records()) {
            if (w.probe.table()->rowCount() == 3) break;
            w.app.add_table_row(r);
        }
        const char* colours[] = {ROW_B, ROW_A, ROW_B};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 6; ++column) {
                const QModelIndex cell = w.probe.table()->index(row, column);
                QCOMPARE(cell.data(Qt::BackgroundRole).value<QBrush>().color(), colour(colours[row]));
            }
            QCOMPARE(w.probe.table()->index(row, 0).data(Qt::SizeHintRole).toSize().height(), 24);
        }
    }

    void stripes_restart_after_a_sort() {
        test::Window w;
        for (const DropoutRecord& r : sample_records()) w.app.add_table_row(r);
        w.app.sort_by(Column::file);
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
            << QStringList{"duration_sec"} << QStringList{"A.wav", "B2.wav", "b.wav", "c.wav", "a2.wav"} << false;
        QTest::newRow("duration twice: longest first")
            << QStringList{"duration_sec", "duration_sec"} << QStringList{"a2.wav", "b.wav", "c.wav", "B2.wav", "A.wav"}
            << true;
        QTest::newRow("duration thrice: shortest first again")
            << QStringList{"duration_sec", "duration_sec", "duration_sec"}
            << QStringList{"A.wav", "B2.wav", "b.wav", "c.wav", "a2.wav"} << false;
        QTest::newRow("then file: ascending, case ignored")
            << QStringList{"duration_sec", "duration_sec", "file"}
            << QStringList{"A.wav", "a2.wav", "b.wav", "B2.wav", "c.wav"} << false;
        QTest::newRow("file twice: descending")
            << QStringList{"file", "file"} << QStringList{"c.wav", "B2.wav", "b.wav", "a2.wav", "A.wav"} << true;
        // Channels sort by their number: Ch 10 after Ch 3; equal Ch 3 keep order.
        QTest::newRow("channel by number")
            << QStringList{"channel"} << QStringList{"c.wav", "a2.wav", "b.wav", "B2.wav", "A.wav"} << false;
        QTest::newRow("channel descending keeps equal keys in order")
            << QStringList{"channel", "channel"} << QStringList{"A.wav", "b.wav", "B2.wav", "a2.wav", "c.wav"} << true;
        // "12" and "inf" read as numbers and come before the texts.
        QTest::newRow("track names: numbers before texts")
            << QStringList{"track_name"} << QStringList{"c.wav", "a2.wav", "b.wav", "B2.wav", "A.wav"} << false;
    }

    void sorting() {
        QFETCH(QStringList, clicks);
        QFETCH(QStringList, order);
        QFETCH(bool, descending);

        test::Window w;
        for (const DropoutRecord& r : sample_records()) w.app.add_table_row(r);
        for (const QString& key : clicks) w.app.sort_by(column_of(key));

        QCOMPARE(files_of(w.probe.results()), order);
        QCOMPARE(table_files(*w.probe.table()), order);
        QCOMPARE(w.probe.sort_col(), column_of(clicks.back()));
        QCOMPARE(w.probe.sort_rev(), descending);
    }

    void equal_keys_keep_order_in_both_directions() {
        test::Window w;
        for (int i = 0; i < 6; ++i)
            w.app.add_table_row(make_record("f" + std::to_string(i), 1, "T", i % 2 ? 1.0 : 2.0));
        w.app.sort_by(Column::duration_sec);
        QCOMPARE(files_of(w.probe.results()), (QStringList{"f1", "f3", "f5", "f0", "f2", "f4"}));
        w.app.sort_by(Column::duration_sec);
        QCOMPARE(files_of(w.probe.results()), (QStringList{"f0", "f2", "f4", "f1", "f3", "f5"}));
    }

    // However the rows are sorted while they come (one at a time, in
    // batches merged into the sort), the pane still gives them in the
    // order they came: the order an export in scan order writes.
    void rows_keep_the_order_they_came_in_through_every_sort() {
        const std::vector<DropoutRecord> records = scan_order_records(40);
        QStringList came;
        for (const DropoutRecord& r : records) came << QString::fromStdString(r.track_name);
        const auto tracks = [](const std::vector<DropoutRecord>& rows) {
            QStringList names;
            for (const DropoutRecord& r : rows) names << QString::fromStdString(r.track_name);
            return names;
        };
        test::Window w;
        for (std::size_t i = 0; i < 10; ++i) w.app.add_table_row(records[i]);
        w.app.sort_by(Column::duration_sec);
        for (std::size_t i = 10; i < 13; ++i) w.app.add_table_row(records[i]);
        w.probe.pane()->add_records({records.begin() + 13, records.begin() + 30});
        w.app.sort_by(Column::file);
        w.app.sort_by(Column::file);
        w.probe.pane()->add_records({records.begin() + 30, records.end()});
        QVERIFY(tracks(w.probe.results()) != came);
        QCOMPARE(tracks(w.probe.pane()->records_in_scan_order()), came);
        // A new scan numbers its rows afresh.
        w.app.clear_table();
        w.probe.pane()->add_records({records.rbegin(), records.rend()});
        std::reverse(came.begin(), came.end());
        QCOMPARE(tracks(w.probe.pane()->records_in_scan_order()), came);
    }

    void nan_and_infinity_texts_sort_as_numbers() {
        test::Window w;
        for (const char* name : {"NaN", "-Infinity", "zeta", "1e3", " 7 ", "INF", "alpha"})
            w.app.add_table_row(make_record(name, 1, name, 1.0));
        w.app.sort_by(Column::track_name);
        QCOMPARE(files_of(w.probe.results()), (QStringList{"-Infinity", " 7 ", "1e3", "INF", "NaN", "alpha", "zeta"}));
    }

    void sort_with_no_results_leaves_the_table_empty() {
        test::Window w;
        w.app.sort_by(Column::file);
        QCOMPARE(w.probe.table()->rowCount(), 0);
        QVERIFY(w.probe.results().empty());
        QCOMPARE(w.probe.sort_col(), Column::file);
    }

    // The rows are the results: clearing the table leaves nothing to export.
    void clear_table_removes_the_rows_and_the_results() {
        test::Window w;
        for (const DropoutRecord& r : sample_records()) w.app.add_table_row(r);
        QCOMPARE(w.probe.results().size(), std::size_t{5});
        w.app.clear_table();
        QCOMPARE(w.probe.table()->rowCount(), 0);
        QVERIFY(w.probe.results().empty());
    }

    void clicking_a_heading_sorts_by_its_column() {
        test::Window w;
        QVERIFY(w.show());
        for (const DropoutRecord& r : sample_records()) w.app.add_table_row(r);

        QHeaderView* header = w.probe.tree()->header();
        const int x = header->sectionViewportPosition(5) + header->sectionSize(5) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        QCOMPARE(w.probe.sort_col(), Column::duration_sec);
        QCOMPARE(table_files(*w.probe.table()).front(), QStringLiteral("A.wav"));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        QCOMPARE(table_files(*w.probe.table()).front(), QStringLiteral("a2.wav"));
    }

    void sorting_while_rows_stream_in_keeps_every_row_data() {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<int>("shown_before");  // rows already in the table at the first click
        QTest::newRow("duration after 40 rows") << QStringList{"duration_sec"} << 40;
        QTest::newRow("duration descending after 1 row") << QStringList{"duration_sec", "duration_sec"} << 1;
        QTest::newRow("file before any row") << QStringList{"file"} << 0;
        QTest::newRow("start tc after 199 rows") << QStringList{"start_tc"} << 199;
    }

    void sorting_while_rows_stream_in_keeps_every_row() {
        QFETCH(QStringList, clicks);
        QFETCH(int, shown_before);
        const std::vector<DropoutRecord> all = scan_order_records(200);

        test::Window w;
        w.probe.begin_stream();
        for (int i = 0; i < shown_before; ++i) w.app.add_table_row(all[static_cast<std::size_t>(i)]);
        for (const QString& key : clicks) w.app.sort_by(column_of(key));
        QCOMPARE(w.probe.table()->rowCount(), shown_before);
        for (std::size_t i = static_cast<std::size_t>(shown_before); i < all.size(); ++i) w.app.add_table_row(all[i]);
        w.probe.end_stream();

        std::vector<DropoutRecord> expected = all;
        sort_records(expected, column_of(clicks.back()), clicks.size() % 2 == 0);
        QCOMPARE(w.probe.table()->rowCount(), 200);
        QCOMPARE(w.probe.results(), expected);  // the rows shown, and what Export writes
        // The heading shows the order, and the next click reverses it.
        const QHeaderView* header = w.probe.tree()->header();
        QVERIFY(header->isSortIndicatorShown());
        QCOMPARE(header->sortIndicatorOrder(), clicks.size() % 2 == 0 ? Qt::DescendingOrder : Qt::AscendingOrder);
        w.app.sort_by(column_of(clicks.back()));
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(files_of(w.probe.results()).size(), 200);
        QCOMPARE(sort_key(w.probe.results().front(), column_of(clicks.back())),
                 sort_key(expected.front(), column_of(clicks.back())));
    }

    void sort_indicator_follows_the_rows() {
        test::Window w;
        QHeaderView* header = w.probe.tree()->header();
        QVERIFY(!header->isSortIndicatorShown());
        for (const DropoutRecord& r : sample_records()) w.app.add_table_row(r);
        w.app.sort_by(Column::track_name);
        QVERIFY(header->isSortIndicatorShown());
        QCOMPARE(header->sortIndicatorSection(), 2);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        w.app.sort_by(Column::track_name);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        // The heading's text stays the column's name: the arrow is drawn apart.
        QCOMPARE(w.probe.table()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Track Name"));
        QCOMPARE(w.probe.table()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Ch"));
        // A new scan keeps the sort: its arrow stays and its rows come in
        // sorted (they used to come in scan order with no arrow until the
        // next click); the next click still reverses the order.
        w.probe.begin_stream();
        QVERIFY(header->isSortIndicatorShown());
        QCOMPARE(header->sortIndicatorSection(), 2);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        for (const DropoutRecord& r : sample_records()) w.app.add_table_row(r);
        std::vector<DropoutRecord> expected = sample_records();
        sort_records(expected, Column::track_name, true);
        QCOMPARE(w.probe.results(), expected);
        w.probe.end_stream();
        w.app.sort_by(Column::track_name);
        QVERIFY(header->isSortIndicatorShown());
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(files_of(w.probe.results()), (QStringList{"c.wav", "a2.wav", "b.wav", "B2.wav", "A.wav"}));
    }

    // One arrow on the sorted heading, pointing up for ascending and down
    // for descending, at its right end where it covers no text; the
    // style's own indicator is not drawn, and screen readers hear the
    // column's name alone.
    void sort_arrow_is_drawn_once_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("clicks");
        QTest::newRow("file ascending") << "file" << 1;
        QTest::newRow("file descending") << "file" << 2;
        QTest::newRow("narrow channel column ascending") << "channel" << 1;
        QTest::newRow("start timecode descending") << "start_tc" << 2;
    }

    void sort_arrow_is_drawn_once() {
        QFETCH(QString, key);
        QFETCH(int, clicks);
        test::Window w;
        QVERIFY(w.show(QSize(1100, 720)));
        for (const DropoutRecord& r : sample_records()) w.app.add_table_row(r);
        const Column column = column_of(key);
        for (int i = 0; i < clicks; ++i) w.app.sort_by(column);
        const int sorted =
            static_cast<int>(std::find(REPORT_COLUMNS.begin(), REPORT_COLUMNS.end(), column) - REPORT_COLUMNS.begin());
        const bool ascending = clicks % 2 == 1;

        auto* header = static_cast<ResultsHeader*>(w.probe.tree()->header());
        const QImage image = header->grab().toImage();
        const QColor arrow = colour(TEXT_MAIN);
        for (int section = 0; section < header->count(); ++section) {
            const QRect rect = section_rect(header, section);
            const QString heading =
                QString::fromLatin1(column_info(REPORT_COLUMNS[static_cast<std::size_t>(section)]).heading);
            // The heading shows its whole name, the narrow Ch beside its arrow too.
            QCOMPARE(header->shown_text(section), heading);
            QCOMPARE(w.probe.table()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(), heading);
            if (section != sorted) {
                QCOMPARE(pixels_of(image, rect, arrow), 0);
                continue;
            }
            const QRect at = header->arrow_rect(section, rect);
            QVERIFY(rect.contains(at));
            QVERIFY(header->label_rect(section, rect).right() < at.left());
            // The whole of the arrow's colour in the heading is the arrow, and
            // nothing else is drawn beside the text: no second arrow.
            QCOMPARE(pixels_of(image, rect, arrow), pixels_of(image, at, arrow));
            const QRect label = header->label_rect(section, rect);
            const QColor background = image.pixelColor(rect.left() + 1, rect.top() + 1);
            QVERIFY(background == colour(HEADER_BG) || background == colour(BORDER));
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x) {
                    if (label.contains(x, y)) continue;
                    const QColor c = image.pixelColor(x, y);
                    QVERIFY2(c == background || (at.contains(x, y) && c == arrow),
                             qPrintable(QStringLiteral("%1 at %2,%3").arg(c.name()).arg(x).arg(y)));
                }
            const int top = pixels_of(image, QRect(at.left(), at.top(), at.width(), 1), arrow);
            const int bottom = pixels_of(image, QRect(at.left(), at.bottom(), at.width(), 1), arrow);
            QVERIFY2(ascending ? top < bottom : top > bottom, qPrintable(QStringLiteral("%1 %2").arg(top).arg(bottom)));
        }

        // The name screen readers give the heading carries no arrow.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w.probe.tree());
        QVERIFY(iface && iface->tableInterface());
        QCOMPARE(iface->tableInterface()->columnDescription(sorted), QString::fromLatin1(column_info(column).heading));
    }

    // At the window's first size, each heading lines up as its cells do
    // and shows whole, its sort arrow beside it.
    void headings_line_up_with_their_cells_and_show_whole() {
        test::Window w;
        QVERIFY(w.show(QSize(1100, 720)));
        w.app.add_table_row(test::make_record("day1/A001.WAV", 3, "Boom", 1.0, 1.5));
        const auto* header = static_cast<const ResultsHeader*>(w.probe.tree()->header());
        for (int i = 0; i < w.probe.table()->columnCount(); ++i) {
            const QString heading = w.probe.table()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            QCOMPARE(w.probe.table()->headerData(i, Qt::Horizontal, Qt::TextAlignmentRole),
                     w.probe.table()->data(w.probe.table()->index(0, i), Qt::TextAlignmentRole));
            w.app.sort_by(REPORT_COLUMNS[static_cast<std::size_t>(i)]);
            QTRY_COMPARE(header->shown_text(i), heading);
        }
    }

    void file_column_takes_up_and_gives_back_width() {
        test::Window w;
        QVERIFY(w.show(QSize(1100, 720)));
        QTreeView* tree = w.probe.tree();
        QHeaderView* header = tree->header();
        const auto fills = [&] { return header->sectionSize(0) + others_width(header) == tree->viewport()->width(); };
        QTRY_VERIFY(fills());
        const int at_1100 = header->sectionSize(0);
        QVERIFY(at_1100 > 40);
        const int duration_width = header->sectionSize(5);
        QVERIFY(duration_width >= 80);

        w.app.resize(1500, 720);
        QTRY_VERIFY(header->sectionSize(0) > at_1100);
        QVERIFY(fills());
        QCOMPARE(tree->horizontalScrollBar()->maximum(), 0);

        // Back to the old size: the file column gives its width back.
        w.app.resize(1100, 720);
        QTRY_COMPARE(header->sectionSize(0), at_1100);
        QCOMPARE(tree->horizontalScrollBar()->maximum(), 0);

        // Narrowest window: the log gives the table its room, so every
        // column stays in view and the file column shows a take's name
        // (it used to shrink to the header's 40 px and push the others out).
        w.app.resize(800, 560);
        QTRY_VERIFY(fills());
        QCOMPARE(header->sectionSize(3), 95);
        QVERIFY(header->sectionSize(0) >=
                QFontMetrics(tree->font()).horizontalAdvance(QString::fromLatin1(TAKE_NAME_SAMPLE)));
        QCOMPARE(tree->horizontalScrollBar()->maximum(), 0);
        // Even a table too narrow for every column keeps the file column
        // at a take's name: the others scroll out of view instead.
        w.app.resize(1100, 720);
        QTRY_VERIFY(fills());
        header->resizeSection(2, 600);
        QVERIFY(header->sectionSize(0) >=
                QFontMetrics(tree->font()).horizontalAdvance(QString::fromLatin1(TAKE_NAME_SAMPLE)));
        QTRY_VERIFY(tree->horizontalScrollBar()->maximum() > 0);
        header->resizeSection(2, 110);

        // The file column can be resized by hand; widening another column
        // takes its width from the file column, down to the width given by
        // hand, which it now keeps as its least (so the window is wider
        // here than the 1100 px it was before).
        w.app.resize(1300, 720);
        QTRY_VERIFY(fills());
        const int at_1300 = header->sectionSize(0);
        header->resizeSection(0, 150);
        QCOMPARE(header->sectionSize(0), 150);
        header->resizeSection(2, 150);  // Track Name, 40 wider
        QVERIFY(fills());
        QCOMPARE(header->sectionSize(0), at_1300 - 40);
        header->resizeSection(2, 110);
        QTRY_COMPARE(header->sectionSize(0), at_1300);
    }

    // A file column widened by hand keeps its width when the window is
    // resized (it used to be fitted back at the next resize), and still
    // takes up the room of a wider window.
    void file_column_widened_by_hand_keeps_its_width() {
        test::Window w;
        QVERIFY(w.show(QSize(1100, 720)));
        QTreeView* tree = w.probe.tree();
        QHeaderView* header = tree->header();
        QTRY_VERIFY(header->sectionSize(0) + others_width(header) == tree->viewport()->width());
        const int fitted = header->sectionSize(0);
        const int by_hand = fitted + 150;
        header->resizeSection(0, by_hand);
        for (const QSize size : {QSize(1000, 700), QSize(1101, 720), QSize(800, 560)}) {
            w.app.resize(size);
            QTRY_COMPARE(w.app.size(), size);
            QCoreApplication::processEvents();
            QCOMPARE(header->sectionSize(0), by_hand);
        }
        w.app.resize(1900, 720);
        QTRY_VERIFY(header->sectionSize(0) > by_hand);
        QVERIFY(header->sectionSize(0) + others_width(header) == tree->viewport()->width());
        w.app.resize(1100, 720);
        QTRY_COMPARE(header->sectionSize(0), by_hand);
        // Narrowed by hand below a take's name: the take's name stays.
        header->resizeSection(0, 50);
        QVERIFY(header->sectionSize(0) >=
                QFontMetrics(tree->font()).horizontalAdvance(QString::fromLatin1(TAKE_NAME_SAMPLE)));
    }

    // The keyboard's cursor: tabbing into the table puts it on the first
    // row, shown by a frame while the table has the focus, and the first
    // Down (or Up) selects that row rather than the second. Without focus
    // the frame goes.
    void keyboard_cursor_starts_on_the_first_row_data() {
        QTest::addColumn<int>("reason");  // how the table got the focus
        QTest::addColumn<int>("key");
        QTest::newRow("tab, down") << int(Qt::TabFocusReason) << int(Qt::Key_Down);
        QTest::newRow("tab, up") << int(Qt::TabFocusReason) << int(Qt::Key_Up);
        QTest::newRow("backtab, down") << int(Qt::BacktabFocusReason) << int(Qt::Key_Down);
        // A click on a heading focuses the table without a current row.
        QTest::newRow("clicked, down") << int(Qt::MouseFocusReason) << int(Qt::Key_Down);
    }

    void keyboard_cursor_starts_on_the_first_row() {
        QFETCH(int, reason);
        QFETCH(int, key);
        test::Window w;
        QVERIFY(w.show(QSize(1100, 720)));
        QApplication::setActiveWindow(&w.app);
        QVERIFY(QTest::qWaitForWindowActive(&w.app));
        for (const DropoutRecord& r : sample_records()) w.app.add_table_row(r);
        QTreeView* tree = w.probe.tree();
        tree->setFocus(static_cast<Qt::FocusReason>(reason));
        QTRY_VERIFY(tree->hasFocus());
        QVERIFY(!tree->selectionModel()->hasSelection());
        if (reason != Qt::MouseFocusReason) {
            QCOMPARE(tree->currentIndex().row(), 0);
            QVERIFY(framed(tree, 0));
            QVERIFY(!framed(tree, 1));
        }

        QTest::keyClick(tree, static_cast<Qt::Key>(key));
        QCOMPARE(tree->currentIndex().row(), 0);
        QCOMPARE(tree->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(tree->selectionModel()->selectedRows().front().row(), 0);
        QTest::keyClick(tree, Qt::Key_Down);
        QCOMPARE(tree->selectionModel()->selectedRows().front().row(), 1);

        // The cursor on a row left unselected keeps its frame while the
        // table has the focus, and loses it with the focus.
        tree->selectionModel()->select(tree->currentIndex(), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        QVERIFY(!tree->selectionModel()->isRowSelected(1, {}));
        QCOMPARE(tree->currentIndex().row(), 1);
        QVERIFY(framed(tree, 1));
        QVERIFY(!framed(tree, 0));
        w.probe.log()->setFocus();
        QTRY_VERIFY(!tree->hasFocus());
        QVERIFY(!framed(tree, 1));
    }

    void long_paths_keep_the_take_name_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fits");  // the widest text that is to fit
        QTest::addColumn<QString>("expected");
        const QString path = QStringLiteral("Day 3 - Exterior/F8n Card A/230615_T001.WAV");
        QTest::newRow("fits whole") << path << path << path;
        QTest::newRow("inner folder left out") << path << QString::fromUtf8("Day 3 - Exterior/\u2026/230615_T001.WAV")
                                               << QString::fromUtf8("Day 3 - Exterior/\u2026/230615_T001.WAV");
        QTest::newRow("every folder left out")
            << path << QString::fromUtf8("\u2026/230615_T001.WAV") << QString::fromUtf8("\u2026/230615_T001.WAV");
        QTest::newRow("deep: leading folders kept while they fit")
            << QStringLiteral("a/b/c/d/e/take.wav") << QString::fromUtf8("a/b/c/\u2026/take.wav")
            << QString::fromUtf8("a/b/c/\u2026/take.wav");
    }

    void long_paths_keep_the_take_name() {
        QFETCH(QString, path);
        QFETCH(QString, fits);
        QFETCH(QString, expected);
        const QFontMetrics metrics(arial(9));
        QCOMPARE(elide_path(path, metrics, metrics.horizontalAdvance(fits)), expected);
        // Too narrow for even the name: its middle goes, its ending stays.
        const QString take = QStringLiteral("Day 3 - Exterior/F8n Card A/230615_T001.WAV");
        const QString tiny = elide_path(take, metrics, metrics.horizontalAdvance(QStringLiteral("230615_T0")));
        QVERIFY2(
            tiny.contains(QChar(0x2026)) && tiny.endsWith(QStringLiteral("WAV")) && !tiny.contains(QLatin1Char('/')),
            qPrintable(tiny));
    }

    void cut_cells_show_the_take_name_and_a_tooltip() {
        test::Window w;
        QVERIFY(w.show(QSize(1100, 720)));
        QTreeView* tree = w.probe.tree();
        DropoutRecord r = make_record("Day 3 - Exterior/F8n Card A/230615_T001.WAV", 3, "Boom", 1.0);
        w.app.add_table_row(r);
        QHeaderView* header = tree->header();
        header->resizeSection(0, 200);
        const QModelIndex cell = w.probe.cell(0, 0);
        const QString shown = w.probe.shown_text(cell);
        QVERIFY2(shown.endsWith(QStringLiteral("/230615_T001.WAV")) && shown.contains(QChar(0x2026)),
                 qPrintable(shown));
        QCOMPARE(tooltip_over(tree, cell), QString::fromStdString(r.file));
        // Cells shown whole carry no tooltip.
        QCOMPARE(tooltip_over(tree, w.probe.cell(0, 1)), QString());
        header->resizeSection(0, 600);
        QCOMPARE(tooltip_over(tree, cell), QString());
    }

    void selected_row_is_a_flat_accent_band() {
        test::Window w;
        QVERIFY(w.show(QSize(1100, 720)));
        for (const DropoutRecord& r : sample_records()) w.app.add_table_row(r);
        QTreeView* tree = w.probe.tree();
        tree->selectionModel()->select(w.probe.cell(1, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        tree->setCurrentIndex(w.probe.cell(1, 2));
        for (bool focused : {true, false}) {
            if (focused)
                tree->setFocus();
            else
                tree->clearFocus();
            const QImage image = tree->viewport()->grab().toImage();
            const QRect row = tree->visualRect(w.probe.cell(1, 0)).united(tree->visualRect(w.probe.cell(1, 5)));
            // The band's top and bottom lines and its empty ends are pure
            // ACCENT: no frame, gradient or shade; the text is white.
            int white = 0;
            for (int x = row.left(); x <= std::min(row.right(), image.width() - 1); ++x) {
                for (int y : {row.top(), row.bottom()}) QCOMPARE(image.pixelColor(x, y), colour(ACCENT));
                for (int y = row.top(); y <= row.bottom(); ++y)
                    if (image.pixelColor(x, y) == colour(WHITE)) ++white;
            }
            QVERIFY(white > 20);
        }
    }

    // The inspector opening below the table, or the window made shorter,
    // leaves the row being inspected in view, not the rows above it.
    void the_current_row_stays_in_view_when_the_table_gets_shorter() {
        test::Window w;
        QVERIFY(w.show(QSize(800, 560)));
        for (const DropoutRecord& r : scan_order_records(12)) w.app.add_table_row(r);
        QTreeView* tree = w.probe.tree();
        const QModelIndex last = w.probe.cell(11, 0);
        tree->selectionModel()->setCurrentIndex(last, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        tree->scrollTo(last);
        QVERIFY(tree->viewport()->rect().contains(tree->visualRect(last)));
        w.probe.btn_inspect()->click();
        QTRY_VERIFY(w.probe.inspector()->isVisible());
        QApplication::processEvents();
        // Shorter than its rows, though never under five of them.
        QVERIFY(tree->viewport()->height() < 12 * tree->visualRect(last).height());
        QVERIFY(tree->viewport()->height() >= 5 * tree->visualRect(last).height());
        QVERIFY(tree->viewport()->rect().intersects(tree->visualRect(last)));
    }

    void plain_click_on_a_row_selects_it_alone() {
        test::Window w;
        QVERIFY(w.show());
        for (const DropoutRecord& r : sample_records()) w.app.add_table_row(r);
        QTreeView* tree = w.probe.tree();
        for (int row : {0, 2}) {
            const QRect rect = tree->visualRect(w.probe.cell(row, 1));
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
        }
        const QModelIndexList rows = tree->selectionModel()->selectedRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.front().row(), 2);
    }
};

QTEST_MAIN(ResultsTableTest)
#include "results_table_test.moc"
