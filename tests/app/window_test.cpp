// The main window: construction, theme, icon, log, folder chooser and
// accessibility.

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "app/detection_dialog.h"
#include "app/fonts.h"
#include "app/palette.h"
#include "app/results_view.h"
#include "app/theme.h"
#include "app_fixtures.h"
#include "record_texts.h"

using namespace gapwarden;

namespace {

using test::Window;

// The colour of the log text at the start of a block (line).
QColor line_colour(const QTextBlock& block) {
    // charFormat() reports the character before the cursor, so the cursor first steps over the
    // line's first character. The block must not be empty, or the step would lead into the next
    // one.
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::NextCharacter);
    return cursor.charFormat().foreground().color();
}

// The widget is painted into an image, so nothing is read off the screen. The point counts image
// pixels, which are the widget's own only at a scale of 1.
QColor pixel(QWidget* widget, QPoint at) { return widget->grab().toImage().pixelColor(at); }

// A failed QVERIFY leaves just this helper: the test is marked failed but its caller runs on. The
// file is closed, and so written out, when the helper returns.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

// Each test builds a fresh Window fixture: w.app is the window under test, w.probe reaches its
// widgets and state, and w.dialogs holds the scripted answers and the record of what was asked.
// Layout and painting follow events, so tests that resize use the QTRY macros, which keep the
// event loop running until the value is right.
class WindowTest : public QObject {
    Q_OBJECT

private slots:

    // Every dialog, the menus and the scroll bars are painted from the
    // theme: read back from their palettes, and from their pixels.
    void every_dialog_is_dark() {
        test::Window w;  // sets the style and its palette up
        // Judges a widget by its mean lightness, taken from every fourth pixel both ways: 200 x
        // 120 gives 50 x 30 = 1500 samples. Small widgets such as the scroll bar are first
        // enlarged to that size. An empty image counts as not dark instead of dividing by zero.
        const auto dark = [](QWidget* widget) {
            widget->resize(widget->sizeHint().expandedTo(QSize(200, 120)));
            const QImage image = widget->grab().toImage();
            double sum = 0;
            int n = 0;
            for (int y = 0; y < image.height(); y += 4)
                for (int x = 0; x < image.width(); x += 4, ++n) sum += QColor(image.pixel(x, y)).lightnessF();
            return n > 0 && sum / n < 0.3;
        };
        DetectionDialog detection{DetectionSettings{}};
        QFileDialog save(nullptr, QStringLiteral("Save Dropout Report"));
        // A native dialog is drawn by the desktop and would have neither Qt's palette nor child
        // views to look at.
        save.setOption(QFileDialog::DontUseNativeDialog);
        save.setAcceptMode(QFileDialog::AcceptSave);
        QFileDialog folder(nullptr, QStringLiteral("Select WAV Folder"));
        folder.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ShowDirsOnly);
        folder.setFileMode(QFileDialog::Directory);
        QMessageBox message(QMessageBox::Warning, QStringLiteral("No folder"),
                            QStringLiteral("Please select a WAV folder first."));
        QMenu* export_menu = w.probe.btn_export_menu()->menu();
        QScrollBar* scroll = w.probe.tree()->verticalScrollBar();
        for (QWidget* widget :
             std::initializer_list<QWidget*>{&detection, &save, &folder, &message, export_menu, scroll}) {
            // Names the widget when a check in this loop fails, as all six share the same lines.
            const QString name = QString::fromLatin1(widget->metaObject()->className());
            const QPalette palette = widget->palette();
            QCOMPARE(palette.color(QPalette::Active, QPalette::Window), colour(PANEL_BG));
            QVERIFY2(palette.color(QPalette::Active, QPalette::WindowText) == colour(TEXT_MAIN), qPrintable(name));
            QCOMPARE(palette.color(QPalette::Active, QPalette::Base), colour(FIELD_BG));
            QCOMPARE(palette.color(QPalette::Active, QPalette::Text), colour(TEXT_MAIN));
            QCOMPARE(palette.color(QPalette::Active, QPalette::Button), colour(HEADER_BG));
            QCOMPARE(palette.color(QPalette::Active, QPalette::ButtonText), colour(TEXT_MAIN));
            QCOMPARE(palette.color(QPalette::Active, QPalette::Highlight), colour(ACCENT));
            QVERIFY2(dark(widget), qPrintable(name));
        }
        // The file dialogs' own parts: the list of files and its fields.
        for (QFileDialog* dialog : {&save, &folder})
            for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>())
                QCOMPARE(view->palette().color(QPalette::Base), colour(FIELD_BG));
        QCOMPARE(theme_palette().color(QPalette::Disabled, QPalette::ButtonText), colour(TEXT_DIM));
    }
    // QTest calls this before each test and each data row. The application's icon is shared by the
    // whole process, so one left by an earlier window would make the icon_file rows without an
    // icon fail.
    void init() { QApplication::setWindowIcon(QIcon()); }

    void starts_with_the_initial_state() {
        Window w;
        QCOMPARE(w.app.windowTitle(), QString::fromUtf8("Gapwarden \u2014 ZEFT"));
        // 1100 x 720 where the screen has room, as on a 1920 x 1080 one.
        QCOMPARE(w.app.size(), first_window_size(w.app.screen()->availableGeometry().size(), QSize(0, TITLE_BAR_ROOM)));
        // Worked with fixed numbers, whatever the screen here: 1050 less 30 for the title bar
        // leaves 1020, so 1100 x 720 fits whole.
        QCOMPARE(first_window_size(QSize(1920, 1050), QSize(0, 30)), QSize(1100, 720));
        QCOMPARE(w.probe.folder()->text(), QString());
        QCOMPARE(w.probe.fps()->text(), QStringLiteral("25"));
        QVERIFY(!w.probe.running());
        QVERIFY(w.probe.results().empty());
        // No sort column is chosen at the start.
        QVERIFY(!w.probe.sort_col().has_value());
        QVERIFY(!w.probe.sort_rev());
        QCOMPARE(w.probe.btn_run()->text(), QString::fromUtf8("\u25B6   Run Scan"));
        QVERIFY(w.probe.btn_run()->isEnabled());
        QCOMPARE(w.probe.btn_browse()->text(), QStringLiteral("Browse"));
        QCOMPARE(w.probe.btn_export()->text(), QStringLiteral("Export CSV"));
        QVERIFY(!w.probe.btn_export()->isEnabled());
        QCOMPARE(w.probe.lbl_summary()->text(), QString());
        QCOMPARE(w.probe.progress()->value(), 0);
        QCOMPARE(w.probe.progress()->minimum(), 0);
        QCOMPARE(w.probe.progress()->maximum(), 100);
        QCOMPARE(w.probe.lbl_progress()->text(), QString());
        QCOMPARE(w.probe.log()->toPlainText(), QString());
        QVERIFY(w.probe.log()->isReadOnly());
        QCOMPARE(w.probe.table()->rowCount(), 0);
        QCOMPARE(w.probe.progress()->objectName(), QStringLiteral("Quendra.Horizontal.TProgressbar"));
        QCOMPARE(w.probe.tree()->objectName(), QStringLiteral("Quendra.Treeview"));
        QCOMPARE(w.probe.tree()->header()->objectName(), QStringLiteral("Quendra.Treeview.Heading"));
    }

    void cannot_be_made_smaller_than_800_by_560() {
        Window w;
        QVERIFY(w.show());
        QCOMPARE(w.app.minimumSize(), QSize(800, 560));
        // Qt holds a resize to the minimum size, so asking for 300 x 200 has to end at 800 x 560.
        w.app.resize(300, 200);
        QCOMPARE(w.app.size(), QSize(800, 560));
        // Everything still fits: the layout's own minimum is not larger.
        QVERIFY(w.app.layout()->minimumSize().width() <= 800);
        // If the layout needed more than the window's minimum, widgets would be squeezed or cut
        // off at 800 x 560.
        QVERIFY(w.app.layout()->minimumSize().height() <= 560);
    }

    // A screen smaller than 800 x 560 in the window's own pixels (a large
    // scale factor) gets a smaller minimum, never one larger than its free
    // area. ctest runs this once more with QT_SCALE_FACTOR=2, where the
    // offscreen screen's 800 x 600 become 400 x 300.
    void minimum_size_stays_within_the_screen() {
        Window w;
        QVERIFY(w.show());
        const QSize available = w.app.screen()->availableGeometry().size();
        // The title bar's room is left over when the screen is short.
        const int frame = w.app.frameGeometry().height() - w.app.geometry().height();
        // Where the platform reports no frame the difference is 0, and the fixed title bar room is
        // taken off instead. On a 400 x 300 screen the minimum is then 400 wide and 300 less that
        // room high.
        const QSize room = available - QSize(0, frame > 0 ? frame : TITLE_BAR_ROOM);
        QCOMPARE(w.app.minimumSize(), QSize(800, 560).boundedTo(room));
        QVERIFY(w.app.minimumWidth() <= available.width() && w.app.minimumHeight() <= available.height());
        // The scaled run proves something only if the screen really is smaller than 800 x 560 on
        // one side, so that is checked first.
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
            QVERIFY2(available.width() < 800 || available.height() < 560,
                     qPrintable(QStringLiteral("%1x%2").arg(available.width()).arg(available.height())));
            // The window must be able to take exactly the free room; a minimum larger than the
            // screen would stop it short.
            w.app.resize(room);
            QTRY_COMPARE(w.app.size(), room);
        }
        // The rule for any screen: the smaller of each side.
        QCOMPARE(window_minimum(QSize(1920, 1080)), QSize(800, 560));
        // Just the height is short here: 510 replaces 560, and the width stays 800.
        QCOMPARE(window_minimum(QSize(960, 510)), QSize(800, 510));
        // At twice the scale on a 1920 x 1080 screen with a panel: the
        // first window and the minimum both leave the title bar on screen.
        QCOMPARE(window_minimum(QSize(960, 510), QSize(0, 30)), QSize(800, 480));
        // The first window would like 1100 x 720; the screen gives 960 wide and 510 - 30 = 480
        // high.
        QCOMPARE(first_window_size(QSize(960, 510), QSize(0, 30)), QSize(960, 480));
        // Each side is cut by itself: the narrow screen takes the width to 640, while the height
        // keeps its 560.
        QCOMPARE(window_minimum(QSize(640, 1000)), QSize(640, 560));
        // A default QSize is invalid, with both sides at -1. It must not act as a limit, or the
        // minimum would come out negative.
        QCOMPARE(window_minimum(QSize()), QSize(800, 560));
    }

    // At the smallest size the results come first: the log gives up width
    // (down to about 200 px), so every column is in view and the file
    // column shows a take's name whole. With room again the log gets back
    // the width it had.
    void smallest_window_shows_every_column_and_the_take_name() {
        Window w;
        QVERIFY(w.show(QSize(1100, 720)));
        w.app.add_table_row(test::make_record("Day 3 - Exterior/F8n Card A/230615_T001.WAV", 3, "Boom", 1.0, 0.5));
        QSplitter* split = w.probe.split();
        // Pane 0 of the splitter is the log. Its width at 1100 x 720 is the value that has to come
        // back at the end.
        QTRY_COMPARE(split->sizes().value(0), 430);

        w.app.resize(800, 560);
        QTRY_COMPARE(w.app.size(), QSize(800, 560));
        QTRY_VERIFY(split->sizes().value(0) < 430);
        // The limit lies a little under the 200 px aimed at, leaving room for rounding in the
        // layout.
        QVERIFY2(split->sizes().value(0) >= 190, qPrintable(QString::number(split->sizes().value(0))));
        QTreeView* tree = w.probe.tree();
        // Once the layout has settled (the short window's margins too).
        QTRY_COMPARE(tree->horizontalScrollBar()->maximum(), 0);
        const QHeaderView* header = tree->header();
        // Column 5 is the last of the six, so its right edge inside the viewport means that all of
        // them are in view.
        QVERIFY(header->sectionViewportPosition(5) + header->sectionSize(5) <= tree->viewport()->width());
        // The text as drawn, not as stored: the folders in front may be shortened, but the take's
        // file name has to stand whole at the end.
        const QString shown = w.probe.shown_text(w.probe.cell(0, 0));
        QVERIFY2(shown.endsWith(QStringLiteral("230615_T001.WAV")), qPrintable(shown));

        w.app.resize(1100, 720);
        // The log's share must come back by itself, with no one moving the splitter.
        QTRY_COMPARE(split->sizes().value(0), 430);
    }

    // At the smallest size with the inspector open, the table keeps at
    // least five rows in view, the file column at least 120 px, and every
    // column inside the table. The columns that come and go (the Fault
    // column, the scene and take) do not fit beside them: the table then
    // scrolls to them, and keeps the five rows and the file column's width.
    void smallest_window_with_the_inspector_keeps_five_rows_data() {
        QTest::addColumn<bool>("every_column");
        QTest::newRow("dropouts") << false;
        QTest::newRow("every kind, with slates") << true;
    }

    void smallest_window_with_the_inspector_keeps_five_rows() {
        QFETCH(bool, every_column);
        Window w;
        QVERIFY(w.show(QSize(800, 560)));
        QTRY_COMPARE(w.app.size(), QSize(800, 560));
        for (int i = 0; i < 20; ++i) {
            DropoutRecord row = test::make_record("A00" + std::to_string(i) + ".WAV", 3, "Boom", 1.0 + i, 0.5);
            if (every_column) {
                // The kinds repeat every four rows, so i = 5 has kind 1 again. With a scene and
                // take on each row as well, all the optional columns appear.
                row.kind = static_cast<FindingKind>(i % 4);
                row.scene = "12A";
                row.take = std::to_string(i);
            }
            w.app.add_table_row(row);
        }
        // Six fixed columns; Fault, Scene and Take make nine.
        QCOMPARE(w.probe.table()->columnCount(), every_column ? 9 : 6);
        w.probe.btn_inspect()->click();
        QTRY_VERIFY(w.probe.inspector()->isVisible());
        QTreeView* tree = w.probe.tree();
        // Lets pending layout events run before heights are measured. The limits below are
        // minimums that could already hold before the layout has settled, so waiting for them
        // would prove little.
        QTest::qWait(50);
        // Whole division counts full rows only: with rows of 24 px, 119 px of height is 4 rows and
        // 120 px is 5.
        const int rows_in_view = tree->viewport()->height() / ROW_HEIGHT;
        QVERIFY2(rows_in_view >= 5, qPrintable(QStringLiteral("%1 rows in %2 px, inspector %3 px")
                                                   .arg(rows_in_view)
                                                   .arg(tree->viewport()->height())
                                                   .arg(w.probe.inspector()->height())));
        const QHeaderView* header = tree->header();
        QVERIFY2(header->sectionSize(0) >= 120, qPrintable(QString::number(header->sectionSize(0))));
        const int last = header->count() - 1;
        // Positions in the header move with the scrolling, so the last column has to be brought
        // into view before its right edge is measured.
        if (every_column) tree->scrollTo(w.probe.cell(0, last));
        QVERIFY(header->sectionViewportPosition(last) + header->sectionSize(last) <= tree->viewport()->width());
        // Without the optional columns there must be nothing to scroll to sideways.
        if (!every_column) QCOMPARE(tree->horizontalScrollBar()->maximum(), 0);
        // The table's five rows must not be won by pressing the inspector below the height it asks
        // for.
        QVERIFY(w.probe.inspector()->height() >= w.probe.inspector()->minimumSizeHint().height());
    }

    void fps_field_tooltip_lists_what_it_takes() {
        Window w;
        const QString tip = w.probe.fps()->toolTip();
        for (const char* taken : {"1000", "29.97DF", "59.94DF", "29.97NDF", "auto"})
            QVERIFY2(tip.contains(QLatin1String(taken)), qPrintable(tip));
    }

    // The tag travels as an int, a type QTest columns already know, and is cast back in the test.
    void log_tags_colour_their_lines_data() {
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ok") << int(LogTag::ok) << QString(TEXT_GOOD);
        QTest::newRow("warn") << int(LogTag::warn) << QString(TEXT_WARN);
        QTest::newRow("err") << int(LogTag::err) << QString(TEXT_BAD);
        QTest::newRow("dim") << int(LogTag::dim) << QString(TEXT_DIM);
        QTest::newRow("untagged") << int(LogTag::none) << QString(TEXT_MAIN);
    }

    void log_tags_colour_their_lines() {
        QFETCH(int, tag);
        QFETCH(QString, expected);
        Window w;
        // A dim line goes first, so the test also shows that a tag colours its own line and leaves
        // the one before it alone.
        w.app.log_write(QStringLiteral("first"), LogTag::dim);
        w.app.log_write(QStringLiteral("second line"), static_cast<LogTag>(tag));
        // Each write ends its own line, so the log closes with a line break and an empty last
        // block.
        QCOMPARE(w.probe.log()->toPlainText(), QStringLiteral("first\nsecond line\n"));
        const QTextBlock second = w.probe.log()->document()->findBlockByNumber(1);
        QCOMPARE(second.text(), QStringLiteral("second line"));
        QCOMPARE(line_colour(second), QColor(expected));
        QCOMPARE(line_colour(w.probe.log()->document()->firstBlock()), colour(TEXT_DIM));
    }

    void log_line_breaks_at_either_end_give_empty_lines() {
        Window w;
        w.app.log_write(QStringLiteral("Found 3 WAV file(s).\n"), LogTag::dim);
        w.app.log_write(QStringLiteral("   a.wav \u2014 OK"), LogTag::ok);
        w.app.log_write(QStringLiteral("\nDone."), LogTag::dim);
        // log_write adds its line break to the ones in the text. The one ending the first text
        // therefore makes an empty line after it, and the one opening the third makes an empty
        // line before "Done.".
        QCOMPARE(w.probe.log()->toPlainText(),
                 QString::fromUtf8("Found 3 WAV file(s).\n\n   a.wav \u2014 OK\n\nDone.\n"));
    }

    void log_scrolls_to_the_newest_line() {
        Window w;
        QVERIFY(w.show());
        QScrollBar* bar = w.probe.log()->verticalScrollBar();
        for (int i = 0; i < 200; ++i) {
            w.app.log_write(QStringLiteral("line %1").arg(i), LogTag::ok);
            // Checked after each line, not just at the end, so a view that falls behind for a
            // while is caught too.
            QCOMPARE(bar->value(), bar->maximum());
        }
        // While the lines still fit, value and maximum are both 0 and the check in the loop proves
        // nothing; this makes sure the log did overflow.
        QVERIFY(bar->maximum() > 0);
        // The newest line is inside the visible part of the view.
        const QTextBlock last = w.probe.log()->document()->lastBlock().previous();
        // The document's last block is the empty one after the final line break, so the newest
        // line is the block before it.
        QCOMPARE(last.text(), QStringLiteral("line 199"));
        QTextCursor cursor(last);
        const QRect where = w.probe.log()->cursorRect(cursor);
        // The cursor's rectangle is in viewport coordinates. Its centre is tested, so a line cut
        // by a pixel at the edge still counts as visible.
        QVERIFY(w.probe.log()->viewport()->rect().contains(where.center()));
    }

    void log_is_read_only_to_the_user() {
        Window w;
        QVERIFY(w.show());
        w.app.log_write(QStringLiteral("kept"));
        w.probe.log()->setFocus();
        // The keys are sent straight to the log; read-only has to stop them there, while log_write
        // still gets its text in.
        QTest::keyClicks(w.probe.log(), QStringLiteral("typed"));
        QCOMPARE(w.probe.log()->toPlainText(), QStringLiteral("kept\n"));
    }

    void log_clear_empties_the_log() {
        Window w;
        w.app.log_write(QStringLiteral("one"), LogTag::err);
        w.app.log_clear();
        QCOMPARE(w.probe.log()->toPlainText(), QString());
        w.app.log_write(QStringLiteral("two"));
        // The text after clearing starts at the very top, with no empty line left over from
        // before.
        QCOMPARE(w.probe.log()->toPlainText(), QStringLiteral("two\n"));
        QVERIFY(w.probe.log()->isReadOnly());
    }

    void icon_file_data() {
        QTest::addColumn<QByteArray>("content");  // empty: no file at all
        QTest::addColumn<bool>("has_icon");
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        // The valid picture is encoded in memory, so the data row carries its bytes and needs no
        // file on disk.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        QTest::newRow("missing") << QByteArray() << false;
        // A correct PNG signature with no picture behind it: the file looks like a PNG by its
        // first bytes and fails only on decoding. The length is given outright: 8 bytes of
        // signature and 20 of text.
        QTest::newRow("corrupt") << QByteArray("\x89PNG\r\n\x1a\nnot really a picture", 28) << false;
        QTest::newRow("valid") << png << true;
    }

    void icon_file() {
        QFETCH(QByteArray, content);
        QFETCH(bool, has_icon);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Made for every row, so in the "missing" row the folder is there and just the file is
        // absent.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("assets")));
        if (!content.isEmpty()) write_file(dir.filePath(QStringLiteral("assets/gapwarden_icon.png")), content);

        // The folder given here is where the window looks for assets/gapwarden_icon.png, in place
        // of the built-in icon.
        Window w(dir.path());
        QCOMPARE(!w.probe.app_icon().isNull(), has_icon);
        // The attribute tells whether the window was given an icon of its own; windowIcon() could
        // not, as it falls back to the application's.
        QCOMPARE(w.app.testAttribute(Qt::WA_SetWindowIcon), has_icon);
        QCOMPARE(!QApplication::windowIcon().isNull(), has_icon);
        // The size shows that the icon is the picture written above and not the built-in one.
        if (has_icon) QCOMPARE(w.probe.app_icon().size(), QSize(16, 16));
        // The window opens either way.
        QVERIFY(w.show());
    }

    void delivered_icon_is_a_real_picture() {
        QImage icon(QStringLiteral(GAPWARDEN_ASSETS_DIR "/gapwarden_icon.png"));
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.size(), QSize(256, 256));
        // The logo's black square and its red waveform are both there.
        QCOMPARE(icon.pixelColor(128, 20), QColor(Qt::black));
        bool red = false;
        // Goes down the middle column and stops at the first pixel of exactly the accent colour;
        // the waveform has to cross that column.
        for (int y = 0; y < 256 && !red; ++y) red = icon.pixelColor(128, y) == colour(ACCENT);
        QVERIFY(red);
    }

    void program_carries_its_icon_inside() {
        // No folder given: the icon comes from the program's compiled-in
        // resources, wherever the executable lives.
        Window w;
        const QImage delivered(QStringLiteral(GAPWARDEN_ASSETS_DIR "/gapwarden_icon.png"));
        QVERIFY(!w.probe.app_icon().isNull());
        // Both sides are brought to one pixel format first, since images stored in different
        // formats can compare unequal though they show the same picture.
        QCOMPARE(w.probe.app_icon().convertToFormat(QImage::Format_ARGB32),
                 delivered.convertToFormat(QImage::Format_ARGB32));
        QVERIFY(!QApplication::windowIcon().isNull());
    }

    void icon_theme_sizes_data() {
        QTest::addColumn<int>("size");
        for (const int size : {16, 22, 24, 32, 48, 64, 128}) QTest::newRow(qPrintable(QString::number(size))) << size;
    }

    void icon_theme_sizes() {
        // The smaller icons installed for the desktop's menus are the logo
        // drawn at that size: a black square with the red waveform inside.
        QFETCH(int, size);
        // The size fills both places of %1, so 16 gives /hicolor/16x16/apps/gapwarden.png.
        const QString path = QStringLiteral(GAPWARDEN_ASSETS_DIR "/hicolor/%1x%1/apps/gapwarden.png").arg(size);
        const QImage icon(path);
        QVERIFY2(!icon.isNull(), qPrintable(path));
        QCOMPARE(icon.size(), QSize(size, size));
        // A point halfway across and an eighth of the way down: (8, 2) at size 16, (64, 16) at
        // size 128.
        const QColor centre_column_top = icon.pixelColor(size / 2, size / 8);
        // Drawn small, the black need not be exact, so anything dark passes. The alpha limit
        // matters because a fully transparent pixel also reads as black.
        QVERIFY2(centre_column_top.red() < 40 && centre_column_top.green() < 40 && centre_column_top.alpha() > 200,
                 qPrintable(centre_column_top.name(QColor::HexArgb)));
        int reddish = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const QColor c = icon.pixelColor(x, y);
                // Red has to be more than twice the green, so softened edges count but greys and
                // white do not: red 120 with green 50 passes, with green 60 it does not.
                if (c.red() > 100 && c.red() > 2 * c.green()) ++reddish;
            }
        QVERIFY(reddish > 0);
    }

    void cancelled_folder_chooser_leaves_the_entry() {
        Window w;
        w.probe.folder()->setText(QStringLiteral("typed by hand"));
        // An empty answer is how the scripted dialog reports a cancel.
        w.dialogs->folder_answers.push_back(QString());
        // Called directly here; the next test goes through the button and so covers its connection
        // as well.
        w.app.browse();
        // Shows that the chooser was asked once. Without this the entry would also stay as it was
        // if browse() did nothing.
        QCOMPARE(w.dialogs->folder_titles, std::vector<QString>{QStringLiteral("Select WAV Folder")});
        QCOMPARE(w.probe.folder()->text(), QStringLiteral("typed by hand"));
    }

    void chosen_folder_replaces_the_entry() {
        Window w;
        w.probe.folder()->setText(QStringLiteral("typed by hand"));
        w.dialogs->folder_answers.push_back(QStringLiteral("/data/day1"));
        QTest::mouseClick(w.probe.btn_browse(), Qt::LeftButton);
        QCOMPARE(w.dialogs->folder_titles.size(), std::size_t{1});
        QCOMPARE(w.probe.folder()->text(), QStringLiteral("/data/day1"));
    }

    void fonts_are_arial_or_its_metric_twin() {
        // QFontInfo tells the family really used after substitution, where the QFont itself would
        // just repeat the name asked for.
        const QString sans = QFontInfo(arial(9)).family();
        QVERIFY2(sans == QStringLiteral("Arial") || sans == QStringLiteral("Liberation Sans"), qPrintable(sans));
        const QString mono = QFontInfo(courier_new(9)).family();
        QVERIFY2(mono == QStringLiteral("Courier New") || mono == QStringLiteral("Liberation Mono"), qPrintable(mono));
    }

    void theme_colours_as_drawn_data() {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<QString>("expected");
        QTest::newRow("primary button") << "run" << false << QString(ACCENT);
        QTest::newRow("primary button, hovered") << "run" << true << QString(ACCENT_HOVER);
        QTest::newRow("normal button") << "browse" << false << QString(PANEL_BG);
        QTest::newRow("normal button, hovered") << "browse" << true << QString(ACCENT_HOVER);
        QTest::newRow("disabled button keeps its background") << "export" << false << QString(PANEL_BG);
        QTest::newRow("disabled button ignores the pointer") << "export" << true << QString(PANEL_BG);
        QTest::newRow("entry") << "folder" << false << QString(FIELD_BG);
        QTest::newRow("log") << "log" << false << QString(PANEL_BG);
        QTest::newRow("empty table") << "table" << false << QString(ROW_A);
    }

    void theme_colours_as_drawn() {
        QFETCH(QString, widget);
        QFETCH(bool, hovered);
        QFETCH(QString, expected);
        Window w;
        QVERIFY(w.show());
        // The cast gives the branches of different widget types a common one. The log and the
        // table are read at their viewports, where a scroll area draws its content. A name not
        // listed falls through to the table.
        QWidget* target = widget == "run"      ? static_cast<QWidget*>(w.probe.btn_run())
                          : widget == "browse" ? w.probe.btn_browse()
                          : widget == "export" ? w.probe.btn_export()
                          : widget == "folder" ? w.probe.folder()
                          : widget == "log"    ? w.probe.log()->viewport()
                                               : w.probe.tree()->viewport();
        // The pointer has to be over the widget before it is painted for the reading.
        if (hovered) QTest::mouseMove(target, QPoint(4, 4));
        // Read close to the corner, away from the label or text in the middle.
        QCOMPARE(pixel(target, QPoint(2, 2)), QColor(expected));
    }

    void progress_bar_is_a_flat_red_fill_on_the_trough() {
        Window w;
        QVERIFY(w.show());
        // Half of the 0 to 100 range, so the point a quarter along lies in the fill and the one at
        // three quarters in the trough.
        w.probe.progress()->setValue(50);
        const QImage image = w.probe.progress()->grab().toImage();
        const int middle = image.height() / 2;
        QCOMPARE(image.pixelColor(image.width() / 4, middle), colour(ACCENT));
        QCOMPARE(image.pixelColor(image.width() * 3 / 4, middle), colour(FIELD_BG));
    }

    void striped_rows_as_drawn() {
        Window w;
        QVERIFY(w.show());
        for (int i = 0; i < 3; ++i)
            w.app.add_table_row(test::make_record("f" + std::to_string(i), 3, "Boom", 1.0, 0.5));
        QTreeView* tree = w.probe.tree();
        const QImage image = tree->viewport()->grab().toImage();
        // Striping begins with ROW_B at row 0 and alternates from there.
        const char* colours[] = {ROW_B, ROW_A, ROW_B};
        for (int row = 0; row < 3; ++row) {
            const QRect rect = tree->visualRect(w.probe.cell(row, 3));
            QCOMPARE(rect.height(), 24);
            // visualRect and the grabbed image both count from the viewport's corner, so the point
            // can be used as it is. It lies at the cell's top right, clear of the text.
            QCOMPARE(image.pixelColor(rect.right() - 2, rect.top() + 2), colour(colours[row]));
        }
        // Row 1 was drawn in ROW_A above; selected, the accent colour has to cover the stripe. The
        // viewport is grabbed again because the first image predates the selection.
        tree->selectionModel()->select(w.probe.cell(1, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const QRect selected = tree->visualRect(w.probe.cell(1, 3));
        QCOMPARE(tree->viewport()->grab().toImage().pixelColor(selected.right() - 2, selected.top() + 2),
                 colour(ACCENT));
    }

    void controls_carry_accessible_names() {
        Window w;
        QVERIFY(w.show());
        // The fields, the log and the table are named in the capitals expected of their captions,
        // the buttons by their plain words; "Run Scan" comes without the triangle its button text
        // carries.
        const std::pair<QWidget*, QString> named[] = {
            {w.probe.folder(), "WAV FOLDER"},     {w.probe.fps(), "FPS"},
            {w.probe.btn_browse(), "Browse"},     {w.probe.btn_run(), "Run Scan"},
            {w.probe.btn_export(), "Export CSV"}, {w.probe.log(), "SCAN LOG"},
            {w.probe.tree(), "RESULTS"},
        };
        for (const auto& [widget, name] : named) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
            // A widget without accessibility support gives null here, which must stop the test
            // before the name is asked.
            QVERIFY(iface);
            QCOMPARE(iface->text(QAccessible::Name), name);
        }
    }

    void table_exposes_headings_and_cells_to_accessibility() {
        Window w;
        QVERIFY(w.show());
        w.app.add_table_row(test::make_record("day1/A001.WAV", 3, "Boom", 0.0, 0.3));
        QApplication::processEvents();  // the view lays out new rows lazily

        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w.probe.tree());
        QVERIFY(iface);
        // Null unless the view presents itself as a table, which a screen reader needs to move by
        // cell and heading.
        QAccessibleTableInterface* table = iface->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->columnCount(), 6);
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->columnDescription(5), QStringLiteral("Duration (s)"));
        // The cell gives the whole path to a screen reader, whatever the column's width leaves
        // visible.
        QCOMPARE(table->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("day1/A001.WAV"));
        QCOMPARE(table->cellAt(0, 5)->text(QAccessible::Name), QStringLiteral("0.3"));
    }
};

// All tests run in one process on one application object, so what they set on it lasts from one
// test to the next unless init() resets it.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
