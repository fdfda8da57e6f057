#include "core/image/page_picture.h"

#include "core/image/decode.h"
#include "core/image/images.h"
#include "core/image/library.h"
#include "core/image/stop_watch.h"
#include "core/image/vips.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tovalin::core {

namespace {

// A JPEG is stored as it is unless it has more than this many times the
// pixels of its place on the page; then it is reduced to its place and
// encoded again at this quality (libvips keeps full chroma from 90 up).
constexpr double SPARE = 1.5;
constexpr int SPARE_QUALITY = 90;

QString file_name(const fs::path& p)
{
    return to_qstring(p.filename());
}

[[noreturn]] void image_failure(const fs::path& src, const QString& why)
{
    throw ImageProblem(ImageCode::unreadable, (file_name(src) + QStringLiteral(": ") + why).toStdString(), file_name(src), why);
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

// Deflates an image's 8-bit pixels row by row as they are computed, so that
// a picture of hundreds of megapixels never stands whole in memory. Photos
// and gradients shrink to half or less behind PNG row predictors, each row
// stored as the difference that is smallest for it (from nothing, the pixel
// to the left, the one above, or the Paeth guess), as PNG writers choose;
// but pictures of few flat colours deflate better as they are. A sample of
// rows (one band of 16 in every 128) is deflated both ways and the smaller
// way taken; `predicted` tells which, for the page's decode parameters. The
// sample comes from the first HEAD_BYTES of rows, which wait for the choice
// (for most pictures, all of them).
class RowDeflater
{
public:
    static constexpr size_t HEAD_BYTES = size_t(64) << 20;

    // A stop asked of `progress` is heard between rows, as Stopped.
    RowDeflater(int width, int bands, const Progress& progress)
        : progress_(progress), bands_(size_t(bands)), row_(size_t(width) * size_t(bands)), up_(row_, 0)
    {
        if (deflateInit(&z_, 6) != Z_OK)
            throw std::runtime_error("cannot compress page image");
    }
    ~RowDeflater() { deflateEnd(&z_); }
    RowDeflater(const RowDeflater&) = delete;
    RowDeflater& operator=(const RowDeflater&) = delete;

    // The next `n` rows, `stride` bytes apart.
    void rows(const unsigned char* data, int n, size_t stride)
    {
        if (progress_.stop_requested())
            throw Stopped();
        for (int i = 0; i < n; ++i) {
            const unsigned char* row = data + size_t(i) * stride;
            if (decided_) {
                feed_row(row);
                continue;
            }
            head_.insert(head_.end(), row, row + row_);
            if (head_.size() >= HEAD_BYTES)
                decide();
        }
    }

    // The deflated stream, once every row is in.
    std::string finish(bool& predicted)
    {
        if (!decided_)
            decide();
        push(nullptr, 0, Z_FINISH);
        predicted = predicted_;
        return std::move(out_);
    }

private:
    // Row `cur` filtered against `up` the best way, its type byte first.
    void filter(const unsigned char* cur, const unsigned char* up, std::vector<unsigned char>& best)
    {
        trial_.resize(row_);
        best.resize(row_ + 1);
        unsigned long best_cost = ~0UL;
        for (unsigned char type = 0; type <= 4; ++type) {
            if (type == 3)
                continue;  // the average predictor rarely wins on these pages
            unsigned long cost = 0;
            for (size_t x = 0; x < row_; ++x) {
                const int a = x >= bands_ ? cur[x - bands_] : 0;
                const int b = up[x];
                const int c = x >= bands_ ? up[x - bands_] : 0;
                int guess = 0;
                if (type == 1) {
                    guess = a;
                } else if (type == 2) {
                    guess = b;
                } else if (type == 4) {
                    const int p = a + b - c;
                    const int pa = std::abs(p - a);
                    const int pb = std::abs(p - b);
                    const int pc = std::abs(p - c);
                    guess = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                }
                const unsigned char d = static_cast<unsigned char>(cur[x] - guess);
                trial_[x] = d;
                cost += d < 128 ? d : 256 - d;
            }
            if (cost < best_cost) {
                best_cost = cost;
                best[0] = type;
                std::memcpy(best.data() + 1, trial_.data(), row_);
            }
        }
    }

    static size_t squeezed(const std::string& data)
    {
        uLongf bound = compressBound(uLong(data.size()));
        std::string out(bound, '\0');
        if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound, reinterpret_cast<const Bytef*>(data.data()),
                      uLong(data.size()), 6) != Z_OK)
            throw std::runtime_error("cannot compress page image");
        return bound;
    }

    // Chooses the way from the rows held so far, then sends them on.
    void decide()
    {
        const size_t rows = row_ ? head_.size() / row_ : 0;
        std::string plain;
        std::string filtered;
        std::vector<unsigned char> best;
        for (size_t y = 0; y < rows; y += 128) {
            if (progress_.stop_requested())
                throw Stopped();
            const size_t n = std::min<size_t>(16, rows - y);
            plain.append(reinterpret_cast<const char*>(head_.data()) + y * row_, n * row_);
            for (size_t k = y; k < y + n; ++k) {
                filter(head_.data() + k * row_, k ? head_.data() + (k - 1) * row_ : up_.data(), best);
                filtered.append(reinterpret_cast<const char*>(best.data()), best.size());
            }
        }
        predicted_ = squeezed(filtered) < squeezed(plain);
        decided_ = true;
        for (size_t y = 0; y < rows; ++y) {
            if (y % 64 == 63 && progress_.stop_requested())
                throw Stopped();
            feed_row(head_.data() + y * row_);
        }
        std::vector<unsigned char>().swap(head_);
    }

    void feed_row(const unsigned char* row)
    {
        if (predicted_) {
            filter(row, up_.data(), line_);
            push(line_.data(), line_.size(), Z_NO_FLUSH);
            std::memcpy(up_.data(), row, row_);
        } else {
            push(row, row_, Z_NO_FLUSH);
        }
    }

    void push(const unsigned char* data, size_t size, int flush)
    {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = uInt(size);
        unsigned char chunk[1 << 16];
        do {
            z_.next_out = chunk;
            z_.avail_out = sizeof chunk;
            const int rc = deflate(&z_, flush);
            if (rc == Z_STREAM_ERROR)
                throw std::runtime_error("cannot compress page image");
            out_.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z_.avail_out);
        } while (z_.avail_out == 0 || (flush == Z_FINISH && z_.avail_in > 0));
    }

    const Progress& progress_;
    size_t bands_;
    size_t row_;
    std::vector<unsigned char> up_;
    std::vector<unsigned char> trial_;
    std::vector<unsigned char> line_;
    std::vector<unsigned char> head_;
    bool decided_ = false;
    bool predicted_ = false;
    z_stream z_{};
    std::string out_;
};

// The image's pixels deflated (see RowDeflater), computed strip by strip in
// order. A stop asked of `progress` ends it with Stopped.
std::string deflate_image(vips::VImage& img, bool& predicted, const Progress& progress)
{
    RowDeflater deflater(img.width(), img.bands(), progress);
    struct Context
    {
        RowDeflater* deflater;
        std::exception_ptr error;
    } context{&deflater, nullptr};
    StopWatch watch(img, progress);
    // The strips come in order, one at a time, on a thread of the library's.
    const auto write = [](VipsRegion* region, VipsRect* area, void* a) -> int {
        auto* c = static_cast<Context*>(a);
        try {
            c->deflater->rows(static_cast<const unsigned char*>(static_cast<void*>(VIPS_REGION_ADDR(region, area->left, area->top))),
                              area->height, size_t(VIPS_REGION_LSKIP(region)));
            return 0;
        } catch (...) {
            c->error = std::current_exception();
            return -1;
        }
    };
    if (vips_sink_disc(img.get_image(), write, &context) != 0) {
        if (context.error)
            std::rethrow_exception(context.error);
        watch.rethrow_stop();
        throw vips::VError();
    }
    return deflater.finish(predicted);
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
        try {
            img = decode_bmp(reader);
        } catch (const BmpFailure& f) {
            image_failure(src, f.too_large ? f.why : QStringLiteral("not a supported image"));
        }
        const bool alpha = img.bands() == 4;
        lossy = false;
        return alpha ? img.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255})) : img;
    }
    // A file cut short is an error, not a picture padded with grey.
    // Read in order, top to bottom, as the page's pixels are deflated: the
    // decoded picture never stands whole in memory. Turning it upright needs
    // the whole picture, so a turned one is read at will.
    const auto open = [&](VipsAccess access) {
        return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                             vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED)->set("access", access));
    };
    img = open(VIPS_ACCESS_SEQUENTIAL);
    check_pixels(src, img.width(), img.height(), pixel_limit(format));
    if (orientation_of(img) > 1)
        img = open(VIPS_ACCESS_RANDOM);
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


}  // namespace

PagePicture picture_for_page(const fs::path& src, const std::function<QSize(QSize upright)>& place, const Progress& progress)
{
    const std::string bytes = read_all(src);
    PagePicture page;
    EncodedPicture& pic = page.picture;
    try {
        const QString format = trusted_format(vips_foreign_find_load_buffer(bytes.data(), bytes.size()));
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
            pic.bands = header.bands();
        } else {
            img = open_upright(src, bytes, format, lossy);
            w = img.width();
            h = img.height();
        }

        page.upright = QSize(w, h);
        page.placed = place ? place(page.upright) : page.upright;
        const int place_w = page.placed.width();
        const int place_h = page.placed.height();
        if (place && !as_is) {
            img = img.resize(double(place_w) / w, vips::VImage::option()->set("vscale", double(place_h) / h)->set("kernel", VIPS_KERNEL_LANCZOS3));
            // Resize can land a pixel off; the page wants the exact size.
            if (img.width() != place_w || img.height() != place_h)
                img = img.embed(0, 0, place_w, place_h, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        }

        if (as_is && place && double(header.width()) * header.height() > SPARE * place_w * place_h) {
            // A photo far larger than its place on the sheet would carry
            // pixels that no one sees at the page's resolution: it is
            // reduced to its place, decoded at a fraction of its size where
            // the JPEG allows and finished with a Lanczos filter, and stored
            // upright at a quality that shows no loss.
            // The blob borrows the bytes, which outlive the pipeline.
            VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
            vips::VImage small;
            try {
                small = vips::VImage::thumbnail_buffer(
                    blob, place_w,
                    vips::VImage::option()->set("height", place_h)->set("size", VIPS_SIZE_FORCE)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
            } catch (...) {
                vips_area_unref(VIPS_AREA(blob));
                throw;
            }
            vips_area_unref(VIPS_AREA(blob));
            if (small.format() != VIPS_FORMAT_UCHAR)
                small = small.cast(VIPS_FORMAT_UCHAR);
            page.orientation = 1;
            pic.w = small.width();
            pic.h = small.height();
            pic.bands = small.bands();
            pic.icc = icc_of(small, pic.bands);
            pic.data = save_to_string(small, ".jpg", vips::VImage::option()->set("Q", SPARE_QUALITY)->set("strip", true));
            pic.jpeg = true;
            return page;
        }
        if (as_is) {
            // The JPEG goes in as its own bytes: no loss, no work.
            pic.w = header.width();
            pic.h = header.height();
            pic.jpeg = true;
            pic.data = bytes;
            pic.icc = icc_of(header, pic.bands);
            return page;
        }
        pic.w = img.width();
        pic.h = img.height();
        pic.bands = img.bands();
        pic.icc = icc_of(img, pic.bands);
        if (lossy) {
            // Re-encoded only because it had to change; at a quality that
            // shows no loss, without chroma subsampling.
            pic.data = save_to_string(img, ".jpg",
                                      vips::VImage::option()->set("Q", 95)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)->set("strip", true));
            pic.jpeg = true;
        } else {
            pic.data = deflate_image(img, pic.predicted, progress);
        }
    } catch (const vips::VError& e) {
        // The library's error buffer is process-wide: this text is the
        // image's own when the page is prepared alone (see images_to_pdf).
        image_failure(src, library_words(e.what()));
    }
    return page;
}

}  // namespace tovalin::core
