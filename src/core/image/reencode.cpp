#include "core/image/reencode.h"

#include "core/image/vips.h"

#include <QtGlobal>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

namespace tovalin::core {

namespace {

// Calls segment(marker, body) for each marker segment of a JPEG's header,
// up to its first scan; `body` is what follows the segment's length. Ends
// early when it returns true, or at damage.
void _each_segment(const std::string& jpeg, const std::function<bool(int marker, std::string_view body)>& segment)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && byte(at) == 0xFF) {
        const int marker = byte(at + 1);
        if (marker == 0xDA || marker == 0xD9)
            return;
        const std::size_t length = (std::size_t(byte(at + 2)) << 8) | byte(at + 3);
        if (length < 2 || at + 2 + length > jpeg.size())
            return;
        if (segment(marker, std::string_view(jpeg).substr(at + 4, length - 2)))
            return;
        at += 2 + length;
    }
}

// Whether samples are flat colour (screenshots, diagrams, scanned text:
// many pixels the same as their left neighbour, or few colours) rather than
// photographic (thousands of colours). Looks at up to 512 rows spread over the picture, and with a
// soft mask of the same size only at what it shows: the colour under a
// transparent ground (a logo's, a cut-out photo's) is usually one flat
// fill that nobody sees.
bool _is_flat(const std::string& px, int w, int h, int bands, const std::string& mask)
{
    const bool masked = mask.size() == std::size_t(w) * std::size_t(h);
    const auto shown = [&](int x, int y) {
        return !masked || static_cast<unsigned char>(mask[std::size_t(y) * std::size_t(w) + std::size_t(x)]) >= 16;
    };
    const std::size_t row = std::size_t(w) * std::size_t(bands);
    const int step = std::max(1, h / 512);
    qint64 same = 0;
    qint64 seen = 0;
    std::set<std::uint32_t> colours;
    for (int y = 0; y < h; y += step) {
        const auto* p = reinterpret_cast<const unsigned char*>(px.data()) + std::size_t(y) * row;
        for (int x = 0; x < w; ++x) {
            if (!shown(x, y))
                continue;
            const unsigned char* q = p + std::size_t(x) * std::size_t(bands);
            std::uint32_t c = q[0];
            if (bands == 3)
                c = c << 16 | std::uint32_t(q[1]) << 8 | q[2];
            if (colours.size() < 4096 && (x & 7) == 0)
                colours.insert(c);
            if (x > 0 && shown(x - 1, y) && std::memcmp(q, q - bands, std::size_t(bands)) == 0)
                ++same;
            ++seen;
        }
    }
    const double repeats = seen ? double(same) / double(seen) : 1;
    // Thousands of colours are a photograph's, or smooth shading's (which
    // JPEG keeps as well), even where neighbours repeat.
    if (bands == 3 && colours.size() >= 4096)
        return false;
    return repeats >= 0.5 || colours.size() < (bands == 1 ? 48u : 1024u);
}

std::string _pixels(const VImage& img)
{
    size_t len = 0;
    void* mem = img.write_to_memory(&len);
    std::string out(static_cast<const char*>(mem), len);
    g_free(mem);
    return out;
}

// `img` brought to `scale` of its size, rounded up so that no side falls
// below the resolution wanted (the tolerance keeps 150.0000001 pixels at
// 150).
VImage _resized(VImage img, int w, int h, double scale, VipsKernel kernel)
{
    if (scale >= 1)
        return img;
    const int want_w = std::max(1, int(std::ceil(w * scale - 1e-6)));
    const int want_h = std::max(1, int(std::ceil(h * scale - 1e-6)));
    return img.resize(double(want_w) / img.width(),
                      VImage::option()->set("vscale", double(want_h) / img.height())->set("kernel", kernel));
}

}  // namespace

// The quality a JPEG was made at, estimated from its first quantisation
// table against the one libjpeg scales by quality (the same estimate as
// ImageMagick's and the usual tools'); 0 when it has none.
int jpeg_quality(const std::string& jpeg)
{
    static constexpr int LUMINANCE[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                          14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                          18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    int quality = 0;
    _each_segment(jpeg, [&](int marker, std::string_view body) {
        if (marker != 0xDB)
            return false;
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(body[i]); };
        // Tables one after another: precision and id, then 64 entries.
        for (std::size_t t = 0; t < body.size();) {
            const bool wide = byte(t) >> 4;
            const std::size_t size = 1 + 64 * (wide ? 2 : 1);
            if (t + size > body.size())
                return true;
            if ((byte(t) & 15) == 0) {
                double sum = 0;
                double standard = 0;
                for (std::size_t i = 0; i < 64; ++i) {
                    sum += wide ? (byte(t + 1 + 2 * i) << 8 | byte(t + 2 + 2 * i)) : byte(t + 1 + i);
                    standard += LUMINANCE[i];
                }
                const double scale = sum * 100 / standard;
                const double q = scale <= 100 ? (200 - scale) / 2 : 5000 / scale;
                quality = std::clamp(int(std::lround(q)), 1, 100);
                return true;
            }
            t += size;
        }
        return false;
    });
    return quality;
}

// Whether a JPEG carries Adobe's APP14 segment, which marks CMYK samples as
// stored inverted; libjpeg writes it into every CMYK JPEG.
bool adobe_marked(const std::string& jpeg)
{
    bool marked = false;
    _each_segment(jpeg, [&](int marker, std::string_view body) {
        marked = marker == 0xEE && body.size() >= 5 && body.substr(0, 5) == "Adobe";
        return marked;
    });
    return marked;
}

bool jpeg_declares(const std::string& jpeg, int w, int h, int bands)
{
    try {
        VImage head = VImage::new_from_buffer(jpeg.data(), jpeg.size(), "");
        return head.width() == w && head.height() == h && head.bands() == bands && head.format() == VIPS_FORMAT_UCHAR;
    } catch (const VError&) {
        return false;
    }
}

// Samples stored with Flate at its best level after PNG's predictors, each
// row with the one that leaves the smallest sum (as libpng chooses); the
// decode parameters say so.
std::string predicted_flate(const unsigned char* px, int w, int h, int bands)
{
    const std::size_t row = std::size_t(w) * std::size_t(bands);
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // Flate's best level searches up to 4096 earlier matches; the long runs
    // that predictors leave in flat colour make that search slow (6 s on
    // pdf.js's images.pdf). A quarter of it costs 1 % more bytes there and
    // takes half the time.
    deflateTune(&z, 32, 258, 258, 1024);
    std::string out;
    std::vector<unsigned char> zero(row, 0);
    std::vector<unsigned char> best(row + 1);
    std::vector<unsigned char> trial(row + 1);
    char buffer[1 << 16];
    const auto pump = [&](const unsigned char* data, std::size_t len, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = uInt(len);
        int rc;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            rc = deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END && rc != Z_STREAM_ERROR));
        return rc != Z_STREAM_ERROR;
    };
    bool ok = true;
    for (int y = 0; y < h && ok; ++y) {
        const unsigned char* cur = px + std::size_t(y) * row;
        const unsigned char* up = y ? cur - row : zero.data();
        std::uint64_t least = UINT64_MAX;
        for (unsigned char type = 0; type < 5; ++type) {
            trial[0] = type;
            std::uint64_t sum = 0;
            for (std::size_t i = 0; i < row; ++i) {
                const int a = i >= std::size_t(bands) ? cur[i - bands] : 0;
                const int b = up[i];
                const int c = i >= std::size_t(bands) ? up[i - bands] : 0;
                int pred = 0;
                switch (type) {
                case 1: pred = a; break;
                case 2: pred = b; break;
                case 3: pred = (a + b) / 2; break;
                case 4: {
                    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                    pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default: break;
                }
                const auto v = static_cast<unsigned char>(cur[i] - pred);
                trial[i + 1] = v;
                sum += v < 128 ? v : 256 - v;
            }
            if (sum < least) {
                least = sum;
                best.swap(trial);
            }
        }
        ok = pump(best.data(), best.size(), Z_NO_FLUSH);
    }
    ok = ok && pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return ok ? out : std::string();
}

// The picture of a job stored anew; nothing when it does not decode. Runs
// on a worker thread: it touches no document.
std::optional<StoredPicture> store_picture(const PictureJob& job)
{
    StoredPicture out;
    try {
        VImage img;
        bool flat = false;
        if (job.jpeg) {
            // Shrink-on-load: the largest power of two, up to 8, that keeps
            // at least the wanted size.
            const int want_w = int(std::ceil(job.w * std::min(job.scale, 1.0) - 1e-6));
            const int want_h = int(std::ceil(job.h * std::min(job.scale, 1.0) - 1e-6));
            int shrink = 1;
            while (shrink < 8 && job.w / (shrink * 2) >= want_w && job.h / (shrink * 2) >= want_h)
                shrink *= 2;
            img = VImage::new_from_buffer(job.data.data(), job.data.size(), "",
                                          VImage::option()
                                              ->set("shrink", shrink)
                                              ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                              ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        } else {
            flat = job.flat >= 0 ? job.flat == 1 : _is_flat(job.data, job.w, job.h, job.bands, job.mask);
            img = VImage::new_from_memory(const_cast<char*>(job.data.data()), job.data.size(), job.w, job.h,
                                          job.bands, VIPS_FORMAT_UCHAR);
            img = img.copy(VImage::option()->set(
                "interpretation", job.bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
        }
        out.flat = flat;
        out.bands = job.bands;
        const bool lossless = !job.jpeg && (flat || job.quality == LOSSLESS);
        // Flat colour is resampled with a triangle, which makes no ringing
        // (new colours around every edge); photographs with Lanczos.
        img = _resized(img, job.w, job.h, job.scale, lossless ? VIPS_KERNEL_LINEAR : VIPS_KERNEL_LANCZOS3);
        out.w = img.width();
        out.h = img.height();
        if (lossless) {
            const std::string px = _pixels(img);
            out.data = predicted_flate(reinterpret_cast<const unsigned char*>(px.data()), out.w, out.h, job.bands);
            if (out.data.empty())
                return std::nullopt;
        } else {
            VipsBlob* blob = img.jpegsave_buffer(
                VImage::option()->set("Q", job.quality)->set("optimize_coding", true)->set("strip", true));
            size_t len = 0;
            const void* data = vips_blob_get(blob, &len);
            out.data.assign(static_cast<const char*>(data), len);
            vips_area_unref(VIPS_AREA(blob));
            out.jpeg = true;
        }
        if (!job.mask.empty() && job.scale < 1) {
            VImage mask = VImage::new_from_memory(const_cast<char*>(job.mask.data()), job.mask.size(), job.mask_w,
                                                  job.mask_h, 1, VIPS_FORMAT_UCHAR)
                              .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
            mask = _resized(mask, job.mask_w, job.mask_h, job.scale, VIPS_KERNEL_LINEAR);
            out.mask_w = mask.width();
            out.mask_h = mask.height();
            const std::string px = _pixels(mask);
            out.mask = predicted_flate(reinterpret_cast<const unsigned char*>(px.data()), out.mask_w, out.mask_h, 1);
            if (out.mask.empty())
                return std::nullopt;
        }
        return out;
    } catch (const VError&) {
        // Left as it is. The library's error buffer is process-wide and
        // cleared only where a failure's text is read (the image batch).
        return std::nullopt;
    }
}


}  // namespace tovalin::core
