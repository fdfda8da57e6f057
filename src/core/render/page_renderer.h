#pragma once

// Pages drawn by Qt Pdf, for files and for thumbnails. Qt Pdf serialises all drawing behind one lock in
// the process; a renderer is created, used and destroyed on one thread,
// which needs a Qt GUI application object in the process.

#include "core/paths.h"
#include "core/platform.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace tovalin::core {

// The largest page bitmap rendered: it is held whole in memory, 4 bytes a
// pixel, so this is 1 GiB (an A0 poster at 400 dpi).
constexpr qint64 MAX_PAGE_PIXELS = qint64(1) << 28;

class PageRenderer
{
public:
    // Loads the document, after the PDF engine has read its page tree (a
    // tree that loops or is nested too deep is PdfProblem "broken"; a file
    // that is not a regular file, or cannot be read, FileProblem
    // "unreadable"). A document with form fields is drawn from a copy
    // that has the fields, as filled, in its pages' content (Qt Pdf alone
    // leaves them out); a file that Qt Pdf refuses but the PDF engine
    // recovers is drawn from the engine's copy. Copies are written to a
    // temporary folder that goes with the renderer. Throws PdfProblem
    // "password" (refused, or needed and not given) or "broken" (file
    // name, ": ", Qt Pdf's reason).
    // With `progress`, a stop asked while the page tree is read throws
    // Stopped.
    PageRenderer(const fs::path& path, const QString& password, const Progress* progress = nullptr);
    ~PageRenderer();
    PageRenderer(const PageRenderer&) = delete;
    PageRenderer& operator=(const PageRenderer&) = delete;

    // The number of pages: those Qt Pdf finds, never more than the PDF
    // engine finds in the page tree.
    int page_count() const;
    // The pixels of the 0-based `page` at `dpi`, its sides in points times
    // its user unit: every pixel the page touches (each side rounded up,
    // less a thousandth of a pixel taken as rounding error), at least 1. Throws PdfProblem "broken" for a
    // page Qt Pdf cannot load, std::runtime_error for one above
    // MAX_PAGE_PIXELS at that resolution.
    QSize pixel_size(int page, int dpi) const;
    // The page with its annotations (comments, stamps, filled form fields)
    // at `size`: 8-bit BGRA, not premultiplied, transparent where the page
    // paints nothing. Throws PdfProblem "broken" when it cannot be drawn.
    QImage render(int page, QSize size);
    // The page drawn as render draws it, as large as fits in `fit` pixels
    // with its shape kept; a null image for a page Qt Pdf cannot load.
    QImage thumbnail(int page, QSize fit);
    // Whether the pages are drawn from a copy (see the constructor).
    bool drawn_from_copy() const;
    // The file the pages are drawn from: the copy while this renderer
    // lives, otherwise the file itself.
    fs::path drawn_file() const;
    // The renderer of `path`, or null when `progress` is asked to stop
    // while the document is still being read. Throws as the constructor.
    static std::unique_ptr<PageRenderer> open(const fs::path& path, const QString& password, const Progress& progress);
    // A renderer of `file` exactly as it is, without the checks that may
    // put a copy in its place: for a file another renderer's drawn_file()
    // gave, while that renderer lives. Throws as the constructor.
    static std::unique_ptr<PageRenderer> as_is(const fs::path& file, const QString& password);

private:
    PageRenderer();
    void _draw_from_copy(const fs::path& path, const QString& password);
    // Closes the document, then removes the copy's folder.
    void _close();

    // Qt Pdf's document and what goes with it, kept out of this header.
    struct Data;
    std::unique_ptr<Data> d_;
};

// A rendered page as the bytes of a PNG or, with `jpg`, a JPEG file:
// flattened on white (a page is paper), grey when every pixel is neutral,
// its header saying it was drawn at `dpi`.
// Any thread.
std::string encode_rendered(QImage image, bool jpg, int dpi);

}  // namespace tovalin::core
