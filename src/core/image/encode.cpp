#include "core/image/encode.h"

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

// A JPEG or WebP encoding in memory, with the options of save().
std::string encode(const VImage& img, const QString& fmt, int quality, bool strip)
{
    if (fmt == QLatin1String("JPEG"))
        return save_to_string(img, ".jpg",
                              VImage::option()->set("Q", quality)->set("optimize_coding", optimise_coding(img))->set("strip", strip));
    return save_to_string(img, ".webp", VImage::option()->set("Q", quality)->set("strip", strip));
}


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

}  // namespace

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

}  // namespace tovalin::core
