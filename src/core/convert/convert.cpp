#include "core/convert/convert.h"

#include "core/image/images.h"
#include "core/image/stop_watch.h"
#include "core/pdf/pdf.h"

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
#include <set>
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
#include <qpdf/QPDFXRefEntry.hh>
#include <qpdf/QUtil.hh>

#include "core/pdf/sink.h"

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
    std::future<std::string> bytes;
    fs::path wanted;
    int number = 0;  // 1-based position in the page list
    qint64 footprint = 0;  // bytes of pixels held until it is encoded
};

// Flattens a rendered page on white, in place: the renderer returns 8-bit
// BGRA without premultiplication, transparent where the page paints
// nothing, and a page is paper. The packed result (grey when every pixel is
// neutral, otherwise RGB) is written row after row from the start of the
// same buffer, which it never overtakes. Returns the number of bands.
int flatten_in_place(QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    bool grey = true;
    for (int y = 0; y < h && grey; ++y) {
        const uchar* s = image.constScanLine(y);
        for (int x = 0; x < w; ++x, s += 4) {
            if (s[0] != s[1] || s[1] != s[2]) {
                grey = false;
                break;
            }
        }
    }
    const int bands = grey ? 1 : 3;
    // bits() would detach a shared image; the caller holds the only copy.
    uchar* out = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int y = 0; y < h; ++y) {
        const uchar* s = out + stride * y;
        uchar* d = out + qsizetype(w) * bands * y;
        for (int x = 0; x < w; ++x, s += 4) {
            const uint a = s[3];
            uint r = s[2];
            uint g = s[1];
            uint b = s[0];
            if (a != 255) {
                // c·a + 255·(1 − a), rounded.
                const uint white = 255 * (255 - a) + 127;
                r = (r * a + white) / 255;
                g = (g * a + white) / 255;
                b = (b * a + white) / 255;
            }
            if (grey) {
                *d++ = uchar(r);
            } else {
                d[0] = uchar(r);
                d[1] = uchar(g);
                d[2] = uchar(b);
                d += 3;
            }
        }
    }
    return bands;
}

// PNG: no row filter and zlib level 1. Rendered pages are text and line art
// on white: measured on 50 pages of a long manual at 150 dpi, no filter
// gave the smallest files at every level (every other filter 7-30 % more
// bytes). Level 1 took 0.9 s for 13.8 MB, level 3 1.2 s for 13.2 MB, level
// 6 2.1 s for 12.4 MB and level 9 11 s for 12.0 MB; the encoding thread
// must keep up with the renderer (3.2 s) on a machine whose other core is
// busy, and level 1 still writes fewer bytes than mutool (14.6 MB). Qt's
// writer (level 6, filters chosen per row) took 3.7 s for 15.0 MB.
constexpr int PNG_LEVEL = 1;

std::string encode_page(QImage image, bool jpg)
{
    const int bands = flatten_in_place(image);
    const int w = image.width();
    const int h = image.height();
    vips::VImage packed =
        vips::VImage::new_from_memory(image.bits(), size_t(w) * size_t(h) * size_t(bands), w, h, bands, VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    size_t len = 0;
    try {
        if (jpg) {
            // Quality 90 with 4:2:0 chroma, as the usual JPEG writers do.
            packed.write_to_buffer(".jpg", &buf, &len,
                                   vips::VImage::option()->set("Q", 90)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)->set("strip", true));
        } else {
            packed.write_to_buffer(".png", &buf, &len,
                                   vips::VImage::option()
                                       ->set("compression", PNG_LEVEL)
                                       ->set("filter", VIPS_FOREIGN_PNG_FILTER_NONE)
                                       ->set("strip", true));
        }
    } catch (const vips::VError& e) {
        throw std::runtime_error(std::string(jpg ? "cannot encode JPEG: " : "cannot encode PNG: ") + e.what());
    }
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

// The page tree as the PDF engine reads it, walked without parsing every
// object: a document written with object streams keeps its pages among
// thousands of other objects, and qpdf parses a whole object stream to
// reach one of them (seconds and hundreds of megabytes for a 1300-page
// manual). Here a node in an object stream is parsed alone from the
// stream's decompressed bytes, so only the tree's own objects are read.
class PageTree
{
public:
    explicit PageTree(QPDF& pdf) : pdf_(pdf), xref_(pdf.getXRefTable()) {}

    // Each page's rotation in clockwise degrees (0, 90, 180 or 270), its
    // own or inherited from the tree; a value that is not a whole number of
    // quarter turns counts by its whole quarter turns. Throws
    // std::runtime_error when a /Pages node is reached twice (a tree that
    // loops) or when the tree is nested deeper than MAX_TREE_DEPTH: the
    // renderer can spin forever on either.
    std::vector<int> rotations()
    {
        std::vector<int> pages;
        std::set<QPDFObjGen> nodes;
        struct Node
        {
            QPDFObjectHandle ref;
            long long degrees;
            int depth;
        };
        std::vector<Node> stack{{pdf_.getRoot().getKey("/Pages"), 0, 0}};
        while (!stack.empty()) {
            auto [ref, degrees, depth] = stack.back();
            stack.pop_back();
            QPDFObjectHandle node = object(ref);
            if (!node.isDictionary())
                continue;
            QPDFObjectHandle rotate = node.getKey("/Rotate");
            if (rotate.isInteger())
                degrees = rotate.getIntValue() % 360;
            else if (rotate.isReal() && std::isfinite(rotate.getNumericValue()))
                degrees = static_cast<long long>(std::fmod(rotate.getNumericValue(), 360.0));
            QPDFObjectHandle kids = node.getKey("/Kids");
            if (!kids.isArray()) {
                pages.push_back(int(((degrees / 90) % 4 + 4) % 4) * 90);
                continue;
            }
            if (ref.isIndirect() && !nodes.insert(ref.getObjGen()).second)
                throw std::runtime_error("the page tree loops");
            if (depth >= MAX_TREE_DEPTH)
                throw std::runtime_error(QStringLiteral("the page tree is nested more than %1 levels deep").arg(MAX_TREE_DEPTH).toStdString());
            const int n = kids.getArrayNItems();
            for (int i = n - 1; i >= 0; --i)
                stack.push_back({kids.getArrayItem(i), degrees, depth + 1});
        }
        return pages;
    }

private:
    QPDFObjectHandle object(const QPDFObjectHandle& ref)
    {
        if (!ref.isIndirect())
            return ref;
        const auto entry = xref_.find(ref.getObjGen());
        if (entry == xref_.end() || entry->second.getType() != 2)
            return ref;  // a plain object is read alone anyway
        const int stream = entry->second.getObjStreamNumber();
        auto found = streams_.find(stream);
        if (found == streams_.end()) {
            // Neighbouring pages sit in the same few streams; a handful is
            // kept, not every one the walk has read.
            if (streams_.size() >= 8)
                streams_.clear();
            found = streams_.emplace(stream, read_stream(stream)).first;
        }
        const ObjectStream& s = found->second;
        const int index = entry->second.getObjStreamIndex();
        if (index < 0 || size_t(index) >= s.offsets.size())
            return QPDFObjectHandle::newNull();
        const size_t begin = s.offsets[size_t(index)];
        size_t end = s.data.size();
        for (size_t o : s.offsets)
            if (o > begin && o < end)
                end = o;
        if (begin > end)
            return QPDFObjectHandle::newNull();
        return QPDFObjectHandle::parse(&pdf_, s.data.substr(begin, end - begin), "page tree node");
    }

    struct ObjectStream
    {
        std::string data;
        std::vector<size_t> offsets;  // by index, from the start of data
    };

    ObjectStream read_stream(int number)
    {
        ObjectStream s;
        QPDFObjectHandle stream = pdf_.getObjectByID(number, 0);
        if (!stream.isStream())
            return s;
        const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
        s.data.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        QPDFObjectHandle n = stream.getDict().getKey("/N");
        QPDFObjectHandle first = stream.getDict().getKey("/First");
        if (!n.isInteger() || !first.isInteger())
            return s;
        const long long count = n.getIntValue();
        const long long start = first.getIntValue();
        if (count < 0 || start < 0 || size_t(start) > s.data.size())
            return s;
        const char* p = s.data.c_str();
        const char* stop = p + start;
        for (long long i = 0; i < count && p < stop; ++i) {
            char* next = nullptr;
            std::strtoll(p, &next, 10);  // the object number
            if (next == p)
                break;
            p = next;
            const long long offset = std::strtoll(p, &next, 10);
            if (next == p || offset < 0 || size_t(start + offset) > s.data.size())
                break;
            p = next;
            s.offsets.push_back(size_t(start + offset));
        }
        return s;
    }

    QPDF& pdf_;
    std::map<QPDFObjGen, QPDFXRefEntry> xref_;
    std::map<int, ObjectStream> streams_;
};

// The rotations of the pages the PDF engine finds in the file, or none when
// it cannot tell: a password it does not accept in any of the encodings it
// tries, or a file it cannot read at all, whose reason goes to `unreadable`
// (the renderer's own verdict on such a file comes first). A page tree that
// loops, or that cannot be read, is broken.
std::optional<std::vector<int>> engine_rotations(const fs::path& path, const QString& password, QString& unreadable)
{
    const std::u8string utf8 = path.u8string();
    const std::string name(utf8.begin(), utf8.end());
    std::vector<std::string> candidates{password.toStdString()};
    if (!password.isEmpty())
        for (const std::string& c : QUtil::possible_repaired_encodings(candidates.front()))
            candidates.push_back(c);
    const auto broken = [&](const QString& why) { return PdfProblem("broken", file_name(path) + QStringLiteral(": ") + why); };
    for (const std::string& candidate : candidates) {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        try {
            pdf.processFile(name.c_str(), candidate.empty() ? nullptr : candidate.c_str());
        } catch (const QPDFExc& e) {
            if (e.getErrorCode() == qpdf_e_password)
                continue;
            unreadable = broken(QString::fromStdString(e.getMessageDetail())).detail;
            return std::nullopt;
        } catch (const std::exception& e) {
            unreadable = broken(QString::fromLocal8Bit(e.what())).detail;
            return std::nullopt;
        }
        try {
            return PageTree(pdf).rotations();
        } catch (const QPDFExc& e) {
            throw broken(QString::fromStdString(e.getMessageDetail()));
        } catch (const std::exception& e) {
            throw broken(QString::fromLocal8Bit(e.what()));
        }
    }
    return std::nullopt;
}

// The number of pages of engine_rotations, or -1.
int engine_page_count(const fs::path& path, const QString& password, QString& unreadable)
{
    const auto rotations = engine_rotations(path, password, unreadable);
    return rotations ? int(rotations->size()) : -1;
}

// --- Images to PDF ------------------------------------------------------------

// Pixels per inch of the pages made from images: a page measures
// pixels × 72 / 150 points.
constexpr double PAGE_DPI = 150.0;
constexpr int A4_SHORT = 1240;
constexpr int A4_LONG = 1754;
// A JPEG on an A4 sheet is stored as it is unless it has more than this
// many times the pixels of its place there; then it is reduced to the place
// and encoded again at this quality (libvips keeps full chroma from 90 up).
constexpr double A4_SPARE = 1.5;
constexpr int A4_QUALITY = 90;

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
    bool predicted = false;  // deflated behind PNG row predictors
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

PreparedPage prepare_page(const fs::path& src, bool a4, const Progress& progress)
{
    const std::string bytes = read_all(src);
    PreparedPage page;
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

        if (as_is && a4 && double(header.width()) * header.height() > A4_SPARE * page.w * page.h) {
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
                    blob, int(page.w),
                    vips::VImage::option()->set("height", int(page.h))->set("size", VIPS_SIZE_FORCE)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
            } catch (...) {
                vips_area_unref(VIPS_AREA(blob));
                throw;
            }
            vips_area_unref(VIPS_AREA(blob));
            if (small.format() != VIPS_FORMAT_UCHAR)
                small = small.cast(VIPS_FORMAT_UCHAR);
            page.orientation = 1;
            page.pixels_w = small.width();
            page.pixels_h = small.height();
            page.bands = small.bands();
            page.icc = icc_of(small, page.bands);
            void* buf = nullptr;
            size_t len = 0;
            small.write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", A4_QUALITY)->set("strip", true));
            page.data.assign(static_cast<const char*>(buf), len);
            g_free(buf);
            page.filter = "/DCTDecode";
            return page;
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
            page.data = deflate_image(img, page.predicted, progress);
        }
    } catch (const vips::VError& e) {
        // The library's error buffer is process-wide: this text is the
        // image's own when the page is prepared alone (see images_to_pdf).
        image_failure(src, QString::fromUtf8(e.what()).trimmed().replace(u'\n', QStringLiteral("; ")));
    }
    return page;
}

QString number(double v)
{
    return QString::number(v, 'f', 4).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

void write_pdf(std::vector<PreparedPage>& pages, const fs::path& tmp, const Progress& progress)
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
        QPDFObjectHandle parms = QPDFObjectHandle::newNull();
        if (p.predicted) {
            parms = QPDFObjectHandle::newDictionary();
            parms.replaceKey("/Predictor", QPDFObjectHandle::newInteger(15));
            parms.replaceKey("/Colors", QPDFObjectHandle::newInteger(p.bands));
            parms.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(p.pixels_w));
        }
        image.replaceStreamData(data, QPDFObjectHandle::newName(p.filter), parms);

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
    QPDFWriter writer(pdf);
    writer.setObjectStreamMode(qpdf_o_generate);
    write_checked(writer, tmp, &progress);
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
        try {
            with_own_library_errors([&] { pages.push_back(prepare_page(paths[i], a4, progress)); });
        } catch (const Stopped&) {
            return {};
        }
        progress(int(i + 1), int(paths.size()));
        if (progress.stop_requested())
            return {};
    }
    try {
        return publish(out, [&](const fs::path& tmp) { write_pdf(pages, tmp, progress); });
    } catch (const Stopped&) {
        return {};
    }
}

std::vector<int> page_rotations(const fs::path& path, const QString& password)
{
    check_readable(path);
    QString unreadable;
    std::optional<std::vector<int>> rotations = engine_rotations(path, password, unreadable);
    if (rotations)
        return std::move(*rotations);
    if (!unreadable.isEmpty())
        throw PdfProblem("broken", unreadable);
    throw PdfProblem::password(file_name(path), !password.isEmpty());
}

std::vector<fs::path> pdf_to_images(const fs::path& path, const fs::path& out_dir, const QString& fmt, int dpi,
                                    const QString& spec, const QString& password, const Progress& progress)
{
    // The pages are the ones the PDF engine finds, as in every other
    // operation: the renderer believes a page count that lies, and spins
    // forever on some page trees that loop, even while loading. So the
    // engine reads the tree first, and a tree it refuses never reaches the
    // renderer. (A password the engine cannot use leaves the renderer's own
    // check: it may take an encoding of the password that the engine does
    // not try.)
    // A file the system will not let us read is not a damaged one.
    check_readable(path);
    QString unreadable;
    const int found = engine_page_count(path, password, unreadable);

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
    if (!unreadable.isEmpty())
        throw PdfProblem("broken", unreadable);
    const int count = found >= 0 ? std::min(doc.pageCount(), found) : doc.pageCount();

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

    const NewFolders made({out_dir});
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec)
        throw FileProblem("folder", to_qstring(out_dir), QString::fromLocal8Bit(ec.message()));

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
        written.push_back(publish_bytes(page.wanted, page.bytes.get()));
        if (progress)
            progress(page.number, total);
    };

    // Annotations (comments, stamps, filled form fields) are part of the page.
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    try {
        for (int k = 0; k < total; ++k) {
            // Asked to stop: the page already rendered is still published below.
            if (k > 0 && progress.stop_requested())
                break;
            const int i = pages[k];
            const QSize size = sizes[std::size_t(k)];
            const qint64 footprint = qint64(size.width()) * size.height() * 4;
            // Two huge pages are never held at once: the one being encoded is
            // finished first, so memory stays within one page's limit.
            if (pending && pending->footprint + footprint > MAX_PAGE_PIXELS * 4)
                publish_pending();
            QImage image = doc.render(i, size, options);
            if (image.isNull()) {
                publish_pending();  // pages already done stay on disk
                throw PdfProblem("broken", QStringLiteral("page %1").arg(i + 1));
            }
            publish_pending();
            const QString number = QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0'));
            pending = PendingPage{std::async(std::launch::async, encode_page, std::move(image), jpg),
                                  out_dir / to_path(fit_name(base, u'_' + number + (jpg ? QStringLiteral(".jpg") : QStringLiteral(".png")))),
                                  k + 1, footprint};
        }
        publish_pending();
    } catch (const Stopped&) {
        return written;
    } catch (...) {
        // The pages written before the failure are complete and stay.
        if (written.empty()) {
            made.remove_unused();
            throw;
        }
        throw PartlyDone(written, std::current_exception());
    }
    doc.close();
    return written;
}

}  // namespace tovalin::core
