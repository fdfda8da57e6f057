/*
 * Checks the path helpers: how a name is divided into stem and extension, how a free name is
 * picked, how bytes are published without replacing a file, and how a long name is cut. Tests that
 * touch the disk make a QTemporaryDir of their own, so no state passes from one test to the next.
 * A slot whose name ends in _data fills the rows for the slot it is named after. Paths are mostly
 * compared as QString, so that a mismatch prints readable text, non-Latin names included.
 */
#include "core/paths.h"
#include "core/platform.h"
#include "fixtures.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <fstream>
#include <iterator>
#include <set>

using namespace Qt::StringLiterals;
using namespace tovalin::core;
using fixtures::read_bytes;

class TestPaths : public QObject
{
    Q_OBJECT

private slots:
    void extension_data();
    void extension();
    void unique_path_data();
    void unique_path();
    void publish_never_replaces();
    void publish_failure_leaves_nothing();
    void file_sink_holds_what_it_wrote_data();
    void file_sink_holds_what_it_wrote();
    void publish_races_get_distinct_names();
    void stale_parts_removed();
    void fit_name_data();
    void fit_name();
};

void TestPaths::extension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("stem");
    QTest::newRow("plain") << u"photo.JPG"_s << u".JPG"_s << u"photo"_s;
    QTest::newRow("last dot only") << u"a.tar.gz"_s << u".gz"_s << u"a.tar"_s;
    // A dot that nothing but dots precede starts no extension, so ".png" is all stem. The "dot
    // file" row of unique_path_data rests on the same rule: the number goes after the whole name,
    // ".png (1)".
    QTest::newRow("dot file") << u".png"_s << QString() << u".png"_s;
    QTest::newRow("dots only before") << u"..png"_s << QString() << u"..png"_s;
    QTest::newRow("no dot") << u"README"_s << QString() << u"README"_s;
    QTest::newRow("trailing dot") << u"name."_s << u"."_s << u"name"_s;
    QTest::newRow("arabic") << u"تقرير سنوي.pdf"_s << u".pdf"_s << u"تقرير سنوي"_s;
}

void TestPaths::extension()
{
    QFETCH(QString, name);
    QFETCH(QString, ext);
    QFETCH(QString, stem);
    QCOMPARE(tovalin::core::extension(name), ext);
    // The stem is asked of a full path and the extension of a bare name, so this line also checks
    // that the folders are dropped.
    QCOMPARE(tovalin::core::stem(to_path(u"/some/folder/"_s + name)), stem);
}

void TestPaths::unique_path_data()
{
    QTest::addColumn<QStringList>("existing");  // names present first; a trailing "/" makes a folder
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("free") << QStringList{} << u"photo.jpg"_s << u"photo.jpg"_s;
    QTest::newRow("taken") << QStringList{u"photo.jpg"_s} << u"photo.jpg"_s << u"photo (1).jpg"_s;
    // The number counts up to the first free name: the plain name, (1) and (2) are taken, which
    // leaves (3).
    QTest::newRow("several taken") << QStringList{u"photo.jpg"_s, u"photo (1).jpg"_s, u"photo (2).jpg"_s}
                                   << u"photo.jpg"_s << u"photo (3).jpg"_s;
    QTest::newRow("folder counts") << QStringList{u"report_split/"_s} << u"report_split"_s << u"report_split (1)"_s;
    QTest::newRow("dot file") << QStringList{u".png"_s} << u".png"_s << u".png (1)"_s;
    // Only the last extension moves behind the number: stem "a.tar", extension ".gz", giving
    // "a.tar (1).gz".
    QTest::newRow("double extension") << QStringList{u"a.tar.gz"_s} << u"a.tar.gz"_s << u"a.tar (1).gz"_s;
    QTest::newRow("arabic") << QStringList{u"صورة.png"_s} << u"صورة.png"_s << u"صورة (1).png"_s;
}

void TestPaths::unique_path()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, wanted);
    QFETCH(QString, chosen);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    for (const QString& name : existing) {
        // The slash is only the row's mark for a folder, so it is cut off before the folder is
        // made. A folder occupies a name just as a file does.
        if (name.endsWith(u'/'))
            fs::create_directory(root / to_path(name.chopped(1)));
        else
            std::ofstream(root / to_path(name)) << "x";
    }
    QCOMPARE(to_qstring(tovalin::core::unique_path(root / to_path(wanted))), to_qstring(root / to_path(chosen)));
}

void TestPaths::publish_never_replaces()
{
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    std::ofstream(root / "a.pdf") << "old";
    const fs::path written = publish_bytes(root / "a.pdf", "new");
    QCOMPARE(to_qstring(written), to_qstring(root / "a (1).pdf"));
    QCOMPARE(read_bytes(root / "a.pdf"), std::string("old"));
    QCOMPARE(read_bytes(written), std::string("new"));
    // Outputs get the permissions of any new file, not a temporary file's.
    QCOMPARE(QFileInfo(to_qstring(written)).permissions(), QFileInfo(to_qstring(root / "a.pdf")).permissions());
    // Into a folder that does not exist yet.
    QCOMPARE(to_qstring(publish_bytes(root / "x" / "y" / "b.png", "b")), to_qstring(root / "x" / "y" / "b.png"));
    // A temporary file left behind by one of the publishes would make this four.
    QCOMPARE(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 3);  // a, a (1), x
}

void TestPaths::publish_failure_leaves_nothing()
{
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    // The callback has already written part of its file when it throws. The exception must reach
    // the caller unchanged in type, and the partial file must be gone afterwards.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, publish(root / "out.jpg", [](const fs::path& tmp) {
        std::ofstream(tmp) << "half";
        throw std::runtime_error("encoder failed");
    }));
    QVERIFY(fs::is_empty(root));

    // A folder that cannot be created: a file stands in the way.
    std::ofstream(root / "file") << "x";
    try {
        publish_bytes(root / "file" / "out.jpg", "x");
        QFAIL("no error");
    } catch (const std::runtime_error& e) {
        // The message has to name what stood in the way, since it is what tells the user which
        // path failed.
        QVERIFY2(QString::fromUtf8(e.what()).contains(u"file"_s), e.what());
    }
}

void TestPaths::file_sink_holds_what_it_wrote_data()
{
    // What stands at the path before the sink opens it.
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("empty, as publish makes it") << true << QByteArray();
    QTest::newRow("nothing") << false << QByteArray();
    // If the sink did not cut the old content off, "new" would be followed by the rest of the
    // older text.
    QTest::newRow("longer than what is written") << true << QByteArray("an older, longer content");
}

void TestPaths::file_sink_holds_what_it_wrote()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QTemporaryDir dir;
    const fs::path file = to_path(dir.path()) / "out.part";
    if (exists)
        std::ofstream(file, std::ios::binary) << before.toStdString();
    tovalin::core::FileSink sink(file);
    sink.write("new", 3);
    sink.close();
    QCOMPARE(read_bytes(file), std::string("new"));
}

void TestPaths::publish_races_get_distinct_names()
{
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const auto writer = [&](char tag) {
        std::vector<fs::path> out;
        for (int i = 0; i < 100; ++i)
            out.push_back(publish_bytes(root / "same.png", std::string(1, tag)));
        return out;
    };
    // Both writers want the same name 100 times at once. Choosing a free name and taking it must
    // be one step, or two threads would pick the same one and the set below would hold fewer than
    // 200 names.
    auto a = QtConcurrent::run(writer, 'a');
    auto b = QtConcurrent::run(writer, 'b');
    std::set<fs::path> names;
    // result() waits for its writer, so both have finished before the files are counted.
    for (const auto& p : a.result())
        names.insert(p);
    for (const auto& p : b.result())
        names.insert(p);
    QCOMPARE(int(names.size()), 200);
    QCOMPARE(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 200);
}

// Temporary files left by a killed process go at the next publish into
// their folder; one that a live writer holds, and files not ours, stay.
void TestPaths::stale_parts_removed()
{
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    // This name and the live one have the same form, sixteen hex digits between ".tovalin-" and
    // ".part"; only the lock tells them apart. Each name in the list below breaks that form in one
    // way: other letters, something before it, something after it.
    const fs::path stale = root / ".tovalin-0123456789abcdef.part";
    const fs::path live = root / ".tovalin-fedcba9876543210.part";
    const std::vector<fs::path> others = {root / ".tovalin-notours.part", root / "x.tovalin-0123456789abcdef.part",
                                          root / ".tovalin-0123456789abcdef.part.keep"};
    for (const fs::path& p : others)
        std::ofstream(p) << "x";
    std::ofstream(stale) << "half a file";
    std::ofstream(live) << "being written";
    // The lock lasts until the end of the test, so it is held while publish_bytes clears the
    // folder.
    const platform::FileLock writing(live);
    QVERIFY(writing.held());

    publish_bytes(root / "out.txt", "new");
    QVERIFY(!fs::exists(stale));
    QVERIFY(fs::exists(live));
    for (const fs::path& p : others)
        QVERIFY2(fs::exists(p), p.string().c_str());
    QVERIFY(fs::exists(root / "out.txt"));
}

void TestPaths::fit_name_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("fitted");
    const QString alef(120, QChar(0x0627));  // 240 bytes
    QTest::newRow("short") << u"photo"_s << u"_small.jpg"_s << u"photo_small.jpg"_s;
    // Sizes count in UTF-8 bytes. 120 letters and the 10 bytes of the tail make 250; with 119
    // letters it is 248. The Latin row below reaches 249.
    QTest::newRow("arabic, cut") << alef << u"_small.jpg"_s << QString(119, QChar(0x0627)) + u"_small.jpg"_s;
    QTest::newRow("latin, cut") << QString(300, u'a') << u"_1.pdf"_s << QString(243, u'a') + u"_1.pdf"_s;
    // A letter and its mark stay together.
    QString marked;
    for (int i = 0; i < 70; ++i)
        marked += u"\u0628\u064e"_s;  // 4 bytes a pair
    // 59 pairs take 236 bytes, and the tail's 12 make 248. A sixtieth pair would make 252.
    QTest::newRow("marks kept with letters") << marked << u"_extract.pdf"_s << marked.left(2 * 59) + u"_extract.pdf"_s;
}

void TestPaths::fit_name()
{
    QFETCH(QString, stem);
    QFETCH(QString, tail);
    QFETCH(QString, fitted);
    QCOMPARE(tovalin::core::fit_name(stem, tail), fitted);
    // Checks the row's own expectation: six bytes below NAME_LIMIT stay free, counted in UTF-8 and
    // not in characters.
    QVERIFY(fitted.toUtf8().size() <= NAME_LIMIT - 6);
}

QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
