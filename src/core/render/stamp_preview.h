#pragma once

// What a stamp will look like before the document is stamped.

#include "core/stamp.h"

#include <QImage>
#include <QSize>

namespace tovalin::core {

// The first page stamp_pdf would stamp, stamped and drawn as large as fits
// in `fit` pixels with its shape kept, with its annotations, transparent
// where it paints nothing (as PageRenderer::thumbnail draws). Nothing is
// written beside the source: the stamped page goes through a temporary
// folder that is removed. Throws as stamp_first_page (also
// FileProblem(FileCode::folder) when no temporary folder can be made); a null image
// when Qt Pdf cannot draw the page. Needs a Qt GUI application object; any
// thread.
QImage stamp_preview(const fs::path& src, const StampOptions& options, QSize fit, const QString& password = {});

}  // namespace tovalin::core
