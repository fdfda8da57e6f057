#pragma once

// Inside the image engine only: how a source picture is opened.

#include "core/image/vips.h"
#include "core/paths.h"

#include <QSize>
#include <QString>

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

// The upright image at `target` size, as 8-bit sRGB or grey with any alpha.
vips::VImage upright_at(const fs::path& src, const Opened& opened, QSize target);

}  // namespace tovalin::core
