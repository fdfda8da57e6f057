/*
 * Qt decodes the picture, the pixels become RGB or RGBA bytes, and the rows are repacked into one
 * buffer that libvips takes over.
 */
#include "core/image/decode.h"

#include "core/image/images.h"

#include <QImage>
#include <QImageReader>

#include <cstdlib>
#include <cstring>

namespace tovalin::core {

vips::VImage decode_bmp(QImageReader& reader)
{
    reader.setAutoDetectImageFormat(false);
    const QSize declared = reader.size();
    // Widened before multiplying, so large sides cannot overflow int; an unknown size, -1 by -1,
    // gives 1 and passes on to read().
    if (qint64(declared.width()) * declared.height() > MAX_PIXELS)
        throw BmpFailure{too_large(declared.width(), declared.height()), true};
    QImage q = reader.read();
    if (q.isNull())
        throw BmpFailure{reader.errorString()};
    const bool alpha = q.hasAlphaChannel();
    q.convertTo(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (q.isNull())
        throw BmpFailure{QStringLiteral("out of memory")};
    // Packed rows handed to the image, which frees them when the last
    // pipeline using them is done.
    const size_t row = size_t(q.width()) * (alpha ? 4 : 3);
    const size_t size = row * size_t(q.height());
    auto* packed = static_cast<uchar*>(std::malloc(size));
    if (!packed)
        throw BmpFailure{QStringLiteral("out of memory")};
    // QImage pads rows to multiples of four bytes: 5 RGB pixels take 15 bytes here but 16 there,
    // so one memcpy would skew the picture.
    for (int y = 0; y < q.height(); ++y)
        std::memcpy(packed + row * size_t(y), q.constScanLine(y), row);
    vips::VImage img = vips::VImage::new_from_memory_steal(packed, size, q.width(), q.height(), alpha ? 4 : 3, VIPS_FORMAT_UCHAR);
    // Sets the header's colour space only; no pixel is converted.
    return img.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace tovalin::core
