// The window as a working tool: the keyboard, copying rows, the row menu,
// where dialogs open, what the folder field and a drop accept, and what the
// program remembers between launches.

#include <filesystem>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "app/record_sort.h"
#include "app_fixtures.h"
#include "record_texts.h"

using namespace gapwarden;
namespace fs = std::filesystem;

namespace {

using test::q;
using test::SCAN_TIMEOUT_MS;

// Dropouts in files that start at ten o'clock.
std::vector<DropoutRecord> sample_records() {
    constexpr std::uint64_t TEN_HOURS = std::uint64_t{48000} * 36000;
    return {
        test::make_record("day1/A001.WAV", 3, "Boom", 1.0, 1.5, TEN_HOURS),
        test::make_record("day1/A002.WAV", 4, "Lav\tJo", 2.0, 0.3, TEN_HOURS),
        test::make_record("day2/B001.WAV", 5, "Lav 2", 3.0, 0.52, TEN_HOURS),
    };
}

// A take whose third channel, when gap_at is given, drops out there for half a second.
void write_take(const fs::path& path, double seconds, std::size_t channels, double gap_at = -1) {
    std::vector<test::Gap> gaps;
    if (gap_at >= 0) gaps.push_back({2, gap_at, 0.5});
    test::write_take(path, seconds, channels, gaps);
}

// Drags path from the file manager onto the window and drops it: whether
// the window took the drag.
bool drop_on(DropoutApp& app, const fs::path& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(q(path))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&app, &enter);
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&app, &dropped);
    return enter.isAccepted();
}

struct Window : test::Window {
    void show() {
        app.show();
        QApplication::setActiveWindow(&app);
        QVERIFY(QTest::qWaitForWindowActive(&app));
    }
    void fill(const std::vector<DropoutRecord>& records) {
        for (const DropoutRecord& r : records) app.add_table_row(r);
    }
    void select_rows(std::initializer_list<int> rows) {
        QItemSelection selection;
        for (int row : rows) selection.select(probe.cell(row, 0), probe.cell(row, probe.table()->columnCount() - 1));
        // Making a row current selects it alone; the selection wanted comes after.
        probe.tree()->setCurrentIndex(probe.cell(*rows.begin(), 0));
        probe.tree()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
};

}  // namespace

class WindowToolsTest : public QObject {
    Q_OBJECT

private slots:
    void enter_starts_the_scan_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("folder field") << "folder";
        QTest::newRow("fps field") << "fps";
        QTest::newRow("focused Run Scan") << "run";
    }

    void enter_starts_the_scan() {
        QFETCH(QString, where);
        Window w;
        w.show();
        QWidget* target = where == "folder" ? static_cast<QWidget*>(w.probe.folder())
                          : where == "fps"  ? static_cast<QWidget*>(w.probe.fps())
                                            : static_cast<QWidget*>(w.probe.btn_run());
        target->setFocus();
        // The same checks as a click: an empty folder field is refused.
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(w.dialogs->messages.size(), std::size_t{1});
        QCOMPARE(w.dialogs->messages[0].title, QStringLiteral("No folder"));

        test::TempDir dir;
        write_take(dir.file("a.wav"), 2.0, 3, 0.5);
        w.probe.folder()->setText(q(dir.path()));
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Enter);
        QVERIFY(w.probe.running());
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.probe.results().size(), std::size_t{1});
    }

    void focused_controls_show_a_frame() {
        Window w;
        w.show();
        QWidget* controls[] = {w.probe.folder(), w.probe.fps(), w.probe.btn_browse(), w.probe.btn_run(),
                               w.probe.tree()};
        for (QWidget* control : controls) {
            control->clearFocus();
            QTRY_VERIFY(!control->hasFocus());
            const QImage before = control->grab().toImage();
            control->setFocus();
            QTRY_VERIFY(control->hasFocus());
            const QImage after = control->grab().toImage();
            // The frame is the outermost pixel ring: it changes colour.
            QVERIFY2(before.pixelColor(0, before.height() / 2) != after.pixelColor(0, after.height() / 2),
                     qPrintable(control->accessibleName()));
            QVERIFY2(before.pixelColor(before.width() / 2, 0) != after.pixelColor(after.width() / 2, 0),
                     qPrintable(control->accessibleName()));
        }
    }

    void rows_select_with_shift_and_ctrl() {
        Window w;
        w.show();
        w.fill(sample_records());
        QTreeView* tree = w.probe.tree();
        QCOMPARE(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
        const auto click = [&](int row, Qt::KeyboardModifiers modifiers) {
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers,
                              tree->visualRect(w.probe.cell(row, 1)).center());
        };
        click(0, {});
        click(2, Qt::ShiftModifier);
        QCOMPARE(tree->selectionModel()->selectedRows().size(), 3);
        click(1, Qt::ControlModifier);
        QCOMPARE(tree->selectionModel()->selectedRows().size(), 2);
        click(1, {});
        QCOMPARE(tree->selectionModel()->selectedRows().size(), 1);
    }

    void ctrl_c_copies_the_selected_rows_as_tsv() {
        Window w;
        w.show();
        w.fill(sample_records());
        w.app.sort_by(Column::duration_sec);  // table order: A002, B001, A001
        w.select_rows({2, 0});
        w.probe.tree()->setFocus();
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(w.probe.tree(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("File\tCh\tTrack Name\tStart TC\tEnd TC\tDuration (s)\n"
                                "day1/A002.WAV\tCh 4\tLav Jo\t10:00:02:00\t10:00:02:08\t0.3\n"
                                "day1/A001.WAV\tCh 3\tBoom\t10:00:01:00\t10:00:02:12\t1.5\n"));
        // Nothing selected: the clipboard is left alone.
        w.probe.tree()->clearSelection();
        QTest::keyClick(w.probe.tree(), Qt::Key_C, Qt::ControlModifier);
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("File\t")));
    }

    void row_menu_copies_and_opens_the_folder() {
        test::TempDir dir;
        write_take(dir.file("day1/A001.WAV"), 2.0, 3, 0.52);
        Window w;
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        w.select_rows({0});

        std::unique_ptr<QMenu> menu(w.probe.pane()->build_row_menu());
        QStringList texts;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) texts << action->text();
        QCOMPARE(texts, (QStringList{"Copy", "Copy start timecode", "Reviewed", "False alarm", "Clear mark",
                                     "Open containing folder"}));

        menu->actions()[1]->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("00:00:00:13\n"));
        menu->actions()[0]->trigger();
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("\nday1/A001.WAV\tCh 3\t")));
        menu->actions().back()->trigger();
        QCOMPARE(w.dialogs->opened_folders, std::vector<QString>{q(dir.path() / "day1")});
        QCOMPARE(w.probe.status()->text(), QStringLiteral("Ready."));
    }

    // With nothing to show a folder with, the status bar says so for a
    // while, then Ready. again.
    void open_folder_that_cannot_open_says_so() {
        Window w;
        std::vector<DropoutRecord> records = sample_records();
        records[1].source = "/media/card/day1/A002.WAV";
        w.fill(records);
        w.select_rows({1});
        w.dialogs->open_folder_failure = QStringLiteral("no file manager or xdg-open was found");
        w.probe.pane()->open_containing_folder();
        QCOMPARE(w.dialogs->opened_folders.size(), std::size_t{1});
        QCOMPARE(w.probe.status()->text(),
                 QStringLiteral("Cannot show the folder: no file manager or xdg-open was found."));
        QTRY_COMPARE_WITH_TIMEOUT(w.probe.status()->text(), QStringLiteral("Ready."), STATUS_MESSAGE_MS + 10000);
    }

    // A scan started from the keyboard hands the focus to Stop (it used to
    // fall to the log), and back to Run Scan once the scan has ended,
    // however it ended.
    void keyboard_scan_moves_the_focus_to_stop_and_back_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("ends by itself") << "done";
        QTest::newRow("Enter on Stop") << "enter";
        QTest::newRow("Space on Stop") << "space";
        QTest::newRow("Esc") << "escape";
    }

    void keyboard_scan_moves_the_focus_to_stop_and_back() {
        QFETCH(QString, ending);
        test::TempDir dir;
        if (ending == "done")
            write_take(dir.file("a.wav"), 2.0, 3, 0.5);
        else
            test::write_long_silent_take(dir.file("long.wav"), 7200.0, 3);
        Window w;
        w.show();
        w.probe.folder()->setText(q(dir.path()));
        w.probe.btn_run()->setFocus();
        QTRY_VERIFY(w.probe.btn_run()->hasFocus());
        QTest::keyClick(w.probe.btn_run(), Qt::Key_Return);
        QVERIFY(w.probe.running());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.probe.btn_stop()));
        if (ending == "enter") QTest::keyClick(w.probe.btn_stop(), Qt::Key_Return);
        if (ending == "space") QTest::keyClick(w.probe.btn_stop(), Qt::Key_Space);
        if (ending == "escape") QTest::keyClick(w.probe.btn_stop(), Qt::Key_Escape);
        WAIT_FOR_SCAN(w);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.probe.btn_run()));
        QCOMPARE(w.probe.log()->toPlainText().endsWith(QStringLiteral("Scan stopped.\n")), ending != "done");
    }

    // A scan started with the mouse leaves the focus where it was.
    void scan_started_from_the_folder_field_keeps_its_focus() {
        test::TempDir dir;
        write_take(dir.file("a.wav"), 2.0, 3, 0.5);
        Window w;
        w.show();
        w.probe.folder()->setText(q(dir.path()));
        w.probe.folder()->setFocus();
        QTRY_VERIFY(w.probe.folder()->hasFocus());
        QTest::keyClick(w.probe.folder(), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.probe.folder()));
        WAIT_FOR_SCAN(w);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.probe.folder()));
    }

    // The folder chooser opens at the folder in the field (the platform's
    // choice when it names none).
    void folder_chooser_opens_at_the_folder_in_the_field() {
        test::TempDir dir;
        Window w;
        w.probe.folder()->setText(q(dir.path()));
        w.app.browse();
        w.probe.folder()->setText(q(dir.path() / "missing"));
        w.app.browse();
        QCOMPARE(w.dialogs->folder_starts, (std::vector<QString>{q(dir.path()), QString()}));
    }

    // Reports are never offered on the card: every save dialog, and the
    // labels folder chooser, opens in the last folder a report went to,
    // else the documents folder (else home); the user may still go to the
    // card, and the next dialog then opens there. Remembered across runs.
    void report_dialogs_open_off_the_card() {
        test::TempDir card;
        test::TempDir elsewhere;
        test::TempDir settings_dir;
        write_take(card.file("a.wav"), 2.0, 3, 0.5);
        const QString ini = q(settings_dir.path() / "gapwarden.ini");
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString first = QFileInfo(documents).isDir() ? documents : QDir::homePath();
        {
            Window w;
            w.app.remember_in(std::make_unique<QSettings>(ini, QSettings::IniFormat));
            w.scan(card.path());
            WAIT_FOR_SCAN(w);
            w.dialogs->save_answers.push_back(q(elsewhere.path() / "day1.csv"));
            w.app.export_csv();
            QCOMPARE(w.dialogs->save_requests.at(0).directory, first);
            QVERIFY(fs::exists(elsewhere.path() / "day1.csv"));
            // Every other format, each dialog cancelled.
            std::size_t files = 1;
            for (const ExportFormat& format : export_formats()) {
                if (format.option == std::string_view("--csv")) continue;
                if (format.target == ExportTarget::folder) {
                    w.dialogs->folder_answers.push_back(QString());
                } else {
                    w.dialogs->save_answers.push_back(QString());
                    ++files;
                }
                w.app.export_as(format);
            }
            QCOMPARE(w.dialogs->save_requests.size(), files);
            QVERIFY(files >= 4);
            for (const SaveFileRequest& request : w.dialogs->save_requests)
                QVERIFY2(!request.directory.startsWith(q(card.path())), qPrintable(request.directory));
            for (std::size_t i = 1; i < files; ++i)
                QCOMPARE(w.dialogs->save_requests[i].directory, q(elsewhere.path()));
            QCOMPARE(w.dialogs->folder_starts.back(), q(elsewhere.path()));
            QVERIFY(w.app.close());
        }
        {
            Window w;
            w.app.remember_in(std::make_unique<QSettings>(ini, QSettings::IniFormat));
            w.scan(card.path());
            WAIT_FOR_SCAN(w);
            // The user goes to the card on purpose: the next dialog opens there.
            w.dialogs->save_answers.push_back(q(card.path() / "on_card.csv"));
            w.app.export_csv();
            QCOMPARE(w.dialogs->save_requests.at(0).directory, q(elsewhere.path()));
            w.dialogs->save_answers.push_back(QString());
            w.app.export_csv();
            QCOMPARE(w.dialogs->save_requests.at(1).directory, q(card.path()));
            QVERIFY(w.app.close());
        }
        // A remembered folder that is gone gives the documents folder again.
        fs::remove_all(card.path());
        Window w;
        w.app.remember_in(std::make_unique<QSettings>(ini, QSettings::IniFormat));
        w.fill(sample_records());
        w.dialogs->save_answers.push_back(QString());
        w.app.export_csv();
        QCOMPARE(w.dialogs->save_requests.at(0).directory, first);
    }

    void folder_field_accepts_home_and_file_addresses_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("under_home");
        QTest::newRow("plain path") << "<dir>" << false;
        QTest::newRow("file address") << "file://<dir>" << false;
        QTest::newRow("file address with blanks around") << "  file://<dir>  " << false;
        QTest::newRow("home") << "~/<rel>" << true;
    }

    void folder_field_accepts_home_and_file_addresses() {
        QFETCH(QString, typed);
        QFETCH(bool, under_home);
        // A home folder of the test's own, for the ~ form.
        test::TempDir home;
        const QByteArray old_home = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(q(home.path())));
        const auto restore = qScopeGuard([&] { qputenv("HOME", old_home); });
        const fs::path folder = home.path() / "Day 3 - Exterior";
        write_take(home.file("Day 3 - Exterior/T001.WAV"), 2.0, 3, 0.5);
        const QString rel = QDir::home().relativeFilePath(q(folder));
        QString text = typed;
        text.replace(QStringLiteral("<rel>"), rel);
        text.replace(QStringLiteral("<dir>"),
                     typed.contains(QStringLiteral("file:")) ? QUrl::fromLocalFile(q(folder)).path() : q(folder));
        QCOMPARE(text.contains(QLatin1Char('~')), under_home);

        Window w;
        w.probe.folder()->setText(text);
        QCOMPARE(w.app.folder_path(), q(folder));
        w.app.start_scan();
        QVERIFY(w.dialogs->messages.empty());
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.probe.results().size(), std::size_t{1});
    }

    // A dropped folder, or a dropped WAV file's own folder, fills the folder
    // field; anything else is refused and leaves the field as typed.
    void drop_fills_the_folder_field_data() {
        QTest::addColumn<QString>("dropped");  // a path under the test's folder
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("field");  // "<dir>" stands for the folder
        QTest::newRow("text file beside a take") << "card/notes.txt" << false << "typed";
        QTest::newRow("text file alone") << "other/a.txt" << false << "typed";
        QTest::newRow("WAV file") << "card/T001.WAV" << true << "<dir>/card";
        QTest::newRow("WAV file named in mixed case") << "card/T002.Wav" << true << "<dir>/card";
        QTest::newRow("folder") << "other" << true << "<dir>/other";
    }

    void drop_fills_the_folder_field() {
        QFETCH(QString, dropped);
        QFETCH(bool, accepted);
        QFETCH(QString, field);
        test::TempDir dir;
        write_take(dir.file("card/T001.WAV"), 1.0, 3);
        write_take(dir.file("card/T002.Wav"), 1.0, 3);
        test::write_text(dir.file("card/notes.txt"), "x");
        test::write_text(dir.file("other/a.txt"), "x");
        Window w;
        w.probe.folder()->setText(QStringLiteral("typed"));
        QCOMPARE(drop_on(w.app, dir.path() / dropped.toStdString()), accepted);
        QCOMPARE(w.probe.folder()->text(), QString(field).replace(QStringLiteral("<dir>"), q(dir.path())));
    }

    void settings_survive_a_restart() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("gapwarden.ini"));
        const auto settings = [&] { return std::make_unique<QSettings>(file, QSettings::IniFormat); };
        QList<int> sizes;
        {
            Window w;
            w.app.remember_in(settings());
            // Nothing remembered yet: the defaults stand.
            QCOMPARE(w.probe.fps()->text(), QStringLiteral("25"));
            QVERIFY(!w.probe.sort_col());
            w.show();
            w.app.resize(1000, 650);
            w.probe.folder()->setText(QStringLiteral("/media/card A"));
            w.probe.fps()->setText(QStringLiteral("29.97"));
            w.probe.split()->setSizes({300, 600});
            sizes = w.probe.split()->sizes();
            w.app.sort_by(Column::duration_sec);
            w.app.sort_by(Column::duration_sec);
            // Column widths set by hand, the file column's too.
            w.probe.tree()->header()->resizeSection(2, 150);
            w.probe.tree()->header()->resizeSection(0, 700);
            QVERIFY(w.app.close());
        }
        Window w;
        w.app.remember_in(settings());
        w.show();
        QCOMPARE(w.probe.folder()->text(), QStringLiteral("/media/card A"));
        QCOMPARE(w.probe.fps()->text(), QStringLiteral("29.97"));
        QCOMPARE(w.app.size(), QSize(1000, 650));
        QCOMPARE(w.probe.split()->sizes(), sizes);
        QCOMPARE(w.probe.sort_col(), Column::duration_sec);
        QVERIFY(w.probe.sort_rev());
        // The remembered sort shows on its heading (it used to show nothing
        // until a click).
        const QHeaderView* header = w.probe.tree()->header();
        QVERIFY(header->isSortIndicatorShown());
        QCOMPARE(header->sortIndicatorSection(), 5);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(header->sectionSize(2), 150);
        QCOMPARE(header->sectionSize(0), 700);
        // The next click on the same heading turns the remembered order round.
        w.app.sort_by(Column::duration_sec);
        QVERIFY(!w.probe.sort_rev());
    }

    // A remembered sort orders the next scan's rows as they come in (they
    // used to come in scan order, and the first click then reversed a
    // sort that was never shown).
    void remembered_sort_orders_the_next_scan() {
        test::TempDir dir;
        for (int i = 0; i < 4; ++i) {
            std::vector<test::Gap> gaps;
            for (int g = 0; g < 3; ++g)
                gaps.push_back(
                    {2 + static_cast<std::size_t>(g % 2), 0.3 + g * 1.1, 0.32 + ((i * 5 + g * 3) % 7) * 0.05});
            test::write_take(dir.file("T" + std::to_string(i) + ".wav"), 4.0, 4, gaps);
        }
        // The scan's own order, from a window that remembers nothing.
        std::vector<DropoutRecord> expected;
        {
            Window plain;
            plain.scan(dir.path());
            WAIT_FOR_SCAN(plain);
            expected = plain.probe.results();
        }
        QVERIFY(expected.size() >= 8);
        sort_records(expected, Column::duration_sec, true);

        QTemporaryDir settings_dir;
        const QString file = settings_dir.filePath(QStringLiteral("gapwarden.ini"));
        {
            QSettings s(file, QSettings::IniFormat);
            s.setValue(QStringLiteral("table/sort_column"), QStringLiteral("duration_sec"));
            s.setValue(QStringLiteral("table/sort_descending"), true);
        }
        Window w;
        w.app.remember_in(std::make_unique<QSettings>(file, QSettings::IniFormat));
        QVERIFY(w.probe.tree()->header()->isSortIndicatorShown());
        w.scan(dir.path());
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.probe.results(), expected);
        QCOMPARE(w.probe.table()->rows(), expected);
        w.app.sort_by(Column::duration_sec);
        std::vector<DropoutRecord> ascending = expected;
        sort_records(ascending, Column::duration_sec, false);
        QCOMPARE(w.probe.results(), ascending);
    }

    // Ctrl+O, Ctrl+R, Ctrl+E and Ctrl+D press Browse, Run Scan, Export CSV
    // and Detection from anywhere in the window, each named in its button's
    // tooltip; a disabled button's key does nothing.
    void shortcuts_press_their_buttons() {
        test::TempDir dir;
        write_take(dir.file("a.wav"), 2.0, 3, 0.5);
        Window w;
        w.show();
        const QString ctrl = QKeySequence(Qt::CTRL).toString(QKeySequence::NativeText);
        for (const auto& [button, key] :
             {std::pair{w.probe.btn_browse(), QStringLiteral("O")}, std::pair{w.probe.btn_run(), QStringLiteral("R")},
              std::pair{w.probe.btn_export(), QStringLiteral("E")},
              std::pair{w.probe.btn_detection(), QStringLiteral("D")}})
            QVERIFY2(button->toolTip().endsWith(QStringLiteral("(%1%2)").arg(ctrl, key)),
                     qPrintable(button->toolTip()));
        QVERIFY(w.probe.btn_stop()->toolTip().endsWith(QStringLiteral("(Esc)")));

        w.probe.log()->setFocus();
        w.dialogs->folder_answers.push_back(q(dir.path()));
        QTest::keyClick(&w.app, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(w.dialogs->folder_titles.size(), std::size_t{1});
        QCOMPARE(w.probe.folder()->text(), q(dir.path()));
        // No rows yet: Export CSV is disabled, and so is its key.
        QTest::keyClick(&w.app, Qt::Key_E, Qt::ControlModifier);
        QVERIFY(w.dialogs->save_requests.empty());
        QTest::keyClick(&w.app, Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(w.dialogs->detection_shown.size(), std::size_t{1});
        QTest::keyClick(&w.app, Qt::Key_R, Qt::ControlModifier);
        QVERIFY(w.probe.running());
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.probe.results().size(), std::size_t{1});
        w.dialogs->save_answers.push_back(QString());
        QTest::keyClick(&w.app, Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(w.dialogs->save_requests.size(), std::size_t{1});
    }

    // A text field asks for the keys it edits with before any shortcut
    // sees them; on X11 it edits with Ctrl+E (end of line) and Ctrl+D
    // (delete). The window's own keys are left to the window there, so they
    // press their buttons from the folder and FPS fields too, while the
    // same key still goes to a text field elsewhere. Where the platform gives a text
    // field none of these keys (the offscreen platform), there is nothing
    // to show; the test runs once more under X (window_keys_under_x11).
    void text_fields_leave_the_window_keys_to_it() {
        const QList<QKeySequence> end_of_line = QKeySequence::keyBindings(QKeySequence::MoveToEndOfLine);
        if (!end_of_line.contains(QKeySequence(Qt::CTRL | Qt::Key_E)))
            QSKIP("this platform's text fields do not edit with Ctrl+E");
        Window w;
        const auto taken_by = [](QLineEdit* field, const QKeyCombination& keys) {
            QKeyEvent event(QEvent::ShortcutOverride, keys.key(), keys.keyboardModifiers());
            event.ignore();
            QApplication::sendEvent(field, &event);
            return event.isAccepted();
        };
        for (QLineEdit* field : {w.probe.folder(), w.probe.fps()}) {
            field->setText(QStringLiteral("25"));
            field->setCursorPosition(0);
            for (const Qt::Key key : {Qt::Key_O, Qt::Key_R, Qt::Key_E, Qt::Key_D})
                QVERIFY2(!taken_by(field, Qt::CTRL | key), qPrintable(QKeySequence(Qt::CTRL | key).toString()));
        }
        // A text field of no window of ours takes the key for itself.
        QLineEdit alone;
        alone.setText(QStringLiteral("25"));
        alone.setCursorPosition(0);
        QVERIFY(taken_by(&alone, Qt::CTRL | Qt::Key_E));
    }

    // What is remembered is saved as it changes, not only at a normal
    // close: a session ended by SIGTERM keeps it.
    void settings_are_saved_when_they_change() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("gapwarden.ini"));
        const auto saved = [&](const QString& key) { return QSettings(file, QSettings::IniFormat).value(key); };
        Window w;
        w.app.remember_in(std::make_unique<QSettings>(file, QSettings::IniFormat));
        w.probe.fps()->setText(QStringLiteral("29.97DF"));
        QTRY_COMPARE(saved(QStringLiteral("fps")).toString(), QStringLiteral("29.97DF"));
        w.probe.folder()->setText(QStringLiteral("/media/card B"));
        QTRY_COMPARE(saved(QStringLiteral("folder")).toString(), QStringLiteral("/media/card B"));
        DetectionSettings tuned;
        tuned.dead_level_db = -70;
        w.dialogs->detection_answers.push_back(tuned);
        w.app.edit_detection();
        QTRY_COMPARE(saved(QStringLiteral("detection/dead_level_db")).toDouble(), -70.0);
        w.probe.tree()->header()->resizeSection(2, 170);
        QTRY_COMPARE(saved(QStringLiteral("table/column_widths")).toMap().value(QStringLiteral("track_name")).toInt(),
                     170);
        // A click on a heading, as the user sorts.
        QTest::mouseClick(w.probe.tree()->header()->viewport(), Qt::LeftButton, {},
                          QPoint(w.probe.tree()->header()->sectionViewportPosition(5) + 10, 5));
        QTRY_COMPARE(saved(QStringLiteral("table/sort_column")).toString(), QStringLiteral("duration_sec"));
    }

    void escape_stops_a_running_scan() {
        test::TempDir dir;
        // Two hours of silence: the scan is surely still running.
        test::write_long_silent_take(dir.file("long.wav"), 7200.0, 3);

        Window w;
        w.show();
        // Esc with no scan running does nothing.
        QTest::keyClick(&w.app, Qt::Key_Escape);
        QVERIFY(w.probe.log()->toPlainText().isEmpty());
        w.scan(dir.path());
        QTRY_COMPARE_WITH_TIMEOUT(w.probe.lbl_progress()->text(), QStringLiteral("Scanning 1/1: long.wav"),
                                  SCAN_TIMEOUT_MS);
        QTest::keyClick(&w.app, Qt::Key_Escape);
        WAIT_FOR_SCAN(w);
        QVERIFY(w.probe.log()->toPlainText().endsWith(QStringLiteral("Scan stopped.\n")));
        QCOMPARE(w.probe.lbl_summary()->text(), QStringLiteral("0 dropout(s) found (stopped)"));
    }

    void run_scan_accessible_name_follows_its_text() {
        test::TempDir dir;
        write_take(dir.file("a.wav"), 1.0, 3);
        Window w;
        QCOMPARE(w.probe.btn_run()->accessibleName(), QStringLiteral("Run Scan"));
        QCOMPARE(w.probe.btn_stop()->accessibleName(), QStringLiteral("Stop"));
        w.scan(dir.path());
        QCOMPARE(w.probe.btn_run()->accessibleName(), QString::fromUtf8("Scanning\u2026"));
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(w.probe.btn_run());
        QVERIFY(button);
        QCOMPARE(button->text(QAccessible::Name), QString::fromUtf8("Scanning\u2026"));
        WAIT_FOR_SCAN(w);
        QCOMPARE(w.probe.btn_run()->accessibleName(), QStringLiteral("Run Scan"));
    }
};

QTEST_MAIN(WindowToolsTest)
#include "window_tools_test.moc"
