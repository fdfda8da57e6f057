#include "core/paths.h"

#include <QTemporaryDir>
#include <QTest>
#include <fstream>

using namespace Qt::StringLiterals;
using namespace tovalin::core;

class TestPaths : public QObject
{
    Q_OBJECT

private slots:
    void extension_data();
    void extension();
    void unique_path_data();
    void unique_path();
};

void TestPaths::extension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("stem");
    QTest::newRow("plain") << u"photo.JPG"_s << u".JPG"_s << u"photo"_s;
    QTest::newRow("last dot only") << u"a.tar.gz"_s << u".gz"_s << u"a.tar"_s;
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
    QCOMPARE(tovalin::core::stem(to_path(u"/some/folder/"_s + name)), stem);
}

void TestPaths::unique_path_data()
{
    QTest::addColumn<QStringList>("existing");  // names present first; a trailing "/" makes a folder
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("free") << QStringList{} << u"photo.jpg"_s << u"photo.jpg"_s;
    QTest::newRow("taken") << QStringList{u"photo.jpg"_s} << u"photo.jpg"_s << u"photo (1).jpg"_s;
    QTest::newRow("several taken") << QStringList{u"photo.jpg"_s, u"photo (1).jpg"_s, u"photo (2).jpg"_s}
                                   << u"photo.jpg"_s << u"photo (3).jpg"_s;
    QTest::newRow("folder counts") << QStringList{u"report_split/"_s} << u"report_split"_s << u"report_split (1)"_s;
    QTest::newRow("dot file") << QStringList{u".png"_s} << u".png"_s << u".png (1)"_s;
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
        if (name.endsWith(u'/'))
            fs::create_directory(root / to_path(name.chopped(1)));
        else
            std::ofstream(root / to_path(name)) << "x";
    }
    QCOMPARE(to_qstring(tovalin::core::unique_path(root / to_path(wanted))), to_qstring(root / to_path(chosen)));
}

QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
