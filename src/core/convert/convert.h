#pragma once

#include "core/options.h"
#include "core/paths.h"
#include "core/problem.h"

#include <QString>
#include <exception>
#include <utility>
#include <vector>

namespace tovalin::core {

// Lays the images out as the pages of one new PDF at 150 dpi: "fit" pages of
// the image's own size, or "a4" sheets with the image scaled and centred.
// Every image is prepared before anything is written. A picture that cannot
// be read or converted (damaged, cut short, too large) is left out and put
// in `left_out`, with its failure, in list order; without `left_out`, or
// when no picture is left, the first failure is thrown and nothing is
// written. Progress per image. Returns the path written; asked to stop
// after an image, it writes nothing and returns an empty path.
using LeftOut = std::vector<std::pair<fs::path, std::exception_ptr>>;
fs::path images_to_pdf(const std::vector<fs::path>& paths, const fs::path& out,
                       const QString& page = QStringLiteral("fit"), const Progress& progress = {},
                       LeftOut* left_out = nullptr);

// Renders the pages of `spec` to out_dir/<stem>_NNN.png (or .jpg) at `dpi`.
// Needs a Qt GUI application object in the process; creates, uses and
// destroys its QPdfDocument on the calling thread, which must allow a Qt
// event loop (the main thread or a QThread). Where there are the cores and
// the memory, and a program to serve as the worker (see render_workers.h),
// the pages are drawn in worker processes; they are published and reported
// in list order all the same. Progress per page. Asked to stop, it ends
// after the page it is on (with workers: the pages already drawn) and
// returns the files written. A page a worker cannot draw, or dies on, fails
// alone: the other pages are written, and the job then throws PartlyDone
// with the first failure (PdfProblem "crashed" with the page numbers for
// the pages a worker died on).
std::vector<fs::path> pdf_to_images(const fs::path& path, const fs::path& out_dir,
                                    const QString& fmt = QStringLiteral("png"), int dpi = RENDER_DPI.fallback,
                                    const QString& spec = {}, const QString& password = {},
                                    const Progress& progress = {});


}  // namespace tovalin::core
