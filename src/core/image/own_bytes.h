#pragma once

// Inside the image engine only: the source's own bytes, minus the metadata
// an output drops, for outputs that would come out larger than the source.

#include "core/image/images.h"
#include "core/image/open.h"
#include "core/paths.h"

#include <QSize>
#include <QString>

#include <string>

namespace tovalin::core {

// The source's bytes as they may stand for an output of the same format
// (JPEG, PNG or WEBP), with the metadata choice applied as the new file
// would have had it; empty when the source cannot stand in for it. A JPEG
// whose EXIF `orientation` is not 1 keeps that tag, alone when every other
// block goes, so that viewers still show it upright.
std::string source_as_output(const fs::path& src, const QString& fmt, Metadata metadata, int orientation);

// Whether the source's own file could be the output: same format, no
// scaling, no turning but a JPEG's own orientation tag, and pixels the
// pipeline would not convert (8-bit RGB or grey with any alpha; CMYK and
// 16-bit samples change).
bool may_keep_source(const Opened& opened, const QString& fmt, QSize target);

}  // namespace tovalin::core
