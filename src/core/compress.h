#pragma once

#include "core/paths.h"
#include "core/problem.h"

#include <QString>
#include <QStringList>

namespace tovalin::core {

// The compression levels, weakest first; "balanced" is the default.
inline const QStringList COMPRESS_LEVELS = {QStringLiteral("lossless"), QStringLiteral("balanced"),
                                            QStringLiteral("strong")};

struct CompressResult
{
    fs::path out;        // the file written; empty when the source was already compact
    qint64 before = 0;   // bytes of the source
    qint64 after = 0;    // bytes of the output, or of the output that was not written
    int pictures = 0;    // pictures stored anew, smaller
    bool stopped = false;  // asked to stop while writing: nothing was written
};

// Writes a smaller copy of the PDF at `path` to `out` (made unique, published
// whole, unencrypted); the source is never changed.
//
// "lossless" changes nothing visible: objects nothing refers to are
// dropped, identical streams are stored once, streams in qpdf's general
// filters (Flate, LZW, ...) or in none are stored with Flate at its best
// level when that is smaller, objects go into object streams. "balanced"
// and "strong" also store every picture drawn at more than 150 (100) dpi,
// where it is drawn largest, at that resolution as a JPEG of quality 75
// (60). A picture whose placement cannot be followed counts as filling its
// page. Pictures with masks, 1-bit, indexed or 16-bit samples, decode
// arrays or colour spaces other than grey, RGB, CMYK (JPEG only) or ICC
// profiles of those are kept as they are; so is a picture that does not
// decode, exceeds the image engine's pixel limits, or would not get
// smaller. CMYK JPEGs stay CMYK. Text, drawings, fonts, links, outlines,
// forms, pages and their sizes and rotations stay as they are.
//
// Asked to stop while it writes, it writes nothing and says `stopped`.
// With `keep_password`, an encrypted source opened with a typed password
// gives an output protected with that password (AES-256), as the page
// operations do (see pdf.h).
// When the output would not be smaller than the source, nothing is written
// and the result's `out` is empty. Progress after each picture considered
// and after writing. Throws PdfProblem as open_pdf does (and "broken" for
// damage found later), std::runtime_error for an unknown level or a write
// failure. Any thread; each call owns its documents.
CompressResult compress_pdf(const fs::path& path, const fs::path& out,
                            const QString& level = QStringLiteral("balanced"), const QString& password = {},
                            const Progress& progress = {}, bool keep_password = false);

}  // namespace tovalin::core
