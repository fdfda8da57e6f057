#pragma once

// Image fixtures shared by the tests and the fuzzing seeds, made in code.
// Include after <vips/vips8>, before any Qt header.

#include <vips/vips8>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fixtures {

using vips::VImage;

using Colour = std::vector<double>;
inline const Colour RED{220, 30, 30};
inline const Colour BLUE{30, 30, 220};

inline VImage solid(int w, int h, const Colour& colour)
{
    const auto space = colour.size() >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
    return VImage::black(w, h).new_from_image(colour).copy(VImage::option()->set("interpretation", space));
}

// Left half `a`, right half `b`: shows which way an image was turned.
inline VImage halves(int w, int h, const Colour& a, const Colour& b)
{
    if (w < 2)
        return solid(w, h, a);
    return solid(w / 2, h, a).join(solid(w - w / 2, h, b), VIPS_DIRECTION_HORIZONTAL);
}

inline void put_blob(VImage& img, const char* field, const std::string& bytes)
{
    vips_image_set_blob_copy(img.get_image(), field, bytes.data(), bytes.size());
}

inline void le16(std::string& s, int v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

inline void le32(std::string& s, int v)
{
    le16(s, v & 0xFFFF);
    le16(s, (v >> 16) & 0xFFFF);
}

inline void entry(std::string& s, int tag, int type, int count, int value)
{
    le16(s, tag);
    le16(s, type);
    le32(s, count);
    le32(s, value);
}

// An EXIF block as cameras write it: camera make, orientation and a GPS
// latitude, little-endian TIFF layout.
inline std::string exif_block(int orientation)
{
    enum { ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5 };
    std::string t = "II*";
    t += '\0';
    le32(t, 8);
    // IFD0 at 8: 3 entries; "Canon" at 50; GPS IFD at 56 (2 entries);
    // latitude rationals at 86.
    le16(t, 3);
    entry(t, 0x010F, ASCII, 6, 50);
    entry(t, 0x0112, SHORT, 1, orientation);
    entry(t, 0x8825, LONG, 1, 56);
    le32(t, 0);
    t += std::string("Canon\0", 6);
    le16(t, 2);
    entry(t, 0x0001, ASCII, 2, 'N');
    entry(t, 0x0002, RATIONAL, 3, 86);
    le32(t, 0);
    for (int v : {48, 51, 0}) {
        le32(t, v);
        le32(t, 1);
    }
    return std::string("Exif\0\0", 6) + t;
}

inline const std::string XMP = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
                        R"(<rdf:Description xmlns:exif="http://ns.adobe.com/exif/1.0/" exif:GPSLatitude="48,51.0N"/>)"
                        R"(</rdf:RDF></x:xmpmeta>)";

inline std::string iptc_block()
{
    const std::string record = std::string("\x1C\x02\x5A\x00\x05", 5) + "Paris";  // city
    std::string s = std::string("Photoshop 3.0\0", 14) + "8BIM" + std::string("\x04\x04\0\0", 4);
    s += char(0), s += char(0), s += char(0), s += char(record.size());
    s += record;
    if (s.size() % 2)
        s += '\0';
    return s;
}

// A photo with EXIF (camera, GPS, `orientation`), XMP with a GPS position
// and IPTC; 0 leaves the orientation tag out.
inline void write_photo(const std::filesystem::path& p, VImage img, int orientation = 1)
{
    img = img.copy();
    put_blob(img, VIPS_META_EXIF_NAME, exif_block(orientation));
    put_blob(img, VIPS_META_XMP_NAME, XMP);
    put_blob(img, VIPS_META_IPTC_NAME, iptc_block());
    img.jpegsave(p.string().c_str());
}

inline std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

// A multi-picture JPEG: an MPF index segment after the start marker, and the
// second picture appended.
inline std::string mpo_bytes(const VImage& first, const VImage& second)
{
    void* buf = nullptr;
    size_t len = 0;
    first.write_to_buffer(".jpg", &buf, &len);
    std::string a(static_cast<char*>(buf), len);
    g_free(buf);
    second.write_to_buffer(".jpg", &buf, &len);
    std::string b(static_cast<char*>(buf), len);
    g_free(buf);
    std::string mpf = std::string("MPF\0", 4) + std::string("MM\0*\0\0\0\x08\0\0", 10);
    std::string app2 = "\xFF\xE2";
    app2 += char((mpf.size() + 2) >> 8);
    app2 += char((mpf.size() + 2) & 0xFF);
    return a.substr(0, 2) + app2 + mpf + a.substr(2) + b;
}

}  // namespace fixtures
