#include "core/image/own_bytes.h"

#include "core/image/byte_order.h"
#include "core/image/metadata.h"

#include <QFile>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace tovalin::core {

namespace {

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

using byte_order::le32;
using byte_order::put_le32;

void put_be16(std::string& s, int v)
{
    s += char((v >> 8) & 0xFF);
    s += char(v & 0xFF);
}

// A JPEG marker segment holding `data` (at most 65533 bytes); empty when it
// does not fit in one.
std::string segment(int marker, std::string_view data)
{
    if (data.size() > 65533)
        return {};
    std::string out = "\xFF";
    out += char(marker);
    put_be16(out, int(data.size() + 2));
    out += data;
    return out;
}

constexpr std::string_view EXIF_ID("Exif\0\0", 6);
constexpr std::string_view XMP_ID("http://ns.adobe.com/xap/1.0/\0", 29);

// A JPEG with the metadata choice applied to its segments, the
// entropy-coded data untouched. Removing all keeps only the segments that
// describe the pixels: JFIF (APP0), the colour profile (APP2
// "ICC_PROFILE") and Adobe's colour transform (APP14), and an EXIF block
// with the orientation tag alone when `orientation` is not 1. Removing the
// place takes the GPS directory out of EXIF and the place out of XMP, and
// drops extended XMP and IPTC (APP13). Empty when the header is not a plain
// sequence of segments.
std::string jpeg_with_metadata(std::string_view in, Metadata metadata, int orientation)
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
        const std::string_view whole = in.substr(at, 2 + length);
        const std::string_view data = in.substr(at + 4, length - 2);
        at += 2 + length;
        if (metadata == Metadata::keep) {
            out.append(whole);
            continue;
        }
        const bool exif = marker == 0xE1 && data.starts_with(EXIF_ID);
        if (exif) {
            std::string block = metadata == Metadata::location ? exif_without_location(data) : std::string();
            if (block.empty() && orientation != 1)
                block = exif_orientation_only(orientation, true);
            if (!block.empty())
                out += segment(marker, block);
            continue;
        }
        if (metadata == Metadata::location) {
            if (marker == 0xE1 && data.starts_with(XMP_ID)) {
                const std::string xmp = xmp_without_location(data.substr(XMP_ID.size()));
                if (!xmp.empty())
                    out += segment(marker, std::string(XMP_ID) + xmp);
                continue;
            }
            // Extended XMP (its other APP1 segments) and IPTC.
            if (marker == 0xE1 || marker == 0xED)
                continue;
            out.append(whole);
            continue;
        }
        const bool app = marker >= 0xE0 && marker <= 0xEF;
        const bool keep = !(app || marker == 0xFE) || marker == 0xE0 || marker == 0xEE
            || (marker == 0xE2 && starts_with(data, 0, std::string_view("ICC_PROFILE\0", 12)));
        if (keep)
            out.append(whole);
    }
    return {};
}

void put_be32(std::string& s, quint32 v)
{
    put_be16(s, int(v >> 16));
    put_be16(s, int(v & 0xFFFF));
}

// A PNG with the metadata choice applied: removing all drops the eXIf
// chunk and every text chunk (other programs keep whole EXIF and XMP blocks
// there); removing the place takes the GPS directory out of eXIf and drops
// the texts that hold raw profiles, XMP or a place's name. Empty when the
// chunks do not add up.
std::string png_with_metadata(std::string_view in, Metadata metadata)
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
        const std::string_view data = in.substr(at + 8, size_t(length));
        const std::string_view whole = in.substr(at, size_t(12 + length));
        at += size_t(12 + length);
        const bool text = type == "tEXt" || type == "zTXt" || type == "iTXt";
        if (metadata == Metadata::keep || !(text || type == "eXIf")) {
            out.append(whole);
        } else if (metadata == Metadata::location && type == "eXIf") {
            const std::string exif = exif_without_location(data);
            if (!exif.empty()) {
                put_be32(out, quint32(exif.size()));
                const std::string body = "eXIf" + exif;
                out += body;
                put_be32(out, crc32(body));
            }
        } else if (metadata == Metadata::location && text) {
            const std::string_view key = data.substr(0, data.find('\0'));
            if (!(key.starts_with("Raw profile") || key == "XML:com.adobe.xmp" || names_a_place(key)))
                out.append(whole);
        }
        if (type == "IEND")
            return out;
    }
    return {};
}

// A still WebP with the metadata choice applied to its EXIF and XMP chunks
// (the extended header's flags and the RIFF size follow). Empty for an
// animation, whose other frames the new file would not have had, or when
// the chunks do not add up.
std::string webp_with_metadata(std::string_view in, Metadata metadata)
{
    if (!starts_with(in, 0, "RIFF") || !starts_with(in, 8, "WEBP"))
        return {};
    std::string out(in.substr(0, 12));
    size_t at = 12;
    size_t flags_at = std::string::npos;
    bool exif = false, xmp = false;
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
        std::string_view data = in.substr(at + 8, size_t(length));
        at += size_t(8 + padded);
        std::string edited;
        if (type == "EXIF" || type == "XMP ") {
            if (metadata == Metadata::remove)
                continue;
            if (metadata == Metadata::location) {
                edited = type == "EXIF" ? exif_without_location(data) : xmp_without_location(data);
                if (edited.empty())
                    continue;
                data = edited;
            }
            (type == "EXIF" ? exif : xmp) = true;
        }
        out += type;
        const size_t size_at = out.size();
        out += std::string(4, '\0');
        put_le32(out, size_at, quint32(data.size()));
        out += data;
        if (data.size() & 1)
            out += '\0';
    }
    if (flags_at != std::string::npos)
        out[flags_at] = char((out[flags_at] & ~0x0C) | (exif ? 0x08 : 0) | (xmp ? 0x04 : 0));
    put_le32(out, 4, quint32(out.size() - 8));
    return out;
}

}  // namespace

std::string source_as_output(const fs::path& src, const QString& fmt, Metadata metadata, int orientation)
{
    const std::string bytes = [&] {
        std::ifstream in(src, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    if (fmt == QLatin1String("JPEG"))
        return jpeg_with_metadata(bytes, metadata, orientation);
    if (orientation != 1)
        return {};
    if (fmt == QLatin1String("PNG"))
        return png_with_metadata(bytes, metadata);
    if (fmt == QLatin1String("WEBP"))
        return webp_with_metadata(bytes, metadata);
    return {};
}

bool may_keep_source(const Opened& opened, const QString& fmt, QSize target)
{
    // A JPEG turned by its orientation tag keeps the tag instead of being
    // turned; any other turned picture would need its pixels turned.
    const bool turned = opened.orientation != 1 && fmt != QLatin1String("JPEG");
    if (opened.bmp || opened.format != fmt || target != opened.upright || turned)
        return false;
    const vips::VImage& h = opened.image;
    if (h.format() != VIPS_FORMAT_UCHAR)
        return false;
    const int colour = h.bands() - (h.has_alpha() ? 1 : 0);
    return (colour == 3 && h.interpretation() == VIPS_INTERPRETATION_sRGB)
        || (colour == 1 && h.interpretation() == VIPS_INTERPRETATION_B_W);
}

}  // namespace tovalin::core
