#pragma once

#include "core/paths.h"
#include "core/problem.h"

#include <QString>
#include <map>
#include <memory>
#include <vector>

class QPDF;

namespace tovalin::core {

// The PDF engine. Failures the user can act on are PdfProblem; anything else
// propagates with the library's or the system's message. Sources are opened
// read-only and never changed; every output is new, named through
// unique_path and published whole (see publish). Any thread: each call owns
// its documents.

// Opens and, when encrypted, unlocks a document. A document that opens with
// the empty user password needs none; a typed password is tried as the user
// or the owner password. Throws PdfProblem "broken" (file name, ": ",
// reason) or "password" (file name).
std::unique_ptr<QPDF> open_pdf(const fs::path& path, const QString& password = {});
int page_count(const fs::path& path, const QString& password = {});

// The 0-based page list of a page-range text such as "1-3,5,8-" for a
// document of n pages; "", "all" and "*" mean every page. Throws
// PdfProblem("range", piece).
std::vector<int> parse_ranges(const QString& spec, int n);

fs::path merge(const std::vector<fs::path>& paths, const fs::path& out,
               const std::map<fs::path, QString>& passwords = {}, const Progress& progress = {});
fs::path pick_pages(const fs::path& path, const QString& spec, const fs::path& out, const QString& password = {});
fs::path delete_pages(const fs::path& path, const QString& spec, const fs::path& out, const QString& password = {});
fs::path rotate_pages(const fs::path& path, const QString& spec, int angle, const fs::path& out,
                      const QString& password = {});
// mode: "each", "every" (groups of `every` pages) or "ranges" (groups of
// `spec` separated by ";", "؛", "،" or ","). Returns the files in group order.
std::vector<fs::path> split(const fs::path& path, const fs::path& out_dir, const QString& mode = QStringLiteral("each"),
                            const QString& spec = {}, int every = 1, const QString& password = {},
                            const Progress& progress = {});

}  // namespace tovalin::core
