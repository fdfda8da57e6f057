#pragma once

// What a document holds beyond its pages (bookmarks, named destinations,
// links, form fields, page labels, document information, layers), carried
// into the documents that the page operations write. Internal to the PDF
// engine; the caller's thread owns every document involved.

#include "core/pdf/notes.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tovalin::core::catalogue {

// A source document's bookmarks, named destinations and form, read once and
// kept for every output made from it. The document must outlive the index.
class Index
{
public:
    explicit Index(QPDF& pdf);
    ~Index();
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    struct Impl;
    Impl& impl();

private:
    QPDF& pdf;
    std::unique_ptr<Impl> data;
};

// The pages of an output taken from one source: the source pages and the
// output pages they became, in output order (a source page listed twice
// has two output pages). A part's pages need not lie next to each other:
// the parts of an arranged document interleave. When the output is the source document itself,
// `from` and `to` name the same objects except for repeats.
struct Part
{
    Index* index;
    std::vector<QPDFObjectHandle> from;
    std::vector<QPDFObjectHandle> to;
    std::string title;  // with `titled`: the bookmark that holds this part's own
    QString file = {};  // the source's file name, for the notes
};

// Makes `out`'s catalogue describe the pages the parts put in it:
// - bookmarks keep their titles and point at the output pages; those whose
//   page is not in the output lose their target, and go when they have no
//   children left; with `titled`, each part gets a top-level bookmark
//   holding its own;
// - named destinations into the output's pages are kept (renamed with a
//   suffix where two parts would use one name) and the others dropped;
// - links follow their destination or, when its page is gone, lose it;
// - every output page has annotations of its own, form fields follow their
//   widgets (renamed where two parts use one name) and fields whose widgets
//   are all gone leave the form;
// - page labels follow their pages; an output page in no part (a new
//   blank one) is numbered in decimal by its place in the output;
// - when `editing` is false (a new document), the first part's document
//   information and every part's optional-content layers are copied; so
//   are the first part's metadata, page mode and layout, viewer
//   preferences, output intents, opening action (when its page is in the
//   output), document scripts and additional actions, and every part's
//   attachments (renamed with a suffix where two sources use one name); a
//   later source's scripts and running opening action are left out, each
//   such source told in `notes` when given; the dynamic (XFA) form of the
//   only source that brings a form goes too when all its pages are in the
//   output (otherwise that source is told in `notes`), and so does each
//   source's calculation order of its fields; the pages of a source whose
//   language is not the first's keep theirs, on its structure elements or,
//   untagged, in marked content;
// - the parts' tagged structure becomes one tree:
//   each part's elements that lead into its output pages, under one
//   Document element when more than one part brings a tree; the parent
//   tree and every page's, annotation's and form XObject's number into it
//   made anew.
// When `editing` is true, `out` is the parts' (single) source document with
// its page list already rearranged; then no object of a page that left it
// stays reachable, so nothing of a removed page is written.
void carry(QPDF& out, std::vector<Part>& parts, bool editing, bool titled, PdfNotes* notes = nullptr);

}  // namespace tovalin::core::catalogue
