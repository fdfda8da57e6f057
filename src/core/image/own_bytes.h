#pragma once

// Inside the image engine only: the source's own bytes, minus the metadata
// an output drops, for outputs that would come out larger than the source.

#include "core/image/open.h"
#include "core/paths.h"

#include <QSize>
#include <QString>

#include <string>

namespace tovalin::core {

// The source's bytes as they may stand for an output of the same format
// (JPEG, PNG or WEBP), with the metadata the new file would have dropped
// taken out; empty when the source cannot stand in for it.
std::string source_as_output(const fs::path& src, const QString& fmt, bool strip);

// Whether the source's own file could be the output: same format, no
// scaling and no turning, and pixels the pipeline would not convert (8-bit
// RGB or grey with any alpha; CMYK and 16-bit samples change).
bool may_keep_source(const Opened& opened, const QString& fmt, QSize target);

}  // namespace tovalin::core
