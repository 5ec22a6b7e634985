// Run Scan and Export CSV through the window: input checks, a whole scan on
// a worker thread, the tasks it posts, closing mid-scan, and the report.

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <time.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QHeaderView>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QTimer>

#include "app/palette.h"
#include "app/progress_throttle.h"
#include "app/record_sort.h"
#include "app_fixtures.h"
#include "listing_tree.h"
#include "test_files.h"

using namespace gapwarden;
namespace fs = std::filesystem;

namespace {

using test::Gap;
using test::q;
using test::SCAN_TIMEOUT_MS;
using test::Window;
using test::write_long_silent_take;
using test::write_take;

// One paragraph of the log with the colour of its first character. Blank spacer lines are kept
// too, with an empty text; their colour is whatever the empty block carries, so the tests that
// meet one don't check it.
struct Line {
    QString text;
    QColor colour;
};

// Turns the log's document into lines a test can compare by index. The colour is read through a
// text cursor: charFormat() gives the format of the character before the cursor, so the cursor
// steps over the first character of a non-empty block. Only that character is sampled; a line in
// several colours would report its first.
std::vector<Line> log_lines(const LogView* log) {
    std::vector<Line> lines;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        // Log text ends with a line break, which leaves an empty last block in the document. Just
        // that block is dropped; empty blocks in the middle are real blank lines and must stay, or
        // the indexes in whole_scan_reports_in_order would shift.
        if (!block.next().isValid() && block.text().isEmpty()) break;  // after the last break
        QTextCursor cursor(block);
        if (!block.text().isEmpty()) cursor.movePosition(QTextCursor::NextCharacter);
        lines.push_back({block.text(), cursor.charFormat().foreground().color()});
    }
    return lines;
}

// Splits a report at CRLF and nothing else, so the row counts in the export tests also check the
// line endings: text after the last CRLF is dropped, and rows ended by a bare \n would not be
// split. For "a\r\nb\r\n" it takes "a", moves to 3, takes "b", moves to 6 and stops with two rows.
// A line break inside a quoted field would split that field.
QStringList split_rows(const std::string& csv) {
    QStringList rows;
    std::size_t at = 0;
    while (at < csv.size()) {
        const std::size_t end = csv.find("\r\n", at);
        if (end == std::string::npos) break;
        rows.push_back(QString::fromStdString(csv.substr(at, end - at)));
        at = end + 2;
    }
    return rows;
}

}  // namespace

// Qt Test runs the private slots as tests, feeding each row of a slot named with _data to the slot
// of the same name without it. The tests share no state: each that scans makes its own folder
// first and its Window after it, so the window is destroyed before the folder. Checks placed
// straight after a scan starts rely on the worker's posted tasks waiting until the event loop
// runs; WAIT_FOR_SCAN comes before checks on the finished result.
class ScanTest : public QObject {
    Q_OBJECT

private slots:
    // Rows for input that must be refused. The rows with two mistakes pin the order of the checks:
    // the folder is judged before the frame rate, so one dialog appears and it is about the
    // folder.
    void input_checks_data() {
        QTest::addColumn<QString>("folder");  // "<dir>" and "<file>" stand for real paths
        QTest::addColumn<QString>("fps");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");

        const QString no_folder = QStringLiteral("Please select a WAV folder first.");
        const QString bad_fps = QStringLiteral("FPS must be a positive number (e.g. 25).");
        QTest::newRow("empty folder") << ""
                                      << "25"
                                      << "warning"
                                      << "No folder" << no_folder;
        QTest::newRow("blanks only, bad fps too: folder first") << "   "
                                                                << "abc"
                                                                << "warning"
                                                                << "No folder" << no_folder;
        QTest::newRow("missing folder, bad fps too: folder first") << "<dir>/missing"
                                                                   << "abc"
                                                                   << "error"
                                                                   << "Not found"
                                                                   << "Folder not found:\n<dir>/missing";
        // The blanks around the path are in the input but not in the expected message, so the path
        // must be trimmed before it is looked up and shown.
        QTest::newRow("a file, not a folder") << " <file> "
                                              << "25"
                                              << "error"
                                              << "Not found"
                                              << "Folder not found:\n<file>";
        // Being a positive number is not enough: "1001" and "1e308" parse well but are refused for
        // size. "25DF" is refused because of the rate it is joined to, since accepted_frame_rates
        // takes the same suffix with 29.97 and 59.94. An empty field is refused as well, not taken
        // as a default.
        for (const char* fps : {"abc", "0", "-25", "inf", "nan", "", "25fps", "1001", "1e308", "25DF"})
            QTest::newRow(qPrintable(QStringLiteral("fps '%1'").arg(fps))) << "<dir>" << fps << "error"
                                                                           << "Invalid FPS" << bad_fps;
    }

    void input_checks() {
        QFETCH(QString, folder);
        QFETCH(QString, fps);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);

        test::TempDir dir;
        const fs::path file = dir.file("take.txt");
        test::write_text(file, "not a folder");
        // The temporary path is known only at run time, so the data rows carry placeholders. The
        // same replacement is applied to the input and to the expected message, which keeps the
        // two in step. The string is taken by value, so the fetched row data stays as it was.
        const auto real = [&](QString s) {
            return s.replace(QStringLiteral("<dir>"), q(dir.path())).replace(QStringLiteral("<file>"), q(file));
        };

        Window w;
        // A bar at 40 and a line in the log are marks left on purpose: a scan that was refused
        // after clearing the window would wipe them, and the checks at the end would see it.
        w.probe.progress()->setValue(40);
        w.app.log_write(QStringLiteral("earlier line"));
        w.probe.folder()->setText(real(folder));
        w.probe.fps()->setText(fps);
        w.app.start_scan();

        // The refusal happens inside start_scan() itself, so the recorded dialog can be checked
        // with no wait.
        QCOMPARE(w.dialogs->messages.size(), std::size_t{1});
        QCOMPARE(w.dialogs->messages[0].kind, kind);
        QCOMPARE(w.dialogs->messages[0].title, title);
        QCOMPARE(w.dialogs->messages[0].text, real(text));
        // Nothing changed in the window.
        QVERIFY(!w.probe.running());
        QVERIFY(w.probe.btn_run()->isEnabled());
        // A new window's label has three blanks after the triangle, while the label put back after
        // a scan has two. Comparing with three therefore shows that the button's text was not set
        // at all, not merely set and restored.
        QCOMPARE(w.probe.btn_run()->text(), QString::fromUtf8("\u25B6   Run Scan"));
        QCOMPARE(w.probe.log()->toPlainText(), QStringLiteral("earlier line\n"));
        QCOMPARE(w.probe.progress()->value(), 40);
    }

    // Pairs of typed rate and the words the start line must use for it. The number is normalised,
    // not echoed: "2.5e1" is read as 25 and shown as "25.0fps", a whole rate keeping one decimal.
    // Blanks and letter case do not matter, as " Auto " and "29.97 df" show.
    void accepted_frame_rates_data() {
        QTest::addColumn<QString>("fps");
        QTest::addColumn<QString>("shown");
        QTest::newRow("blanks around") << " 25 "
                                       << "25.0fps";
        QTest::newRow("fractional") << "23.976"
                                    << "23.976fps";
        QTest::newRow("exponent") << "2.5e1"
                                  << "25.0fps";
        // Drop-frame is named in the start line (it used to read as 29.97fps alone).
        QTest::newRow("drop-frame") << "29.97 df"
                                    << "29.97fps DF";
        QTest::newRow("drop-frame at 59.94") << "59.94DF"
                                             << "59.94fps DF";
        QTest::newRow("the recorded rates") << " Auto "
                                            << "the recorded frame rates";
    }

    void accepted_frame_rates() {
        QFETCH(QString, fps);
        QFETCH(QString, shown);
        test::TempDir dir;
        write_take(dir.file("a.wav"), 1.0, 3);
        Window w;
        w.scan(dir.path(), fps);
        // Checked before the wait because bad input is refused during the call that starts the
        // scan; a dialog here would mean no scan is running to wait for.
        QVERIFY(w.dialogs->messages.empty());
        WAIT_FOR_SCAN(w);
        QCOMPARE(log_lines(w.probe.log()).front().text,
                 QString::fromUtf8("Found 1 WAV file(s). Scanning at %1\u2026").arg(shown));
    }

    // Under auto, the files that state no rate are counted in one dim line
    // after the end line, not told file by file.
    void files_without_a_rate_are_counted_once_at_the_end() {
        test::TempDir dir;
        // One take has a dropout and the other has none, so the count of 2 shows that files are
        // counted for their missing rate whatever was found in them.
        write_take(dir.file("a.wav"), 2.0, 3, {{2, 0.5, 0.4}});
        write_take(dir.file("b.wav"), 1.0, 3);
        Window w;
        w.scan(dir.path(), QStringLiteral("auto"));
        WAIT_FOR_SCAN(w);
        const std::vector<Line> lines = log_lines(w.probe.log());
        QStringList texts;
        for (const Line& line : lines) texts << line.text;
        // The whole line must match for indexOf to find it, and -1 means it is missing; the next
        // check then prints the full log. The line after it is read with value(), which gives an
        // empty string past the end, so a missing note fails the comparison before lines[] is
        // indexed with the same number.
        const qsizetype done = texts.indexOf(QStringLiteral("Done. 1 dropout(s) across 2 file(s)."));
        QVERIFY2(done >= 0, qPrintable(texts.join(QLatin1Char('\n'))));
        QCOMPARE(texts.value(done + 1), QStringLiteral("2 file(s) had no frame rate; their timecodes are at 25.0fps"));
        QCOMPARE(lines[static_cast<std::size_t>(done + 1)].colour, colour(TEXT_DIM));
        // These two counts search for part of a line: no file may have its own note about the
        // rate, and the words "no frame rate" may occur in just the one closing line.
        QCOMPARE(texts.filter(QStringLiteral("frame rate in file")).size(), 0);
        QCOMPARE(texts.filter(QStringLiteral("no frame rate")).size(), 1);
    }

    // One folder holds a take without dropouts, a take with one in a subfolder, and a file that is
    // not audio, so a single scan shows the three per-file results together. The window is checked
    // twice: straight after the start, and again when the scan has ended.
    void whole_scan_reports_in_order() {
        test::TempDir dir;
        write_take(dir.file("B.wav"), 2.0, 3);
        // The gap is given as channel index, start and length in seconds. The index counts from 0,
        // so 2 appears as "Ch 3" in the table, and the length of 0.5 appears in column 5.
        write_take(dir.file("day1/A001.WAV"), 3.0, 4, {{2, 1.0, 0.5}});
        test::write_text(dir.file("x.wav"), "this is not audio");

        Window w;
        w.probe.lbl_progress()->setText(QStringLiteral("from before"));
        w.scan(dir.path());

        // Right after the click, before any task of the worker has run.
        QVERIFY(w.probe.running());
        QVERIFY(!w.probe.btn_run()->isEnabled());
        QCOMPARE(w.probe.btn_run()->text(), QString::fromUtf8("Scanning\u2026"));
        QVERIFY(!w.probe.btn_export()->isEnabled());
        QVERIFY(!w.probe.btn_browse()->isEnabled());
        // The folder and frame rate fields stay open for editing during a scan, unlike the buttons
        // above. What an edit does to the summary of a finished scan is tested in
        // results_of_another_folder_or_rate_say_so.
        QVERIFY(w.probe.folder()->isEnabled());
        QVERIFY(w.probe.fps()->isEnabled());
        // Starting a scan leaves the old progress text in place; it is replaced only when a task
        // from the worker runs, and none can run before the event loop does.
        QCOMPARE(w.probe.lbl_progress()->text(), QStringLiteral("from before"));

        WAIT_FOR_SCAN(w);

        const std::vector<Line> lines = log_lines(w.probe.log());
        const QString rel = QString::fromStdString((fs::path("day1") / "A001.WAV").string());
        // Each entry is a line's text and its colour name. A null colour means the colour is not
        // compared, which is used for the blank lines. The entry at index 4 is only the beginning
        // of its line.
        const std::vector<std::pair<QString, const char*>> expected = {
            {QString::fromUtf8("Found 3 WAV file(s). Scanning at 25.0fps\u2026"), TEXT_DIM},
            {QString(), nullptr},
            {QString::fromUtf8("   B.wav \u2014 OK"), TEXT_GOOD},
            {QString::fromUtf8("!! %1 \u2014 1 dropout(s) found").arg(rel), TEXT_WARN},
            {QStringLiteral("  ! Could not read file: "), TEXT_WARN},  // the reader's words follow
            {QString::fromUtf8("?? x.wav \u2014 not checked"), TEXT_BAD},
            {QString(), nullptr},
            {QStringLiteral("Done. 1 dropout(s) across 3 file(s)."), TEXT_DIM},
            {QStringLiteral("1 file(s) could not be checked."), TEXT_BAD},
        };
        // The counts are compared first because a failing QCOMPARE returns from the test, so
        // lines[i] below stays in range.
        QCOMPARE(lines.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& [text, colour_name] = expected[i];
            if (i == 4)
                QVERIFY2(lines[i].text.startsWith(text) && lines[i].text.size() > text.size(),
                         qPrintable(lines[i].text));
            else
                QCOMPARE(lines[i].text, text);
            if (colour_name) QCOMPARE(lines[i].colour, colour(colour_name));
        }

        QCOMPARE(w.probe.table()->rowCount(), 1);
        QCOMPARE(w.probe.table()->index(0, 0).data().toString(), rel);
        QCOMPARE(w.probe.table()->index(0, 1).data().toString(), QStringLiteral("Ch 3"));
        QCOMPARE(w.probe.table()->index(0, 5).data().toString(), QStringLiteral("0.5"));
        QCOMPARE(w.probe.results().size(), std::size_t{1});
        // The records kept for the export and those behind the table must agree; comparing one
        // entry is enough here because both hold a single row.
        QCOMPARE(w.probe.results()[0], w.probe.table()->record(0));

        // Both a dropout and an unchecked file occurred, and the colour follows the unchecked
        // file: TEXT_BAD wins over the TEXT_WARN that a dropout alone would give.
        QCOMPARE(w.probe.lbl_summary()->text(), QStringLiteral("1 dropout(s) found, 1 file(s) not checked"));
        QCOMPARE(w.probe.lbl_summary()->palette().color(QPalette::WindowText), colour(TEXT_BAD));
        QCOMPARE(w.probe.lbl_progress()->text(), QStringLiteral("Scan complete."));
        QCOMPARE(w.probe.progress()->value(), 100);
        QVERIFY(w.probe.btn_run()->isEnabled());
        QCOMPARE(w.probe.btn_run()->text(), QString::fromUtf8("\u25B6  Run Scan"));
        QVERIFY(w.probe.btn_browse()->isEnabled());
        QVERIFY(w.probe.btn_export()->isEnabled());
    }

    void clean_scan_has_a_green_summary_and_no_export() {
        test::TempDir dir;
        write_take(dir.file("clean.wav"), 1.0, 3);
        Window w;
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.probe.lbl_summary()->text(), QStringLiteral("0 dropout(s) found"));
        QCOMPARE(w.probe.lbl_summary()->palette().color(QPalette::WindowText), colour(TEXT_GOOD));
        // Export depends on there being rows, not on the scan having finished, so it stays off
        // after a scan that found nothing.
        QVERIFY(!w.probe.btn_export()->isEnabled());
        QVERIFY(w.probe.results().empty());
    }

    // The summary's words and colour for each way a scan can come out; an
    // incomplete scan never looks clean. A folder deeper than the system's
    // path limit cannot be read by anyone, root included.
    void summary_by_outcome_data() {
        // The layout word picks the files that summary_by_outcome() builds. The colour column is
        // the summary's; the last log line has its own colour, worked out in the test, and the two
        // can differ: with only stereo files the summary is TEXT_DIM and the line TEXT_WARN.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("colour_name");
        QTest::addColumn<QString>("last_line");
        QTest::newRow("clean") << "clean"
                               << "0 dropout(s) found" << TEXT_GOOD << "Done. 0 dropout(s) across 1 file(s).";
        QTest::newRow("dropouts") << "dropouts"
                                  << "1 dropout(s) found" << TEXT_WARN << "Done. 1 dropout(s) across 1 file(s).";
        // A fault beside the dropouts is a finding too.
        QTest::newRow("held sample") << "held"
                                     << "0 dropout(s) found; also 1 held sample" << TEXT_WARN
                                     << "Also found: 1 held sample.";
        QTest::newRow("file not checked")
            << "garbage"
            << "0 dropout(s) found, 1 file(s) not checked" << TEXT_BAD << "1 file(s) could not be checked.";
        QTest::newRow("folder not read") << "deep"
                                         << "0 dropout(s) found, 1 folder(s) not read" << TEXT_BAD
                                         << "1 folder(s) could not be read.";
        QTest::newRow("only stereo files") << "stereo"
                                           << "No input channels to check in 1 file(s)" << TEXT_DIM
                                           << "No input channels to check in 1 file(s): a mono or stereo file is all "
                                              "mix on channels 1,2; nothing was compared. A two-track recording "
                                              "without a mix is checked with the mix set to auto (--mix auto).";
        QTest::newRow("scanned folder not read")
            << "locked"
            << "" << TEXT_BAD
            << "Could not read folder: " + QString::fromStdString(std::generic_category().message(EACCES));
    }

    void summary_by_outcome() {
        QFETCH(QString, layout);
        QFETCH(QString, summary);
        QFETCH(QString, colour_name);
        QFETCH(QString, last_line);
        test::TempDir dir;
        // A name of 250 characters fits the usual limit of 255 for one name, but 20 of them nested
        // make 20 x 251 = 5020 characters with the separators, beyond Linux's path limit of 4096.
        const std::string deep_name(250, 'd');
        fs::path folder = dir.path();
        // The deep layout also gets a readable take with no dropouts, so the unread folder is the
        // one thing that can turn its summary to TEXT_BAD.
        if (layout == "clean" || layout == "deep") write_take(dir.file("a.wav"), 1.0, 3);
        if (layout == "dropouts") write_take(dir.file("a.wav"), 3.0, 3, {{2, 0.5, 0.4}});
        if (layout == "garbage") test::write_text(dir.file("a.wav"), "not a recording");
        if (layout == "held") {
            // Three channels carry a 440 Hz tone, then channel index 2 is set to a constant 0.5
            // from half a second in, for a tenth of a second. Positions are in samples, hence the
            // divisions of the rate. The stretch is constant but not silent, so it must be
            // reported as a held sample and not be counted as a dropout.
            test::Samples held = test::Samples::zeros(test::TAKE_RATE, 3);
            for (std::size_t c = 0; c < 3; ++c) held.tone(c, 0, held.frames(), 0.5, 440.0, test::TAKE_RATE);
            held.fill(2, test::TAKE_RATE / 2, test::TAKE_RATE / 10, 0.5);
            test::WavSpec spec;
            spec.sample_rate = test::TAKE_RATE;
            test::write_wav(dir.file("a.wav"), spec, held);
        }
        if (layout == "stereo") write_take(dir.file("a.wav"), 1.0, 2);
        if (layout == "deep") test::make_nested_folders(dir.path(), deep_name, 20);
        if (layout == "locked") {
            // The folder must pass the input check, so only a permission can lock it.
            if (::geteuid() == 0) QSKIP("permissions do not stop root from listing folders");
            // The locked folder is itself the one scanned. It exists, so the input check lets it
            // through, and the failure comes later, when the worker tries to list it.
            folder = dir.path() / "locked";
            fs::create_directory(folder);
            fs::permissions(folder, fs::perms::none);
        }

        Window w;
        w.scan(folder);
        WAIT_FOR_SCAN(w);
        // The overlong folders and the locked one are undone before the comparisons, because a
        // failing comparison returns at once and would leave them for the temporary folder's own
        // removal to deal with.
        test::remove_nested_folders(dir.path(), deep_name);
        if (layout == "locked") fs::permissions(folder, fs::perms::owner_all);

        const std::vector<Line> lines = log_lines(w.probe.log());
        QVERIFY(!lines.empty());
        QCOMPARE(lines.back().text, last_line);
        QCOMPARE(lines.back().colour, colour(layout == "clean" || layout == "dropouts" ? TEXT_DIM
                                             : layout == "stereo" || layout == "held"  ? TEXT_WARN
                                                                                       : TEXT_BAD));
        QCOMPARE(w.probe.lbl_summary()->text(), summary);
        // The locked layout leaves the summary empty, so there is no text whose colour could
        // matter, and the check is left out.
        if (!summary.isEmpty())
            QCOMPARE(w.probe.lbl_summary()->palette().color(QPalette::WindowText),
                     colour(colour_name.toLatin1().constData()));
    }

    void folder_without_wav_files() {
        test::TempDir dir;
        test::write_text(dir.file("notes.txt"), "no audio here");
        write_take(dir.file("mixed.Wav"), 1.0, 3);  // only .wav and .WAV are looked for

        Window w;
        w.probe.lbl_progress()->setText(QStringLiteral("from before"));
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);

        const std::vector<Line> lines = log_lines(w.probe.log());
        // Two lines and no more: with nothing to scan there is neither a "Found" line at the start
        // nor a "Done." line at the end.
        QCOMPARE(lines.size(), std::size_t{2});
        QCOMPARE(lines[0].text, QStringLiteral("No WAV files found in folder."));
        QCOMPARE(lines[0].colour, colour(TEXT_BAD));
        // The file passed over for its ending's letter case is counted.
        QCOMPARE(lines[1].text, QStringLiteral("1 file(s) ending in another letter case than .wav or .WAV (.Wav) "
                                               "passed over: name them to scan them"));
        QCOMPARE(lines[1].colour, colour(TEXT_DIM));
        QCOMPARE(w.probe.progress()->value(), 0);
        // No file was scanned whose name could go into the label, and "Scan complete." is not
        // written either, so the old text is still there.
        QCOMPARE(w.probe.lbl_progress()->text(), QStringLiteral("from before"));
        QCOMPARE(w.probe.lbl_summary()->text(), QString());
        QVERIFY(!w.probe.btn_export()->isEnabled());
        QVERIFY(w.probe.btn_run()->isEnabled());
        QCOMPARE(w.probe.btn_run()->text(), QString::fromUtf8("\u25B6  Run Scan"));
    }

    void second_scan_starts_clean_but_keeps_the_sort() {
        test::TempDir dir;
        // The durations are 0.4 s on Ch 3 and 0.8 s on Ch 4, so the row in front tells which way a
        // sort by duration runs.
        write_take(dir.file("a.wav"), 3.0, 4, {{2, 0.5, 0.4}, {3, 1.5, 0.8}});
        Window w;
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.probe.results().size(), std::size_t{2});
        w.app.sort_by(Column::duration_sec);
        // The first click on a heading sorts upwards; a second click on the same heading turns the
        // order round.
        QVERIFY(!w.probe.sort_rev());

        // Called directly this time, so the fields still hold the folder and rate of the first
        // scan. The old results are cleared within the call, which is why the checks below need no
        // wait.
        w.app.start_scan();
        QVERIFY(w.probe.running());
        QCOMPARE(w.probe.log()->toPlainText(), QString());
        QCOMPARE(w.probe.table()->rowCount(), 0);
        QVERIFY(w.probe.results().empty());
        QCOMPARE(w.probe.lbl_summary()->text(), QString());
        QCOMPARE(w.probe.progress()->value(), 0);
        QVERIFY(!w.probe.btn_export()->isEnabled());

        // A second click while scanning starts nothing.
        w.app.start_scan();
        // The extra click is ignored in silence, unlike bad input, which brings up a dialog.
        QVERIFY(w.dialogs->messages.empty());

        WAIT_FOR_SCAN(w);
        QCOMPARE(w.probe.table()->rowCount(), 2);
        QCOMPARE(w.probe.results().size(), std::size_t{2});
        QCOMPARE(log_lines(w.probe.log()).front().text.left(5), QStringLiteral("Found"));
        // The second scan's rows came in sorted, shortest first.
        QCOMPARE(w.probe.results().front().channel(), std::string("Ch 3"));
        QVERIFY(w.probe.tree()->header()->isSortIndicatorShown());
        // The heading click toggles relative to the sort made before this scan.
        w.app.sort_by(Column::duration_sec);
        // This is what shows that the sort outlived the scan. Had it been forgotten, this click
        // would count as the first one and sort upwards, leaving Ch 3 in front; instead it
        // reverses the order and brings Ch 4 forward.
        QVERIFY(w.probe.sort_rev());
        QCOMPARE(w.probe.results().front().channel(), std::string("Ch 4"));
    }

    void export_writes_the_table_order() {
        test::TempDir dir;
        // Times chosen so that no frame count falls on a half.
        write_take(dir.file("a.wav"), 3.0, 4, {{2, 0.6, 0.4}, {3, 1.6, 0.8}});
        Window w;
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        w.app.sort_by(Column::duration_sec);
        w.app.sort_by(Column::duration_sec);  // longest first

        const fs::path target = dir.path() / "out" / "report.csv";
        fs::create_directories(target.parent_path());
        // The answer must be queued before the click, because the save dialog is asked for and
        // answered while the click is being handled.
        w.dialogs->save_answers.push_back(q(target));
        QTest::mouseClick(w.probe.btn_export(), Qt::LeftButton);

        QCOMPARE(w.dialogs->save_requests.size(), std::size_t{1});
        const SaveFileRequest& asked = w.dialogs->save_requests[0];
        QCOMPARE(asked.title, QStringLiteral("Save Dropout Report"));
        QCOMPARE(asked.proposed_name, QStringLiteral("dropout_report.csv"));
        QCOMPARE(asked.default_suffix, QStringLiteral("csv"));
        QCOMPARE(asked.filters, (QStringList{"CSV files (*.csv)", "All files (*.*)"}));
        QVERIFY(w.dialogs->messages.empty());

        const QStringList rows = split_rows(test::read_all(target));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0], QStringLiteral("file,channel,track_name,start_tc,end_tc,duration_sec"));
        // At 25 fps the gap at 1.6 s starts 1 second and 0.6 x 25 = 15 frames in, and it ends at
        // 1.6 + 0.8 = 2.4 s, which is 2 seconds and 10 frames. The longest gap comes first because
        // the report follows the table's order and not the scan's.
        QCOMPARE(rows[1], QStringLiteral("a.wav,Ch 4,Ch 4,00:00:01:15,00:00:02:10,0.8"));
        QCOMPARE(rows[2], QStringLiteral("a.wav,Ch 3,Ch 3,00:00:00:15,00:00:01:00,0.4"));
        // Nothing but the report is left in the folder.
        QCOMPARE(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);

        // Held as a copy: log_lines() returns a temporary vector, and a pointer into it would not
        // outlive this statement.
        const Line last = log_lines(w.probe.log()).back();
        QCOMPARE(last.text, QString::fromUtf8("Exported 2 row(s) \u2192 %1").arg(q(target)));
        QCOMPARE(last.colour, colour(TEXT_GOOD));

        // A second export to the same path overwrites the first report.
        w.app.sort_by(Column::channel);
        w.dialogs->save_answers.push_back(q(target));
        w.app.export_csv();
        // With the table sorted by channel the first data row is now Ch 3 where it was Ch 4, so
        // the file was written anew and in the order shown at the time of the export.
        QCOMPARE(split_rows(test::read_all(target)).value(1),
                 QStringLiteral("a.wav,Ch 3,Ch 3,00:00:00:15,00:00:01:00,0.4"));
    }

    void sorting_during_a_scan_keeps_every_row() {
        test::TempDir dir;
        // Many files with several dropouts each.
        for (int f = 0; f < 24; ++f) {
            std::vector<Gap> gaps;
            // Six gaps over three channels put two on each, 1.65 s apart, so they cannot overlap.
            // The last one starts at 0.2 + 5 x 0.55 + 0.04 = 2.99 s at the latest and lasts 0.48 s
            // at most, which ends within the 3.6 s take. The lengths take only five values, from
            // 0.32 to 0.48 s, so many rows tie and the order among equals is tested too.
            for (int g = 0; g < 6; ++g)
                gaps.push_back({static_cast<std::size_t>(2 + g % 3), 0.2 + g * 0.55 + f % 3 * 0.02,
                                0.32 + ((f * 7 + g * 3) % 5) * 0.04});
            // The takes go round three folders, eight to each. Their names begin with T, so in
            // day1 the silent takes, named with A, are scanned before them.
            write_take(dir.file("day" + std::to_string(f % 3) + "/T" + std::to_string(100 + f) + ".WAV"), 3.6, 5, gaps);
        }
        // Between the first folder's takes and the rest, hours of silence
        // (no rows of their own) hold the scan while the heading is clicked;
        // the rows of day1 and day2 arrive after the click.
        const std::vector<fs::path> silent = {dir.file("day1/A000.WAV"), dir.file("day1/A001.WAV"),
                                              dir.file("day1/A002.WAV"), dir.file("day1/A003.WAV")};
        for (const fs::path& take : silent) write_long_silent_take(take, 7200.0, 6);
        Window w;
        w.scan(dir.path());
        // Once the label names a silent take, the takes of day0 are done and their rows can be in
        // the table, while those of day1 and day2 are still to come.
        QTRY_VERIFY_WITH_TIMEOUT(w.probe.lbl_progress()->text().contains(QStringLiteral(": A00")), SCAN_TIMEOUT_MS);
        w.app.sort_by(Column::duration_sec);
        w.app.sort_by(Column::duration_sec);  // longest first
        QVERIFY2(w.probe.running(), "the scan ended before the heading was clicked");
        // No events are handled between the clicks and this line, so the count is exactly what was
        // there when the sort was made. Being above zero and below the final total shows that the
        // click sorted existing rows and that later ones were merged in.
        const int shown_at_click = w.probe.table()->rowCount();
        QVERIFY(shown_at_click > 0);
        WAIT_FOR_SCAN(w);

        const int total = w.probe.table()->rowCount();
        QVERIFY2(shown_at_click < total, qPrintable(QStringLiteral("%1 of %2").arg(shown_at_click).arg(total)));
        QCOMPARE(w.probe.lbl_summary()->text(), QStringLiteral("%1 dropout(s) found").arg(total));
        QCOMPARE(static_cast<int>(w.probe.results().size()), total);
        QCOMPARE(w.probe.table()->rows(), w.probe.results());
        // The folder holds 24 x 6 = 144 gaps, so the total has to be well above a hundred for this
        // to be a real test of merging.
        QVERIFY(total > 100);
        const std::vector<DropoutRecord> shown = w.probe.results();

        // The order is a full sort of the scan's own order, which a scan in
        // a window that never sorted gives (the silent takes add no rows to
        // it; a second scan here would keep the sort).
        for (const fs::path& take : silent) fs::remove(take);
        Window unsorted;
        unsorted.scan(dir.path());
        WAIT_FOR_SCAN(unsorted);
        std::vector<DropoutRecord> expected = unsorted.probe.results();
        QCOMPARE(static_cast<int>(expected.size()), total);
        // The flag asks for the reversed order, longest first, to match the two clicks made during
        // the scan.
        sort_records(expected, Column::duration_sec, true);
        QCOMPARE(shown, expected);
    }

    void stop_keeps_the_rows_found_so_far() {
        test::TempDir dir;
        write_take(dir.file("a.wav"), 3.0, 4, {{2, 0.6, 0.4}, {3, 1.6, 0.8}});
        write_long_silent_take(dir.file("b_long.wav"), 7200.0, 3);
        // Not shown: painting a window would bring in Qt's own image threads,
        // which the race detector cannot follow. Esc is tested with the keyboard tests.
        Window w;
        QVERIFY(!w.probe.btn_stop()->isEnabled());
        w.scan(dir.path());
        QVERIFY(w.probe.btn_stop()->isEnabled());
        // Both waits matter: the two rows must be in the table, and the label must name the second
        // file. The stop then falls inside the two-hour take, after one file is finished and
        // before the other is.
        QTRY_COMPARE_WITH_TIMEOUT(w.probe.table()->rowCount(), 2, SCAN_TIMEOUT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(w.probe.lbl_progress()->text(), QStringLiteral("Scanning 2/2: b_long.wav"),
                                  SCAN_TIMEOUT_MS);
        QElapsedTimer stopping;
        stopping.start();
        QTest::mouseClick(w.probe.btn_stop(), Qt::LeftButton);
        // The button goes off with the click, though the scan has not ended yet; the worker still
        // has to notice the request, which is what the wait below is for.
        QVERIFY(!w.probe.btn_stop()->isEnabled());
        WAIT_FOR_SCAN(w);
        // Far less than the rest of a two-hour take would need.
        QVERIFY2(stopping.elapsed() < 20000, qPrintable(QString::number(stopping.elapsed())));

        const std::vector<Line> lines = log_lines(w.probe.log());
        QCOMPARE(lines.back().text, QStringLiteral("Scan stopped."));
        QCOMPARE(lines.back().colour, colour(TEXT_WARN));
        QVERIFY(!w.probe.log()->toPlainText().contains(QStringLiteral("Done.")));
        QCOMPARE(w.probe.lbl_progress()->text(), QStringLiteral("Scan stopped."));
        // The summary keeps its usual count and colour rules but is marked as stopped, so a
        // partial result cannot be taken for a full one.
        QCOMPARE(w.probe.lbl_summary()->text(), QStringLiteral("2 dropout(s) found (stopped)"));
        QCOMPARE(w.probe.table()->rowCount(), 2);
        QCOMPARE(w.probe.results(), w.probe.table()->rows());
        QVERIFY(w.probe.btn_export()->isEnabled());
        QVERIFY(w.probe.btn_run()->isEnabled());
        QVERIFY(!w.probe.btn_stop()->isEnabled());
        QCOMPARE(w.probe.btn_run()->text(), QString::fromUtf8("\u25B6  Run Scan"));

        // The rows found so far can be exported.
        const fs::path target = dir.path() / "stopped.csv";
        w.dialogs->save_answers.push_back(q(target));
        w.app.export_csv();
        // The header and the two rows found before the stop.
        QCOMPARE(split_rows(test::read_all(target)).size(), 3);
    }

    // A card's worth of rows scanned into a sorted table: every row lands
    // in its sorted place while the event loop never waits 250 ms.
    void sorted_scan_of_a_hundred_thousand_rows_stays_live() {
        test::TempDir dir;
        // Every file's rows start at the same times: each batch merges
        // through the whole table.
        for (int i = 0; i < 40; ++i)
            test::write_dense_take(dir.file("day1/T" + std::to_string(100 + i) + ".WAV"), 10, 250);
        Window w;
        w.app.set_detection(test::dense_rule());
        // The sort is set before the scan starts, newest time first, so each batch has to be
        // merged into an ordered table instead of being added at the end.
        w.probe.pane()->restore_sort(Column::start_tc, true);

        // The event loop's ticks, timed by the UI thread's own processor
        // time: a stall is time spent away from the loop, not time the
        // thread waited for a processor on a busy machine.
        const auto thread_ms = [] {
            timespec now{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            // Seconds and nanoseconds are joined into milliseconds: 1 s and 500 000 000 ns give
            // 1000 + 500 = 1500.
            return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
        };
        double last_tick = 0;
        double longest_stall = 0;
        QTimer ticks;
        ticks.setInterval(5);
        // The timer lives in the UI thread, so its ticks come only when the event loop gets its
        // turn. The processor time used between two ticks is then the longest the loop was kept
        // busy in one go; idle waiting adds nothing to it.
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const double now = thread_ms();
            longest_stall = std::max(longest_stall, now - last_tick);
            last_tick = now;
        });
        w.scan(dir.path());
        // Set again after the scan was started, so the work of starting it does not count as a
        // stall.
        last_tick = thread_ms();
        ticks.start();
        WAIT_FOR_SCAN(w);
        ticks.stop();

        // 40 files with 10 x 250 = 2500 dropouts each make the 100 000.
        QCOMPARE(w.probe.lbl_summary()->text(), QStringLiteral("100000 dropout(s) found"));
        QCOMPARE(w.probe.table()->rowCount(), 100000);
        const std::vector<DropoutRecord>& rows = w.probe.results();
        // The arguments are swapped to turn "less" into "greater". It must stay strict: equal
        // times then count as in order for is_sorted, and the loop below can use the same function
        // to recognise ties.
        const auto later_first = [](const DropoutRecord& a, const DropoutRecord& b) {
            return sort_key_less(sort_key(b, Column::start_tc), sort_key(a, Column::start_tc));
        };
        QVERIFY(std::is_sorted(rows.begin(), rows.end(), later_first));
        // Stable: among equal times, the files in scan order.
        std::size_t ties = 0;
        // The rows are known to be sorted by now, so a pair that is not strictly falling must be
        // equal. The file names T100 to T139 have the same length, so comparing them as text gives
        // the scan order.
        for (std::size_t i = 1; i < rows.size(); ++i) {
            if (later_first(rows[i - 1], rows[i])) continue;
            ++ties;
            QVERIFY2(rows[i - 1].file <= rows[i].file, qPrintable(QString::number(i)));
        }
        // The files repeat the same start times, so there are at most 2500 different ones among
        // 100 000 rows. That leaves at least 97 500 equal neighbours, and a much lower count would
        // mean the stability check had hardly been used.
        QVERIFY(ties > 90000);
#ifndef GAPWARDEN_SANITIZED
        QVERIFY2(longest_stall < 250, qPrintable(QStringLiteral("the event loop stalled %1 ms").arg(longest_stall)));
#endif
    }

    // The window falls behind a dense card (here: it is kept busy for a
    // second); Stop then holds at once: the rows the worker reported and
    // the window had not shown are not shown later, and the summary counts
    // the rows shown.
    void stop_holds_at_once_behind_a_stalled_window_data() {
        // The same stall is tried on a table that takes rows in scan order and on one that must
        // place them by duration, since rows reach the table in a different way in each case.
        QTest::addColumn<bool>("sorted");
        QTest::newRow("unsorted") << false;
        QTest::newRow("sorted") << true;
    }
    void stop_holds_at_once_behind_a_stalled_window() {
        QFETCH(bool, sorted);
        test::TempDir dir;
        for (int i = 0; i < 4; ++i) test::write_dense_take(dir.file("A00" + std::to_string(i) + ".WAV"), 10, 250);
        // The long take comes last by name, so the worker is still busy after the dense files and
        // the stop has a scan to end.
        write_long_silent_take(dir.file("Z_long.WAV"), 7200.0, 3);
        Window w;
        w.app.set_detection(test::dense_rule());
        if (sorted) w.probe.pane()->restore_sort(Column::duration_sec, false);
        w.scan(dir.path());
        // The first file's 2500 rows are enough to go on. The sleep that follows blocks this
        // thread, so what the worker reports in that second piles up unhandled.
        QTRY_VERIFY_WITH_TIMEOUT(w.probe.table()->rowCount() >= 2500, SCAN_TIMEOUT_MS);
        // Stalled: the worker goes on reporting the other files meanwhile.
        QThread::msleep(1000);

        // A user's 200 ms; under the sanitizers, which slow every step many
        // times over, the stop must still come long before the two-hour
        // file is done.
#ifndef GAPWARDEN_SANITIZED
        constexpr int STOP_WITHIN_MS = 200;
#else
        constexpr int STOP_WITHIN_MS = 3000;
#endif
        QElapsedTimer stopping;
        stopping.start();
        QTest::mouseClick(w.probe.btn_stop(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w.probe.running(), STOP_WITHIN_MS);
        QVERIFY2(stopping.elapsed() < STOP_WITHIN_MS, qPrintable(QString::number(stopping.elapsed())));
        const int shown = w.probe.table()->rowCount();
        QCOMPARE(w.probe.lbl_summary()->text(), QStringLiteral("%1 dropout(s) found (stopped)").arg(shown));
        const QString log = w.probe.log()->toPlainText();
        // Waiting here runs the event loop, which gives reports still in the queue their chance.
        // The row count and the log must be the same afterwards, which shows that late reports are
        // dropped.
        QTest::qWait(500);
        QCOMPARE(w.probe.table()->rowCount(), shown);
        QCOMPARE(w.probe.log()->toPlainText(), log);
        QVERIFY(log.endsWith(QStringLiteral("Scan stopped.\n")));
        // Whole files only: each file's rows with its line in the log.
        QCOMPARE(shown % 2500, 0);
        // With 5000 rows shown, for example, the log must hold the per-file line twice; a file's
        // rows without its line, or the line without the rows, would break the match.
        QCOMPARE(static_cast<int>(log.count(QStringLiteral("2500 dropout(s) found"))), shown / 2500);
        QVERIFY(w.probe.btn_run()->isEnabled());
    }

    // Once the folder or the frame rate is another, the rows are marked as
    // the last scan's until the next one; back to what was scanned, the
    // mark goes.
    void results_of_another_folder_or_rate_say_so() {
        test::TempDir dir;
        write_take(dir.file("a.wav"), 3.0, 3, {{2, 0.5, 0.4}});
        Window w;
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        const QString summary = QStringLiteral("1 dropout(s) found");
        QCOMPARE(w.probe.lbl_summary()->text(), summary);
        const QString scanned = w.probe.folder()->text();

        // The rest of the summary is added after the usual words, with %1 naming what differs: the
        // folder, the rate or both.
        const QString mark = QString::fromUtf8(" \u2014 the last scan, of %1; Run Scan to check it");
        w.probe.folder()->setText(scanned + QStringLiteral("/day2"));
        QCOMPARE(w.probe.lbl_summary()->text(), summary + mark.arg(QStringLiteral("another folder")));
        QCOMPARE(w.probe.lbl_summary()->palette().color(QPalette::WindowText), colour(TEXT_DIM));
        w.probe.fps()->setText(QStringLiteral("24"));
        QCOMPARE(w.probe.lbl_summary()->text(), summary + mark.arg(QStringLiteral("another folder and frame rate")));
        // The blanks in front do not make it another folder, so the mark now speaks of the frame
        // rate alone.
        w.probe.folder()->setText(QStringLiteral("  ") + scanned);
        QCOMPARE(w.probe.lbl_summary()->text(), summary + mark.arg(QStringLiteral("another frame rate")));
        // "25 " is the scanned rate again once trimmed, so nothing differs any more; the mark goes
        // and the colour returns to the one the dropout gave.
        w.probe.fps()->setText(QStringLiteral("25 "));
        QCOMPARE(w.probe.lbl_summary()->text(), summary);
        QCOMPARE(w.probe.lbl_summary()->palette().color(QPalette::WindowText), colour(TEXT_WARN));
        QCOMPARE(w.probe.table()->rowCount(), 1);
    }

    void export_cancelled_writes_nothing() {
        test::TempDir dir;
        write_take(dir.file("a.wav"), 3.0, 3, {{2, 0.5, 0.4}});
        Window w;
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        const QString before = w.probe.log()->toPlainText();
        // An empty answer stands for a cancelled dialog. The export must then end quietly, with
        // neither a message nor a line in the log.
        w.dialogs->save_answers.push_back(QString());
        w.app.export_csv();
        QCOMPARE(w.dialogs->save_requests.size(), std::size_t{1});
        QVERIFY(w.dialogs->messages.empty());
        QCOMPARE(w.probe.log()->toPlainText(), before);
    }

    void export_failure_shows_the_system_message() {
        test::TempDir dir;
        write_take(dir.file("a.wav"), 3.0, 3, {{2, 0.5, 0.4}});
        // A regular file where a folder should be fails for every user, root included.
        test::write_text(dir.file("plain"), "a file");
        const fs::path target = dir.path() / "plain" / "report.csv";

        Window w;
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        const QString before = w.probe.log()->toPlainText();
        // A copy, so that the comparison after the failed export sets the earlier rows against the
        // current ones.
        const std::vector<DropoutRecord> results = w.probe.results();

        w.dialogs->save_answers.push_back(q(target));
        w.app.export_csv();

        QCOMPARE(w.dialogs->messages.size(), std::size_t{1});
        QCOMPARE(w.dialogs->messages[0].kind, QStringLiteral("error"));
        QCOMPARE(w.dialogs->messages[0].title, QStringLiteral("Export failed"));
        // The expected words are taken from the system for the same error code, so the test does
        // not depend on how the platform phrases it.
        const QString system = QString::fromStdString(std::generic_category().message(ENOTDIR));
        QVERIFY2(w.dialogs->messages[0].text.contains(system), qPrintable(w.dialogs->messages[0].text));
        // The message names the path the user chose.
        QVERIFY2(w.dialogs->messages[0].text.contains(q(target)), qPrintable(w.dialogs->messages[0].text));
        QCOMPARE(w.probe.log()->toPlainText(), before);
        QCOMPARE(w.probe.results(), results);
        QVERIFY(w.probe.btn_export()->isEnabled());
        // A path that leads through a regular file counts as not existing for fs::exists(), so
        // this gives false and does not throw.
        QVERIFY(!fs::exists(target));
    }

    void closing_mid_scan_stops_the_worker() {
        test::TempDir dir;
        write_long_silent_take(dir.file("long.wav"), 7200.0, 3);
        {
            // The inner scope destroys the window before the last processEvents(), which then runs
            // with tasks possibly queued for an object that is gone.
            Window w;
            w.scan(dir.path());
            QTRY_COMPARE_WITH_TIMEOUT(w.probe.lbl_progress()->text(), QStringLiteral("Scanning 1/1: long.wav"),
                                      SCAN_TIMEOUT_MS);
            QVERIFY(w.app.close());
            // close() returned with the worker stopped and joined: what it
            // posted before stopping may still run, but it never finishes.
            QVERIFY(!w.probe.worker_running());
            // Handles whatever the worker had queued before it stopped. The window still counts
            // itself as running afterwards, because the task that would end the scan was not
            // posted; worker_running() speaks of the thread and running() of the window's own
            // state.
            QCoreApplication::processEvents();
            QVERIFY(w.probe.running());
            QVERIFY(w.probe.progress()->value() < 100);
            QVERIFY(!w.probe.log()->toPlainText().contains(QStringLiteral("Done.")));
        }
        // Tasks still queued for the destroyed window are dropped, not run.
        QCoreApplication::processEvents();
    }

    // While a large card is still being searched, the label counts the
    // folders; closing the window then ends the search within 100 ms.
    void closing_while_the_folder_is_listed_returns_at_once() {
        const test::LongListingTree tree(0.6);
        Window w;
        w.scan(tree.path());
        QTRY_VERIFY_WITH_TIMEOUT(
            w.probe.lbl_progress()->text().startsWith(QString::fromUtf8("Looking for WAV files\u2026 ")),
            SCAN_TIMEOUT_MS);
        QVERIFY2(w.probe.lbl_progress()->text().endsWith(QStringLiteral(" folder(s)")),
                 qPrintable(w.probe.lbl_progress()->text()));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(w.app.close());
        // The time is read before the checks so that they are not measured along with close().
        const qint64 took = timer.elapsed();
        QVERIFY(!w.probe.worker_running());
        QVERIFY2(took < 100, qPrintable(QStringLiteral("close took %1 ms").arg(took)));
        QCoreApplication::processEvents();
        // The start line, "Found ... Scanning at ...", is written once the search is over; its
        // absence shows that closing ended the search and did not wait for it.
        QVERIFY(!w.probe.log()->toPlainText().contains(QStringLiteral("Scanning")));
    }

    void destroying_the_window_mid_scan_is_safe() {
        test::TempDir dir;
        write_long_silent_take(dir.file("long.wav"), 7200.0, 3);
        // Held by pointer so that the window can be destroyed in mid-scan without close() being
        // called first; the destructor alone has to deal with the running worker.
        auto w = std::make_unique<Window>();
        w->scan(dir.path());
        // Either sign will do, as both show that a task from the worker has already reached the
        // window.
        QTRY_VERIFY_WITH_TIMEOUT(w->probe.progress()->value() > 0 || !w->probe.lbl_progress()->text().isEmpty(),
                                 SCAN_TIMEOUT_MS);
        w.reset();
        QCoreApplication::processEvents();
    }

    void progress_throttle_passes_about_thirty_a_second() {
        using namespace std::chrono;
        // The throttle reads the time through the function it is given, so this variable is its
        // clock. Moving it forward plays 90 seconds without any waiting.
        ProgressThrottle::Clock::time_point now{};
        ProgressThrottle throttle(milliseconds(33), [&] { return now; });

        // An hour of audio read in 90 s: 180 000 reports, one per 0.5 ms.
        int posted = 0;
        double last_posted = -1;
        for (int i = 0; i < 180000; ++i) {
            if (std::optional<double> value = throttle.offer(i)) {
                ++posted;
                last_posted = *value;
            }
            now += microseconds(500);
        }
        // 33 ms is 66 steps of 0.5 ms, so values 0, 66, 132 and so on go out. The last is 66 x
        // 2727 = 179 982, which makes 2728 with the first one. The values after it are held back,
        // and the newest, 179 999, is what take_pending() returns.
        QVERIFY2(posted >= 2700 && posted <= 2728, qPrintable(QString::number(posted)));  // 90 s / 33 ms
        QVERIFY(last_posted < 179999);
        // The latest value is held, handed over once, then nothing.
        QCOMPARE(throttle.take_pending(), std::optional<double>(179999));
        QCOMPARE(throttle.take_pending(), std::optional<double>());
    }

    // The clock starts at zero here, so the first value must go out because it is the first and
    // not because enough time seems to have passed.
    void progress_throttle_first_value_goes_at_once() {
        ProgressThrottle::Clock::time_point now{};
        ProgressThrottle throttle(std::chrono::milliseconds(33), [&] { return now; });
        QCOMPARE(throttle.offer(1.0), std::optional<double>(1.0));
        QCOMPARE(throttle.offer(2.0), std::optional<double>());
        // Exactly one interval later is enough. The 3.0 goes out and replaces the 2.0 that was
        // held, so nothing is pending afterwards and no older value can follow a newer one.
        now += std::chrono::milliseconds(33);
        QCOMPARE(throttle.offer(3.0), std::optional<double>(3.0));
        QCOMPARE(throttle.take_pending(), std::optional<double>());
    }
};

// Provides main(), which creates the application object and runs the slots. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ScanTest)
#include "scan_test.moc"
