/*
 * Reads, rebuilds and prunes the navigation parts of a PDF through qpdf: destinations, bookmarks,
 * form fields and references to removed objects. The small helpers normalise one value at a time,
 * and the Index constructor puts them together, numbering the pages, then gathering named
 * destinations, then resolving bookmarks against those names, an order the bookmarks depend on.
 * Writing goes the other way: destinations are re-aimed at a new page and kids are linked under a
 * parent. The recursive walks stop at MAX_DEPTH, and those over name trees, fields and whole
 * documents also remember the indirect objects they have met, so looping input ends.
 */
#include "core/pdf/catalogue_parts.h"

namespace tovalin::core::catalogue {

// A destination that is a name, a string, null or led by a plain page number gives the default id,
// for which isIndirect() is false; callers test that to mean "no page object".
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

// /Dest wins over a /GoTo action. The result may still be a name or string that has to be looked
// up.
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

// Builds a fresh direct value with no tie to the file it came from. Arrays, dictionaries and
// streams become null.
QPDFObjectHandle _scalar(QPDFObjectHandle value)
{
    if (value.isNull() || !value.isScalar())
        return QPDFObjectHandle::newNull();
    // The common kinds made directly: parsing their text again costs a
    // tokenizer per value, and a long document's links hold hundreds of
    // thousands.
    if (value.isInteger())
        return QPDFObjectHandle::newInteger(value.getIntValue());
    // getRealValue() gives the number as text, so its digits pass through unrounded.
    if (value.isReal())
        return QPDFObjectHandle::newReal(value.getRealValue());
    if (value.isName())
        return QPDFObjectHandle::newName(value.getName());
    if (value.isBool())
        return QPDFObjectHandle::newBool(value.getBoolValue());
    if (value.isString())
        return QPDFObjectHandle::newString(value.getStringValue());
    return QPDFObjectHandle::parse(value.unparse());
}

void _walk_name_tree(QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& seen,
                     const std::function<void(const std::string&, QPDFObjectHandle)>& visit)
{
    if (!node.isDictionary() || depth > MAX_DEPTH)
        return;
    // A direct node has no id to remember, so for those the depth limit alone bounds the walk.
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
        return;
    QPDFObjectHandle names = node.getKey("/Names");
    // Keys and values alternate, and a trailing key without a value is ignored: of five items, the
    // pairs at 0 and 2 are visited and item 4 is not.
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
    // A negative or missing /Count means the entry is shown closed.
    b.open = count.isInteger() && count.getIntValue() > 0;
    if (depth < MAX_DEPTH)
        for (auto& kid : helper.getKids())
            b.kids.push_back(_bookmark(kid, depth + 1));
    return b;
}

QPDFObjectHandle _bring(QPDF& to, QPDF& from, QPDFObjectHandle obj)
{
    if (&to == &from)
        return obj;
    // copyForeignObject refuses direct objects, so a direct one is first registered in `from`,
    // which therefore gains an object.
    if (!obj.isIndirect())
        obj = from.makeIndirectObject(obj);
    return to.copyForeignObject(obj);
}

// Replaces the page and keeps the view: [old /XYZ 0 700 null] becomes [page /XYZ 0 700 null], the
// nulls holding their positions. Of a dictionary, just /D is carried over.
QPDFObjectHandle _aimed(QPDFObjectHandle dest, QPDFObjectHandle page)
{
    const bool wrapped = dest.isDictionary();
    QPDFObjectHandle array = wrapped ? dest.getKey("/D") : dest;
    QPDFObjectHandle result = QPDFObjectHandle::newArray();
    result.appendItem(page);
    for (int i = 1; i < array.getArrayNItems(); ++i)
        result.appendItem(_scalar(array.getArrayItem(i)));
    // A page alone lacks the view a destination needs, so [old] becomes [page /Fit].
    if (result.getArrayNItems() == 1)
        result.appendItem(QPDFObjectHandle::newName("/Fit"));
    if (!wrapped)
        return result;
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/D", result);
    return dict;
}

// Links the siblings and sets the parent's /Count from theirs, so the tree must be hung from the
// bottom up, with the kids' counts already in place.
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
        // A closed kid counts as itself alone. Kids with /Count 2, -4 and none give 3 + 1 + 1 = 5,
        // stored as 5 on an open parent and -5 on a closed one.
        shown += 1 + (count.isInteger() && count.getIntValue() > 0 ? count.getIntValue() : 0);
    }
    parent.replaceKey("/First", kids.front());
    parent.replaceKey("/Last", kids.back());
    parent.replaceKey("/Count", QPDFObjectHandle::newInteger(open ? shown : -shown));
}

std::vector<QPDFObjectHandle> _page_objects(QPDF& pdf)
{
    std::vector<QPDFObjectHandle> result;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
        result.push_back(page.getObjectHandle());
    return result;
}

// Drops the fields that no longer lead to a widget listed in some page's /Annots, editing /Fields
// and /Kids in place.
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
        // A field met again is refused, so its second listing is erased while the first stays.
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            return false;
        bool used = node.isIndirect() && on_pages.count(node.getObjGen()) > 0;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (kids.isArray()) {
            // Erasing moves the next kid into slot i, so i advances just when a kid is kept.
            for (int i = 0; i < kids.getArrayNItems();) {
                if (keep(kids.getArrayItem(i), depth + 1))
                    ++i;
                else
                    kids.eraseItem(i);
            }
            // Kids are pruned first, so a parent that is not itself on a page survives only
            // through a kid that was kept.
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

// Removes the references to `gone` from what the trailer reaches. An explicit stack replaces
// recursion, so deep object graphs cannot exhaust the call stack.
void _cut(QPDF& pdf, const std::set<QPDFObjGen>& gone)
{
    auto is_gone = [&](QPDFObjectHandle v) { return v.isIndirect() && gone.count(v.getObjGen()) > 0; };
    // Such an entry is erased whole from its array; stripping its page or object alone would leave
    // a marker that points at nothing.
    auto stale_reference = [&](QPDFObjectHandle v) {
        return !v.isIndirect() && v.isDictionary() &&
               (v.getKey("/Type").isNameAndEquals("/MCR") || v.getKey("/Type").isNameAndEquals("/OBJR")) &&
               (is_gone(v.getKey("/Pg")) || is_gone(v.getKey("/Obj")));
    };
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> stack{pdf.getTrailer()};
    // Objects are marked when pushed, not when popped, so an indirect object is stacked at most
    // once.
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
            // getKeys() returns a set of its own, so removing a key does not disturb the loop.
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


Index::Index(QPDF& pdf) : pdf(pdf), data(std::make_unique<Impl>(pdf))
{
    Impl& ix = *data;
    long long i = 0;
    for (auto& page : _page_objects(pdf))
        ix.page_index.emplace(page.getObjGen(), i++);

    QPDFObjectHandle root = pdf.getRoot();
    // The first destination under a key wins. Names and strings are separate spaces, so /Intro and
    // (Intro) can both exist.
    auto add = [&](std::string key, bool is_name, QPDFObjectHandle dest) {
        auto& space = is_name ? ix.by_name : ix.by_string;
        if (space.count(key))
            return;
        // Stores the position the entry is about to take, and must copy the key before the next
        // line moves it away.
        space.emplace(key, ix.named.size());
        ix.named.push_back({std::move(key), is_name, dest, _page_of(dest)});
    };
    // The /Dests dictionary is keyed by names, the /Names tree by strings.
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
        // Keeps `dest` as written and puts the looked-up array in `explicit_dest`. An unknown name
        // gives null and so no page; the lookup is done once, not repeated if it yields another
        // name.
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

}  // namespace tovalin::core::catalogue
