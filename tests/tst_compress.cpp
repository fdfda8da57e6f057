/*
 * Exercises compress_pdf end to end on PDFs that are made on the spot. Synthetic pictures from
 * photo() and flat_pixels() go through Maker, which places them on pages with known matrices, so
 * the expected pixel widths can be worked out by hand. The result is then read back with look(),
 * which collects page boxes, contents and picture streams, and is often also rendered next to the
 * source and measured with difference(). Tests share one temporary directory member that is
 * replaced after each run, so checks on the directory's full listing see the files of the current
 * run alone.
 */
#include "core/compress.h"
#include "core/image/images.h"
#include "core/pdf/pdf.h"
#include "i18n.h"
#include "report.h"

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
#include <cstring>
#include <set>

using namespace Qt::StringLiterals;
using namespace tovalin::core;
using vips::VImage;

// Lets std::string be a column type in the data tables, where largest_placement_counts keeps
// content streams and bad_sources keeps raw file bytes.
Q_DECLARE_METATYPE(std::string)

namespace {

using fixtures::digest;
using fixtures::files_in;
using fixtures::read_bytes;
using fixtures::render;
using fixtures::write_bytes;

// A photo-like picture: smooth colour with fine grain, so that a JPEG of it
// at full size is large and shrinks much when reduced.
VImage photo(int w, int h, int bands = 3, int seed = 5)
{
    std::vector<VImage> planes;
    for (int b = 0; b < bands; ++b) {
        // Each band takes its own seed, so the grain differs between channels, while the same
        // arguments give the same picture again. A picture uses the seeds from seed to seed +
        // bands - 1, which is why callers that want several unrelated RGB photos step the seed by
        // 3.
        VImage grain = VImage::gaussnoise(w, h, VImage::option()->set("sigma", 30.0)->set("mean", 0.0)->set("seed", seed + b));
        // Even bands rise across the width and odd ones down the height. Band 0 runs from 20 to
        // about 220, band 1 from 30 to about 230; grain that goes past 0 or 255 is clipped by the
        // cast below.
        VImage ramp = VImage::xyz(w, h)[b % 2] * (200.0 / (b % 2 ? h : w)) + 20 + b * 10;
        planes.push_back(ramp + grain);
    }
    VImage img = planes.size() == 1 ? planes[0] : VImage::bandjoin(planes);
    // copy() changes only this tag, not the samples. The JPEG saver goes by it: four bands must be
    // marked as CMYK to be stored as inks.
    const auto space = bands == 1 ? VIPS_INTERPRETATION_B_W : bands == 4 ? VIPS_INTERPRETATION_CMYK : VIPS_INTERPRETATION_sRGB;
    return img.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", space));
}

std::string jpeg(const VImage& img, int q = 92)
{
    // The blob belongs to the caller. Its bytes are copied into the string before the unref below
    // releases it, so the order of the two matters.
    VipsBlob* blob = img.jpegsave_buffer(VImage::option()->set("Q", q)->set("strip", true));
    size_t len = 0;
    const void* data = vips_blob_get(blob, &len);
    std::string out(static_cast<const char*>(data), len);
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

// Flat colour, as in a screenshot or a diagram: a white ground, blocks of a
// few colours, and thin dark rules. RGB samples.
std::string flat_pixels(int w, int h)
{
    // Starting from 0xff everywhere gives the white ground; the loop writes only the rules and the
    // coloured tiles.
    std::string px(std::size_t(w) * h * 3, '\xff');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = reinterpret_cast<unsigned char*>(&px[(std::size_t(y) * w + x) * 3]);
            // The + 1 in the divisors keeps the grid at six columns and at most four rows even
            // when the size does not divide evenly. At 2400 x 1800 a block is 401 x 451 pixels, so
            // x = 2399 falls in column 5, y = 1799 in row 3, and block runs from 0 to 23.
            const int block = (x / (w / 6 + 1)) + (y / (h / 4 + 1)) * 6;
            if (y % 37 < 3) {
                // Rules win over tiles: three rows in each 37 are dark across the full width,
                // which gives the hard, thin edges that resampling has to cope with.
                p[0] = p[1] = p[2] = 30;
            } else if ((x / 40 + y / 40) % 3 == 0) {
                // Red wraps around on purpose of the cast: block 23 gives 920, stored as 152.
                // Green and blue stay in range, at 39 and 205 for the same block.
                p[0] = static_cast<unsigned char>(block * 40);
                p[1] = static_cast<unsigned char>(200 - block * 7);
                p[2] = static_cast<unsigned char>(90 + block * 5);
            }
        }
    return px;
}

std::string raw_pixels(const VImage& img)
{
    size_t len = 0;
    // vips hands over a new buffer that the caller must free with g_free. The samples are
    // interleaved with no padding between rows, the layout a PDF expects for 8-bit samples.
    void* mem = img.write_to_memory(&len);
    std::string out(static_cast<const char*>(mem), len);
    g_free(mem);
    return out;
}

// Builds a PDF object by object with qpdf.
class Maker
{
public:
    // An empty document has to be set up before newStream or makeIndirectObject can add objects to
    // it.
    Maker() { pdf.emptyPDF(); }

    // A picture XObject; `filter` is "/DCTDecode" for JPEG bytes, or
    // "/FlateDecode" for samples that qpdf compresses (plainly, without
    // predictors).
    QPDFObjectHandle image(const std::string& data, const char* filter, int w, int h, const char* space = "/DeviceRGB",
                           int bpc = 8)
    {
        // Each call creates a new indirect object. Passing one handle to several pages or
        // dictionaries therefore shares a single stored picture, while two calls with equal bytes
        // store it twice; same_picture_stored_once and the shared soft mask depend on that
        // difference.
        QPDFObjectHandle s = pdf.newStream();
        QPDFObjectHandle d = s.getDict();
        d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        // The declared size is not checked against the data. kept_pictures uses this to declare
        // far more pixels than its stream holds.
        d.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
        d.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
        d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bpc));
        d.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
        // JPEG bytes are already encoded, so they are stored with their filter name and left
        // alone. With any other filter string the data is handed over as unfiltered, and
        // QPDFWriter applies Flate when it writes the file.
        if (std::string(filter) == "/DCTDecode")
            s.replaceStreamData(data, QPDFObjectHandle::newName(filter), QPDFObjectHandle::newNull());
        else
            s.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        return s;
    }

    // The pictures go into the form's own resources, not the page's, so a reader has to descend
    // into the form to find them. What `content` draws is scaled first by `matrix` and then by the
    // matrix in force where the form is drawn.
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

    // Sizes are in points, 72 to the inch, and default to Letter. The page is added after the
    // existing ones, so the order of calls gives the page numbers that look() uses in its keys.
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
        // The file identifier is derived from the content instead of the time and the file name,
        // so the same objects give the same bytes.
        w.setDeterministicID(true);
        w.write();
    }

    // Public because largest_placement_counts reaches back into a finished page to replace its
    // content stream.
    QPDF pdf;

private:
    // Adds /F1 whatever the caller passes, since DECOR sets its text in that font. Helvetica is
    // one of the standard PDF fonts, so no font file has to be embedded.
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
    // Kept as PDF text, so that source and output can be compared directly as strings.
    std::vector<std::string> boxes;     // each page's media box
    // A page whose content cannot be decoded has the text "(undecodable)" here, so the vector
    // still has one entry per page.
    std::vector<std::string> contents;  // each page's decoded content
    // Every picture drawn, by page and name: width, height, filter, colour
    // space, and the raw bytes.
    struct Picture
    {
        int w = 0, h = 0;
        // `filter` is the plain name, such as "/DCTDecode", when there is a single filter, and
        // otherwise the PDF text of the entry. `raw` holds the bytes as stored, before any filter
        // is undone, which is what a check for an untouched JPEG needs.
        std::string filter, space, raw;
        // The text "null" when the picture has none, as with the Flate streams that Maker has
        // written.
        std::string parms;    // the decode parameters, as written
        // Empty for JPEGs, which look() does not decode.
        std::string decoded;  // the samples, for pictures in general filters
        // Written as "600x450 /FlateDecode << ... >>", with "null" in place of missing parameters;
        // empty when there is no soft mask.
        std::string smask;    // the soft mask's width x height and filter
        // Object and generation number. Two pictures with the same value are one stored object,
        // which is how shared storage is told apart from equal copies.
        QPDFObjGen og;
    };
    // Keys are the page number, counted from 1, followed by the names on the way down: "1/Im0" for
    // a picture on the first page, "1/Fm0/Im0" for one inside a form there. A picture used on two
    // pages has two entries with the same `og`.
    std::map<std::string, Picture> pictures;
    bool encrypted = false;
};

// Opens the file with qpdf directly, apart from the code under test. A file that cannot be opened
// throws, which fails the calling test.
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
        // One row of largest_placement_counts has content that is not valid Flate. Catching the
        // failure lets the pictures of such a page still be collected.
        try {
            auto b = page.getObjectHandle().getKey("/Contents").getStreamData(qpdf_dl_generalized);
            content.assign(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
        } catch (const std::exception&) {
            content = "(undecodable)";
        }
        s.contents.push_back(content);
        // A std::function, because the lambda calls itself for forms within forms. `at` carries
        // the path so far and becomes the start of the map key.
        std::function<void(QPDFObjectHandle, const std::string&)> walk = [&](QPDFObjectHandle res, const std::string& at) {
            // getKey gives a null object for a missing key, so a page or form without resources or
            // pictures ends the walk here instead of raising an error.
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
                p.parms = d.getKey("/DecodeParms").unparse();
                // The generalized decode level covers Flate and similar filters but not JPEG;
                // asking for a JPEG's samples at this level would throw.
                if (p.filter != "/DCTDecode") {
                    auto data = x.getStreamData(qpdf_dl_generalized);
                    p.decoded.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
                }
                if (QPDFObjectHandle m = d.getKey("/SMask"); m.isStream())
                    p.smask = std::to_string(m.getDict().getKey("/Width").getIntValue()) + "x"
                              + std::to_string(m.getDict().getKey("/Height").getIntValue()) + " "
                              + m.getDict().getKey("/Filter").unparse() + " " + m.getDict().getKey("/DecodeParms").unparse();
                p.og = x.getObjGen();
                s.pictures[at + name] = p;
            }
        };
        walk(page.getObjectHandle().getKey("/Resources"), std::to_string(i + 1));
    }
    return s;
}

// Mean absolute difference per channel, 0-255, of two images of one size.
double difference(const QImage& a, const QImage& b)
{
    // 255 is the largest difference possible, so a wrong size or a page that failed to render
    // exceeds every limit used in the tests and cannot pass as a match.
    if (a.size() != b.size() || a.isNull())
        return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        // Reading the scan lines as QRgb requires both images to be in a 32-bit format; the size
        // check above does not cover that.
        const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qRed(pa[x]) - qRed(pb[x])) + std::abs(qGreen(pa[x]) - qGreen(pb[x]))
                   + std::abs(qBlue(pa[x]) - qBlue(pb[x]));
    }
    // The mean is taken over the whole image. If only red is off, by 30 in every pixel, the result
    // is 10; if that holds for a tenth of the pixels, it is 1.
    return sum / (3.0 * a.width() * a.height());
}

}  // namespace

// Qt Test runs each slot once per row of the table filled by the slot of the same name ending in
// _data, or once when there is no such slot. init() and cleanup() surround every one of these
// runs.
class TestCompress : public QObject
{
    Q_OBJECT

private slots:
    // Called once before the first test, so that the image setup is done before photo() makes its
    // first vips call.
    void initTestCase() { init_images("tst_compress"); }
    // A failed check here makes Qt Test skip the test function, so no test goes on to write into a
    // directory that does not exist.
    void init() { QVERIFY(tmp.isValid()); }
    void cleanup()
    {
        // Each run gets a new directory. Without that, output from an earlier row would show up in
        // the files_in checks, and compress_pdf would choose a numbered name instead of the one
        // asked for.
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
    void huge_photo_page_data();
    void huge_photo_page();
    void sharp_jpeg_at_low_resolution_data();
    void sharp_jpeg_at_low_resolution();
    void flate_pictures_data();
    void flate_pictures();
    void soft_mask_follows_data();
    void soft_mask_follows();
    void target_size();
    void stop_between_pictures();
    void vector_only();
    void stop_writes_nothing();
    void already_compact_writes_nothing();
    void encrypted_source();
    void signed_source();
    void bad_sources_data();
    void bad_sources();
    void unknown_level();
    void never_replaces();

private:
    // Read from `tmp` on each call and not stored, because cleanup() changes the directory between
    // runs.
    fs::path dir() const { return to_path(tmp.path()); }
    QTemporaryDir tmp;
};

// A 2400 × 1800 photo drawn 4 × 3 inches: 600 dpi.
void TestCompress::large_picture_drawn_small_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("filter");  // "/DCTDecode" or "/FlateDecode"
    QTest::addColumn<int>("width");       // of the picture in the output

    // The picture is drawn 288 points wide, which is 288 / 72 = 4 inches, so 150 dpi keeps 4 x 150
    // = 600 pixels and 100 dpi keeps 400.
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
        // A page without pictures serves as the control: nothing on it may be re-encoded, so the
        // end of the test can ask for identical pixels there and not just similar ones.
        m.page("1 0 0 rg 100 100 200 200 re f" + DECOR, {});
        m.write(src);
    }
    const QByteArray before = digest(src);
    const Seen in = look(src);

    // Collects the progress reports as pairs of done and total. The last one has to have both
    // equal, also when no file is written in the end.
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
    // The source must keep its bytes whether or not a copy was made, so this comes before the
    // early return.
    QCOMPARE(digest(src), before);
    QVERIFY(!reports.empty());
    QCOMPARE(reports.back().first, reports.back().second);
    QCOMPARE(r.before, qint64(fs::file_size(src)));
    if (r.out.empty()) {
        // Only the lossless row may end without an output. A reduced picture saves so much that a
        // missing file in the other rows is a failure.
        QCOMPARE(width, 2400);
        // When no copy is written, the gain it would have brought must be under one percent: for a
        // source of 1,000,000 bytes, `after` has to be above 990,000.
        QVERIFY(r.after > r.before - r.before / 100);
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
    // The 4:3 shape is kept: 600 pixels across means 450 down, and 400 means 300.
    QCOMPARE(p.h, width * 3 / 4);
    QCOMPARE(QString::fromStdString(p.space), u"/DeviceRGB"_s);
    // Holds for the Flate row too: photographic samples that are reduced come out as a JPEG.
    if (width < 2400)
        QCOMPARE(QString::fromStdString(p.filter), u"/DCTDecode"_s);

    // The page looks the same; the second page (vectors only) exactly so.
    QVERIFY2(difference(render(src, 0, 50), render(r.out, 0, 50)) < 6, qPrintable(QString::number(difference(render(src, 0, 50), render(r.out, 0, 50)))));
    QCOMPARE(render(r.out, 1, 50), render(src, 1, 50));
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
    // Confirms that the source really stores the picture twice; otherwise the check for one shared
    // object below would prove nothing.
    QVERIFY(in.pictures.at("1/A").og != in.pictures.at("2/B").og);

    const CompressResult r = compress_pdf(src, dir() / "out.pdf", u"lossless"_s);
    QVERIFY(!r.out.empty());
    // The file has to shrink by more than nine tenths of one copy. With a picture of 50,000 bytes
    // that is over 45,000 bytes, more than tidier file structure alone would be expected to give
    // in so small a document.
    QVERIFY(r.after + qint64(in.pictures.at("1/A").raw.size()) * 9 / 10 < r.before);
    const Seen out = look(r.out);
    QCOMPARE(out.pictures.at("1/A").og, out.pictures.at("2/B").og);
    // The shared copy must be the original JPEG byte for byte, since the lossless level may merge
    // pictures but not encode them again.
    QCOMPARE(out.pictures.at("1/A").raw, in.pictures.at("1/A").raw);
    QCOMPARE(out.contents, in.contents);
}

// Pictures drawn at 600 dpi that must stay exactly as they are.
void TestCompress::kept_pictures_data()
{
    QTest::addColumn<QString>("kind");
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
    // Drawn 144 points wide, 2 inches, these 1200 pixels are at 600 dpi. The "strong" level would
    // bring an ordinary picture down to 200 pixels, so a kept width shows that the picture was
    // deliberately passed over.
    int w = 1200;
    int h = 900;
    {
        Maker m;
        const std::string photo_jpeg = jpeg(photo(w, h));
        QPDFObjectHandle pic;
        if (kind == u"bomb") {
            w = h = 30000;
            // RGB samples at this size would take 30000 x 30000 x 3 = 2.7 billion bytes, while the
            // stream decodes to 1000. `w` and `h` are changed as well because the checks at the
            // end compare against them.
            pic = m.image(std::string(1000, '\0'), "/FlateDecode", w, h);
        } else if (kind == u"garbage") {
            std::string bytes = photo_jpeg;
            // The first 200 bytes stay, so the data still begins like a JPEG; after that every
            // seventh byte is overwritten.
            for (std::size_t i = 200; i < bytes.size(); i += 7)
                bytes[i] = char(i * 13);
            pic = m.image(bytes, "/DCTDecode", w, h);
        } else if (kind == u"truncated") {
            pic = m.image(photo_jpeg.substr(0, photo_jpeg.size() / 2), "/DCTDecode", w, h);
        } else if (kind == u"short") {
            // w x h bytes are a third of what three channels need: 1,080,000 of 3,240,000.
            pic = m.image(raw_pixels(photo(w, h)).substr(0, std::size_t(w) * h), "/FlateDecode", w, h);
        } else if (kind == u"16bit") {
            // Three channels of two bytes each make 6 bytes per pixel.
            pic = m.image(std::string(std::size_t(w) * h * 6, '\x40'), "/FlateDecode", w, h, "/DeviceRGB", 16);
        } else {
            // The remaining kinds start from a sound JPEG and differ only in the dictionary
            // entries set below, so it is the dictionary that decides whether the picture is kept.
            pic = m.image(photo_jpeg, "/DCTDecode", w, h);
        }
        QPDFObjectHandle d = pic.getDict();
        if (kind == u"mask") {
            // One bit per pixel: a row is 1200 / 8 = 150 whole bytes, so no padding is needed, and
            // the mask takes 135,000 bytes.
            QPDFObjectHandle mask = m.image(std::string(std::size_t(w) * h / 8, '\x55'), "/FlateDecode", w, h, "/DeviceGray", 1);
            // A stencil mask carries no colour space in PDF, but image() sets one on everything it
            // makes, so it has to be taken out again.
            mask.getDict().removeKey("/ColorSpace");
            mask.getDict().replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
            d.replaceKey("/Mask", mask);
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
    // The count covers re-encoded pictures only. A smaller file is still allowed here, as other
    // parts of the document may have been stored more tightly.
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
    // Byte equality is asked of JPEGs alone. A Flate picture is held to its size and colour space,
    // and its stream may be packed differently.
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
    // Called without a level; the width of 600 expected below, 4 inches at 150 dpi, is the one
    // "balanced" gives.
    const CompressResult r = compress_pdf(src, dir() / "out.pdf");
    QCOMPARE(r.pictures, 1);
    const Seen out = look(r.out);
    const Seen::Picture& p = out.pictures.at("1/Im0");
    QCOMPARE(p.w, 600);
    QCOMPARE(QString::fromStdString(p.space), u"/DeviceCMYK"_s);
    // Decodes the stored JPEG by itself, since the dictionary could still say /DeviceCMYK over
    // data that had been turned into three channels.
    QCOMPARE(VImage::new_from_buffer(p.raw.data(), p.raw.size(), "").bands(), 4);
    // Inks not inverted on the way.
    const double diff = difference(render(src, 0, 50), render(r.out, 0, 50));
    // The mean covers the whole page, of which the picture takes 288 x 216 of 612 x 792 points,
    // about 13 percent. The limit therefore belongs to this layout and would need a new value if
    // the picture were placed larger or smaller.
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
    // Nested matrices multiply: 2 x 144 = 288 points is 4 inches, and 4 x 150 = 600 pixels.
    QTest::newRow("nested q and cm") << std::string("q 2 0 0 2 0 0 cm q 144 0 0 108 0 0 cm /Im0 Do Q Q") << false << 600;
    // The picture's horizontal side is mapped to (0, 144), so its drawn length is 144 points
    // although the first matrix entry is 0. That is 2 inches, or 300 pixels at 150 dpi.
    QTest::newRow("rotated a quarter turn") << std::string("q 0 144 -108 0 300 300 cm /Im0 Do Q") << false << 300;
    // Three scales apply: 288 points inside the form, halved by the form's own matrix and halved
    // again by the page, leave 72 points. One inch at 150 dpi is 150 pixels.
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
        // Empty content marks the row with unknown placement. Its page is 144 x 108 points, so a
        // picture taken to fill it is 2 inches wide and keeps 300 pixels.
        if (content.empty()) {
            m.page("", {{"/Im0", pic}}, 144, 108);
            // page() returns no handle, so the content stream is fetched back from the document.
            // Labelling plain text as Flate makes decoding fail while the page and its resources
            // stay intact.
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
        // The same name is asked for at every level. An earlier level's file is not replaced, so
        // the checks have to use r.out and not the name passed in.
        const CompressResult r = compress_pdf(src, dir() / "out.pdf", level);
        if (r.out.empty()) {
            // With no pictures to reduce, the only reason accepted for not writing a copy is that
            // it would not have been smaller.
            QVERIFY(r.after >= r.before);
            continue;
        }
        QVERIFY(r.after < r.before);
        QCOMPARE(look(r.out).pages, 30);
        QCOMPARE(render(r.out, 29, 50), render(src, 29, 50));
    }
}

// A photo placed at 72 dpi makes a page of tens of inches; it is judged as
// printed on the closer of A4 and Letter: 11 inches of a 4:3 photo's long
// side on Letter, 11.69 of an A-shaped one on A4. Each level is smaller
// than the one before it, and the pages still look the same.
void TestCompress::huge_photo_page_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("balanced");  // the long side kept at "balanced"
    QTest::addColumn<int>("strong");

    // 11 inches give 11 x 150 = 1650 and 11 x 100 = 1100 pixels; the short side is then 8.25
    // inches, within Letter's 8.5.
    QTest::newRow("4:3, judged on letter") << 4000 << 3000 << 1650 << 1100;
    // 2100 x 2970 has A4's proportions, so the long side counts as 11.69 inches: 1753.5 pixels at
    // 150 dpi and 1169 at 100. The test allows one pixel either way for rounding.
    QTest::newRow("a-shaped, judged on a4") << 2100 << 2970 << 1754 << 1170;
}

void TestCompress::huge_photo_page()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, balanced);
    QFETCH(int, strong);

    const fs::path src = dir() / "photos.pdf";
    {
        Maker m;
        // One pixel per point makes 72 dpi. The 4000-pixel photo covers 55.6 inches and would be
        // below every level's resolution if its drawn size were taken literally.
        m.page("q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 cm /Im0 Do Q",
               {{"/Im0", m.image(jpeg(photo(w, h), 92), "/DCTDecode", w, h)}}, w, h);
        m.write(src);
    }
    std::map<QString, qint64> size;
    for (const QString& level : COMPRESS_LEVELS) {
        const CompressResult r = compress_pdf(src, dir() / ("out_" + level.toStdString() + ".pdf"), level);
        // Without an output the source's own size stands in, so that the comparison between levels
        // after the loop still has a value for each.
        size[level] = r.out.empty() ? r.before : r.after;
        if (level == u"lossless")
            continue;
        QVERIFY(!r.out.empty());
        QCOMPARE(r.pictures, 1);
        const Seen out = look(r.out);
        const Seen::Picture& p = out.pictures.at("1/Im0");
        QCOMPARE(QString::fromStdString(p.filter), u"/DCTDecode"_s);
        const int want = level == u"balanced" ? balanced : strong;
        QVERIFY2(std::abs(std::max(p.w, p.h) - want) <= 1, qPrintable(u"%1 x %2"_s.arg(p.w).arg(p.h)));
        // Width and height are rounded to whole pixels separately, so the proportions are compared
        // with a small tolerance.
        QVERIFY(std::abs(double(p.w) / p.h - double(w) / h) < 0.01);
        // At 2 dpi a page of 55.6 inches still renders about 111 pixels across; the resolutions
        // used in the other tests would give very large images here.
        const double diff = difference(render(src, 0, 2), render(r.out, 0, 2));
        QVERIFY2(diff < 4, qPrintable(QString::number(diff)));
    }
    // Checked after the loop because it needs the sizes of several levels. Each step must bring a
    // real gain: under a quarter of the lossless size, then under three quarters of the balanced
    // one.
    QVERIFY(size[u"balanced"_s] < size[u"lossless"_s] / 4);
    QVERIFY(size[u"strong"_s] < size[u"balanced"_s] * 3 / 4);
}

// A JPEG already at the resolution wanted is stored anew only when its own
// quality is well above the level's: the pixels stay, the bytes shrink.
void TestCompress::sharp_jpeg_at_low_resolution_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("level");
    QTest::addColumn<bool>("anew");

    QTest::newRow("quality 95, balanced") << 95 << u"balanced"_s << true;
    // Together with the next row this places the limit per level: quality 80 is near enough to
    // what "balanced" writes to be left alone, yet well above what "strong" writes.
    QTest::newRow("quality 80, balanced: close enough") << 80 << u"balanced"_s << false;
    QTest::newRow("quality 80, strong") << 80 << u"strong"_s << true;
    QTest::newRow("quality 95, lossless") << 95 << u"lossless"_s << false;
}

void TestCompress::sharp_jpeg_at_low_resolution()
{
    QFETCH(int, quality);
    QFETCH(QString, level);
    QFETCH(bool, anew);

    // 400 x 300 pixels drawn 4 x 3 inches: 100 dpi, at or below every level.
    const fs::path src = dir() / "small.pdf";
    const std::string bytes = jpeg(photo(400, 300), quality);
    {
        Maker m;
        m.page("q 288 0 0 216 72 400 cm /Im0 Do Q" + DECOR, {{"/Im0", m.image(bytes, "/DCTDecode", 400, 300)}});
        m.write(src);
    }
    const CompressResult r = compress_pdf(src, dir() / "out.pdf", level);
    // The count is checked before looking for a file, so a picture encoded again by mistake is
    // noticed even when no output was kept.
    QCOMPARE(r.pictures, anew ? 1 : 0);
    if (r.out.empty()) {
        QVERIFY(!anew);
        return;
    }
    const Seen::Picture p = look(r.out).pictures.at("1/Im0");
    QCOMPARE(p.w, 400);
    QCOMPARE(p.h, 300);
    if (!anew) {
        // A picture that is not stored anew must keep its exact bytes, even if the file around it
        // was rewritten.
        QCOMPARE(p.raw, bytes);
        return;
    }
    // Storing a JPEG a second time costs quality, so it has to save more than a quarter of the
    // picture's bytes.
    QVERIFY(p.raw.size() < bytes.size() * 3 / 4);
    // 100 dpi is the picture's own resolution on the page, so the comparison sees its pixels at
    // about their true size.
    const double diff = difference(render(src, 0, 100), render(r.out, 0, 100));
    QVERIFY2(diff < 8, qPrintable(QString::number(diff)));
}

// Samples in Flate: photographic ones become a JPEG, flat colour stays
// lossless (resampled when drawn above the level's resolution) and is
// stored after PNG's predictors.
void TestCompress::flate_pictures_data()
{
    QTest::addColumn<QString>("kind");  // "photo", "flat", or "cut-out": a grey photo
                                        // on a flat ground its soft mask hides
    QTest::addColumn<QString>("level");
    QTest::addColumn<int>("size");  // pixels across, drawn 4 inches wide
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("width");  // in the output

    // 600 pixels over 4 inches are already at 150 dpi, so this row tests the change of filter
    // alone. The cut-out row starts from 1200 pixels, 300 dpi, and is reduced as well.
    QTest::newRow("photographic, balanced: jpeg") << u"photo"_s << u"balanced"_s << 600 << u"/DCTDecode"_s << 600;
    QTest::newRow("photographic, lossless: stays samples") << u"photo"_s << u"lossless"_s << 600 << u"/FlateDecode"_s << 600;
    QTest::newRow("cut-out photo, balanced: jpeg") << u"cut-out"_s << u"balanced"_s << 1200 << u"/DCTDecode"_s << 600;
    QTest::newRow("flat, balanced: resampled, lossless") << u"flat"_s << u"balanced"_s << 2400 << u"/FlateDecode"_s << 600;
    QTest::newRow("flat, strong") << u"flat"_s << u"strong"_s << 2400 << u"/FlateDecode"_s << 400;
    QTest::newRow("flat, lossless: same samples") << u"flat"_s << u"lossless"_s << 2400 << u"/FlateDecode"_s << 2400;
}

void TestCompress::flate_pictures()
{
    QFETCH(QString, kind);
    QFETCH(QString, level);
    QFETCH(int, size);
    QFETCH(QString, filter);
    QFETCH(int, width);

    const bool flat = kind == u"flat";
    const int w = size;
    const int h = size * 3 / 4;
    const bool grey = kind == u"cut-out";
    // Not const, because the cut-out case blackens part of the samples below. Afterwards the
    // string still holds exactly what went into the source, which the lossless check compares
    // with.
    std::string samples = flat ? flat_pixels(w, h) : raw_pixels(photo(w, h, grey ? 1 : 3));
    const fs::path src = dir() / "pictures.pdf";
    {
        Maker m;
        QPDFObjectHandle pic = m.image(samples, "/FlateDecode", w, h);
        if (kind == u"cut-out") {
            // Two thirds of it a black ground that the mask hides: seen
            // whole, most pixels repeat their neighbour.
            std::string mask(std::size_t(w) * h, '\xff');
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (std::hypot(x - w / 2.0, y - h / 2.0) > h / 3.0) {
                        // Mask and samples are cleared at the same places, so everything hidden is
                        // flat black. At 1200 x 900 the visible disc has a radius of 300 pixels
                        // and covers about 26 percent; a choice made on all pixels alike would
                        // take the picture for flat colour.
                        mask[std::size_t(y) * w + x] = 0;
                        samples[std::size_t(y) * w + x] = 0;
                    }
            pic = m.image(samples, "/FlateDecode", w, h, "/DeviceGray");
            pic.getDict().replaceKey("/SMask", m.image(mask, "/FlateDecode", w, h, "/DeviceGray"));
        }
        m.page("q 288 0 0 216 72 400 cm /Im0 Do Q" + DECOR, {{"/Im0", pic}});
        m.write(src);
    }
    const CompressResult r = compress_pdf(src, dir() / "out.pdf", level);
    // Every row has to produce a file. Even when the samples stay the same, predictors should pack
    // them tighter than the plain Flate of the source.
    QVERIFY(!r.out.empty());
    const Seen::Picture p = look(r.out).pictures.at("1/Im0");
    QCOMPARE(QString::fromStdString(p.filter), filter);
    QCOMPARE(p.w, width);
    if (filter == u"/FlateDecode") {
        // Maker writes no predictors, so finding this entry shows that the stream was stored anew
        // and not copied from the source.
        QVERIFY2(p.parms.find("/Predictor 15") != std::string::npos, p.parms.c_str());
        if (level == u"lossless")
            QVERIFY(p.decoded == samples);
    }
    // Shown on the page, the picture looks the same: flat colour, which has
    // hard edges, is compared at the resolution it was brought to.
    const int dpi = level == u"strong" ? 100 : 150;
    const double diff = difference(render(src, 0, dpi), render(r.out, 0, dpi));
    QVERIFY2(diff < (flat ? 6 : 8), qPrintable(QString::number(diff)));
}

// A soft mask used by one picture is resampled with it; one that another
// picture shares, or one with a matte colour, is left as it is.
void TestCompress::soft_mask_follows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("picture");  // width in the output
    QTest::addColumn<QString>("mask");  // "width x height filter parms" in the output

    // The mask must match the reduced picture: 600 x 450, with /Columns equal to the new row
    // length, which the predictor needs in order to find the row boundaries.
    QTest::newRow("own mask") << u"own"_s << 600
                              << u"600x450 /FlateDecode << /BitsPerComponent 8 /Colors 1 /Columns 600 /Predictor 15 >>"_s;
    // Parameters of "null" show the mask's stream as Maker wrote it. PDF allows a soft mask with a
    // size different from its picture's, so the reduced picture can go on using the full-size
    // mask.
    QTest::newRow("shared mask") << u"shared"_s << 600 << u"2400x1800 /FlateDecode null"_s;
    QTest::newRow("matte colour: picture kept") << u"matte"_s << 2400 << u"2400x1800 /FlateDecode null"_s;
}

void TestCompress::soft_mask_follows()
{
    QFETCH(QString, kind);
    QFETCH(int, picture);
    QFETCH(QString, mask);

    const fs::path src = dir() / "masked.pdf";
    {
        Maker m;
        // Opaque in the middle, fading out to the edges.
        VImage xy = VImage::xyz(2400, 1800);
        // The distance from the centre, taken as |x| + |y|, reaches 1200 + 900 = 2100 at the
        // corners. Scaling by 255 / 2100 makes the middle fully opaque and the corners fully
        // transparent without leaving the byte range.
        VImage alpha = (255 - ((xy[0] - 1200).abs() + (xy[1] - 900).abs()) * (255.0 / 2100)).cast(VIPS_FORMAT_UCHAR);
        QPDFObjectHandle smask = m.image(raw_pixels(alpha), "/FlateDecode", 2400, 1800, "/DeviceGray");
        // With a matte colour, PDF requires the mask and its picture to have the same dimensions,
        // so neither can be resized without the other.
        if (kind == u"matte")
            smask.getDict().replaceKey("/Matte", QPDFObjectHandle::parse("[1 1 1]"));
        QPDFObjectHandle pic = m.image(jpeg(photo(2400, 1800)), "/DCTDecode", 2400, 1800);
        pic.getDict().replaceKey("/SMask", smask);
        std::map<std::string, QPDFObjectHandle> xobjects{{"/Im0", pic}};
        std::string content = "q 288 0 0 216 72 400 cm /Im0 Do Q";
        if (kind == u"shared") {
            // Another seed gives other bytes; otherwise the two pictures could be merged as
            // duplicates and the mask would no longer have two users.
            QPDFObjectHandle other = m.image(jpeg(photo(2400, 1800, 3, 9)), "/DCTDecode", 2400, 1800);
            other.getDict().replaceKey("/SMask", smask);
            xobjects["/Im1"] = other;
            content += " q 288 0 0 216 72 100 cm /Im1 Do Q";
        }
        m.page(content + DECOR, xobjects);
        m.write(src);
    }
    const CompressResult r = compress_pdf(src, dir() / "out.pdf", u"balanced"_s);
    // Only the matte row, where picture and mask both stay as they are, may end without a file.
    if (r.out.empty()) {
        QCOMPARE(picture, 2400);  // nothing worth a copy
        return;
    }
    const Seen::Picture p = look(r.out).pictures.at("1/Im0");
    QCOMPARE(p.w, picture);
    QCOMPARE(QString::fromStdString(p.smask), mask);
    const double diff = difference(render(src, 0, 150), render(r.out, 0, 150));
    QVERIFY2(diff < 6, qPrintable(QString::number(diff)));
}

// Six photos, one an A4 page each at 190 dpi. A target size brings them
// down further than the level, the largest first, until the file fits; one
// that cannot be reached gives the smallest file (every picture at 72 dpi)
// and says so.
void TestCompress::target_size()
{
    const fs::path src = dir() / "album.pdf";
    {
        Maker m;
        // Stepping the seed by 3 gives every photo its own grain in all three bands. Each is
        // therefore a separate picture with its own bytes, and none can be merged with another.
        for (int i = 0; i < 6; ++i)
            m.page("q 595 0 0 446 0 198 cm /Im0 Do Q",
                   {{"/Im0", m.image(jpeg(photo(1600, 1200, 3, 20 + 3 * i), 92), "/DCTDecode", 1600, 1200)}}, 595, 842);
        m.write(src);
    }
    std::set<int> pages;
    const CompressResult plain = compress_pdf(src, dir() / "plain.pdf", u"balanced"_s, {}, [&](int done, int total, int page) {
        // The closing report has done equal to total and stands for no picture, so its page number
        // is left out.
        if (done < total)
            pages.insert(page);
    });
    QCOMPARE(pages, (std::set<int>{1, 2, 3, 4, 5, 6}));
    QVERIFY(!plain.target_missed);

    // Set from the size the level reaches by itself, so the target stays out of reach of
    // "balanced" alone whatever the encoder makes of the photos.
    const qint64 target = plain.after * 6 / 10;
    const CompressResult met = compress_pdf(src, dir() / "met.pdf", u"balanced"_s, {}, {}, false, target);
    QVERIFY(!met.out.empty());
    QVERIFY2(met.after <= target, qPrintable(u"%1 > %2"_s.arg(met.after).arg(target)));
    QCOMPARE(qint64(fs::file_size(met.out)), met.after);
    QVERIFY(!met.target_missed);
    QCOMPARE(met.target, target);
    // Not brought further down than needed: more than half of the target.
    QVERIFY(met.after > target / 2);
    const double diff = difference(render(src, 2, 50), render(met.out, 2, 50));
    QVERIFY2(diff < 8, qPrintable(QString::number(diff)));

    // 10 KiB is too little for six full-page photos even at the lowest settings, so this run has
    // to take the path where the target is missed.
    const CompressResult missed = compress_pdf(src, dir() / "missed.pdf", u"balanced"_s, {}, {}, false, 10 * 1024);
    QVERIFY(missed.target_missed);
    QVERIFY(!missed.out.empty());
    QVERIFY(missed.after < met.after);
    for (const auto& [name, p] : look(missed.out).pictures)
        QCOMPARE(p.w, 595);  // 595 points: 8.26 inches at 72 dpi
    // The summary is translated text, so the language is fixed before its wording is compared.
    // U+2066 and U+2069 are the Unicode marks that isolate the size from the direction of the
    // surrounding text.
    tovalin::set_lang("en");
    QVERIFY(tovalin::compress_summary(missed).contains(u"Target size \u2066"_s + tovalin::fmt_size(10 * 1024) + u"\u2069 not reached: even with pictures at 72 dpi and quality 40"_s));
}

// Asked to stop after the first picture, it finishes the ones under way,
// writes nothing and says it stopped.
void TestCompress::stop_between_pictures()
{
    const fs::path src = dir() / "album.pdf";
    {
        Maker m;
        for (int i = 0; i < 8; ++i)
            m.page("q 288 0 0 216 72 400 cm /Im0 Do Q",
                   {{"/Im0", m.image(jpeg(photo(1200, 900, 3, 40 + 3 * i)), "/DCTDecode", 1200, 900)}});
        m.write(src);
    }
    // Atomic because the flag is set from the progress callback while the compressor, which holds
    // a pointer to it, may be reading it from work under way.
    std::atomic<bool> stop{false};
    int reports = 0;
    const CompressResult r = compress_pdf(src, dir() / "out.pdf", u"balanced"_s, {},
                                          Progress(
                                              [&](int, int, int) {
                                                  ++reports;
                                                  // Set at the very first report, so the rest of the
                                                  // pictures should mostly not be started.
                                                  stop = true;
                                              },
                                              &stop));
    QVERIFY(r.stopped);
    QVERIFY(r.out.empty());
    // Pictures already under way may still report, so the exact number is not fixed; fewer than
    // the eight in the file proves that the run ended early.
    QVERIFY2(reports < 8, qPrintable(QString::number(reports)));
    QCOMPARE(files_in(tmp.path()), QStringList{u"album.pdf"_s});
}

// A stop asked while the copy is written leaves no file and says so.
void TestCompress::stop_writes_nothing()
{
    const fs::path src = dir() / "doc.pdf";
    write_bytes(src, fixtures::pdf_bytes(30).toStdString());
    // Set before the call, so the run must notice the flag without any progress report having been
    // made.
    std::atomic<bool> stop{true};
    // The report function is empty: a Progress that carries nothing but a stop flag has to work as
    // well.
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
    // Uses the output of the first run as its source. A higher level must not write a copy that is
    // no smaller, and it still reports the sizes it compared.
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
        // Reached only if the wrong password was accepted; the expected path leaves through the
        // catch below.
        QFAIL("no problem raised");
    } catch (const PdfProblem& p) {
        QCOMPARE(QString::fromLatin1(tovalin::core::name(p.code)), u"password"_s);
        QCOMPARE(p.message(), u"locked.pdf"_s);
    }
    // The failed attempt must leave nothing behind. It also keeps the name free, so the next call
    // can be held to exactly out.pdf.
    QVERIFY(!fs::exists(dir() / "out.pdf"));

    const CompressResult r = compress_pdf(src, dir() / "out.pdf", u"balanced"_s, u"secret"_s);
    QCOMPARE(r.out, dir() / "out.pdf");
    const Seen out = look(r.out);
    // The password opens the source only; the copy is written without encryption, so look() can
    // read it with no password.
    QVERIFY(!out.encrypted);
    QCOMPARE(out.pictures.at("1/Im0").w, 600);
}

// A signature covers the source's bytes as they were: the smaller copy
// carries none, as a page operation's output. The signature's look stays on
// its page as plain content and the field still to sign stays a field.
void TestCompress::signed_source()
{
    const QString src = tmp.filePath(u"signed.pdf"_s);
    fixtures::make_signed_pdf(src);
    // Checks the fixture first, so that the entries missing from the output are known to have been
    // there before.
    QCOMPARE(fixtures::signature_state(src), (QStringList{u"/Perms"_s, u"/SigFlags"_s, u"Approval=value"_s, u"Witness"_s}));
    const CompressResult r = compress_pdf(to_path(src), to_path(tmp.filePath(u"small.pdf"_s)), u"lossless"_s);
    QVERIFY(!r.out.empty());
    QCOMPARE(fixtures::signature_state(to_qstring(r.out)), (QStringList{u"Witness"_s, u"drawn"_s}));
    QCOMPARE(look(r.out).pages, 3);
}

void TestCompress::bad_sources_data()
{
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<QString>("code");  // the problem's code, or "" when an output may come

    const std::string good = fixtures::pdf_bytes(3).toStdString();
    QTest::newRow("not a pdf") << std::string("hello, this is text\n") << u"broken"_s;
    QTest::newRow("empty file") << std::string() << u"broken"_s;
    // Either outcome is accepted for an empty code: the file may be repaired and compressed, or
    // refused with a PdfProblem. Any other exception fails the test.
    QTest::newRow("cut short") << good.substr(0, good.size() / 3) << QString();
    // The page tree lists itself among its own children, so a plain recursive walk would never
    // end. There is no cross-reference table either, so the objects have to be found by scanning
    // the file.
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
            QCOMPARE(QString::fromLatin1(tovalin::core::name(p.code)), code);
        // Checked even when no particular code is expected: a refusal has to name the file it is
        // about.
        QVERIFY(p.message().startsWith(u"bad.pdf"_s));
    }
    QCOMPARE(read_bytes(src), bytes);
    for (const QString& f : files_in(tmp.path()))
        QVERIFY2(f == u"bad.pdf" || f == u"out.pdf", qPrintable(f));  // no temporary file left
}

void TestCompress::unknown_level()
{
    const fs::path src = dir() / "doc.pdf";
    write_bytes(src, fixtures::pdf_bytes(1).toStdString());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, compress_pdf(src, dir() / "out.pdf", u"extreme"_s));
    // The source must be the only file, so an unknown level may not leave a partly written output.
    QCOMPARE(files_in(tmp.path()), QStringList{u"doc.pdf"_s});
}

void TestCompress::never_replaces()
{
    const fs::path src = dir() / "doc.pdf";
    write_bytes(src, fixtures::pdf_bytes(30).toStdString());
    write_bytes(dir() / "out.pdf", "keep me");
    const CompressResult r = compress_pdf(src, dir() / "out.pdf", u"lossless"_s);
    // The name asked for is taken, so a number is added before the extension, and callers must
    // read the actual path from r.out.
    QCOMPARE(r.out, dir() / "out (1).pdf");
    QCOMPARE(read_bytes(dir() / "out.pdf"), std::string("keep me"));
}

// The test class is declared in this source file and not in a header, so the moc output has to be
// included after it; without that the class's meta-object would be missing when linking.
QTEST_MAIN(TestCompress)
#include "tst_compress.moc"
