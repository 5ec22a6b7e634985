// The window's command line: read before any application object, so that
// --help, --version and a wrong option are answered without a display; and
// the names the desktop knows the window by.

#include "app/window_arguments.h"

#include <string>
#include <vector>

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

#include "analysis/text/version.h"

using namespace gapwarden;

// QTest keeps a data table's cells as QVariant, so the enum is made known to Qt's meta type system
// before a column or QFETCH uses it. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(WindowArguments::Action)

namespace {

// Empty parts are dropped, so an empty line gives an empty list, and the "nothing" row passes the
// program's name alone. There is no quoting: an argument with a blank in it cannot be written in
// the data rows.
QStringList words(const QString& text) { return text.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// Turned into a QStringList in the order read, so that QCOMPARE can set it against the row's list;
// order counts there.
QStringList qt_words(const WindowArguments& read) {
    QStringList out;
    for (const std::string& word : read.qt_options) out << QString::fromStdString(word);
    return out;
}

}  // namespace

// Checks the command line at two levels. The reading tests call the parser in this process and
// compare its whole result; the display tests start the built program as a child and judge it by
// its status and output. The last test ties the names set in code to the installed desktop entry.
class WindowArgumentsTest : public QObject {
    Q_OBJECT

private slots:
    void reading_data() {
        QTest::addColumn<QString>("line");  // after the program's name, split at blanks
        QTest::addColumn<WindowArguments::Action>("action");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("qt");
        QTest::addColumn<QString>("text");  // a regular expression the text must match

        using A = WindowArguments::Action;
        QTest::newRow("nothing") << "" << A::open_window << "" << QStringList{} << "^$";
        QTest::newRow("a folder, as a desktop passes it")
            << "/media/card" << A::open_window << "/media/card" << QStringList{} << "^$";
        QTest::newRow("a folder starting with a dash, after --")
            << "-- -card" << A::open_window << "-card" << QStringList{} << "^$";
        // The expected list is not in the order typed: options with a value come first, the bare
        // -reverse last. --style loses one dash, and the word after -reverse stays the folder,
        // since that option takes no value.
        QTest::newRow("Qt's own options go to Qt, in their one-dash form")
            << "-platform offscreen -reverse card --style fusion" << A::open_window << "card"
            << QStringList{"-platform", "offscreen", "-style", "fusion", "-reverse"} << "^$";
        QTest::newRow("--help") << "--help" << A::show_help << "" << QStringList{}
                                << "^Usage: gapwarden \\[options\\] \\[--\\] \\[FOLDER\\]\n";
        // This expression has no ^, so it finds its line anywhere inside the help text.
        QTest::newRow("--help names -V, as gapwarden-scan does")
            << "--help" << A::show_help << "" << QStringList{} << "\n  -V, --version  ";
        // The folder is expected empty although "card" comes before -h on the line.
        QTest::newRow("-h wins over a folder") << "card -h" << A::show_help << "" << QStringList{} << "FOLDER";
        QTest::newRow("--version") << "--version" << A::show_version << "" << QStringList{}
                                   << QString("^gapwarden %1\n$").arg(VERSION);
        QTest::newRow("-V") << "-V" << A::show_version << "" << QStringList{} << "^gapwarden ";
        QTest::newRow("-v, the older spelling") << "-v" << A::show_version << "" << QStringList{} << "^gapwarden ";
        // The message names the option without its dashes, and a second line points to --help.
        QTest::newRow("an unknown option")
            << "--bogus" << A::refuse << "" << QStringList{}
            << "^gapwarden: Unknown option 'bogus'\\.\nRun gapwarden --help for the options\\.\n$";
        QTest::newRow("letters run together are no option of ours")
            << "-hv" << A::refuse << "" << QStringList{} << "^gapwarden: Unknown option 'hv'\\.\n";
        // Here the option is the last word, so nothing can serve as its value; the line is refused
        // instead of being handed on to Qt.
        QTest::newRow("a Qt option without its value")
            << "-platform" << A::refuse << "" << QStringList{} << "^gapwarden: Missing value after '-platform'\\.\n";
        QTest::newRow("two folders") << "a b" << A::refuse << "" << QStringList{}
                                     << "^gapwarden: one folder at most, not 2\n";
    }

    void reading() {
        QFETCH(QString, line);
        QFETCH(WindowArguments::Action, action);
        QFETCH(QString, folder);
        QFETCH(QStringList, qt);
        QFETCH(QString, text);

        // The program's name goes first, as in argv; the data rows leave it out.
        const WindowArguments read = read_window_arguments(QStringList{"gapwarden"} + words(line));
        QCOMPARE(read.action, action);
        QCOMPARE(read.folder, folder);
        QCOMPARE(qt_words(read), qt);
        // match() searches the whole text, so a row that means the start has to say so with ^. On
        // failure the text itself is printed.
        QVERIFY2(QRegularExpression(text).match(read.text).hasMatch(), qPrintable(read.text));
    }

    // The program itself, without any display or platform named: the help
    // and the version on standard output, a wrong option on standard error
    // with status 2, and no window.
    void answered_without_a_display_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");  // regular expressions
        QTest::addColumn<QString>("err");

        QTest::newRow("--help") << QStringList{"--help"} << 0
                                << "^Usage: gapwarden \\[options\\] \\[--\\] \\[FOLDER\\]\n"
                                << "^$";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << QString("^gapwarden %1\n$").arg(VERSION) << "^$";
        // A folder beside the wrong option does not help: the program still ends with status 2 and
        // writes nothing to standard output.
        QTest::newRow("unknown option") << QStringList{"--bogus", "card"} << 2 << "^$"
                                        << "^gapwarden: Unknown option 'bogus'\\.\n";
    }

    void answered_without_a_display() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too: a test run often sets it to offscreen, and the child would
        // then start without a display even if it built its application object too early.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(GAPWARDEN_WINDOW_COMMAND), arguments);
        // False if the program did not start or still runs after 30 seconds, so a window left open
        // fails here.
        QVERIFY(program.waitForFinished(30000));
        // Asked before the exit code, which means nothing after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), status);
        const QString said = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString complained = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(QRegularExpression(out).match(said).hasMatch(), qPrintable(said));
        QVERIFY2(QRegularExpression(err).match(complained).hasMatch(), qPrintable(complained));
    }

    // On X11 a window's class is the application name; the desktop entry
    // must name the same, or the desktop does not match the running window
    // to its entry (its icon, its place in the dock).
    void desktop_entry_names_the_window_class() {
        set_application_identity();
        QCOMPARE(QGuiApplication::applicationName(), window_class());
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("org.gapwarden.gapwarden"));
        QFile entry(QStringLiteral(GAPWARDEN_DESKTOP_FILE));
        QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(entry.readAll());
        // The multiline option lets ^ and $ match at each line of the entry, not just at the ends
        // of the text.
        const QRegularExpressionMatch found =
            QRegularExpression(QStringLiteral("^StartupWMClass=(.*)$"), QRegularExpression::MultilineOption)
                .match(text);
        // Without a match captured(1) would be empty, and the comparison below would hide that the
        // key is absent.
        QVERIFY2(found.hasMatch(), "no StartupWMClass");
        QCOMPARE(found.captured(1), window_class());
    }
};

// This gives the test process an application object of its own, which is why the start without a
// display is tried in a child process.
QTEST_MAIN(WindowArgumentsTest)
#include "window_arguments_test.moc"
