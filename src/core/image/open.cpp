#include "core/image/open.h"

#include "core/image/decode.h"
#include "core/image/images.h"
#include "core/image/library.h"

#include <QImageReader>

#include <algorithm>
#include <fstream>

namespace tovalin::core {

namespace {


// libvips decodes BMP only through its ImageMagick loader, which is blocked
// as untrusted; Qt's own BMP reader takes its place.
bool is_bmp(const fs::path& src)
{
    std::ifstream in(src, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, 2) && magic[0] == 'B' && magic[1] == 'M';
}

// A multi-picture JPEG (MPO) is an ordinary JPEG whose header holds an APP2
// segment starting "MPF\0"; the segments before the first scan are walked.
bool has_mpf_segment(const fs::path& src)
{
    std::ifstream in(src, std::ios::binary);
    unsigned char head[4];
    if (!in.read(reinterpret_cast<char*>(head), 2) || head[0] != 0xFF || head[1] != 0xD8)
        return false;
    for (int segments = 0; segments < 64; ++segments) {
        if (!in.read(reinterpret_cast<char*>(head), 4) || head[0] != 0xFF)
            return false;
        const int marker = head[1];
        if (marker == 0xDA || marker == 0xD9)  // start of scan, end of image
            return false;
        const int length = (head[2] << 8) | head[3];
        if (length < 2)
            return false;
        if (marker == 0xE2 && length >= 6) {
            char id[4];
            if (!in.read(id, 4))
                return false;
            if (id[0] == 'M' && id[1] == 'P' && id[2] == 'F' && id[3] == '\0')
                return true;
            in.seekg(length - 6, std::ios::cur);
        } else {
            in.seekg(length - 2, std::ios::cur);
        }
    }
    return false;
}

// The upright size of the source's first frame, the EXIF orientation counted
// (libvips treats a missing or invalid value, 0 or above 8, as upright).
QSize upright_size(const VImage& header)
{
    const bool swap = vips_image_get_orientation_swap(header.get_image());
    return swap ? QSize(header.height(), header.width()) : QSize(header.width(), header.height());
}

// The thumbnail operation does the whole front of the pipeline in one pass:
// shrink-on-load for JPEG and WebP, Lanczos3 with premultiplied alpha,
// conversion to 8-bit sRGB or grey (CMYK through its profile), and the EXIF
// rotation. With the exact target size and FORCE it never changes the aspect
// on its own; a target equal to the source size only re-encodes.
vips::VOption* thumbnail_options(QSize target)
{
    return VImage::option()
        ->set("height", target.height())
        ->set("size", VIPS_SIZE_FORCE)
        ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
}

}  // namespace

VSource open_source(const fs::path& src)
{
    // A pipe or a device would block or never end.
    check_readable(src);
    try {
        return VSource::new_from_file(utf8(src).c_str());
    } catch (const VError& e) {
        fail_library("Cannot read", src, e.what());
    }
}

Opened open_image(const fs::path& src)
{
    Opened o;
    if (is_bmp(src)) {
        QImageReader reader(to_qstring(src), "bmp");
        try {
            o.image = decode_bmp(reader);
        } catch (const BmpFailure& f) {
            fail("Cannot read", src, f.why);
        } catch (const VError& e) {
            fail_library("Cannot read", src, e.what());
        }
        o.bmp = true;
        o.format = QStringLiteral("BMP");
        o.upright = QSize(o.image.width(), o.image.height());
        return o;
    }

    VSource source = open_source(src);
    const char* loader = vips_foreign_find_load_source(source.get_source());
    if (!loader)
        fail_library("Cannot read", src, vips_error_buffer());
    const QString format = trusted_format(loader);
    if (format.isEmpty())
        fail("Cannot read", src, QStringLiteral("unsupported image format (%1)")
                                     .arg(QString::fromUtf8(vips_nickname_find(g_type_from_name(loader)))));
    try {
        o.image = VImage::new_from_source(source, "", VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    } catch (const VError& e) {
        fail_library("Cannot read", src, e.what());
    }
    o.format = (format == QLatin1String("JPEG") && has_mpf_segment(src)) ? QStringLiteral("MPO") : format;
    // libheif turns and mirrors the picture by the container's own boxes
    // while decoding, and libvips' HEIF loader leaves the orientation field
    // at 1 whatever the EXIF block inside says: nothing is turned twice.
    o.orientation = vips_image_get_orientation(o.image.get_image());
    o.upright = upright_size(o.image);
    const qint64 limit = pixel_limit(format);
    if (qint64(o.upright.width()) * o.upright.height() > limit)
        fail("Cannot read", src, too_large(o.upright.width(), o.upright.height(), limit));
    return o;
}

std::optional<Header> read_header(const fs::path& src)
{
    Header h;
    std::error_code ec;
    if (!fs::is_regular_file(src, ec))
        return std::nullopt;
    if (is_bmp(src)) {
        QImageReader reader(to_qstring(src), "bmp");
        const QSize size = reader.size();
        if (!size.isValid() || size.isEmpty())
            return std::nullopt;
        h.upright = size;
        return h;
    }
    try {
        VSource source = VSource::new_from_file(utf8(src).c_str());
        const char* loader = vips_foreign_find_load_source(source.get_source());
        if (!loader)
            return std::nullopt;
        const QString format = trusted_format(loader);
        if (format.isEmpty())
            return std::nullopt;
        const VImage header = VImage::new_from_source(source, "", VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        h.upright = upright_size(header);
        h.bytes_per_pixel = int(VIPS_IMAGE_SIZEOF_PEL(header.get_image()));
        h.jpeg = format == QLatin1String("JPEG");
    } catch (const VError&) {
        return std::nullopt;
    }
    if (h.upright.isEmpty())
        return std::nullopt;
    return h;
}

int jpeg_shrink(QSize upright, QSize target)
{
    const double shrink = std::min(double(upright.width()) / target.width(), double(upright.height()) / target.height());
    return shrink >= 8 ? 8 : shrink >= 4 ? 4 : shrink >= 2 ? 2 : 1;
}

VImage upright_at(const fs::path& src, const Opened& opened, QSize target)
{
    if (opened.bmp)
        return opened.image.thumbnail_image(target.width(), thumbnail_options(target));
    if (opened.format == QLatin1String("JPEG") || opened.format == QLatin1String("MPO")) {
        // libjpeg decodes at 1/2, 1/4 or 1/8 size in the DCT domain, several
        // times faster than a full decode. thumbnail only uses this when it
        // leaves a factor of two for Lanczos; here the largest factor that
        // keeps the decoded image at least as big as the target is taken,
        // and Lanczos does the rest to the exact size.
        const int factor = jpeg_shrink(opened.upright, target);
        const VImage decoded = VImage::new_from_source(open_source(src), "",
                                                       VImage::option()
                                                           ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                           ->set("shrink", factor)
                                                           ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        return decoded.thumbnail_image(target.width(), thumbnail_options(target));
    }
    // The source variant of thumbnail does not hand fail_on to the loader by
    // itself; without it a truncated file comes out grey at the bottom.
    return VImage::thumbnail_source(open_source(src), target.width(),
                                    thumbnail_options(target)->set("option_string", "fail_on=truncated"));
}

}  // namespace tovalin::core
