// Every engine against a corpus of hostile and unusual files: each case has
// its expected result or named error, its source stays byte for byte the
// same, and a failure leaves nothing in the output folder.

// libvips first: glib names a struct member "signals", a macro once Qt is in.
#include <vips/vips8>

#include "corpus.h"
#include "fixtures.h"

#include "core/compress.h"
#include "core/convert/convert.h"
#include "core/image/images.h"
#include "core/pdf/pdf.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

using namespace Qt::StringLiterals;
using namespace tovalin::core;
using vips::VImage;

namespace {

using fixtures::digest;

// Collects the regular files under a folder at every depth, so folders left empty do not count. A
// folder that does not exist sets ec and gives an empty list, which lets the "nothing was written"
// checks run on an output folder that was never created.
std::vector<fs::path> files_in(const fs::path& dir)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // The error code covers opening the top folder only. An error while stepping through the tree
    // still throws.
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    return files;
}

// Joins bare file names, without their folders, for the failure messages that show what was left
// behind.
QString names(const std::vector<fs::path>& files)
{
    QStringList list;
    for (const auto& f : files)
        list << to_qstring(f.filename());
    return list.join(u", ");
}

// The page rotations of a written PDF, as "90,0,...".
QString rotations(const fs::path& p)
{
    // No password is passed to processFile, so a written file that needs a user password makes
    // this throw. The rotation check therefore also shows that the output opens without one.
    QPDF pdf;
    pdf.processFile(corpus::utf8(p).c_str());
    QStringList list;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        // For /Rotate, getAttribute also looks at the parents in the page tree, so a rotation
        // inherited from a /Pages node is seen. The false asks for no private copy of a shared
        // value, since it is only read here.
        QPDFObjectHandle r = page.getAttribute("/Rotate", false);
        // A missing or non-integer /Rotate counts as 0. The value is not reduced modulo 360, so a
        // written 450 would show up as 450 and fail against an expected 90.
        list << QString::number(r.isInteger() ? r.getIntValue() : 0);
    }
    return list.join(u',');
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and runs images and pdfs once for
// each row of the matching _data slot. The corpus is written once by initTestCase and shared by
// every row, so a call that altered a source would also affect the rows after it.
class TestCorpus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void images_data();
    void images();
    void pdfs_data();
    void pdfs();
    void huge_page_render_refused();
    // Has to stay the last slot: it compares the sources with their digests after all the engine
    // calls above have run.
    void sources_unchanged();

private:
    fs::path out_dir(const QString& name);

    // Holds both corpus folders and all output under "out", and is deleted along with the test
    // object.
    QTemporaryDir tmp;
    fs::path image_dir;
    fs::path pdf_dir;
    // The digest of each corpus file, keyed by full path, taken before any engine call under test.
    // It is the reference for sources_unchanged.
    std::map<fs::path, QByteArray> digests;
};

void TestCorpus::initTestCase()
{
    // A failed check in initTestCase makes Qt Test skip the other slots, so nothing runs without a
    // usable temporary folder.
    QVERIFY(tmp.isValid());
    init_images("tst_corpus");
    const fs::path root = to_path(tmp.path());
    image_dir = root / "images";
    pdf_dir = root / "pdfs";
    QElapsedTimer timer;
    timer.start();
    corpus::write_images(image_dir, true);
    corpus::write_pdfs(pdf_dir);
    qInfo("corpus written in %lld ms", timer.elapsed());
    // Must follow both write calls and come before the first test: a file added to the corpus
    // later would have no digest, and the count in sources_unchanged would no longer match.
    for (const auto& dir : {image_dir, pdf_dir})
        for (const auto& f : files_in(dir))
            digests[f] = digest(f);
}

// Builds the path without creating the folder. The slash in names such as "images/plain" nests the
// folders, so each slot's rows stay apart and one row's files are never counted in another's.
fs::path TestCorpus::out_dir(const QString& name)
{
    return to_path(tmp.path()) / "out" / to_path(name);
}

// A row with an empty error expects success and uses size and written. A row with an error leaves
// those two empty, and its text has to appear somewhere inside the thrown message. Row tags must
// stay unique, because they also name the output folders.
void TestCorpus::images_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");     // empty: the image is processed
    QTest::addColumn<QSize>("size");        // the written size, at most 2000 × 2000
    QTest::addColumn<QString>("written");   // the written file's name

    const QString cut = u"Cannot"_s;
    const QString large = u"image too large"_s;
    // The source is far below the 2000 limit and its expected size is still 64 × 48: the limit
    // shrinks images and must not enlarge them.
    QTest::newRow("plain") << u"plain.jpg"_s << QString() << QSize(64, 48) << u"plain_small.jpg"_s;
    for (const char* ext : {"jpg", "png", "webp", "tif", "gif"})
        QTest::addRow("truncated %s", ext) << u"truncated."_s + QLatin1String(ext) << cut << QSize() << QString();
    QTest::newRow("zero-byte jpg") << u"zero.jpg"_s << cut << QSize() << QString();
    QTest::newRow("zero-byte png") << u"zero.png"_s << cut << QSize() << QString();
    QTest::newRow("text named png") << u"text_named.png"_s << cut << QSize() << QString();
    QTest::newRow("png declaring 100000 x 100000") << u"bomb.png"_s << large << QSize() << QString();
    QTest::newRow("jpeg declaring 65000 x 65000") << u"bomb.jpg"_s << large << QSize() << QString();
    QTest::newRow("gif declaring 65535 x 65535") << u"bomb.gif"_s << large << QSize() << QString();
    QTest::newRow("gif frame far outside its screen") << u"bomb_frame_offset.gif"_s << large << QSize() << QString();
    QTest::newRow("webp canvas 16383 x 16383") << u"bomb.webp"_s << large << QSize() << QString();
    QTest::newRow("cmyk jpeg") << u"cmyk.jpg"_s << QString() << QSize(64, 48) << u"cmyk_small.jpg"_s;
    QTest::newRow("progressive jpeg") << u"progressive.jpg"_s << QString() << QSize(64, 48) << u"progressive_small.jpg"_s;
    QTest::newRow("16-bit png") << u"deep.png"_s << QString() << QSize(64, 48) << u"deep_small.png"_s;
    QTest::newRow("grey + alpha") << u"grey_alpha.png"_s << QString() << QSize(64, 48) << u"grey_alpha_small.png"_s;
    QTest::newRow("palette + transparency") << u"palette_alpha.png"_s << QString() << QSize(64, 48) << u"palette_alpha_small.png"_s;
    QTest::newRow("animated gif") << u"animated.gif"_s << QString() << QSize(40, 30) << u"animated_small.png"_s;
    QTest::newRow("animated webp") << u"animated.webp"_s << QString() << QSize(40, 30) << u"animated_small.webp"_s;
    QTest::newRow("multi-page tiff") << u"multipage.tif"_s << QString() << QSize(40, 30) << u"multipage_small.png"_s;
    // Values 0 and 9 lie outside the EXIF range of 1 to 8 and are expected to act like 1. Values 5
    // to 8 include a quarter turn, so width and height swap: 6 gives 48 × 64, while 3, a half
    // turn, stays 64 × 48.
    for (int o = 0; o <= 9; ++o) {
        const QSize upright = o >= 5 && o <= 8 ? QSize(48, 64) : QSize(64, 48);
        QTest::addRow("orientation %d", o) << u"orientation_%1.jpg"_s.arg(o) << QString() << upright
                                           << u"orientation_%1_small.jpg"_s.arg(o);
    }
    QTest::newRow("orientation in webp") << u"orientation_6.webp"_s << QString() << QSize(48, 64) << u"orientation_6_small.webp"_s;
    QTest::newRow("orientation in tiff") << u"orientation_6.tif"_s << QString() << QSize(48, 64) << u"orientation_6_small.png"_s;
    QTest::newRow("orientation in png") << u"orientation_6.png"_s << QString() << QSize(48, 64) << u"orientation_6_small.png"_s;
    QTest::newRow("32-bit bmp, padding byte") << u"bmp32_padding.bmp"_s << QString() << QSize(64, 48) << u"bmp32_padding_small.png"_s;
    QTest::newRow("mpo named jpg") << u"mpo_named.jpg"_s << QString() << QSize(64, 48) << u"mpo_named_small.jpg"_s;
    // The written extension follows the content and not the source's name: PNG data in a .jpg
    // comes out as .png.
    QTest::newRow("png named jpg") << u"png_named.jpg"_s << QString() << QSize(64, 48) << u"png_named_small.png"_s;
    QTest::newRow("arabic name with spaces") << u"صورة العطلة ١.jpg"_s << QString() << QSize(64, 48) << u"صورة العطلة ١_small.jpg"_s;
    QTest::newRow("heic") << u"phone.heic"_s << QString() << QSize(64, 48) << u"phone_small.jpg"_s;
    QTest::newRow("truncated heic") << u"truncated.heic"_s << cut << QSize() << QString();
    // Unlike the other oversized images, this one is expected to fail with the "Cannot" message
    // and not with "image too large".
    QTest::newRow("heic declaring 20000 x 20000") << u"bomb.heic"_s << cut << QSize() << QString();
    QTest::newRow("heic named jpg") << u"heic_named.jpg"_s << QString() << QSize(64, 48) << u"heic_named_small.jpg"_s;
    QTest::newRow("heic with a depth map") << u"depth.heic"_s << QString() << QSize(64, 48) << u"depth_small.jpg"_s;
    QTest::newRow("avif") << u"phone.avif"_s << QString() << QSize(64, 48) << u"phone_small.jpg"_s;
    // The one row where the 2000 limit takes effect: the height reaches 2000 and the width follows
    // in proportion.
    QTest::newRow("100-megapixel photo") << u"photo_100mp.jpg"_s << QString() << QSize(1333, 2000) << u"photo_100mp_small.jpg"_s;
}

void TestCorpus::images()
{
    QFETCH(QString, file);
    QFETCH(QString, error);
    QFETCH(QSize, size);
    QFETCH(QString, written);
    const fs::path src = image_dir / to_path(file);
    const fs::path out = out_dir(u"images/"_s + QTest::currentDataTag());
    ImageOptions opt;
    opt.max_w = opt.max_h = 2000;

    QString got_error;
    QElapsedTimer timer;
    timer.start();
    try {
        const ImageResult r = process_image(src, out, opt);
        QCOMPARE(to_qstring(r.dst.filename()), written);
        QCOMPARE(r.size, size);
        // Reads the result back from disk, so the size is checked in the file itself and not just
        // in what process_image reports.
        const VImage back = VImage::new_from_file(corpus::utf8(r.dst).c_str());
        QCOMPARE(QSize(back.width(), back.height()), size);
        // The pixels have already been turned upright, so the tag must be gone or 1, or a viewer
        // would turn the image a second time. The type is tested first because get_int throws when
        // the field is absent.
        QVERIFY(back.get_typeof(VIPS_META_ORIENTATION) == 0 || back.get_int(VIPS_META_ORIENTATION) == 1);
        if (file.endsWith(u".bmp"_s)) {
            // The padding byte is not alpha: opaque, and the colours kept.
            QCOMPARE(back.bands(), 3);
            // Each channel may differ by 2, so red passes from 48 to 52. The band check above
            // comes first because px[2] exists only when there are at least three bands.
            const std::vector<double> px = back.getpoint(10, 10);
            QVERIFY(std::abs(px[0] - 50) <= 2 && std::abs(px[1] - 100) <= 2 && std::abs(px[2] - 200) <= 2);
        }
    } catch (const std::exception& e) {
        got_error = QString::fromUtf8(e.what());
    }
    qInfo("%s: %lld ms %s", qPrintable(file), timer.elapsed(), qPrintable(got_error));
    if (error.isEmpty()) {
        QVERIFY2(got_error.isEmpty(), qPrintable(got_error));
        // Exactly one file: the result, with no temporary file beside it.
        QCOMPARE(files_in(out).size(), size_t(1));
    } else {
        // If nothing was thrown, got_error is empty and cannot contain the expected text, so an
        // accepted file fails too.
        QVERIFY2(got_error.contains(error), qPrintable(got_error));
        QVERIFY2(got_error.contains(file), qPrintable(got_error));
        QVERIFY2(files_in(out).empty(), qPrintable(names(files_in(out))));
    }

    // Images to PDF takes and refuses the same files.
    const fs::path pdf_out = out_dir(u"pages/"_s + QTest::currentDataTag());
    fs::create_directories(pdf_out);
    // Without this, an error from process_image would be taken for one from images_to_pdf.
    got_error.clear();
    try {
        const fs::path made = images_to_pdf({src}, pdf_out / "pages.pdf", u"a4"_s);
        // One page per source file, for the animated and multi-page rows as well.
        QCOMPARE(page_count(made), 1);
    } catch (const std::exception& e) {
        got_error = QString::fromUtf8(e.what());
    }
    if (error.isEmpty()) {
        QVERIFY2(got_error.isEmpty(), qPrintable(got_error));
    } else {
        // Any error will do here; unlike above, neither its wording nor the file name is compared.
        QVERIFY2(!got_error.isEmpty(), "images to PDF took a file the image engine refuses");
        QVERIFY2(files_in(pdf_out).empty(), qPrintable(names(files_in(pdf_out))));
    }
}

// Rows with pages at -1 expect every PDF call to be refused with the code in error. The others
// give the page count and the rotations expected after a turn of 90.
void TestCorpus::pdfs_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("pages");          // -1: refused
    QTest::addColumn<QString>("error");      // the PdfProblem code when refused
    QTest::addColumn<QString>("turned");     // rotations after turning every page by 90

    QTest::newRow("plain") << u"plain.pdf"_s << QString() << 3 << QString() << u"90,90,90"_s;
    // Cut inside its objects, a document cannot be recovered; cut after
    // them, the objects are found again, and without a trailer the
    // catalogue is found by its type.
    for (int percent : {10, 50})
        QTest::addRow("truncated at %d%%", percent) << u"truncated_%1.pdf"_s.arg(percent) << QString() << -1 << u"broken"_s << QString();
    QTest::newRow("truncated before the trailer") << u"truncated_before_trailer.pdf"_s << QString() << 3 << QString() << u"90,90,90"_s;
    QTest::newRow("truncated in startxref") << u"truncated_in_startxref.pdf"_s << QString() << 3 << QString() << u"90,90,90"_s;
    QTest::newRow("broken xref") << u"broken_xref.pdf"_s << QString() << 3 << QString() << u"90,90,90"_s;
    QTest::newRow("no xref") << u"no_xref.pdf"_s << QString() << 3 << QString() << u"90,90,90"_s;
    QTest::newRow("object streams") << u"object_streams.pdf"_s << QString() << 3 << QString() << u"90,90,90"_s;
    QTest::newRow("rc4-40") << u"rc4_40.pdf"_s << u"secret"_s << 3 << QString() << u"90,90,90"_s;
    QTest::newRow("rc4-40, no password") << u"rc4_40.pdf"_s << QString() << -1 << u"password"_s << QString();
    QTest::newRow("rc4-128, latin-1 password") << u"rc4_128_latin1.pdf"_s << corpus::LATIN1_PASSWORD << 3 << QString() << u"90,90,90"_s;
    QTest::newRow("rc4-128, wrong password") << u"rc4_128_latin1.pdf"_s << u"cafe creme"_s << -1 << u"password"_s << QString();
    QTest::newRow("aes-128") << u"aes_128.pdf"_s << u"secret"_s << 3 << QString() << u"90,90,90"_s;
    QTest::newRow("aes-256, arabic password") << u"aes_256_arabic.pdf"_s << corpus::ARABIC_PASSWORD << 3 << QString() << u"90,90,90"_s;
    QTest::newRow("aes-256, no password") << u"aes_256_arabic.pdf"_s << QString() << -1 << u"password"_s << QString();
    QTest::newRow("empty user password") << u"empty_user_password.pdf"_s << QString() << 3 << QString() << u"90,90,90"_s;
    // A total of 180 after a turn of 90 means the turn was added to the inherited 90. Writing a
    // plain 90 on the pages would lose it.
    QTest::newRow("inherited rotate") << u"inherited_rotate.pdf"_s << QString() << 2 << QString() << u"180,180"_s;
    // Worked through: -90 + 90 = 0; 450 + 90 = 540, which is 180 modulo 360; 45 is not a multiple
    // of 90 and counts as 0, giving 90.
    QTest::newRow("odd rotate -90 450 45") << u"odd_rotate.pdf"_s << QString() << 3 << QString() << u"0,180,90"_s;
    QTest::newRow("lying count") << u"lying_count.pdf"_s << QString() << 2 << QString() << u"90,90"_s;
    QTest::newRow("page tree cycle") << u"page_tree_cycle.pdf"_s << QString() << -1 << u"broken"_s << QString();
    QTest::newRow("page tree cycle, first kid") << u"page_tree_cycle_first.pdf"_s << QString() << -1 << u"broken"_s << QString();
    QTest::newRow("junk before header") << u"junk_before_header.pdf"_s << QString() << 3 << QString() << u"90,90,90"_s;
    QTest::newRow("junk after end") << u"junk_after_end.pdf"_s << QString() << 3 << QString() << u"90,90,90"_s;
    QTest::newRow("no mediabox") << u"no_mediabox.pdf"_s << QString() << 2 << QString() << u"90,90"_s;
    QTest::newRow("14400-point page") << u"huge_page.pdf"_s << QString() << 1 << QString() << u"90"_s;
    QTest::newRow("zero bytes") << u"zero.pdf"_s << QString() << -1 << u"broken"_s << QString();
    QTest::newRow("not a pdf") << u"not_a_pdf.pdf"_s << QString() << -1 << u"broken"_s << QString();
    QTest::newRow("arabic name") << u"عقد الإيجار ٢.pdf"_s << QString() << 3 << QString() << u"90,90,90"_s;
}

void TestCorpus::pdfs()
{
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(int, pages);
    QFETCH(QString, error);
    QFETCH(QString, turned);
    const fs::path src = pdf_dir / to_path(file);
    const fs::path out = out_dir(u"pdfs/"_s + QTest::currentDataTag());
    fs::create_directories(out);

    if (pages < 0) {
        // Runs one call that must throw PdfProblem with the expected code. QFAIL and QCOMPARE
        // return from the lambda only, so after a failure the remaining calls are still tried. An
        // exception of another type is not caught here and leaves the slot.
        const auto refused = [&](const char* what, const auto& call) {
            try {
                call();
                QFAIL(qPrintable(u"%1 took the file"_s.arg(QLatin1String(what))));
            } catch (const PdfProblem& p) {
                QCOMPARE(QString::fromLatin1(tovalin::core::name(p.code)), error);
            }
        };
        refused("page_count", [&] { page_count(src, password); });
        refused("pick_pages", [&] { pick_pages(src, u"1"_s, out / "picked.pdf", password); });
        refused("rotate_pages", [&] { rotate_pages(src, QString(), 90, out / "turned.pdf", password); });
        refused("split", [&] { split(src, out / "split", u"each"_s, {}, 1, password); });
        refused("pdf_to_images", [&] { pdf_to_images(src, out / "images", u"png"_s, 10, {}, password); });
        refused("compress_pdf", [&] { compress_pdf(src, out / "small.pdf", u"strong"_s, password); });
        // Checked once after all six calls, and through the subfolders, so it covers whatever any
        // of them left behind.
        QVERIFY2(files_in(out).empty(), qPrintable(names(files_in(out))));
        return;
    }

    QCOMPARE(page_count(src, password), pages);
    // The picked file is counted without a password, so output from an encrypted source must open
    // without one. The split parts and the compressed file are held to the same.
    QCOMPARE(page_count(pick_pages(src, u"all"_s, out / "picked.pdf", password)), pages);
    // The empty page selection turns every page.
    QCOMPARE(rotations(rotate_pages(src, QString(), 90, out / "turned.pdf", password)), turned);
    const std::vector<fs::path> parts = split(src, out / "split", u"each"_s, {}, 1, password);
    // Must come before parts.front(), which is undefined on an empty vector. QCOMPARE leaves the
    // slot when the count is wrong.
    QCOMPARE(int(parts.size()), pages);
    QCOMPARE(to_qstring(parts.front().filename()), stem(src) + u"_1.pdf"_s);
    for (const auto& part : parts)
        QCOMPARE(page_count(part), 1);
    // At 10 dpi even the 14400-point page stays moderate: 14400 / 72 × 10 = 2000 pixels a side.
    const std::vector<fs::path> images = pdf_to_images(src, out / "images", u"png"_s, 10, {}, password);
    QCOMPARE(int(images.size()), pages);
    // Smaller, or nothing written.
    const CompressResult small = compress_pdf(src, out / "small.pdf", u"strong"_s, password);
    // An empty path means compression gained nothing, and that is a pass. When a file was written
    // it must be strictly smaller and keep all its pages.
    if (!small.out.empty()) {
        QCOMPARE(page_count(small.out), pages);
        QVERIFY(small.after < small.before);
    }
    // After all the calls, no .part file may remain in the output folder or its subfolders.
    for (const auto& f : files_in(out))
        QVERIFY2(f.extension() != ".part", qPrintable(to_qstring(f)));
}

void TestCorpus::huge_page_render_refused()
{
    // 14400 points at 600 dpi would be 120000 × 120000 pixels (57 GB).
    const fs::path out = out_dir(u"huge render"_s);
    try {
        pdf_to_images(pdf_dir / "huge_page.pdf", out, u"png"_s, 600);
        QFAIL("a 14400-point page was rendered at 600 dpi");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(u"page 1 is too large to render at 600 dpi"_s), e.what());
    }
    // The refusal must leave no file behind. It also ensures that the next call starts from an
    // empty folder.
    QVERIFY(files_in(out).empty());
    // At a resolution that fits, the same page renders.
    QCOMPARE(pdf_to_images(pdf_dir / "huge_page.pdf", out, u"jpg"_s, 10).size(), size_t(1));
}

void TestCorpus::sources_unchanged()
{
    for (const auto& [file, sum] : digests)
        QVERIFY2(digest(file) == sum, qPrintable(to_qstring(file)));
    // Equal digests alone would miss a file written next to the sources. The total count shows
    // that nothing was added to either corpus folder.
    QCOMPARE(files_in(image_dir).size() + files_in(pdf_dir).size(), digests.size());
}

QTEST_MAIN(TestCorpus)
#include "tst_corpus.moc"
