/*
 * Carries the document-level form entries of the sources into the output and marks page contents
 * with their language. form() reduces the parts to distinct sources, brings an XFA form where it
 * can go, then rebuilds the calculation order from annotation_copies, which annotations() must
 * have filled before. The output's /AcroForm is made on demand, when one of these steps has
 * something to put in it. languages() works by comparison with the output's /Lang, so that entry
 * has to be settled before it runs.
 */
#include "core/pdf/catalogue_parts.h"
#include "core/pdf/document.h"

namespace tovalin::core::catalogue {

namespace {

// Null for an /XFA that is neither an array nor a stream, so callers need test isNull() alone.
QPDFObjectHandle _xfa(QPDF& pdf)
{
    QPDFObjectHandle xfa = pdf.getRoot().getKey("/AcroForm").getKey("/XFA");
    return xfa.isArray() || xfa.isStream() ? xfa : QPDFObjectHandle::newNull();
}

// The output's form dictionary, made when it has none.
QPDFObjectHandle _form_of(QPDF& out)
{
    QPDFObjectHandle root = out.getRoot();
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (form.isDictionary())
        return form;
    // /Fields is required in a form dictionary, so it is there, empty, even when the caller adds
    // just /XFA or /CO.
    form = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
    form.replaceKey("/Fields", QPDFObjectHandle::newArray());
    root.replaceKey("/AcroForm", form);
    return form;
}

}  // namespace

void Carrier::form(PdfNotes* notes)
{
    // Each source once, by the first part it gives.
    std::vector<std::size_t> sources;
    // The distinct pages taken from each source over all its parts: a 5-page source given as pages
    // 1-3 and 3-5 has a set of 5, page 3 counting once.
    std::map<QPDF*, std::set<QPDFObjGen>> kept;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        QPDF& src = parts[k].index->impl().pdf;
        // Asked before kept[&src] below creates the entry; after it, no source would be listed.
        if (!kept.count(&src))
            sources.push_back(k);
        auto& pages = kept[&src];
        for (auto& page : parts[k].from)
            pages.insert(page.getObjGen());
    }
    std::size_t forms = 0;
    for (std::size_t k : sources) {
        QPDF& src = parts[k].index->impl().pdf;
        // Adds 0 or 1 per source: an XFA source beside one with plain fields makes 2, and the XFA
        // is then dropped.
        forms += has_fields(src) || !_xfa(src).isNull();
    }

    // A dynamic (XFA) form describes its whole document: it can go with the
    // output only when every page of its source is there and no other
    // source brings fields that it does not know.
    for (std::size_t k : sources) {
        Index::Impl& ix = parts[k].index->impl();
        QPDFObjectHandle xfa = _xfa(ix.pdf);
        if (xfa.isNull())
            continue;
        QPDFObjectHandle copy = QPDFObjectHandle::newNull();
        if (forms == 1 && kept[&ix.pdf].size() == ix.page_index.size())
            copy = _carried(k, xfa);
        // Null either because the conditions above failed or because _carried had nothing to give;
        // both are reported alike.
        if (copy.isNull()) {
            if (notes)
                notes->push_back({"xfa_dropped", parts[k].file});
            continue;
        }
        QPDFObjectHandle form = _form_of(out);
        form.replaceKey("/XFA", copy);
        // A value the output's form already has wins over the source's.
        for (const char* key : {"/NeedAppearances", "/DA", "/Q"})
            if (QPDFObjectHandle v = ix.pdf.getRoot().getKey("/AcroForm").getKey(key); v.isScalar() && !form.hasKey(key))
                form.replaceKey(key, _scalar(v));
        if (QPDFObjectHandle render = ix.pdf.getRoot().getKey("/NeedsRendering"); render.isBool())
            out.getRoot().replaceKey("/NeedsRendering", _scalar(render));
    }

    // The order in which fields calculate their values, each source's in
    // turn, through the output's copies of those fields.
    bool ordered = false;
    // Looked up first because the map of field copies below costs a walk over every part's
    // annotations.
    for (std::size_t k : sources)
        ordered = ordered || parts[k].index->impl().pdf.getRoot().getKey("/AcroForm").getKey("/CO").isArray();
    if (!ordered)
        return;
    // A field's copy is found from its widgets': the chains of parents of a
    // widget and of its copy run side by side.
    std::map<QPDF*, std::map<QPDFObjGen, QPDFObjectHandle>> field_copies;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        QPDF& src = parts[k].index->impl().pdf;
        auto& copies = field_copies[&src];
        for (std::size_t i = 0; i < parts[k].from.size() && i < parts[k].to.size(); ++i) {
            QPDFObjectHandle annots = parts[k].from[i].getKey("/Annots");
            if (!annots.isArray())
                continue;
            for (auto& annot : annots.aitems()) {
                if (!annot.isIndirect())
                    continue;
                // Keyed by output page as well as by original, since a source page placed twice
                // has two copies of each widget.
                auto it = annotation_copies.find({parts[k].to[i].getObjGen(), annot.getObjGen()});
                if (it == annotation_copies.end())
                    continue;
                QPDFObjectHandle o = annot;
                QPDFObjectHandle c = it->second;
                for (int depth = 0; depth < MAX_DEPTH && o.isDictionary() && c.isDictionary(); ++depth) {
                    // A failed emplace means that an earlier widget already recorded this field
                    // and its ancestors. With widgets W1 and W2 under field F, W1 records W1 and
                    // F; W2 records itself and stops at F. The first copy found thus stands for
                    // the field, and a loop of parents ends here too.
                    if (!o.isIndirect() || !c.isIndirect() || !copies.emplace(o.getObjGen(), c).second)
                        break;
                    o = o.getKey("/Parent");
                    c = c.getKey("/Parent");
                }
            }
        }
    }
    QPDFObjectHandle order = QPDFObjectHandle::newArray();
    std::set<QPDFObjGen> listed;
    for (std::size_t k : sources) {
        QPDF& src = parts[k].index->impl().pdf;
        QPDFObjectHandle co = src.getRoot().getKey("/AcroForm").getKey("/CO");
        if (!co.isArray())
            continue;
        const auto& copies = field_copies[&src];
        for (auto& field : co.aitems()) {
            if (!field.isIndirect())
                continue;
            auto it = copies.find(field.getObjGen());
            // A field without a copy in the output is skipped, and one reached twice is listed at
            // its first place.
            if (it != copies.end() && listed.insert(it->second.getObjGen()).second)
                order.appendItem(it->second);
        }
    }
    // An empty result leaves the output's form as it is instead of creating one for nothing.
    if (order.getArrayNItems() > 0)
        _form_of(out).replaceKey("/CO", order);
}

void Carrier::languages()
{
    for (std::size_t k = 0; k < parts.size(); ++k) {
        QPDF& src = parts[k].index->impl().pdf;
        QPDFObjectHandle lang = _lang(k);
        if (lang.isNull() || src.getRoot().getKey("/StructTreeRoot").isDictionary())
            continue;
        // An untagged part's pages say their language in marked content.
        const std::string open = "/Span << /Lang " + lang.unparse() + " >> BDC\n";
        // For a language "de" each page's contents run between "/Span << /Lang (de) >> BDC" and
        // "EMC". A page's content streams are read as one sequence, so the pair may sit in two
        // separate streams. The newline before EMC keeps it apart from the page's last token.
        for (auto& page : parts[k].to) {
            QPDFPageObjectHelper helper(page);
            helper.addPageContents(out.newStream(open), true);
            helper.addPageContents(out.newStream("\nEMC\n"), false);
        }
    }
}

// Gives the part's language only when it needs saying: null when it is missing, empty or equal to
// the output's own.
QPDFObjectHandle Carrier::_lang(std::size_t k)
{
    QPDFObjectHandle lang = parts[k].index->impl().pdf.getRoot().getKey("/Lang");
    if (!lang.isString() || lang.getStringValue().empty())
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle own = out.getRoot().getKey("/Lang");
    if (own.isString() && own.getStringValue() == lang.getStringValue())
        return QPDFObjectHandle::newNull();
    return QPDFObjectHandle::newString(lang.getStringValue());
}

}  // namespace tovalin::core::catalogue
