#include "core/image/bitmap.h"

#include "core/image/vips.h"

#include <stdexcept>

namespace tovalin::core {

namespace {

// PNG: no row filter and zlib level 1. Rendered pages are text and line art
// on white: measured on 50 pages of a long manual at 150 dpi, no filter
// gave the smallest files at every level (every other filter 7-30 % more
// bytes). Level 1 took 0.9 s for 13.8 MB, level 3 1.2 s for 13.2 MB, level
// 6 2.1 s for 12.4 MB and level 9 11 s for 12.0 MB; the encoding thread
// must keep up with the renderer (3.2 s) on a machine whose other core is
// busy, and level 1 still writes fewer bytes than mutool (14.6 MB). Qt's
// writer (level 6, filters chosen per row) took 3.7 s for 15.0 MB.
constexpr int PNG_LEVEL = 1;

}  // namespace

std::string encode_bitmap(unsigned char* pixels, int w, int h, int bands, bool jpg, int dpi)
{
    vips::VImage packed =
        vips::VImage::new_from_memory(pixels, size_t(w) * size_t(h) * size_t(bands), w, h, bands, VIPS_FORMAT_UCHAR);
    // The resolution the page was drawn at, in pixels per millimetre, which
    // the PNG (pHYs) and JPEG (JFIF density) headers carry: a page put back
    // into a PDF comes out at its own size.
    const double per_mm = dpi / 25.4;
    packed = packed.copy(vips::VImage::option()->set("xres", per_mm)->set("yres", per_mm));
    try {
        if (jpg) {
            // Quality 90 with 4:2:0 chroma, as the usual JPEG writers do.
            std::string out = save_to_string(
                packed, ".jpg", vips::VImage::option()->set("Q", 90)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)->set("strip", true));
            // Stripped, libvips writes no JFIF segment at all: the one with
            // the resolution goes right after the start marker.
            if (out.size() > 4 && !(static_cast<unsigned char>(out[2]) == 0xFF && static_cast<unsigned char>(out[3]) == 0xE0)) {
                const char density_high = char((dpi >> 8) & 0xFF);
                const char density_low = char(dpi & 0xFF);
                const char jfif[] = {char(0xFF), char(0xE0), 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1,
                                     1,  // dots per inch
                                     density_high, density_low, density_high, density_low, 0, 0};
                out.insert(2, jfif, sizeof jfif);
            }
            return out;
        }
        return save_to_string(packed, ".png",
                              vips::VImage::option()
                                  ->set("compression", PNG_LEVEL)
                                  ->set("filter", VIPS_FOREIGN_PNG_FILTER_NONE)
                                  ->set("strip", true));
    } catch (const vips::VError& e) {
        throw std::runtime_error(std::string(jpg ? "cannot encode JPEG: " : "cannot encode PNG: ") + e.what());
    }
}

}  // namespace tovalin::core
