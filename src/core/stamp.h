#pragma once

// Page numbers and text stamps drawn onto the pages of a PDF: plain values
// in, a new PDF out. The text is shaped by Qt (joined Arabic letters,
// right-to-left and mixed runs in their bidirectional order) and stays real
// text in the output, its fonts embedded as subsets, so that a reader's copy
// and search find it. Drawing needs a Qt GUI application object in the
// process (fonts); any thread may call.

#include "core/paths.h"
#include "core/progress.h"

#include <QString>

namespace tovalin::core {

// Where a stamp sits on the page as the reader sees it. Start and end
// follow the stamp text's own direction: start is the right edge for
// Arabic text, the left edge for Latin text. `middle` is the centre of the
// page (a watermark across it).
enum class StampPosition { top_start, top_centre, top_end, bottom_start, bottom_centre, bottom_end, middle };

struct StampOptions
{
    enum class Kind { numbers, text };
    enum class Digits { western, arabic_indic };

    Kind kind = Kind::numbers;
    // Page numbers: the text of each page, "{n}" standing for its number and
    // "{total}" for the last number given. Other text is written as it is,
    // so a format without "{n}" is a text of its own.
    QString format = QStringLiteral("{n}");
    // The digits of the numbers put in for {n} and {total} (0-9 or ٠-٩),
    // whatever language the window speaks. Digits typed in the format stay
    // as typed.
    Digits digits = Digits::western;
    // The number the first stamped page gets; the next stamped page gets the
    // next number.
    int first = 1;
    // Text stamp: the text, Arabic, Latin or mixed; "\n" starts a new line.
    QString text;
    // The pages stamped: a page-range text as parse_ranges reads it, in
    // document order whatever order it is typed in; empty for every page.
    QString pages;
    StampPosition position = StampPosition::bottom_centre;
    // From the page's visible edges to the stamp's box, in points.
    double margin = 28;
    double font_size = 12;  // points
    // 0xRRGGBB.
    unsigned colour = 0x000000;
    double opacity = 1;  // 0 (invisible) to 1
    // Counter-clockwise, in degrees, as text is read: 45 runs up across the
    // page. The box of the turned text is what is placed.
    double rotation = 0;
    // Drawn before the page's own content (hidden where the page paints
    // over it), instead of after it.
    bool behind = false;
    // The folder of the .ttf and .otf fonts that draw the text (the
    // program's assets/fonts, with Noto Sans and Noto Sans Arabic); empty:
    // the fonts the application has, then the system's.
    fs::path font_dir;
};

// Whether `text` reads right to left: its first letter of a strong
// direction is Arabic (or Hebrew); a text without one (only digits and
// signs, "١ / ١٢") reads right to left when it holds Arabic-Indic digits.
// A stamp's lines are laid out in this direction, and its start and end
// follow it.
bool reads_right_to_left(const QString& text);

// The text stamped on the `index`-th stamped page (from 0) of `count`
// stamped pages: the text stamp's text, or the page-number format filled in
// (the number first + index; the total first + count - 1) in the digits
// asked for.
QString stamp_text(const StampOptions& options, int index, int count);

// A new PDF: the document at `src` with the pages of `options.pages`
// stamped, upright as the reader sees each page (a page turned by /Rotate
// has its stamp turned with it), placed on its visible box (/CropBox, else
// /MediaBox). The document itself is written anew, so its bookmarks, links,
// form fields, page labels and catalogue stay, and the pages not stamped
// keep their content as it is. A signed source's output carries no
// signature, as the page operations' outputs (see pdf.h; signatures.h for
// telling the user). Written at `out`, or at the name unique_path picks
// beside it, through publish; returns that path.
//
// Opened as every page tool opens its source (see page_count): problems
// "password" and "broken" pass through, as does a write failure
// (FileProblem). A range that names no page of the document throws
// PdfProblem(PdfCode::range, piece); a text stamp without text, or page numbers on
// no page, PdfProblem(PdfCode::empty). Progress after each page stamped; asked to
// stop, it writes nothing and returns an empty path. `keep_password` as for
// the other page tools (see pdf.h).
fs::path stamp_pdf(const fs::path& src, const StampOptions& options, const fs::path& out,
                   const QString& password = {}, const Progress& progress = {}, bool keep_password = false);

// A one-page PDF at `out` (through publish, as stamp_pdf): the first page
// stamp_pdf would stamp, stamped as it would stamp it, without the rest of
// the document. For previews; throws as stamp_pdf.
fs::path stamp_first_page(const fs::path& src, const StampOptions& options, const fs::path& out,
                          const QString& password = {});

}  // namespace tovalin::core
