#include "core/render/blank_pages.h"
#include "core/render/page_renderer.h"
#include "form_fixtures.h"

#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace Qt::StringLiterals;
using namespace tovalin::core;

namespace {

// What a fixture page holds. Scans are pictures of an A4 sheet at 150 dpi:
// slightly grey paper, unevenly lit, with light speckle all over.
enum class Sheet {
    white,         // a page that draws nothing
    scan,          // a scanned blank sheet
    scan_shadow,   // the same with the dark edge a scanner lid leaves
    scan_dust,     // the same with sixty dark specks of dust
    scan_line,     // a scanned sheet with one short line of 10-point text
    line,          // one short line of 10-point text, drawn as text
    word,          // one word of 12-point text, drawn as text
    text,          // a page full of text
};

constexpr int SCAN_DPI = 150;
const QString LINE = u"Continued on the next page."_s;

// A pseudo-random sequence that is the same on every run.
struct Noise
{
    quint32 seed = 12345;
    int next(int below)
    {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % quint32(below));
    }
};

QImage scanned(Sheet sheet)
{
    const QSize size(qRound(210 / 25.4 * SCAN_DPI), qRound(297 / 25.4 * SCAN_DPI));
    QImage image(size, QImage::Format_Grayscale8);
    Noise noise;
    for (int y = 0; y < size.height(); ++y) {
        uchar* row = image.scanLine(y);
        // Lit unevenly: a little darker towards the bottom.
        const int paper = 236 - 10 * y / size.height();
        for (int x = 0; x < size.width(); ++x) {
            int v = paper + noise.next(13) - 6;
            // Light speckle on one pixel in a hundred.
            if (noise.next(100) == 0)
                v -= 25 + noise.next(40);
            row[x] = uchar(std::clamp(v, 0, 255));
        }
    }
    QPainter painter(&image);
    if (sheet == Sheet::scan_shadow)
        painter.fillRect(QRect(0, 0, size.width() / 100, size.height()), QColor(60, 60, 60));
    if (sheet == Sheet::scan_dust)
        for (int i = 0; i < 60; ++i)
            painter.fillRect(QRect(100 + noise.next(size.width() - 200), 100 + noise.next(size.height() - 200), 2, 2),
                             QColor(40, 40, 40));
    if (sheet == Sheet::scan_line) {
        QFont font(u"DejaVu Sans"_s);
        font.setPixelSize(10 * SCAN_DPI / 72);
        painter.setFont(font);
        painter.setPen(QColor(50, 50, 50));
        painter.drawText(QPoint(size.width() / 8, size.height() / 5), LINE);
    }
    return image;
}

// A PDF of A4 pages, one a sheet.
void write_pages(const QString& path, const QList<Sheet>& sheets)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter painter(&writer);
    const QRect page(0, 0, writer.width(), writer.height());
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        if (i)
            writer.newPage();
        const Sheet sheet = sheets[i];
        QFont font(u"DejaVu Sans"_s);
        font.setPointSizeF(sheet == Sheet::word ? 12 : 10);
        painter.setFont(font);
        painter.setPen(Qt::black);
        switch (sheet) {
        case Sheet::white:
            break;
        case Sheet::line:
            painter.drawText(QPoint(page.width() / 8, page.height() / 5), LINE);
            break;
        case Sheet::word:
            painter.drawText(QPoint(page.width() / 8, page.height() / 5), u"Notes"_s);
            break;
        case Sheet::text:
            for (int y = 80; y < page.height() - 60; y += 14)
                painter.drawText(QPoint(60, y), u"The quick brown fox jumps over the lazy dog, again and again."_s);
            break;
        default:
            painter.drawImage(page, scanned(sheet));
            break;
        }
    }
}

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

}  // namespace

Q_DECLARE_METATYPE(Sheet)

class TestRender : public QObject
{
    Q_OBJECT

private slots:
    void ink_percent_data();
    void ink_percent();
    void blank_pages_data();
    void blank_pages();
    void blank_pages_stop();
    void drawn_from_copy_data();
    void drawn_from_copy();
    void unbounded_pages_data();
    void unbounded_pages();
};

void TestRender::ink_percent_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::newRow("transparent") << filled({200, 300}, Qt::transparent) << 0.0 << 0.0;
    QTest::newRow("white") << filled({200, 300}, Qt::white) << 0.0 << 0.0;
    QTest::newRow("grey paper") << filled({200, 300}, QColor(200, 200, 200)) << 0.0 << 0.0;
    QTest::newRow("black") << filled({200, 300}, Qt::black) << 100.0 << 100.0;
    QImage square = filled({200, 300}, Qt::white);
    QPainter(&square).fillRect(QRect(50, 50, 60, 98), Qt::black);  // a tenth of the inner 192 × 288
    QTest::newRow("a tenth black") << square << 10.0 << 11.0;
    QImage faint = filled({200, 300}, Qt::white);
    QPainter(&faint).fillRect(QRect(50, 50, 60, 98), QColor(220, 220, 220));
    QTest::newRow("faint grey is no ink") << faint << 0.0 << 0.0;
    QImage shadow = filled({200, 300}, Qt::white);
    QPainter(&shadow).fillRect(QRect(0, 0, 3, 300), Qt::black);
    QTest::newRow("the edge is left out") << shadow << 0.0 << 0.0;
    QImage semi = filled({200, 300}, Qt::white);
    QPainter(&semi).fillRect(QRect(50, 50, 60, 98), QColor(0, 0, 0, 128));
    QTest::newRow("half transparent black is ink") << semi << 10.0 << 11.0;
}

void TestRender::ink_percent()
{
    QFETCH(QImage, image);
    QFETCH(double, low);
    QFETCH(double, high);
    const double ink = tovalin::core::ink_percent(image);
    QVERIFY2(ink >= low && ink <= high, qPrintable(QString::number(ink)));
}

void TestRender::blank_pages_data()
{
    QTest::addColumn<Sheet>("sheet");
    QTest::addColumn<bool>("blank");
    QTest::newRow("white") << Sheet::white << true;
    QTest::newRow("scanned blank sheet") << Sheet::scan << true;
    QTest::newRow("scanned, edge shadow") << Sheet::scan_shadow << true;
    QTest::newRow("scanned, dust") << Sheet::scan_dust << true;
    QTest::newRow("scanned, one line") << Sheet::scan_line << false;
    QTest::newRow("one line of text") << Sheet::line << false;
    QTest::newRow("one word") << Sheet::word << false;
    QTest::newRow("full page") << Sheet::text << false;
}

// Measured as the window and the command line measure it: blank sheets
// with a scanner's noise are below half the default threshold, and a page
// with one line or one word of text above twice it.
void TestRender::blank_pages()
{
    QFETCH(Sheet, sheet);
    QFETCH(bool, blank);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"page.pdf"_s);
    write_pages(path, {sheet});
    const std::vector<double> ink = page_ink(to_path(path));
    QCOMPARE(ink.size(), std::size_t(1));
    if (blank)
        QVERIFY2(ink[0] < BLANK_INK_PERCENT / 2, qPrintable(QString::number(ink[0])));
    else
        QVERIFY2(ink[0] > BLANK_INK_PERCENT * 2, qPrintable(QString::number(ink[0])));
}

// Progress after each page, with its number; asked to stop, it returns
// the pages measured so far.
void TestRender::blank_pages_stop()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"pages.pdf"_s);
    write_pages(path, {Sheet::text, Sheet::white, Sheet::line, Sheet::white});
    QList<QList<int>> reports;
    std::atomic<bool> stop{false};
    const std::vector<double> all = page_ink(to_path(path), {}, Progress([&](int done, int total, int page) {
        reports.append({done, total, page});
    }, &stop));
    QCOMPARE(all.size(), std::size_t(4));
    QVERIFY(all[0] > all[2] && all[2] > BLANK_INK_PERCENT && all[1] == 0 && all[3] == 0);
    QCOMPARE(reports, (QList<QList<int>>{{1, 4, 1}, {2, 4, 2}, {3, 4, 3}, {4, 4, 4}}));
    const std::vector<double> some = page_ink(to_path(path), {}, Progress([&](int done, int, int) {
        stop = done == 2;
    }, &stop));
    QCOMPARE(some.size(), std::size_t(2));
    // Asked before a long document is read through: nothing is measured,
    // and the stop is heard while its page tree is read.
    const QString tree = dir.filePath(u"tree.pdf"_s);
    {
        QFile f(tree);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(fixtures::pdf_bytes(600));
    }
    stop = true;
    QCOMPARE(page_ink(to_path(tree), {}, Progress([](int, int) {}, &stop)).size(), std::size_t(0));
}

void TestRender::drawn_from_copy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<int>("pages");
    QTest::newRow("no form: the file itself") << u"plain"_s << false << 2;
    QTest::newRow("check box: a copy") << u"check"_s << true << 1;
    QTest::newRow("text field: a copy") << u"text"_s << true << 1;
    QTest::newRow("refused file: the repaired copy") << u"headless"_s << true << 2;
}

// Thumbnails show forms as they are filled, and files that the PDF engine
// repairs, through a copy that lives as long as the renderer; a document
// that needs neither is drawn from the file itself, with nothing written.
void TestRender::drawn_from_copy()
{
    QFETCH(QString, kind);
    QFETCH(bool, copy);
    QFETCH(int, pages);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"doc.pdf"_s);
    if (kind == u"plain")
        fixtures::make_pdf(path, 2);
    else if (kind == u"headless")
        fixtures::write_bytes(to_path(path), fixtures::headless_pdf_bytes(2).toStdString());
    else
        fixtures::make_form_pdf(path, kind, fixtures::Stored::bare, true);
    const fixtures::OwnTempFolder temp;
    {
        PageRenderer renderer(to_path(path), {});
        QCOMPARE(renderer.drawn_from_copy(), copy);
        QCOMPARE(temp.left().isEmpty(), !copy);
        QCOMPARE(renderer.page_count(), pages);
        const QImage thumb = renderer.thumbnail(0, QSize(150, 200));
        QCOMPARE(thumb.size(), QSize(150, 200));
        if (kind != u"plain" && kind != u"headless") {
            const double ink = tovalin::core::ink_percent(thumb.copy(fixtures::page_pixels(fixtures::FIELD_RECT, 36)));
            QVERIFY2(ink > 2.0, qPrintable(QString::number(ink)));
        }
    }
    QCOMPARE(temp.left(), QStringList());
}

void TestRender::unbounded_pages_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");  // empty: drawn
    QTest::newRow("draws itself") << u"self"_s << u"doc.pdf: page 1: a form draws itself"_s;
    QTest::newRow("draws itself through the page") << u"inherited"_s << u"doc.pdf: page 1: a form draws itself"_s;
    QTest::newRow("an annotation that draws itself") << u"annotation"_s << u"doc.pdf: page 1: a form draws itself"_s;
    QTest::newRow("a trillion forms") << u"chain"_s
                                      << u"doc.pdf: page 1: its forms draw other forms more than 1000000 times"_s;
    QTest::newRow("59049 forms") << u"nested"_s << QString();
    QTest::newRow("a content stream that inflates too far")
        << u"inflating content"_s << u"doc.pdf: page 1: a content stream inflates past 256 MB"_s;
    QTest::newRow("a form that inflates too far")
        << u"inflating form"_s << u"doc.pdf: page 1: a content stream inflates past 256 MB"_s;
}

// Forms that draw themselves, or draw forms without practical end, and
// content that inflates to gigabytes are refused before the renderer sees
// them (it would draw them for hours, or hold gigabytes, deaf to a stop);
// deep but bounded forms are drawn.
void TestRender::unbounded_pages()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.path() + u"/doc.pdf"_s;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(fixtures::unbounded_pages_pdf(kind));
    }
    try {
        PageRenderer renderer(to_path(path), {});
        QVERIFY2(error.isEmpty(), "not refused");
        const QImage page = renderer.render(0, renderer.pixel_size(0, 72));
        QVERIFY(!page.isNull());
        // The innermost form's blue square shows.
        QCOMPARE(page.pixelColor(60, page.height() - 60), QColor(Qt::blue));
    } catch (const PdfProblem& e) {
        QVERIFY2(!error.isEmpty(), e.what());
        QCOMPARE(QString::fromLatin1(tovalin::core::name(e.code)), u"broken"_s);
        QCOMPARE(e.detail, error);
    }
    // Blank pages open the same way.
    if (!error.isEmpty())
        QVERIFY_THROWS_EXCEPTION(PdfProblem, page_ink(to_path(path)));
}

QTEST_MAIN(TestRender)
#include "tst_render.moc"
