// The shipped Arabic font. The test runs with a fontconfig that knows no font
// at all, as on a bare system: every Arabic glyph must then come from the
// font the program registers at start-up, never be a missing-glyph box.
#include "app.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

using namespace Qt::StringLiterals;

class TestApp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void arabic_glyphs_data();
    void arabic_glyphs();

private:
    QStringList families;
};

void TestApp::initTestCase()
{
    QVERIFY2(QFontDatabase::families(QFontDatabase::Arabic).isEmpty(), "the test needs a system without Arabic fonts");
    families = tovalin::load_fonts();
    QVERIFY2(families.contains(u"Noto Sans Arabic"_s), qPrintable(families.join(u", "_s)));
}

void TestApp::arabic_glyphs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("weight");
    // The style sheet asks for fonts that a Linux desktop rarely has.
    QTest::newRow("label") << u"أدوات الصور وملفات"_s << int(QFont::Normal);
    QTest::newRow("default button, bold") << u"ابدأ التحويل"_s << int(QFont::Bold);
    QTest::newRow("arabic digits and marks") << u"الصفحات ١٢-٣٠، تمّ؟"_s << int(QFont::DemiBold);
}

void TestApp::arabic_glyphs()
{
    QFETCH(QString, text);
    QFETCH(int, weight);

    QFont font(u"Segoe UI"_s);
    font.setPointSize(10);
    font.setWeight(QFont::Weight(weight));
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();

    const QList<QGlyphRun> runs = layout.glyphRuns();
    QVERIFY(!runs.isEmpty());
    int glyphs = 0;
    for (const QGlyphRun& run : runs) {
        const QRawFont raw = run.rawFont();
        QCOMPARE(raw.familyName(), u"Noto Sans Arabic"_s);
        // The bold face ships too: bold text is drawn with it, not smeared.
        QCOMPARE(raw.weight() >= QFont::DemiBold, weight >= QFont::DemiBold);
        for (quint32 index : run.glyphIndexes()) {
            QVERIFY2(index != 0, "a missing-glyph box");
            ++glyphs;
        }
    }
    QVERIFY(glyphs > 0);
}

int main(int argc, char** argv)
{
    // A fontconfig without a single font folder: only the program's own
    // fonts exist.
    QTemporaryDir dir;
    const QString conf = dir.filePath(u"fonts.conf"_s);
    QFile file(conf);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(("<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" + dir.filePath(u"cache"_s).toUtf8().toStdString()
                + "</cachedir></fontconfig>\n")
                   .c_str());
    file.close();
    qputenv("FONTCONFIG_FILE", conf.toUtf8());

    QApplication app(argc, argv);
    TestApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_app.moc"
