#include "core/compress.h"

#include "core/images.h"
#include "core/pdf.h"

#include <QCryptographicHash>

// glib, under libvips, names a struct member "signals", which Qt defines as a
// keyword macro.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

namespace tovalin::core {

namespace {

using vips::VError;
using vips::VImage;

// Object streams are compressed by qpdf's writer at its process-wide Flate
// level. The best level costs little on the small streams the writer
// compresses itself (the large ones are compressed below, and only kept
// when smaller); it holds while a compression runs, so that the other page
// operations keep the writer's usual speed.
class _BestFlate
{
public:
    _BestFlate()
    {
        std::lock_guard lock(mutex());
        if (users()++ == 0)
            Pl_Flate::setCompressionLevel(Z_BEST_COMPRESSION);
    }
    ~_BestFlate()
    {
        std::lock_guard lock(mutex());
        if (--users() == 0)
            Pl_Flate::setCompressionLevel(Z_DEFAULT_COMPRESSION);
    }
    _BestFlate(const _BestFlate&) = delete;
    _BestFlate& operator=(const _BestFlate&) = delete;

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static int& users()
    {
        static int n = 0;
        return n;
    }
};

// The largest decoded stream recompressed losslessly: larger ones (rare, and
// possibly a decompression bomb in a small stream) are kept as they are.
constexpr std::size_t MAX_DECODED = std::size_t(256) << 20;

// Thrown from the write check when the output is not smaller than the source.
struct _NotSmaller
{
    qint64 size;
};

// --- Stream data ----------------------------------------------------------------

// Collects a stream's decoded bytes, refusing to hold more than `cap`: the
// decoding stops at the first byte too many.
class _Capped : public Pipeline
{
public:
    _Capped(std::string& out, std::size_t cap)
        : Pipeline("capped", nullptr)
        , out(out)
        , cap(cap)
    {
    }

    void write(unsigned char const* data, size_t len) override
    {
        if (len > cap - out.size()) {
            overflow = true;
            throw std::length_error("stream larger than expected");
        }
        out.append(reinterpret_cast<const char*>(data), len);
    }

    void finish() override {}

    bool overflow = false;

private:
    std::string& out;
    std::size_t cap;
};

// The stream's data decoded through qpdf's general filters (Flate, LZW,
// ASCII85, ASCIIHex, RunLength, with predictors), or nothing when it does
// not decode or would exceed `cap` bytes.
std::optional<std::string> _decoded(QPDFObjectHandle stream, std::size_t cap)
{
    std::string data;
    _Capped sink(data, cap);
    try {
        bool attempted = false;
        if (!stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_generalized, true, false) || !attempted
            || sink.overflow)
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return data;
}

std::string _raw(QPDFObjectHandle stream)
{
    std::shared_ptr<Buffer> raw = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
}

// zlib at its best level and largest memory; empty on failure.
std::string _deflate(const std::string& data)
{
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::string();
}

// The names of the stream's filters, in order; nothing when /Filter is not a
// name or an array of names.
std::optional<std::vector<std::string>> _filters(QPDFObjectHandle dict)
{
    QPDFObjectHandle f = dict.getKey("/Filter");
    std::vector<std::string> names;
    if (f.isNull())
        return names;
    if (f.isName())
        return std::vector<std::string>{f.getName()};
    if (!f.isArray())
        return std::nullopt;
    for (int i = 0; i < f.getArrayNItems(); ++i) {
        QPDFObjectHandle item = f.getArrayItem(i);
        if (!item.isName())
            return std::nullopt;
        names.push_back(item.getName());
    }
    return names;
}

bool _general(const std::vector<std::string>& filters)
{
    static const std::set<std::string> GENERAL = {"/FlateDecode", "/Fl", "/LZWDecode", "/LZW", "/ASCII85Decode",
                                                  "/A85", "/ASCIIHexDecode", "/AHx", "/RunLengthDecode", "/RL"};
    return std::all_of(filters.begin(), filters.end(), [](const std::string& f) { return GENERAL.count(f) > 0; });
}

// --- The objects of the document ------------------------------------------------

// Every indirect object reachable from the trailer, each once, streams and
// all; these are the objects the writer writes.
std::vector<QPDFObjectHandle> _reachable(QPDF& pdf)
{
    std::vector<QPDFObjectHandle> found;
    std::set<QPDFObjGen> seen;
    std::deque<QPDFObjectHandle> queue{pdf.getTrailer()};
    while (!queue.empty()) {
        QPDFObjectHandle obj = queue.front();
        queue.pop_front();
        if (obj.isIndirect()) {
            if (!seen.insert(obj.getObjGen()).second)
                continue;
            found.push_back(obj);
        }
        QPDFObjectHandle container = obj.isStream() ? obj.getDict() : obj;
        if (container.isDictionary()) {
            for (auto& [key, value] : container.getDictAsMap())
                if (value.isIndirect() || value.isDictionary() || value.isArray())
                    queue.push_back(value);
        } else if (container.isArray()) {
            for (auto& value : container.getArrayAsVector())
                if (value.isIndirect() || value.isDictionary() || value.isArray())
                    queue.push_back(value);
        }
    }
    return found;
}

// Points every reference to a key of `to` at its value instead, inside
// `obj` and the direct dictionaries and arrays it holds.
void _redirect(QPDFObjectHandle obj, const std::map<QPDFObjGen, QPDFObjectHandle>& to)
{
    QPDFObjectHandle container = obj.isStream() ? obj.getDict() : obj;
    const auto target = [&](QPDFObjectHandle& value) -> const QPDFObjectHandle* {
        if (!value.isIndirect())
            return nullptr;
        auto it = to.find(value.getObjGen());
        return it == to.end() ? nullptr : &it->second;
    };
    if (container.isDictionary()) {
        for (auto& [key, value] : container.getDictAsMap()) {
            if (const QPDFObjectHandle* t = target(value))
                container.replaceKey(key, *t);
            else if (!value.isIndirect() && (value.isDictionary() || value.isArray()))
                _redirect(value, to);
        }
    } else if (container.isArray()) {
        const int n = container.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle value = container.getArrayItem(i);
            if (const QPDFObjectHandle* t = target(value))
                container.setArrayItem(i, *t);
            else if (!value.isIndirect() && (value.isDictionary() || value.isArray()))
                _redirect(value, to);
        }
    }
}

// Stores identical streams (same dictionary apart from its length, same
// bytes) once: every reference to a copy is pointed at the first one, and
// the writer leaves the copies out. Returns the objects still reachable.
std::vector<QPDFObjectHandle> _store_once(QPDF& pdf, std::vector<QPDFObjectHandle> objects)
{
    std::map<QByteArray, QPDFObjectHandle> first;
    std::map<QPDFObjGen, QPDFObjectHandle> to;
    for (auto& obj : objects) {
        if (!obj.isStream())
            continue;
        QPDFObjectHandle dict = obj.getDict().shallowCopy();
        dict.removeKey("/Length");
        std::string raw;
        try {
            raw = _raw(obj);
        } catch (const std::exception&) {
            continue;  // unreadable: written as it is
        }
        const std::string head = dict.unparse();
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(QByteArrayView(head.data(), qsizetype(head.size())));
        hash.addData(QByteArrayView("\0", 1));
        hash.addData(QByteArrayView(raw.data(), qsizetype(raw.size())));
        const QByteArray key = hash.result() + QByteArray::number(qulonglong(raw.size()));
        auto [it, fresh] = first.emplace(key, obj);
        if (!fresh)
            to.emplace(obj.getObjGen(), it->second);
    }
    if (to.empty())
        return objects;
    _redirect(pdf.getTrailer(), to);
    for (auto& obj : objects)
        if (!to.count(obj.getObjGen()))
            _redirect(obj, to);
    return _reachable(pdf);
}

// Streams in qpdf's general filters (or none) stored with Flate at its best
// level when that is smaller than what they hold now.
void _recompress(const std::vector<QPDFObjectHandle>& objects, const std::set<QPDFObjGen>& skip)
{
    for (auto obj : objects) {
        if (!obj.isStream() || skip.count(obj.getObjGen()))
            continue;
        QPDFObjectHandle dict = obj.getDict();
        QPDFObjectHandle type = dict.getKey("/Type");
        if (type.isName() && (type.getName() == "/XRef" || type.getName() == "/ObjStm"))
            continue;
        const auto filters = _filters(dict);
        if (!filters || !_general(*filters))
            continue;
        try {
            const std::string raw = _raw(obj);
            if (raw.size() < 64)
                continue;
            const auto data = _decoded(obj, MAX_DECODED);
            if (!data)
                continue;
            std::string packed = _deflate(*data);
            if (packed.empty() || packed.size() >= raw.size())
                continue;
            obj.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
        } catch (const std::exception&) {
            // An unreadable stream is written as it is.
        }
    }
}

// --- Where pictures are drawn ----------------------------------------------------

// The linear part of a transformation matrix [a b c d e f]; translation does
// not change a picture's size.
struct _Matrix
{
    double a = 1, b = 0, c = 0, d = 1;

    // `m` applied first, then this (PDF's "m × this").
    _Matrix after(const _Matrix& m) const
    {
        return {m.a * a + m.b * c, m.a * b + m.b * d, m.c * a + m.d * c, m.c * b + m.d * d};
    }
};

// The largest size, in inches, at which each picture is drawn.
struct _Drawn
{
    double w = 0;
    double h = 0;
};

using _Sizes = std::map<QPDFObjGen, _Drawn>;

void _grow(_Sizes& sizes, QPDFObjGen og, double w, double h)
{
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0)
        return;
    _Drawn& s = sizes[og];
    s.w = std::max(s.w, w);
    s.h = std::max(s.h, h);
}

constexpr int MAX_FORM_DEPTH = 16;

// The pictures a resource dictionary offers, its forms' included.
void _pictures_of(QPDFObjectHandle resources, std::vector<QPDFObjectHandle>& out, std::set<QPDFObjGen>& seen,
                  int depth)
{
    if (!resources.isDictionary() || depth > MAX_FORM_DEPTH)
        return;
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary())
        return;
    for (auto& [name, x] : xobjects.getDictAsMap()) {
        if (!x.isStream() || !x.isIndirect() || !seen.insert(x.getObjGen()).second)
            continue;
        if (x.isImage())
            out.push_back(x);
        else if (x.isFormXObject())
            _pictures_of(x.getDict().getKey("/Resources"), out, seen, depth + 1);
    }
}

// Follows the transformation matrix through a content stream (q, Q, cm) to
// each Do of a picture, and into form XObjects.
class _Walker : public QPDFObjectHandle::ParserCallbacks
{
public:
    _Walker(_Sizes& sizes, QPDFObjectHandle resources, _Matrix ctm, int depth, std::set<QPDFObjGen>& forms)
        : sizes(sizes)
        , resources(resources)
        , ctm(ctm)
        , depth(depth)
        , forms(forms)
    {
    }

    void handleObject(QPDFObjectHandle obj, size_t, size_t) override
    {
        if (!obj.isOperator()) {
            if (operands.size() < 8)
                operands.push_back(obj);
            return;
        }
        const std::string op = obj.getOperatorValue();
        if (op == "q") {
            if (stack.size() < 4096)
                stack.push_back(ctm);
        } else if (op == "Q") {
            if (!stack.empty()) {
                ctm = stack.back();
                stack.pop_back();
            }
        } else if (op == "cm" && operands.size() == 6) {
            double v[4];
            bool ok = true;
            for (int i = 0; i < 4; ++i) {
                ok = ok && operands[std::size_t(i)].isNumber();
                if (ok)
                    v[i] = operands[std::size_t(i)].getNumericValue();
            }
            if (ok)
                ctm = ctm.after({v[0], v[1], v[2], v[3]});
        } else if (op == "Do" && operands.size() == 1 && operands[0].isName()) {
            draw(operands[0].getName());
        }
        operands.clear();
    }

    void handleEOF() override {}

private:
    void draw(const std::string& name)
    {
        QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle();
        if (!xobjects.isDictionary())
            return;
        QPDFObjectHandle x = xobjects.getKey(name);
        if (!x.isStream() || !x.isIndirect())
            return;
        if (x.isImage()) {
            // The picture fills the unit square, which the matrix maps to a
            // parallelogram with sides (a, b) and (c, d), in points.
            _grow(sizes, x.getObjGen(), std::hypot(ctm.a, ctm.b) / 72.0, std::hypot(ctm.c, ctm.d) / 72.0);
            return;
        }
        if (!x.isFormXObject() || depth >= MAX_FORM_DEPTH || !forms.insert(x.getObjGen()).second)
            return;
        _Matrix m;
        QPDFObjectHandle matrix = x.getDict().getKey("/Matrix");
        if (matrix.isArray() && matrix.getArrayNItems() == 6) {
            double v[4];
            bool ok = true;
            for (int i = 0; i < 4; ++i) {
                QPDFObjectHandle item = matrix.getArrayItem(i);
                ok = ok && item.isNumber();
                if (ok)
                    v[i] = item.getNumericValue();
            }
            if (ok)
                m = {v[0], v[1], v[2], v[3]};
        }
        QPDFObjectHandle own = x.getDict().getKey("/Resources");
        _Walker inner(sizes, own.isDictionary() ? own : resources, ctm.after(m), depth + 1, forms);
        try {
            x.parseAsContents(&inner);
        } catch (const std::exception&) {
            // What was found before the damage counts.
        }
        forms.erase(x.getObjGen());
    }

    _Sizes& sizes;
    QPDFObjectHandle resources;
    _Matrix ctm;
    int depth;
    std::set<QPDFObjGen>& forms;
    std::vector<_Matrix> stack;
    std::vector<QPDFObjectHandle> operands;
};

// The largest drawn size of every picture the pages show. A picture whose
// placement is not found (its page's content does not parse, or it is drawn
// in a way not followed here) counts as filling its page, laid the way its
// pixels are.
_Sizes _drawn_sizes(std::vector<QPDFPageObjectHelper>& pages)
{
    _Sizes placed;
    _Sizes filling;
    for (auto& page : pages) {
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        std::vector<QPDFObjectHandle> pictures;
        std::set<QPDFObjGen> seen;
        _pictures_of(resources, pictures, seen, 0);
        if (pictures.empty())
            continue;
        double pw = 612 / 72.0;
        double ph = 792 / 72.0;
        QPDFObjectHandle box = page.getMediaBox();
        if (box.isRectangle()) {
            const auto r = box.getArrayAsRectangle();
            pw = std::abs(r.urx - r.llx) / 72.0;
            ph = std::abs(r.ury - r.lly) / 72.0;
        }
        bool parsed = true;
        std::set<QPDFObjGen> forms;
        _Walker walker(placed, resources, {}, 0, forms);
        try {
            page.parseContents(&walker);
        } catch (const std::exception&) {
            parsed = false;
        }
        for (auto& picture : pictures) {
            QPDFObjectHandle dict = picture.getDict();
            QPDFObjectHandle w = dict.getKey("/Width");
            QPDFObjectHandle h = dict.getKey("/Height");
            const bool wide = w.isInteger() && h.isInteger() && w.getIntValue() > h.getIntValue();
            const double long_side = std::max(pw, ph);
            const double short_side = std::min(pw, ph);
            _grow(parsed ? filling : placed, picture.getObjGen(), wide ? long_side : short_side,
                  wide ? short_side : long_side);
        }
    }
    for (auto& [og, size] : filling)
        if (!placed.count(og))
            placed[og] = size;
    return placed;
}

// --- Pictures ----------------------------------------------------------------------

struct _Level
{
    double dpi = 0;  // 0: pictures are not touched
    int quality = 0;
};

_Level _level(const QString& level)
{
    if (level == u"lossless")
        return {};
    if (level == u"balanced")
        return {150, 75};
    if (level == u"strong")
        return {100, 60};
    throw std::runtime_error("unknown compression level: " + level.toStdString());
}

// A picture this engine can decode faithfully and store again.
struct _Picture
{
    QPDFObjectHandle stream;
    int w = 0;
    int h = 0;
    int bands = 0;
    bool jpeg = false;  // DCT data; otherwise 8-bit samples in general filters
    double scale = 1;   // the size wanted, as a share of the present one
};

// The number of colour components of a colour space this engine keeps
// faithfully: grey, RGB, CMYK, or an ICC profile of one of them; 0 for any
// other (indexed, separations, Lab, calibrated, patterns, ...).
int _components(QPDFObjectHandle space)
{
    if (space.isName()) {
        const std::string n = space.getName();
        return n == "/DeviceGray" ? 1 : n == "/DeviceRGB" ? 3 : n == "/DeviceCMYK" ? 4 : 0;
    }
    if (space.isArray() && space.getArrayNItems() == 2 && space.getArrayItem(0).isName()
        && space.getArrayItem(0).getName() == "/ICCBased" && space.getArrayItem(1).isStream()) {
        QPDFObjectHandle n = space.getArrayItem(1).getDict().getKey("/N");
        if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3 || n.getIntValue() == 4))
            return int(n.getIntValue());
    }
    return 0;
}

std::optional<_Picture> _picture(QPDFObjectHandle stream)
{
    QPDFObjectHandle dict = stream.getDict();
    if (!stream.isImage() || dict.hasKey("/SMask") || dict.hasKey("/Mask") || dict.hasKey("/Decode")
        || dict.hasKey("/Alternates") || dict.hasKey("/OPI"))
        return std::nullopt;
    QPDFObjectHandle w = dict.getKey("/Width");
    QPDFObjectHandle h = dict.getKey("/Height");
    QPDFObjectHandle bpc = dict.getKey("/BitsPerComponent");
    if (!w.isInteger() || !h.isInteger() || !bpc.isInteger() || bpc.getIntValue() != 8 || w.getIntValue() < 1
        || h.getIntValue() < 1 || w.getIntValue() > 1'000'000 || h.getIntValue() > 1'000'000)
        return std::nullopt;
    const auto filters = _filters(dict);
    if (!filters)
        return std::nullopt;
    _Picture p{stream, int(w.getIntValue()), int(h.getIntValue()), _components(dict.getKey("/ColorSpace")), false, 1};
    if (filters->size() == 1 && ((*filters)[0] == "/DCTDecode" || (*filters)[0] == "/DCT")) {
        // A colour transform that contradicts the JPEG's own markers is not
        // carried into a new JPEG.
        p.jpeg = true;
        if (dict.getKey("/DecodeParms").isDictionary() && dict.getKey("/DecodeParms").hasKey("/ColorTransform"))
            return std::nullopt;
    } else if (!_general(*filters) || p.bands == 4) {
        return std::nullopt;
    }
    if (p.bands == 0)
        return std::nullopt;
    return p;
}

// Whether a JPEG carries Adobe's APP14 segment, which marks CMYK samples as
// stored inverted; libjpeg writes it into every CMYK JPEG.
bool _adobe_marked(const std::string& jpeg)
{
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const int marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xDA || marker == 0xD9)
            return false;
        const std::size_t length = (std::size_t(static_cast<unsigned char>(jpeg[at + 2])) << 8)
                                   | static_cast<unsigned char>(jpeg[at + 3]);
        if (marker == 0xEE && length >= 7 && jpeg.compare(at + 4, 5, "Adobe") == 0)
            return true;
        if (length < 2)
            return false;
        at += 2 + length;
    }
    return false;
}

// The picture at its wanted size as a JPEG of `quality`, or nothing when it
// cannot be decoded faithfully or would not be smaller.
std::optional<std::string> _smaller(_Picture p, int quality)
{
    // Rounded up, so that no side falls below the resolution wanted; the
    // tolerance keeps 150.0000001 pixels at 150.
    const int want_w = std::max(1, int(std::ceil(p.w * p.scale - 1e-6)));
    const int want_h = std::max(1, int(std::ceil(p.h * p.scale - 1e-6)));
    // Checked before any pixel is decoded: the dictionary, and the JPEG's
    // header below, may declare far more than the stream holds.
    if (qint64(p.w) * p.h > pixel_limit(QStringLiteral("JPEG")))
        return std::nullopt;
    const std::string raw = _raw(p.stream);
    std::string decoded;
    VImage img;
    try {
        if (p.jpeg) {
            if (raw.size() < 4 || static_cast<unsigned char>(raw[0]) != 0xFF
                || static_cast<unsigned char>(raw[1]) != 0xD8)
                return std::nullopt;
            VImage head = VImage::new_from_buffer(raw.data(), raw.size(), "");
            if (head.width() != p.w || head.height() != p.h || head.bands() != p.bands
                || head.format() != VIPS_FORMAT_UCHAR)
                return std::nullopt;
            if (p.bands == 4 && !_adobe_marked(raw))
                return std::nullopt;
            // Shrink-on-load: the largest power of two, up to 8, that keeps
            // at least the wanted size.
            int shrink = 1;
            while (shrink < 8 && p.w / (shrink * 2) >= want_w && p.h / (shrink * 2) >= want_h)
                shrink *= 2;
            img = VImage::new_from_buffer(raw.data(), raw.size(), "",
                                          VImage::option()
                                              ->set("shrink", shrink)
                                              ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                              ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        } else {
            const std::size_t size = std::size_t(p.w) * std::size_t(p.h) * std::size_t(p.bands);
            auto data = _decoded(p.stream, size);
            if (!data || data->size() != size)
                return std::nullopt;
            decoded = std::move(*data);
            img = VImage::new_from_memory(decoded.data(), decoded.size(), p.w, p.h, p.bands, VIPS_FORMAT_UCHAR);
            img = img.copy(VImage::option()->set(
                "interpretation", p.bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
        }
        img = img.resize(double(want_w) / img.width(), VImage::option()
                                                            ->set("vscale", double(want_h) / img.height())
                                                            ->set("kernel", VIPS_KERNEL_LANCZOS3));
        std::string out;
        {
            VipsBlob* blob = img.jpegsave_buffer(
                VImage::option()->set("Q", quality)->set("optimize_coding", true)->set("strip", true));
            size_t len = 0;
            const void* data = vips_blob_get(blob, &len);
            out.assign(static_cast<const char*>(data), len);
            vips_area_unref(VIPS_AREA(blob));
        }
        if (out.size() >= raw.size())
            return std::nullopt;
        return out;
    } catch (const VError&) {
        // Left as it is. The library's error buffer is process-wide and
        // cleared only where a failure's text is read (the image batch).
        return std::nullopt;
    }
}

// The pictures worth reducing at `dpi`, in document order.
std::vector<_Picture> _reducible(std::vector<QPDFPageObjectHelper>& pages, const std::vector<QPDFObjectHandle>& objects,
                                 double dpi)
{
    // A picture that serves as another's mask is sized by it; it stays.
    std::set<QPDFObjGen> masks;
    for (auto obj : objects) {
        if (!obj.isStream() || !obj.isImage(false))
            continue;
        for (const char* key : {"/SMask", "/Mask"}) {
            QPDFObjectHandle m = obj.getDict().getKey(key);
            if (m.isIndirect())
                masks.insert(m.getObjGen());
        }
    }
    const _Sizes sizes = _drawn_sizes(pages);
    std::vector<_Picture> out;
    for (auto obj : objects) {
        auto drawn = sizes.find(obj.getObjGen());
        if (drawn == sizes.end() || masks.count(obj.getObjGen()))
            continue;
        std::optional<_Picture> p = _picture(obj);
        if (!p)
            continue;
        p->scale = std::max(drawn->second.w * dpi / p->w, drawn->second.h * dpi / p->h);
        if (p->scale < 1)
            out.push_back(*p);
    }
    return out;
}

qint64 _size_of(const fs::path& p)
{
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : qint64(n);
}

}  // namespace

CompressResult compress_pdf(const fs::path& path, const fs::path& out, const QString& level, const QString& password,
                            const Progress& progress, bool keep_password)
{
    const _Level how = _level(level);
    const _BestFlate best_flate;
    std::unique_ptr<QPDF> pdf = open_pdf(path, password);
    CompressResult result;
    result.before = _size_of(path);
    try {
        QPDFPageDocumentHelper doc(*pdf);
        std::vector<QPDFPageObjectHelper> pages = doc.getAllPages();
        // Objects nothing refers to are left out by the writer. Resources
        // that pages list but do not use are kept: qpdf's removal of them
        // parses every page's content, which costs seconds on a long
        // manual and saved at most a kilobyte on the manuals measured.
        std::vector<QPDFObjectHandle> objects = _store_once(*pdf, _reachable(*pdf));

        std::set<QPDFObjGen> replaced;
        std::vector<_Picture> pictures;
        if (how.dpi > 0)
            pictures = _reducible(pages, objects, how.dpi);
        const int total = int(pictures.size()) + 1;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            _Picture& p = pictures[i];
            std::optional<std::string> jpeg;
            try {
                jpeg = _smaller(p, how.quality);
            } catch (const std::exception&) {
                // Undecodable or unreadable data: the picture stays as it is.
            }
            if (jpeg) {
                VImage head = VImage::new_from_buffer(jpeg->data(), jpeg->size(), "");
                QPDFObjectHandle dict = p.stream.getDict();
                p.stream.replaceStreamData(*jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
                dict.replaceKey("/Width", QPDFObjectHandle::newInteger(head.width()));
                dict.replaceKey("/Height", QPDFObjectHandle::newInteger(head.height()));
                dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
                dict.removeKey("/DL");
                replaced.insert(p.stream.getObjGen());
                ++result.pictures;
            }
            if (progress)
                progress(int(i + 1), total);
        }
        _recompress(objects, replaced);

        const QString protect = keep_password && !password.isEmpty() && pdf->isEncrypted() ? password : QString();
        result.out = save_document(*pdf, path, out, [&](const fs::path& tmp) {
            result.after = _size_of(tmp);
            if (result.after >= result.before)
                throw _NotSmaller{result.after};
        }, protect, &progress);
        if (progress)
            progress(total, total);
    } catch (const Stopped&) {
        result.out.clear();
        result.stopped = true;
    } catch (const _NotSmaller&) {
        result.out.clear();
        if (progress)
            progress(1, 1);
    } catch (...) {
        translate_pdf_error(path);
    }
    return result;
}

}  // namespace tovalin::core

