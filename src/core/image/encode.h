#pragma once

// Inside the image engine only: how a picture is written.

#include "core/image/images.h"
#include "core/image/vips.h"

#include <QSize>
#include <QString>

#include <string>

namespace tovalin::core {

// How a prepared picture is to be encoded.
struct Encoding
{
    QString fmt;         // "JPEG", "PNG", "WEBP", "AVIF" or "JXL"
    bool strip = false;  // the saver may drop every block (no colour profile to keep)
    bool exif = false;   // the picture carries an EXIF block to write
    bool texts = false;  // ... or XMP or other texts
    // The blocks a JPEG XL output carries in its container (libvips' saver
    // writes none): EXIF no longer asking to rotate, and XMP.
    std::string exif_block;
    std::string xmp_block;
};

// Makes the pipeline's result ready for `fmt`: pixel mode, and metadata as
// opt.metadata says.
Encoding prepare(vips::VImage& img, const QString& fmt, const ImageOptions& opt);

// Whether the picture is encoded in memory and published whole (WebP, AVIF
// and JPEG XL, whose encoders hold the whole picture anyway, and a PNG that
// carries metadata, whose chunks are put before the pixels) rather than
// streamed to the file (JPEG, PNG).
bool in_memory(const Encoding& how);

// Streams a JPEG or PNG to `tmp`.
void save(const vips::VImage& img, const Encoding& how, const ImageOptions& opt, const fs::path& tmp,
          const Progress& progress);

// The picture encoded in memory at `quality` (1-100, the slider's scale,
// mapped to the encoder's own).
std::string encode(const vips::VImage& img, const Encoding& how, int quality);
// Why a picture of `size` pixels cannot be written in `fmt` (its encoder's
// largest side, or more pixels than it encodes within the memory a batch
// may use); empty when it can. Asked before anything is encoded.
QString beyond_format(const QString& fmt, QSize size);


const QString& extension_of(const QString& fmt);

struct Fitted
{
    std::string bytes;
    QSize size;
    bool over = false;
};

// `img` (prepared for `how.fmt`) encoded to at most `limit` bytes: the best
// quality that fits, or, when none does, the picture made smaller step by
// step (each step guessed from how far off the last one was) until one does.
Fitted fit_to_size(const vips::VImage& img, const Encoding& how, int quality, qint64 limit);

}  // namespace tovalin::core
