#include "core/image/encode.h"

#include "core/image/metadata.h"
#include "core/image/stop_watch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovalin::core {

namespace {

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

template <class Match>
void remove_fields(VImage& img, const Match& match)
{
    gchar** fields = vips_image_get_fields(img.get_image());
    for (gchar** f = fields; *f; ++f)
        if (match(*f))
            img.remove(*f);
    g_strfreev(fields);
}

template <class Match>
bool has_field(const VImage& img, const Match& match)
{
    gchar** fields = vips_image_get_fields(img.get_image());
    bool found = false;
    for (gchar** f = fields; *f && !found; ++f)
        found = match(*f);
    g_strfreev(fields);
    return found;
}

std::string blob(const VImage& img, const char* field)
{
    size_t length = 0;
    const void* data = img.get_blob(field, &length);
    return std::string(static_cast<const char*>(data), length);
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

// The lowest quality the size search goes down to before it makes the
// picture smaller instead.
constexpr int LOWEST_FITTING_QUALITY = 30;

// The slider's quality (JPEG's scale, which WebP shares) on each newer
// encoder's own scale, so that one position of the slider gives about the
// same picture in every format.
//
// AVIF: AV1 gives a better picture than JPEG at the same number. The points
// are the median AV1 quality that reached the PSNR of WebP at the slider's
// value on eight 1600-pixel photographs (bench/formats), joined by straight
// lines.
//
// JPEG XL: libvips turns the quality into libjxl's distance on the scale
// cjxl made to match libjpeg's (90 is distance 1, visually lossless), so it
// is used as it is. Matching WebP's PSNR instead gave 60 on one set of
// photographs and 88 on another for the slider's 82: libjxl spends its bits
// where the eye looks, which PSNR does not follow. libjxl refuses the
// distances libvips asks for below quality 5.
struct Mapping
{
    int slider;
    int avif;
};
constexpr Mapping AVIF_QUALITY[] = {{1, 1}, {30, 39}, {60, 51}, {82, 66}, {90, 82}, {100, 100}};

int mapped_quality(const QString& fmt, int quality)
{
    if (fmt == QLatin1String("JXL"))
        return std::clamp(quality, 5, 100);
    if (fmt != QLatin1String("AVIF"))
        return quality;
    for (size_t i = 1; i < std::size(AVIF_QUALITY); ++i) {
        const Mapping& a = AVIF_QUALITY[i - 1];
        const Mapping& b = AVIF_QUALITY[i];
        if (quality <= b.slider) {
            const double t = double(quality - a.slider) / double(b.slider - a.slider);
            return std::clamp(int(std::lround(a.avif + t * (b.avif - a.avif))), 1, 100);
        }
    }
    return 100;
}

// Encoder speed, measured on four 1600-pixel photographs at WebP's PSNR for
// the slider's 82 (bench/formats): AV1 at effort 0 saved 11 % of WebP's
// bytes in 0.6 times its time, effort 2 21 % in 2.6 times, effort 4 27 %
// in about 18 times. Effort 2 gives most of the saving at a speed a batch
// of photos can wait for. JPEG XL stays at libjxl's own default, 7.
constexpr int AVIF_EFFORT = 2;
constexpr int JXL_EFFORT = 7;

// The encoding at the highest quality from `quality` down to
// LOWEST_FITTING_QUALITY whose size is at most `limit` bytes: one encode
// when the chosen quality fits, else the lowest, then a search between the
// two that guesses from the sizes seen (sizes grow with the quality) and
// never takes more than a few encodes. Empty when even the lowest is too
// large; `smallest` then holds that encoding.
std::string best_quality(const VImage& img, const Encoding& how, int quality, qint64 limit, std::string& smallest)
{
    std::string best = encode(img, how, quality);
    if (qint64(best.size()) <= limit)
        return best;
    int hi = quality;  // too large
    qint64 hi_size = qint64(best.size());
    int lo = std::min(LOWEST_FITTING_QUALITY, quality);
    if (lo == hi) {
        smallest = std::move(best);
        return {};
    }
    best = encode(img, how, lo);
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
        std::string bytes = encode(img, how, q);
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

}  // namespace

Encoding prepare(VImage& img, const QString& fmt, const ImageOptions& opt)
{
    if (fmt == QLatin1String("JPEG")) {
        if (img.has_alpha())
            img = img.flatten(VImage::option()->set("background", std::vector<double>(size_t(img.bands() - 1), 255.0)));
        if (img.bands() != 3 || img.interpretation() != VIPS_INTERPRETATION_sRGB)
            img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    } else if (fmt != QLatin1String("PNG") && img.bands() < 3) {
        // WebP and the HEIF writer hold only RGB(A) (the savers would widen
        // grey themselves, but only after the profile check below, which
        // must see the real bands); JPEG XL is given the same, so that every
        // lossy format treats a grey picture alike.
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    // Our own copy of the header: the metadata edits below must not reach
    // images that other pipelines share.
    img = img.copy();
    if (!profile_fits(img))
        img.remove(VIPS_META_ICC_NAME);
    if (opt.metadata == Metadata::remove) {
        remove_fields(img, is_exif_field);
        remove_fields(img, is_private_field);
    } else if (opt.metadata == Metadata::location) {
        // libvips writes the EXIF block again from the image's fields: the
        // GPS directory's fields gone, its entries go too.
        remove_fields(img, [](const char* name) { return std::strncmp(name, "exif-ifd3-", 10) == 0; });
        if (img.get_typeof(VIPS_META_EXIF_NAME) != 0) {
            // The pixels are upright by now: so is the block's own tag,
            // which would otherwise turn the picture again in every viewer.
            const std::string exif = exif_with_orientation(exif_without_location(blob(img, VIPS_META_EXIF_NAME)), 1);
            img.remove(VIPS_META_EXIF_NAME);
            if (!exif.empty())
                vips_image_set_blob_copy(img.get_image(), VIPS_META_EXIF_NAME, exif.data(), exif.size());
            else
                remove_fields(img, is_exif_field);
        }
        if (img.get_typeof(VIPS_META_XMP_NAME) != 0) {
            const std::string xmp = xmp_without_location(blob(img, VIPS_META_XMP_NAME));
            img.remove(VIPS_META_XMP_NAME);
            if (!xmp.empty())
                vips_image_set_blob_copy(img.get_image(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
        }
        // IPTC and Photoshop's blocks hold the place among their other
        // records; they are dropped whole rather than taken apart.
        remove_fields(img, [](const char* name) {
            return std::strcmp(name, VIPS_META_IPTC_NAME) == 0 || std::strcmp(name, VIPS_META_PHOTOSHOP_NAME) == 0;
        });
        // PNG texts: the raw EXIF and XMP profiles other programs keep there,
        // and any text named after a place.
        remove_fields(img, [](const char* name) {
            if (std::strncmp(name, "png-comment-", 12) != 0)
                return false;
            const std::string_view key = std::string_view(name + 12).substr(std::string_view(name + 12).find('-') + 1);
            return key.starts_with("Raw profile") || key.starts_with("XML:com.adobe.xmp") || names_a_place(key);
        });
    }
    Encoding how;
    how.fmt = fmt;
    // The savers' "strip" also drops the ICC profile, so it is only used when
    // there is no profile to keep.
    how.strip = opt.metadata == Metadata::remove && img.get_typeof(VIPS_META_ICC_NAME) == 0;
    how.exif = img.get_typeof(VIPS_META_EXIF_NAME) != 0;
    how.texts = img.get_typeof(VIPS_META_XMP_NAME) != 0
        || has_field(img, [](const char* name) { return std::strncmp(name, "png-comment-", 12) == 0; });
    if (fmt == QLatin1String("JXL")) {
        if (how.exif)
            how.exif_block = exif_with_orientation(blob(img, VIPS_META_EXIF_NAME), 1);
        if (img.get_typeof(VIPS_META_XMP_NAME) != 0)
            how.xmp_block = blob(img, VIPS_META_XMP_NAME);
    }
    return how;
}

bool in_memory(const Encoding& how)
{
    return how.fmt == QLatin1String("WEBP") || how.fmt == QLatin1String("AVIF") || how.fmt == QLatin1String("JXL")
        || (how.fmt == QLatin1String("PNG") && (how.exif || how.texts));
}

void save(const VImage& img, const Encoding& how, const ImageOptions& opt, const fs::path& tmp,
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
        if (how.fmt == QLatin1String("JPEG"))
            img.jpegsave_target(target, VImage::option()->set("Q", quality)->set("optimize_coding", optimise_coding(img))->set("strip", how.strip));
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
                                           ->set("strip", how.strip));
    } catch (const VError&) {
        out.rethrow_own();
        throw;
    }
    out.finish();
}

namespace {

// What each encoder can hold. WebP and AVIF (as libheif and libaom write
// it) have a largest side; AVIF beyond it gave a file with no picture in
// it, reported as written. The pixel limits keep one encode within the
// memory a batch may use, 1 GB: libaom at effort 2 takes about 14 bytes a
// pixel, libjxl at effort 7 about 50 (a 100-megapixel AVIF took 1.4 GB; a
// 16-megapixel JPEG XL of noise peaks at 835 MB, a 24-megapixel one 1.2 GB).
struct FormatLimit
{
    const char* fmt;
    int side;
    qint64 pixels;
};
constexpr FormatLimit FORMAT_LIMITS[] = {
    {"JPEG", 65535, 0},
    {"WEBP", 16383, 0},
    {"AVIF", 16384, 50'000'000},
    {"JXL", 0, 16'000'000},
};

// Whether the encoded `bytes` read back as a picture of `size`.
bool reads_back(const std::string& bytes, QSize size)
{
    try {
        const VImage back = VImage::new_from_buffer(bytes.data(), bytes.size(), "");
        return back.width() == size.width() && back.height() == size.height();
    } catch (const VError&) {
        return false;
    }
}

}  // namespace

QString beyond_format(const QString& fmt, QSize size)
{
    for (const FormatLimit& l : FORMAT_LIMITS) {
        if (fmt != QLatin1String(l.fmt))
            continue;
        const QString name = fmt == QLatin1String("JXL") ? QStringLiteral("JPEG XL") : fmt;
        if (l.side > 0 && std::max(size.width(), size.height()) > l.side)
            return QStringLiteral("%1 holds at most %2 pixels a side; this picture would be %3 × %4: choose a "
                                  "smaller size or another format")
                .arg(name)
                .arg(l.side)
                .arg(size.width())
                .arg(size.height());
        if (l.pixels > 0 && qint64(size.width()) * size.height() > l.pixels)
            return QStringLiteral("%1 is written here up to %2 megapixels; this picture would be %3 × %4: choose a "
                                  "smaller size or another format")
                .arg(name)
                .arg(l.pixels / 1'000'000)
                .arg(size.width())
                .arg(size.height());
    }
    return {};
}

std::string encode(const VImage& img, const Encoding& how, int quality)
{
    const QString& fmt = how.fmt;
    const int q = mapped_quality(fmt, std::clamp(quality, 1, 100));
    if (fmt == QLatin1String("JPEG"))
        return save_to_string(img, ".jpg", VImage::option()->set("Q", q)->set("optimize_coding", optimise_coding(img))->set("strip", how.strip));
    if (fmt == QLatin1String("WEBP")) {
        std::string out = tidy_webp(save_to_string(img, ".webp", VImage::option()->set("Q", q)->set("strip", how.strip)), how.exif);
        if (out.empty())
            throw std::runtime_error("the WebP encoder wrote chunks that do not add up");
        return out;
    }
    if (fmt == QLatin1String("AVIF")) {
        std::string out = save_to_string(img, ".avif", VImage::option()
                                                           ->set("Q", q)
                                                           ->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1)
                                                           ->set("effort", AVIF_EFFORT)
                                                           ->set("strip", how.strip));
        // libheif has written a container without its picture when the
        // encoder refused one.
        if (!reads_back(out, QSize(img.width(), img.height())))
            throw std::runtime_error("the AVIF encoder wrote a file that does not read back as the picture");
        return out;
    }
    if (fmt == QLatin1String("JXL")) {
        // The metadata boxes are this program's (how.exif_block, xmp_block):
        // newer libvips would write its own, into a container of its own.
        VImage bare = img.copy();
        bare.remove(VIPS_META_EXIF_NAME);
        bare.remove(VIPS_META_XMP_NAME);
        return jxl_with_metadata(save_to_string(bare, ".jxl", VImage::option()->set("Q", q)->set("effort", JXL_EFFORT)->set("strip", how.strip)),
                                 how.exif_block, how.xmp_block);
    }
    std::string png = png_metadata_first(save_to_string(img, ".png", VImage::option()
                                                                         ->set("compression", 6)
                                                                         ->set("filter", VIPS_FOREIGN_PNG_FILTER_UP)
                                                                         ->set("palette", img.get_typeof("palette-bit-depth") != 0)
                                                                         ->set("Q", 100)
                                                                         ->set("strip", how.strip)));
    if (png.empty())
        throw std::runtime_error("the PNG encoder wrote chunks that do not add up");
    return png;
}

const QString& extension_of(const QString& fmt)
{
    static const QString jpg = QStringLiteral(".jpg"), png = QStringLiteral(".png"), webp = QStringLiteral(".webp"),
                         avif = QStringLiteral(".avif"), jxl = QStringLiteral(".jxl");
    return fmt == QLatin1String("JPEG") ? jpg
         : fmt == QLatin1String("WEBP") ? webp
         : fmt == QLatin1String("AVIF") ? avif
         : fmt == QLatin1String("JXL")  ? jxl
                                        : png;
}

Fitted fit_to_size(const VImage& img, const Encoding& how, int quality, qint64 limit)
{
    Fitted out;
    VImage current = img;
    for (int step = 0;; ++step) {
        std::string smallest;
        std::string bytes = best_quality(current, how, quality, limit, smallest);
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

bool can_write(const QString& choice)
{
    const auto it = FORMATS.find(choice);
    const QString fmt = it == FORMATS.end() ? QString() : it->second;
    if (fmt != QLatin1String("AVIF") && fmt != QLatin1String("JXL"))
        return true;
    // A build of libheif may lack an AV1 encoder (it then fails on the first
    // picture), and libjxl may be missing altogether: a tiny picture tells.
    static const auto works = [](const QString& f) {
        try {
            const VImage tiny = VImage::black(16, 16, VImage::option()->set("bands", 3))
                                    .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
            Encoding how;
            how.fmt = f;
            how.strip = true;
            return !encode(tiny, how, 50).empty();
        } catch (...) {
            vips_error_clear();
            return false;
        }
    };
    static const bool avif = works(QStringLiteral("AVIF"));
    static const bool jxl = works(QStringLiteral("JXL"));
    return fmt == QLatin1String("AVIF") ? avif : jxl;
}

Metadata metadata_from(const QString& word)
{
    if (word == QLatin1String("keep"))
        return Metadata::keep;
    if (word == QLatin1String("location"))
        return Metadata::location;
    return Metadata::remove;
}

QString metadata_word(Metadata m)
{
    return m == Metadata::keep ? QStringLiteral("keep") : m == Metadata::location ? QStringLiteral("location") : QStringLiteral("remove");
}

}  // namespace tovalin::core
