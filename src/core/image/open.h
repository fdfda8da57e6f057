#pragma once

// Inside the image engine only: how a source picture is opened.

#include "core/image/vips.h"
#include "core/paths.h"

#include <QSize>
#include <QString>

#include <optional>

namespace tovalin::core {

// An opened source: its header (pixels are decoded only when the pipeline
// runs), its format and its upright size. A BMP is decoded whole when
// opened: its pixels live in `image`.
struct Opened
{
    vips::VImage image;
    QString format;  // "JPEG", "MPO", "PNG", "WEBP", "GIF", "TIFF", "HEIF" or "BMP"
    QSize upright;
    bool bmp = false;  // decoded by Qt, held in memory
    int orientation = 1;  // the EXIF orientation still to apply, 1 when none
};

// The source as libvips reads it; a failure is LibraryFailure.
vips::VSource open_source(const fs::path& src);

// Opens `src` read-only, choosing the decoder by the content: the formats
// trusted_format names, and BMP through Qt. The pixel limit of the format is
// checked on the header. Throws std::runtime_error or LibraryFailure
// ("Cannot read <path>: <reason>").
Opened open_image(const fs::path& src);

// What a source's header tells before any pixel is decoded.
struct Header
{
    QSize upright;           // the first frame's size, turned by its EXIF orientation
    int bytes_per_pixel = 4; // of the pixels as stored (bands × sample size)
    bool jpeg = false;       // JPEG or MPO: decoded at a shrink in the DCT domain
};

// The header of `src`, read the way open_image reads it (BMP through Qt, the
// rest through libvips' trusted loaders) without decoding a pixel; nullopt
// when it cannot be read or the format is refused. Never throws. Any thread;
// whoever calls it beside process_image holds vips_gate() shared, since a
// failure adds to libvips' error buffer.
std::optional<Header> read_header(const fs::path& src);

// The JPEG decoder's shrink (1, 2, 4 or 8) for a picture of `upright` size
// scaled to `target`: the largest that keeps it at least as big as target.
int jpeg_shrink(QSize upright, QSize target);

// The upright image at `target` size, as 8-bit sRGB or grey with any alpha.
vips::VImage upright_at(const fs::path& src, const Opened& opened, QSize target);

}  // namespace tovalin::core
