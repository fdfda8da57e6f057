/*
 * Runs the conversion functions end to end under Qt Test: PDF pages to images, images to PDF, and
 * what is left when a job fails, is stopped or loses a worker process. A test builds its input
 * with the helpers at the top or the fixtures, calls the engine, then reads the result back with
 * QImage, qpdf or libvips and compares sizes, pixels, bytes, progress reports and folder contents.
 * Each slot ending in `_data` supplies the rows that the slot of the same name fetches. The
 * program also plays a second part: main first lets render_worker_main claim the command line, so
 * the same binary can be started as a drawing process. Worker settings and the crash hook are
 * process-wide state, therefore guard objects set them for one scope and initTestCase starts from
 * no workers.
 */
#include "core/convert/convert.h"
#include "failures.h"
#include "core/image/images.h"
#include "core/pdf/drawable.h"
#include "core/pdf/pdf.h"
#include "core/render/blank_pages.h"
#include "core/render/page_renderer.h"
#include "core/render/render_workers.h"
#include "failures.h"
#include "fixtures.h"
#include "i18n.h"
#include "form_fixtures.h"
#include "report.h"

#include <QDir>
#include <QSet>
#include <QGuiApplication>
#include <atomic>
#include <mutex>
#include <QFile>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

#include <QPdfDocument>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

using namespace Qt::StringLiterals;
using namespace tovalin::core;

namespace {

using fixtures::encrypt;
using fixtures::make_pdf;
using fixtures::names;
using fixtures::render;

// A file that cannot be opened gives the same empty array as an empty file. load_failures counts
// on it: its source that does not exist compares equal before and after the call.
QByteArray bytes_of(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A w × h image of one colour (RGBA when alpha < 255), saved by file extension.
void make_image(const QString& path, int w, int h, std::vector<double> colour, int orientation = 0)
{
    // The number of colour values sets the number of bands: three give RGB, four give RGBA, as
    // transparency_on_white asks with {255, 0, 0, 0}.
    vips::VImage img = vips::VImage::black(w, h, vips::VImage::option()->set("bands", int(colour.size()))).new_from_image(colour);
    // black() yields plain bands with no colour meaning; tagged as sRGB, the savers take the
    // values as red, green, blue and, if there is a fourth, alpha.
    img = img.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Zero writes no tag at all, which readers take as upright.
    if (orientation) {
        // libvips may share one image between several handles, so metadata is changed on a copy of
        // its own.
        img = img.copy();
        img.set(VIPS_META_ORIENTATION, orientation);
    }
    // libvips computes lazily: the pixels are made only here, and a failure to make or save them
    // is thrown as an exception.
    img.write_to_file(path.toUtf8().constData());
}

// What pages_of reads back from one page. The image fields stay empty on a page without an image;
// where a page has several, the last one visited stands.
struct PageInfo
{
    // The third and fourth numbers of the media box, which are width and height only because the
    // boxes read here start at 0, 0.
    QSizeF points;
    // The unparsed PDF name, slash included, such as "/DCTDecode".
    std::string image_filter;
    // The stream as stored, with no filter undone; behind /DCTDecode these are the bytes of a
    // whole JPEG file.
    std::string image_bytes;
};

// Lists the pages in document order. The image data is taken raw rather than decoded, so that
// jpeg_kept_as_is can compare it with the source file byte for byte. A PDF that qpdf cannot open
// throws out of here and fails the calling test.
std::vector<PageInfo> pages_of(const QString& pdf_path)
{
    QPDF pdf;
    pdf.processFile(pdf_path.toUtf8().constData());
    std::vector<PageInfo> out;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        PageInfo info;
        auto box = page.getObjectHandle().getKey("/MediaBox");
        info.points = QSizeF(box.getArrayItem(2).getNumericValue(), box.getArrayItem(3).getNumericValue());
        for (auto& [name, image] : page.getImages()) {
            info.image_filter = image.getDict().getKey("/Filter").unparse();
            // The size is asked first, so that a stream of no bytes gives an empty string without
            // its buffer being read.
            info.image_bytes = image.getRawStreamData()->getSize() ? std::string(reinterpret_cast<const char*>(image.getRawStreamData()->getBuffer()), image.getRawStreamData()->getSize()) : std::string();
        }
        out.push_back(info);
    }
    return out;
}

// A one-page PDF of 300 × 400 points whose page paints nothing (no
// background) and carries a red square annotation with an appearance
// stream over (100, 100)-(200, 200) in page space.
void make_annotated_pdf(const QString& path)
{
    // Has to outlive `pdf`: qpdf reads objects from the caller's memory when they are needed, up
    // to the final write, and does not copy the buffer.
    const QByteArray plain = fixtures::pdf_bytes(1);
    QPDF pdf;
    pdf.processMemoryFile("plain", plain.constData(), size_t(plain.size()));
    // Drawn in the appearance's own space, starting at 0, 0; the annotation's rectangle decides
    // where it lands on the page.
    QPDFObjectHandle appearance = pdf.newStream("1 0 0 rg 0 0 100 100 re f");
    // The handle refers to the stream's own dictionary, so the keys set through it end up on the
    // stream.
    QPDFObjectHandle ap_dict = appearance.getDict();
    ap_dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    ap_dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    // As large as the annotation's /Rect (100 by 100), so the square is only moved to (100, 100)
    // and not scaled.
    ap_dict.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 100]"));
    // Made an indirect object so that the page's /Annots array can refer to it; the handle still
    // allows /AP to be added afterwards.
    QPDFObjectHandle annot = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /C [1 0 0] /IC [1 0 0] /F 4 >>"));
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", appearance);
    annot.replaceKey("/AP", ap);
    QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().front().getObjectHandle();
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    annots.appendItem(annot);
    page.replaceKey("/Annots", annots);
    const QByteArray name = path.toUtf8();
    QPDFWriter w(pdf, name.constData());
    w.write();
}

// Pages drawn by `count` worker processes while it lives (this test
// program serves as the worker, see main), in this process again after.
class Workers
{
public:
    // The program is set before the count, and the destructor takes them back in the opposite
    // order, so that within the guard's life no workers are asked for without a program to start.
    explicit Workers(int count)
    {
        set_render_worker_program(QCoreApplication::applicationFilePath());
        set_render_workers(count);
    }
    // Goes back to fixed values, not to those found on construction. Two of these guards must
    // therefore not overlap: the first to end would switch the workers off for the other.
    ~Workers()
    {
        set_render_workers(0);
        set_render_worker_program({});
    }
    // A copy would reset the process-wide settings when it ended, while the first guard was still
    // in use.
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
};

// The worker processes of this program that exist (running, or ended and
// not yet waited for). Empty where processes cannot be listed.
QStringList own_workers()
{
    // Goes through /proc and keeps the processes whose parent is this program and whose command
    // line holds the worker argument. On other systems the list stays empty, so a comparison with
    // an empty list passes there without proving anything.
    QStringList found;
#ifdef Q_OS_LINUX
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(u"/proc/"_s + pid + u"/stat"_s);
        // /proc also holds directories that are not processes, and a process may end between the
        // listing and this open; both are passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // For "12 (my test) S 7 ..." the cut after the last ')' plus two characters leaves "S 7
        // ...": fields[0] is the state and fields[1] the parent's id. Searching from the end also
        // copes with a ')' inside the name.
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid ..."; the name may hold spaces.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[1] != self)
            continue;
        QFile cmdline(u"/proc/"_s + pid + u"/cmdline"_s);
        // A process that has ended but was not waited for has an empty command line, so it can
        // only be told by its state Z. Any such child is listed, since its arguments can no longer
        // be read.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(RENDER_WORKER_ARG))
            found << pid;
        else if (fields[0] == "Z")
            found << pid + u" (ended, not waited for)"_s;
    }
#endif
    return found;
}

// The crash hook of the worker, set while it lives.
class CrashOnPage
{
public:
    // Sets an environment variable, which a process inherits at its start by default. A worker
    // started before this guard exists does not see the page number, and the change here does not
    // reach it later.
    explicit CrashOnPage(int page) { qputenv(NAME, QByteArray::number(page)); }
    ~CrashOnPage() { qunsetenv(NAME); }
    // Not copyable for the same reason as Workers: the end of a copy would unset the variable too
    // early.
    CrashOnPage(const CrashOnPage&) = delete;
    CrashOnPage& operator=(const CrashOnPage&) = delete;

private:
    static constexpr char NAME[] = "TOVALIN_RENDER_WORKER_CRASH_PAGE";
};

}  // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared
// here, after initTestCase. Tests that write files each use a temporary folder of their own, so
// none needs the files of another. A new test with rows needs both slots declared, the data slot
// under the test's name plus `_data`.
class TestConvert : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Has to come before the other slots, because make_image and the picture tests use
        // libvips.
        init_images("tst_convert");
        // main() made this program a worker; the tests below that want
        // workers say so, the others draw in this process.
        set_render_workers(0);
        // Messages are compared word for word in English, for instance in worker_dies_on_a_page,
        // so the language cannot be left to the system's setting.
        tovalin::set_lang("en");
    }
    void workers_draw_as_this_process_data();
    void workers_draw_as_this_process();
    void worker_dies_on_a_page_data();
    void worker_dies_on_a_page();
    void stop_while_workers_draw_data();
    void stop_while_workers_draw();
    void worker_count_data();
    void worker_count();
    void stop_between_units_data();
    void stop_between_units();
    void render_pages_data();
    void render_pages();
    void jpg_blank_page_is_white();
    void drawn_page_on_white_data();
    void drawn_page_on_white();
    void annotation_drawn_on_white_data();
    void annotation_drawn_on_white();
    void load_failures_data();
    void load_failures();
    void form_fields_drawn_data();
    void form_fields_drawn();
    void huge_appearance_not_decoded_data();
    void huge_appearance_not_decoded();
    void images_to_pdf_pages_data();
    void images_to_pdf_pages();
    void a4_placement_data();
    void a4_placement();
    void jpeg_kept_as_is();
    void a4_jpeg_reduced_data();
    void a4_jpeg_reduced();
    void orientation_drawn_data();
    void orientation_drawn();
    void transparency_on_white();
    void lossless_page_predicted();
    void bad_image_leaves_nothing();
    void damaged_pictures_left_out();
};

// File names are the source's stem and the page number in at least three digits. Pixel sizes are
// points × dpi / 72, times the page's unit, rounded up.
void TestConvert::render_pages_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<QSizeF>("points");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<QString>("format");
    QTest::addColumn<double>("unit");  // the pages' /UserUnit
    // An empty spec asks for every page. At 72 dpi a point is a pixel, so 300 × 400 points give
    // 300 × 400 pixels.
    QTest::newRow("all pages at 72 dpi") << 3 << QSizeF(300, 400) << 72 << u""_s
                                         << QStringList{u"report_001.png"_s, u"report_002.png"_s, u"report_003.png"_s}
                                         << QSize(300, 400) << u"png"_s << 1.0;
    // The second drawing of a page gets " (1)" added to its name instead of replacing the first.
    QTest::newRow("a page twice") << 3 << QSizeF(300, 400) << 72 << u"2,2"_s
                                  << QStringList{u"report_002.png"_s, u"report_002 (1).png"_s} << QSize(300, 400)
                                  << u"png"_s << 1.0;
    // 36 dpi halves the size: 300 × 36 / 72 = 150 and 400 × 36 / 72 = 200. The number in the name
    // is that of the page in the document, not of its place in the request.
    QTest::newRow("page ten") << 12 << QSizeF(300, 400) << 36 << u"10"_s << QStringList{u"report_010.png"_s}
                              << QSize(150, 200) << u"png"_s << 1.0;
    // Every pixel a side touches counts, as other renderers count them:
    // 1239.6 × 1754.2 pixels are 1240 × 1755, and ISO A4 (595.28 × 841.89
    // points) at 150 dpi 1241 × 1754.
    QTest::newRow("595 x 842 at 150 dpi") << 1 << QSizeF(595, 842) << 150 << u"1"_s
                                          << QStringList{u"report_001.png"_s} << QSize(1240, 1755) << u"png"_s << 1.0;
    QTest::newRow("A4 at 150 dpi") << 1 << QSizeF(595.276, 841.89) << 150 << u"1"_s
                                   << QStringList{u"report_001.png"_s} << QSize(1241, 1754) << u"png"_s << 1.0;
    // 595.276 × 300 / 72 = 2480.3, which gives 2481, and 841.89 × 300 / 72 = 3507.9, which gives
    // 3508.
    QTest::newRow("A4 at 300 dpi") << 1 << QSizeF(595.276, 841.89) << 300 << u"1"_s
                                   << QStringList{u"report_001.png"_s} << QSize(2481, 3508) << u"png"_s << 1.0;
    // 300 × 200 / 72 = 833.3 and 400 × 200 / 72 = 1111.1, both rounded up to 834 and 1112.
    QTest::newRow("JPG at 200 dpi") << 2 << QSizeF(300, 400) << 200 << u""_s
                                    << QStringList{u"report_001.jpg"_s, u"report_002.jpg"_s} << QSize(834, 1112)
                                    << u"jpg"_s << 1.0;
    // A page whose unit is two points is twice the size on paper.
    QTest::newRow("user unit 2") << 1 << QSizeF(612, 792) << 100 << u""_s << QStringList{u"report_001.png"_s}
                                 << QSize(1700, 2200) << u"png"_s << 2.0;
}

void TestConvert::render_pages()
{
    QFETCH(int, pages);
    QFETCH(QSizeF, points);
    QFETCH(int, dpi);
    QFETCH(QString, spec);
    QFETCH(QStringList, files);
    QFETCH(QSize, pixels);
    QFETCH(QString, format);
    QFETCH(double, unit);

    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    make_pdf(src, pages, points.width(), points.height());
    // Qt's writer gives pages whole points: other sizes and units are set
    // afterwards.
    if (unit != 1.0 || QSizeF(points.toSize()) != points) {
        // qpdf still reads from its input while it writes the result, so the source is moved aside
        // and the changed document written under the first name.
        const QString plain = src + u".plain"_s;
        QVERIFY(QFile::rename(src, plain));
        QPDF pdf;
        pdf.processFile(plain.toUtf8().constData());
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            QPDFObjectHandle::Rectangle box(0, 0, points.width(), points.height());
            page.getObjectHandle().replaceKey("/MediaBox", QPDFObjectHandle::newFromRectangle(box));
            // A viewer shows the crop box where there is one; a box left from the whole-point size
            // would override the media box just set.
            page.getObjectHandle().removeKey("/CropBox");
            if (unit != 1.0)
                page.getObjectHandle().replaceKey("/UserUnit", QPDFObjectHandle::newReal(unit, 1));
        }
        const QByteArray name = src.toUtf8();  // QPDFWriter keeps the pointer
        QPDFWriter w(pdf, name.constData());
        w.write();
        QFile::remove(plain);
    }
    // Taken after the size and unit are in place, so that the comparison at the end concerns the
    // engine alone: the source must only be read.
    const QByteArray before = bytes_of(src);

    QList<QPair<int, int>> reports;
    // Nothing here makes the output folder; the engine has to create it. The empty argument is the
    // password.
    const auto out = pdf_to_images(to_path(src), to_path(dir.path() + u"/report_images"_s), format, dpi, spec, {},
                                   [&](int a, int b) { reports << qMakePair(a, b); });
    QCOMPARE(names(out), files);
    for (const auto& p : out) {
        QCOMPARE(p.parent_path(), to_path(dir.path() + u"/report_images"_s));
        const QImage image(to_qstring(p));
        QCOMPARE(image.size(), pixels);
        // The header says the resolution it was drawn at (PNG in whole
        // pixels a metre, JPEG in whole pixels a centimetre).
        const double per_metre = dpi / 0.0254;
        // A JPEG stores whole pixels a centimetre, so rounding may be off by half a pixel a
        // centimetre, which is 50 a metre. At 200 dpi, 78.74 becomes 79: 7900 against 7874, off by
        // 26.
        QVERIFY2(std::abs(image.dotsPerMeterX() - per_metre) <= 50, qPrintable(QString::number(image.dotsPerMeterX())));
        QVERIFY2(std::abs(image.dotsPerMeterY() - per_metre) <= 50, qPrintable(QString::number(image.dotsPerMeterY())));
    }
    // One report a file, as (1, n), (2, n) up to (n, n).
    QCOMPARE(reports.size(), files.size());
    for (int k = 0; k < reports.size(); ++k)
        QCOMPARE(reports[k], qMakePair(k + 1, int(files.size())));
    QCOMPARE(bytes_of(src), before);
    // Nothing but the outputs in the folder: no temporary files left.
    QCOMPARE(QDir(dir.path() + u"/report_images"_s).entryList(QDir::Files | QDir::Hidden).size(), files.size());
}

// JPEG has no transparency, so pixels the page never painted would come out black if they were
// saved as the renderer leaves them. The default test page of 300 × 400 points is drawn at one
// pixel a point.
void TestConvert::jpg_blank_page_is_white()
{
    QTemporaryDir dir;
    make_pdf(dir.path() + u"/blank.pdf"_s, 1);
    const auto out = pdf_to_images(to_path(dir.path() + u"/blank.pdf"_s), to_path(dir.path()), u"jpg"_s, 72);
    QCOMPARE(names(out), QStringList{u"blank_001.jpg"_s});
    const QImage img(to_qstring(out.front()));
    QCOMPARE(img.size(), QSize(300, 400));
    // The centre and both bottom corners, where a row or column only partly covered would show.
    // The limit of 245 instead of 255 leaves room for JPEG's losses.
    for (const QPoint p : {QPoint(150, 200), QPoint(299, 399), QPoint(0, 399)})
        QVERIFY2(qGray(img.pixel(p)) > 245, qPrintable(u"pixel %1,%2 is %3"_s.arg(p.x()).arg(p.y()).arg(qGray(img.pixel(p)))));
}

void TestConvert::drawn_page_on_white_data()
{
    // What the renderer hands over: un-premultiplied pixels, every one
    // `fill` but the last, and what the encoded page holds there.
    QTest::addColumn<QRgb>("fill");
    QTest::addColumn<QRgb>("last");
    // Whether the PNG is expected to hold one grey channel instead of three colours.
    QTest::addColumn<bool>("grey");
    QTest::addColumn<QRgb>("fill_out");
    QTest::addColumn<QRgb>("last_out");
    const QRgb clear = qRgba(0, 0, 0, 0);
    const QRgb white = qRgb(255, 255, 255);
    QTest::newRow("nothing painted: white, grey") << clear << clear << true << white << white;
    // Over white a channel becomes (c × a + 255 × (255 − a)) / 255. For black at alpha 128 only
    // the white share is left: 127.
    QTest::newRow("half-covered black rounds down") << qRgba(0, 0, 0, 128) << clear << true << qRgb(127, 127, 127) << white;
    // (100 × 51 + 255 × 204) / 255 = 20 + 204 = 224, the same in each channel, so the page may
    // still be grey. The opaque last pixel keeps its 7.
    QTest::newRow("translucent neutral stays grey") << qRgba(100, 100, 100, 51) << qRgba(7, 7, 7, 255) << true
                                                     << qRgb(224, 224, 224) << qRgb(7, 7, 7);
    QTest::newRow("opaque colour kept exactly") << qRgba(10, 200, 30, 255) << clear << false << qRgb(10, 200, 30) << white;
    // Red is full in both the paint and the paper and stays 255; green and blue get only the
    // paper's 127.
    QTest::newRow("half-covered red") << qRgba(255, 0, 0, 128) << clear << false << qRgb(255, 127, 127) << white;
    // Grey is right only if each pixel has three equal channels. A blue of 91 beside 90 in the
    // very last pixel must be enough for colour, so a scan that stops early fails this row.
    QTest::newRow("one coloured pixel, last of all, makes the page colour")
        << qRgba(90, 90, 90, 255) << qRgba(90, 90, 91, 255) << false << qRgb(90, 90, 90) << qRgb(90, 90, 91);
}

// Hands a made-up picture straight to the encoder, with no PDF involved, so that single pixel
// values can be set and checked exactly.
void TestConvert::drawn_page_on_white()
{
    QFETCH(QRgb, fill);
    QFETCH(QRgb, last);
    QFETCH(bool, grey);
    QFETCH(QRgb, fill_out);
    QFETCH(QRgb, last_out);
    // An odd width, so that packed rows do not fall on word boundaries.
    QImage drawn(7, 3, QImage::Format_ARGB32);
    drawn.fill(fill);
    // Columns run from 0 to 6 and rows from 0 to 2, which makes this the last pixel in scan order.
    drawn.setPixel(6, 2, last);
    // With false as the second argument the result is expected to be a PNG, which loses nothing,
    // so the comparisons below can be exact.
    const std::string png = encode_rendered(drawn, false, 150);
    const QImage out = QImage::fromData(QByteArray::fromStdString(png), "PNG");
    QCOMPARE(out.size(), QSize(7, 3));
    // Checked in both directions: a colour page stored as grey fails, and so does a neutral page
    // stored in colour.
    QCOMPARE(out.format() == QImage::Format_Grayscale8, grey);
    // pixel() reports full alpha for an image without an alpha channel, which is why the expected
    // values are built with qRgb.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            QCOMPARE(out.pixel(x, y), x == 6 && y == 2 ? last_out : fill_out);
}

void TestConvert::annotation_drawn_on_white_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("png") << u"png"_s;
    QTest::newRow("jpg") << u"jpg"_s;
}

void TestConvert::annotation_drawn_on_white()
{
    // A page is paper: the annotation is drawn, and where the page paints
    // nothing the image is opaque white, in either format.
    QFETCH(QString, format);
    QTemporaryDir dir;
    make_annotated_pdf(dir.path() + u"/note.pdf"_s);
    const auto out = pdf_to_images(to_path(dir.path() + u"/note.pdf"_s), to_path(dir.path() + u"/out"_s), format, 72);
    QCOMPARE(names(out), QStringList{u"note_001."_s + format});
    const QImage img(to_qstring(out.front()));
    QCOMPARE(img.size(), QSize(300, 400));
    // Page space runs up from the bottom: the square covers rows 200-300.
    const QRgb inside = img.pixel(150, 250);
    // The limits are loose enough for the small colour shifts of the JPEG row.
    QVERIFY2(qRed(inside) > 200 && qGreen(inside) < 60 && qBlue(inside) < 60,
             qPrintable(u"inside the annotation: %1"_s.arg(inside, 8, 16)));
    // (150, 100) is in the square's columns but above it. Were the page drawn upside down, the
    // square would cover rows 100 to 200 and take in this point.
    for (const QPoint p : {QPoint(0, 0), QPoint(299, 399), QPoint(150, 100)}) {
        const QRgb c = img.pixel(p);
        // Alpha is part of the check: a PNG pixel that is white but see-through would otherwise
        // pass.
        QVERIFY2(qAlpha(c) == 255 && qRed(c) > 245 && qGreen(c) > 245 && qBlue(c) > 245,
                 qPrintable(u"pixel %1,%2 is %3"_s.arg(p.x()).arg(p.y()).arg(c, 8, 16)));
    }
}

// `kind` selects how load_failures builds the source. `detail` is compared with the detail field
// of a PdfProblem, but with the whole message of a FileProblem, as in the row for a file that does
// not exist.
void TestConvert::load_failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("code");  // "" for success
    QTest::addColumn<QString>("detail");
    QTest::newRow("no password") << u"locked"_s << u""_s << u"password"_s << u"report.pdf"_s;
    QTest::newRow("wrong password") << u"locked"_s << u"nope"_s << u"password"_s << u"report.pdf"_s;
    QTest::newRow("right password") << u"locked"_s << u"user-pw"_s << u""_s << u""_s;
    // Refused by the PDF engine before the renderer sees it, in the
    // engine's words.
    QTest::newRow("text named .pdf") << u"text"_s << u""_s << u"broken"_s
                                     << u"report.pdf: unable to find trailer dictionary while recovering damaged file"_s;
    QTest::newRow("missing file") << u"missing"_s << u""_s << u"unreadable"_s << u"report.pdf: No such file or directory"_s;
    // The source has two pages and page 5 is asked for; the detail is the part of the request that
    // does not fit.
    QTest::newRow("bad range") << u"plain"_s << u""_s << u"range"_s << u"5"_s;
    // Qt Pdf refuses a file without its header line; the PDF engine
    // recovers it, and its copy is drawn.
    QTest::newRow("header missing") << u"headless"_s << u""_s << u""_s << u""_s;
}

void TestConvert::load_failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, password);
    QFETCH(QString, code);
    QFETCH(QString, detail);

    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    // The kind "missing" matches none of the branches, so no file is written at `src`.
    if (kind == u"text") {
        QFile f(src);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Just some text, not a PDF.\n");
    } else if (kind == u"locked") {
        make_pdf(dir.path() + u"/plain.pdf"_s, 2);
        encrypt(dir.path() + u"/plain.pdf"_s, src, "user-pw");
    } else if (kind == u"plain") {
        make_pdf(src, 2);
    } else if (kind == u"headless") {
        fixtures::write_bytes(to_path(src), fixtures::headless_pdf_bytes(2).toStdString());
        // Makes sure of the row's premise: Qt Pdf itself refuses this file. If it came to accept
        // it, a successful run would no longer show that a recovered copy was drawn.
        QCOMPARE(QPdfDocument().load(src), QPdfDocument::Error::InvalidFileFormat);
    }
    const QByteArray before = bytes_of(src);
    const fs::path out = to_path(dir.path() + u"/out"_s);
    const fixtures::OwnTempFolder temp;
    try {
        const auto files = pdf_to_images(to_path(src), out, u"png"_s, 36, kind == u"plain" ? u"5"_s : QString(), password);
        // Getting here means nothing was thrown, which is right only for rows with an empty code.
        QVERIFY2(code.isEmpty(), "no error raised");
        QCOMPARE(names(files), (QStringList{u"report_001.png"_s, u"report_002.png"_s}));
        for (const fs::path& file : files)
            QCOMPARE(QImage(to_qstring(file)).size(), QSize(150, 200));
    } catch (const PdfProblem& p) {
        QCOMPARE(QString::fromLatin1(tovalin::core::name(p.code)), code);
        QCOMPARE(p.detail, detail);
        // The output folder may already have been made when the problem came to light, but nothing
        // may be in it. For a source that cannot be read at all, the check below is stricter: no
        // folder.
        QVERIFY(!fs::exists(out) || fs::is_empty(out));
    } catch (const FileProblem& p) {
        // Not a damaged file: one the system would not let us read.
        QCOMPARE(QString::fromLatin1(tovalin::core::name(p.code)), code);
        QCOMPARE(p.message(), detail);
        QVERIFY(!fs::exists(out));
    }
    QCOMPARE(bytes_of(src), before);
    // Reached after success and after failure alike, so a copy made for drawing has to be removed
    // on both paths.
    QCOMPARE(temp.left(), QStringList());
}

// The rows pair a kind of field with the state of its stored appearance: as saved, absent, or out
// of date against the field's value. In the last two states the stored drawing cannot supply the
// right picture.
void TestConvert::form_fields_drawn_data()
{
    using fixtures::Stored;
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Stored>("stored");
    QTest::newRow("check box as saved") << u"check"_s << Stored::drawn;
    QTest::newRow("check box without a state") << u"check"_s << Stored::bare;
    QTest::newRow("check box, state out of date") << u"check"_s << Stored::stale;
    QTest::newRow("radio button as saved") << u"radio"_s << Stored::drawn;
    QTest::newRow("radio button without a state") << u"radio"_s << Stored::bare;
    QTest::newRow("text as saved") << u"text"_s << Stored::drawn;
    QTest::newRow("text without an appearance") << u"text"_s << Stored::bare;
    QTest::newRow("text, appearance out of date") << u"text"_s << Stored::stale;
    QTest::newRow("combo box without an appearance") << u"combo"_s << Stored::bare;
    QTest::newRow("combo box, appearance out of date") << u"combo"_s << Stored::stale;
    QTest::newRow("text, huge appearance out of date") << u"text"_s << Stored::stale_huge;
    QTest::newRow("combo box, huge appearance out of date") << u"combo"_s << Stored::stale_huge;
}

void TestConvert::form_fields_drawn()
{
    // A field is drawn as it is filled in: the ink in its rectangle is the
    // value's, and the same field left empty has none. Other annotations
    // stay drawn, the source does not change, and the copy drawn from goes.
    QFETCH(QString, kind);
    QFETCH(fixtures::Stored, stored);
    QTemporaryDir dir;
    const fixtures::OwnTempFolder temp;
    // Indexed by `filled`: ink[0] is the empty field, ink[1] the filled one.
    double ink[2] = {};
    for (const bool filled : {false, true}) {
        // Both runs write to the same output folder; the different stems keep their images apart.
        const QString src = dir.path() + (filled ? u"/filled.pdf"_s : u"/empty.pdf"_s);
        fixtures::make_form_pdf(src, kind, stored, filled);
        const QByteArray before = bytes_of(src);
        const auto out = pdf_to_images(to_path(src), to_path(dir.path() + u"/out"_s), u"png"_s, 72);
        QCOMPARE(out.size(), std::size_t(1));
        const QImage page(to_qstring(out.front()));
        QCOMPARE(page.size(), QSize(300, 400));
        // The share of ink is measured only inside the field's rectangle, turned from page space
        // into pixels at the same 72 dpi as the drawing.
        ink[filled] = ink_percent(page.copy(fixtures::page_pixels(fixtures::FIELD_RECT, 72)));
        // The page also carries a red square annotation. Its centre shows that redrawing the
        // fields did not drop the other annotations.
        const QRgb square = page.pixel(fixtures::page_pixels(fixtures::SQUARE_RECT, 72).center());
        QVERIFY2(qRed(square) > 200 && qGreen(square) < 60, qPrintable(u"square: %1"_s.arg(square, 8, 16)));
        QCOMPARE(bytes_of(src), before);
    }
    // The gap between 0.5 and 2 percent is deliberate room: a few stray pixels are neither a value
    // nor a failure of the empty field.
    QVERIFY2(ink[true] > 2.0, qPrintable(u"filled: %1 %"_s.arg(ink[true])));
    QVERIFY2(ink[false] < 0.5, qPrintable(u"empty: %1 %"_s.arg(ink[false])));
    QCOMPARE(temp.left(), QStringList());
}

void TestConvert::huge_appearance_not_decoded_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("text") << u"text"_s;
    QTest::newRow("combo box") << u"combo"_s;
}

// An out-of-date appearance that inflates to many megabytes is never
// decoded: the copy drawn from holds the value drawn anew (what
// form_fields_drawn sees), not the padding. The copy's streams are written
// as they are, so an appearance decoded to have the value drawn into it
// would stand in it whole.
void TestConvert::huge_appearance_not_decoded()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString src = dir.path() + u"/huge.pdf"_s;
    fixtures::make_form_pdf(src, kind, fixtures::Stored::stale_huge, true);
    // Checks the premise: the padding is small as stored. Otherwise the same limit on the copy
    // would say nothing about decoding.
    QVERIFY(QFileInfo(src).size() < 1024 * 1024);
    // Makes only the copy that drawing would start from. The returned path is measured, and the
    // empty argument is the password.
    const fs::path copy = write_drawable_copy(to_path(src), {}, to_path(dir.path() + u"/copy.pdf"_s));
    const auto size = fs::file_size(copy);
    QVERIFY2(size < 1024 * 1024, qPrintable(QString::number(size)));
}

void TestConvert::images_to_pdf_pages_data()
{
    QTest::addColumn<QStringList>("images");  // "name:w:h[:orientation]"
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QList<QSizeF>>("points");
    // The fit layout gives each picture its own page at 150 pixels an inch, so a pixel is 72 / 150
    // = 0.48 points and 300 pixels are 144 points.
    QTest::newRow("fit, 300 x 300") << QStringList{u"a.png:300:300"_s} << u"fit"_s << QList<QSizeF>{QSizeF(144, 144)};
    // The sheet is 1240 × 1754 pixels at 150 dpi: 1240 × 0.48 = 595.2 and 1754 × 0.48 = 841.92
    // points. It stays the same whatever the size of the picture.
    QTest::newRow("a4, three portrait photos")
        << QStringList{u"a.jpg:300:400"_s, u"b.jpg:600:900"_s, u"c.png:30:40"_s} << u"a4"_s
        << QList<QSizeF>{QSizeF(595.2, 841.92), QSizeF(595.2, 841.92), QSizeF(595.2, 841.92)};
    // A picture wider than high turns the sheet on its side, even one far smaller than the sheet.
    QTest::newRow("a4, landscape sheet") << QStringList{u"w.png:100:50"_s} << u"a4"_s << QList<QSizeF>{QSizeF(841.92, 595.2)};
    // Orientation 6 is a quarter turn, so the stored 200 × 100 pixels show as 100 × 200 and the
    // page is 48 × 96 points.
    QTest::newRow("orientation honoured") << QStringList{u"r.jpg:200:100:6"_s} << u"fit"_s << QList<QSizeF>{QSizeF(48, 96)};
    // 150 × 0.48 = 72 and 75 × 0.48 = 36, the size that fit would give. The row also takes a WebP
    // source through the engine.
    QTest::newRow("unknown layout is fit") << QStringList{u"a.webp:150:75"_s} << u"letter"_s << QList<QSizeF>{QSizeF(72, 36)};
    // Prepared on several workers at once: the pages still follow the list.
    QStringList many;
    QList<QSizeF> many_points;
    // Each picture has a width of its own, so two pages that changed places would show. For i = 1
    // the picture is 30 × 270 pixels and the page 14.4 × 129.6 points; for i = 9 it is 270 × 30.
    for (int i = 1; i <= 9; ++i) {
        many << u"p%1.png:%2:%3"_s.arg(i).arg(30 * i).arg(300 - 30 * i);
        many_points << QSizeF(14.4 * i, 144 - 14.4 * i);
    }
    QTest::newRow("fit, nine pictures in list order") << many << u"fit"_s << many_points;
}

void TestConvert::images_to_pdf_pages()
{
    QFETCH(QStringList, images);
    QFETCH(QString, layout);
    QFETCH(QList<QSizeF>, points);
    QTemporaryDir dir;
    std::vector<fs::path> paths;
    // Splits "name:w:h" with an optional fourth part; without it, orientation 0 leaves the file
    // untagged. The extension in the name decides the format.
    for (const QString& spec : images) {
        const QStringList f = spec.split(u':');
        const QString path = dir.path() + u'/' + f[0];
        make_image(path, f[1].toInt(), f[2].toInt(), {200, 40, 40}, f.size() > 3 ? f[3].toInt() : 0);
        paths.push_back(to_path(path));
    }
    // Keeps the first number of each report. The total is checked inside the callback, where a
    // failed QCOMPARE marks the test as failed but leaves only the lambda.
    QList<int> reports;
    const fs::path out = images_to_pdf(paths, to_path(dir.path() + u"/out/images.pdf"_s), layout,
                                       [&](int a, int b) { reports << a; QCOMPARE(b, int(images.size())); });
    QCOMPARE(to_qstring(out), dir.path() + u"/out/images.pdf"_s);
    const auto pages = pages_of(to_qstring(out));
    QCOMPARE(int(pages.size()), int(points.size()));
    for (size_t i = 0; i < pages.size(); ++i) {
        QVERIFY2(qAbs(pages[i].points.width() - points[i].width()) < 0.01, qPrintable(QString::number(pages[i].points.width())));
        QVERIFY2(qAbs(pages[i].points.height() - points[i].height()) < 0.01, qPrintable(QString::number(pages[i].points.height())));
    }
    // Asks for one report a picture, the last with the full count; the numbers between are not
    // checked here.
    QCOMPARE(reports.size(), images.size());
    QCOMPARE(reports.last(), int(images.size()));
}

// Both pictures are wide, so the sheet is 1754 × 1240. The small one leaves (1754 − 100) / 2 = 827
// columns and (1240 − 50) / 2 = 595 rows before it. The large one leaves 1240 − 877 = 363 rows, of
// which 181 go above.
void TestConvert::a4_placement_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("placed");  // on the 150-dpi sheet
    // Larger than the landscape sheet: scaled by 0.5847 to 1754 × 877, at
    // (0, 181).
    QTest::newRow("large, scaled to fit") << QSize(3000, 1500) << QRect(0, 181, 1754, 877);
    // Smaller: placed at its own size, centred, never enlarged.
    QTest::newRow("small, its own size") << QSize(100, 50) << QRect(827, 595, 100, 50);
}

void TestConvert::a4_placement()
{
    QFETCH(QSize, picture);
    QFETCH(QRect, placed);
    QTemporaryDir dir;
    make_image(dir.path() + u"/w.png"_s, picture.width(), picture.height(), {0, 0, 255});
    const fs::path out = images_to_pdf({to_path(dir.path() + u"/w.png"_s)}, to_path(dir.path() + u"/a4.pdf"_s), u"a4"_s);
    const QImage page = render(out);
    // At this size a pixel of the drawn page is a pixel of the 150-dpi sheet, so the coordinates
    // of `placed` can be used as they are.
    QCOMPARE(page.size(), QSize(1754, 1240));
    const auto blue = [&](int x, int y) { return qBlue(page.pixel(x, y)) > 200 && qRed(page.pixel(x, y)) < 60; };
    const auto white = [&](int x, int y) { return qGray(page.pixel(x, y)) > 240; };
    const QPoint centre = placed.center();
    // Two pixels in from each edge of the picture, two out.
    QVERIFY(blue(centre.x(), placed.top() + 2));
    // bottom() and right() of a QRect are the last pixels inside it: 181 + 877 − 1 = 1057 for the
    // large picture. That is why the points outside are taken at + 3 on these sides and at − 2 on
    // the others.
    QVERIFY(blue(centre.x(), placed.bottom() - 2));
    QVERIFY(blue(placed.left() + 2, centre.y()));
    QVERIFY(blue(placed.right() - 2, centre.y()));
    if (placed.top() >= 2) {
        QVERIFY(white(centre.x(), placed.top() - 2));
        QVERIFY(white(centre.x(), placed.bottom() + 3));
    }
    // The large picture starts at column 0 and fills the width, so it has no margin to sample; a
    // negative column would lie outside the image.
    if (placed.left() >= 2) {
        QVERIFY(white(placed.left() - 2, centre.y()));
        QVERIFY(white(placed.right() + 3, centre.y()));
    }
}

// A JPEG is already in a form that PDF can hold, so its bytes must go in untouched; equality with
// the source file rules out a second lossy encoding. A flat picture from a PNG has to come back
// with its exact colour.
void TestConvert::jpeg_kept_as_is()
{
    QTemporaryDir dir;
    make_image(dir.path() + u"/photo.jpg"_s, 320, 240, {10, 120, 30});
    const fs::path out = images_to_pdf({to_path(dir.path() + u"/photo.jpg"_s)}, to_path(dir.path() + u"/p.pdf"_s));
    const auto pages = pages_of(to_qstring(out));
    QCOMPARE(pages.front().image_filter, std::string("/DCTDecode"));
    QCOMPARE(QByteArray::fromStdString(pages.front().image_bytes), bytes_of(dir.path() + u"/photo.jpg"_s));

    // A PNG source is stored losslessly.
    make_image(dir.path() + u"/flat.png"_s, 64, 48, {10, 120, 30});
    const fs::path lossless = images_to_pdf({to_path(dir.path() + u"/flat.png"_s)}, to_path(dir.path() + u"/f.pdf"_s));
    QCOMPARE(pages_of(to_qstring(lossless)).front().image_filter, std::string("/FlateDecode"));
    const QImage page = render(lossless);
    // Compared exactly, without a tolerance, because no lossy step is allowed on this path.
    QCOMPARE(page.pixel(30, 20), qRgb(10, 120, 30));
}

void TestConvert::a4_jpeg_reduced_data()
{
    QTest::addColumn<QSize>("stored");       // the JPEG's own pixels
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSizeF>("sheet");       // the page in points
    QTest::addColumn<QSize>("image");        // the pixels placed on it; empty: the file's own bytes
    // 2400 × 3200 on a portrait sheet: its place is 1240 × 1653 (2.0 MP), a
    // quarter of its 7.7 MP.
    QTest::newRow("large photo, reduced") << QSize(2400, 3200) << 1 << QSizeF(595.2, 841.92) << QSize(1240, 1653);
    // Turned upright, 3200 × 2400 with orientation 6 is 2400 × 3200, so sheet and place are those
    // of the row above. The result is upright pixels, not sideways ones with a tag.
    QTest::newRow("large sideways photo, reduced upright") << QSize(3200, 2400) << 6 << QSizeF(595.2, 841.92) << QSize(1240, 1653);
    // The width decides: 1754 / 3600 = 0.487, and 2400 × 0.487 gives 1169 rows. The file has 8.6
    // million pixels for a place of about 2 million.
    QTest::newRow("large landscape photo") << QSize(3600, 2400) << 1 << QSizeF(841.92, 595.2) << QSize(1754, 1169);
    // 1000 × 1200 (1.2 MP) is smaller than its place of 1240 × 1488.
    QTest::newRow("small photo, its own bytes") << QSize(1000, 1200) << 1 << QSizeF(595.2, 841.92) << QSize();
    // 1.4 times the pixels of its place (1240 × 1653) is not enough to reduce.
    QTest::newRow("a little larger, its own bytes") << QSize(1470, 1960) << 1 << QSizeF(595.2, 841.92) << QSize();
}

void TestConvert::a4_jpeg_reduced()
{
    QFETCH(QSize, stored);
    QFETCH(int, orientation);
    QFETCH(QSizeF, sheet);
    QFETCH(QSize, image);
    QTemporaryDir dir;
    const QString jpg = dir.path() + u"/photo.jpg"_s;
    // Orientation 1 means upright, the same as no tag, and make_image leaves the tag out for 0.
    make_image(jpg, stored.width(), stored.height(), {200, 40, 40}, orientation == 1 ? 0 : orientation);
    const QByteArray before = bytes_of(jpg);

    const fs::path out = images_to_pdf({to_path(jpg)}, to_path(dir.path() + u"/a4.pdf"_s), u"a4"_s);
    QCOMPARE(bytes_of(jpg), before);
    QPDF pdf;
    pdf.processFile(to_qstring(out).toUtf8().constData());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    QCOMPARE(int(pages.size()), 1);
    auto box = pages.front().getObjectHandle().getKey("/MediaBox");
    QVERIFY(qAbs(box.getArrayItem(2).getNumericValue() - sheet.width()) < 0.01);
    QVERIFY(qAbs(box.getArrayItem(3).getNumericValue() - sheet.height()) < 0.01);
    const auto images = pages.front().getImages();
    QCOMPARE(int(images.size()), 1);
    // The map is keyed by the image's resource name, which is not known here. The count of one
    // checked above makes its first entry the picture.
    QPDFObjectHandle picture = images.begin()->second;
    QCOMPARE(picture.getDict().getKey("/Filter").unparse(), std::string("/DCTDecode"));
    const auto raw = picture.getRawStreamData();
    const QByteArray data(reinterpret_cast<const char*>(raw->getBuffer()), qsizetype(raw->getSize()));
    const QSize placed(int(picture.getDict().getKey("/Width").getIntValue()), int(picture.getDict().getKey("/Height").getIntValue()));
    // A row without an image size expects the source's own bytes, still with the stored width and
    // height.
    if (image.isEmpty()) {
        QCOMPARE(data, before);
        QCOMPARE(placed, stored);
    } else {
        // The size in the dictionary is that of the place on the sheet, upright, so for the
        // sideways photo the turn has been made in the pixels.
        QCOMPARE(placed, image);
        QVERIFY(data.size() < before.size());
        // Decoded again, because a size in the PDF dictionary that differs from the JPEG's own
        // would go unseen in the check above.
        const QImage decoded = QImage::fromData(data, "JPG");
        QCOMPARE(decoded.size(), image);
    }
    // Whichever way it is stored, the sheet shows the photo upright in its
    // place, on white.
    const QImage page = render(out);
    const QRgb centre = page.pixel(page.width() / 2, page.height() / 2);
    // The tolerance of 20 allows for losses from encoding the flat colour once or twice.
    QVERIFY2(qAbs(qRed(centre) - 200) < 20 && qAbs(qGreen(centre) - 40) < 20 && qAbs(qBlue(centre) - 40) < 20,
             qPrintable(QString::number(centre, 16)));
}

void TestConvert::orientation_drawn_data()
{
    QTest::addColumn<int>("orientation");
    // The eight values that Exif defines: four turns, each plain or mirrored.
    for (int o = 1; o <= 8; ++o)
        QTest::addRow("orientation %d", o) << o;
}

void TestConvert::orientation_drawn()
{
    // Four coloured quadrants, stored with an orientation tag: the JPEG goes
    // in as its own bytes and the page shows it as the image library turns it.
    QFETCH(int, orientation);
    QTemporaryDir dir;
    const auto block = [](std::vector<double> c) {
        return vips::VImage::black(40, 30, vips::VImage::option()->set("bands", 3)).new_from_image(c);
    };
    // Red and green above blue and yellow, each 40 × 30, 80 × 60 together. With four different
    // colours, each of the eight orientations gives an arrangement of its own, so a wrong turn or
    // mirroring cannot pass.
    vips::VImage quad = vips::VImage::arrayjoin({block({255, 0, 0}), block({0, 255, 0}), block({0, 0, 255}), block({255, 255, 0})},
                                                vips::VImage::option()->set("across", 2))
                            .cast(VIPS_FORMAT_UCHAR)
                            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Only the tag is set; the pixels stay as stored, and whoever shows the file has to turn them.
    quad.set(VIPS_META_ORIENTATION, orientation);
    const QString jpg = dir.path() + u"/quad.jpg"_s;
    quad.write_to_file(jpg.toUtf8().constData());

    const fs::path out = images_to_pdf({to_path(jpg)}, to_path(dir.path() + u"/q.pdf"_s));
    QCOMPARE(pages_of(to_qstring(out)).front().image_filter, std::string("/DCTDecode"));
    const QImage page = render(out);
    // The reference comes from the same file, turned by libvips according to its tag, so no table
    // of expected corners is needed here.
    const vips::VImage upright = vips::VImage::new_from_file(jpg.toUtf8().constData()).autorot();
    // Orientations 5 to 8 swap the sides, so 80 × 60 becomes 60 × 80 for them.
    QCOMPARE(page.size(), QSize(upright.width(), upright.height()));
    // The points are the centres of the quadrants, for example (20, 15) and (60, 45) on 80 × 60.
    // They lie away from the borders, where JPEG mixes neighbouring colours.
    for (double fx : {0.25, 0.75}) {
        for (double fy : {0.25, 0.75}) {
            const int x = int(fx * upright.width());
            const int y = int(fy * upright.height());
            const std::vector<double> want = upright.getpoint(x, y);
            const QRgb got = page.pixel(x, y);
            QVERIFY2(qAbs(qRed(got) - want[0]) < 40 && qAbs(qGreen(got) - want[1]) < 40 && qAbs(qBlue(got) - want[2]) < 40,
                     qPrintable(u"at %1,%2"_s.arg(x).arg(y)));
        }
    }
}

// Transparent pixels still carry a colour. If the alpha were dropped instead of blended over
// white, the page would be red.
void TestConvert::transparency_on_white()
{
    QTemporaryDir dir;
    make_image(dir.path() + u"/clear.png"_s, 80, 80, {255, 0, 0, 0});  // fully transparent red
    const fs::path out = images_to_pdf({to_path(dir.path() + u"/clear.png"_s)}, to_path(dir.path() + u"/t.pdf"_s));
    const QImage page = render(out);
    QCOMPARE(page.pixel(40, 40), qRgb(255, 255, 255));
}

void TestConvert::lossless_page_predicted()
{
    // A smooth picture (ramps across and down, where PNG predictors win)
    // with rows of noise through it comes back pixel for pixel from behind
    // the predictors.
    QTemporaryDir dir;
    const int w = 96;
    const int h = 64;
    QImage src(w, h, QImage::Format_RGB888);
    // A fixed start value makes the noise the same in each run. The unsigned product may wrap,
    // which is well defined.
    quint32 seed = 7;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            // Rows 40 to 47 are noise, so smooth rows lie on both sides of them and the change is
            // met in both directions.
            const bool noise = y >= 40 && y < 48;
            // The ramps stay within a byte: x × 2 reaches 190, y × 3 reaches 189, and 255 − x − y
            // falls no lower than 97.
            src.setPixel(x, y, noise ? qRgb(int(seed >> 24), int(seed >> 16) & 255, int(seed >> 8) & 255)
                                     : qRgb(x * 2, 255 - x - y, y * 3));
        }
    }
    QVERIFY(src.save(dir.path() + u"/mixed.png"_s));
    const fs::path out = images_to_pdf({to_path(dir.path() + u"/mixed.png"_s)}, to_path(dir.path() + u"/m.pdf"_s));

    QPDF pdf;
    pdf.processFile(to_qstring(out).toUtf8().constData());
    const auto images = QPDFPageDocumentHelper(pdf).getAllPages().front().getImages();
    QPDFObjectHandle picture = images.begin()->second;
    // In PDF, 15 says that each row names its own PNG filter, so smooth and noisy rows may use
    // different ones.
    QCOMPARE(picture.getDict().getKey("/DecodeParms").getKey("/Predictor").getIntValue(), 15);
    // At this level qpdf undoes the compression and the predictors, so what comes out should be
    // plain RGB samples.
    const auto decoded = picture.getStreamData(qpdf_dl_generalized);
    // 96 × 64 × 3 = 18432 bytes. The filter byte that precedes each stored row must be gone, or
    // there would be 64 more.
    QCOMPARE(qsizetype(decoded->getSize()), qsizetype(w * h * 3));
    const unsigned char* px = decoded->getBuffer();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = px + (y * w + x) * 3;
            QCOMPARE(qRgb(p[0], p[1], p[2]), src.pixel(x, y));
        }
}

void TestConvert::bad_image_leaves_nothing()
{
    QTemporaryDir dir;
    make_image(dir.path() + u"/good.png"_s, 50, 50, {1, 2, 3});
    QFile bad(dir.path() + u"/bad.jpg"_s);
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // Opens like a JPEG and goes on as plain text, so the failure comes from reading the picture
    // and not from an unknown extension.
    bad.write("\xFF\xD8\xFF\xE0 truncated");
    // Closed at once so that the bytes are on disk before the engine opens the file; QFile buffers
    // what is written.
    bad.close();
    // Called without a list for the pictures left out, so one that cannot be read fails the whole
    // job, even after a good one.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             images_to_pdf({to_path(dir.path() + u"/good.png"_s), to_path(dir.path() + u"/bad.jpg"_s)},
                                           to_path(dir.path() + u"/out.pdf"_s)));
    // Only the two sources. Hidden files are counted as well, so a temporary file with a leading
    // dot would be noticed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    // With several bad pictures among good ones, prepared at once, the
    // failure named is the first of the list's.
    QVERIFY(QFile::copy(dir.path() + u"/bad.jpg"_s, dir.path() + u"/worse.jpg"_s));
    std::vector<fs::path> mixed;
    for (int i = 0; i < 6; ++i)
        mixed.push_back(to_path(dir.path() + u"/good.png"_s));
    // The list becomes two good pictures, worse.jpg at index 2, four more good ones, then bad.jpg
    // at index 7. Whichever fails first in time, the message has to name worse.jpg.
    mixed.insert(mixed.begin() + 2, to_path(dir.path() + u"/worse.jpg"_s));
    mixed.push_back(to_path(dir.path() + u"/bad.jpg"_s));
    try {
        images_to_pdf(mixed, to_path(dir.path() + u"/out.pdf"_s));
        QFAIL("bad pictures were taken");
    } catch (const std::exception&) {
        QVERIFY2(tovalin::explain(std::current_exception()).contains(u"worse.jpg"_s),
                 qPrintable(tovalin::explain(std::current_exception())));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    // An empty list is an error of its own kind, not a PDF without pages.
    QVERIFY_THROWS_EXCEPTION(PdfProblem, images_to_pdf({}, to_path(dir.path() + u"/none.pdf"_s)));
}

// A picture cut short, or not a picture at all, among good ones: the PDF
// is made of the others, and each left out is named, in list order, in the
// program's words with the image library's as the detail. When none is
// left, nothing is written.
void TestConvert::damaged_pictures_left_out()
{
    QTemporaryDir dir;
    const QString good = dir.path() + u"/good.png"_s;
    make_image(good, 50, 50, {1, 2, 3});
    const QString whole = dir.path() + u"/whole.jpg"_s;
    make_image(whole, 400, 300, {200, 100, 50});
    std::string bytes = fixtures::read_bytes(to_path(whole));
    // The first half of a real JPEG: a picture cut short, unlike bad.jpg below, which never was
    // one.
    fixtures::write_bytes(to_path(dir.path() + u"/cut.jpg"_s), bytes.substr(0, bytes.size() / 2));
    fixtures::write_bytes(to_path(dir.path() + u"/bad.jpg"_s), "\xFF\xD8\xFF\xE0 truncated");
    // Good and damaged files alternate, the damaged ones at 1 and 3. The same good file stands
    // twice and must give two pages.
    const std::vector<fs::path> list{to_path(good), to_path(dir.path() + u"/cut.jpg"_s), to_path(good),
                                     to_path(dir.path() + u"/bad.jpg"_s)};
    LeftOut left_out;
    // The pointer changes the outcome: with somewhere to record them, damaged pictures are passed
    // over instead of ending the job.
    const fs::path written = images_to_pdf(list, to_path(dir.path() + u"/out.pdf"_s), u"fit"_s, {}, &left_out);
    QCOMPARE(page_count(written), 2);
    QCOMPARE(left_out.size(), std::size_t(2));
    QCOMPARE(left_out[0].first, list[1]);
    QCOMPARE(left_out[1].first, list[3]);
    const QString said = tovalin::explain(left_out[0].second);
    // The expected opening is 21 characters long, so the size check asks for some detail after it.
    QVERIFY2(said.startsWith(u"Cannot read cut.jpg: "_s) && said.size() > 21, qPrintable(said));
    // The library's repeated message is said once.
    for (const auto& [file, err] : left_out) {
        // The message is split at "; ". If a part occurred twice, the set would be smaller than
        // the list.
        const QStringList parts = tovalin::explain(err).split(u"; "_s);
        QCOMPARE(QSet<QString>(parts.begin(), parts.end()).size(), parts.size());
    }
    // The recorded error is put into words only when explain is called, so the same error object
    // follows a change of language. English is set again afterwards for the tests that compare
    // messages.
    tovalin::set_lang("ar");
    QVERIFY2(tovalin::explain(left_out[0].second).startsWith(u"تعذّرت قراءة cut.jpg"_s), qPrintable(tovalin::explain(left_out[0].second)));
    tovalin::set_lang("en");

    left_out.clear();
    // Both pictures are damaged. With no page to write, the job throws even though it was given
    // the list.
    QVERIFY_THROWS_EXCEPTION(ImageProblem, images_to_pdf({list[1], list[3]}, to_path(dir.path() + u"/none.pdf"_s), u"fit"_s, {},
                                                         &left_out));
    QVERIFY(!QFileInfo::exists(dir.path() + u"/none.pdf"_s));
}

void TestConvert::stop_between_units_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("units");    // units of work the run would do
    QTest::addColumn<int>("stop_at");  // the stop request arrives with this report
    QTest::addColumn<int>("least");    // outputs expected on disk, at least
    QTest::addColumn<int>("most");     // ... and at most
    // A split or a batch keeps the files it completed; a render also
    // finishes the page it had already rendered; a merge or a PDF made of
    // images is one file, and stopped before it is written leaves none.
    QTest::newRow("split, each page") << u"split"_s << 6 << 2 << 2 << 2;
    QTest::newRow("split, at the first file") << u"split"_s << 6 << 1 << 1 << 1;
    // The stop arrives with the last report, when nothing remains to be left out, so all six files
    // stand.
    QTest::newRow("split, at the last file") << u"split"_s << 6 << 6 << 6 << 6;
    QTest::newRow("pdf to images") << u"pdf2img"_s << 5 << 2 << 3 << 3;
    QTest::newRow("pdf to images, at the last page") << u"pdf2img"_s << 5 << 5 << 5 << 5;
    QTest::newRow("merge") << u"merge"_s << 4 << 2 << 0 << 0;
    // All four sources have been read, but the one output is not yet written, so even this late
    // stop leaves nothing.
    QTest::newRow("merge, after the last source") << u"merge"_s << 4 << 4 << 0 << 0;
    QTest::newRow("images to pdf") << u"img2pdf"_s << 4 << 3 << 0 << 0;
    // Two workers: the other one finishes the image it is on.
    QTest::newRow("images batch") << u"images"_s << 8 << 3 << 3 << 4;
}

void TestConvert::stop_between_units()
{
    QFETCH(QString, engine);
    QFETCH(int, units);
    QFETCH(int, stop_at);
    QFETCH(int, least);
    QFETCH(int, most);
    QTemporaryDir dir;
    const QString in = dir.path() + u"/in"_s;
    const fs::path out = to_path(dir.path() + u"/out"_s);
    QVERIFY(QDir().mkpath(in));
    std::vector<fs::path> sources;
    // What a unit is depends on the engine: a page of one document for a split or a render, a
    // source file for the others.
    if (engine == u"split"_s || engine == u"pdf2img"_s) {
        make_pdf(in + u"/doc.pdf"_s, units);
        sources.push_back(to_path(in + u"/doc.pdf"_s));
    } else if (engine == u"merge"_s) {
        for (int i = 0; i < units; ++i) {
            make_pdf(in + u"/part%1.pdf"_s.arg(i), 2);
            sources.push_back(to_path(in + u"/part%1.pdf"_s.arg(i)));
        }
    } else {
        for (int i = 0; i < units; ++i) {
            make_image(in + u"/img%1.png"_s.arg(i), 40 + i, 30, {30, 120, 200});
            sources.push_back(to_path(in + u"/img%1.png"_s.arg(i)));
        }
    }

    // Atomic because engines may read it, and the callback may set it, on threads other than this
    // one. Declared before `progress`, which keeps its address.
    std::atomic<bool> stop{false};
    std::vector<int> reports;
    std::mutex lock;
    const Progress progress(
        [&](int done, int) {
            // Reports of a batch can come from several threads, and a vector must not grow on two
            // of them at once.
            std::lock_guard guard(lock);
            reports.push_back(done);
            // Set from within the report, so the request is in place before the reporting thread
            // goes on to its next unit.
            if (done == stop_at)
                stop = true;
        },
        &stop);

    std::vector<fs::path> written;
    if (engine == u"split"_s) {
        written = split(sources[0], out, u"each"_s, {}, 1, {}, progress);
    } else if (engine == u"pdf2img"_s) {
        written = pdf_to_images(sources[0], out, u"png"_s, 72, {}, {}, progress);
    } else if (engine == u"merge"_s) {
        const fs::path made = merge(sources, out / "merged.pdf", {}, progress);
        // An empty path means that the merge was stopped before its file was written; it is not an
        // error.
        if (!made.empty())
            written.push_back(made);
    } else if (engine == u"img2pdf"_s) {
        const fs::path made = images_to_pdf(sources, out / "images.pdf", u"fit"_s, progress);
        if (!made.empty())
            written.push_back(made);
    } else {
        const tovalin::ImagesOutcome outcome =
            tovalin::process_images(sources, std::vector<fs::path>(sources.size(), out), ImageOptions{}, progress);
        QCOMPARE(outcome.bad, QStringList{});
        QCOMPARE(outcome.total, units);
        // The outcome may call itself stopped only if some picture was left undone.
        QCOMPARE(outcome.stopped, int(outcome.ok.size()) < units);
        for (const auto& r : outcome.ok)
            written.push_back(r.dst);
    }

    QVERIFY2(int(written.size()) >= least && int(written.size()) <= most, qPrintable(QString::number(written.size())));
    // What is on disk is exactly what was returned, every file complete,
    // and no temporary file is left.
    const QStringList on_disk = QDir(to_qstring(out)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QStringList returned = names(written);
    // The engine returns files in its own order, while the folder listing is by name.
    returned.sort();
    QCOMPARE(on_disk, returned);
    for (const fs::path& f : written) {
        const QString path = to_qstring(f);
        // Opening each file is what shows that it is complete; a listing would also show one cut
        // short.
        if (path.endsWith(u".pdf"_s))
            QVERIFY(page_count(f) >= 1);
        else
            QVERIFY2(!QImage(path).isNull(), qPrintable(path));
    }
    // Each output file reported once, in order; the engine went no further.
    if (engine == u"split"_s || engine == u"pdf2img"_s) {
        // Only these two engines report a unit for each output file. A merge and a PDF of images
        // report sources, and a batch may finish a picture after the stop.
        QCOMPARE(int(reports.size()), int(written.size()));
        QCOMPARE(reports.back(), int(written.size()));
    }
}

void TestConvert::workers_draw_as_this_process_data()
{
    QTest::addColumn<QString>("kind");  // "plain", "locked" or "form"
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("spec");
    QTest::newRow("png, every page") << u"plain"_s << 7 << u"png"_s << u""_s;
    QTest::newRow("jpg, every page") << u"plain"_s << 7 << u"jpg"_s << u""_s;
    // Stands for pages 5, 2, 5, 1, 2, 3: pages 2 and 5 occur twice, so their second files need
    // names of their own, and these must not depend on which worker draws them.
    QTest::newRow("pages twice and out of order") << u"plain"_s << 7 << u"png"_s << u"5,2,5,1-3"_s;
    // The password reaches the workers, and the copy drawn in place of a
    // form is made once and drawn by all of them.
    QTest::newRow("password") << u"locked"_s << 4 << u"png"_s << u""_s;
    // The form has a single page, so it is asked for four times to give two workers something to
    // share.
    QTest::newRow("form drawn from a copy") << u"form"_s << 1 << u"jpg"_s << u"1,1,1,1"_s;
}

// Runs the same job twice, first in this process and then with two workers, and compares names,
// bytes and reports. The first run is the reference, so no expected images are kept.
void TestConvert::workers_draw_as_this_process()
{
    QFETCH(QString, kind);
    QFETCH(int, pages);
    QFETCH(QString, format);
    QFETCH(QString, spec);
    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    QString password;
    if (kind == u"locked") {
        make_pdf(dir.path() + u"/plain.pdf"_s, pages);
        encrypt(dir.path() + u"/plain.pdf"_s, src, "user-pw");
        password = u"user-pw"_s;
    } else if (kind == u"form") {
        // A field without an appearance has its value drawn into a copy of the document first,
        // which brings the copy into the test.
        fixtures::make_form_pdf(src, u"text"_s, fixtures::Stored::bare, true);
    } else {
        make_pdf(src, pages);
    }
    const fixtures::OwnTempFolder temp;

    QList<int> here_reports;
    const auto here = pdf_to_images(to_path(src), to_path(dir.path() + u"/here"_s), format, 72, spec, password,
                                    [&](int done, int) { here_reports << done; });
    QList<int> reports;
    // Minus one means that no report has come yet. It also keeps the count to the first report,
    // when the workers must still exist.
    qsizetype workers_seen = -1;
    std::vector<fs::path> drawn;
    {
        // The inner scope ends the workers' guard before the checks below, which expect no worker
        // process to remain.
        const Workers workers(2);
        drawn = pdf_to_images(to_path(src), to_path(dir.path() + u"/drawn"_s), format, 72, spec, password, [&](int done, int) {
            reports << done;
            if (workers_seen < 0)
                workers_seen = own_workers().size();
        });
    }
#ifdef Q_OS_LINUX
    // The pages were drawn by workers indeed.
    QCOMPARE(workers_seen, qsizetype(2));
#endif
    // Without this the comparison of the files would pass on two empty lists.
    QVERIFY(!here.empty());
    QCOMPARE(names(drawn), names(here));
    for (std::size_t i = 0; i < here.size(); ++i)
        QVERIFY2(bytes_of(to_qstring(drawn[i])) == bytes_of(to_qstring(here[i])), qPrintable(to_qstring(drawn[i])));
    QCOMPARE(reports, here_reports);
    QCOMPARE(QDir(dir.path() + u"/drawn"_s).entryList(QDir::Files | QDir::Hidden).size(), qsizetype(drawn.size()));
    QCOMPARE(own_workers(), QStringList());
    QCOMPARE(temp.left(), QStringList());
}

void TestConvert::worker_dies_on_a_page_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("crash");            // the page a worker dies on
    QTest::addColumn<QStringList>("written");  // what the job writes
    QTest::addColumn<QString>("failed");       // the pages it names
    QTest::newRow("first page") << 6 << u""_s << 1
                                << QStringList{u"doc_002.png"_s, u"doc_003.png"_s, u"doc_004.png"_s, u"doc_005.png"_s, u"doc_006.png"_s}
                                << u"1"_s;
    QTest::newRow("a middle page") << 6 << u""_s << 4
                                   << QStringList{u"doc_001.png"_s, u"doc_002.png"_s, u"doc_003.png"_s, u"doc_005.png"_s, u"doc_006.png"_s}
                                   << u"4"_s;
    QTest::newRow("last page") << 6 << u""_s << 6
                               << QStringList{u"doc_001.png"_s, u"doc_002.png"_s, u"doc_003.png"_s, u"doc_004.png"_s, u"doc_005.png"_s}
                               << u"6"_s;
    // Page 2 is asked for twice and fails twice, so it is named twice. Pages 5 and 3 are written
    // in the order of the request.
    QTest::newRow("the page asked twice") << 6 << u"2,5,2,3"_s << 2 << QStringList{u"doc_005.png"_s, u"doc_003.png"_s}
                                          << u"2, 2"_s;
    // All the work fails: nothing is written, and the error still names each request.
    QTest::newRow("every page") << 3 << u"2,2,2"_s << 2 << QStringList{} << u"2, 2, 2"_s;
}

void TestConvert::worker_dies_on_a_page()
{
    // A worker that dies on a page fails that page alone: the other pages
    // are written, the job ends and says which pages it could not draw; no
    // worker and no temporary file stays behind.
    QFETCH(int, pages);
    QFETCH(QString, spec);
    QFETCH(int, crash);
    QFETCH(QStringList, written);
    QFETCH(QString, failed);
    QTemporaryDir dir;
    make_pdf(dir.path() + u"/doc.pdf"_s, pages);
    const QString out = dir.path() + u"/out"_s;
    const fixtures::OwnTempFolder temp;
    // The guards end in reverse order: first the crash hook is unset, then the workers are
    // switched off, so neither reaches the next test, even if a check returns early.
    const Workers workers(2);
    const CrashOnPage hook(crash);
    QList<int> reports;
    // Keeps the exception alive beyond the catch block, so that the checks can run outside it.
    std::exception_ptr error;
    try {
        pdf_to_images(to_path(dir.path() + u"/doc.pdf"_s), to_path(out), u"png"_s, 72, spec, {},
                      [&](int done, int) { reports << done; });
    } catch (...) {
        error = std::current_exception();
    }
    QVERIFY2(error, "no error raised");
    // The error itself carries the files finished before it was thrown, since a call that throws
    // returns no list.
    QCOMPARE(names(tovalin::written_before(error)), written);
    QCOMPARE(tovalin::explain(error), u"The page renderer stopped while drawing these pages, which were not written: "_s + failed);
    // Every page was accounted for, in order.
    const int total = int(written.size() + failed.count(u',')) + 1;
    // The failed pages are counted by their commas: "2, 2" has one, so two failed. With two files
    // written, the reports must run from 1 to 4, failed pages included.
    QList<int> every;
    for (int i = 1; i <= total; ++i)
        every << i;
    QCOMPARE(reports, every);
    QStringList on_disk = QDir(out).entryList(QDir::Files | QDir::Hidden);
    QStringList expected = written;
    // Both lists are sorted because the expected one follows the request, such as doc_005 before
    // doc_003.
    on_disk.sort();
    expected.sort();
    QCOMPARE(on_disk, expected);
    // A job that wrote nothing leaves no folder either.
    QCOMPARE(QDir(out).exists(), !written.isEmpty());
    QCOMPARE(own_workers(), QStringList());
    QCOMPARE(temp.left(), QStringList());
}

void TestConvert::stop_while_workers_draw_data()
{
    QTest::addColumn<int>("stop_at");  // the stop request arrives with this report
    QTest::newRow("at the first page") << 1;
    QTest::newRow("at the fifth page") << 5;
}

void TestConvert::stop_while_workers_draw()
{
    // Stopped, the job publishes the pages already drawn that come next in
    // the list and abandons the others: the folder holds whole pages only,
    // the first ones of the list, each reported once; no worker is left.
    QFETCH(int, stop_at);
    // Far more than the nine files the later row may reach at most, so a stop request that was
    // ignored could not pass.
    const int pages = 30;
    QTemporaryDir dir;
    make_pdf(dir.path() + u"/doc.pdf"_s, pages, 595, 842);
    const QString out = dir.path() + u"/out"_s;
    const fixtures::OwnTempFolder temp;
    const Workers workers(2);
    std::atomic<bool> stop{false};
    QList<int> reports;
    const Progress progress(
        [&](int done, int) {
            reports << done;
            if (done == stop_at)
                stop = true;
        },
        &stop);
    const auto written = pdf_to_images(to_path(dir.path() + u"/doc.pdf"_s), to_path(out), u"png"_s, 150, {}, {}, progress);
    // The pages already reported when the stop came are on disk and must be among the files
    // returned.
    QVERIFY2(int(written.size()) >= stop_at, qPrintable(QString::number(written.size())));
    // No further than the pages the two workers had in hand or waiting.
    QVERIFY2(int(written.size()) <= stop_at + 4, qPrintable(QString::number(written.size())));
    QStringList first;
    QList<int> every;
    for (int i = 1; i <= int(written.size()); ++i) {
        // Padded with zeros to three digits, so page 1 is doc_001.png and sorting by name is
        // sorting by page.
        first << u"doc_%1.png"_s.arg(i, 3, 10, QLatin1Char('0'));
        every << i;
    }
    QCOMPARE(names(written), first);
    QCOMPARE(reports, every);
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name), first);
    // Loads each file again: 595 × 150 / 72 = 1239.6 and 842 × 150 / 72 = 1754.2 round up to this
    // size, and an image that fails to load has size 0 × 0.
    for (const fs::path& f : written)
        QCOMPARE(QImage(to_qstring(f)).size(), QSize(1240, 1755));
    QCOMPARE(own_workers(), QStringList());
    QCOMPARE(temp.left(), QStringList());
}

// An expected count of 0 means that the job draws in this process. The rows change cores, pages
// and page size to show that each can be what limits the count.
void TestConvert::worker_count_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QSize>("page");  // the largest page's pixels
    QTest::addColumn<int>("workers");
    const QSize a4_150(1240, 1754);
    QTest::newRow("one core: this process") << 1 << 200 << a4_150 << 0;
    QTest::newRow("one page: this process") << 8 << 1 << a4_150 << 0;
    QTest::newRow("two cores") << 2 << 200 << a4_150 << 2;
    // Differs from the row above only in the pages: 30 instead of 200 bring the count from two
    // workers to none.
    QTest::newRow("two cores, thirty pages: this process") << 2 << 30 << a4_150 << 0;
    QTest::newRow("three cores") << 3 << 200 << a4_150 << 3;
    QTest::newRow("three pages: this process") << 8 << 3 << a4_150 << 0;
    QTest::newRow("forty pages: two workers") << 8 << 40 << a4_150 << 2;
    QTest::newRow("sixteen cores, A4 at 150 dpi: the memory decides") << 16 << 200 << a4_150 << 3;
    // The same cores and pages as the row above, but 120,000 pixels a page instead of about 2.2
    // million: the count rises from 3 to 5, still well below the cores.
    QTest::newRow("sixteen cores, small pages") << 16 << 200 << QSize(300, 400) << 5;
    // About 34.8 million pixels, sixteen times the page at 150 dpi. Where only one worker would
    // fit, none is used.
    QTest::newRow("A4 at 600 dpi: room for one, this process") << 4 << 200 << QSize(4961, 7016) << 0;
}

void TestConvert::worker_count()
{
    QFETCH(int, cores);
    QFETCH(int, pages);
    QFETCH(QSize, page);
    QFETCH(int, workers);
    // The width is widened to 64 bits before the multiplication, so the product cannot overflow an
    // int for a very large page.
    QCOMPARE(render_worker_count(cores, pages, qint64(page.width()) * page.height()), workers);
}

// Written out instead of using QTEST_MAIN, because the worker check has to come first: a process
// started as a worker must return its exit code here and never reach the tests. A negative code
// means that this is an ordinary start.
int main(int argc, char** argv)
{
    // The tests that draw in worker processes start this program as one.
    if (const int code = render_worker_main(argc, argv); code >= 0)
        return code;
    QGuiApplication app(argc, argv);
    // Fixes the logical resolution at 96 dpi, so that font sizes do not depend on the screen the
    // tests run on.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestConvert test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_convert.moc"
