#pragma once

// A corpus of hostile and unusual files, as users find them anywhere, made
// in code: damaged and cut-short files, decompression bombs, every EXIF
// orientation, odd pixel modes, and PDFs with every kind of damage and
// encryption. The regression test checks each against its expected outcome;
// the fuzzing seeds start from the small ones.
// Include after <vips/vips8>, before any Qt header.

#include "fixtures.h"
#include "image_fixtures.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <QImage>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <zlib.h>

namespace corpus {

namespace fs = std::filesystem;
using fixtures::Colour;
using fixtures::spit;
using fixtures::slurp;
using vips::VImage;

inline std::string utf8(const fs::path& p)
{
    const auto s = p.u8string();  // std::u8string since C++20
    return std::string(s.begin(), s.end());
}

inline std::string encoded(const VImage& img, const char* suffix)
{
    void* buf = nullptr;
    size_t len = 0;
    img.write_to_buffer(suffix, &buf, &len);
    std::string bytes(static_cast<char*>(buf), len);
    g_free(buf);
    return bytes;
}

// A small picture with detail in it: two halves of different colours and a
// soft gradient, so that orientation and colour mistakes show.
inline VImage picture(int w, int h)
{
    const VImage ramp = VImage::xyz(w, h)[0] * (255.0 / std::max(1, w));
    return fixtures::halves(w, h, fixtures::RED, fixtures::BLUE) * 0.7 + ramp * 0.3;
}

inline VImage as_uchar(const VImage& img, VipsInterpretation space = VIPS_INTERPRETATION_sRGB)
{
    return img.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", space));
}

// --- PNG chunks, written by hand for the cases no encoder makes -------------

inline void be32(std::string& s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s += char((v >> shift) & 0xFF);
}

inline std::string png_chunk(const char* type, const std::string& data)
{
    std::string s;
    be32(s, uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    s += body;
    be32(s, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    return s;
}

// A PNG whose header declares w × h RGB pixels while its data holds only a
// few rows of zeros: a decompression bomb's header at no cost.
inline std::string png_declaring(uint32_t w, uint32_t h)
{
    std::string ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    const std::string rows(4096, '\0');
    uLongf len = compressBound(uLong(rows.size()));
    std::string z(len, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(rows.data()), uLong(rows.size()));
    z.resize(len);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", z) + png_chunk("IEND", {});
}

// A PNG with an eXIf chunk (EXIF orientation carried by PNG itself).
inline std::string png_with_orientation(const VImage& img, int orientation)
{
    const std::string png = encoded(img, ".png");
    const std::string exif = fixtures::exif_block(orientation).substr(6);  // the chunk holds no "Exif\0\0"
    const size_t after_ihdr = 8 + 8 + 13 + 4;
    return png.substr(0, after_ihdr) + png_chunk("eXIf", exif) + png.substr(after_ihdr);
}

// A JPEG whose frame header declares w × h pixels, followed by a few bytes
// of image data.
inline std::string jpeg_declaring(int w, int h)
{
    std::string jpg = encoded(as_uchar(picture(16, 16)), ".jpg");
    const size_t sof = jpg.find("\xFF\xC0");
    jpg[sof + 5] = char(h >> 8), jpg[sof + 6] = char(h & 0xFF);
    jpg[sof + 7] = char(w >> 8), jpg[sof + 8] = char(w & 0xFF);
    const size_t sos = jpg.find("\xFF\xDA");
    const size_t length = (size_t(uint8_t(jpg[sos + 2])) << 8) | uint8_t(jpg[sos + 3]);
    return jpg.substr(0, sos + 2 + length + 16);
}

// A GIF whose screen and frame declare 65535 × 65535 pixels.
// An animated WebP of 90 bytes: one 1 × 1 frame on a canvas of the format's
// largest size, 16383 × 16383, which the decoder fills whole (1 GiB).
inline std::string webp_canvas_max()
{
    // The 1 × 1 lossless frame: its VP8L chunk, padding included.
    const unsigned char frame[] = {'V', 'P', '8', 'L', 13, 0, 0, 0, 0x2f, 0, 0, 0, 0x10, 0x07, 0x10, 0x11,
                                   0x11, 0x88, 0x88, 0xfe, 0x07, 0};
    const auto u24 = [](unsigned v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff)}; };
    const auto chunk = [](const char* tag, const std::string& data) {
        const auto n = unsigned(data.size());
        return std::string(tag, 4) + std::string{char(n & 0xff), char((n >> 8) & 0xff), char((n >> 16) & 0xff), char(n >> 24)}
            + data + (n % 2 ? std::string(1, '\0') : std::string());
    };
    const std::string body = "WEBP" + chunk("VP8X", std::string{0x12, 0, 0, 0} + u24(16382) + u24(16382))
        + chunk("ANIM", std::string(6, '\0'))
        + chunk("ANMF", u24(0) + u24(0) + u24(0) + u24(0) + u24(100) + std::string(1, '\0')
                            + std::string(reinterpret_cast<const char*>(frame), sizeof frame));
    const auto n = unsigned(body.size());
    return "RIFF" + std::string{char(n & 0xff), char((n >> 8) & 0xff), char((n >> 16) & 0xff), char(n >> 24)} + body;
}

inline std::string gif_declaring_max()
{
    std::string gif = encoded(as_uchar(picture(8, 8)), ".gif");
    const size_t frame = gif.find(',');  // image descriptor
    for (size_t at : {size_t(6), size_t(8), frame + 5, frame + 7})
        gif[at] = '\xFF', gif[at + 1] = '\xFF';
    return gif;
}

// A GIF of a 40 × 30 screen whose frame lies 21600 pixels to the right and
// 11590 down: the screen grows to hold it, 251 megapixels from a few bytes.
inline std::string gif_frame_far_away()
{
    std::string gif = encoded(as_uchar(picture(40, 30)), ".gif");
    const size_t frame = gif.find(',');  // image descriptor: left, top, width, height
    gif[frame + 1] = char(21600 & 0xFF), gif[frame + 2] = char(21600 >> 8);
    gif[frame + 3] = char(11590 & 0xFF), gif[frame + 4] = char(11590 >> 8);
    return gif;
}

// A 32-bit BMP (BI_RGB) whose fourth byte is padding, not alpha: garbage
// that must not become transparency.
inline std::string bmp32_padding(int w, int h)
{
    std::string s = "BM";
    const int pixels = w * h * 4;
    auto le = [&s](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s += char((v >> (8 * i)) & 0xFF);
    };
    le(14 + 40 + pixels, 4);
    le(0, 4);
    le(14 + 40, 4);
    le(40, 4);
    le(w, 4);
    le(h, 4);
    le(1, 2);
    le(32, 2);
    le(0, 4);  // BI_RGB
    le(pixels, 4);
    le(2835, 4);
    le(2835, 4);
    le(0, 4);
    le(0, 4);
    for (int i = 0; i < w * h; ++i) {
        s += char(200);  // blue, green, red, then padding that varies
        s += char(100);
        s += char(50);
        s += char(i % 7 == 0 ? 0 : 17 * (i % 15));
    }
    return s;
}

// The frames stacked as one multi-page image, encoded as `suffix`; a delay
// makes it an animation.
inline std::string pages(const std::vector<VImage>& frames, const char* suffix, bool animated)
{
    VImage strip = VImage::arrayjoin(frames, VImage::option()->set("across", 1));
    strip.set("page-height", frames.front().height());
    if (animated) {
        strip.set("delay", std::vector<int>(frames.size(), 100));
        strip.set("loop", 0);
    }
    return encoded(strip, suffix);
}

inline std::string animated_gif()
{
    std::vector<VImage> frames;
    for (const Colour& c : {fixtures::RED, fixtures::BLUE, Colour{30, 200, 30}})
        frames.push_back(as_uchar(fixtures::solid(40, 30, c)));
    return pages(frames, ".gif", true);
}

inline std::string animated_webp()
{
    std::vector<VImage> frames;
    for (const Colour& c : {fixtures::RED, fixtures::BLUE})
        frames.push_back(as_uchar(fixtures::solid(40, 30, c)));
    return pages(frames, ".webp", true);
}

inline std::string multipage_tiff()
{
    return pages({as_uchar(picture(40, 30)), as_uchar(fixtures::solid(40, 30, fixtures::BLUE))}, ".tif", false);
}

inline VImage with_orientation(VImage img, int orientation)
{
    img = img.copy();
    fixtures::put_blob(img, VIPS_META_EXIF_NAME, fixtures::exif_block(orientation));
    img.set(VIPS_META_ORIENTATION, orientation);
    return img;
}

// A JPEG 12288 × 8192 (100.7 megapixels) with a camera's EXIF block, turned
// by its orientation tag as phones do: the size of a real high-end photo.
inline void write_big_photo(const fs::path& p)
{
    const int w = 12288;
    const int h = 8192;
    VImage light = (VImage::xyz(w, h)[0] * (200.0 / w) + VImage::xyz(w, h)[1] * (50.0 / h));
    VImage img = as_uchar(light.bandjoin({light * 0.8, light * 0.6}));
    img = with_orientation(img, 6);
    img.jpegsave(utf8(p).c_str(), VImage::option()->set("Q", 85));
}

// Writes the image corpus into `dir`; `big` adds the 100-megapixel photo.
inline void write_images(const fs::path& dir, bool big)
{
    fs::create_directories(dir);
    const VImage pic = as_uchar(picture(64, 48));
    const std::string jpg = encoded(pic, ".jpg");
    const std::string png = encoded(pic, ".png");
    const std::string webp = encoded(pic, ".webp");
    const std::string tif = encoded(pic, ".tif");
    const std::string gif = encoded(pic, ".gif");

    spit(dir / "plain.jpg", jpg);
    spit(dir / "truncated.jpg", jpg.substr(0, jpg.size() / 2));
    spit(dir / "truncated.png", png.substr(0, png.size() / 2));
    spit(dir / "truncated.webp", webp.substr(0, webp.size() / 2));
    spit(dir / "truncated.tif", tif.substr(0, tif.size() / 2));
    spit(dir / "truncated.gif", gif.substr(0, gif.size() / 2));
    spit(dir / "zero.jpg", "");
    spit(dir / "zero.png", "");
    spit(dir / "bomb.png", png_declaring(100000, 100000));
    spit(dir / "bomb.jpg", jpeg_declaring(65000, 65000));
    spit(dir / "bomb.gif", gif_declaring_max());
    spit(dir / "bomb_frame_offset.gif", gif_frame_far_away());
    spit(dir / "bomb.webp", webp_canvas_max());

    // CMYK as libjpeg stores it (Adobe, inverted); progressive coding.
    pic.icc_transform("cmyk", VImage::option()->set("input_profile", "srgb"))
        .jpegsave(utf8(dir / "cmyk.jpg").c_str());
    pic.jpegsave(utf8(dir / "progressive.jpg").c_str(), VImage::option()->set("interlace", true));
    (pic.cast(VIPS_FORMAT_USHORT) * 257)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
        .pngsave(utf8(dir / "deep.png").c_str());
    as_uchar(pic.colourspace(VIPS_INTERPRETATION_B_W).bandjoin(VImage::xyz(64, 48)[0] * 4), VIPS_INTERPRETATION_B_W)
        .pngsave(utf8(dir / "grey_alpha.png").c_str());
    as_uchar(pic.bandjoin(VImage::xyz(64, 48)[0] * 4))
        .pngsave(utf8(dir / "palette_alpha.png").c_str(), VImage::option()->set("palette", true));
    spit(dir / "animated.gif", animated_gif());
    spit(dir / "animated.webp", animated_webp());
    spit(dir / "multipage.tif", multipage_tiff());

    // The eight orientations and two invalid ones, on a 64 × 48 picture.
    for (int o : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9})
        spit(dir / ("orientation_" + std::to_string(o) + ".jpg"), encoded(with_orientation(pic, o), ".jpg"));
    // Orientation carried by the other formats' own EXIF blocks.
    spit(dir / "orientation_6.webp", encoded(with_orientation(pic, 6), ".webp"));
    spit(dir / "orientation_6.tif", encoded(with_orientation(pic, 6), ".tif"));
    spit(dir / "orientation_6.png", png_with_orientation(pic, 6));

    spit(dir / "bmp32_padding.bmp", bmp32_padding(64, 48));
    spit(dir / "mpo_named.jpg", fixtures::mpo_bytes(pic, as_uchar(fixtures::solid(64, 48, fixtures::BLUE))));
    spit(dir / "png_named.jpg", png);
    spit(dir / fs::path(u8"صورة العطلة ١.jpg"), jpg);
    spit(dir / "text_named.png", "this is not an image\n");

    // Phone formats: HEIC (HEVC) and AVIF (AV1), cut short, declaring a
    // 20000 x 20000 picture in its size box, named as a JPEG, and with a
    // depth map (an auxiliary image of the depth type).
    const std::string heic = encoded(pic, ".heic");
    spit(dir / "phone.heic", heic);
    spit(dir / "truncated.heic", heic.substr(0, heic.size() / 2));
    std::string bomb = heic;
    if (const size_t at = bomb.find("ispe"); at != std::string::npos)
        for (size_t i : {at + 8, at + 12})
            bomb.replace(i, 4, std::string("\0\0\x4E\x20", 4));
    spit(dir / "bomb.heic", bomb);
    spit(dir / "heic_named.jpg", heic);
    std::string depth = encoded(as_uchar(pic.bandjoin(VImage::xyz(64, 48)[0] * 4)), ".heic");
    const std::string alpha_type = "urn:mpeg:hevc:2015:auxid:1";
    if (const size_t at = depth.find(alpha_type); at != std::string::npos)
        depth[at + alpha_type.size() - 1] = '2';
    spit(dir / "depth.heic", depth);
    pic.heifsave(utf8(dir / "phone.avif").c_str(),
                 VImage::option()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1));
    if (big)
        write_big_photo(dir / "photo_100mp.jpg");
}

// --- PDFs ---------------------------------------------------------------------

// A PDF written object by object: `objects[i]` is the body of object i + 1,
// object 1 the catalogue. The cross-reference table is correct.
inline std::string raw_pdf(const std::vector<std::string>& objects)
{
    std::string s = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(s.size());
        s += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = s.size();
    s += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        s += line;
    }
    s += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
    return s;
}

// Pages whose tree is given by `pages_dict` (object 2); objects 3 and 4 are
// two leaf pages with the given extra entries, drawing a line of text.
inline std::string two_page_pdf(const std::string& pages_dict, const std::string& page3 = "/MediaBox [0 0 200 200]",
                                const std::string& page4 = "/MediaBox [0 0 200 200]")
{
    const std::string content = "BT /F1 12 Tf 20 100 Td (Page) Tj ET";
    return raw_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        pages_dict,
        "<< /Type /Page /Parent 2 0 R " + page3 + " /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R " + page4 + " /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    });
}

enum class Encryption { RC4_40, RC4_128, AES_128, AES_256 };

// `plain` written again by qpdf, with the writer's settings made by `set`.
template <typename Settings>
std::string rewritten(const std::string& plain, Settings set)
{
    QPDF pdf;
    pdf.processMemoryFile("plain", plain.data(), plain.size());
    QPDFWriter w(pdf);
    w.setOutputMemory();
    set(w);
    w.write();
    const auto buffer = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// `plain` encrypted with `method`; the user password is given as the bytes
// the document stores (Latin-1 for the RC4 and AES-128 methods, UTF-8 for
// AES-256), the owner password is "owner".
inline std::string encrypted(const std::string& plain, Encryption method, const std::string& user)
{
    return rewritten(plain, [&](QPDFWriter& w) {
        switch (method) {
        case Encryption::RC4_40:
            w.setR2EncryptionParametersInsecure(user.c_str(), "owner", true, true, true, true);
            break;
        case Encryption::RC4_128:
            w.setR3EncryptionParametersInsecure(user.c_str(), "owner", true, true, true, true, true, true, qpdf_r3p_full);
            break;
        case Encryption::AES_128:
            w.setR4EncryptionParametersInsecure(user.c_str(), "owner", true, true, true, true, true, true,
                                                qpdf_r3p_full, true, true);
            break;
        case Encryption::AES_256:
            w.setR6EncryptionParameters(user.c_str(), "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
            break;
        }
    });
}

inline std::string with_object_streams(const std::string& plain)
{
    return rewritten(plain, [](QPDFWriter& w) { w.setObjectStreamMode(qpdf_o_generate); });
}

// The Arabic password of the AES-256 case and the Latin-1 one of the RC4-128
// case, as the user types them.
inline const QString ARABIC_PASSWORD = QString::fromUtf8("كلمة السر ٢٠٢٦");
inline const QString LATIN1_PASSWORD = QString::fromUtf8("café crème");

// Writes the PDF corpus into `dir`.
inline void write_pdfs(const fs::path& dir)
{
    fs::create_directories(dir);
    const std::string three = fixtures::pdf_bytes(3).toStdString();
    spit(dir / "plain.pdf", three);
    for (int percent : {10, 50})
        spit(dir / ("truncated_" + std::to_string(percent) + ".pdf"), three.substr(0, three.size() * percent / 100));
    spit(dir / "truncated_before_trailer.pdf", three.substr(0, three.rfind("trailer")));
    spit(dir / "truncated_in_startxref.pdf", three.substr(0, three.size() - 8));
    std::string xref = three;
    for (size_t at = xref.find(" 00000 n"); at != std::string::npos; at = xref.find(" 00000 n", at + 1))
        xref.replace(at - 10, 10, "0000000042");
    spit(dir / "broken_xref.pdf", xref);
    std::string no_xref = three;
    no_xref.resize(no_xref.rfind("xref"));
    spit(dir / "no_xref.pdf", no_xref + "trailer\n<< /Root 1 0 R >>\n%%EOF\n");
    spit(dir / "object_streams.pdf", with_object_streams(three));

    spit(dir / "rc4_40.pdf", encrypted(three, Encryption::RC4_40, "secret"));
    spit(dir / "rc4_128_latin1.pdf", encrypted(three, Encryption::RC4_128, LATIN1_PASSWORD.toLatin1().toStdString()));
    spit(dir / "aes_128.pdf", encrypted(three, Encryption::AES_128, "secret"));
    spit(dir / "aes_256_arabic.pdf", encrypted(three, Encryption::AES_256, ARABIC_PASSWORD.toStdString()));
    spit(dir / "empty_user_password.pdf", encrypted(three, Encryption::AES_256, ""));

    spit(dir / "inherited_rotate.pdf", two_page_pdf("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Rotate 90 >>"));
    spit(dir / "odd_rotate.pdf",
         raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                  "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 300] >>",
                  "<< /Type /Page /Parent 2 0 R /Rotate -90 >>", "<< /Type /Page /Parent 2 0 R /Rotate 450 >>",
                  "<< /Type /Page /Parent 2 0 R /Rotate 45 >>"}));
    spit(dir / "lying_count.pdf", two_page_pdf("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1000 >>"));
    spit(dir / "page_tree_cycle.pdf", two_page_pdf("<< /Type /Pages /Kids [3 0 R 2 0 R 4 0 R] /Count 3 >>"));
    // The tree's first kid is the tree itself: Qt Pdf's renderer spins on it.
    spit(dir / "page_tree_cycle_first.pdf", two_page_pdf("<< /Type /Pages /Kids [2 0 R 3 0 R 4 0 R] /Count 5 >>"));
    spit(dir / "junk_before_header.pdf", std::string(700, 'j') + "\n" + three);
    spit(dir / "junk_after_end.pdf", three + std::string(5000, '\0') + "trailing junk\n");
    spit(dir / "no_mediabox.pdf", two_page_pdf("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", "", ""));
    spit(dir / "huge_page.pdf", fixtures::pdf_bytes(1, 14400, 14400).toStdString());
    spit(dir / "zero.pdf", "");
    spit(dir / "not_a_pdf.pdf", "%PDF-1.7\nthis is not a document\n");
    spit(dir / fs::path(u8"عقد الإيجار ٢.pdf"), three);
}

}  // namespace corpus
