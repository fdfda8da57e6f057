#pragma once

#include "core/paths.h"
#include "core/picture.h"

#include <QSize>

#include <functional>

namespace tovalin::core {

// A picture made ready for a page of its own.
struct PagePicture
{
    EncodedPicture picture;  // what the page stores
    QSize upright;           // the image's size upright, in its own pixels
    QSize placed;            // the size it is drawn at, in the same unit
    int orientation = 1;     // EXIF orientation of the stored picture, applied when drawn
};

// Reads the image at `src` (the formats and pixel limits of process_image,
// BMP through Qt) and encodes it for a PDF page. `place`, when given, says
// the size the upright picture is drawn at; the picture is then resampled
// to it (Lanczos), except that a JPEG placed as it is stays as it is unless
// it has more than 1.5 times the pixels of its place. Without `place` the
// picture is drawn at its own size.
//
// A plain RGB or grey JPEG, whole, goes in as its own bytes (turned by the
// page, not by new pixels); other lossy pictures become a JPEG at quality
// 95 without chroma subsampling; lossless ones are deflated row by row as
// they are decoded, behind PNG's predictors where that is smaller, so a
// picture of hundreds of megapixels never stands whole in memory. Grey
// stays grey, CMYK becomes RGB through its profile, transparency is
// flattened on white.
//
// Throws std::runtime_error ("name: reason"), Stopped when `progress` is
// asked to stop while it decodes. Any thread; run it through
// with_own_library_errors for a failure text of its own.
PagePicture picture_for_page(const fs::path& src, const std::function<QSize(QSize upright)>& place,
                             const Progress& progress = {});

}  // namespace tovalin::core
