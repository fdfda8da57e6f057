#include "core/compress.h"

#include "core/image/images.h"
#include "core/pdf/document.h"
#include "core/pdf/pdf.h"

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
#include <cstdint>
#include <cstring>
#include <future>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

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

// The paper a page is judged on. A page up to A3 prints at its own size. A
// larger one (a photo placed at 72 dpi makes a page of 40 inches and more)
// is taken as printed on A4 or Letter, whichever is closer in shape, scaled
// to fit: what is drawn on it counts at that scale. Returns the scale.
double _paper_scale(double w_pt, double h_pt)
{
    constexpr double A3_SHORT = 841.89, A3_LONG = 1190.55;
    struct Paper
    {
        double shorter, longer;
    };
    constexpr Paper A4{595.28, 841.89}, LETTER{612, 792};
    const double shorter = std::min(w_pt, h_pt);
    const double longer = std::max(w_pt, h_pt);
    if (!(shorter > 0) || (shorter <= A3_SHORT + 0.5 && longer <= A3_LONG + 0.5))
        return 1;
    const double shape = std::log(longer / shorter);
    const auto off = [&](const Paper& p) { return std::abs(shape - std::log(p.longer / p.shorter)); };
    const Paper& paper = off(A4) <= off(LETTER) ? A4 : LETTER;
    return std::min(paper.shorter / shorter, paper.longer / longer);
}

struct _Placements
{
    _Sizes sizes;                     // the largest drawn size, on paper
    std::map<QPDFObjGen, int> page;   // the first page (from 1) that shows it
};

// The largest drawn size of every picture the pages show, judged on paper
// as _paper_scale says. A picture whose placement is not found (its page's
// content does not parse, or it is drawn in a way not followed here) counts
// as filling its page, laid the way its pixels are.
_Placements _drawn_sizes(std::vector<QPDFPageObjectHelper>& pages)
{
    _Placements found;
    _Sizes& placed = found.sizes;
    _Sizes filling;
    for (std::size_t index = 0; index < pages.size(); ++index) {
        auto& page = pages[index];
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        std::vector<QPDFObjectHandle> pictures;
        std::set<QPDFObjGen> seen;
        _pictures_of(resources, pictures, seen, 0);
        if (pictures.empty())
            continue;
        double pw = 612;
        double ph = 792;
        QPDFObjectHandle box = page.getMediaBox();
        if (box.isRectangle()) {
            const auto r = box.getArrayAsRectangle();
            pw = std::abs(r.urx - r.llx);
            ph = std::abs(r.ury - r.lly);
        }
        const double paper = _paper_scale(pw, ph);
        pw *= paper / 72.0;
        ph *= paper / 72.0;
        bool parsed = true;
        std::set<QPDFObjGen> forms;
        _Walker walker(placed, resources, {paper, 0, 0, paper}, 0, forms);
        try {
            page.parseContents(&walker);
        } catch (const std::exception&) {
            parsed = false;
        }
        for (auto& picture : pictures) {
            found.page.emplace(picture.getObjGen(), int(index) + 1);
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
    return found;
}

// --- Pictures ----------------------------------------------------------------------

// A resolution on paper and a JPEG quality.
struct _Setting
{
    double dpi;
    int quality;
};

// The settings pictures are brought down by, from the gentlest to the
// smallest acceptable one. "balanced" starts at the first, "strong" at the
// fourth; a target size goes further down, picture by picture, to the last.
constexpr _Setting STEPS[] = {{150, 75}, {125, 70}, {110, 65}, {100, 60}, {90, 55}, {80, 48}, {72, 40}};
constexpr int STEP_COUNT = int(std::size(STEPS));
static_assert(STEPS[STEP_COUNT - 1].dpi == SMALLEST_DPI && STEPS[STEP_COUNT - 1].quality == SMALLEST_QUALITY);
constexpr int LOSSLESS = -1;  // the step of a picture stored without loss

int _first_step(const QString& level)
{
    if (level == u"lossless")
        return LOSSLESS;
    if (level == u"balanced")
        return 0;
    if (level == u"strong")
        return 3;
    throw std::runtime_error("unknown compression level: " + level.toStdString());
}

// A JPEG is stored anew at its own size only when its quality is more than
// this above the quality wanted; closer, a new generation loses detail for
// little gain.
constexpr int QUALITY_MARGIN = 10;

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

// The first and only filter is DCT.
bool _dct(const std::vector<std::string>& filters)
{
    return filters.size() == 1 && (filters[0] == "/DCTDecode" || filters[0] == "/DCT");
}

// Whether a picture's dictionary declares 8-bit samples and a size this
// engine takes on (at most a million pixels a side).
bool _eight_bit(QPDFObjectHandle dict)
{
    QPDFObjectHandle w = dict.getKey("/Width");
    QPDFObjectHandle h = dict.getKey("/Height");
    QPDFObjectHandle bpc = dict.getKey("/BitsPerComponent");
    return w.isInteger() && h.isInteger() && bpc.isInteger() && bpc.getIntValue() == 8 && w.getIntValue() >= 1
           && h.getIntValue() >= 1 && w.getIntValue() <= 1'000'000 && h.getIntValue() <= 1'000'000;
}

// An 8-bit picture of `bands` samples a pixel in qpdf's general filters,
// in a colour space kept faithfully, with no decode array: its samples can
// be read and stored again without loss. Returns the bands, or 0.
int _plain_samples(QPDFObjectHandle stream, int want_bands = 0)
{
    QPDFObjectHandle dict = stream.getDict();
    if (!_eight_bit(dict) || dict.hasKey("/Decode"))
        return 0;
    const auto filters = _filters(dict);
    if (!filters || !_general(*filters))
        return 0;
    const int bands = want_bands ? want_bands : _components(dict.getKey("/ColorSpace"));
    return bands == 1 || bands == 3 ? bands : 0;
}

// A picture this engine can decode faithfully and store again.
struct _Picture
{
    QPDFObjectHandle stream;  // in the document, replaced when smaller
    QPDFObjectHandle source;  // a copy holding the source's data
    int w = 0;
    int h = 0;
    int bands = 0;
    bool jpeg = false;  // DCT data; otherwise 8-bit samples in general filters
    // A soft mask used by this picture alone, resampled with it.
    QPDFObjectHandle mask;
    QPDFObjectHandle mask_source;
    int mask_w = 0;
    int mask_h = 0;
    double inch_w = 0;  // the largest drawn size on paper
    double inch_h = 0;
    int page = 0;
    // What is stored now: the picture's and its mask's bytes, and the step
    // tried last (LOSSLESS: none, or the samples stored anew without loss).
    qint64 stored = 0;
    qint64 mask_stored = 0;
    int step = LOSSLESS;
    bool changed = false;       // stored anew, smaller
    int quality = -1;           // of a JPEG, estimated once read; 0 when unknown
    bool flat = false;          // flat colour, stored without loss (samples only)
    bool looked = false;        // whether `flat` is known
    bool lossless_tried = false;

    // The size wanted at `dpi`, as a share of the present one.
    double scale(double dpi) const { return std::max(inch_w * dpi / w, inch_h * dpi / h); }
    qint64 bytes() const { return stored + mask_stored; }
};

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

// The quality a JPEG was made at, estimated from its first quantisation
// table against the one libjpeg scales by quality (the same estimate as
// ImageMagick's and the usual tools'); 0 when it has none.
int _jpeg_quality(const std::string& jpeg)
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
bool _adobe_marked(const std::string& jpeg)
{
    bool marked = false;
    _each_segment(jpeg, [&](int marker, std::string_view body) {
        marked = marker == 0xEE && body.size() >= 5 && body.substr(0, 5) == "Adobe";
        return marked;
    });
    return marked;
}

std::optional<_Picture> _picture(QPDFObjectHandle stream)
{
    QPDFObjectHandle dict = stream.getDict();
    // Colour-key and stencil masks, alternates and references to outside
    // data are kept as they are, and so is a soft mask with a matte colour,
    // which ties the picture's samples to the mask's.
    if (!stream.isImage() || dict.hasKey("/Mask") || dict.hasKey("/Decode") || dict.hasKey("/Alternates")
        || dict.hasKey("/OPI"))
        return std::nullopt;
    QPDFObjectHandle smask = dict.getKey("/SMask");
    if (!smask.isNull() && (!smask.isStream() || smask.getDict().hasKey("/Matte")))
        return std::nullopt;
    if (!_eight_bit(dict))
        return std::nullopt;
    const auto filters = _filters(dict);
    if (!filters)
        return std::nullopt;
    _Picture p;
    p.stream = stream;
    p.w = int(dict.getKey("/Width").getIntValue());
    p.h = int(dict.getKey("/Height").getIntValue());
    p.bands = _components(dict.getKey("/ColorSpace"));
    if (p.bands == 0)
        return std::nullopt;
    if (_dct(*filters)) {
        // A colour transform that contradicts the JPEG's own markers is not
        // carried into a new JPEG.
        p.jpeg = true;
        if (dict.getKey("/DecodeParms").isDictionary() && dict.getKey("/DecodeParms").hasKey("/ColorTransform"))
            return std::nullopt;
    } else if (!_plain_samples(stream)) {
        return std::nullopt;
    }
    return p;
}

// What a worker is handed: a picture's data and how to store it.
struct _Job
{
    std::string data;  // JPEG bytes, or decoded samples
    bool jpeg = false;
    int w = 0, h = 0, bands = 0;
    std::string mask;  // decoded samples of the soft mask, or nothing
    int mask_w = 0, mask_h = 0;
    double scale = 1;  // the size wanted, as a share of the present one
    int quality = 0;   // of a JPEG to make; LOSSLESS for samples stored without loss
    int flat = -1;     // samples: 1 flat colour, 0 photographic, -1 to be looked at
};

// A picture stored anew.
struct _Stored
{
    std::string data;
    bool jpeg = false;
    int w = 0, h = 0;
    int bands = 0;
    std::string mask;  // the resampled mask, when there was one to resample
    int mask_w = 0, mask_h = 0;
    bool flat = false;
};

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

// Samples stored with Flate at its best level after PNG's predictors, each
// row with the one that leaves the smallest sum (as libpng chooses); the
// decode parameters say so.
std::string _predicted(const unsigned char* px, int w, int h, int bands)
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

QPDFObjectHandle _predictor_parms(int w, int bands)
{
    QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
    parms.replaceKey("/Predictor", QPDFObjectHandle::newInteger(15));
    parms.replaceKey("/Colors", QPDFObjectHandle::newInteger(bands));
    parms.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(w));
    return parms;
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

// The picture of a job stored anew; nothing when it does not decode. Runs
// on a worker thread: it touches no document.
std::optional<_Stored> _store(const _Job& job)
{
    _Stored out;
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
            out.data = _predicted(reinterpret_cast<const unsigned char*>(px.data()), out.w, out.h, job.bands);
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
            out.mask = _predicted(reinterpret_cast<const unsigned char*>(px.data()), out.mask_w, out.mask_h, 1);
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

qint64 _raw_size(QPDFObjectHandle stream)
{
    QPDFObjectHandle length = stream.getDict().getKey("/Length");
    if (length.isInteger() && length.getIntValue() >= 0)
        return length.getIntValue();
    try {
        return qint64(stream.getRawStreamData()->getSize());
    } catch (const std::exception&) {
        return 0;
    }
}

// The pictures that may be stored anew, in document order, with where they
// are drawn and their soft masks.
std::vector<_Picture> _candidates(std::vector<QPDFPageObjectHelper>& pages, const std::vector<QPDFObjectHandle>& objects)
{
    // A picture that serves as another's mask is sized by it: it is not
    // stored anew on its own. A soft mask follows its picture when no other
    // picture uses it.
    std::map<QPDFObjGen, int> mask_uses;
    for (auto obj : objects) {
        if (!obj.isStream() || !obj.isImage(false))
            continue;
        for (const char* key : {"/SMask", "/Mask"}) {
            QPDFObjectHandle m = obj.getDict().getKey(key);
            if (m.isIndirect())
                ++mask_uses[m.getObjGen()];
        }
    }
    const _Placements placed = _drawn_sizes(pages);
    std::vector<_Picture> out;
    for (auto obj : objects) {
        auto drawn = placed.sizes.find(obj.getObjGen());
        if (drawn == placed.sizes.end() || mask_uses.count(obj.getObjGen()))
            continue;
        std::optional<_Picture> p = _picture(obj);
        if (!p)
            continue;
        p->inch_w = drawn->second.w;
        p->inch_h = drawn->second.h;
        p->page = placed.page.count(obj.getObjGen()) ? placed.page.at(obj.getObjGen()) : 0;
        p->stored = _raw_size(obj);
        QPDFObjectHandle mask = obj.getDict().getKey("/SMask");
        if (mask.isStream() && mask.isIndirect() && mask_uses[mask.getObjGen()] == 1 && _plain_samples(mask, 1)
            && _components(mask.getDict().getKey("/ColorSpace")) == 1) {
            p->mask = mask;
            p->mask_w = int(mask.getDict().getKey("/Width").getIntValue());
            p->mask_h = int(mask.getDict().getKey("/Height").getIntValue());
            p->mask_stored = _raw_size(mask);
        }
        out.push_back(*p);
    }
    return out;
}

// The job that stores `p` at `step`, read from its source; nothing when that
// step cannot make it smaller (a JPEG already at the size and quality, flat
// colour already stored without loss at this size) or its data cannot be
// read faithfully. `pressed`: a target size asks for more than the level.
std::optional<_Job> _job_for(_Picture& p, int step, bool pressed)
{
    _Job job;
    job.jpeg = p.jpeg;
    job.w = p.w;
    job.h = p.h;
    job.bands = p.bands;
    job.scale = step == LOSSLESS ? 1 : p.scale(STEPS[step].dpi);
    job.quality = step == LOSSLESS ? LOSSLESS : STEPS[step].quality;
    job.flat = p.looked ? int(p.flat) : -1;
    // Checked before any pixel is decoded: the dictionary, and the JPEG's
    // header below, may declare far more than the stream holds.
    if (qint64(p.w) * p.h > pixel_limit(QStringLiteral("JPEG")))
        return std::nullopt;
    if (p.jpeg) {
        if (step == LOSSLESS)
            return std::nullopt;
        job.data = _raw(p.source);
        const std::string& raw = job.data;
        if (raw.size() < 4 || static_cast<unsigned char>(raw[0]) != 0xFF || static_cast<unsigned char>(raw[1]) != 0xD8)
            return std::nullopt;
        if (p.quality < 0)
            p.quality = _jpeg_quality(raw);
        const bool requality = p.quality == 0 || p.quality > job.quality + (pressed ? 0 : QUALITY_MARGIN);
        if (job.scale >= 1 && !requality)
            return std::nullopt;
        try {
            VImage head = VImage::new_from_buffer(raw.data(), raw.size(), "");
            if (head.width() != p.w || head.height() != p.h || head.bands() != p.bands
                || head.format() != VIPS_FORMAT_UCHAR)
                return std::nullopt;
        } catch (const VError&) {
            return std::nullopt;
        }
        if (p.bands == 4 && !_adobe_marked(raw))
            return std::nullopt;
    } else {
        const bool lossless = step == LOSSLESS || (p.looked && p.flat);
        if (lossless && job.scale >= 1 && p.lossless_tried)
            return std::nullopt;
        const std::size_t size = std::size_t(p.w) * std::size_t(p.h) * std::size_t(p.bands);
        auto data = _decoded(p.source, size);
        if (!data || data->size() != size)
            return std::nullopt;
        job.data = std::move(*data);
    }
    // The mask is read to be resampled, or to tell what of the samples
    // shows.
    if (p.mask.isInitialized() && (job.scale < 1 || (!p.jpeg && !p.looked))) {
        const std::size_t size = std::size_t(p.mask_w) * std::size_t(p.mask_h);
        auto data = _decoded(p.mask_source, size);
        if (data && data->size() == size) {
            job.mask = std::move(*data);
            job.mask_w = p.mask_w;
            job.mask_h = p.mask_h;
        }
    }
    return job;
}

// Puts `s`, made at `step`, in the document in place of what `p` stores now
// when it is smaller. Returns whether it did.
bool _adopt(_Picture& p, const _Stored& s, int step)
{
    p.looked = p.looked || !p.jpeg;
    if (!p.jpeg)
        p.flat = s.flat;
    if (!p.jpeg && (s.flat || step == LOSSLESS) && s.w == p.w && s.h == p.h)
        p.lossless_tried = true;
    const bool new_mask = !s.mask.empty();
    const qint64 mask_size = new_mask ? qint64(s.mask.size()) : p.mask_stored;
    if (qint64(s.data.size()) + mask_size >= p.bytes())
        return false;
    QPDFObjectHandle dict = p.stream.getDict();
    p.stream.replaceStreamData(s.data, QPDFObjectHandle::newName(s.jpeg ? "/DCTDecode" : "/FlateDecode"),
                               s.jpeg ? QPDFObjectHandle::newNull() : _predictor_parms(s.w, s.bands));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(s.w));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(s.h));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    dict.removeKey("/DL");
    if (new_mask) {
        QPDFObjectHandle mdict = p.mask.getDict();
        p.mask.replaceStreamData(s.mask, QPDFObjectHandle::newName("/FlateDecode"), _predictor_parms(s.mask_w, 1));
        mdict.replaceKey("/Width", QPDFObjectHandle::newInteger(s.mask_w));
        mdict.replaceKey("/Height", QPDFObjectHandle::newInteger(s.mask_h));
        mdict.removeKey("/DL");
    }
    p.stored = qint64(s.data.size());
    p.mask_stored = mask_size;
    p.step = step;
    p.changed = true;
    return true;
}

// The pictures stored anew at once: one a core.
std::size_t _cores()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

// Whether any picture can still be brought a step further down.
bool _can_go_further(const std::vector<_Picture>& pictures)
{
    return std::any_of(pictures.begin(), pictures.end(), [](const _Picture& p) { return p.step < STEP_COUNT - 1; });
}

// Stores pictures anew on every core: each item of `work` is a picture and
// the step to try. The data is read from the document on this thread, the
// decoding and encoding done by workers, one a core, with at most BUDGET
// bytes of pictures handed to them at once. done(picture, step) after each
// item, tried or not. The stop is heard between pictures: the workers
// finish theirs, then Stopped is thrown.
void _store_all(const std::vector<std::pair<_Picture*, int>>& work, bool pressed, const Progress& progress,
                const std::function<void(_Picture&, int step)>& done)
{
    constexpr std::size_t BUDGET = std::size_t(512) << 20;
    const std::size_t threads = _cores();
    struct Flight
    {
        _Picture* picture;
        int step;
        std::size_t bytes;
        std::future<std::optional<_Stored>> result;
    };
    std::deque<Flight> flights;
    std::size_t held = 0;
    const auto land = [&] {
        Flight f = std::move(flights.front());
        flights.pop_front();
        held -= f.bytes;
        std::optional<_Stored> s = f.result.get();
        if (s)
            _adopt(*f.picture, *s, f.step);
        else if (!f.picture->jpeg && f.step == LOSSLESS)
            f.picture->lossless_tried = true;
        done(*f.picture, f.step);
    };
    try {
        for (auto& [p, step] : work) {
            if (progress.stop_requested())
                throw Stopped();
            std::optional<_Job> job;
            try {
                job = _job_for(*p, step, pressed);
            } catch (const std::exception&) {
                // Unreadable data: the picture stays as it is.
            }
            if (!job) {
                done(*p, step);
                continue;
            }
            const std::size_t bytes = job->data.size() + job->mask.size();
            while (!flights.empty() && (flights.size() >= threads || held + bytes > BUDGET))
                land();
            held += bytes;
            flights.push_back({p, step, bytes, std::async(std::launch::async, [j = std::move(*job)] {
                                   return _store(j);
                               })});
        }
        while (!flights.empty())
            land();
    } catch (...) {
        // The workers own their data; they are waited for before leaving.
        for (auto& f : flights)
            f.result.wait();
        throw;
    }
    if (progress.stop_requested())
        throw Stopped();
}

qint64 _size_of(const fs::path& p)
{
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : qint64(n);
}

// Thrown from the write check when the output is over the target and
// pictures can still be brought down.
struct _TooBig
{
    qint64 size;
};

// Brings pictures down, the largest first, each a step at a time, until
// their bytes fit `room` or none can go further. Returns whether any changed.
bool _step_down(std::vector<_Picture>& pictures, qint64 room, const Progress& progress)
{
    const std::size_t threads = _cores();
    bool changed = false;
    for (;;) {
        qint64 total = 0;
        std::vector<_Picture*> open;
        for (auto& p : pictures) {
            total += p.bytes();
            if (p.step < STEP_COUNT - 1)
                open.push_back(&p);
        }
        if (total <= room || open.empty())
            return changed;
        std::sort(open.begin(), open.end(), [](const _Picture* a, const _Picture* b) { return a->bytes() > b->bytes(); });
        // As many of the largest as there are cores, or as cover what is
        // over, counting a third of each.
        std::vector<std::pair<_Picture*, int>> work;
        qint64 covered = 0;
        for (_Picture* p : open) {
            if (work.size() >= threads && covered >= total - room)
                break;
            work.emplace_back(p, p->step + 1);
            covered += p->bytes() / 3;
        }
        _store_all(work, true, progress, [&](_Picture& p, int tried) {
            // A step that could not make it smaller still counts as tried.
            if (p.step < tried)
                p.step = tried;
            else
                changed = true;
        });
    }
}

}  // namespace

CompressResult compress_pdf(const fs::path& path, const fs::path& out, const QString& level, const QString& password,
                            const Progress& progress, bool keep_password, qint64 max_bytes)
{
    const int first = _first_step(level);
    const _BestFlate best_flate;
    std::unique_ptr<QPDF> pdf = open_pdf(path, password);
    CompressResult result;
    result.before = _size_of(path);
    result.target = std::max<qint64>(0, max_bytes);
    try {
        QPDFPageDocumentHelper doc(*pdf);
        std::vector<QPDFPageObjectHelper> pages = doc.getAllPages();
        // Objects nothing refers to are left out by the writer. Resources
        // that pages list but do not use are kept: qpdf's removal of them
        // parses every page's content, which costs seconds on a long
        // manual and saved at most a kilobyte on the manuals measured.
        std::vector<QPDFObjectHandle> objects = _store_once(*pdf, _reachable(*pdf));

        std::vector<_Picture> pictures = _candidates(pages, objects);
        for (auto& p : pictures) {
            // Every step is made from the source's data, never from an
            // earlier step's.
            p.source = p.stream.copyStream();
            if (p.mask.isInitialized())
                p.mask_source = p.mask.copyStream();
        }
        const int total = int(pictures.size()) + 1;
        {
            std::vector<std::pair<_Picture*, int>> work;
            for (auto& p : pictures)
                work.emplace_back(&p, first);
            int finished = 0;
            _store_all(work, false, progress, [&](_Picture& p, int tried) {
                // The level's own step counts as tried, smaller or not.
                p.step = std::max(p.step, tried);
                progress(++finished, total, p.page);
            });
        }
        // Pictures stored anew are not compressed again; the others are, as
        // any stream.
        std::set<QPDFObjGen> replaced;
        for (auto& p : pictures)
            if (p.changed) {
                replaced.insert(p.stream.getObjGen());
                if (p.mask.isInitialized())
                    replaced.insert(p.mask.getObjGen());
            }
        _recompress(objects, replaced);

        const QString protect = keep_password && !password.isEmpty() && pdf->isEncrypted() ? password : QString();
        // A copy that saves less than this share is not worth a second file.
        const qint64 worth = result.before - std::max<qint64>(1, result.before / 100);
        for (;;) {
            try {
                result.out = save_document(*pdf, path, out, [&](const fs::path& tmp) {
                    result.after = _size_of(tmp);
                    if (result.target > 0 && result.after > result.target && _can_go_further(pictures))
                        throw _TooBig{result.after};
                    if (result.after > worth)
                        throw _NotSmaller{result.after};
                }, protect, &progress);
                break;
            } catch (const _TooBig& big) {
                qint64 held = 0;
                for (auto& p : pictures)
                    held += p.bytes();
                // What is not pictures stays; the pictures get what is left,
                // less a little for what the estimate misses, and less again
                // while that is not enough.
                qint64 room = result.target - (big.size - held) - result.target / 50;
                while (!_step_down(pictures, room, progress) && _can_go_further(pictures))
                    room -= std::max<qint64>(result.target / 20, 1);
            }
        }
        for (auto& p : pictures)
            result.pictures += p.changed ? 1 : 0;
        result.target_missed = result.target > 0 && result.after > result.target;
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
