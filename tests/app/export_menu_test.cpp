// The Export menu beside Export CSV: the timeline and marker formats from a
// real scan, in the table's order, with the CSV report's rules (nothing to
// export, never onto a recording, the chosen path named in a failure).

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QMenu>
#include <QTest>
#include <QTextBlock>

#include "app/palette.h"
#include "app_fixtures.h"
#include "test_files.h"

using namespace gapwarden;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using test::q;
using test::Window;
using test::write_take;

// Drives a test window through real scans of small generated recordings, then triggers the Export
// menu's actions and checks the files written, the dialogs asked for and the log. The enumerators
// are positions in the menu, so their order must match the menu's; action() turns one into the
// QAction to trigger. Answers for the save and folder dialogs are queued before the trigger that
// will ask for them, and the fake dialogs record requests and messages for the checks. A scan has
// to be waited for before its results are exported.
enum Format { CSV, OTIO, EDL, AVID, AUDACITY };

// The format is used as a plain index, EDL being 2 for example, so an entry inserted in the menu
// shifts those after it. The menu test pins the order by comparing the texts.
QAction* action(const Window& w, Format format) { return w.probe.btn_export_menu()->menu()->actions().at(format); }

QString last_log_line(const Window& w) {
    // Empty parts are skipped so that a trailing line break does not make the last line an empty
    // one.
    const QStringList lines = w.probe.log()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // An empty log gives an empty string, as back() must not be called on an empty list.
    return lines.isEmpty() ? QString() : lines.back();
}

// A take whose iXML states the recorder's timecode rate, its third
// channel silent from 0.5 s for 0.4 s.
void write_take_at_rate(const fs::path& path, const std::string& rate, const std::string& flag) {
    const auto frames = static_cast<std::size_t>(2.0 * test::TAKE_RATE);
    test::Samples samples = test::Samples::zeros(frames, 3);
    for (std::size_t c = 0; c < 3; ++c) samples.tone(c, 0, frames, 0.5, 440.0, test::TAKE_RATE);
    // Silenced after the tones are laid over the whole two seconds; the other way round the tone
    // would fill the gap and the scan would have no dropout to find.
    samples.silence(2, static_cast<std::size_t>(0.5 * test::TAKE_RATE),
                    static_cast<std::size_t>(0.4 * test::TAKE_RATE));
    test::WavSpec spec;
    spec.sample_rate = test::TAKE_RATE;
    // The rate goes into the XML as given, a fraction such as 30000/1001, with no escaping.
    spec.before_data.push_back(test::ixml_chunk("<BWFXML><SPEED><TIMECODE_RATE>" + rate +
                                                "</TIMECODE_RATE><TIMECODE_FLAG>" + flag +
                                                "</TIMECODE_FLAG></SPEED></BWFXML>"));
    test::write_wav(path, spec, samples);
}

}  // namespace

// Qt Test runs each private slot as a test of its own. Each builds its own Window, so queued
// answers, messages and log lines do not carry over from one test to the next.
class ExportMenuTest : public QObject {
    Q_OBJECT

private slots:
    void menu_lists_the_formats_with_the_csv_report_first() {
        Window w;
        QPushButton* arrow = w.probe.btn_export_menu();
        QVERIFY(arrow);
        QCOMPARE(arrow->accessibleName(), QStringLiteral("Export formats"));
        QStringList texts;
        for (const QAction* a : arrow->menu()->actions()) texts.push_back(a->text());
        QCOMPARE(texts, (QStringList{"CSV report", "OpenTimelineIO timeline", "EDL markers", "Avid markers",
                                     "Audacity labels"}));
        QCOMPARE(arrow->menu()->defaultAction(), action(w, CSV));
        // The menu comes and goes with Export CSV.
        QVERIFY(!arrow->isEnabled());
        // Only Export CSV is switched here; the arrow has to follow by itself, in both directions.
        w.probe.btn_export()->setEnabled(true);
        QVERIFY(arrow->isEnabled());
        w.probe.btn_export()->setEnabled(false);
        QVERIFY(!arrow->isEnabled());
    }

    void every_format_from_a_scan_in_the_tables_order() {
        test::TempDir dir;
        // Gaps are given as a channel counted from zero, a start and a length in seconds: {3, 1.6,
        // 0.8} is reported as Ch 4, from 1.6 s to 2.4 s.
        write_take(dir.file("a.wav"), 3.0, 4, {{2, 0.6, 0.4}, {3, 1.6, 0.8}});
        write_take(dir.file("b_clean.wav"), 1.0, 3);
        Window w;
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        QVERIFY(w.probe.btn_export_menu()->isEnabled());
        w.app._sort_by(Column::duration_sec);
        // The second sort by the same column reverses the first. The 0.8 s dropout on Ch 4 now
        // stands above the earlier 0.4 s one on Ch 3, so table order and time order differ and the
        // exports show which they follow.
        w.app._sort_by(Column::duration_sec);  // longest first
        const std::string title = dir.path().filename().string();

        const fs::path csv = dir.path() / "r.csv";
        w.dialogs->save_answers.push_back(q(csv));
        action(w, CSV)->trigger();
        // Element 0 of the split is the heading line, so element 1 is the first row of the table.
        QCOMPARE(QString::fromStdString(test::read_all(csv)).split(QStringLiteral("\r\n"))[1],
                 QStringLiteral("a.wav,Ch 4,Ch 4,00:00:01:15,00:00:02:10,0.8"));

        const fs::path edl = dir.path() / "m.edl";
        w.dialogs->save_answers.push_back(q(edl));
        action(w, EDL)->trigger();
        // At 25 frames a second 1.6 s is 40 frames, 00:00:01:15, and 2.4 s is 60 frames,
        // 00:00:02:10; the 0.8 s between them are the 20 frames after D. The longer dropout comes
        // first, as in the table.
        QCOMPARE(test::read_all(edl),
                 "TITLE: " + title +
                     "\n"
                     "FCM: NON-DROP FRAME\n"
                     "\n"
                     "001  001      V     C        00:00:01:15 00:00:02:10 00:00:01:15 00:00:02:10\n"
                     "a.wav, Ch 4, 0.8 s |C:ResolveColorRed |M:Ch 4 dropout |D:20\n"
                     "\n"
                     "002  001      V     C        00:00:00:15 00:00:01:00 00:00:00:15 00:00:01:00\n"
                     "a.wav, Ch 3, 0.4 s |C:ResolveColorRed |M:Ch 3 dropout |D:10\n");
        QCOMPARE(w.dialogs->save_requests.back().proposed_name, QStringLiteral("dropout_markers.edl"));
        QCOMPARE(last_log_line(w), QString::fromUtf8("Exported 2 marker(s) \u2192 %1").arg(q(edl)));

        const fs::path avid = dir.path() / "m.txt";
        w.dialogs->save_answers.push_back(q(avid));
        action(w, AVID)->trigger();
        // Same two dropouts in the same table order, but here the lines end in CR LF, where the
        // EDL has a bare LF.
        QCOMPARE(test::read_all(avid), std::string("Ch 4 dropout\t00:00:01:15\tA4\tred\ta.wav, Ch 4, 0.8 s\t20\r\n"
                                                   "Ch 3 dropout\t00:00:00:15\tA3\tred\ta.wav, Ch 3, 0.4 s\t10\r\n"));

        const fs::path otio = dir.path() / "t.otio";
        w.dialogs->save_answers.push_back(q(otio));
        action(w, OTIO)->trigger();
        QCOMPARE(w.dialogs->save_requests.back().default_suffix, QStringLiteral("otio"));
        const json timeline = json::parse(test::read_all(otio));
        QCOMPARE(timeline["name"].get<std::string>(), title);
        // The clean take is on the timeline too; both start at zero (no
        // time of day), so it lies on a track of its own beside the first.
        std::vector<std::string> tracks;
        std::size_t markers = 0;
        for (const json& track : timeline["tracks"]["children"]) {
            // Each track becomes one string, its name followed by its clips' names, so that a
            // single comparison covers the tracks, their order and what lies on them.
            std::string names = track["name"].get<std::string>() + ":";
            for (const json& clip : track["children"]) {
                names += " " + clip["name"].get<std::string>();
                markers += clip["markers"].size();
            }
            tracks.push_back(names);
        }
        QCOMPARE(tracks,
                 (std::vector<std::string>{"Ch 1: a.wav", "Ch 2: a.wav", "Ch 3: a.wav", "Ch 4: a.wav",
                                           "Ch 1 (2): b_clean.wav", "Ch 2 (2): b_clean.wav", "Ch 3 (2): b_clean.wav"}));
        // Summed over all seven tracks: one marker for each dropout, not one for each channel of
        // the take.
        QCOMPARE(markers, std::size_t{2});

        // Labels are written one file per take, so a folder is asked for instead of a file name.
        w.dialogs->folder_answers.push_back(q(dir.path()));
        action(w, AUDACITY)->trigger();
        QCOMPARE(w.dialogs->folder_titles.back(), QStringLiteral("Select a Folder for the Audacity Labels"));
        // Labels run in time order within the take, 0.6 s before 1.6 s, although the table is
        // still sorted longest first. Times are in seconds, not timecode.
        QCOMPARE(test::read_all(dir.path() / "a.labels.txt"),
                 std::string("0.600000\t1.000000\tCh 3 dropout\n1.600000\t2.400000\tCh 4 dropout\n"));
        // A take with no dropouts gets no label file, which is why the log counts one file for two
        // takes.
        QVERIFY(!fs::exists(dir.path() / "b_clean.labels.txt"));
        QCOMPARE(last_log_line(w), QString::fromUtf8("Exported 1 label file(s) \u2192 %1").arg(q(dir.path())));
        QVERIFY(w.dialogs->messages.empty());
    }

    void nothing_to_export_in_any_format() {
        Window w;
        for (const Format format : {CSV, OTIO, EDL, AVID, AUDACITY}) {
            // Triggering the action directly reaches the export even though the arrow button is
            // disabled while there are no results.
            action(w, format)->trigger();
            QCOMPARE(w.dialogs->messages.back().kind, QStringLiteral("information"));
            QCOMPARE(w.dialogs->messages.back().title, QStringLiteral("Nothing to export"));
            QCOMPARE(w.dialogs->messages.back().text, QStringLiteral("Run a scan first."));
        }
        // One message for each format, and no dialog opened before it.
        QCOMPARE(w.dialogs->messages.size(), std::size_t{5});
        QVERIFY(w.dialogs->save_requests.empty());
        QVERIFY(w.dialogs->folder_titles.empty());
    }

    void refusals_and_cancels_write_nothing() {
        test::TempDir dir;
        write_take(dir.file("a.wav"), 3.0, 3, {{2, 0.6, 0.4}});
        test::write_text(dir.file("plain"), "a file");
        Window w;
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        const std::string recording = test::read_all(dir.path() / "a.wav");
        // Taken after the scan, which may write to the log itself, so that the comparison at the
        // end sees only what the exports added.
        const QString before = w.probe.log()->toPlainText();

        // Never onto a recording, in any of the one-file formats.
        for (const Format format : {OTIO, EDL, AVID}) {
            w.dialogs->save_answers.push_back(q(dir.path() / "a.wav"));
            action(w, format)->trigger();
            QCOMPARE(w.dialogs->messages.back().title, QStringLiteral("Export failed"));
            QCOMPARE(w.dialogs->messages.back().text,
                     q(dir.path() / "a.wav") + QStringLiteral(" is a recording; choose another name."));
        }
        // A folder that is a file.
        w.dialogs->folder_answers.push_back(q(dir.path() / "plain"));
        action(w, AUDACITY)->trigger();
        QCOMPARE(w.dialogs->messages.back().title, QStringLiteral("Export failed"));
        // Only the path and the colon are compared; the reason that follows is left open.
        QVERIFY2(w.dialogs->messages.back().text.startsWith(q(dir.path() / "plain") + QStringLiteral(": ")),
                 qPrintable(w.dialogs->messages.back().text));
        // Three refusals to write onto the recording and one for the folder.
        QCOMPARE(w.dialogs->messages.size(), std::size_t{4});
        // Cancelled choices.
        w.dialogs->save_answers.push_back(QString());
        action(w, OTIO)->trigger();
        w.dialogs->folder_answers.push_back(QString());
        action(w, AUDACITY)->trigger();
        QCOMPARE(w.dialogs->messages.size(), std::size_t{4});

        QCOMPARE(test::read_all(dir.path() / "a.wav"), recording);
        QCOMPARE(w.probe.log()->toPlainText(), before);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
        // A directory iterator gives its entries in no particular order, so the names are sorted
        // before they are compared. The exact list also catches a partial or temporary file left
        // behind.
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (std::vector<std::string>{"a.wav", "plain"}));
    }

    // Under auto, takes recorded at different rates: the timeline is made at
    // the first take's rate with a warning in the log; the EDL and the Avid
    // list refuse before asking for a name, naming the rates.
    void takes_at_different_rates() {
        test::TempDir dir;
        write_take_at_rate(dir.file("a.wav"), "25/1", "NDF");
        write_take_at_rate(dir.file("b.wav"), "30000/1001", "DF");
        Window w;
        // With auto each file is read at the rate its own iXML states, which is what lets the two
        // takes differ.
        w.scan(dir.path(), QStringLiteral("auto"));
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.probe.results().size(), std::size_t{2});

        for (const Format format : {EDL, AVID}) {
            // No save answer is queued, since the refusal has to come before the save dialog; the
            // empty save_requests after the loop confirms it.
            action(w, format)->trigger();
            QCOMPARE(w.dialogs->messages.back().title, QStringLiteral("Export failed"));
            // Only the ending is compared, as the start of the sentence may differ between the two
            // formats.
            QVERIFY2(w.dialogs->messages.back().text.endsWith(
                         QStringLiteral("holds one frame rate, but the dropouts' files run at 25.0, 29.97 DF; scan "
                                        "them with one rate typed instead of auto.")),
                     qPrintable(w.dialogs->messages.back().text));
        }
        QVERIFY(w.dialogs->save_requests.empty());

        const fs::path otio = dir.path() / "t.otio";
        w.dialogs->save_answers.push_back(q(otio));
        action(w, OTIO)->trigger();
        QCOMPARE(json::parse(test::read_all(otio))["global_start_time"]["rate"].get<double>(), 25.0);
        // Counted back from the end of the log: the warning is two blocks above the last one, so
        // another line logged after it would break this lookup.
        const QTextBlock warning = w.probe.log()->document()->lastBlock().previous().previous();
        QCOMPARE(warning.text(), QStringLiteral("Files run at different frame rates (25.0, 29.97 DF): the timeline "
                                                "counts at 25.0, the first file's rate."));
        QTextCursor cursor(warning);
        // charFormat() reads the character before the cursor, so the cursor steps past the first
        // one to read the warning's own colour.
        cursor.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(cursor.charFormat().foreground().color(), colour(TEXT_WARN));
    }
};

// Supplies main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ExportMenuTest)
#include "export_menu_test.moc"
