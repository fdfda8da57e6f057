#pragma once

// Copies of a document made for the page renderer. Qt Pdf draws a page's
// content and its comments, stamps and other annotations, but never the
// widgets of form fields, and it refuses some damaged files that qpdf
// recovers. A copy written by qpdf, with the widgets drawn into the page
// content, shows the pages as a reader shows them.

#include "core/paths.h"

#include <QString>

#include <functional>
#include <optional>

namespace tovalin::core {

// What a copy is for: `Forms` only when the document has form fields
// (nothing is written for one without), `Repair` always.
enum class DrawableCopy { Forms, Repair };

// Writes a copy of the document at `path` (opened with `password` as
// page_count opens it) into the folder that `folder` returns, which is
// asked for only when a copy is written, and returns the copy's path.
// In the copy every visible form widget is part of its page's content,
// drawn from appearances made for the field's value where the document
// asks for new ones (NeedAppearances) or a text or choice field has none,
// and from the state its value names where a check box or radio button
// gives none; other annotations stay as they are. A copy of a document
// opened with a typed password is encrypted with it (AES-256).
// With `Forms`, a document without form fields gives no copy, after
// reading only its catalogue. Throws PdfProblem "password" or "broken"
// when the document cannot be read, FileProblem when the copy cannot be
// written; nothing is left under the copy's name then. Any thread.
std::optional<fs::path> drawable_copy(const fs::path& path, const QString& password, DrawableCopy why,
                                      const std::function<fs::path()>& folder);

}  // namespace tovalin::core
