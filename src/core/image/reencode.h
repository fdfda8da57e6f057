#pragma once

// Pictures of a PDF stored anew: smaller, at a resolution and a quality.
// Plain bytes in and out; the PDF engine reads and writes the document.

#include "core/picture.h"

#include <optional>
#include <string>

namespace tovalin::core {

// The picture of `job` stored anew: brought to `scale` of its size (never
// enlarged; each side rounded up), a JPEG decoded at a fraction of its size
// where that keeps the size wanted. Photographs and JPEGs become a JPEG at
// the quality (Lanczos); flat colour (screenshots, diagrams, scanned text:
// many pixels like their left neighbour, or few colours, judged on what
// the mask shows) and LOSSLESS samples stay lossless, resampled with a
// triangle filter (no ringing) and deflated behind PNG's predictors. A
// mask is resampled with its picture, lossless. Nothing when the data does
// not decode. Any thread; touches no document.
std::optional<StoredPicture> store_picture(const PictureJob& job);

// The quality a JPEG was made at, estimated from its first quantisation
// table against the one libjpeg scales by quality (the usual estimate); 0
// when it has none.
int jpeg_quality(const std::string& jpeg);

// Whether a JPEG carries Adobe's APP14 segment, which marks CMYK samples as
// stored inverted; libjpeg writes it into every CMYK JPEG.
bool adobe_marked(const std::string& jpeg);

// Whether a JPEG's header declares `w` × `h` pixels of `bands` 8-bit samples.
bool jpeg_declares(const std::string& jpeg, int w, int h, int bands);

// Samples stored with Flate at its best level after PNG's predictors, each
// row with the one that leaves the smallest sum (as libpng chooses); empty
// on failure.
std::string predicted_flate(const unsigned char* px, int w, int h, int bands);

}  // namespace tovalin::core
