/*
 * Checks the self-test from outside and from inside. The table-driven test starts the built
 * program as a child process, with its arguments, display variables and temporary folder set by
 * each row, then judges the exit code, standard error and the report file. The other test calls
 * the self-test in this process with a hook that throws, to see how a failing step is reported.
 * Both read the report back from a fresh temporary folder.
 */
#include "core/image/images.h"
#include "selftest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QString read_text(const QString& path)
{
    // A report that cannot be opened reads as empty text, so it fails the caller's line count.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The six lines of a passing run; the image sizes depend on the noise.
void check_passing_report(const QString& text)
{
    // Splitting keeps empty parts: a newline at the end would make a seventh line and fail the
    // count. The count also guards the indexing below, as a failed QCOMPARE returns from this
    // helper.
    const QStringList lines = text.split(u'\n');
    QCOMPARE(lines.size(), 6);
    QVERIFY2(QRegularExpression(u"^image \\d+->\\d+ \\(800, 500\\)$"_s).match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QCOMPARE(lines.mid(1), (QStringList{u"merge pages=6"_s, u"split files=3"_s, u"img2pdf pages=1"_s,
                                        u"pdf2img files=3 size=(300, 400)"_s, u"OK"_s}));
    QVERIFY(!text.endsWith(u'\n'));
}

}  // namespace

class TestSelftest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { tovalin::core::init_images("tst_selftest"); }
    void command_line_data();
    void command_line();
    void forced_failure();
};

void TestSelftest::command_line_data()
{
    QTest::addColumn<QStringList>("args");       // "%R" stands for the report path, "%D" for a fresh folder
    QTest::addColumn<bool>("display");           // keep QT_QPA_PLATFORM / DISPLAY
    QTest::addColumn<QString>("tmpdir");         // TMPDIR, a folder made inside "%D"; empty: unchanged
    QTest::addColumn<int>("exit_code");          // -1: any non-zero
    QTest::newRow("report") << QStringList{u"--selftest"_s, u"%R"_s} << true << QString() << 0;
    QTest::newRow("extra argument ignored") << QStringList{u"--selftest"_s, u"%R"_s, u"--verbose"_s} << true << QString() << 0;
    QTest::newRow("no display at all") << QStringList{u"--selftest"_s, u"%R"_s} << false << QString() << 0;
    // "%R" becomes the path of a file that is never made, so the folders below it do not exist.
    QTest::newRow("report in a missing folder") << QStringList{u"--selftest"_s, u"%R/missing/report.txt"_s} << true << QString() << -1;
    QTest::newRow("arabic report name with spaces") << QStringList{u"--selftest"_s, u"%D/تقرير الفحص ١.txt"_s} << true << QString() << 0;
    QTest::newRow("arabic temporary folder with spaces")
        << QStringList{u"--selftest"_s, u"%R"_s} << true << u"ملفات مؤقتة 2"_s << 0;
}

void TestSelftest::command_line()
{
    QFETCH(QStringList, args);
    QFETCH(bool, display);
    QFETCH(QString, tmpdir);
    QFETCH(int, exit_code);

    QTemporaryDir dir;
    const QString report = dir.path() + u"/report.txt"_s;
    // After this, args[1] is the real report path, which the checks below open.
    for (QString& a : args)
        a.replace(u"%R"_s, report).replace(u"%D"_s, dir.path());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!display) {
        env.remove(u"QT_QPA_PLATFORM"_s);
        env.remove(u"DISPLAY"_s);
        env.remove(u"WAYLAND_DISPLAY"_s);
    }
    if (!tmpdir.isEmpty()) {
        // The child gets an absolute path, and the folder has to exist before it starts.
        tmpdir = dir.filePath(tmpdir);
        QVERIFY(QDir().mkpath(tmpdir));
        env.insert(u"TMPDIR"_s, tmpdir);
    }
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TOVALIN_EXE), args);
    // Waits at most two minutes; false also when the program could not be started.
    QVERIFY(p.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    if (exit_code == 0) {
        QVERIFY2(p.exitCode() == 0, qPrintable(err));
        check_passing_report(read_text(args[1]));
        if (!tmpdir.isEmpty())  // the self-test's inputs were made there
            QCOMPARE(QDir(tmpdir).entryList({u"tovalin-*"_s}, QDir::Dirs).size(), 1);
    } else {
        QVERIFY(p.exitCode() != 0);
        QVERIFY2(err.contains(u"report"_s), qPrintable(err));
        QVERIFY(!QFile::exists(args[1]));
    }
}

void TestSelftest::forced_failure()
{
    QTemporaryDir dir;
    const QString report = dir.path() + u"/report.txt"_s;
    // The hook gets each step's name. The view compares characters, where == on two plain pointers
    // would compare addresses. Throwing at "split" leaves the image and merge lines in the report,
    // then the failure: three lines.
    const int code = tovalin::selftest::run(report, [](const char* step) {
        if (QByteArrayView(step) == "split")
            throw std::runtime_error("forced for the test");
    });
    QCOMPARE(code, 1);
    const QStringList lines = read_text(report).split(u'\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[0].startsWith(u"image "_s));
    QCOMPARE(lines[1], u"merge pages=6"_s);
    QCOMPARE(lines[2], u"FAILED in step split: std::runtime_error: forced for the test"_s);
}

QTEST_MAIN(TestSelftest)
#include "tst_selftest.moc"
