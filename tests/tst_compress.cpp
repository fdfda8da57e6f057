#include "core/compress.h"
#include "core/images.h"
#include "core/pdf.h"

#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include "fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <set>

using namespace Qt::StringLiterals;
using namespace tovalin::core;
using vips::VImage;

Q_DECLARE_METATYPE(std::string)

namespace {

std::string bytes_of(const fs::path& p)
{
    QFile f(to_qstring(p));
    f.open(QIODevice::ReadOnly);
    return f.readAll().toStdString();
}

void write_bytes(const fs::path& p, const std::string& bytes)
{
    QFile f(to_qstring(p));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes.data(), qint64(bytes.size()));
}

// A photo-like picture: smooth colour with fine grain, so that a JPEG of it
// at full size is large and shrinks much when reduced.
VImage photo(int w, int h, int bands = 3)
{
    std::vector<VImage> planes;
    for (int b = 0; b < bands; ++b) {
        VImage grain = VImage::gaussnoise(w, h, VImage::option()->set("sigma", 30.0)->set("mean", 0.0)->set("seed", 5));
        VImage ramp = VImage::xyz(w, h)[b % 2] * (200.0 / (b % 2 ? h : w)) + 20 + b * 10;
        planes.push_back(ramp + grain);
    }
    VImage img = planes.size() == 1 ? planes[0] : VImage::bandjoin(planes);
    const auto space = bands == 1 ? VIPS_INTERPRETATION_B_W : bands == 4 ? VIPS_INTERPRETATION_CMYK : VIPS_INTERPRETATION_sRGB;
    return img.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", space));
}

std::string jpeg(const VImage& img, int q = 92)
{
    VipsBlob* blob = img.jpegsave_buffer(VImage::option()->set("Q", q)->set("strip", true));
    size_t len = 0;
    const void* data = vips_blob_get(blob, &len);
    std::string out(static_cast<const char*>(data), len);
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

std::string raw_pixels(const VImage& img)
{
    size_t len = 0;
    void* mem = img.write_to_memory(&len);
    std::string out(static_cast<const char*>(mem), len);
    g_free(mem);
    return out;
}

// Builds a PDF object by object with qpdf.
class Maker
{
public:
    Maker() { pdf.emptyPDF(); }

    // A picture XObject; `filter` is "/DCTDecode" for JPEG bytes, or
    // "/FlateDecode" for samples that qpdf compresses.
    QPDFObjectHandle image(const std::string& data, const char* filter, int w, int h, const char* space = "/DeviceRGB",
                           int bpc = 8)
    {
        QPDFObjectHandle s = pdf.newStream();
        QPDFObjectHandle d = s.getDict();
        d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        d.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
        d.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
        d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bpc));
        d.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
        if (std::string(filter) == "/DCTDecode")
            s.replaceStreamData(data, QPDFObjectHandle::newName(filter), QPDFObjectHandle::newNull());
        else
            s.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        return s;
    }

    QPDFObjectHandle form(const std::string& content, std::map<std::string, QPDFObjectHandle> xobjects,
                          const std::string& matrix = "[1 0 0 1 0 0]")
    {
        QPDFObjectHandle s = pdf.newStream(content);
        QPDFObjectHandle d = s.getDict();
        d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        d.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 1000 1000]"));
        d.replaceKey("/Matrix", QPDFObjectHandle::parse(matrix));
        d.replaceKey("/Resources", resources(xobjects));
        return s;
    }

    void page(const std::string& content, std::map<std::string, QPDFObjectHandle> xobjects, double w = 612,
              double h = 792)
    {
        QPDFObjectHandle p = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        p.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        p.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + std::to_string(w) + " " + std::to_string(h) + "]"));
        p.replaceKey("/Contents", pdf.newStream(content));
        p.replaceKey("/Resources", resources(xobjects));
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(p), false);
    }

    void write(const fs::path& path)
    {
        const std::string name = to_qstring(path).toStdString();
        QPDFWriter w(pdf, name.c_str());
        w.setDeterministicID(true);
        w.write();
    }

    QPDF pdf;

private:
    QPDFObjectHandle resources(const std::map<std::string, QPDFObjectHandle>& xobjects)
    {
        QPDFObjectHandle x = QPDFObjectHandle::newDictionary();
        for (auto& [name, obj] : xobjects)
            x.replaceKey(name, obj);
        QPDFObjectHandle r = QPDFObjectHandle::newDictionary();
        r.replaceKey("/XObject", x);
        QPDFObjectHandle font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", pdf.makeIndirectObject(font));
        r.replaceKey("/Font", fonts);
        return r;
    }
};

// Text and a vector square around the pictures, to check that they stay.
const std::string DECOR = " BT /F1 14 Tf 72 740 Td (Report) Tj ET 0 0 1 rg 400 60 80 80 re f";

// What a reader of the output sees of it.
struct Seen
{
    int pages = 0;
    std::vector<std::string> boxes;     // each page's media box
    std::vector<std::string> contents;  // each page's decoded content
    // Every picture drawn, by page and name: width, height, filter, colour
    // space, and the raw bytes.
    struct Picture
    {
        int w = 0, h = 0;
        std::string filter, space, raw;
        QPDFObjGen og;
    };
    std::map<std::string, Picture> pictures;
    bool encrypted = false;
};

Seen look(const fs::path& path, const char* password = nullptr)
{
    Seen s;
    QPDF pdf;
    pdf.processFile(to_qstring(path).toStdString().c_str(), password);
    s.encrypted = pdf.isEncrypted();
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    s.pages = int(pages.size());
    for (int i = 0; i < s.pages; ++i) {
        auto& page = pages[std::size_t(i)];
        s.boxes.push_back(page.getMediaBox().unparse());
        std::string content;
        try {
            auto b = page.getObjectHandle().getKey("/Contents").getStreamData(qpdf_dl_generalized);
            content.assign(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
        } catch (const std::exception&) {
            content = "(undecodable)";
        }
        s.contents.push_back(content);
        std::function<void(QPDFObjectHandle, const std::string&)> walk = [&](QPDFObjectHandle res, const std::string& at) {
            if (!res.isDictionary() || !res.getKey("/XObject").isDictionary())
                return;
            for (auto& [name, x] : res.getKey("/XObject").getDictAsMap()) {
                if (x.isFormXObject()) {
                    walk(x.getDict().getKey("/Resources"), at + name);
                    continue;
                }
                Seen::Picture p;
                QPDFObjectHandle d = x.getDict();
                p.w = int(d.getKey("/Width").getIntValue());
                p.h = int(d.getKey("/Height").getIntValue());
                p.filter = d.getKey("/Filter").isName() ? d.getKey("/Filter").getName() : d.getKey("/Filter").unparse();
                p.space = d.getKey("/ColorSpace").unparse();
                auto raw = x.getRawStreamData();
                p.raw.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
                p.og = x.getObjGen();
                s.pictures[at + name] = p;
            }
        };
        walk(page.getObjectHandle().getKey("/Resources"), std::to_string(i + 1));
    }
    return s;
}

QImage render(const fs::path& path, int index = 0, const QString& password = {}, int dpi = 50)
{
    QPdfDocument doc;
    if (!password.isEmpty())
        doc.setPassword(password);
    doc.load(to_qstring(path));
    const QSizeF pt = doc.pagePointSize(index);
    return doc.render(index, QSize(qRound(pt.width() * dpi / 72), qRound(pt.height() * dpi / 72)))
        .convertToFormat(QImage::Format_RGB32);
}

// Mean absolute difference per channel, 0-255, of two images of one size.
double difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qRed(pa[x]) - qRed(pb[x])) + std::abs(qGreen(pa[x]) - qGreen(pb[x]))
                   + std::abs(qBlue(pa[x]) - qBlue(pb[x]));
    }
    return sum / (3.0 * a.width() * a.height());
}

QByteArray digest(const fs::path& p)
{
    QFile f(to_qstring(p));
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QStringList files_in(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

class TestCompress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { init_images("tst_compress"); }
    void init() { QVERIFY(tmp.isValid()); }
    void cleanup()
    {
        tmp.remove();
        tmp = QTemporaryDir();
    }

    void large_picture_drawn_small_data();
    void large_picture_drawn_small();
    void same_picture_stored_once();
    void kept_pictures_data();
    void kept_pictures();
    void cmyk_stays_cmyk();
    void largest_placement_counts_data();
    void largest_placement_counts();
    void vector_only();
    void stop_writes_nothing();
    void already_compact_writes_nothing();
    void encrypted_source();
    void bad_sources_data();
    void bad_sources();
    void unknown_level();
    void never_replaces();

private:
    fs::path dir() const { return to_path(tmp.path()); }
    QTemporaryDir tmp;
};

// A 2400 × 1800 photo drawn 4 × 3 inches: 600 dpi.
void TestCompress::large_picture_drawn_small_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("filter");  // "/DCTDecode" or "/FlateDecode"
    QTest::addColumn<int>("width");       // of the picture in the output

    QTest::newRow("jpeg, balanced: 150 dpi") << u"balanced"_s << u"/DCTDecode"_s << 600;
    QTest::newRow("jpeg, strong: 100 dpi") << u"strong"_s << u"/DCTDecode"_s << 400;
    QTest::newRow("jpeg, lossless: untouched") << u"lossless"_s << u"/DCTDecode"_s << 2400;
    QTest::newRow("flate samples, balanced: 150 dpi") << u"balanced"_s << u"/FlateDecode"_s << 600;
}

void TestCompress::large_picture_drawn_small()
{
    QFETCH(QString, level);
    QFETCH(QString, filter);
    QFETCH(int, width);

    const fs::path src = dir() / "report.pdf";
    {
        Maker m;
        const VImage img = photo(2400, 1800);
        const bool dct = filter == u"/DCTDecode";
        QPDFObjectHandle pic = m.image(dct ? jpeg(img) : raw_pixels(img), dct ? "/DCTDecode" : "/FlateDecode", 2400, 1800);
        m.page("q 288 0 0 216 72 400 cm /Im0 Do Q" + DECOR, {{"/Im0", pic}});
        m.page("1 0 0 rg 100 100 200 200 re f" + DECOR, {});
        m.write(src);
    }
    const QByteArray before = digest(src);
    const Seen in = look(src);

    std::vector<std::pair<int, int>> reports;
    const CompressResult r = compress_pdf(src, dir() / "report_compressed.pdf", level, {},
                                          [&](int a, int b) { reports.emplace_back(a, b); });
    if (level == u"lossless") {
        // A lone JPEG in a tiny document: nothing to gain.
        QVERIFY(r.out.empty() || fs::exists(r.out));
    } else {
        QCOMPARE(r.out, dir() / "report_compressed.pdf");
        QCOMPARE(r.pictures, 1);
    }
    QCOMPARE(digest(src), before);
    QVERIFY(!reports.empty());
    QCOMPARE(reports.back().first, reports.back().second);
    QCOMPARE(r.before, qint64(fs::file_size(src)));
    if (r.out.empty()) {
        QCOMPARE(width, 2400);
        QVERIFY(r.after >= r.before);
        QCOMPARE(files_in(tmp.path()), QStringList{u"report.pdf"_s});
        return;
    }
    QCOMPARE(r.after, qint64(fs::file_size(r.out)));
    QVERIFY(r.after < r.before);

    const Seen outcome = look(r.out);
    QVERIFY(!outcome.encrypted);
    QCOMPARE(outcome.pages, 2);
    QCOMPARE(outcome.boxes, in.boxes);
    QCOMPARE(outcome.contents, in.contents);  // text, square and placement unchanged
    const Seen::Picture& p = outcome.pictures.at("1/Im0");
    QCOMPARE(p.w, width);
    QCOMPARE(p.h, width * 3 / 4);
    QCOMPARE(QString::fromStdString(p.space), u"/DeviceRGB"_s);
    if (width < 2400)
        QCOMPARE(QString::fromStdString(p.filter), u"/DCTDecode"_s);

    // The page looks the same; the second page (vectors only) exactly so.
    QVERIFY2(difference(render(src), render(r.out)) < 6, qPrintable(QString::number(difference(render(src), render(r.out)))));
    QCOMPARE(render(r.out, 1), render(src, 1));
}

void TestCompress::same_picture_stored_once()
{
    const fs::path src = dir() / "twice.pdf";
    {
        Maker m;
        const std::string bytes = jpeg(photo(300, 200));
        // Two objects with the same bytes, as makers that embed a picture
        // per use write them.
        m.page("q 300 0 0 200 50 50 cm /A Do Q" + DECOR, {{"/A", m.image(bytes, "/DCTDecode", 300, 200)}});
        m.page("q 300 0 0 200 50 50 cm /B Do Q" + DECOR, {{"/B", m.image(bytes, "/DCTDecode", 300, 200)}});
        m.write(src);
    }
    const Seen in = look(src);
    QVERIFY(in.pictures.at("1/A").og != in.pictures.at("2/B").og);

    const CompressResult r = compress_pdf(src, dir() / "out.pdf", u"lossless"_s);
    QVERIFY(!r.out.empty());
    QVERIFY(r.after + qint64(in.pictures.at("1/A").raw.size()) * 9 / 10 < r.before);
    const Seen out = look(r.out);
    QCOMPARE(out.pictures.at("1/A").og, out.pictures.at("2/B").og);
    QCOMPARE(out.pictures.at("1/A").raw, in.pictures.at("1/A").raw);
    QCOMPARE(out.contents, in.contents);
}

// Pictures drawn at 600 dpi that must stay exactly as they are.
void TestCompress::kept_pictures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("soft mask") << u"smask"_s;
    QTest::newRow("stencil mask") << u"mask"_s;
    QTest::newRow("decode array") << u"decode"_s;
    QTest::newRow("indexed colours") << u"indexed"_s;
    QTest::newRow("16-bit samples") << u"16bit"_s;
    QTest::newRow("lab colours") << u"lab"_s;
    QTest::newRow("undecodable jpeg") << u"garbage"_s;
    QTest::newRow("jpeg cut short") << u"truncated"_s;
    QTest::newRow("30000 x 30000 declared in a small stream") << u"bomb"_s;
    QTest::newRow("flate samples too few") << u"short"_s;
}

void TestCompress::kept_pictures()
{
    QFETCH(QString, kind);
    const fs::path src = dir() / "kept.pdf";
    int w = 1200;
    int h = 900;
    {
        Maker m;
        const std::string photo_jpeg = jpeg(photo(w, h));
        QPDFObjectHandle pic;
        if (kind == u"bomb") {
            w = h = 30000;
            pic = m.image(std::string(1000, '\0'), "/FlateDecode", w, h);
        } else if (kind == u"garbage") {
            std::string bytes = photo_jpeg;
            for (std::size_t i = 200; i < bytes.size(); i += 7)
                bytes[i] = char(i * 13);
            pic = m.image(bytes, "/DCTDecode", w, h);
        } else if (kind == u"truncated") {
            pic = m.image(photo_jpeg.substr(0, photo_jpeg.size() / 2), "/DCTDecode", w, h);
        } else if (kind == u"short") {
            pic = m.image(raw_pixels(photo(w, h)).substr(0, std::size_t(w) * h), "/FlateDecode", w, h);
        } else if (kind == u"16bit") {
            pic = m.image(std::string(std::size_t(w) * h * 6, '\x40'), "/FlateDecode", w, h, "/DeviceRGB", 16);
        } else {
            pic = m.image(photo_jpeg, "/DCTDecode", w, h);
        }
        QPDFObjectHandle d = pic.getDict();
        if (kind == u"smask" || kind == u"mask") {
            QPDFObjectHandle mask = m.image(std::string(std::size_t(w) * h / 8, '\x55'), "/FlateDecode", w, h, "/DeviceGray", 1);
            if (kind == u"smask") {
                mask = m.image(raw_pixels(photo(w, h, 1)), "/FlateDecode", w, h, "/DeviceGray");
                d.replaceKey("/SMask", mask);
            } else {
                mask.getDict().removeKey("/ColorSpace");
                mask.getDict().replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
                d.replaceKey("/Mask", mask);
            }
        } else if (kind == u"decode") {
            d.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0 1 0 1 0]"));
        } else if (kind == u"indexed") {
            d.replaceKey("/ColorSpace", QPDFObjectHandle::parse("[/Indexed /DeviceRGB 1 <000000FFFFFF>]"));
        } else if (kind == u"lab") {
            d.replaceKey("/ColorSpace", QPDFObjectHandle::parse("[/Lab << /WhitePoint [0.95 1 1.09] >>]"));
        }
        m.page("q 144 0 0 108 72 400 cm /Im0 Do Q" + DECOR, {{"/Im0", pic}});
        m.write(src);
    }
    const QByteArray before = digest(src);
    const Seen in = look(src);

    const CompressResult r = compress_pdf(src, dir() / "out.pdf", u"strong"_s);
    QCOMPARE(r.pictures, 0);
    QCOMPARE(digest(src), before);
    if (r.out.empty()) {
        QCOMPARE(files_in(tmp.path()), QStringList{u"kept.pdf"_s});
        return;
    }
    const Seen out = look(r.out);
    const Seen::Picture& p = out.pictures.at("1/Im0");
    QCOMPARE(p.w, w);
    QCOMPARE(p.h, h);
    QCOMPARE(p.space, in.pictures.at("1/Im0").space);
    if (in.pictures.at("1/Im0").filter == "/DCTDecode")
        QCOMPARE(p.raw, in.pictures.at("1/Im0").raw);
    QCOMPARE(out.contents, in.contents);
}

void TestCompress::cmyk_stays_cmyk()
{
    const fs::path src = dir() / "print.pdf";
    {
        Maker m;
        m.page("q 288 0 0 216 72 400 cm /Im0 Do Q" + DECOR,
               {{"/Im0", m.image(jpeg(photo(2400, 1800, 4)), "/DCTDecode", 2400, 1800, "/DeviceCMYK")}});
        m.write(src);
    }
    const CompressResult r = compress_pdf(src, dir() / "out.pdf");
    QCOMPARE(r.pictures, 1);
    const Seen out = look(r.out);
    const Seen::Picture& p = out.pictures.at("1/Im0");
    QCOMPARE(p.w, 600);
    QCOMPARE(QString::fromStdString(p.space), u"/DeviceCMYK"_s);
    QCOMPARE(VImage::new_from_buffer(p.raw.data(), p.raw.size(), "").bands(), 4);
    // Inks not inverted on the way.
    const double diff = difference(render(src), render(r.out));
    QVERIFY2(diff < 8, qPrintable(QString::number(diff)));
}

// The resolution of a picture is where it is drawn largest, through forms.
void TestCompress::largest_placement_counts_data()
{
    QTest::addColumn<std::string>("content");
    QTest::addColumn<bool>("through_form");
    QTest::addColumn<int>("width");

    // 1200 pixels across 2 inches and 4 inches: 300 and 600... dpi.
    QTest::newRow("drawn twice, largest counts") << std::string("q 144 0 0 108 0 0 cm /Im0 Do Q q 288 0 0 216 200 200 cm /Im0 Do Q")
                                                << false << 600;
    QTest::newRow("nested q and cm") << std::string("q 2 0 0 2 0 0 cm q 144 0 0 108 0 0 cm /Im0 Do Q Q") << false << 600;
    QTest::newRow("rotated a quarter turn") << std::string("q 0 144 -108 0 300 300 cm /Im0 Do Q") << false << 300;
    QTest::newRow("inside a scaled form") << std::string("q 0.5 0 0 0.5 0 0 cm /Fm0 Do Q") << true << 150;
    // A 2 × 1.5 inch page whose content does not decode.
    QTest::newRow("placement unknown: fills the page") << std::string() << false << 300;
}

void TestCompress::largest_placement_counts()
{
    QFETCH(std::string, content);
    QFETCH(bool, through_form);
    QFETCH(int, width);

    const fs::path src = dir() / "placed.pdf";
    {
        Maker m;
        QPDFObjectHandle pic = m.image(jpeg(photo(1200, 900)), "/DCTDecode", 1200, 900);
        if (content.empty()) {
            m.page("", {{"/Im0", pic}}, 144, 108);
            QPDFObjectHandle contents = QPDFPageDocumentHelper(m.pdf).getAllPages()[0].getObjectHandle().getKey("/Contents");
            contents.replaceStreamData("not flate at all", QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
        } else if (through_form)
            m.page(content + DECOR, {{"/Fm0", m.form("q 288 0 0 216 0 0 cm /Im0 Do Q", {{"/Im0", pic}}, "[0.5 0 0 0.5 0 0]")}});
        else
            m.page(content + DECOR, {{"/Im0", pic}});
        m.write(src);
    }
    const CompressResult r = compress_pdf(src, dir() / "out.pdf", u"balanced"_s);
    const Seen out = look(r.out);
    QCOMPARE(out.pictures.at(through_form ? "1/Fm0/Im0" : "1/Im0").w, width);
}

void TestCompress::vector_only()
{
    const fs::path src = dir() / "vector.pdf";
    write_bytes(src, fixtures::pdf_bytes(30).toStdString());
    for (const QString& level : COMPRESS_LEVELS) {
        const CompressResult r = compress_pdf(src, dir() / "out.pdf", level);
        if (r.out.empty()) {
            QVERIFY(r.after >= r.before);
            continue;
        }
        QVERIFY(r.after < r.before);
        QCOMPARE(look(r.out).pages, 30);
        QCOMPARE(render(r.out, 29), render(src, 29));
    }
}

// A stop asked while the copy is written leaves no file and says so.
void TestCompress::stop_writes_nothing()
{
    const fs::path src = dir() / "doc.pdf";
    write_bytes(src, fixtures::pdf_bytes(30).toStdString());
    std::atomic<bool> stop{true};
    const CompressResult r = compress_pdf(src, dir() / "small.pdf", u"lossless"_s, {}, Progress(Progress::Report{}, &stop));
    QVERIFY(r.stopped);
    QVERIFY(r.out.empty());
    QCOMPARE(files_in(tmp.path()), QStringList{u"doc.pdf"_s});
}

void TestCompress::already_compact_writes_nothing()
{
    const fs::path src = dir() / "doc.pdf";
    write_bytes(src, fixtures::pdf_bytes(30).toStdString());
    const CompressResult first = compress_pdf(src, dir() / "small.pdf", u"lossless"_s);
    QVERIFY(!first.out.empty());
    const CompressResult again = compress_pdf(first.out, dir() / "smaller.pdf", u"balanced"_s);
    QVERIFY(again.out.empty());
    QCOMPARE(again.before, first.after);
    QVERIFY(again.after >= again.before);
    QCOMPARE(files_in(tmp.path()), (QStringList{u"doc.pdf"_s, u"small.pdf"_s}));
}

void TestCompress::encrypted_source()
{
    const fs::path plain = dir() / "plain.pdf";
    {
        Maker m;
        m.page("q 288 0 0 216 72 400 cm /Im0 Do Q" + DECOR, {{"/Im0", m.image(jpeg(photo(1200, 900)), "/DCTDecode", 1200, 900)}});
        m.write(plain);
    }
    const fs::path src = dir() / "locked.pdf";
    fixtures::encrypt(to_qstring(plain), to_qstring(src), "secret");

    try {
        compress_pdf(src, dir() / "out.pdf", u"balanced"_s, u"wrong"_s);
        QFAIL("no problem raised");
    } catch (const PdfProblem& p) {
        QCOMPARE(p.code, std::string("password"));
        QCOMPARE(p.message(), u"locked.pdf"_s);
    }
    QVERIFY(!fs::exists(dir() / "out.pdf"));

    const CompressResult r = compress_pdf(src, dir() / "out.pdf", u"balanced"_s, u"secret"_s);
    QCOMPARE(r.out, dir() / "out.pdf");
    const Seen out = look(r.out);
    QVERIFY(!out.encrypted);
    QCOMPARE(out.pictures.at("1/Im0").w, 600);
}

void TestCompress::bad_sources_data()
{
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<QString>("code");  // the problem's code, or "" when an output may come

    const std::string good = fixtures::pdf_bytes(3).toStdString();
    QTest::newRow("not a pdf") << std::string("hello, this is text\n") << u"broken"_s;
    QTest::newRow("empty file") << std::string() << u"broken"_s;
    QTest::newRow("cut short") << good.substr(0, good.size() / 3) << QString();
    QTest::newRow("page tree loops")
        << std::string("%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                       "2 0 obj << /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >> endobj\n"
                       "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >> endobj\n"
                       "trailer << /Root 1 0 R >>\n%%EOF\n")
        << QString();
}

void TestCompress::bad_sources()
{
    QFETCH(std::string, bytes);
    QFETCH(QString, code);
    const fs::path src = dir() / "bad.pdf";
    write_bytes(src, bytes);
    try {
        const CompressResult r = compress_pdf(src, dir() / "out.pdf");
        QVERIFY2(code.isEmpty(), "no problem raised");
        if (!r.out.empty())
            QVERIFY(look(r.out).pages >= 0);
    } catch (const PdfProblem& p) {
        if (!code.isEmpty())
            QCOMPARE(QString::fromStdString(p.code), code);
        QVERIFY(p.message().startsWith(u"bad.pdf"_s));
    }
    QCOMPARE(bytes_of(src), bytes);
    for (const QString& f : files_in(tmp.path()))
        QVERIFY2(f == u"bad.pdf" || f == u"out.pdf", qPrintable(f));  // no temporary file left
}

void TestCompress::unknown_level()
{
    const fs::path src = dir() / "doc.pdf";
    write_bytes(src, fixtures::pdf_bytes(1).toStdString());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, compress_pdf(src, dir() / "out.pdf", u"extreme"_s));
    QCOMPARE(files_in(tmp.path()), QStringList{u"doc.pdf"_s});
}

void TestCompress::never_replaces()
{
    const fs::path src = dir() / "doc.pdf";
    write_bytes(src, fixtures::pdf_bytes(30).toStdString());
    write_bytes(dir() / "out.pdf", "keep me");
    const CompressResult r = compress_pdf(src, dir() / "out.pdf", u"lossless"_s);
    QCOMPARE(r.out, dir() / "out (1).pdf");
    QCOMPARE(bytes_of(dir() / "out.pdf"), std::string("keep me"));
}

QTEST_MAIN(TestCompress)
#include "tst_compress.moc"
