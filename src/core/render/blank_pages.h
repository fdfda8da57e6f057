#pragma once

// Finding the blank pages of a scan: every page drawn small and measured for
// how much of it is ink, so that a page with one line of text is not blank
// and a blank sheet with scanner noise is.

#include "core/paths.h"
#include "core/problem.h"

#include <QImage>
#include <QString>

#include <vector>

namespace tovalin::core {

// The threshold the window and the command line start from: a page with
// less ink than this, in percent of its area, is taken for blank.
extern const double BLANK_INK_PERCENT;

// How much of `page` (a page drawn on white or transparent) is ink, in
// percent of its area, 0 to 100.
double ink_percent(const QImage& page);

// ink_percent of every page of the PDF at `path`, in page order, drawn as
// the thumbnails are. Throws PdfProblem "password" or "broken" as
// PageRenderer does. Needs a Qt GUI application object in the process.
// Progress after each page; asked to stop, it returns the pages measured so
// far.
std::vector<double> page_ink(const fs::path& path, const QString& password = {}, const Progress& progress = {});

}  // namespace tovalin::core
