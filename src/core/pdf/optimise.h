#pragma once

// A document made smaller in place, for compress_pdf: what can be done
// without loss, and the pictures it may store anew. No qpdf type here.

#include "core/paths.h"
#include "core/picture.h"
#include "core/problem.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovalin::core {

// A picture the document draws that can be read faithfully and stored anew:
// 8-bit samples in grey, RGB (or CMYK, JPEG only) or an ICC profile of one
// of them, as a JPEG or in qpdf's general filters, without colour-key or
// stencil masks, a soft mask with a matte, a decode array, alternates or
// OPI, and not itself another picture's mask.
struct DocumentPicture
{
    int w = 0;
    int h = 0;
    int bands = 0;
    bool jpeg = false;  // DCT data; otherwise samples
    // A soft mask (8-bit grey samples) used by this picture alone.
    bool has_mask = false;
    int mask_w = 0;
    int mask_h = 0;
    double inch_w = 0;  // the largest drawn size on paper (see compress.h)
    double inch_h = 0;
    int page = 0;  // the first page (from 1) that shows it
    qint64 stored = 0;  // bytes the picture's stream holds in the source
    qint64 mask_stored = 0;
};

class PdfOptimiser
{
public:
    // Opens the document as page_count does (throwing what it throws),
    // points references to identical streams (same dictionary apart from its
    // length, same bytes) at one of them, and finds the pictures, in
    // document order. A signed document loses its signatures as a page
    // operation's output does (see pdf.h). Objects nothing refers to are left out when saving.
    // While any optimiser lives, the streams qpdf's writer compresses itself
    // get Flate's best level. One thread.
    PdfOptimiser(const fs::path& path, const QString& password, const Progress* progress = nullptr);
    ~PdfOptimiser();
    PdfOptimiser(const PdfOptimiser&) = delete;
    PdfOptimiser& operator=(const PdfOptimiser&) = delete;

    const std::vector<DocumentPicture>& pictures() const;
    // The source's data of picture `i`, however often it was replaced: a
    // JPEG's bytes, or the samples decoded (w × h × bands bytes); nothing
    // when it cannot be read as declared.
    std::optional<std::string> picture_data(int i) const;
    // The samples of picture `i`'s soft mask decoded, or nothing.
    std::optional<std::string> mask_data(int i) const;
    // Stores `s` in place of picture `i` (as a JPEG, or Flate behind PNG's
    // predictors), and its mask when `s` has one.
    void replace(int i, const StoredPicture& s);
    // Every stream in qpdf's general filters (Flate, LZW, ASCII85, ...) or in
    // none, but the pictures replaced so far, stored with Flate at its best
    // level where that is smaller; streams that do not decode stay.
    void recompress_rest();
    // Whether the source opened with the password it was given only: it is
    // encrypted, and did not open without one.
    bool needed_password() const;
    // Writes the document as the page operations write theirs (see
    // save_document in the engine): `check` sees the complete temporary file
    // and may throw to publish nothing; `protect` encrypts it (AES-256).
    // Throws PdfProblem naming the source for qpdf's failures, Stopped when
    // `progress` is asked to stop while writing.
    fs::path save(const fs::path& out, const std::function<void(const fs::path& tmp)>& check, const QString& protect,
                  const Progress* progress);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace tovalin::core
