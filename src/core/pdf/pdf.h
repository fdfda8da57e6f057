#pragma once

#include "core/paths.h"
#include "core/problem.h"

#include <QString>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QPDF;

namespace tovalin::core {

// The PDF engine. Failures the user can act on are PdfProblem; anything else
// propagates with the library's or the system's message. Sources are opened
// read-only and never changed; every output is new, named through
// unique_path and published whole (see publish). Any thread: each call owns
// its documents.

// The deepest page tree the engine reads: a /Pages node this many levels
// below the root that still has kids makes the file damaged. Real documents
// nest a few levels; the libraries that walk the tree recursively fail on
// trees thousands of levels deep.
constexpr int MAX_TREE_DEPTH = 1000;

// Opens and, when encrypted, unlocks a document. A document that opens with
// the empty user password needs none; a typed password is tried as the user
// or the owner password, also in the single-byte encodings that documents
// encrypted before AES-256 may have used for it. Damaged files are recovered
// where possible. Throws PdfProblem "broken" (file name, ": ", reason) or
// "password" (file name; wrong_password when `password` was given and
// refused); an unsupported encryption is the library's error. A page tree
// deeper than MAX_TREE_DEPTH is "broken".
std::unique_ptr<QPDF> open_pdf(const fs::path& path, const QString& password = {});
int page_count(const fs::path& path, const QString& password = {});

// Each page's rotation as the page shows it, clockwise in degrees (0, 90,
// 180 or 270), its own or inherited from the page tree: one entry a page.
// Reads only the page tree, not every object of the file, so a long
// document costs little memory. Throws PdfProblem "password" or "broken"
// (which includes a page tree that loops). Any thread.
std::vector<int> page_rotations(const fs::path& path, const QString& password = {});

// The 0-based page list of a page-range text such as "1-3,5,8-" for a
// document of n pages; "", "all", "*", "الكل" and "tout" mean every page. Throws
// PdfProblem("range", piece).
std::vector<int> parse_ranges(const QString& spec, int n);
// The shortest page-range text naming the 0-based `pages` (in any order,
// repeats ignored): runs of two or more pages as "first-last", joined by
// `separator`; {0, 1, 2, 6} gives "1-3,7", none gives "". parse_ranges (or
// split_groups, with ";") reads it back to the same pages.
QString ranges_text(std::vector<int> pages, QChar separator = u',');
// The 0-based `pages` (in any order, repeats ignored) as runs of consecutive
// pages, each its first and last page, ascending: {6, 0, 2, 1} gives
// {0, 2} and {6, 6}.
std::vector<std::pair<int, int>> page_runs(std::vector<int> pages);

// The operations below write new PDFs. With `keep_password`, the output of
// a source that is encrypted and was opened with a typed password is
// protected with that password (AES-256; in a merge, the first such
// source's); otherwise outputs are unencrypted. They return the path
// written (`out`, or the name unique_path chose beside it). A page listed
// twice appears twice. Pages taken out of a document whose pages share
// resources take along only the fonts and images they use. Outputs keep
// what the document says of their pages: bookmarks, named destinations and
// links into pages that are in the output, the form fields of their widgets,
// page labels, the document information and layers; what pointed at a page
// left out loses its target, and nothing of such a page is written.
// Problems from open_pdf and parse_ranges pass through unchanged and leave
// no output; a write failure is FileProblem (a full disk "disk_full"), told
// by the output's name, and leaves no output.

// All pages of `paths`, in list order; `passwords` by path. Each source's
// bookmarks go under one named after its file; form fields and named
// destinations that two sources share a name for are renamed in the later
// one. Progress after each source. Throws PdfProblem("empty") for no paths; stops at the first
// source that fails, writing nothing. Asked to stop after a source, it
// writes nothing and returns an empty path.
fs::path merge(const std::vector<fs::path>& paths, const fs::path& out,
               const std::map<fs::path, QString>& passwords = {}, const Progress& progress = {},
               bool keep_password = false);
// The pages of `spec`, in its order: the source document itself, its page
// list replaced, so the rest of its catalogue stays.
fs::path pick_pages(const fs::path& path, const QString& spec, const fs::path& out, const QString& password = {},
                    bool keep_password = false);
// Every page not in `spec`, in document order. Throws
// PdfProblem("empty", "cannot delete every page") when none would remain.
fs::path delete_pages(const fs::path& path, const QString& spec, const fs::path& out, const QString& password = {},
                      bool keep_password = false);
// The whole document with the pages of `spec` turned clockwise by `angle`
// on top of their rotation (inherited or their own), ending at 0, 90, 180 or
// 270; outlines, links and forms stay. An angle that is not a multiple of 90
// throws std::runtime_error("angle must be a multiple of 90") before the
// file is opened.
fs::path rotate_pages(const fs::path& path, const QString& spec, int angle, const fs::path& out,
                      const QString& password = {}, bool keep_password = false);
// One file per group, named out_dir/<stem>_<first>[-<last>].pdf from the
// group's first and last page, each number padded with zeros to the width
// of the document's last page number ("_0007" in a 1321-page document). mode: "each", "every" (groups of `every`
// pages, at least 1) or "ranges" (groups of `spec` separated by ";", "؛", "،"
// or ","; none is PdfProblem("range", spec)); another mode throws
// std::runtime_error. Every group is checked before anything is written.
// Progress after each file. Returns the files in group order; a document
// without pages gives none. Asked to stop, it ends after the file it is
// writing and returns the files written so far. A failure after some files
// were written throws PartlyDone with them (complete; they stay) and the
// failure.
std::vector<fs::path> split(const fs::path& path, const fs::path& out_dir, const QString& mode = QStringLiteral("each"),
                            const QString& spec = {}, int every = 1, const QString& password = {},
                            const Progress& progress = {}, bool keep_password = false);
// The 0-based page groups that split writes for a document of n pages.
std::vector<std::vector<int>> split_groups(const QString& mode, const QString& spec, int every, int n);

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

}  // namespace tovalin::core
