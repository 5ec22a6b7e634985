// The Export menu beside Export CSV: the timeline and marker formats from a
// real scan, in the table's order, with the CSV report's rules (nothing to
// export, never onto a recording, the chosen path named in a failure).

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include <QMenu>
#include <QTest>
#include <QTextBlock>

#include "analysis/report/marker_exports.h"
#include "app/palette.h"
#include "app_fixtures.h"
#include "command_run.h"
#include "test_files.h"

using namespace gapwarden;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using test::q;
using test::Window;
using test::write_take;

// Drives the app's Export menu through a test window with scripted dialogs, then reads back the
// files, messages and log lines each format leaves. Helpers write short synthetic takes with known
// faults, so expected timecodes and durations can be worked out by hand. A test usually writes
// takes, scans them, queues a dialog answer, triggers a menu action and checks the result. The
// last test also runs the command-line scanner on the same folder and compares its files with the
// window's. The enumerators here are positions in the menu, so their order must follow the order
// of its entries.
enum Format { CSV, OTIO, EDL, AVID, AUDACITY, FINDINGS };

// Takes the action by position and hands it back for a direct trigger(), so a test can fire a
// format even while the menu's button is disabled.
QAction* action(const Window& w, Format format) { return w.probe.btn_export_menu()->menu()->actions().at(format); }

// Blank lines are dropped before the last one is taken, so a trailing newline in the log does not
// hide the message. An empty log gives a null string, which fails a comparison instead of calling
// back() on an empty list.
QString last_log_line(const Window& w) {
    const QStringList lines = w.probe.log()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.back();
}

// A take whose iXML states the recorder's timecode rate, its third
// channel silent from 0.5 s for 0.4 s.
void write_take_at_rate(const fs::path& path, const std::string& rate, const std::string& flag) {
    // Two seconds of samples per channel. The silence below ends at 0.9 s, well inside the take.
    const auto frames = static_cast<std::size_t>(2.0 * test::TAKE_RATE);
    test::Samples samples = test::Samples::zeros(frames, 3);
    for (std::size_t c = 0; c < 3; ++c) samples.tone(c, 0, frames, 0.5, 440.0, test::TAKE_RATE);
    samples.silence(2, static_cast<std::size_t>(0.5 * test::TAKE_RATE),
                    static_cast<std::size_t>(0.4 * test::TAKE_RATE));
    test::WavSpec spec;
    spec.sample_rate = test::TAKE_RATE;
    // The rate and flag are pasted into the XML as they come, so callers must pass text that needs
    // no escaping, such as "25/1" and "NDF".
    spec.before_data.push_back(test::ixml_chunk("<BWFXML><SPEED><TIMECODE_RATE>" + rate +
                                                "</TIMECODE_RATE><TIMECODE_FLAG>" + flag +
                                                "</TIMECODE_FLAG></SPEED></BWFXML>"));
    test::write_wav(path, spec, samples);
}

// A take of three channels with a tone on each, two of them clipped (at
// full scale for the stretches given, in seconds) and one held on a value.
void write_faulty_take(const fs::path& path) {
    // Turns seconds into a count of samples, used for both the start and the length of a stretch.
    const auto at = [](double sec) { return static_cast<std::size_t>(sec * test::TAKE_RATE); };
    test::Samples samples = test::Samples::zeros(at(2.0), 3);
    for (std::size_t c = 0; c < 3; ++c) samples.tone(c, 0, at(2.0), 0.5, 440.0, test::TAKE_RATE);
    // Channel index 2 carries two separate faults, full scale from 1.5 to 1.6 s and a held 0.25
    // from 0.8 to 1.0 s. They do not overlap, so neither fill disturbs the other. Index 1 is
    // clipped from 0.5 to 0.55 s, and index 0 keeps its plain tone.
    samples.fill(2, at(1.5), at(0.1), 1.0);
    samples.fill(1, at(0.5), at(0.05), 1.0);
    samples.fill(2, at(0.8), at(0.2), 0.25);
    test::WavSpec spec;
    spec.sample_rate = test::TAKE_RATE;
    test::write_wav(path, spec, samples);
}

}  // namespace

// Qt Test runs each private slot as a test of its own. Every slot builds its own Window, so queued
// answers, recorded messages and log text do not carry over from one test to the next.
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
        // The whole list is compared, so adding, renaming or moving an entry fails here first. The
        // first six positions are those the Format enumerators index; the last two entries lie
        // beyond them.
        QCOMPARE(texts,
                 (QStringList{"CSV report", "OpenTimelineIO timeline", "EDL markers", "Avid markers", "Audacity labels",
                              "Findings CSV (every kind)", "QC report (HTML)", "Sound report (CSV)"}));
        QCOMPARE(arrow->menu()->defaultAction(), action(w, CSV));
        // The menu comes and goes with Export CSV.
        QVERIFY(!arrow->isEnabled());
        // Only the Export CSV button is switched, with no scan behind it. The arrow has to follow
        // that button's state in both directions.
        w.probe.btn_export()->setEnabled(true);
        QVERIFY(arrow->isEnabled());
        w.probe.btn_export()->setEnabled(false);
        QVERIFY(!arrow->isEnabled());
    }

    // Two dropouts of different length are exported in each format after the table has been
    // re-sorted, which tells table order from scan order. Every dialog answer is queued before its
    // trigger, because the written file is read as soon as trigger() returns.
    void every_format_from_a_scan_in_the_tables_order() {
        test::TempDir dir;
        // Each fault is a zero-based channel, a start and a length in seconds, so {2, 0.6, 0.4}
        // shows up as Ch 3 from 0.6 to 1.0 s.
        write_take(dir.file("a.wav"), 3.0, 4, {{2, 0.6, 0.4}, {3, 1.6, 0.8}});
        write_take(dir.file("b_clean.wav"), 1.0, 3);
        Window w;
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        QVERIFY(w.probe.btn_export_menu()->isEnabled());
        // The first call sorts shortest first, which leaves the 0.4 s dropout ahead of the 0.8 s
        // one, just as the scan found them. Only the second call reverses the rows.
        w.app.sort_by(Column::duration_sec);
        w.app.sort_by(Column::duration_sec);  // longest first
        // Guards the checks that follow: if the sort had moved nothing, they could not tell the
        // two orders apart.
        QVERIFY(w.probe.pane()->records_in_scan_order() != w.probe.results());
        const std::string title = dir.path().filename().string();

        const fs::path csv = dir.path() / "r.csv";
        w.dialogs->save_answers.push_back(q(csv));
        action(w, CSV)->trigger();
        // Element 0 is the header, so element 1 is the first data row. The 0.8 s dropout comes
        // first, as in the sorted table. Its start, 1.6 s at 25 frames a second, is frame 40, or
        // 00:00:01:15.
        QCOMPARE(QString::fromStdString(test::read_all(csv)).split(QStringLiteral("\r\n"))[1],
                 QStringLiteral("a.wav,Ch 4,Ch 4,00:00:01:15,00:00:02:10,0.8"));

        const fs::path edl = dir.path() / "m.edl";
        w.dialogs->save_answers.push_back(q(edl));
        action(w, EDL)->trigger();
        // Here the scan's order holds, with the 0.4 s dropout first despite the table's sort. At
        // 25 frames a second 0.6 s is frame 15, 1.0 s is 00:00:01:00, and D:10 is 0.4 s in frames.
        // The title is the scanned folder's name, which has to be computed because the folder is
        // temporary.
        QCOMPARE(test::read_all(edl),
                 "TITLE: " + title +
                     "\n"
                     "FCM: NON-DROP FRAME\n"
                     "\n"
                     "001  001      V     C        00:00:00:15 00:00:01:00 00:00:00:15 00:00:01:00\n"
                     "* LOC: 00:00:00:15 RED Ch 3 dropout\n"
                     "* a.wav, Ch 3, 0.4 s |C:ResolveColorRed |M:Ch 3 dropout |D:10\n"
                     "\n"
                     "002  001      V     C        00:00:01:15 00:00:02:10 00:00:01:15 00:00:02:10\n"
                     "* LOC: 00:00:01:15 RED Ch 4 dropout\n"
                     "* a.wav, Ch 4, 0.8 s |C:ResolveColorRed |M:Ch 4 dropout |D:20\n");
        // The proposed name is what the dialog was offered, and is independent of the m.edl given
        // as the answer.
        QCOMPARE(w.dialogs->save_requests.back().proposed_name, QStringLiteral("dropout_markers.edl"));
        QCOMPARE(last_log_line(w), QString::fromUtf8("Exported 2 marker(s) \u2192 %1").arg(q(edl)));

        const fs::path avid = dir.path() / "m.txt";
        w.dialogs->save_answers.push_back(q(avid));
        action(w, AVID)->trigger();
        // The last field is the length in frames, 10 and 20 for 0.4 and 0.8 s. Lines end in CRLF
        // here, while the EDL above uses a bare newline.
        QCOMPARE(test::read_all(avid),
                 std::string("Gapwarden\t00:00:00:15\tA3\tred\tCh 3 dropout: a.wav, Ch 3, 0.4 s\t10\r\n"
                             "Gapwarden\t00:00:01:15\tA4\tred\tCh 4 dropout: a.wav, Ch 4, 0.8 s\t20\r\n"));

        const fs::path otio = dir.path() / "t.otio";
        w.dialogs->save_answers.push_back(q(otio));
        action(w, OTIO)->trigger();
        QCOMPARE(w.dialogs->save_requests.back().default_suffix, QStringLiteral("otio"));
        // The timeline is parsed and checked by its structure, so its JSON layout may change
        // without failing this test.
        const json timeline = json::parse(test::read_all(otio));
        QCOMPARE(timeline["name"].get<std::string>(), title);
        // The clean take is on the timeline too; both start at zero (no
        // time of day), so it lies on a track of its own beside the first.
        std::vector<std::string> tracks;
        std::size_t markers = 0;
        // Each track becomes one string, its name followed by its children's names. An extra item
        // on a track would therefore change the string and fail the comparison.
        for (const json& track : timeline["tracks"]["children"]) {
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
        // One marker for each dropout over the whole timeline: a dropout on Ch 3 is not repeated
        // on the clips of the take's other channels.
        QCOMPARE(markers, std::size_t{2});

        // This format asks for a folder instead of a file name, since it writes one label file per
        // take.
        w.dialogs->folder_answers.push_back(q(dir.path()));
        action(w, AUDACITY)->trigger();
        QCOMPARE(w.dialogs->folder_titles.back(), QStringLiteral("Select a Folder for the Audacity Labels"));
        // Times are plain seconds with six decimals, start and end, so no frame rate enters: 1.6
        // plus 0.8 gives 2.400000.
        QCOMPARE(test::read_all(dir.path() / "a.labels.txt"),
                 std::string("0.600000\t1.000000\tCh 3 dropout\n1.600000\t2.400000\tCh 4 dropout\n"));
        // A take without faults gets no label file. The log line below counts files, which is why
        // it says 1 although there are two dropouts.
        QVERIFY(!fs::exists(dir.path() / "b_clean.labels.txt"));
        QCOMPARE(last_log_line(w), QString::fromUtf8("Exported 1 label file(s) \u2192 %1").arg(q(dir.path())));
        QVERIFY(w.dialogs->messages.empty());
    }

    void nothing_to_export_in_any_format() {
        Window w;
        // Each round must add one message, making five in the end. No dialog answers are queued,
        // and the empty request lists below show that the refusal comes before any dialog opens.
        for (const Format format : {CSV, OTIO, EDL, AVID, AUDACITY}) {
            action(w, format)->trigger();
            QCOMPARE(w.dialogs->messages.back().kind, QStringLiteral("information"));
            QCOMPARE(w.dialogs->messages.back().title, QStringLiteral("Nothing to export"));
            QCOMPARE(w.dialogs->messages.back().text, QStringLiteral("Run a scan first."));
        }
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
        // The recording's bytes and the log text are captured after the scan and before the first
        // export, so any later difference comes from the exports.
        const std::string recording = test::read_all(dir.path() / "a.wav");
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
        // Only the path at the start of the message is fixed. The reason after it is left open,
        // and the full text is printed if the check fails.
        QVERIFY2(w.dialogs->messages.back().text.startsWith(q(dir.path() / "plain") + QStringLiteral(": ")),
                 qPrintable(w.dialogs->messages.back().text));
        // Three refused files and one refused folder make four messages. The same count after the
        // cancelled dialogs shows that cancelling raises none.
        QCOMPARE(w.dialogs->messages.size(), std::size_t{4});
        // Cancelled choices.
        w.dialogs->save_answers.push_back(QString());
        action(w, OTIO)->trigger();
        w.dialogs->folder_answers.push_back(QString());
        action(w, AUDACITY)->trigger();
        QCOMPARE(w.dialogs->messages.size(), std::size_t{4});

        QCOMPARE(test::read_all(dir.path() / "a.wav"), recording);
        // The log is unchanged as well, so failures are told in a message only and cancels leave
        // no trace.
        QCOMPARE(w.probe.log()->toPlainText(), before);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
        // Directory iteration has no set order, so the names are sorted before comparing. The
        // exact list also catches a partial or stray output file.
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (std::vector<std::string>{"a.wav", "plain"}));
    }

    // Under auto, takes recorded at different rates: the timeline is made at
    // the first take's rate with a warning in the log; the EDL and the Avid
    // list are written one file per rate, and the log says which.
    void takes_at_different_rates() {
        test::TempDir dir;
        // The fractions and flags become the labels checked below: 25/1 with NDF reads as 25.0,
        // and 30000/1001 with DF as 29.97 DF.
        write_take_at_rate(dir.file("a.wav"), "25/1", "NDF");
        write_take_at_rate(dir.file("b.wav"), "30000/1001", "DF");
        Window w;
        w.scan(dir.path(), QStringLiteral("auto"));
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.probe.results().size(), std::size_t{2});

        const fs::path out = dir.path() / "out";
        fs::create_directory(out);
        // Spelling out std::tuple on the first entry lets the list's element type be deduced; the
        // braces of the second entry then convert to it.
        for (const auto& [format, list, ext] : {std::tuple{EDL, "EDL", ".edl"}, {AVID, "Avid marker list", ".txt"}}) {
            w.dialogs->save_answers.push_back(q(out / (std::string("m") + ext)));
            action(w, format)->trigger();
            // The rate goes in before the extension of the chosen name, so answering m.edl yields
            // m.25.edl and m.29.97DF.edl.
            const QString per_25 = q(out / (std::string("m.25") + ext));
            const QString per_2997 = q(out / (std::string("m.29.97DF") + ext));
            QCOMPARE(last_log_line(w), QString::fromUtf8("Exported 2 marker(s) \u2192 %1, %2").arg(per_25, per_2997));
            // The note is looked up by position, two blocks above the log's last one. Logging
            // another line after it would make this read the wrong block.
            const QTextBlock note = w.probe.log()->document()->lastBlock().previous().previous();
            QCOMPARE(note.text(), QStringLiteral("The dropouts' files run at different frame rates (25.0, 29.97 DF): "
                                                 "one %1 per rate, %2 and %3.")
                                      .arg(QString::fromUtf8(list), per_25, per_2997));
            // The name as chosen is never written itself; it only serves as the pattern for the
            // names per rate.
            QVERIFY(!fs::exists(out / (std::string("m") + ext)));
        }
        QVERIFY(w.dialogs->messages.empty());
        // 0.5 s at 25 is frame 12.5, to the even 12.
        QCOMPARE(QString::fromStdString(test::read_all(out / "m.25.txt")),
                 QStringLiteral("Gapwarden\t00:00:00:12\tA3\tred\tCh 3 dropout: a.wav, Ch 3, 0.4 s\t10\r\n"));
        // Drop-frame counting has to reach the file's header, in contrast to the NON-DROP FRAME
        // header of the single-rate test. The second check shows that b.wav's dropout landed in
        // its own rate's file.
        QVERIFY(test::read_all(out / "m.29.97DF.edl").find("FCM: DROP FRAME\n") != std::string::npos);
        QVERIFY(test::read_all(out / "m.29.97DF.edl").find("* b.wav, Ch 3") != std::string::npos);

        const fs::path otio = dir.path() / "t.otio";
        w.dialogs->save_answers.push_back(q(otio));
        action(w, OTIO)->trigger();
        // Unlike the marker lists, the timeline stays one file. It takes 25.0 from a.wav, the
        // first take.
        QCOMPARE(json::parse(test::read_all(otio))["global_start_time"]["rate"].get<double>(), 25.0);
        const QTextBlock warning = w.probe.log()->document()->lastBlock().previous().previous();
        QCOMPARE(warning.text(), QStringLiteral("Files run at different frame rates (25.0, 29.97 DF): the timeline "
                                                "counts at 25.0, the first file's rate."));
        // A cursor reports the format of the character before it, so after one step this reads the
        // colour of the warning's first character.
        QTextCursor cursor(warning);
        cursor.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(cursor.charFormat().foreground().color(), colour(TEXT_WARN));
    }

    // The window and the command give the same files for the same scan,
    // whatever the table's order, in every format of the table.
    void the_window_and_the_command_give_the_same_files() {
#ifdef GAPWARDEN_SCAN_COMMAND
        // The takes sit in a subfolder of their own, and both output folders are its siblings.
        // Exported files therefore stay out of the folder that the window and the command scan.
        test::TempDir dir;
        write_take(dir.file("card/a.wav"), 3.0, 4, {{2, 0.6, 0.4}, { 3, 0.6, 0.8 }});
        write_take(dir.file("card/b.wav"), 2.0, 3, {{ 2, 1.0, 0.5 }});
        write_faulty_take(dir.file("card/c.wav"));
        const fs::path card = dir.path() / "card";
        Window w;
        w.scan(card);
        WAIT_FOR_SCAN(w);
        // Dropouts, clipping and a held sample, which the findings CSV and
        // the markers carry in the order the scan found them.
        const std::vector<DropoutRecord>& rows = w.probe.results();
        // All three kinds must be found, or the file comparison below could pass without ever
        // covering clipping or held samples.
        for (const FindingKind kind : {FindingKind::dropout, FindingKind::clipping, FindingKind::held_sample})
            QVERIFY(std::any_of(rows.begin(), rows.end(), [&](const DropoutRecord& r) { return r.kind == kind; }));
        w.app.sort_by(Column::duration_sec);
        w.app.sort_by(Column::duration_sec);  // longest first
        QVERIFY(w.probe.pane()->records_in_scan_order() != w.probe.results());
        const fs::path by_window = dir.path() / "window";
        const fs::path by_command = dir.path() / "command";
        fs::create_directory(by_window);
        fs::create_directory(by_command);
        // The arguments grow along with the window's exports, an option and a path per format, so
        // a single run of the command writes every format.
        std::vector<std::string> args = {"-q"};
        const std::vector<ExportFormat>& formats = export_formats();
        // The table's formats, then the card's two reports (QC and sound report).
        QCOMPARE(w.probe.btn_export_menu()->menu()->actions().size(), static_cast<qsizetype>(formats.size() + 2));
        // The text check proves that position f in the format table is also position f in the
        // menu. The cast to Format relies on that, including for formats added later.
        for (std::size_t f = 0; f < formats.size(); ++f) {
            const ExportFormat& format = formats[f];
            QCOMPARE(action(w, static_cast<Format>(f))->text(), QString::fromUtf8(format.menu_entry));
            if (format.target == ExportTarget::folder) {
                w.dialogs->folder_answers.push_back(q(by_window));
                args.insert(args.end(), {format.option, by_command.string()});
            } else {
                // Both sides use the format's proposed name, each in its own folder, so the
                // results can be paired by file name afterwards.
                w.dialogs->save_answers.push_back(q(by_window / format.proposed_name));
                args.insert(args.end(), {format.option, (by_command / format.proposed_name).string()});
            }
            action(w, static_cast<Format>(f))->trigger();
        }
        QVERIFY(w.dialogs->messages.empty());
        args.push_back(card.string());
        const test::CommandOutcome o = test::run_command(GAPWARDEN_SCAN_COMMAND, args);
        // A status of 1 is expected for this card, so a nonzero status alone does not mean the
        // exports failed. The file list below shows that they were written.
        QCOMPARE(o.status, 1);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(by_command)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        // Six formats give eight files, because the label format writes one for each of the three
        // takes. c.wav gets one too, although its faults are clipping and a held value and none of
        // its channels is silenced.
        QCOMPARE(names, (std::vector<std::string>{"a.labels.txt", "b.labels.txt", "c.labels.txt", "dropout_markers.edl",
                                                  "dropout_markers.txt", "dropout_report.csv", "dropouts.otio",
                                                  "findings.csv"}));
        for (const std::string& name : names) {
            const std::string window_bytes = test::read_all(by_window / name);
            if (name == "dropout_report.csv") continue;  // in the table's order, as the window shows it
            QVERIFY2(window_bytes == test::read_all(by_command / name), name.c_str());
        }
        // The CSV holds the same rows, in the order of each.
        const auto sorted_lines = [](const std::string& text) {
            std::vector<std::string> lines;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            std::sort(lines.begin(), lines.end());
            return lines;
        };
        QCOMPARE(sorted_lines(test::read_all(by_window / "dropout_report.csv")),
                 sorted_lines(test::read_all(by_command / "dropout_report.csv")));
#else
        // Without the command's path defined at build time the test reports itself as skipped, not
        // as passed.
        QSKIP("gapwarden-scan is not part of this build");
#endif
    }
};

QTEST_MAIN(ExportMenuTest)
#include "export_menu_test.moc"
