#include "core/pdf/optimise.h"

#include "core/pdf/document.h"
#include "core/pdf/drawn_sizes.h"
#include "core/pdf/unsign.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <QByteArray>
#include <QCryptographicHash>

#include <zlib.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace tovalin::core {

namespace {

// Object streams are compressed by qpdf's writer at its process-wide Flate
// level. The best level costs little on the small streams the writer
// compresses itself (the large ones are compressed below, and only kept
// when smaller); it holds while a compression runs, so that the other page
// operations keep the writer's usual speed.
class BestFlate
{
public:
    BestFlate()
    {
        std::lock_guard lock(mutex());
        if (users()++ == 0)
            Pl_Flate::setCompressionLevel(Z_BEST_COMPRESSION);
    }
    ~BestFlate()
    {
        std::lock_guard lock(mutex());
        if (--users() == 0)
            Pl_Flate::setCompressionLevel(Z_DEFAULT_COMPRESSION);
    }
    BestFlate(const BestFlate&) = delete;
    BestFlate& operator=(const BestFlate&) = delete;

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

// Collects a stream's decoded bytes, refusing to hold more than `cap`: the
// decoding stops at the first byte too many.
class CappedPipeline : public Pipeline
{
public:
    CappedPipeline(std::string& out, std::size_t cap)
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
    CappedPipeline sink(data, cap);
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
std::vector<QPDFObjectHandle> _reachable(QPDF& pdf, const Progress* progress)
{
    std::vector<QPDFObjectHandle> found;
    std::set<QPDFObjGen> seen;
    std::deque<QPDFObjectHandle> queue{pdf.getTrailer()};
    for (std::size_t visited = 0; !queue.empty(); ++visited) {
        // A long document has hundreds of thousands of objects to read.
        if (progress && visited % 1024 == 1023 && progress->stop_requested())
            throw Stopped();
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
    return _reachable(pdf, nullptr);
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

// --- Pictures --------------------------------------------------------------------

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

// A picture found in the document: the stream in it, replaced when
// smaller, and a copy holding the source's data, which every new version is
// made from.
struct Entry
{
    DocumentPicture info;
    QPDFObjectHandle stream;
    QPDFObjectHandle source;
    QPDFObjectHandle mask;
    QPDFObjectHandle mask_source;
};

std::optional<Entry> _picture(QPDFObjectHandle stream)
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
    Entry p;
    p.stream = stream;
    p.info.w = int(dict.getKey("/Width").getIntValue());
    p.info.h = int(dict.getKey("/Height").getIntValue());
    p.info.bands = _components(dict.getKey("/ColorSpace"));
    if (p.info.bands == 0)
        return std::nullopt;
    if (_dct(*filters)) {
        // A colour transform that contradicts the JPEG's own markers is not
        // carried into a new JPEG.
        p.info.jpeg = true;
        if (dict.getKey("/DecodeParms").isDictionary() && dict.getKey("/DecodeParms").hasKey("/ColorTransform"))
            return std::nullopt;
    } else if (!_plain_samples(stream)) {
        return std::nullopt;
    }
    return p;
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
std::vector<Entry> _candidates(std::vector<QPDFPageObjectHelper>& pages, const std::vector<QPDFObjectHandle>& objects)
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
    const Placements placed = drawn_sizes(pages);
    std::vector<Entry> out;
    for (auto obj : objects) {
        auto drawn = placed.sizes.find(obj.getObjGen());
        if (drawn == placed.sizes.end() || mask_uses.count(obj.getObjGen()))
            continue;
        std::optional<Entry> p = _picture(obj);
        if (!p)
            continue;
        p->info.inch_w = drawn->second.w;
        p->info.inch_h = drawn->second.h;
        p->info.page = placed.page.count(obj.getObjGen()) ? placed.page.at(obj.getObjGen()) : 0;
        p->info.stored = _raw_size(obj);
        QPDFObjectHandle mask = obj.getDict().getKey("/SMask");
        if (mask.isStream() && mask.isIndirect() && mask_uses[mask.getObjGen()] == 1 && _plain_samples(mask, 1)
            && _components(mask.getDict().getKey("/ColorSpace")) == 1) {
            p->mask = mask;
            p->info.has_mask = true;
            p->info.mask_w = int(mask.getDict().getKey("/Width").getIntValue());
            p->info.mask_h = int(mask.getDict().getKey("/Height").getIntValue());
            p->info.mask_stored = _raw_size(mask);
        }
        out.push_back(*p);
    }
    return out;
}

}  // namespace

struct PdfOptimiser::Impl
{
    BestFlate best_flate;
    fs::path path;
    std::unique_ptr<QPDF> pdf;
    std::vector<QPDFObjectHandle> objects;
    std::vector<Entry> entries;
    std::vector<DocumentPicture> pictures;
    std::set<QPDFObjGen> replaced;
    bool without_password = false;
};

PdfOptimiser::PdfOptimiser(const fs::path& path, const QString& password, const Progress* progress)
    : d(std::make_unique<Impl>())
{
    d->path = path;
    d->pdf = open_pdf(path, password, progress, &d->without_password);
    try {
        QPDF& pdf = *d->pdf;
        // A signature covers the file's bytes as they were: the smaller
        // copy carries none, as the page operations' outputs (the look of
        // a signed field stays on its page). First, so that what it drew
        // is stored as the rest is.
        if (holds_signature(pdf))
            unsign(pdf);
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        // Objects nothing refers to are left out by the writer. Resources
        // that pages list but do not use are kept: qpdf's removal of them
        // parses every page's content, which costs seconds on a long
        // manual and saved at most a kilobyte on the manuals measured.
        d->objects = _store_once(pdf, _reachable(pdf, progress));
        if (progress && progress->stop_requested())
            throw Stopped();
        d->entries = _candidates(pages, d->objects);
        for (auto& e : d->entries) {
            // Every new version is made from the source's data, never from
            // an earlier one.
            e.source = e.stream.copyStream();
            if (e.mask.isInitialized())
                e.mask_source = e.mask.copyStream();
            d->pictures.push_back(e.info);
        }
    } catch (const Stopped&) {
        throw;
    } catch (...) {
        translate_pdf_error(path);
    }
}

PdfOptimiser::~PdfOptimiser() = default;

const std::vector<DocumentPicture>& PdfOptimiser::pictures() const
{
    return d->pictures;
}

std::optional<std::string> PdfOptimiser::picture_data(int i) const
{
    const Entry& e = d->entries.at(std::size_t(i));
    try {
        if (e.info.jpeg)
            return _raw(e.source);
        const std::size_t size = std::size_t(e.info.w) * std::size_t(e.info.h) * std::size_t(e.info.bands);
        auto data = _decoded(e.source, size);
        if (!data || data->size() != size)
            return std::nullopt;
        return data;
    } catch (const std::exception&) {
        return std::nullopt;  // unreadable: the picture stays as it is
    }
}

std::optional<std::string> PdfOptimiser::mask_data(int i) const
{
    const Entry& e = d->entries.at(std::size_t(i));
    if (!e.mask.isInitialized())
        return std::nullopt;
    const std::size_t size = std::size_t(e.info.mask_w) * std::size_t(e.info.mask_h);
    auto data = _decoded(e.mask_source, size);
    if (!data || data->size() != size)
        return std::nullopt;
    return data;
}

void PdfOptimiser::replace(int i, const StoredPicture& s)
{
    Entry& e = d->entries.at(std::size_t(i));
    try {
        QPDFObjectHandle dict = e.stream.getDict();
        e.stream.replaceStreamData(s.data, QPDFObjectHandle::newName(s.jpeg ? "/DCTDecode" : "/FlateDecode"),
                                   s.jpeg ? QPDFObjectHandle::newNull() : _predictor_parms(s.w, s.bands));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(s.w));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(s.h));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        dict.removeKey("/DL");
        d->replaced.insert(e.stream.getObjGen());
        if (e.mask.isInitialized())
            d->replaced.insert(e.mask.getObjGen());
        if (!s.mask.empty()) {
            QPDFObjectHandle mdict = e.mask.getDict();
            e.mask.replaceStreamData(s.mask, QPDFObjectHandle::newName("/FlateDecode"), _predictor_parms(s.mask_w, 1));
            mdict.replaceKey("/Width", QPDFObjectHandle::newInteger(s.mask_w));
            mdict.replaceKey("/Height", QPDFObjectHandle::newInteger(s.mask_h));
            mdict.removeKey("/DL");
        }
    } catch (...) {
        translate_pdf_error(d->path);
    }
}

void PdfOptimiser::recompress_rest()
{
    _recompress(d->objects, d->replaced);
}

bool PdfOptimiser::needed_password() const
{
    return d->pdf->isEncrypted() && !d->without_password;
}

fs::path PdfOptimiser::save(const fs::path& out, const std::function<void(const fs::path& tmp)>& check,
                            const QString& protect, const Progress* progress)
{
    return save_document(*d->pdf, d->path, out, check, protect, progress);
}

}  // namespace tovalin::core
