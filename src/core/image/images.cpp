#include "core/image/images.h"
#include "core/image/decode.h"
#include "core/image/stop_watch.h"
#include "core/image/vips.h"
#include "core/platform.h"
#include "core/problem.h"

#include <QImage>
#include <QImageReader>


#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>

namespace tovalin::core {

namespace {

using vips::VError;
using vips::VImage;
using vips::VSource;
using vips::VTarget;

std::string utf8(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

[[noreturn]] void fail(const char* what, const fs::path& p, const QString& why)
{
    throw std::runtime_error((QString::fromUtf8(what) + u' ' + to_qstring(p) + QStringLiteral(": ") + why).toStdString());
}

// A failure whose reason is libvips' error buffer.
struct LibraryFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// libvips keeps one error buffer for the whole process: every thread appends
// to it and every VError copies all of it. While images are processed side
// by side, a failure's text may hold another image's messages, and clearing
// the buffer may erase another's before it is read. So the buffer is cleared
// only while one image runs alone (see process_image), and these texts are
// trusted only then.
std::shared_mutex& vips_gate()
{
    static std::shared_mutex gate;
    return gate;
}

QString vips_text(const char* text)
{
    const QString why = QString::fromUtf8(text).trimmed().replace(u'\n', QStringLiteral("; "));
    return why.isEmpty() ? QStringLiteral("the image library gave no reason") : why;
}

[[noreturn]] void fail_library(const char* what, const fs::path& p, const char* text)
{
    throw LibraryFailure(
        (QString::fromUtf8(what) + u' ' + to_qstring(p) + QStringLiteral(": ") + vips_text(text)).toStdString());
}

// An opened source: its header (pixels are decoded only when the pipeline
// runs), its format and its upright size. A BMP is decoded whole when
// opened: its pixels live in `image`.
struct Opened
{
    VImage image;
    QString format;  // "JPEG", "MPO", "PNG", "WEBP", "GIF", "TIFF", "HEIF" or "BMP"
    QSize upright;
    bool bmp = false;  // decoded by Qt, held in memory
    int orientation = 1;  // the EXIF orientation still to apply, 1 when none
};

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

VSource open_source(const fs::path& src)
{
    try {
        return VSource::new_from_file(utf8(src).c_str());
    } catch (const VError& e) {
        fail_library("Cannot read", src, e.what());
    }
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

// Opens `src` read-only, choosing the decoder by the content.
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

// The upright image at `target` size, as 8-bit sRGB or grey with any alpha.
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
        const double shrink = std::min(double(opened.upright.width()) / target.width(),
                                       double(opened.upright.height()) / target.height());
        const int factor = shrink >= 8 ? 8 : shrink >= 4 ? 4 : shrink >= 2 ? 2 : 1;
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

QSize scaled_size(QSize upright, const ImageOptions& opt)
{
    const double w = upright.width();
    const double h = upright.height();
    double scale = 1.0;
    if (opt.percent > 0 && opt.percent < 100)
        scale = opt.percent / 100.0;
    // A negative limit is treated like 0 (no limit): taken literally it would
    // shrink every image to a single pixel.
    if (opt.max_w > 0 && w * scale > opt.max_w)
        scale = opt.max_w / w;
    if (opt.max_h > 0 && h * scale > opt.max_h)
        scale = std::min(scale, opt.max_h / h);
    if (scale >= 1.0)
        return upright;
    // nearbyint under the default rounding mode rounds halves to even.
    return QSize(std::max(1, int(std::nearbyint(w * scale))), std::max(1, int(std::nearbyint(h * scale))));
}

QString output_format(const ImageOptions& opt, const QString& source_format)
{
    const auto it = FORMATS.find(opt.fmt);
    QString fmt = it != FORMATS.end() ? it->second : QString();
    if (fmt.isEmpty())
        fmt = (source_format == QLatin1String("MPO") || source_format == QLatin1String("HEIF")) ? QStringLiteral("JPEG")
                                                                                                : source_format;
    if (fmt != QLatin1String("JPEG") && fmt != QLatin1String("WEBP"))
        fmt = QStringLiteral("PNG");
    return fmt;
}

// Whether an attached ICC profile describes the image's colour space (RGB for
// three bands, grey for one, alpha aside); a grey or CMYK profile on RGB
// pixels would make viewers show wrong colours.
bool profile_fits(const VImage& img)
{
    if (img.get_typeof(VIPS_META_ICC_NAME) == 0)
        return false;
    size_t length = 0;
    const auto* data = static_cast<const unsigned char*>(img.get_blob(VIPS_META_ICC_NAME, &length));
    if (length < 20)
        return false;
    const std::string space(reinterpret_cast<const char*>(data) + 16, 4);
    const int colour_bands = img.bands() - (img.has_alpha() ? 1 : 0);
    return (colour_bands == 3 && space == "RGB ") || (colour_bands == 1 && space == "GRAY");
}

void remove_fields(VImage& img, bool (*match)(const char*))
{
    gchar** fields = vips_image_get_fields(img.get_image());
    for (gchar** f = fields; *f; ++f)
        if (match(*f))
            img.remove(*f);
    g_strfreev(fields);
}

bool is_exif_field(const char* name)
{
    return std::strcmp(name, VIPS_META_EXIF_NAME) == 0 || std::strncmp(name, "exif-", 5) == 0
        || std::strcmp(name, "jpeg-thumbnail-data") == 0;
}

// Blocks that can carry location or camera data besides EXIF. PNG text
// chunks are included: other programs store whole EXIF and XMP blocks there
// as "Raw profile type" texts.
bool is_private_field(const char* name)
{
    return std::strcmp(name, VIPS_META_XMP_NAME) == 0 || std::strcmp(name, VIPS_META_IPTC_NAME) == 0
        || std::strcmp(name, VIPS_META_PHOTOSHOP_NAME) == 0 || std::strncmp(name, "png-comment-", 12) == 0;
}

// Makes the pipeline's result ready for `fmt`: pixel mode and metadata.
// Returns whether the saver may drop every metadata block.
bool prepare(VImage& img, const QString& fmt, const ImageOptions& opt)
{
    if (fmt == QLatin1String("JPEG")) {
        if (img.has_alpha())
            img = img.flatten(VImage::option()->set("background", std::vector<double>(size_t(img.bands() - 1), 255.0)));
        if (img.bands() != 3 || img.interpretation() != VIPS_INTERPRETATION_sRGB)
            img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    } else if (fmt == QLatin1String("WEBP") && img.bands() < 3) {
        // WebP holds only RGB(A); the saver would widen grey itself, but only
        // after the profile check below, which must see the real bands.
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    // Our own copy of the header: the metadata edits below must not reach
    // images that other pipelines share.
    img = img.copy();
    if (!profile_fits(img))
        img.remove(VIPS_META_ICC_NAME);
    if (opt.strip_exif || fmt == QLatin1String("PNG"))
        remove_fields(img, is_exif_field);
    if (opt.strip_exif)
        remove_fields(img, is_private_field);
    // The savers' "strip" also drops the ICC profile, so it is only used when
    // there is no profile to keep.
    return opt.strip_exif && img.get_typeof(VIPS_META_ICC_NAME) == 0;
}

// Optimised entropy coding makes JPEGs 5-10 % smaller, but libjpeg then
// holds every DCT coefficient of the picture (two bytes a sample) until the
// end: 1.6 GB for a 23000 x 23000 picture. Above this many bytes of
// coefficients the standard tables are used and the picture streams.
constexpr qint64 OPTIMISE_LIMIT = qint64(256) << 20;

bool optimise_coding(const VImage& img)
{
    return qint64(img.width()) * img.height() * img.bands() * 2 <= OPTIMISE_LIMIT;
}

// libvips' own file target reports a refused write as "write error" whatever
// the reason; through a FileSink the system's reason (a full disk) comes
// back, every byte and the close are checked, and a stop is heard while the
// picture is encoded.
class SinkTarget
{
public:
    SinkTarget(const fs::path& path, const Progress& progress)
        : sink_(path, &progress), target_(VIPS_TARGET(vips_target_custom_new()))
    {
        g_signal_connect(target_.get_target(), "write", G_CALLBACK(&SinkTarget::_write), this);
        g_signal_connect(target_.get_target(), "end", G_CALLBACK(&SinkTarget::_end), this);
    }

    VTarget& target() { return target_; }

    // After the saver: the sink's own failure, if it had one, or the close
    // the saver did not ask for.
    void finish()
    {
        rethrow_own();
        if (!closed_) {
            closed_ = true;
            sink_.close();
        }
    }
    // The sink's failure, if the saver failed because of it.
    void rethrow_own()
    {
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    // After a failure the first reason is kept: the saver may still write or
    // end, and the closed sink would only say so.
    static gint64 _write(VipsTargetCustom*, void* data, gint64 length, SinkTarget* self)
    {
        if (self->error_)
            return -1;
        try {
            self->sink_.write(data, size_t(length));
            return length;
        } catch (...) {
            self->error_ = std::current_exception();
            return -1;
        }
    }
    static int _end(VipsTargetCustom*, SinkTarget* self)
    {
        if (self->error_)
            return -1;
        if (self->closed_)
            return 0;
        self->closed_ = true;
        try {
            self->sink_.close();
            return 0;
        } catch (...) {
            self->error_ = std::current_exception();
            return -1;
        }
    }

    FileSink sink_;
    VTarget target_;
    bool closed_ = false;
    std::exception_ptr error_;
};

void save(const VImage& img, const QString& fmt, const ImageOptions& opt, bool strip, const fs::path& tmp,
          const Progress& progress)
{
    // A palette source (GIF, palette PNG) stays a palette PNG instead of
    // growing into full colour; libvips decodes it to RGB(A) and records the
    // palette's depth.
    const bool palette = img.get_typeof("palette-bit-depth") != 0;
    const int quality = std::clamp(opt.quality, 1, 100);
    SinkTarget out(tmp, progress);
    VTarget& target = out.target();
    try {
        if (fmt == QLatin1String("JPEG"))
            img.jpegsave_target(target, VImage::option()->set("Q", quality)->set("optimize_coding", optimise_coding(img))->set("strip", strip));
        else if (fmt == QLatin1String("WEBP"))
            img.webpsave_target(target, VImage::option()->set("Q", quality)->set("strip", strip));
        else
            // zlib level 6 behind the Up filter, measured on two camera
            // photos: 2.8 s and 1.3 s where level 9 with every filter tried on
            // each row took 7.4 s and 7.6 s, for 2 % and 11 % more bytes; level
            // 6 with every filter took 4.5 s and 1.9 s for 1-2 % fewer bytes
            // than Up alone, and level 3 gave 4-38 % more bytes than level 9.
            img.pngsave_target(target, VImage::option()
                                           ->set("compression", 6)
                                           ->set("filter", VIPS_FOREIGN_PNG_FILTER_UP)
                                           ->set("palette", palette)
                                           ->set("Q", 100)
                                           ->set("strip", strip));
    } catch (const VError&) {
        out.rethrow_own();
        throw;
    }
    out.finish();
}

const QString& extension_of(const QString& fmt)
{
    static const QString jpg = QStringLiteral(".jpg"), png = QStringLiteral(".png"), webp = QStringLiteral(".webp");
    return fmt == QLatin1String("JPEG") ? jpg : fmt == QLatin1String("WEBP") ? webp : png;
}

// --- The source's own bytes, for outputs that would come out larger -------

bool starts_with(std::string_view s, size_t at, std::string_view prefix)
{
    return s.size() >= at + prefix.size() && s.substr(at, prefix.size()) == prefix;
}

int be16(std::string_view s, size_t at)
{
    return (static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]);
}

quint32 be32(std::string_view s, size_t at)
{
    return (quint32(be16(s, at)) << 16) | quint32(be16(s, at + 2));
}

quint32 le32(std::string_view s, size_t at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + size_t(i)]);
    return v;
}

void put_le32(std::string& s, size_t at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// A JPEG without its EXIF, XMP, IPTC/Photoshop and comment segments, the
// entropy-coded data untouched. Only the segments that describe the pixels
// stay: JFIF (APP0), the colour profile (APP2 "ICC_PROFILE") and Adobe's
// colour transform (APP14). Empty when the header is not a plain sequence
// of segments.
std::string jpeg_without_metadata(std::string_view in)
{
    if (!starts_with(in, 0, "\xFF\xD8"))
        return {};
    std::string out(in.substr(0, 2));
    size_t at = 2;
    while (at + 4 <= in.size()) {
        if (static_cast<unsigned char>(in[at]) != 0xFF)
            return {};
        const int marker = static_cast<unsigned char>(in[at + 1]);
        if (marker == 0xDA) {  // start of scan: the rest is pixels
            out.append(in.substr(at));
            return out;
        }
        const size_t length = size_t(be16(in, at + 2));
        if (length < 2 || at + 2 + length > in.size())
            return {};
        const bool app = marker >= 0xE0 && marker <= 0xEF;
        const bool keep = !(app || marker == 0xFE) || marker == 0xE0 || marker == 0xEE
            || (marker == 0xE2 && starts_with(in, at + 4, std::string_view("ICC_PROFILE\0", 12)));
        if (keep)
            out.append(in.substr(at, 2 + length));
        at += 2 + length;
    }
    return {};
}

// A PNG without its text chunks (tEXt, zTXt, iTXt; other programs keep
// whole EXIF and XMP blocks there) when `strip`, and never with an eXIf
// chunk. Empty when the chunks do not add up.
std::string png_without_metadata(std::string_view in, bool strip)
{
    static constexpr std::string_view signature("\x89PNG\r\n\x1A\n", 8);
    if (!starts_with(in, 0, signature))
        return {};
    std::string out(signature);
    size_t at = signature.size();
    while (at + 12 <= in.size()) {
        const quint64 length = be32(in, at);
        if (at + 12 + length > in.size())
            return {};
        const std::string_view type = in.substr(at + 4, 4);
        const bool text = type == "tEXt" || type == "zTXt" || type == "iTXt";
        if (!(type == "eXIf" || (strip && text)))
            out.append(in.substr(at, size_t(12 + length)));
        at += size_t(12 + length);
        if (type == "IEND")
            return out;
    }
    return {};
}

// A still WebP without its EXIF and XMP chunks when `strip` (the extended
// header's flags and the RIFF size follow). Empty for an animation, whose
// other frames the new file would not have had, or when the chunks do not
// add up.
std::string webp_without_metadata(std::string_view in, bool strip)
{
    if (!starts_with(in, 0, "RIFF") || !starts_with(in, 8, "WEBP"))
        return {};
    std::string out(in.substr(0, 12));
    size_t at = 12;
    size_t flags_at = std::string::npos;
    while (at + 8 <= in.size()) {
        const quint64 length = le32(in, at + 4);
        const quint64 padded = length + (length & 1);
        if (at + 8 + length > in.size())
            return {};
        const std::string_view type = in.substr(at, 4);
        if (type == "VP8X") {
            if (length < 10 || (in[at + 8] & 0x02))  // the animation flag
                return {};
            flags_at = out.size() + 8;
        }
        if (type == "ANIM" || type == "ANMF")
            return {};
        if (!(strip && (type == "EXIF" || type == "XMP ")))
            out.append(in.substr(at, size_t(std::min<quint64>(8 + padded, in.size() - at))));
        at += size_t(8 + padded);
    }
    if (flags_at != std::string::npos && strip)
        out[flags_at] = char(out[flags_at] & ~0x0C);  // no EXIF, no XMP
    put_le32(out, 4, quint32(out.size() - 8));
    return out;
}

// The source's bytes as they may stand for an output of the same format
// (JPEG, PNG or WEBP), with the metadata the new file would have dropped
// taken out; empty when the source cannot stand in for it.
std::string source_as_output(const fs::path& src, const QString& fmt, bool strip)
{
    const std::string bytes = [&] {
        std::ifstream in(src, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    if (fmt == QLatin1String("JPEG"))
        return strip ? jpeg_without_metadata(bytes) : bytes;
    if (fmt == QLatin1String("PNG"))
        return png_without_metadata(bytes, strip);
    if (fmt == QLatin1String("WEBP"))
        return webp_without_metadata(bytes, strip);
    return {};
}

// Whether the source's own file could be the output: same format, no
// scaling and no turning, and pixels the pipeline would not convert (8-bit
// RGB or grey with any alpha; CMYK and 16-bit samples change).
bool may_keep_source(const Opened& opened, const QString& fmt, QSize target)
{
    if (opened.bmp || opened.format != fmt || target != opened.upright || opened.orientation != 1)
        return false;
    const VImage& h = opened.image;
    if (h.format() != VIPS_FORMAT_UCHAR)
        return false;
    const int colour = h.bands() - (h.has_alpha() ? 1 : 0);
    return (colour == 3 && h.interpretation() == VIPS_INTERPRETATION_sRGB)
        || (colour == 1 && h.interpretation() == VIPS_INTERPRETATION_B_W);
}

// --- Encoding to a size ----------------------------------------------------

// The lowest quality the size search goes down to before it makes the
// picture smaller instead.
constexpr int LOWEST_FITTING_QUALITY = 30;

// A JPEG or WebP encoding in memory, with the options of save().
std::string encode(const VImage& img, const QString& fmt, int quality, bool strip)
{
    if (fmt == QLatin1String("JPEG"))
        return save_to_string(img, ".jpg",
                              VImage::option()->set("Q", quality)->set("optimize_coding", optimise_coding(img))->set("strip", strip));
    return save_to_string(img, ".webp", VImage::option()->set("Q", quality)->set("strip", strip));
}

struct Fitted
{
    std::string bytes;
    QSize size;
    bool over = false;
};

// The encoding at the highest quality from `quality` down to
// LOWEST_FITTING_QUALITY whose size is at most `limit` bytes: one encode
// when the chosen quality fits, else the lowest, then a search between the
// two that guesses from the sizes seen (sizes grow with the quality) and
// never takes more than a few encodes. Empty when even the lowest is too
// large; `smallest` then holds that encoding.
std::string best_quality(const VImage& img, const QString& fmt, int quality, bool strip, qint64 limit,
                         std::string& smallest)
{
    std::string best = encode(img, fmt, quality, strip);
    if (qint64(best.size()) <= limit)
        return best;
    int hi = quality;  // too large
    qint64 hi_size = qint64(best.size());
    int lo = std::min(LOWEST_FITTING_QUALITY, quality);
    if (lo == hi) {
        smallest = std::move(best);
        return {};
    }
    best = encode(img, fmt, lo, strip);
    if (qint64(best.size()) > limit) {
        smallest = std::move(best);
        return {};
    }
    qint64 lo_size = qint64(best.size());
    for (int round = 0; round < 6 && hi - lo > 1; ++round) {
        // Where the line through the two known sizes meets the limit, kept
        // strictly inside the bracket; every other guess is the middle, so
        // that a bad guess cannot stall the search.
        int q = (lo + hi) / 2;
        if (round % 2 == 0 && hi_size > lo_size)
            q = lo + int(double(hi - lo) * double(limit - lo_size) / double(hi_size - lo_size));
        q = std::clamp(q, lo + 1, hi - 1);
        std::string bytes = encode(img, fmt, q, strip);
        if (qint64(bytes.size()) <= limit) {
            lo = q;
            lo_size = qint64(bytes.size());
            best = std::move(bytes);
        } else {
            hi = q;
            hi_size = qint64(bytes.size());
        }
    }
    return best;
}

// `img` (prepared for `fmt`) encoded to at most `limit` bytes: the best
// quality that fits, or, when none does, the picture made smaller step by
// step (each step guessed from how far off the last one was) until one does.
Fitted fit_to_size(const VImage& img, const QString& fmt, int quality, bool strip, qint64 limit)
{
    Fitted out;
    VImage current = img;
    for (int step = 0;; ++step) {
        std::string smallest;
        std::string bytes = best_quality(current, fmt, quality, strip, limit, smallest);
        out.size = QSize(current.width(), current.height());
        if (!bytes.empty()) {
            out.bytes = std::move(bytes);
            return out;
        }
        out.bytes = std::move(smallest);
        // Below a few pixels the fixed parts of the file (headers, a colour
        // profile) are all that is left: the limit cannot be met.
        if (step >= 16 || std::max(current.width(), current.height()) <= 8) {
            out.over = true;
            return out;
        }
        const double area = std::clamp(double(limit) / double(out.bytes.size()), 0.1, 0.8);
        const double factor = std::sqrt(area) * 0.97;
        const int w = std::max(1, int(std::lround(current.width() * factor)));
        const int h = std::max(1, int(std::lround(current.height() * factor)));
        current = current.resize(double(w) / current.width(), VImage::option()
                                                                  ->set("vscale", double(h) / current.height())
                                                                  ->set("kernel", VIPS_KERNEL_LANCZOS3))
                      .copy_memory();
    }
}

}  // namespace

QString trusted_format(const char* loader)
{
    const char* nickname = loader ? vips_nickname_find(g_type_from_name(loader)) : nullptr;
    if (!nickname)
        return {};
    // Loaders come in a file, a buffer and a source variant:
    // "jpegload_source", "jpegload_buffer", ...
    const std::string_view name(nickname);
    const size_t cut = name.rfind('_');
    if (cut == std::string_view::npos || (name.substr(cut) != "_source" && name.substr(cut) != "_buffer"))
        return {};
    static constexpr std::array<std::pair<std::string_view, const char*>, 6> known = {{
        {"jpegload", "JPEG"},
        {"pngload", "PNG"},
        {"webpload", "WEBP"},
        {"gifload", "GIF"},
        {"tiffload", "TIFF"},
        {"heifload", "HEIF"},
    }};
    for (const auto& [base, format] : known)
        if (name.substr(0, cut) == base)
            return QString::fromLatin1(format);
    return {};
}

qint64 pixel_limit(const QString& format)
{
    return format == QLatin1String("GIF") ? MAX_GIF_PIXELS : MAX_PIXELS;
}

QString too_large(qint64 w, qint64 h, qint64 limit)
{
    return QStringLiteral("image too large (%1 × %2 pixels; the limit is %3 megapixels)")
        .arg(w)
        .arg(h)
        .arg((limit + 500'000) / 1'000'000);
}

void init_images(const char* argv0)
{
    static std::once_flag once;
    std::call_once(once, [argv0] {
        platform::limit_heap_arenas();
        if (VIPS_INIT(argv0 ? argv0 : "tovalin") != 0)
            throw std::runtime_error(std::string("Cannot start the image library: ") + vips_error_buffer());
        vips_block_untrusted_set(TRUE);
        // libvips repeats some failures as warnings on standard error ("error
        // in tile 0 x 416"); the failure that follows carries the reason.
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        // A cached operation keeps its source file open and its pixels in
        // memory after the call; each image is processed once.
        vips_cache_set_max(0);
    });
}

bool is_image(const fs::path& path)
{
    return IMAGE_EXT.contains(extension(to_qstring(path.filename())).toLower());
}

namespace {

ImageResult process(const fs::path& src, const fs::path& out_dir, const ImageOptions& opt, const Progress& progress)
{
    // The suffix is part of a file name: a separator in it would put the
    // output in another folder, outside out_dir.
    if (opt.suffix.contains(u'/') || opt.suffix.contains(u'\\'))
        throw std::runtime_error(("The file name suffix cannot contain a folder separator: " + opt.suffix).toStdString());
    create_folder(out_dir);

    ImageResult result;
    result.src = src;
    check_readable(src);
    std::error_code ec;
    const auto before = fs::file_size(src, ec);
    if (ec)
        throw FileProblem::from_error(ec, to_qstring(src.filename()), false);
    result.before = qint64(before);

    const Opened opened = open_image(src);
    const QSize target = scaled_size(opened.upright, opt);
    const QString fmt = output_format(opt, opened.format);
    const bool may_keep = opt.never_larger && may_keep_source(opened, fmt, target);
    const bool to_size = opt.max_kb > 0 && fmt != QLatin1String("PNG");

    const fs::path wanted = out_dir / to_path(fit_name(stem(src), opt.suffix + extension_of(fmt)));
    if (to_size) {
        Fitted fitted;
        std::optional<StopWatch> watch;
        try {
            VImage img = upright_at(src, opened, target);
            watch.emplace(img, progress);
            const bool strip = prepare(img, fmt, opt);
            // The search encodes several times: the pixels are made once,
            // unless they would take more memory than a batch should.
            if (qint64(img.width()) * img.height() * img.bands() <= qint64(256) << 20)
                img = img.copy_memory();
            fitted = fit_to_size(img, fmt, std::clamp(opt.quality, 1, 100), strip, qint64(opt.max_kb) * 1024);
        } catch (const VError& e) {
            if (watch)
                watch->rethrow_stop();
            fail_library("Cannot convert", src, e.what());
        }
        result.size = fitted.size;
        result.over = fitted.over;
        if (may_keep) {
            std::string own = source_as_output(src, fmt, opt.strip_exif);
            if (!own.empty() && own.size() < fitted.bytes.size()) {
                fitted.bytes = std::move(own);
                result.size = opened.upright;
                result.kept = true;
                result.over = qint64(fitted.bytes.size()) > qint64(opt.max_kb) * 1024;
            }
        }
        result.dst = publish_bytes(wanted, fitted.bytes, &progress);
    } else {
        result.dst = publish(wanted, [&](const fs::path& tmp) {
            std::optional<StopWatch> watch;
            try {
                VImage img = upright_at(src, opened, target);
                watch.emplace(img, progress);
                const bool strip = prepare(img, fmt, opt);
                save(img, fmt, opt, strip, tmp, progress);
                result.size = QSize(img.width(), img.height());
            } catch (const VError& e) {
                if (watch)
                    watch->rethrow_stop();
                fail_library("Cannot convert", src, e.what());
            }
            if (!may_keep)
                return;
            std::error_code size_ec;
            const auto written = fs::file_size(tmp, size_ec);
            if (size_ec)
                return;
            const std::string own = source_as_output(src, fmt, opt.strip_exif);
            if (own.empty() || own.size() >= written)
                return;
            FileSink out(tmp, &progress);
            out.write(own.data(), own.size());
            out.close();
            result.kept = true;
        });
    }
    result.after = qint64(fs::file_size(result.dst, ec));
    if (ec)
        throw FileProblem::from_error(ec, to_qstring(result.dst.filename()), false);
    return result;
}

}  // namespace

namespace {

// Runs `work` beside other image work; when it throws `Failure`, once more
// alone, the library's error buffer cleared first (see vips_gate), so that
// its failure's text is its own.
template <class Failure, class Work>
auto _own_errors(const Work& work)
{
    try {
        std::shared_lock side_by_side(vips_gate());
        return work();
    } catch (const Stopped&) {
        throw;
    } catch (const FileProblem&) {
        throw;
    } catch (const Failure&) {
        // Tried again while the other workers wait between their images.
    }
    std::unique_lock alone(vips_gate());
    vips_error_clear();
    struct Clear
    {
        ~Clear() { vips_error_clear(); }
    } clear;
    return work();
}

}  // namespace

void with_own_library_errors(const std::function<void()>& work)
{
    _own_errors<std::exception>(work);
}

ImageResult process_image(const fs::path& src, const fs::path& out_dir, const ImageOptions& opt,
                          const Progress& progress)
{
    // Only the library's own failures can hold another image's text.
    return _own_errors<LibraryFailure>([&] { return process(src, out_dir, opt, progress); });
}

}  // namespace tovalin::core
