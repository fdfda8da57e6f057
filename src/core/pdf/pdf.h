#pragma once

#include "core/paths.h"
#include "core/pdf/notes.h"
#include "core/pdf/ranges.h"
#include "core/problem.h"

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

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

// For a program that ends when its one operation does (the command-line
// tool): the documents an operation opened are left for the system to
// reclaim when the program exits, instead of being freed object by object
// (longer than a tenth of a second for a 1000-page document). Never for a
// program that goes on to other work. Call once, before any operation.
void free_documents_at_exit();

// The most bytes one stream of a document inflates to while the engine reads
// it (an object stream, a content stream, a form): past it the stream is
// damaged, and what needs it is refused as the rest of a damaged file is.
// Pictures are not inflated to be copied.
constexpr unsigned long long MAX_INFLATED_BYTES = 256ULL << 20;

// The most times drawing one of a page's forms (or an annotation's look) may
// draw forms, counted through the forms each draws in turn: a form that
// draws another twice, nested thirty deep, is drawn a billion times.
constexpr std::uint64_t MAX_FORM_DRAWS = 1'000'000;


// The number of pages of the document at `path`. A document that opens with
// the empty user password needs none; a typed password is tried as the user
// or the owner password, also in the single-byte encodings that documents
// encrypted before AES-256 may have used for it, and when it is none of
// these the document is opened without it if it can be (one password given
// for several files is only the password of those that need one). Damaged files are recovered
// where possible. Throws PdfProblem "broken" (file name, ": ", reason) or
// "password" (file name; wrong_password when `password` was given and
// refused); an unsupported encryption is the library's error. A page tree
// deeper than MAX_TREE_DEPTH is "broken". Every operation below opens its
// sources this way.
int page_count(const fs::path& path, const QString& password = {});

// Each page's rotation as the page shows it, clockwise in degrees (0, 90,
// 180 or 270), its own or inherited from the page tree: one entry a page.
// Reads only the page tree, not every object of the file, so a long
// document costs little memory. Throws PdfProblem "password" or "broken"
// (which includes a page tree that loops); with `progress`, a stop asked
// while the tree is read throws Stopped. Any thread.
std::vector<int> page_rotations(const fs::path& path, const QString& password = {},
                                const Progress* progress = nullptr);

// page_rotations for a caller that has its own verdict on the file: no
// rotations when the password is not accepted in any encoding tried, or
// when the file cannot be read at all, whose reason goes to `unreadable`.
// A page tree that loops or is nested too deep still throws "broken".
//
// With `check_forms`, each page's forms are checked as its node is read: a
// form that draws itself, directly or through other forms, or forms that
// draw forms more than MAX_FORM_DRAWS times, throw "broken" (file name,
// ": page N: ", the reason), since a renderer would draw them without end
// (or until its own depth limit, after billions of forms). Only forms that
// draw other forms are read.
//
// With `progress`, a stop asked meanwhile throws Stopped. With `units`,
// each page's user unit (/UserUnit, the points one unit of its coordinates
// counts; 1 when it has none) goes there, one entry a page.
std::optional<std::vector<int>> try_page_rotations(const fs::path& path, const QString& password, QString& unreadable,
                                                   bool check_forms = false, const Progress* progress = nullptr,
                                                   std::vector<double>* units = nullptr);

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
// left out loses its target, a link that did nothing but jump there goes,
// and nothing of such a page is written. They keep the tagged structure of
// their pages (merged into one tree for several sources), the metadata,
// view settings, opening action and scripts of their (first) source, and
// the attachments of every source. No output carries a signature: a
// signed source's signature fields that hold a value are drawn into their
// pages as plain content and leave the form, with its /SigFlags and /Perms
// (see signatures.h for telling the user). A document whose catalogue is
// not an object of its own has no pages readers find: extract, delete and
// rotate throw PdfProblem(PdfCode::empty) for it.
// Problems from open_pdf and parse_ranges pass through unchanged and leave
// no output; a write failure is FileProblem (a full disk "disk_full"), told
// by the output's name, and leaves no output.

// All pages of `paths`, in list order; `passwords` by path. Each source's
// bookmarks go under one named after its file; form fields, named
// destinations and attachments that two sources share a name for are
// renamed in the later one. A later source's scripts and running opening
// action are left out, and told in `notes` when given (see PdfNote).
// Progress after each source. Throws PdfProblem(PdfCode::empty) for no paths; stops at the first
// source that fails, writing nothing. Asked to stop after a source, it
// writes nothing and returns an empty path.
fs::path merge(const std::vector<fs::path>& paths, const fs::path& out,
               const std::map<fs::path, QString>& passwords = {}, const Progress& progress = {},
               bool keep_password = false, PdfNotes* notes = nullptr);
// Extract, delete and rotate report their writing through `progress`;
// asked to stop, they write nothing and return an empty path.
//
// The pages of `spec`, in its order: the source document itself, its page
// list replaced, so the rest of its catalogue stays.
fs::path pick_pages(const fs::path& path, const QString& spec, const fs::path& out, const QString& password = {},
                    bool keep_password = false, const Progress& progress = {});
// Every page not in `spec`, in document order. Throws
// PdfProblem(PdfCode::empty, "cannot delete every page") when none would remain.
fs::path delete_pages(const fs::path& path, const QString& spec, const fs::path& out, const QString& password = {},
                      bool keep_password = false, const Progress& progress = {});
// The whole document with the pages of `spec` turned clockwise by `angle`
// on top of their rotation (inherited or their own), ending at 0, 90, 180 or
// 270; outlines, links and forms stay. An angle that is not a multiple of 90
// throws std::runtime_error("angle must be a multiple of 90") before the
// file is opened.
fs::path rotate_pages(const fs::path& path, const QString& spec, int angle, const fs::path& out,
                      const QString& password = {}, bool keep_password = false, const Progress& progress = {});
// One file per group, named out_dir/<stem>_<first>[-<last>].pdf from the
// group's first and last page, each number padded with zeros to the width
// of the document's last page number ("_0007" in a 1321-page document). mode: "each", "every" (groups of `every`
// pages, at least 1) or "ranges" (groups of `spec` separated by ";", "؛", "،"
// or ","; none is PdfProblem(PdfCode::range, spec)); another mode throws
// std::runtime_error. Every group is checked before anything is written.
// Progress after each file. Returns the files in group order; a document
// without pages gives none. Asked to stop, it ends after the file it is
// writing and returns the files written so far. A failure after some files
// were written throws PartlyDone with them (complete; they stay) and the
// failure. What the files left out is told in `notes`, each note once.
std::vector<fs::path> split(const fs::path& path, const fs::path& out_dir, const QString& mode = QStringLiteral("each"),
                            const QString& spec = {}, int every = 1, const QString& password = {},
                            const Progress& progress = {}, bool keep_password = false, PdfNotes* notes = nullptr);


// The most times arrange places one page of a source: each copy costs time
// and memory, and a list that repeats a page without end is a mistake.
constexpr int MAX_PAGE_COPIES = 1000;

// One page of an arranged document: the 0-based `page` of source `source`,
// turned clockwise by `turn` degrees (a multiple of 90) on top of the
// rotation it shows; or, with `source` < 0, an empty page of its
// neighbour's size as shown (the page before it, else the one after it, A4
// when it has none), turned by `turn`.
struct PlacedPage
{
    int source = -1;
    int page = 0;
    int turn = 0;

    bool blank() const { return source < 0; }
    friend bool operator==(const PlacedPage&, const PlacedPage&) = default;
};

// A new PDF of `pages`, in that order, taken from `sources` (opened with
// their `passwords` by path). Each source's bookmarks, named destinations,
// links, form fields, page labels and layers follow its pages as merge
// carries them, without a bookmark per file; the first source's document
// information stays, and `notes` as for merge. A page or source that does not exist throws
// PdfProblem(PdfCode::range, its 1-based number) before anything is written; no
// pages is PdfProblem(PdfCode::empty). Progress after each page placed; asked to
// stop, it writes nothing and returns an empty path. A page placed more
// than MAX_PAGE_COPIES times is PdfProblem(PdfCode::range, "page N of NAME listed
// more than … times"), before anything is read.
fs::path arrange(const std::vector<fs::path>& sources, const std::vector<PlacedPage>& pages, const fs::path& out,
                 const std::map<fs::path, QString>& passwords = {}, const Progress& progress = {},
                 bool keep_password = false, PdfNotes* notes = nullptr);

// The page order of a two-sided scan made on a one-sided scanner: the first
// page of `fronts` (source 0), then the first of `backs` (source 1), and so
// on; with `reverse_backs`, the backs are taken from their last page (the
// stack scanned upside down). The longer file's extra pages come last, in
// their order.
std::vector<PlacedPage> interleave_order(int fronts, int backs, bool reverse_backs);

// A new PDF of `pages` empty pages of `w_pt` × `h_pt` points, published at
// `out` (or the name unique_path chose beside it), which it returns. A write
// failure is FileProblem.
fs::path write_blank_pdf(const fs::path& out, int pages, double w_pt, double h_pt);

}  // namespace tovalin::core
