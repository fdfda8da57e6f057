#include "core/convert.h"

#include "core/images.h"
#include "core/pdf.h"

#include <QBuffer>
#include <QFile>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QMetaEnum>
#include <QPainter>
#include <QPdfDocument>
#include <QRegularExpression>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <zlib.h>

// glib, under libvips, names a struct member "signals", which Qt defines as a
// keyword macro.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace tovalin::core {

namespace {

QString file_name(const fs::path& p)
{
    return to_qstring(p.filename());
}

// The largest page bitmap rendered: it is held whole in memory, 4 bytes a
// pixel, so this is 1 GiB (an A0 poster at 400 dpi).
constexpr qint64 MAX_PAGE_PIXELS = qint64(1) << 28;

// A rendered page ready to be published.
struct PendingPage
{
    std::future<QByteArray> bytes;
    fs::path wanted;
    int number = 0;  // 1-based position in the page list
};

QByteArray encode_page(QImage image, bool jpg)
{
    if (jpg && image.hasAlphaChannel()) {
        // JPEG has no alpha: where the page paints nothing the renderer
        // leaves it transparent, which would come out black. Flatten on white.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, image);
        image = std::move(flat);
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, jpg ? "JPG" : "PNG", jpg ? 90 : -1))
        throw std::runtime_error(jpg ? "cannot encode JPEG" : "cannot encode PNG");
    return out;
}

// --- Images to PDF ------------------------------------------------------------

// Pixels per inch of the pages made from images: a page measures
// pixels × 72 / 150 points.
constexpr double PAGE_DPI = 150.0;
constexpr int A4_SHORT = 1240;
constexpr int A4_LONG = 1754;

// One page, prepared and compressed, waiting for the PDF to be written.
struct PreparedPage
{
    double page_w = 0;  // page size in 150-dpi pixels
    double page_h = 0;
    double x = 0;  // image placement on the page, from the top left, same unit
    double y = 0;
    double w = 0;
    double h = 0;
    bool white_sheet = false;
    int orientation = 1;  // EXIF orientation of the stored image, applied when drawn
    int pixels_w = 0;  // the stored image
    int pixels_h = 0;
    int bands = 3;  // 1 grey, 3 RGB
    const char* filter = "/FlateDecode";
    std::string data;
    std::string icc;  // the colour profile, when the image carries one
};

[[noreturn]] void image_failure(const fs::path& src, const QString& why)
{
    throw std::runtime_error((file_name(src) + QStringLiteral(": ") + why).toStdString());
}

std::string read_all(const fs::path& p)
{
    QFile f(to_qstring(p));
    if (!f.open(QIODevice::ReadOnly))
        image_failure(p, f.errorString());
    const QByteArray bytes = f.readAll();
    return bytes.toStdString();
}

bool lossless_webp(const std::string& head)
{
    // A lossless WebP holds a "VP8L" chunk; lossy ones hold "VP8 ".
    return head.find("VP8L") != std::string::npos && head.find("VP8 ") == std::string::npos;
}

// The EXIF orientation of an image, 1 (upright) when absent or invalid.
int orientation_of(const vips::VImage& header)
{
    if (header.get_typeof(VIPS_META_ORIENTATION) == 0)
        return 1;
    const int o = header.get_int(VIPS_META_ORIENTATION);
    return o >= 1 && o <= 8 ? o : 1;
}

// Whether a JPEG file can be placed in the PDF as it is: RGB or grey, a plain
// single picture (not a multi-picture MPO). Its orientation needs no new
// pixels: the page draws the stored picture turned or mirrored.
bool jpeg_as_is(const vips::VImage& header, const std::string& bytes)
{
    const VipsInterpretation kind = header.interpretation();
    const bool plain_colour = (header.bands() == 3 && kind == VIPS_INTERPRETATION_sRGB) ||
                              (header.bands() == 1 && kind == VIPS_INTERPRETATION_B_W);
    const bool mpo = bytes.find(std::string("MPF\0", 4)) < 65536;
    // A file cut short would go in cut short: only whole files (an end
    // marker near the end) are taken as they are.
    const size_t end = bytes.rfind("\xFF\xD9");
    const bool whole = end != std::string::npos && bytes.size() - end <= 4096;
    return plain_colour && !mpo && whole && header.format() == VIPS_FORMAT_UCHAR;
}

std::string deflate(const void* pixels, size_t size)
{
    uLongf bound = compressBound(uLong(size));
    std::string out(bound, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound, static_cast<const Bytef*>(pixels), uLong(size), 6) != Z_OK)
        throw std::runtime_error("cannot compress page image");
    out.resize(bound);
    return out;
}

// The image's colour profile, when it describes `bands` channels (a
// profile that does not fit the pixels would make the page unreadable).
std::string icc_of(const vips::VImage& img, int bands)
{
    if (img.get_typeof(VIPS_META_ICC_NAME) == 0)
        return {};
    size_t length = 0;
    const auto* data = static_cast<const char*>(img.get_blob(VIPS_META_ICC_NAME, &length));
    if (length < 128)
        return {};
    const std::string space(data + 16, 4);
    if ((bands == 3 && space != "RGB ") || (bands == 1 && space != "GRAY"))
        return {};
    return std::string(data, length);
}

void check_pixels(const fs::path& src, qint64 w, qint64 h, qint64 limit = MAX_PIXELS)
{
    if (w * h > limit)
        image_failure(src, too_large(w, h, limit));
}

// Opens an image as 8-bit RGB or grey, upright, transparency flattened on
// white; `format` is trusted_format's answer for the bytes.
vips::VImage open_upright(const fs::path& src, const std::string& bytes, const QString& format, bool& lossy)
{
    vips::VImage img;
    if (format.isEmpty()) {
        // BMP, which the image library reads only through a loader it does
        // not trust: Qt decodes it.
        if (bytes.compare(0, 2, "BM") != 0)
            image_failure(src, QStringLiteral("not a supported image"));
        QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
        QBuffer device(&data);
        QImageReader reader(&device, "bmp");
        reader.setAutoDetectImageFormat(false);
        const QSize declared = reader.size();
        check_pixels(src, declared.width(), declared.height());
        QImage q = reader.read();
        if (q.isNull())
            image_failure(src, QStringLiteral("not a supported image"));
        const bool alpha = q.hasAlphaChannel();
        q = q.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        // Packed rows handed to the image, which frees them when the last
        // pipeline using them is done (they outlive this function).
        const size_t row = size_t(q.width()) * (alpha ? 4 : 3);
        const size_t size = row * size_t(q.height());
        auto* packed = static_cast<uchar*>(std::malloc(size));
        if (!packed)
            image_failure(src, QStringLiteral("out of memory"));
        for (int y = 0; y < q.height(); ++y)
            std::memcpy(packed + row * size_t(y), q.constScanLine(y), row);
        img = vips::VImage::new_from_memory_steal(packed, size, q.width(), q.height(), alpha ? 4 : 3, VIPS_FORMAT_UCHAR);
        lossy = false;
        return alpha ? img.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255})) : img;
    }
    // A file cut short is an error, not a picture padded with grey.
    img = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                        vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    check_pixels(src, img.width(), img.height(), pixel_limit(format));
    lossy = format == QLatin1String("JPEG") || (format == QLatin1String("WEBP") && !lossless_webp(bytes.substr(0, 64)));

    img = img.autorot();
    if (img.interpretation() == VIPS_INTERPRETATION_CMYK || (img.bands() == 4 && !img.has_alpha())) {
        // CMYK: through the image's own profile, or the library's default one.
        img = img.icc_transform("srgb", vips::VImage::option()->set("embedded", true)->set("input_profile", "cmyk"));
    }
    const bool grey = img.bands() <= 2 && img.interpretation() != VIPS_INTERPRETATION_MULTIBAND;
    if (img.has_alpha())
        img = img.flatten(vips::VImage::option()->set("background", grey ? std::vector<double>{255} : std::vector<double>{255, 255, 255}));
    img = img.colourspace(grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    if (img.format() != VIPS_FORMAT_UCHAR)
        img = img.cast(VIPS_FORMAT_UCHAR);
    return img;
}

PreparedPage prepare_page(const fs::path& src, bool a4)
{
    const std::string bytes = read_all(src);
    PreparedPage page;
    try {
        const QString format = trusted_format(vips_foreign_find_load_buffer(bytes.data(), bytes.size()));
        vips_error_clear();
        const bool jpeg = format == QLatin1String("JPEG");
        vips::VImage header;
        if (jpeg) {
            header = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
            check_pixels(src, header.width(), header.height(), pixel_limit(format));
        }
        const bool as_is = jpeg && jpeg_as_is(header, bytes);

        int w = 0;
        int h = 0;
        vips::VImage img;
        bool lossy = false;
        if (as_is) {
            page.orientation = orientation_of(header);
            // Orientations 5-8 turn the picture a quarter: the page sees it
            // with width and height swapped.
            const bool quarter = page.orientation >= 5;
            w = quarter ? header.height() : header.width();
            h = quarter ? header.width() : header.height();
            page.bands = header.bands();
        } else {
            img = open_upright(src, bytes, format, lossy);
            w = img.width();
            h = img.height();
        }

        if (!a4) {
            page.page_w = page.w = w;
            page.page_h = page.h = h;
        } else {
            page.white_sheet = true;
            page.page_w = w <= h ? A4_SHORT : A4_LONG;
            page.page_h = w <= h ? A4_LONG : A4_SHORT;
            const double s = std::min(page.page_w / w, page.page_h / h);
            // Truncated, not rounded, and centred on whole pixels.
            page.w = std::max(1, int(std::floor(w * s)));
            page.h = std::max(1, int(std::floor(h * s)));
            page.x = std::floor((page.page_w - page.w) / 2);
            page.y = std::floor((page.page_h - page.h) / 2);
            if (!as_is) {
                img = img.resize(page.w / w, vips::VImage::option()->set("vscale", page.h / h)->set("kernel", VIPS_KERNEL_LANCZOS3));
                // Resize can land a pixel off; the page wants the exact size.
                if (img.width() != int(page.w) || img.height() != int(page.h))
                    img = img.embed(0, 0, int(page.w), int(page.h), vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
            }
        }

        if (as_is) {
            // The JPEG goes in as its own bytes: no loss, no work.
            page.pixels_w = header.width();
            page.pixels_h = header.height();
            page.filter = "/DCTDecode";
            page.data = bytes;
            page.icc = icc_of(header, page.bands);
            return page;
        }
        page.pixels_w = img.width();
        page.pixels_h = img.height();
        page.bands = img.bands();
        page.icc = icc_of(img, page.bands);
        if (lossy) {
            // Re-encoded only because it had to change; at a quality that
            // shows no loss, without chroma subsampling.
            void* buf = nullptr;
            size_t len = 0;
            img.write_to_buffer(".jpg", &buf, &len,
                                vips::VImage::option()->set("Q", 95)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)->set("strip", true));
            page.data.assign(static_cast<const char*>(buf), len);
            g_free(buf);
            page.filter = "/DCTDecode";
        } else {
            size_t len = 0;
            void* raw = img.write_to_memory(&len);
            try {
                page.data = deflate(raw, len);
            } catch (...) {
                g_free(raw);
                throw;
            }
            g_free(raw);
        }
    } catch (const vips::VError& e) {
        // The library's error buffer is process-wide and only copied by
        // VError: cleared here, or the next failure would repeat this one.
        vips_error_clear();
        image_failure(src, QString::fromUtf8(e.what()).trimmed().replace(u'\n', QStringLiteral("; ")));
    }
    return page;
}

QString number(double v)
{
    return QString::number(v, 'f', 4).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

void write_pdf(std::vector<PreparedPage>& pages, const fs::path& tmp)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper doc(pdf);
    const double pt = 72.0 / PAGE_DPI;
    for (PreparedPage& p : pages) {
        QPDFObjectHandle image = pdf.newStream();
        QPDFObjectHandle dict = image.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(p.pixels_w));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(p.pixels_h));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        if (!p.icc.empty()) {
            QPDFObjectHandle profile = pdf.newStream(p.icc);
            profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(p.bands));
            profile.getDict().replaceKey("/Alternate", QPDFObjectHandle::newName(p.bands == 1 ? "/DeviceGray" : "/DeviceRGB"));
            QPDFObjectHandle space = QPDFObjectHandle::newArray();
            space.appendItem(QPDFObjectHandle::newName("/ICCBased"));
            space.appendItem(profile);
            dict.replaceKey("/ColorSpace", space);
        } else {
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(p.bands == 1 ? "/DeviceGray" : "/DeviceRGB"));
        }
        // Handed over, not copied: the page's bytes live once, in qpdf.
        auto data = std::make_shared<Buffer>(p.data.size());
        std::memcpy(data->getBuffer(), p.data.data(), p.data.size());
        std::string().swap(p.data);
        image.replaceStreamData(data, QPDFObjectHandle::newName(p.filter), QPDFObjectHandle::newNull());

        // Placement in points; PDF measures from the bottom left.
        const double page_w = p.page_w * pt;
        const double page_h = p.page_h * pt;
        QString content;
        if (p.white_sheet)
            content += QStringLiteral("1 g 0 0 %1 %2 re f\n").arg(number(page_w), number(page_h));
        // The image fills the unit square; this maps it onto its place, turned
        // or mirrored as its EXIF orientation says. Per orientation: the
        // upright square's (s, t) as s = su·u + sv·v + s0, t = tu·u + tv·v + t0
        // of the stored square's (u, v), both measured from the bottom left.
        static constexpr int MAP[9][6] = {
            {1, 0, 0, 0, 1, 0},   {1, 0, 0, 0, 1, 0},  {-1, 0, 1, 0, 1, 0}, {-1, 0, 1, 0, -1, 1}, {1, 0, 0, 0, -1, 1},
            {0, -1, 1, -1, 0, 1}, {0, 1, 0, -1, 0, 1}, {0, 1, 0, 1, 0, 0},  {0, -1, 1, 1, 0, 0},
        };
        const int* m = MAP[std::clamp(p.orientation, 1, 8)];
        const double w = p.w * pt;
        const double h = p.h * pt;
        const double x = p.x * pt;
        const double y = (p.page_h - p.y - p.h) * pt;
        content += QStringLiteral("q %1 %2 %3 %4 %5 %6 cm /Im0 Do Q\n")
                       .arg(number(w * m[0]), number(h * m[3]), number(w * m[1]), number(h * m[4]),
                            number(x + w * m[2]), number(y + h * m[5]));

        QPDFObjectHandle box = QPDFObjectHandle::newArray();
        for (double v : {0.0, 0.0, page_w, page_h})
            box.appendItem(QPDFObjectHandle::newReal(v, 4, true));
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", box);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", pdf.newStream(content.toStdString()));
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    // QPDFWriter keeps the name pointer until it is done: keep it alive.
    const QByteArray name = to_qstring(tmp).toUtf8();
    QPDFWriter writer(pdf, name.constData());
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
}

}  // namespace

fs::path images_to_pdf(const std::vector<fs::path>& paths, const fs::path& out, const QString& page, const Progress& progress)
{
    if (paths.empty())
        throw PdfProblem("empty");
    const bool a4 = page == QLatin1StringView("a4");
    // Every page is prepared before anything is written, so a bad image
    // leaves nothing behind; pages wait compressed, never as bitmaps.
    std::vector<PreparedPage> pages;
    pages.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        pages.push_back(prepare_page(paths[i], a4));
        progress(int(i + 1), int(paths.size()));
        if (progress.stop_requested())
            return {};
    }
    return publish(out, [&](const fs::path& tmp) { write_pdf(pages, tmp); });
}

std::vector<fs::path> pdf_to_images(const fs::path& path, const fs::path& out_dir, const QString& fmt, int dpi,
                                    const QString& spec, const QString& password, const Progress& progress)
{
    QPdfDocument doc;
    if (!password.isEmpty())
        doc.setPassword(password);
    const QPdfDocument::Error err = doc.load(to_qstring(path));
    if (err == QPdfDocument::Error::IncorrectPassword)
        throw PdfProblem::password(file_name(path), !password.isEmpty());
    if (err != QPdfDocument::Error::None) {
        const char* name = QMetaEnum::fromType<QPdfDocument::Error>().valueToKey(int(err));
        throw PdfProblem("broken", file_name(path) + QStringLiteral(": ") + QString::fromLatin1(name ? name : "Unknown"));
    }

    // The pages are the ones the PDF engine finds, as in every other
    // operation: the renderer believes a page count that lies, and makes
    // pages out of a page tree that loops, which the engine refuses. (The
    // renderer's own password check stands: it may take an encoding of the
    // password that the engine does not try.)
    int count = doc.pageCount();
    try {
        count = std::min(count, page_count(path, password));
    } catch (const PdfProblem& p) {
        if (p.code != "password")
            throw;
    }
    const std::vector<int> pages = parse_ranges(spec, count);
    const QString base = stem(path);
    const bool jpg = fmt == QLatin1StringView("jpg");
    // Every page's size is checked before anything is rendered: a page too
    // large for the resolution is refused with nothing written, instead of
    // a bitmap that would exhaust memory.
    std::vector<QSize> sizes;
    sizes.reserve(pages.size());
    for (int i : pages) {
        const QSizeF points = doc.pagePointSize(i);
        // A page the renderer cannot load has no size.
        if (!(points.width() > 0 && points.height() > 0))
            throw PdfProblem("broken", QStringLiteral("page %1").arg(i + 1));
        // Ties to even, as the default rounding mode does.
        const double w = std::max(1.0, std::nearbyint(points.width() * dpi / 72.0));
        const double h = std::max(1.0, std::nearbyint(points.height() * dpi / 72.0));
        if (!(w * h <= double(MAX_PAGE_PIXELS)))
            throw std::runtime_error(QStringLiteral("page %1 is too large to render at %2 dpi (%3 × %4 pixels; the limit is %5 megapixels)")
                                         .arg(i + 1)
                                         .arg(dpi)
                                         .arg(w, 0, 'f', 0)
                                         .arg(h, 0, 'f', 0)
                                         .arg((MAX_PAGE_PIXELS + 500'000) / 1'000'000)
                                         .toStdString());
        sizes.emplace_back(int(w), int(h));
    }

    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec)
        throw std::runtime_error(("Cannot create folder " + to_qstring(out_dir) + QStringLiteral(": ") +
                                  QString::fromLocal8Bit(ec.message()))
                                     .toStdString());

    std::vector<fs::path> written;
    const int total = int(pages.size());
    // Rendering is serialised inside Qt Pdf; encoding is not. Page k is
    // encoded on a second thread while page k + 1 renders; pages are still
    // published and reported in list order, on this thread.
    std::optional<PendingPage> pending;
    const auto publish_pending = [&] {
        if (!pending)
            return;
        PendingPage page = std::move(*pending);
        pending.reset();
        written.push_back(publish_bytes(page.wanted, page.bytes.get().toStdString()));
        if (progress)
            progress(page.number, total);
    };

    for (int k = 0; k < total; ++k) {
        // Asked to stop: the page already rendered is still published below.
        if (k > 0 && progress.stop_requested())
            break;
        const int i = pages[k];
        QImage image = doc.render(i, sizes[std::size_t(k)]);
        if (image.isNull()) {
            publish_pending();  // pages already done stay on disk
            throw PdfProblem("broken", QStringLiteral("page %1").arg(i + 1));
        }
        publish_pending();
        const QString number = QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0'));
        pending = PendingPage{std::async(std::launch::async, encode_page, std::move(image), jpg),
                              out_dir / to_path(base + u'_' + number + (jpg ? QStringLiteral(".jpg") : QStringLiteral(".png"))),
                              k + 1};
    }
    publish_pending();
    doc.close();
    return written;
}

}  // namespace tovalin::core
