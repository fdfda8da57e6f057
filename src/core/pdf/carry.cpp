/*
 * Brings into an output document what its sources hold outside their page contents, such as page
 * labels, document information, language and layers. carry() runs the steps of one Carrier in a
 * fixed order, and they share the output, the parts and the lookup tables built at construction.
 * There are two ways through: when editing, pages may have left the output, and what still refers
 * to them is cut; otherwise the catalogue is assembled from the sources.
 */
#include "core/pdf/catalogue_parts.h"

namespace tovalin::core::catalogue {

// `from` and `to` are paired by position, and a surplus in the longer one is ignored. There is one
// map per part because object numbers of different sources can coincide. A source page that occurs
// twice in a part maps to its first copy, since emplace keeps the existing entry.
Carrier::Carrier(QPDF& out, std::vector<Part>& parts, bool editing) : out(out), parts(parts), editing(editing)
{
    for (Part& part : parts) {
        auto& map = maps.emplace_back();
        for (std::size_t i = 0; i < part.from.size() && i < part.to.size(); ++i)
            map.emplace(part.from[i].getObjGen(), part.to[i]);
    }
    renamed.resize(parts.size());
}

// Rebuilds /PageLabels as one flat list that alternates a 0-based output page index with the label
// dictionary starting there. When no part has labels the key is removed, and viewers count from 1.
void Carrier::labels()
{
    bool any = false;
    for (Part& part : parts)
        any = any || part.index->impl().labels.hasPageLabels();
    if (!any) {
        out.getRoot().removeKey("/PageLabels");
        return;
    }
    // The output's pages are walked in their order, each traced back to
    // its part and source page: one source's pages need not lie together.
    std::map<QPDFObjGen, std::pair<std::size_t, QPDFObjectHandle>> origin;
    for (std::size_t k = 0; k < parts.size(); ++k)
        for (std::size_t i = 0; i < parts[k].from.size() && i < parts[k].to.size(); ++i)
            origin.emplace(parts[k].to[i].getObjGen(), std::make_pair(k, parts[k].from[i]));
    std::vector<QPDFObjectHandle> entries;
    long long at = 0;
    // Output page `at` numbered `number` in decimal, continuing the
    // entry before it where that already counts so.
    auto decimal = [&](long long number) {
        // With the last entry at index 0 and /St 3, page index 2 numbered 5 continues it (5 - 3 ==
        // 2 - 0) and adds nothing, while number 9 there starts a new entry. A label with a prefix,
        // another style or no /St is not continued.
        const bool continues =
            entries.size() >= 2 && entries[entries.size() - 1].getKey("/S").isNameAndEquals("/D") &&
            !entries[entries.size() - 1].hasKey("/P") && entries[entries.size() - 1].getKey("/St").isInteger() &&
            entries[entries.size() - 2].isInteger() &&
            number - entries[entries.size() - 1].getKey("/St").getIntValue() ==
                at - entries[entries.size() - 2].getIntValue();
        if (continues)
            return;
        entries.push_back(QPDFObjectHandle::newInteger(at));
        QPDFObjectHandle label = QPDFObjectHandle::newDictionary();
        label.replaceKey("/S", QPDFObjectHandle::newName("/D"));
        label.replaceKey("/St", QPDFObjectHandle::newInteger(number));
        entries.push_back(label);
    };
    for (auto& page : _page_objects(out)) {
        auto o = origin.find(page.getObjGen());
        if (o == origin.end()) {
            // A page of no source (a new blank one) is numbered by its
            // place in the output.
            decimal(at + 1);
            ++at;
            continue;
        }
        Index::Impl& ix = parts[o->second.first].index->impl();
        auto it = ix.page_index.find(o->second.second.getObjGen());
        // A page absent from its source's index is treated as that source's first page.
        const long long index = it == ix.page_index.end() ? 0 : it->second;
        if (ix.labels.hasPageLabels()) {
            // Asks for a range of one page; `at++` passes the output position of this page and
            // then moves on.
            ix.labels.getLabelsForPageRange(index, index, at++, entries);
            continue;
        }
        // Pages of a document without labels keep the numbers they had
        // there.
        decimal(index + 1);
        ++at;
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

// Information and language come from the first part alone, while layers are joined from all the
// sources. Everything indirect passes through _bring first, because qpdf refuses objects owned by
// another document.
void Carrier::document()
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
        // Several parts may share one source; its layers would otherwise be listed once per part.
        if (!done.insert(&src).second)
            continue;
        QPDFObjectHandle layers = src.getRoot().getKey("/OCProperties");
        if (!layers.isDictionary())
            continue;
        layers = _bring(out, src, layers);
        QPDFObjectHandle have = out.getRoot().getKey("/OCProperties");
        if (!have.isDictionary()) {
            // The first source with layers supplies the base dictionary; later ones only extend
            // its arrays, so its other settings hold for the whole output.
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
        // The default configurations are joined only when both sides have one; otherwise a later
        // source adds just its groups to /OCGs.
        QPDFObjectHandle d = have.getKey("/D");
        if (d.isDictionary() && layers.getKey("/D").isDictionary())
            for (const char* key : {"/ON", "/OFF", "/Order"})
                append(d, layers.getKey("/D"), key);
    }
}

// Collects the ids of pages that left, and of their annotations, then removes what refers to them.
// Source ids are looked up directly in `out`, so this holds only where the output is the source
// document itself, edited in place.
void Carrier::cut()
{
    std::set<QPDFObjGen> kept;
    // An annotation listed by a remaining page too must survive, even if a page that left also
    // lists it.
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
            // If page 3 of 5 was deleted, its id is missing from `kept`, so the page and its own
            // annotations go into `gone`. Direct annotations have no id and are passed over.
            if (kept.count(og))
                continue;
            gone.insert(og);
            QPDFObjectHandle annots = out.getObject(og).getKey("/Annots");
            if (annots.isArray())
                for (auto& annot : annots.aitems())
                    if (annot.isIndirect() && !kept_annots.count(annot.getObjGen()))
                        gone.insert(annot.getObjGen());
        }
    gone.insert(dropped.begin(), dropped.end());
    if (gone.empty())
        return;
    QPDFObjectHandle root = out.getRoot();
    QPDFObjectHandle open = root.getKey("/OpenAction");
    // /OpenAction may be a destination itself or an action dictionary holding one; both are
    // reduced to a destination, whose page is then looked up in `gone`.
    QPDFObjectHandle dest = open.isArray() ? open : open.isDictionary() ? _raw_dest(open) : open;
    if (gone.count(parts.front().index->impl().target(dest)))
        root.removeKey("/OpenAction");
    _cut(out, gone);
}

// `notes` is passed on only when not editing, and `titled` matters to the outline alone. The page
// pairs in `parts` must be complete before the call, as the Carrier builds its maps from them at
// once.
void carry(QPDF& out, std::vector<Part>& parts, bool editing, bool titled, PdfNotes* notes)
{
    Carrier carrier(out, parts, editing);
    carrier.names();
    carrier.annotations();
    carrier.outline(titled);
    carrier.labels();
    if (editing) {
        // The tree is made anew of the elements of the pages that stay,
        // before what still points at the pages that left is cut.
        carrier.structure();
        carrier.cut();
    } else {
        carrier.document();
        carrier.entries(notes);
        carrier.form(notes);
        carrier.languages();
        // After the annotations: the output's own copies get their numbers.
        carrier.structure();
    }
}

}  // namespace tovalin::core::catalogue
