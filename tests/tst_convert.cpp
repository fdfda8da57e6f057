#include "core/convert.h"
#include "core/images.h"
#include "core/pdf.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

using namespace Qt::StringLiterals;
using namespace tovalin::core;

namespace {

// A PDF of `pages` pages of w × h points, page numbers drawn small in a corner.
void make_pdf(const QString& path, int pages, qreal w = 300, qreal h = 400)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QSizeF(w, h), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i)
            writer.newPage();
        painter.drawText(10, 20, QString::number(i + 1));
    }
}

void encrypt(const QString& plain, const QString& out, const char* user)
{
    QPDF pdf;
    pdf.processFile(plain.toUtf8().constData());
    QPDFWriter w(pdf, out.toUtf8().constData());
    w.setR6EncryptionParameters(user, "owner-pw", true, true, true, true, true, true, qpdf_r3p_full, true);
    w.write();
}

QByteArray bytes_of(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList names(const std::vector<fs::path>& paths)
{
    QStringList out;
    for (const auto& p : paths)
        out << to_qstring(p.filename());
    return out;
}

}  // namespace

class TestConvert : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { init_images("tst_convert"); }
    void render_pages_data();
    void render_pages();
    void jpg_blank_page_is_white();
    void load_failures_data();
    void load_failures();
};

void TestConvert::render_pages_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<QSizeF>("points");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QSize>("pixels");
    QTest::newRow("all pages at 72 dpi") << 3 << QSizeF(300, 400) << 72 << u""_s
                                         << QStringList{u"report_001.png"_s, u"report_002.png"_s, u"report_003.png"_s}
                                         << QSize(300, 400);
    QTest::newRow("a page twice") << 3 << QSizeF(300, 400) << 72 << u"2,2"_s
                                  << QStringList{u"report_002.png"_s, u"report_002 (1).png"_s} << QSize(300, 400);
    QTest::newRow("page ten") << 12 << QSizeF(300, 400) << 36 << u"10"_s << QStringList{u"report_010.png"_s}
                              << QSize(150, 200);
    QTest::newRow("A4 at 150 dpi rounds") << 1 << QSizeF(595, 842) << 150 << u"1"_s
                                          << QStringList{u"report_001.png"_s} << QSize(1240, 1754);
}

void TestConvert::render_pages()
{
    QFETCH(int, pages);
    QFETCH(QSizeF, points);
    QFETCH(int, dpi);
    QFETCH(QString, spec);
    QFETCH(QStringList, files);
    QFETCH(QSize, pixels);

    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    make_pdf(src, pages, points.width(), points.height());
    const QByteArray before = bytes_of(src);

    QList<QPair<int, int>> reports;
    const auto out = pdf_to_images(to_path(src), to_path(dir.path() + u"/report_images"_s), u"png"_s, dpi, spec, {},
                                   [&](int a, int b) { reports << qMakePair(a, b); });
    QCOMPARE(names(out), files);
    for (const auto& p : out) {
        QCOMPARE(p.parent_path(), to_path(dir.path() + u"/report_images"_s));
        QCOMPARE(QImage(to_qstring(p)).size(), pixels);
    }
    QCOMPARE(reports.size(), files.size());
    for (int k = 0; k < reports.size(); ++k)
        QCOMPARE(reports[k], qMakePair(k + 1, int(files.size())));
    QCOMPARE(bytes_of(src), before);
    // Nothing but the outputs in the folder: no temporary files left.
    QCOMPARE(QDir(dir.path() + u"/report_images"_s).entryList(QDir::Files | QDir::Hidden).size(), files.size());
}

void TestConvert::jpg_blank_page_is_white()
{
    QTemporaryDir dir;
    make_pdf(dir.path() + u"/blank.pdf"_s, 1);
    const auto out = pdf_to_images(to_path(dir.path() + u"/blank.pdf"_s), to_path(dir.path()), u"jpg"_s, 72);
    QCOMPARE(names(out), QStringList{u"blank_001.jpg"_s});
    const QImage img(to_qstring(out.front()));
    QCOMPARE(img.size(), QSize(300, 400));
    for (const QPoint p : {QPoint(150, 200), QPoint(299, 399), QPoint(0, 399)})
        QVERIFY2(qGray(img.pixel(p)) > 245, qPrintable(u"pixel %1,%2 is %3"_s.arg(p.x()).arg(p.y()).arg(qGray(img.pixel(p)))));
}

void TestConvert::load_failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("code");  // "" for success
    QTest::addColumn<QString>("detail");
    QTest::newRow("no password") << u"locked"_s << u""_s << u"password"_s << u"report.pdf"_s;
    QTest::newRow("wrong password") << u"locked"_s << u"nope"_s << u"password"_s << u"report.pdf"_s;
    QTest::newRow("right password") << u"locked"_s << u"user-pw"_s << u""_s << u""_s;
    QTest::newRow("text named .pdf") << u"text"_s << u""_s << u"broken"_s << u"report.pdf: InvalidFileFormat"_s;
    QTest::newRow("missing file") << u"missing"_s << u""_s << u"broken"_s << u"report.pdf: FileNotFound"_s;
    QTest::newRow("bad range") << u"plain"_s << u""_s << u"range"_s << u"5"_s;
}

void TestConvert::load_failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, password);
    QFETCH(QString, code);
    QFETCH(QString, detail);

    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    if (kind == u"text") {
        QFile f(src);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Just some text, not a PDF.\n");
    } else if (kind == u"locked") {
        make_pdf(dir.path() + u"/plain.pdf"_s, 2);
        encrypt(dir.path() + u"/plain.pdf"_s, src, "user-pw");
    } else if (kind == u"plain") {
        make_pdf(src, 2);
    }
    const fs::path out = to_path(dir.path() + u"/out"_s);
    try {
        const auto files = pdf_to_images(to_path(src), out, u"png"_s, 36, kind == u"plain" ? u"5"_s : QString(), password);
        QVERIFY2(code.isEmpty(), "no error raised");
        QCOMPARE(names(files), (QStringList{u"report_001.png"_s, u"report_002.png"_s}));
    } catch (const PdfProblem& p) {
        QCOMPARE(QString::fromStdString(p.code), code);
        QCOMPARE(p.detail, detail);
        QVERIFY(!fs::exists(out) || fs::is_empty(out));
    }
}

QTEST_MAIN(TestConvert)
#include "tst_convert.moc"
