#include "core/image/own_bytes.h"

#include <QFile>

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

quint32 le32(std::string_view s, size_t at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + size_t(i)]);
    return v;
}

void put_le32(std::string& s, size_t at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// A JPEG without its EXIF, XMP, IPTC/Photoshop and comment segments, the
// entropy-coded data untouched. Only the segments that describe the pixels
// stay: JFIF (APP0), the colour profile (APP2 "ICC_PROFILE") and Adobe's
// colour transform (APP14). Empty when the header is not a plain sequence
// of segments.
std::string jpeg_without_metadata(std::string_view in)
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
        const bool app = marker >= 0xE0 && marker <= 0xEF;
        const bool keep = !(app || marker == 0xFE) || marker == 0xE0 || marker == 0xEE
            || (marker == 0xE2 && starts_with(in, at + 4, std::string_view("ICC_PROFILE\0", 12)));
        if (keep)
            out.append(in.substr(at, 2 + length));
        at += 2 + length;
    }
    return {};
}

// A PNG without its text chunks (tEXt, zTXt, iTXt; other programs keep
// whole EXIF and XMP blocks there) when `strip`, and never with an eXIf
// chunk. Empty when the chunks do not add up.
std::string png_without_metadata(std::string_view in, bool strip)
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
        const bool text = type == "tEXt" || type == "zTXt" || type == "iTXt";
        if (!(type == "eXIf" || (strip && text)))
            out.append(in.substr(at, size_t(12 + length)));
        at += size_t(12 + length);
        if (type == "IEND")
            return out;
    }
    return {};
}

// A still WebP without its EXIF and XMP chunks when `strip` (the extended
// header's flags and the RIFF size follow). Empty for an animation, whose
// other frames the new file would not have had, or when the chunks do not
// add up.
std::string webp_without_metadata(std::string_view in, bool strip)
{
    if (!starts_with(in, 0, "RIFF") || !starts_with(in, 8, "WEBP"))
        return {};
    std::string out(in.substr(0, 12));
    size_t at = 12;
    size_t flags_at = std::string::npos;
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
        if (!(strip && (type == "EXIF" || type == "XMP ")))
            out.append(in.substr(at, size_t(std::min<quint64>(8 + padded, in.size() - at))));
        at += size_t(8 + padded);
    }
    if (flags_at != std::string::npos && strip)
        out[flags_at] = char(out[flags_at] & ~0x0C);  // no EXIF, no XMP
    put_le32(out, 4, quint32(out.size() - 8));
    return out;
}

}  // namespace

std::string source_as_output(const fs::path& src, const QString& fmt, bool strip)
{
    const std::string bytes = [&] {
        std::ifstream in(src, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    if (fmt == QLatin1String("JPEG"))
        return strip ? jpeg_without_metadata(bytes) : bytes;
    if (fmt == QLatin1String("PNG"))
        return png_without_metadata(bytes, strip);
    if (fmt == QLatin1String("WEBP"))
        return webp_without_metadata(bytes, strip);
    return {};
}

bool may_keep_source(const Opened& opened, const QString& fmt, QSize target)
{
    if (opened.bmp || opened.format != fmt || target != opened.upright || opened.orientation != 1)
        return false;
    const vips::VImage& h = opened.image;
    if (h.format() != VIPS_FORMAT_UCHAR)
        return false;
    const int colour = h.bands() - (h.has_alpha() ? 1 : 0);
    return (colour == 3 && h.interpretation() == VIPS_INTERPRETATION_sRGB)
        || (colour == 1 && h.interpretation() == VIPS_INTERPRETATION_B_W);
}

}  // namespace tovalin::core
