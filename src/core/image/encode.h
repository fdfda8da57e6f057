#pragma once

// Inside the image engine only: how a picture is written.

#include "core/image/images.h"
#include "core/image/vips.h"

#include <QSize>
#include <QString>

#include <string>

namespace tovalin::core {

// Makes the pipeline's result ready for `fmt`: pixel mode and metadata.
// Returns whether the saver may drop every metadata block.
bool prepare(vips::VImage& img, const QString& fmt, const ImageOptions& opt);

void save(const vips::VImage& img, const QString& fmt, const ImageOptions& opt, bool strip, const fs::path& tmp,
          const Progress& progress);

const QString& extension_of(const QString& fmt);

struct Fitted
{
    std::string bytes;
    QSize size;
    bool over = false;
};

// `img` (prepared for `fmt`) encoded to at most `limit` bytes: the best
// quality that fits, or, when none does, the picture made smaller step by
// step (each step guessed from how far off the last one was) until one does.
Fitted fit_to_size(const vips::VImage& img, const QString& fmt, int quality, bool strip, qint64 limit);

}  // namespace tovalin::core
