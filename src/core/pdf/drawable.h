#pragma once

// Copies of a document made for the page renderer. Qt Pdf draws a page's
// content and its comments, stamps and other annotations, but never the
// widgets of form fields, and it refuses some damaged files that qpdf
// recovers. A copy written by qpdf, with the widgets drawn into the page
// content, shows the pages as a reader shows them.

#include "core/paths.h"

#include <QString>

namespace tovalin::core {

// Whether the catalogue of the document at `path` (opened with `password`
// as page_count opens it) lists form fields. Reads the catalogue only, not
// the pages. False for a document that cannot be read. Any thread.
bool has_form_fields(const fs::path& path, const QString& password);

// Writes a copy of the document at `path` to `out` (a new file, published
// whole; its folder must exist) and returns it. In the copy every visible
// form widget is part of its page's content, drawn from appearances made
// for the field's value where the document asks for new ones
// (NeedAppearances) or a text or choice field has none, and from the state
// its value names where a check box or radio button gives none; other
// annotations stay as they are. An out-of-date appearance that would decode
// to more than a few megabytes is never decoded: the value is drawn into a
// new one. The copy is written to be read once, soon:
// streams as they are, nothing compressed again. A document opened with a
// typed password gives a copy encrypted with it (AES-256). Throws
// PdfProblem "password" or "broken" when the document cannot be read,
// FileProblem when the copy cannot be written; nothing is left under `out`
// then. Any thread.
fs::path write_drawable_copy(const fs::path& path, const QString& password, const fs::path& out);

}  // namespace tovalin::core
