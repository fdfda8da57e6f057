#include "core/pdf/catalogue_parts.h"
#include "core/pdf/document.h"

namespace tovalin::core::catalogue {

void Carrier::annotations()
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
                _links(k, part.from[i], part.to[i]);
            }
            continue;
        }
        const bool with_fields = has_fields(ix.pdf);
        std::vector<std::size_t> repeats;
        for (std::size_t i = 0; i < part.to.size(); ++i) {
            const bool repeat = !copied[&ix.pdf].insert(part.from[i].getObjGen()).second;
            if (with_fields)
                continue;
            if (repeat) {
                repeats.push_back(i);
                continue;
            }
            // Copied with its page, each annotation is already the
            // page's own: only its destination needs the output's page.
            QPDFObjectHandle old = part.from[i].getKey("/Annots");
            QPDFObjectHandle copy = part.to[i].getKey("/Annots");
            if (old.isArray() && copy.isArray() && old.getArrayNItems() == copy.getArrayNItems()) {
                for (int j = old.getArrayNItems(); j-- > 0;) {
                    if (_link(k, old.getArrayItem(j), copy.getArrayItem(j)))
                        copy.eraseItem(j);
                    else
                        _note_copy(part.to[i], old.getArrayItem(j), copy.getArrayItem(j));
                }
                if (copy.getArrayNItems() == 0)
                    part.to[i].removeKey("/Annots");
            }
        }
        if (!with_fields && repeats.empty())
            continue;
        // One pass over the part's annotations that need copies of their
        // own (all of them when the form is involved, so that a field
        // with widgets on several of its pages stays one field).
        std::vector<std::size_t> which = repeats;
        if (with_fields) {
            which.clear();
            for (std::size_t i = 0; i < part.to.size(); ++i)
                which.push_back(i);
        }
        // A page listed twice in one pass would get the same copies twice
        // (qpdf copies each object of another document once per pass): its
        // second occurrence goes in a pass of its own.
        std::vector<std::vector<std::size_t>> rounds;
        std::map<QPDFObjGen, std::size_t> seen;
        for (std::size_t i : which) {
            const std::size_t round = seen[part.from[i].getObjGen()]++;
            if (rounds.size() <= round)
                rounds.resize(round + 1);
            rounds[round].push_back(i);
        }
        for (const std::vector<std::size_t>& round : rounds)
            if (with_fields || !_copy_plain(k, round))
                _copy_annotations(k, round, *form);
    }
    _prune_fields(out);
}

bool Carrier::_copy_plain(std::size_t k, const std::vector<std::size_t>& which)
{
    Part& part = parts[k];
    // Every annotation must be an object of its own, as nearly all are:
    // the page's first copy then holds its copy, found through qpdf's map
    // of what it copied from that document.
    for (std::size_t i : which) {
        QPDFObjectHandle annots = part.from[i].getKey("/Annots");
        if (annots.isArray())
            for (auto& annot : annots.aitems())
                if (!annot.isIndirect() || !annot.isDictionary())
                    return false;
    }
    for (std::size_t i : which) {
        QPDFObjectHandle annots = part.from[i].getKey("/Annots");
        if (!annots.isArray())
            continue;
        // A copy shares the first copy's values but for what it changes
        // (its page, its destination), which it replaces rather than edits:
        // a deep copy of each, as qpdf's form helper makes, took a fifth of
        // the memory of merging a long manual with itself.
        std::vector<QPDFObjectHandle> originals;
        std::map<QPDFObjGen, QPDFObjectHandle> fresh;  // first copy -> this page's copy
        for (auto& annot : annots.aitems()) {
            QPDFObjectHandle first = out.copyForeignObject(annot);
            QPDFObjectHandle copy = out.makeIndirectObject(first.unsafeShallowCopy());
            fresh.emplace(first.getObjGen(), copy);
            originals.push_back(annot);
        }
        QPDFObjectHandle result = QPDFObjectHandle::newArray();
        for (QPDFObjectHandle& original : originals) {
            QPDFObjectHandle copy = fresh.at(out.copyForeignObject(original).getObjGen());
            if (copy.hasKey("/P"))
                copy.replaceKey("/P", part.to[i]);
            // A note and its pop-up, or a reply, point at each other on
            // the same page: at this page's copies.
            for (const char* key : {"/Popup", "/Parent", "/IRT"}) {
                QPDFObjectHandle to = copy.getKey(key);
                if (!to.isIndirect())
                    continue;
                if (auto it = fresh.find(to.getObjGen()); it != fresh.end())
                    copy.replaceKey(key, it->second);
            }
            if (!_link(k, original, copy)) {
                result.appendItem(copy);
                _note_copy(part.to[i], original, copy);
            }
        }
        part.to[i].replaceKey("/Annots", result);
    }
    return true;
}

void Carrier::_copy_annotations(std::size_t k, const std::vector<std::size_t>& which, QPDFAcroFormDocumentHelper& form)
{
    Part& part = parts[k];
    Index::Impl& ix = part.index->impl();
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
        return;
    std::vector<QPDFObjectHandle> copies;
    std::vector<QPDFObjectHandle> fields;
    std::set<QPDFObjGen> old_fields;
    form.transformAnnotations(old, copies, fields, old_fields, QPDFMatrix(), &ix.pdf, &ix.form);
    if (int(copies.size()) != old.getArrayNItems())
        return;  // a stream in /Annots: the copies made with the pages stay
    std::size_t at = 0;
    for (std::size_t w = 0; w < which.size(); ++w) {
        const std::size_t i = which[w];
        QPDFObjectHandle annots = QPDFObjectHandle::newArray();
        for (int j = 0; j < counts[w]; ++j, ++at) {
            QPDFObjectHandle copy = copies[at];
            if (copy.hasKey("/P"))
                copy.replaceKey("/P", part.to[i]);
            if (!_link(k, old.getArrayItem(int(at)), copy)) {
                annots.appendItem(copy);
                _note_copy(part.to[i], old.getArrayItem(int(at)), copy);
            }
        }
        part.to[i].replaceKey("/Annots", annots);
    }
    form.addAndRenameFormFields(fields);
}

void Carrier::_links(std::size_t k, QPDFObjectHandle from_page, QPDFObjectHandle to_page)
{
    QPDFObjectHandle annots = to_page.getKey("/Annots");
    if (!annots.isArray())
        return;
    // A copy of a page holds copies of its annotations in their order (what
    // fixCopiedAnnotations gives); the page itself holds its own.
    QPDFObjectHandle originals = from_page.getKey("/Annots");
    const bool copied = from_page.getObjGen() != to_page.getObjGen() && originals.isArray() &&
                        originals.getArrayNItems() == annots.getArrayNItems();
    for (int i = annots.getArrayNItems(); i-- > 0;) {
        QPDFObjectHandle annot = annots.getArrayItem(i);
        if (!_link(k, annot, annot)) {
            _note_copy(to_page, copied ? originals.getArrayItem(i) : annot, annot);
            continue;
        }
        annots.eraseItem(i);
        if (annot.isIndirect())
            dropped.insert(annot.getObjGen());
    }
}

void Carrier::_note_copy(QPDFObjectHandle to_page, QPDFObjectHandle original, QPDFObjectHandle copy)
{
    if (to_page.isIndirect() && original.isIndirect() && copy.isIndirect())
        annotation_copies[{to_page.getObjGen(), original.getObjGen()}] = copy;
}

namespace {

// Whether the annotation `dict` is a link whose one action is a jump
// within the document: without its target it would do nothing at all.
bool _only_a_jump(QPDFObjectHandle dict)
{
    if (!dict.getKey("/Subtype").isNameAndEquals("/Link"))
        return false;
    QPDFObjectHandle action = dict.getKey("/A");
    if (dict.hasKey("/Dest"))
        return action.isNull();
    return _is_goto(dict) && action.getKey("/Next").isNull();
}

// Whether `action` is a GoTo action and nothing more: /S, /D and perhaps
// /Type.
bool _plain_goto(QPDFObjectHandle action)
{
    if (!action.isDictionary() || !action.getKey("/S").isNameAndEquals("/GoTo"))
        return false;
    for (const std::string& key : action.getKeys())
        if (key != "/S" && key != "/D" && key != "/Type")
            return false;
    return true;
}

}  // namespace

bool Carrier::_link(std::size_t k, QPDFObjectHandle original, QPDFObjectHandle copy)
{
    if (!original.isDictionary())
        return false;
    QPDFObjectHandle dest = _raw_dest(original);
    if (dest.isNull())
        return false;
    QPDFObjectHandle carried = _dest(k, dest);
    if (carried.isNull() && _only_a_jump(original))
        return true;
    // A name carried under its own name: the copy already says it.
    if ((dest.isName() && carried.isName() && dest.getName() == carried.getName()) ||
        (dest.isString() && carried.isString() && dest.getStringValue() == carried.getStringValue()))
        return false;
    if (original.hasKey("/Dest")) {
        if (carried.isNull())
            copy.removeKey("/Dest");
        else
            copy.replaceKey("/Dest", carried);
    } else if (_is_goto(original)) {
        if (carried.isNull()) {
            copy.removeKey("/A");
        } else if (carried.isString() && _plain_goto(original.getKey("/A"))) {
            // The many links to one renamed destination share one action.
            QPDFObjectHandle& shared = renamed_gotos[carried.getStringValue()];
            if (!shared.isInitialized()) {
                shared = QPDFObjectHandle::newDictionary();
                shared.replaceKey("/S", QPDFObjectHandle::newName("/GoTo"));
                shared.replaceKey("/D", carried);
                shared = out.makeIndirectObject(shared);
            }
            copy.replaceKey("/A", shared);
        } else {
            QPDFObjectHandle action = copy.getKey("/A").shallowCopy();
            action.replaceKey("/D", carried);
            copy.replaceKey("/A", action);
        }
    }
    return false;
}

}  // namespace tovalin::core::catalogue
