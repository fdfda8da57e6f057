/*
 * Edits picture metadata as raw bytes, without decoding a pixel. Exif blocks and XMP packets lose
 * their location data or have their orientation set, and encoded WebP, PNG and JPEG XL data is
 * copied piece by piece into a new string with its metadata in order. The Exif functions patch
 * through Tiff, which hides the byte order; the container functions write through chunk, box or
 * whole-chunk copies. Input that cannot be parsed mostly yields an empty string, so a caller has
 * to check for that; exif_with_orientation returns its input unchanged instead. No call depends on
 * an earlier one.
 */
#include "core/image/metadata.h"

#include "core/image/byte_order.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tovalin::core {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    // Taken as unsigned char because std::tolower is undefined for negative values, which bytes
    // above 127 are where char is signed.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// A TIFF structure's integers, in its own byte order, bounds-checked.
class Tiff
{
public:
    // Holds a reference, so edits land in the caller's string, which must outlive this object.
    // `base` is where the TIFF header starts; offsets passed to the other methods count from
    // there.
    explicit Tiff(std::string& bytes, size_t base) : b_(bytes), base_(base)
    {
        ok_ = b_.size() >= base_ + 8 && ((b_[base_] == 'I' && b_[base_ + 1] == 'I') || (b_[base_] == 'M' && b_[base_ + 1] == 'M'));
        // Set before the next line, since u16 already needs the byte order to read the magic
        // number 42. That read happens only when the size check above has passed.
        little_ = ok_ && b_[base_] == 'I';
        ok_ = ok_ && u16(2) == 42;
    }
    bool ok() const { return ok_; }
    // The reads and writes below do not check bounds themselves, so a caller asks here first. The
    // sum is 64-bit: a 32-bit offset from the file plus a length cannot wrap round to a small
    // number.
    bool fits(quint64 at, quint64 length) const { return base_ + at + length <= b_.size(); }
    quint32 u16(quint64 at) const
    {
        const auto* p = reinterpret_cast<const unsigned char*>(b_.data() + base_ + at);
        return little_ ? quint32(p[0] | (p[1] << 8)) : quint32((p[0] << 8) | p[1]);
    }
    quint32 u32(quint64 at) const
    {
        return little_ ? (u16(at) | (u16(at + 2) << 16)) : ((u16(at) << 16) | u16(at + 2));
    }
    void put16(quint64 at, quint32 v)
    {
        char* p = b_.data() + base_ + at;
        p[little_ ? 0 : 1] = char(v & 0xFF);
        p[little_ ? 1 : 0] = char((v >> 8) & 0xFF);
    }
    void put32(quint64 at, quint32 v)
    {
        // The low half goes first in little-endian order and last in big-endian; put16 then orders
        // the bytes within each half.
        put16(at + (little_ ? 0 : 2), v & 0xFFFF);
        put16(at + (little_ ? 2 : 0), v >> 16);
    }
    void zero(quint64 at, quint64 length) { std::fill_n(b_.begin() + qsizetype(base_ + at), length, '\0'); }

private:
    std::string& b_;
    size_t base_;
    bool ok_ = false;
    bool little_ = true;
};

quint64 type_size(quint32 type)
{
    // Bytes per value, indexed by the TIFF type number. A rational (5) takes 8, so a latitude of
    // three rationals takes 24. An unknown type gives 0, which makes the caller's total 0 and
    // leaves the bytes its entry points to untouched.
    static constexpr std::array<quint64, 13> sizes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < sizes.size() ? sizes[type] : 0;
}

// The tag whose value is the offset of the GPS directory.
constexpr quint32 GPS_POINTER = 0x8825;

}  // namespace

bool names_a_place(std::string_view name)
{
    const std::string n = lower(name);
    // These count anywhere in the name, so "GPSLatitude" and "LocationShown" match.
    for (const char* part : {"gps", "latitude", "longitude", "altitude", "location"})
        if (n.find(part) != std::string::npos)
            return true;
    // These must be the whole name, since as fragments they would hit unrelated words: "capacity"
    // contains "city" and "statement" contains "state".
    for (const char* whole : {"city", "state", "province", "provincestate", "country", "countryname", "countrycode",
                              "sublocation", "worldregion"})
        if (n == whole)
            return true;
    return false;
}

std::string exif_without_location(std::string_view exif)
{
    std::string out(exif);
    // The length is given because the prefix ends in two NULs, at which a plain literal would be
    // cut short.
    const size_t base = exif.starts_with(std::string_view("Exif\0\0", 6)) ? 6 : 0;
    Tiff t(out, base);
    if (!t.ok())
        return {};
    const quint64 ifd0 = t.u32(4);
    if (!t.fits(ifd0, 2))
        return {};
    const quint32 n = t.u16(ifd0);
    // A directory is a 2-byte count, 12 bytes an entry, then the 4-byte offset of the next
    // directory. All of it must fit, as the removal below moves that last offset too.
    if (!t.fits(ifd0 + 2, quint64(n) * 12 + 4))
        return {};
    for (quint32 i = 0; i < n; ++i) {
        const quint64 entry = ifd0 + 2 + quint64(i) * 12;
        if (t.u16(entry) != GPS_POINTER)
            continue;
        // Read before the entries move, which overwrites this one.
        const quint64 gps = t.u32(entry + 8);
        // The directory loses the entry: those after it move up, then the
        // offset of the next directory; the freed bytes become zeros.
        const quint64 end = ifd0 + 2 + quint64(n) * 12 + 4;
        // With 3 entries in a directory at 8, entries start at 10, 22 and 34 and `end` is 50.
        // Dropping the second moves bytes 34-49 to 22, the next-directory offset lands at 34, and
        // 38-49 are zeroed. The block keeps its length, so offsets stored elsewhere stay valid.
        std::copy(out.begin() + qsizetype(base + entry + 12), out.begin() + qsizetype(base + end),
                  out.begin() + qsizetype(base + entry));
        t.zero(end - 12, 12);
        t.put16(ifd0, n - 1);
        // The GPS directory and its values, wherever they lie.
        if (t.fits(gps, 2)) {
            const quint32 m = t.u16(gps);
            if (t.fits(gps + 2, quint64(m) * 12 + 4)) {
                for (quint32 k = 0; k < m; ++k) {
                    const quint64 e = gps + 2 + quint64(k) * 12;
                    const quint64 length = type_size(t.u16(e + 2)) * t.u32(e + 4);
                    // Values of up to 4 bytes sit in the entry itself and go with the directory;
                    // longer ones lie at the offset the entry holds.
                    if (length > 4 && t.fits(t.u32(e + 8), length))
                        t.zero(t.u32(e + 8), length);
                }
                // Cleared after the loop, which still reads the entries to find their values.
                t.zero(gps, 2 + quint64(m) * 12 + 4);
            }
        }
        return out;
    }
    return out;
}

std::string exif_with_orientation(std::string_view exif, int orientation)
{
    std::string out(exif);
    Tiff t(out, exif.starts_with(std::string_view("Exif\0\0", 6)) ? 6 : 0);
    if (!t.ok())
        return out;
    const quint64 ifd0 = t.u32(4);
    if (!t.fits(ifd0, 2) || !t.fits(ifd0 + 2, quint64(t.u16(ifd0)) * 12))
        return out;
    for (quint32 i = 0, n = t.u16(ifd0); i < n; ++i) {
        const quint64 entry = ifd0 + 2 + quint64(i) * 12;
        // Only an existing orientation of type SHORT is changed; none is added. A SHORT fills the
        // first two bytes of the 4-byte value field in either byte order, hence entry + 8.
        if (t.u16(entry) == 0x0112 && t.u16(entry + 2) == 3)
            t.put16(entry + 8, quint32(orientation));
    }
    return out;
}

std::string exif_orientation_only(int orientation, bool prefixed)
{
    std::string t = prefixed ? std::string("Exif\0\0", 6) : std::string();
    const size_t base = t.size();
    t += std::string("II*\0\x08\0\0\0", 8);
    // Header 8, entry count 2, one entry 12, next-directory offset 4: 26 bytes after the prefix.
    // The last four stay zero, meaning no further directory.
    t.resize(base + 8 + 2 + 12 + 4, '\0');
    Tiff tiff(t, base);
    tiff.put16(8, 1);
    tiff.put16(10, 0x0112);  // Orientation
    tiff.put16(12, 3);       // SHORT
    tiff.put32(14, 1);
    tiff.put16(18, quint32(orientation));
    return t;
}

std::string xmp_without_location(std::string_view xmp)
{
    // Writers pad the packet, some with NUL bytes, which XML does not allow.
    while (!xmp.empty() && (xmp.back() == '\0' || std::isspace(static_cast<unsigned char>(xmp.back()))))
        xmp.remove_suffix(1);
    // The reader uses the caller's bytes without copying them, so they must stay alive until
    // parsing ends.
    QXmlStreamReader in(QByteArray::fromRawData(xmp.data(), qsizetype(xmp.size())));
    // XMP names its namespaces once and its properties by prefix; the
    // names are copied as written, without namespace processing.
    in.setNamespaceProcessing(false);
    QByteArray bytes;
    QXmlStreamWriter out(&bytes);
    out.setAutoFormatting(false);
    int skipping = 0;  // depth inside a dropped property
    while (!in.atEnd()) {
        const auto token = in.readNext();
        if (skipping > 0) {
            if (token == QXmlStreamReader::StartElement)
                ++skipping;
            else if (token == QXmlStreamReader::EndElement)
                --skipping;
            continue;
        }
        switch (token) {
        case QXmlStreamReader::StartElement: {
            // Without namespace processing the prefix is part of the name, so only what follows
            // the last colon is judged.
            if (names_a_place(in.name().toString().section(u':', -1).toStdString())) {
                // Counts the dropped element itself. Nested starts and ends balance out, and its
                // own end tag brings the count back to 0 without being written.
                skipping = 1;
                break;
            }
            out.writeStartElement(in.qualifiedName().toString());
            for (const QXmlStreamAttribute& a : in.attributes()) {
                const QString name = a.qualifiedName().toString();
                // Namespace declarations stay whatever their prefix is called: dropping
                // xmlns:location would leave that prefix undeclared wherever it is still used.
                if (name.startsWith(QLatin1String("xmlns")) || !names_a_place(name.section(u':', -1).toStdString()))
                    out.writeAttribute(name, a.value().toString());
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            out.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            out.writeCharacters(in.text().toString());
            break;
        case QXmlStreamReader::ProcessingInstruction:
            out.writeProcessingInstruction(in.processingInstructionTarget().toString(),
                                           in.processingInstructionData().toString());
            break;
        case QXmlStreamReader::Comment:
            out.writeComment(in.text().toString());
            break;
        default:
            break;
        }
    }
    // An error part way gives nothing rather than a truncated packet.
    if (in.hasError())
        return {};
    return bytes.toStdString();
}

namespace {

using byte_order::le32;
using byte_order::put_le32;

void chunk(std::string& out, std::string_view type, std::string_view data)
{
    out += type;
    out += std::string(4, '\0');
    // The length leaves out the padding byte that keeps chunks at even offsets: 5 bytes of data
    // are recorded as 5 but take 14 with header and padding.
    put_le32(out, out.size() - 4, quint32(data.size()));
    out += data;
    if (data.size() & 1)
        out += '\0';
}

void box(std::string& out, std::string_view type, std::string_view data)
{
    // Unlike a RIFF chunk's length, a box's size is big-endian and includes its own 8-byte header:
    // 100 bytes of data give 108.
    const quint32 size = quint32(8 + data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((size >> shift) & 0xFF);
    out += type;
    out += data;
}

}  // namespace

std::string tidy_webp(std::string_view in, bool exif)
{
    if (in.size() < 12 || in.substr(0, 4) != "RIFF" || in.substr(8, 4) != "WEBP")
        return {};
    std::string out(in.substr(0, 12));
    size_t at = 12;
    size_t flags_at = std::string::npos;
    bool has_exif = false;
    while (at + 8 <= in.size()) {
        const quint64 length = le32(in, at + 4);
        if (at + 8 + length > in.size())
            return {};
        const std::string_view type = in.substr(at, 4);
        std::string_view data = in.substr(at + 8, size_t(length));
        // Where the flags byte will land in `out`: past the 8-byte header of the chunk about to be
        // appended. It is patched after the loop, once it is known whether an EXIF chunk was kept.
        if (type == "VP8X")
            flags_at = out.size() + 8;
        if (type == "EXIF") {
            if (!exif) {
                at += 8 + size_t(length + (length & 1));
                continue;
            }
            if (data.starts_with(std::string_view("Exif\0\0", 6)))
                data.remove_prefix(6);
            has_exif = true;
        }
        chunk(out, type, data);
        at += 8 + size_t(length + (length & 1));
    }
    // Bit 0x08 announces an EXIF chunk and has to agree with what was written. The size test
    // covers a VP8X chunk without data at the very end.
    if (flags_at != std::string::npos && flags_at < out.size())
        out[flags_at] = char(has_exif ? (out[flags_at] | 0x08) : (out[flags_at] & ~0x08));
    // Dropped chunks and prefixes change the total, so the RIFF size is rewritten; it leaves out
    // the first 8 bytes.
    put_le32(out, 4, quint32(out.size() - 8));
    return out;
}

// The CRC that PNG stores after each chunk, taken over type and data but not the length. For the
// four bytes "IEND" it is 0xAE426082.
quint32 crc32(std::string_view data)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (const char ch : data)
        c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Moves metadata chunks found after the pixels to just before the first IDAT: IHDR, IDAT, tEXt,
// IEND becomes IHDR, tEXt, IDAT, IEND. Other chunks keep their order.
std::string png_metadata_first(std::string_view in)
{
    static constexpr std::string_view signature("\x89PNG\r\n\x1A\n", 8);
    if (!in.starts_with(signature))
        return {};
    std::string before, moved, after;
    bool data_seen = false;
    bool exif_seen = false;
    size_t at = signature.size();
    // A chunk takes at least 12 bytes: length, type and CRC.
    while (at + 12 <= in.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(in.data() + at);
        const quint64 length = (quint64(p[0]) << 24) | (quint64(p[1]) << 16) | (quint64(p[2]) << 8) | quint64(p[3]);
        if (at + 12 + length > in.size())
            return {};
        const std::string_view type = in.substr(at + 4, 4);
        const std::string_view whole = in.substr(at, size_t(12 + length));
        at += size_t(12 + length);
        const bool metadata = type == "eXIf" || type == "tEXt" || type == "zTXt" || type == "iTXt";
        // Set before the destination is chosen, so that the first IDAT already goes to `after`.
        if (type == "IDAT")
            data_seen = true;
        // libvips writes the eXIf chunk twice, before and after the pixels;
        // a file holds one.
        if (type == "eXIf" && std::exchange(exif_seen, true))
            continue;
        std::string& to = metadata && data_seen ? moved : data_seen ? after : before;
        const std::string_view data = whole.substr(8, size_t(length));
        if (type == "eXIf" && data.starts_with(std::string_view("Exif\0\0", 6))) {
            // Without the prefix both length and CRC change, so the chunk is built anew. `body`
            // includes the type because the CRC covers it; the length does not count it, hence the
            // minus 4.
            const std::string body = "eXIf" + std::string(data.substr(6));
            const quint32 size = quint32(body.size() - 4);
            const quint32 crc = crc32(body);
            for (int shift = 24; shift >= 0; shift -= 8)
                to += char((size >> shift) & 0xFF);
            to += body;
            for (int shift = 24; shift >= 0; shift -= 8)
                to += char((crc >> shift) & 0xFF);
            continue;
        }
        to += whole;
        // Success is only here: bytes after IEND are dropped, and data that ends without it gives
        // an empty string.
        if (type == "IEND")
            return std::string(signature) + before + moved + after;
    }
    return {};
}

std::string jxl_with_metadata(std::string_view codestream, std::string_view exif, std::string_view xmp)
{
    // Already a container (an encoder that wrote boxes of its own): kept
    // as it is rather than nested, which no decoder reads.
    if ((exif.empty() && xmp.empty()) || codestream.starts_with(std::string_view("\0\0\0\x0CJXL ", 8)))
        return std::string(codestream);
    std::string out;
    box(out, "JXL ", std::string_view("\x0D\x0A\x87\x0A", 4));
    box(out, "ftyp", std::string_view("jxl \0\0\0\0jxl ", 12));
    if (!exif.empty()) {
        if (exif.starts_with(std::string_view("Exif\0\0", 6)))
            exif.remove_prefix(6);
        // The box starts with the offset of the TIFF header within it.
        box(out, "Exif", std::string(4, '\0') + std::string(exif));
    }
    if (!xmp.empty())
        box(out, "xml ", xmp);
    box(out, "jxlc", codestream);
    return out;
}

}  // namespace tovalin::core
