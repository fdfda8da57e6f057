/*
 * Rebuilds the output's named destinations from those whose pages are carried, and translates any
 * destination of a part into the output's terms. names() reads the page maps and records in
 * renamed what each key became; _dest() answers from that record, so names() must run before links
 * or opening actions are carried. It must also precede entries(), because outside editing it puts
 * a new /Names dictionary in place of the output's.
 */
#include "core/pdf/catalogue_parts.h"

namespace tovalin::core::catalogue {

void Carrier::names()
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
        // The page map yields them by page object; sorting restores the index's order, which
        // decides who keeps a contested key.
        std::sort(carried.begin(), carried.end());
        for (std::size_t n : carried) {
            const Named& e = ix.named[n];
            auto& space = e.is_name ? dict : tree;
            std::string key = e.key;
            // A second "intro" becomes "intro-2", a third "intro-3". Names and strings are
            // separate spaces and do not clash with each other.
            for (int suffix = 2; space.count(key); ++suffix)
                key = e.key + "-" + std::to_string(suffix);
            space.emplace(key, _aimed(e.dest, maps[k].at(e.page)));
            // If a part holds the same key twice, emplace keeps the first, so its links go to that
            // one.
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
        // Removes the destinations alone: the other name trees of an edited document stay.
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

// Null means that the target is not among this part's pages; callers then drop the jump or leave
// the entry out.
QPDFObjectHandle Carrier::_dest(std::size_t k, QPDFObjectHandle dest)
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

}  // namespace tovalin::core::catalogue
