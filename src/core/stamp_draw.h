#pragma once

// The stamp's drawing, for the PDF engine: Qt shapes the text and writes it
// as a PDF, whose pages the engine then places on the document's pages.

#include "core/stamp.h"

#include <string>
#include <vector>

namespace tovalin::core {

// The bytes of a PDF with one page per text of `texts`, in order, each page
// exactly the box of that text as `options` draws it (font size, colour,
// turned by its rotation), the text real text in it with its fonts embedded
// as subsets. Opaque: the stamp's opacity applies to it as a whole where it
// is placed, or the joins of Arabic letters, where glyphs overlap, would
// show darker. Lines are centred on one another and laid out in the
// text's own direction. Needs a Qt GUI application object; any thread.
std::string draw_stamps(const std::vector<QString>& texts, const StampOptions& options);

}  // namespace tovalin::core
