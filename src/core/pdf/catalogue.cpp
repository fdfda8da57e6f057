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

namespace tovalin::core::catalogue {

namespace {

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
QPDFObjGen _page_of(QPDFObjectHandle dest)
{
    if (dest.isDictionary())
        dest = dest.getKey("/D");
    if (dest.isArray() && dest.getArrayNItems() > 0) {
        QPDFObjectHandle page = dest.getArrayItem(0);
        if (page.isIndirect())
            return page.getObjGen();
    }
    return {};
}

// The destination an annotation or a bookmark goes to, as written: its
// /Dest, or the /D of a GoTo action. Null when it goes nowhere in the file.
QPDFObjectHandle _raw_dest(QPDFObjectHandle dict)
{
    if (dict.hasKey("/Dest"))
        return dict.getKey("/Dest");
    QPDFObjectHandle action = dict.getKey("/A");
    if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
        return action.getKey("/D");
    return QPDFObjectHandle::newNull();
}

bool _is_goto(QPDFObjectHandle dict)
{
    QPDFObjectHandle action = dict.getKey("/A");
    return action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo");
}

// A scalar of another document, made anew so it belongs to none.
QPDFObjectHandle _scalar(QPDFObjectHandle value)
{
    if (value.isNull() || !value.isScalar())
        return QPDFObjectHandle::newNull();
    return QPDFObjectHandle::parse(value.unparse());
}

void _walk_name_tree(QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& seen,
                     const std::function<void(const std::string&, QPDFObjectHandle)>& visit)
{
    if (!node.isDictionary() || depth > MAX_DEPTH)
        return;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
        return;
    QPDFObjectHandle names = node.getKey("/Names");
    if (names.isArray())
        for (int i = 0; i + 1 < names.getArrayNItems(); i += 2)
            if (QPDFObjectHandle key = names.getArrayItem(i); key.isString())
                visit(key.getStringValue(), names.getArrayItem(i + 1));
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray())
        for (auto& kid : kids.aitems())
            _walk_name_tree(kid, depth + 1, seen, visit);
}

Bookmark _bookmark(QPDFOutlineObjectHelper& helper, int depth)
{
    Bookmark b;
    b.item = helper.getObjectHandle();
    b.dest = _raw_dest(b.item);
    QPDFObjectHandle count = b.item.getKey("/Count");
    b.open = count.isInteger() && count.getIntValue() > 0;
    if (depth < MAX_DEPTH)
        for (auto& kid : helper.getKids())
            b.kids.push_back(_bookmark(kid, depth + 1));
    return b;
}

// A copy of `obj` (of document `from`) that belongs to `to`.
QPDFObjectHandle _bring(QPDF& to, QPDF& from, QPDFObjectHandle obj)
{
    if (&to == &from)
        return obj;
    if (!obj.isIndirect())
        obj = from.makeIndirectObject(obj);
    return to.copyForeignObject(obj);
}

// An explicit destination `dest` aimed at `page` instead, keeping its view.
QPDFObjectHandle _aimed(QPDFObjectHandle dest, QPDFObjectHandle page)
{
    const bool wrapped = dest.isDictionary();
    QPDFObjectHandle array = wrapped ? dest.getKey("/D") : dest;
    QPDFObjectHandle result = QPDFObjectHandle::newArray();
    result.appendItem(page);
    for (int i = 1; i < array.getArrayNItems(); ++i)
        result.appendItem(_scalar(array.getArrayItem(i)));
    if (result.getArrayNItems() == 1)
        result.appendItem(QPDFObjectHandle::newName("/Fit"));
    if (!wrapped)
        return result;
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/D", result);
    return dict;
}

// Fits the outline items `kids` under `parent` and sets the parent's /Count:
// the number of items shown below it, negative when it is closed.
void _hang(QPDFObjectHandle parent, const std::vector<QPDFObjectHandle>& kids, bool open)
{
    if (kids.empty())
        return;
    long long shown = 0;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        QPDFObjectHandle kid = kids[i];
        kid.replaceKey("/Parent", parent);
        if (i > 0)
            kid.replaceKey("/Prev", kids[i - 1]);
        if (i + 1 < kids.size())
            kid.replaceKey("/Next", kids[i + 1]);
        QPDFObjectHandle count = kid.getKey("/Count");
        shown += 1 + (count.isInteger() && count.getIntValue() > 0 ? count.getIntValue() : 0);
    }
    parent.replaceKey("/First", kids.front());
    parent.replaceKey("/Last", kids.back());
    parent.replaceKey("/Count", QPDFObjectHandle::newInteger(open ? shown : -shown));
}

// Every page object of the document.
std::vector<QPDFObjectHandle> _page_objects(QPDF& pdf)
{
    std::vector<QPDFObjectHandle> result;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
        result.push_back(page.getObjectHandle());
    return result;
}

// Drops from the form the widgets that are on no page, and the fields left
// without any widget.
void _prune_fields(QPDF& out)
{
    QPDFObjectHandle form = out.getRoot().getKey("/AcroForm");
    if (!form.isDictionary() || !form.getKey("/Fields").isArray())
        return;
    std::set<QPDFObjGen> on_pages;
    for (auto& page : _page_objects(out)) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (annots.isArray())
            for (auto& annot : annots.aitems())
                if (annot.isIndirect())
                    on_pages.insert(annot.getObjGen());
    }
    std::set<QPDFObjGen> seen;
    std::function<bool(QPDFObjectHandle, int)> keep = [&](QPDFObjectHandle node, int depth) {
        if (!node.isDictionary() || depth > MAX_DEPTH)
            return false;
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            return false;
        bool used = node.isIndirect() && on_pages.count(node.getObjGen()) > 0;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (kids.isArray()) {
            for (int i = 0; i < kids.getArrayNItems();) {
                if (keep(kids.getArrayItem(i), depth + 1))
                    ++i;
                else
                    kids.eraseItem(i);
            }
            used = used || kids.getArrayNItems() > 0;
        }
        return used;
    };
    QPDFObjectHandle fields = form.getKey("/Fields");
    for (int i = 0; i < fields.getArrayNItems();) {
        if (keep(fields.getArrayItem(i), 0))
            ++i;
        else
            fields.eraseItem(i);
    }
}

// Removes every reference to the objects in `gone` from what the trailer
// reaches: the key of a dictionary, the item of an array, or the marked
// content or object reference of the structure tree that holds it.
void _cut(QPDF& pdf, const std::set<QPDFObjGen>& gone)
{
    auto is_gone = [&](QPDFObjectHandle v) { return v.isIndirect() && gone.count(v.getObjGen()) > 0; };
    auto stale_reference = [&](QPDFObjectHandle v) {
        return !v.isIndirect() && v.isDictionary() &&
               (v.getKey("/Type").isNameAndEquals("/MCR") || v.getKey("/Type").isNameAndEquals("/OBJR")) &&
               (is_gone(v.getKey("/Pg")) || is_gone(v.getKey("/Obj")));
    };
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> stack{pdf.getTrailer()};
    auto follow = [&](QPDFObjectHandle v) {
        if (v.isIndirect() && !seen.insert(v.getObjGen()).second)
            return;
        if (v.isDictionary() || v.isArray() || v.isStream())
            stack.push_back(v);
    };
    while (!stack.empty()) {
        QPDFObjectHandle node = stack.back();
        stack.pop_back();
        if (node.isStream())
            node = node.getDict();
        if (node.isDictionary()) {
            for (const std::string& key : node.getKeys()) {
                QPDFObjectHandle v = node.getKey(key);
                if (is_gone(v))
                    node.removeKey(key);
                else
                    follow(v);
            }
        } else if (node.isArray()) {
            for (int i = 0; i < node.getArrayNItems();) {
                QPDFObjectHandle v = node.getArrayItem(i);
                if (is_gone(v) || stale_reference(v)) {
                    node.eraseItem(i);
                } else {
                    follow(v);
                    ++i;
                }
            }
        }
    }
}

}  // namespace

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

Index::Index(QPDF& pdf) : pdf(pdf), data(std::make_unique<Impl>(pdf))
{
    Impl& ix = *data;
    long long i = 0;
    for (auto& page : _page_objects(pdf))
        ix.page_index.emplace(page.getObjGen(), i++);

    QPDFObjectHandle root = pdf.getRoot();
    auto add = [&](std::string key, bool is_name, QPDFObjectHandle dest) {
        auto& space = is_name ? ix.by_name : ix.by_string;
        if (space.count(key))
            return;
        space.emplace(key, ix.named.size());
        ix.named.push_back({std::move(key), is_name, dest, _page_of(dest)});
    };
    if (QPDFObjectHandle dests = root.getKey("/Dests"); dests.isDictionary())
        for (auto& [key, dest] : dests.ditems())
            add(key, true, dest);
    if (QPDFObjectHandle names = root.getKey("/Names"); names.isDictionary()) {
        std::set<QPDFObjGen> seen;
        _walk_name_tree(names.getKey("/Dests"), 0, seen,
                        [&](const std::string& key, QPDFObjectHandle dest) { add(key, false, dest); });
    }
    for (std::size_t n = 0; n < ix.named.size(); ++n)
        if (ix.named[n].page.isIndirect())
            ix.named_by_page.emplace(ix.named[n].page, n);

    if (root.getKey("/Outlines").isDictionary()) {
        QPDFOutlineDocumentHelper outlines(pdf);
        for (auto& top : outlines.getTopLevelOutlines())
            ix.outline.push_back(_bookmark(top, 0));
        std::function<void(Bookmark&)> resolve = [&](Bookmark& b) {
            b.explicit_dest = b.dest;
            if (b.dest.isName() || b.dest.isString()) {
                const auto& space = b.dest.isName() ? ix.by_name : ix.by_string;
                auto it = space.find(b.dest.isName() ? b.dest.getName() : b.dest.getStringValue());
                b.explicit_dest = it == space.end() ? QPDFObjectHandle::newNull() : ix.named[it->second].dest;
            }
            if (b.explicit_dest.isDictionary())
                b.explicit_dest = b.explicit_dest.getKey("/D");
            b.page = _page_of(b.explicit_dest);
            for (Bookmark& kid : b.kids)
                resolve(kid);
        };
        for (Bookmark& b : ix.outline)
            resolve(b);
    }
}

Index::~Index() = default;

Index::Impl& Index::impl()
{
    return *data;
}

namespace {

// One call of carry: the output and what each part maps to.
class _Carrier
{
public:
    _Carrier(QPDF& out, std::vector<Part>& parts, bool editing) : out(out), parts(parts), editing(editing)
    {
        for (Part& part : parts) {
            auto& map = maps.emplace_back();
            for (std::size_t i = 0; i < part.from.size() && i < part.to.size(); ++i)
                map.emplace(part.from[i].getObjGen(), part.to[i]);
        }
        renamed.resize(parts.size());
    }

    void names()
    {
        std::map<std::string, QPDFObjectHandle> dict;
        std::map<std::string, QPDFObjectHandle> tree;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            Index::Impl& ix = parts[k].index->impl();
            std::vector<std::size_t> carried;
            for (auto& [page, output] : maps[k]) {
                auto [first, last] = ix.named_by_page.equal_range(page);
                for (auto it = first; it != last; ++it)
                    carried.push_back(it->second);
            }
            std::sort(carried.begin(), carried.end());
            for (std::size_t n : carried) {
                const Named& e = ix.named[n];
                auto& space = e.is_name ? dict : tree;
                std::string key = e.key;
                for (int suffix = 2; space.count(key); ++suffix)
                    key = e.key + "-" + std::to_string(suffix);
                space.emplace(key, _aimed(e.dest, maps[k].at(e.page)));
                renamed[k].emplace(std::make_pair(e.is_name, e.key), key);
            }
        }
        QPDFObjectHandle root = out.getRoot();
        if (dict.empty()) {
            root.removeKey("/Dests");
        } else {
            QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
            for (auto& [key, dest] : dict)
                d.replaceKey(key, dest);
            root.replaceKey("/Dests", out.makeIndirectObject(d));
        }
        QPDFObjectHandle names = root.getKey("/Names");
        if (!editing || !names.isDictionary())
            names = QPDFObjectHandle::newNull();
        if (tree.empty()) {
            if (names.isDictionary())
                names.removeKey("/Dests");
            return;
        }
        QPDFObjectHandle flat = QPDFObjectHandle::newArray();
        for (auto& [key, dest] : tree) {
            flat.appendItem(QPDFObjectHandle::newString(key));
            flat.appendItem(dest);
        }
        QPDFObjectHandle node = QPDFObjectHandle::newDictionary();
        node.replaceKey("/Names", flat);
        if (!names.isDictionary())
            names = root.replaceKeyAndGetNew("/Names", out.makeIndirectObject(QPDFObjectHandle::newDictionary()));
        names.replaceKey("/Dests", out.makeIndirectObject(node));
    }

    // Each part's annotations made private to its output pages, its form
    // fields added, and its links sent where their pages went.
    void annotations()
    {
        std::unique_ptr<QPDFAcroFormDocumentHelper> own;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            Part& part = parts[k];
            Index::Impl& ix = part.index->impl();
            QPDFAcroFormDocumentHelper* form = &ix.form;
            if (!editing) {
                if (!own)
                    own = std::make_unique<QPDFAcroFormDocumentHelper>(out);
                form = own.get();
            }
            if (editing) {
                for (std::size_t i = 0; i < part.to.size(); ++i) {
                    if (part.to[i].getObjGen() != part.from[i].getObjGen())
                        form->fixCopiedAnnotations(part.to[i], part.from[i], ix.form);
                    _links(k, part.to[i], part.to[i]);
                }
                continue;
            }
            QPDFObjectHandle acro = ix.pdf.getRoot().getKey("/AcroForm");
            const bool has_fields = acro.isDictionary() && acro.getKey("/Fields").isArray() &&
                                    acro.getKey("/Fields").getArrayNItems() > 0;
            std::vector<std::size_t> repeats;
            for (std::size_t i = 0; i < part.to.size(); ++i) {
                const bool repeat = !copied[&ix.pdf].insert(part.from[i].getObjGen()).second;
                if (has_fields)
                    continue;
                if (repeat) {
                    repeats.push_back(i);
                    continue;
                }
                // Copied with its page, each annotation is already the
                // page's own: only its destination needs the output's page.
                QPDFObjectHandle old = part.from[i].getKey("/Annots");
                QPDFObjectHandle copy = part.to[i].getKey("/Annots");
                if (old.isArray() && copy.isArray() && old.getArrayNItems() == copy.getArrayNItems())
                    for (int j = 0; j < old.getArrayNItems(); ++j)
                        _link(k, old.getArrayItem(j), copy.getArrayItem(j));
            }
            if (!has_fields && repeats.empty())
                continue;
            // One pass over the part's annotations that need copies of their
            // own (all of them when the form is involved, so that a field
            // with widgets on several of its pages stays one field).
            std::vector<std::size_t> which = repeats;
            if (has_fields) {
                which.clear();
                for (std::size_t i = 0; i < part.to.size(); ++i)
                    which.push_back(i);
            }
            QPDFObjectHandle old = QPDFObjectHandle::newArray();
            std::vector<int> counts;
            for (std::size_t i : which) {
                QPDFObjectHandle page = part.from[i];
                QPDFObjectHandle annots = page.getKey("/Annots");
                int n = 0;
                if (annots.isArray())
                    for (auto& annot : annots.aitems()) {
                        old.appendItem(annot);
                        ++n;
                    }
                counts.push_back(n);
            }
            if (old.getArrayNItems() == 0)
                continue;
            std::vector<QPDFObjectHandle> copies;
            std::vector<QPDFObjectHandle> fields;
            std::set<QPDFObjGen> old_fields;
            form->transformAnnotations(old, copies, fields, old_fields, QPDFMatrix(), &ix.pdf, &ix.form);
            if (int(copies.size()) != old.getArrayNItems())
                continue;  // a stream in /Annots: the copies made with the pages stay
            std::size_t at = 0;
            for (std::size_t w = 0; w < which.size(); ++w) {
                const std::size_t i = which[w];
                QPDFObjectHandle annots = QPDFObjectHandle::newArray();
                for (int j = 0; j < counts[w]; ++j, ++at) {
                    QPDFObjectHandle copy = copies[at];
                    if (copy.hasKey("/P"))
                        copy.replaceKey("/P", part.to[i]);
                    _link(k, old.getArrayItem(int(at)), copy);
                    annots.appendItem(copy);
                }
                part.to[i].replaceKey("/Annots", annots);
            }
            form->addAndRenameFormFields(fields);
        }
        _prune_fields(out);
    }

    void outline(bool titled)
    {
        std::vector<QPDFObjectHandle> top;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            Part& part = parts[k];
            Index::Impl& ix = part.index->impl();
            std::vector<QPDFObjectHandle> items;
            for (Bookmark& b : ix.outline)
                if (QPDFObjectHandle item = _item(k, b); !item.isNull())
                    items.push_back(item);
            if (!titled) {
                top.insert(top.end(), items.begin(), items.end());
                continue;
            }
            if (part.to.empty() && items.empty())
                continue;
            QPDFObjectHandle holder = QPDFObjectHandle::newDictionary();
            holder.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(part.title));
            if (!part.to.empty()) {
                QPDFObjectHandle dest = QPDFObjectHandle::newArray();
                dest.appendItem(part.to.front());
                dest.appendItem(QPDFObjectHandle::newName("/Fit"));
                holder.replaceKey("/Dest", dest);
            }
            holder = out.makeIndirectObject(holder);
            _hang(holder, items, false);
            top.push_back(holder);
        }
        QPDFObjectHandle root = out.getRoot();
        if (top.empty()) {
            root.removeKey("/Outlines");
            return;
        }
        QPDFObjectHandle outlines = out.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
        _hang(outlines, top, true);
        root.replaceKey("/Outlines", outlines);
    }

    void labels()
    {
        bool any = false;
        for (Part& part : parts)
            any = any || part.index->impl().labels.hasPageLabels();
        if (!any) {
            out.getRoot().removeKey("/PageLabels");
            return;
        }
        std::vector<QPDFObjectHandle> entries;
        long long at = 0;
        for (Part& part : parts) {
            Index::Impl& ix = part.index->impl();
            for (auto& page : part.from) {
                auto it = ix.page_index.find(page.getObjGen());
                const long long index = it == ix.page_index.end() ? 0 : it->second;
                if (ix.labels.hasPageLabels()) {
                    ix.labels.getLabelsForPageRange(index, index, at++, entries);
                    continue;
                }
                // Pages of a document without labels keep the numbers they
                // had there.
                const long long number = index + 1;
                const bool continues =
                    entries.size() >= 2 && entries[entries.size() - 1].getKey("/S").isNameAndEquals("/D") &&
                    !entries[entries.size() - 1].hasKey("/P") && entries[entries.size() - 1].getKey("/St").isInteger() &&
                    entries[entries.size() - 2].isInteger() &&
                    number - entries[entries.size() - 1].getKey("/St").getIntValue() ==
                        at - entries[entries.size() - 2].getIntValue();
                if (!continues) {
                    entries.push_back(QPDFObjectHandle::newInteger(at));
                    QPDFObjectHandle label = QPDFObjectHandle::newDictionary();
                    label.replaceKey("/S", QPDFObjectHandle::newName("/D"));
                    label.replaceKey("/St", QPDFObjectHandle::newInteger(number));
                    entries.push_back(label);
                }
                ++at;
            }
        }
        QPDFObjectHandle nums = QPDFObjectHandle::newArray();
        for (auto& e : entries) {
            if (!e.isDictionary()) {
                nums.appendItem(_scalar(e));
                continue;
            }
            // Made anew: the labels' values may belong to another document.
            QPDFObjectHandle label = QPDFObjectHandle::newDictionary();
            if (e.getKey("/S").isName())
                label.replaceKey("/S", QPDFObjectHandle::newName(e.getKey("/S").getName()));
            if (e.getKey("/P").isString())
                label.replaceKey("/P", QPDFObjectHandle::newString(e.getKey("/P").getStringValue()));
            if (e.getKey("/St").isInteger())
                label.replaceKey("/St", QPDFObjectHandle::newInteger(e.getKey("/St").getIntValue()));
            nums.appendItem(label);
        }
        QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
        tree.replaceKey("/Nums", nums);
        out.getRoot().replaceKey("/PageLabels", out.makeIndirectObject(tree));
    }

    // A new document takes the first source's information and language and
    // every source's layers.
    void document()
    {
        if (parts.empty())
            return;
        QPDF& first = parts.front().index->impl().pdf;
        if (QPDFObjectHandle info = first.getTrailer().getKey("/Info"); info.isDictionary())
            out.getTrailer().replaceKey("/Info", _bring(out, first, info));
        if (QPDFObjectHandle lang = first.getRoot().getKey("/Lang"); lang.isString())
            out.getRoot().replaceKey("/Lang", QPDFObjectHandle::newString(lang.getStringValue()));
        std::set<QPDF*> done;
        for (Part& part : parts) {
            QPDF& src = part.index->impl().pdf;
            if (!done.insert(&src).second)
                continue;
            QPDFObjectHandle layers = src.getRoot().getKey("/OCProperties");
            if (!layers.isDictionary())
                continue;
            layers = _bring(out, src, layers);
            QPDFObjectHandle have = out.getRoot().getKey("/OCProperties");
            if (!have.isDictionary()) {
                out.getRoot().replaceKey("/OCProperties", layers);
                continue;
            }
            auto append = [](QPDFObjectHandle to, QPDFObjectHandle from, const char* key) {
                QPDFObjectHandle a = to.getKey(key);
                QPDFObjectHandle b = from.getKey(key);
                if (!b.isArray())
                    return;
                if (!a.isArray())
                    a = to.replaceKeyAndGetNew(key, QPDFObjectHandle::newArray());
                for (auto& item : b.aitems())
                    a.appendItem(item);
            };
            append(have, layers, "/OCGs");
            QPDFObjectHandle d = have.getKey("/D");
            if (d.isDictionary() && layers.getKey("/D").isDictionary())
                for (const char* key : {"/ON", "/OFF", "/Order"})
                    append(d, layers.getKey("/D"), key);
        }
    }

    // Editing in place: what pointed at a page that left the document no
    // longer does, so nothing of it is written.
    void cut()
    {
        std::set<QPDFObjGen> kept;
        std::set<QPDFObjGen> kept_annots;
        for (auto& page : _page_objects(out)) {
            kept.insert(page.getObjGen());
            if (QPDFObjectHandle annots = page.getKey("/Annots"); annots.isArray())
                for (auto& annot : annots.aitems())
                    if (annot.isIndirect())
                        kept_annots.insert(annot.getObjGen());
        }
        std::set<QPDFObjGen> gone;
        for (Part& part : parts)
            for (auto& [og, index] : part.index->impl().page_index) {
                if (kept.count(og))
                    continue;
                gone.insert(og);
                QPDFObjectHandle annots = out.getObject(og).getKey("/Annots");
                if (annots.isArray())
                    for (auto& annot : annots.aitems())
                        if (annot.isIndirect() && !kept_annots.count(annot.getObjGen()))
                            gone.insert(annot.getObjGen());
            }
        if (gone.empty())
            return;
        QPDFObjectHandle root = out.getRoot();
        QPDFObjectHandle open = root.getKey("/OpenAction");
        QPDFObjectHandle dest = open.isArray() ? open : open.isDictionary() ? _raw_dest(open) : open;
        if (gone.count(parts.front().index->impl().target(dest)))
            root.removeKey("/OpenAction");
        _cut(out, gone);
    }

private:
    // The destination `dest` of part k in the output: the (renamed) name
    // when its name was carried, an explicit destination to the output
    // page, or null when its page is not in the output.
    QPDFObjectHandle _dest(std::size_t k, QPDFObjectHandle dest)
    {
        if (dest.isName() || dest.isString()) {
            auto it = renamed[k].find({dest.isName(), dest.isName() ? dest.getName() : dest.getStringValue()});
            if (it == renamed[k].end())
                return QPDFObjectHandle::newNull();
            return dest.isName() ? QPDFObjectHandle::newName(it->second) : QPDFObjectHandle::newString(it->second);
        }
        auto it = maps[k].find(_page_of(dest));
        if (it == maps[k].end())
            return QPDFObjectHandle::newNull();
        return _aimed(dest, it->second);
    }

    void _links(std::size_t k, QPDFObjectHandle from_page, QPDFObjectHandle to_page)
    {
        QPDFObjectHandle annots = to_page.getKey("/Annots");
        if (annots.isArray() && from_page.getObjGen() == to_page.getObjGen())
            for (auto& annot : annots.aitems())
                _link(k, annot, annot);
    }

    // `copy` (of `original`) goes where the original's destination went,
    // or nowhere within the file when that page is not in the output.
    void _link(std::size_t k, QPDFObjectHandle original, QPDFObjectHandle copy)
    {
        if (!original.isDictionary())
            return;
        QPDFObjectHandle dest = _raw_dest(original);
        if (dest.isNull())
            return;
        QPDFObjectHandle carried = _dest(k, dest);
        if (original.hasKey("/Dest")) {
            if (carried.isNull())
                copy.removeKey("/Dest");
            else
                copy.replaceKey("/Dest", carried);
        } else if (_is_goto(original)) {
            if (carried.isNull()) {
                copy.removeKey("/A");
            } else {
                QPDFObjectHandle action = copy.getKey("/A").shallowCopy();
                action.replaceKey("/D", carried);
                copy.replaceKey("/A", action);
            }
        }
    }

    QPDFObjectHandle _item(std::size_t k, Bookmark& b)
    {
        Index::Impl& ix = parts[k].index->impl();
        std::vector<QPDFObjectHandle> kids;
        for (Bookmark& kid : b.kids)
            if (QPDFObjectHandle item = _item(k, kid); !item.isNull())
                kids.push_back(item);
        // Most bookmarks of a long document lead outside a short output:
        // nothing is made for them.
        auto target = b.dest.isNull() ? maps[k].end() : maps[k].find(b.page);
        QPDFObjectHandle action = b.dest.isNull() ? b.item.getKey("/A") : QPDFObjectHandle::newNull();
        const bool goes = target != maps[k].end() || action.isDictionary();
        if (!goes && kids.empty())
            return QPDFObjectHandle::newNull();
        QPDFObjectHandle item = QPDFObjectHandle::newDictionary();
        // Bookmarks point at their pages directly: they then work whatever
        // happens to the names.
        if (target != maps[k].end())
            item.replaceKey("/Dest", _aimed(b.explicit_dest, target->second));
        else if (action.isDictionary())
            item.replaceKey("/A", _bring(out, ix.pdf, action));
        QPDFObjectHandle title = b.item.getKey("/Title");
        item.replaceKey("/Title", QPDFObjectHandle::newString(title.isString() ? title.getStringValue() : ""));
        if (QPDFObjectHandle c = b.item.getKey("/C"); c.isArray() && c.getArrayNItems() == 3) {
            QPDFObjectHandle colour = QPDFObjectHandle::newArray();
            for (auto& v : c.aitems())
                colour.appendItem(v.isNumber() ? _scalar(v) : QPDFObjectHandle::newInteger(0));
            item.replaceKey("/C", colour);
        }
        if (QPDFObjectHandle f = b.item.getKey("/F"); f.isInteger())
            item.replaceKey("/F", QPDFObjectHandle::newInteger(f.getIntValue()));
        item = out.makeIndirectObject(item);
        _hang(item, kids, b.open);
        return item;
    }

    QPDF& out;
    std::vector<Part>& parts;
    bool editing;
    std::vector<std::map<QPDFObjGen, QPDFObjectHandle>> maps;
    std::vector<std::map<std::pair<bool, std::string>, std::string>> renamed;
    std::map<QPDF*, std::set<QPDFObjGen>> copied;  // source pages already in the output
};

}  // namespace

void carry(QPDF& out, std::vector<Part>& parts, bool editing, bool titled)
{
    _Carrier carrier(out, parts, editing);
    carrier.names();
    carrier.annotations();
    carrier.outline(titled);
    carrier.labels();
    if (editing)
        carrier.cut();
    else
        carrier.document();
}

}  // namespace tovalin::core::catalogue
