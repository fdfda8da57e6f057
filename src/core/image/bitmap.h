#pragma once

#include <string>

namespace tovalin::core {

// An 8-bit bitmap of `bands` (1 grey, 3 RGB) samples a pixel, rows packed,
// encoded as a PNG (no row filter, zlib level 1: the fastest that keeps
// rendered pages small) or with `jpg` a JPEG (quality 90, 4:2:0 chroma), no
// metadata but the resolution, `dpi`. `pixels` is only read, and only
// during the call. Throws
// std::runtime_error ("cannot encode PNG: ..."). Any thread.
std::string encode_bitmap(unsigned char* pixels, int w, int h, int bands, bool jpg, int dpi);

}  // namespace tovalin::core
