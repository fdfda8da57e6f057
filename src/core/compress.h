#pragma once

#include "core/paths.h"
#include "core/problem.h"

#include <QString>
#include <QStringList>

namespace tovalin::core {

// The compression levels, weakest first; "balanced" is the default.
inline const QStringList COMPRESS_LEVELS = {QStringLiteral("lossless"), QStringLiteral("balanced"),
                                            QStringLiteral("strong")};

// The smallest acceptable setting a target size may bring pictures down to.
constexpr int SMALLEST_DPI = 72;
constexpr int SMALLEST_QUALITY = 40;

struct CompressResult
{
    fs::path out;        // the file written; empty when nothing was worth writing
    qint64 before = 0;   // bytes of the source
    qint64 after = 0;    // bytes of the output, or of the output that was not written
    int pictures = 0;    // pictures stored anew, smaller
    qint64 target = 0;   // the size asked for, in bytes; 0 when none was
    bool target_missed = false;  // even the smallest acceptable setting left it larger
    bool stopped = false;  // asked to stop: nothing was written
};

// Writes a smaller copy of the PDF at `path` to `out` (made unique, published
// whole, unencrypted); the source is never changed.
//
// "lossless" changes nothing visible: objects nothing refers to are
// dropped, identical streams are stored once, streams in qpdf's general
// filters (Flate, LZW, ...) or in none are stored with Flate at its best
// level when that is smaller, pictures of 8-bit samples also after PNG's
// predictors, objects go into object streams.
//
// "balanced" and "strong" also store pictures anew, each from the source's
// data, at a resolution and JPEG quality: 150 dpi and 75 for "balanced",
// 100 dpi and 60 for "strong". A picture's resolution is judged where it is
// drawn largest, on paper: a page up to A3 prints at its own size; a larger
// page is judged as printed on A4 or Letter, whichever is closer in shape,
// scaled to fit (a 4000 x 3000 photo on a 72-dpi page of 55.6 x 41.7 inches
// is judged on Letter, 11 inches wide: 1650 pixels at 150 dpi). A picture
// whose placement cannot be followed counts as filling its page.
// - A JPEG drawn above the resolution is resampled to it (Lanczos) and
//   stored at the quality; one at or below it is stored anew at its size
//   when its own quality, estimated from its quantisation tables, is more
//   than 10 above the level's.
// - Samples (Flate, LZW, RunLength, ...) that are photographic (few pixels
//   the same as their neighbour, many colours) become a JPEG at the quality,
//   resampled when above the resolution. Flat colour (screenshots,
//   diagrams, scanned text) stays lossless: resampled when above the
//   resolution (a triangle filter: no ringing), stored after PNG's
//   predictors.
// - A soft mask used by its picture alone is resampled with it, lossless.
// Pictures with colour-key or stencil masks, soft masks with a matte
// colour, pictures that serve as masks, 1-bit, indexed or 16-bit samples,
// decode arrays, CMYK samples, or colour spaces other than grey, RGB, CMYK
// (JPEG only) or ICC profiles of those are kept as they are; so is a
// picture that does not decode, exceeds the image engine's pixel limits, or
// would not get smaller. CMYK JPEGs stay CMYK. Text, drawings, fonts,
// links, outlines, forms, pages and their sizes and rotations stay as they
// are, but for signatures: the copy of a signed source carries none, as the
// page operations' outputs (see pdf.h; signatures.h for telling the user).
//
// With `max_bytes` (> 0), when the output at the level is larger, pictures
// are brought down further, the largest first, a step at a time (150 dpi
// and quality 75, 125/70, 110/65, 100/60, 90/55, 80/48, down to 72 dpi and
// quality 40, the smallest acceptable), until the output fits. When even
// that leaves it larger, the smallest output is written and
// `target_missed` says so.
//
// Pictures are stored anew on every core, a few at a time (bounded
// memory); progress after each picture, with the first page that shows
// it, and after writing. Asked to stop, it finishes the pictures under way,
// writes nothing and says `stopped`.
// With `keep_password`, an encrypted source opened with a typed password
// gives an output protected with that password (AES-256), as the page
// operations do (see pdf.h).
// When the output would not save at least 1 % of the source's bytes,
// nothing is written and the result's `out` is empty. Throws PdfProblem as
// open_pdf does (and "broken" for damage found later), std::runtime_error
// for an unknown level or a write failure. Any thread; each call owns its
// documents.
CompressResult compress_pdf(const fs::path& path, const fs::path& out,
                            const QString& level = QStringLiteral("balanced"), const QString& password = {},
                            const Progress& progress = {}, bool keep_password = false, qint64 max_bytes = 0);

}  // namespace tovalin::core
