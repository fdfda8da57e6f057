/*
 * Builds the output's outline afresh from the bookmarks of each part, in the order of the parts.
 * outline() asks _item() for a copy of each top bookmark, which recurses through the kids and
 * returns null for a branch with nothing left to show. The page maps must be filled first, since
 * they decide which targets survive. With titled set, each part's bookmarks hang under an entry
 * bearing its title; otherwise they all share the top level.
 */
#include "core/pdf/catalogue_parts.h"

namespace tovalin::core::catalogue {

void Carrier::outline(bool titled)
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
        // A part with pages but no bookmarks still gets its titled entry, leading to its first
        // page.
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
    // Also removes an outline that the output had, as none of its bookmarks survived.
    if (top.empty()) {
        root.removeKey("/Outlines");
        return;
    }
    QPDFObjectHandle outlines = out.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
    _hang(outlines, top, true);
    root.replaceKey("/Outlines", outlines);
}

// Kids are copied first because they decide whether their parent stays: a chapter whose page is
// left out remains, without a target, as long as one of its sections is kept.
QPDFObjectHandle Carrier::_item(std::size_t k, Bookmark& b)
{
    Index::Impl& ix = parts[k].index->impl();
    std::vector<QPDFObjectHandle> kids;
    for (Bookmark& kid : b.kids)
        if (QPDFObjectHandle item = _item(k, kid); !item.isNull())
            kids.push_back(item);
    // Most bookmarks of a long document lead outside a short output:
    // nothing is made for them.
    auto target = b.dest.isNull() ? maps[k].end() : maps[k].find(b.page);
    // The action counts only for a bookmark without a destination. One whose destination page is
    // left out does not fall back on its /A, while one that has just an action is kept whatever
    // pages are taken.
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
    // Copies the string's bytes, so its encoding is unchanged; /Title is required, hence the empty
    // string for a missing one.
    item.replaceKey("/Title", QPDFObjectHandle::newString(title.isString() ? title.getStringValue() : ""));
    if (QPDFObjectHandle c = b.item.getKey("/C"); c.isArray() && c.getArrayNItems() == 3) {
        QPDFObjectHandle colour = QPDFObjectHandle::newArray();
        // A component that is not a number becomes 0 to keep three of them: [1 /x 0] gives [1 0
        // 0].
        for (auto& v : c.aitems())
            colour.appendItem(v.isNumber() ? _scalar(v) : QPDFObjectHandle::newInteger(0));
        item.replaceKey("/C", colour);
    }
    if (QPDFObjectHandle f = b.item.getKey("/F"); f.isInteger())
        item.replaceKey("/F", QPDFObjectHandle::newInteger(f.getIntValue()));
    // Outline entries refer to one another, so the item becomes an indirect object before its kids
    // are hung on it.
    item = out.makeIndirectObject(item);
    _hang(item, kids, b.open);
    return item;
}

}  // namespace tovalin::core::catalogue
