#pragma once

// The PDF engine's door to qpdf, for the files of this folder only: every
// document is opened, and every qpdf failure translated and every document
// saved, here. The caller's thread owns each document.

#include "core/paths.h"
#include "core/problem.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace tovalin::core {

// The document at `path`, opened read-only and unlocked (see page_count
// for the passwords tried and what is thrown); its page tree is not read.
// `without_password`, when given, is set when it opened without one (the
// password, if any, was not its own).
std::unique_ptr<QPDF> open_document(const fs::path& path, const QString& password = {},
                                    bool* without_password = nullptr);

// Whether the document's form has fields.
bool has_fields(QPDF& pdf);

// Frees a document its operation has finished with, or keeps it until the
// program exits after free_documents_at_exit().
void release_document(std::unique_ptr<QPDF> pdf);

// open_document, then the page tree checked and read: a tree deeper than
// MAX_TREE_DEPTH, or one qpdf cannot read, is "broken". With `progress`, a
// stop asked while the tree is checked throws Stopped.
std::unique_ptr<QPDF> open_pdf(const fs::path& path, const QString& password = {},
                               const Progress* progress = nullptr, bool* without_password = nullptr);

// For engines that rewrite a whole open document. Writes `pdf` as
// rotate_pages writes its document (unencrypted, object streams, its own
// version kept) through publish; `check`, when given, sees the complete
// temporary file before it is published and may throw to publish nothing.
// qpdf's failures become PdfProblem naming `source`, as everywhere here.
// `protect`, when not empty, encrypts the output with it (AES-256). Asked
// to stop through `progress` while it writes, it throws Stopped and
// publishes nothing.
fs::path save_document(QPDF& pdf, const fs::path& source, const fs::path& out,
                       const std::function<void(const fs::path& tmp)>& check = {}, const QString& protect = {},
                       const Progress* progress = nullptr);
// Rethrows the exception being handled, qpdf's failures translated into
// PdfProblem naming `source`. Call it from a catch block.
[[noreturn]] void translate_pdf_error(const fs::path& source);

// Writes `pdf` through publish as every output of the engine is written:
// at least `version`, object streams, streams compressed, encrypted with
// `protect` (AES-256) when it is not empty. `check` as for save_document.
// qpdf's failures pass through untranslated.
fs::path save_pdf(QPDF& pdf, const fs::path& out, const PDFVersion& version,
                  const std::function<void(const fs::path& tmp)>& check = {}, const Progress* progress = nullptr,
                  const std::string& protect = {});

// A /Rotate value in clockwise quarter turns, 0 to 3; a value that is not a
// whole number of quarter turns (found in damaged files) counts by its
// whole quarter turns, anything but a number as none.
int quarter_turns(QPDFObjectHandle rotate);

}  // namespace tovalin::core
