#pragma once

// How the image engine opens what libvips does not: for the files of this
// folder only.

#include "core/image/vips.h"

#include <QString>

class QImageReader;

namespace tovalin::core {

// Why decode_bmp refused a picture.
struct BmpFailure
{
    QString why;             // too_large's text, Qt's reason, or "out of memory"
    bool too_large = false;  // the declared size is above MAX_PIXELS
};

// A BMP decoded by Qt (libvips reads BMP only through a loader it does not
// trust) from `reader`, already set to the file or bytes and the "bmp"
// format: 8-bit sRGB, with an alpha band when the file has one; the image
// owns its pixels. The declared size is checked against MAX_PIXELS before
// any pixel is decoded. Throws BmpFailure.
vips::VImage decode_bmp(QImageReader& reader);

}  // namespace tovalin::core
