#pragma once

// Inside the catalogue's files only: what they share.

#include "core/pdf/catalogue.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFOutlineObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <functional>
#include <set>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tovalin::core::catalogue {


// Trees in damaged files can be deep or loop; nothing deeper is followed.
constexpr int MAX_DEPTH = 64;

// A named destination: a name object refers to the catalogue's /Dests
// dictionary, a string to the /Dests name tree.
struct Named
{
    std::string key;  // the name ("/x") or the string's raw bytes
    bool is_name;
    QPDFObjectHandle dest;  // as stored: an array, or a dictionary with /D
    QPDFObjGen page;        // the page it leads to; (0, 0) when none
};

struct Bookmark
{
    QPDFObjectHandle item;
    QPDFObjectHandle dest;  // /Dest or a GoTo action's /D; null when none
    QPDFObjectHandle explicit_dest;  // dest with its name looked up
    QPDFObjGen page;                 // where it leads; (0, 0) when nowhere
    bool open = false;
    std::vector<Bookmark> kids;
};

// Where an explicit destination leads: the page object it names.
QPDFObjGen _page_of(QPDFObjectHandle dest);

// The destination an annotation or a bookmark goes to, as written: its
// /Dest, or the /D of a GoTo action. Null when it goes nowhere in the file.
QPDFObjectHandle _raw_dest(QPDFObjectHandle dict);

bool _is_goto(QPDFObjectHandle dict);

// A scalar of another document, made anew so it belongs to none.
QPDFObjectHandle _scalar(QPDFObjectHandle value);

void _walk_name_tree(QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& seen,
                     const std::function<void(const std::string&, QPDFObjectHandle)>& visit);

Bookmark _bookmark(QPDFOutlineObjectHelper& helper, int depth);

// A copy of `obj` (of document `from`) that belongs to `to`.
QPDFObjectHandle _bring(QPDF& to, QPDF& from, QPDFObjectHandle obj);

// An explicit destination `dest` aimed at `page` instead, keeping its view.
QPDFObjectHandle _aimed(QPDFObjectHandle dest, QPDFObjectHandle page);

// Fits the outline items `kids` under `parent` and sets the parent's /Count:
// the number of items shown below it, negative when it is closed.
void _hang(QPDFObjectHandle parent, const std::vector<QPDFObjectHandle>& kids, bool open);

// Every page object of the document.
std::vector<QPDFObjectHandle> _page_objects(QPDF& pdf);

// Drops from the form the widgets that are on no page, and the fields left
// without any widget.
void _prune_fields(QPDF& out);

// Removes every reference to the objects in `gone` from what the trailer
// reaches: the key of a dictionary, the item of an array, or the marked
// content or object reference of the structure tree that holds it.
void _cut(QPDF& pdf, const std::set<QPDFObjGen>& gone);

struct Index::Impl
{
    QPDF& pdf;
    std::vector<Named> named;
    std::map<std::string, std::size_t> by_name;
    std::map<std::string, std::size_t> by_string;
    std::multimap<QPDFObjGen, std::size_t> named_by_page;
    std::vector<Bookmark> outline;
    QPDFAcroFormDocumentHelper form;
    QPDFPageLabelDocumentHelper labels;
    std::map<QPDFObjGen, long long> page_index;

    explicit Impl(QPDF& pdf) : pdf(pdf), form(pdf), labels(pdf) {}

    // The page a destination leads to, through the names when it is named.
    QPDFObjGen target(QPDFObjectHandle dest) const
    {
        const std::map<std::string, std::size_t>* space = nullptr;
        std::string key;
        if (dest.isName()) {
            space = &by_name;
            key = dest.getName();
        } else if (dest.isString()) {
            space = &by_string;
            key = dest.getStringValue();
        } else {
            return _page_of(dest);
        }
        auto it = space->find(key);
        return it == space->end() ? QPDFObjGen() : named[it->second].page;
    }
};

// One call of carry: the output and what each part maps to. Its work is
// spread over the files named after what it carries.
class Carrier
{
public:
    Carrier(QPDF& out, std::vector<Part>& parts, bool editing);

    // Named destinations into the output's pages kept, renamed with a
    // suffix where two parts use one name; the others dropped.
    void names();

    // Each part's annotations made private to its output pages, its form
    // fields added, and its links sent where their pages went.
    void annotations();

    // The bookmarks that lead into the output (and those holding such),
    // each part's under one of its own when `titled`.
    void outline(bool titled);

    // Page labels following their pages; the pages of a document without
    // labels keep the numbers they had there.
    void labels();

    // A new document takes the first source's information and language and
    // every source's layers.
    void document();

    // Editing in place: what pointed at a page that left the document no
    // longer does, so nothing of it is written.
    void cut();

    // The parts' tagged structure as one tree of the output's own pages
    // (see carry).
    void structure();

    // A new document: the first source's view, metadata, opening action and
    // scripts, and every source's attachments (see carry).
    void entries(PdfNotes* notes);

    // A new document, after annotations(): the dynamic (XFA) form of the
    // one source that brings a form, when all its pages are there (else
    // the source is told in `notes`), and every source's calculation order
    // of its fields carried over to their copies.
    void form(PdfNotes* notes);

    // A new document, after document(): the pages of an untagged part whose
    // source's language is not the output's say theirs in marked content
    // (a tagged part's elements say it, see structure()).
    void languages();

private:
    // The language of part k's source when the output's is another; null
    // when it has none or the same.
    QPDFObjectHandle _lang(std::size_t k);

    // The destination `dest` of part k in the output: the (renamed) name
    // when its name was carried, an explicit destination to the output
    // page, or null when its page is not in the output.
    QPDFObjectHandle _dest(std::size_t k, QPDFObjectHandle dest);

    // Copies of the annotations of part k's pages `which` (indexes into
    // its pages, each source page once) made the output pages' own, with
    // their form fields added to `form` and their links sent on.
    void _copy_annotations(std::size_t k, const std::vector<std::size_t>& which, QPDFAcroFormDocumentHelper& form);

    // The same for annotations of a document without form fields: each a
    // light copy of its page's first copy in the output. Returns false,
    // having done nothing, when an annotation is not an object of its own.
    bool _copy_plain(std::size_t k, const std::vector<std::size_t>& which);

    // The links of output page `to_page` sent on, those that lead nowhere
    // now taken off; its annotations are those of `from_page` (the same
    // page, or one whose annotations it holds copies of, in their order).
    void _links(std::size_t k, QPDFObjectHandle from_page, QPDFObjectHandle to_page);

    // Notes that `copy`, on output page `to_page`, is the output's copy of
    // annotation `original` of its source page.
    void _note_copy(QPDFObjectHandle to_page, QPDFObjectHandle original, QPDFObjectHandle copy);

    // `copy` (of `original`) goes where the original's destination went,
    // or nowhere within the file when that page is not in the output.
    // Returns true instead when the copy should go: a link whose one
    // action was a jump to a page not in the output.
    bool _link(std::size_t k, QPDFObjectHandle original, QPDFObjectHandle copy);

    // The output's outline item for bookmark `b` of part k and the kids
    // that lead somewhere; null when none does.
    QPDFObjectHandle _item(std::size_t k, Bookmark& b);

    // A copy in the output of `value`, an object of part k's source: a
    // page becomes the output page it became (null when it is not in the
    // output), a structure element null, any other object copied once per
    // source. Nothing it holds drags in a page that is not in the output.
    QPDFObjectHandle _carried(std::size_t k, QPDFObjectHandle value);

    // The same at `depth` below the value first asked for; `cut` is set
    // when the depth bound left out part of the copy returned.
    QPDFObjectHandle _carry(std::size_t k, QPDFObjectHandle value, int depth, bool& cut);

    // Marks as cut short every whole copy made from made[first] on: a copy
    // that was cut short, and those made under it, which may lead back to
    // it through a loop.
    void _mark_cut(std::size_t first);

    QPDF& out;
    std::vector<Part>& parts;
    bool editing;
    std::vector<std::map<QPDFObjGen, QPDFObjectHandle>> maps;
    std::vector<std::map<std::pair<bool, std::string>, std::string>> renamed;
    std::map<QPDF*, std::set<QPDFObjGen>> copied;  // source pages already in the output
    std::set<QPDFObjGen> dropped;  // links taken off pages that stay (editing)
    std::map<std::string, QPDFObjectHandle> renamed_gotos;  // by renamed destination
    // What _carried made of each object, once per source. A copy the depth
    // bound cut short is kept with the depth it was made at (`cut_at`; -1
    // for a whole copy): it serves a visit from as deep or deeper, which
    // would be cut at least as short, and a visit from a shallower place
    // makes the object again.
    struct Carried
    {
        QPDFObjectHandle copy;
        int cut_at = -1;
    };
    std::map<QPDF*, std::map<QPDFObjGen, Carried>> carried;
    // The copies of objects made, in order, with the depth each was made at.
    struct Made
    {
        QPDF* source;
        QPDFObjGen original;
        QPDFObjGen copy;
        int depth;
    };
    std::vector<Made> made;
    // The ranges of `made` marked by _mark_cut, nested or in order.
    std::vector<std::pair<std::size_t, std::size_t>> marked;
    // (output page, source annotation) -> the annotation's copy on that
    // page, for the annotations that stay: the structure tree's references
    // to annotations follow these, as a page's list lost its dead links.
    std::map<std::pair<QPDFObjGen, QPDFObjGen>, QPDFObjectHandle> annotation_copies;
};

}  // namespace tovalin::core::catalogue
