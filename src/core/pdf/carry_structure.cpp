#include "core/pdf/catalogue_parts.h"

namespace tovalin::core::catalogue {

namespace {

// The most marked-content sequences one page or stream may number: far
// beyond any real page, and a bound on the parent tree's arrays.
constexpr long long MAX_MCID = 1 << 20;

// Structure trees nest deeper than outlines (lists in tables in sections),
// but no real one this deep.
constexpr int MAX_STRUCTURE_DEPTH = 256;

QPDFObjectHandle _name(const std::string& name)
{
    return QPDFObjectHandle::newName(name);
}

// The map `from` (a role or class map) added to `into`; a key that `into`
// already maps otherwise is added under a new name ("/Key-2"), which
// `renamed` records.
void _merge_map(QPDFObjectHandle into, QPDFObjectHandle from, std::map<std::string, std::string>& renamed,
                const std::function<QPDFObjectHandle(QPDFObjectHandle)>& copy)
{
    if (!from.isDictionary())
        return;
    for (auto& [key, value] : from.ditems()) {
        QPDFObjectHandle have = into.getKey(key);
        if (have.isNull()) {
            into.replaceKey(key, copy(value));
            continue;
        }
        if (value.isName() && have.isName() && value.getName() == have.getName())
            continue;
        if (!value.isName() && !value.isIndirect() && value.unparse() == have.unparse())
            continue;
        std::string other;
        for (int n = 2; other.empty() || into.hasKey(other); ++n)
            other = key + "-" + std::to_string(n);
        into.replaceKey(other, copy(value));
        renamed.emplace(key, other);
    }
}

// Builds the output's structure tree, one (part, occurrence) at a time, and
// the parent tree that leads back from the output's marked content to it.
class StructureBuilder
{
public:
    // `annotation_copies`: (output page, source annotation) -> its copy on
    // that page, for the annotations that stay.
    StructureBuilder(QPDF& out, std::function<QPDFObjectHandle(std::size_t, QPDFObjectHandle)> carried,
                     const std::map<std::pair<QPDFObjGen, QPDFObjGen>, QPDFObjectHandle>& annotation_copies)
        : out(out), carried(std::move(carried)), annotation_copies(annotation_copies)
    {
        root = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
        root.replaceKey("/Type", _name("/StructTreeRoot"));
        roles = QPDFObjectHandle::newDictionary();
        classes = QPDFObjectHandle::newDictionary();
    }

    // The tree of part `k`'s source `pdf` restricted to `pages` (source page
    // → the output page it became in this occurrence); its top elements
    // that do not say their language take `lang` when it is a string.
    void add_tree(std::size_t k, QPDF& pdf, const std::map<QPDFObjGen, QPDFObjectHandle>& pages, bool first_time,
                  QPDFObjectHandle lang)
    {
        QPDFObjectHandle tree = pdf.getRoot().getKey("/StructTreeRoot");
        if (!tree.isDictionary())
            return;
        part = k;
        this->pages = &pages;
        seen.clear();
        if (first_time) {
            role_renames.clear();
            class_renames.clear();
            auto copy = [&](QPDFObjectHandle v) { return carried(k, v); };
            _merge_map(roles, tree.getKey("/RoleMap"), role_renames, copy);
            _merge_map(classes, tree.getKey("/ClassMap"), class_renames, copy);
            renames[&pdf] = {role_renames, class_renames};
        } else {
            role_renames = renames[&pdf].first;
            class_renames = renames[&pdf].second;
        }
        if (QPDFObjectHandle mark = pdf.getRoot().getKey("/MarkInfo"); mark.isDictionary())
            for (const char* key : {"/Marked", "/Suspects", "/UserProperties"})
                if (mark.getKey(key).isBool() && mark.getKey(key).getBoolValue())
                    marks.insert(key);
        had_mark_info = had_mark_info || pdf.getRoot().getKey("/MarkInfo").isDictionary();
        std::vector<QPDFObjectHandle> tops;
        auto take = [&](QPDFObjectHandle kid) {
            if (QPDFObjectHandle e = element(kid, QPDFObjectHandle::newNull(), 0); !e.isNull())
                tops.push_back(e);
        };
        QPDFObjectHandle k_ = tree.getKey("/K");
        if (k_.isArray())
            for (auto& kid : k_.aitems())
                take(kid);
        else
            take(k_);
        if (lang.isString())
            for (auto& top : tops)
                if (!top.hasKey("/Lang"))
                    top.replaceKey("/Lang", QPDFObjectHandle::newString(lang.getStringValue()));
        ++trees;
        trees_tops.push_back(std::move(tops));
    }

    // Hangs the trees under the output's catalogue and numbers the output's
    // pages, annotations and form XObjects into the parent tree.
    void finish(const std::vector<QPDFObjectHandle>& out_pages)
    {
        if (trees == 0)
            return;
        std::vector<QPDFObjectHandle> tops;
        std::size_t bringing = 0;
        for (auto& t : trees_tops) {
            bringing += !t.empty();
            tops.insert(tops.end(), t.begin(), t.end());
        }
        QPDFObjectHandle kids = QPDFObjectHandle::newArray();
        if (bringing > 1) {
            // Each source's tree beside the others', under one element.
            QPDFObjectHandle document = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
            document.replaceKey("/Type", _name("/StructElem"));
            document.replaceKey("/S", _name("/Document"));
            document.replaceKey("/P", root);
            QPDFObjectHandle inner = QPDFObjectHandle::newArray();
            for (auto& top : tops) {
                top.replaceKey("/P", document);
                inner.appendItem(top);
            }
            document.replaceKey("/K", inner);
            kids.appendItem(document);
        } else {
            for (auto& top : tops) {
                top.replaceKey("/P", root);
                kids.appendItem(top);
            }
        }
        if (kids.getArrayNItems() > 0)
            root.replaceKey("/K", kids);

        std::map<QPDFObjGen, std::map<long long, QPDFObjectHandle>> page_content;
        std::map<QPDFObjGen, std::map<long long, QPDFObjectHandle>> stream_content;
        std::vector<std::pair<QPDFObjectHandle, QPDFObjectHandle>> objects;
        for (Record& r : records) {
            if (r.kind == Record::object)
                objects.emplace_back(r.target, r.element);
            else
                (r.kind == Record::page ? page_content : stream_content)[r.target.getObjGen()].emplace(r.mcid, r.element);
        }
        QPDFObjectHandle nums = QPDFObjectHandle::newArray();
        long long next = 0;
        auto number = [&](QPDFObjectHandle value) {
            nums.appendItem(QPDFObjectHandle::newInteger(next));
            nums.appendItem(value);
            return next++;
        };
        // A page's entry and its number, in page order.
        for (QPDFObjectHandle page : out_pages) {
            auto it = page_content.find(page.getObjGen());
            if (it != page_content.end())
                page.replaceKey("/StructParents", QPDFObjectHandle::newInteger(number(owners(it->second))));
        }
        for (auto& [og, content] : stream_content) {
            QPDFObjectHandle stream = out.getObject(og);
            stream.getDict().replaceKey("/StructParents", QPDFObjectHandle::newInteger(number(owners(content))));
        }
        for (auto& [obj, owner] : objects) {
            QPDFObjectHandle dict = obj.isStream() ? obj.getDict() : obj;
            dict.replaceKey("/StructParent", QPDFObjectHandle::newInteger(number(owner)));
        }
        QPDFObjectHandle parent_tree = QPDFObjectHandle::newDictionary();
        parent_tree.replaceKey("/Nums", nums);
        root.replaceKey("/ParentTree", out.makeIndirectObject(parent_tree));
        root.replaceKey("/ParentTreeNextKey", QPDFObjectHandle::newInteger(next));
        if (roles.getKeys().size() > 0)
            root.replaceKey("/RoleMap", roles);
        if (classes.getKeys().size() > 0)
            root.replaceKey("/ClassMap", classes);
        if (!ids.empty()) {
            QPDFObjectHandle flat = QPDFObjectHandle::newArray();
            for (auto& [id, element] : ids) {
                flat.appendItem(QPDFObjectHandle::newString(id));
                flat.appendItem(element);
            }
            QPDFObjectHandle tree = QPDFObjectHandle::newDictionary();
            tree.replaceKey("/Names", flat);
            root.replaceKey("/IDTree", out.makeIndirectObject(tree));
        }
        out.getRoot().replaceKey("/StructTreeRoot", root);
        if (had_mark_info) {
            QPDFObjectHandle mark = QPDFObjectHandle::newDictionary();
            for (const std::string& key : marks)
                mark.replaceKey(key, QPDFObjectHandle::newBool(true));
            if (!mark.hasKey("/Marked"))
                mark.replaceKey("/Marked", QPDFObjectHandle::newBool(false));
            out.getRoot().replaceKey("/MarkInfo", mark);
        }
    }

private:
    // The output's copy of `obj`, an object its pages brought along: qpdf
    // copied it with them and hands back that copy. When the output is the
    // source itself, the object.
    QPDFObjectHandle own(QPDFObjectHandle obj)
    {
        return obj.getOwningQPDF() == &out ? obj : out.copyForeignObject(obj);
    }

    // The output page that source page `page` became here; null when none.
    QPDFObjectHandle output_page(QPDFObjectHandle page) const
    {
        if (!page.isIndirect())
            return QPDFObjectHandle::newNull();
        auto it = pages->find(page.getObjGen());
        return it == pages->end() ? QPDFObjectHandle::newNull() : it->second;
    }

    // The output's copy of annotation `annot` of source page `page` on
    // output page `to_page`; null when it did not stay there. A copy the
    // annotations' carrying noted is the one; otherwise (a list it left as
    // it was) the one at the same place in the output page's list.
    QPDFObjectHandle output_annotation(QPDFObjectHandle page, QPDFObjectHandle to_page, QPDFObjectHandle annot) const
    {
        if (annot.isIndirect() && to_page.isIndirect())
            if (auto it = annotation_copies.find({to_page.getObjGen(), annot.getObjGen()}); it != annotation_copies.end())
                return it->second;
        QPDFObjectHandle from = page.getKey("/Annots");
        QPDFObjectHandle to = to_page.getKey("/Annots");
        if (!from.isArray() || !to.isArray() || from.getArrayNItems() != to.getArrayNItems() || !annot.isIndirect())
            return QPDFObjectHandle::newNull();
        for (int i = 0; i < from.getArrayNItems(); ++i)
            if (from.getArrayItem(i).isIndirect() && from.getArrayItem(i).getObjGen() == annot.getObjGen())
                return to.getArrayItem(i);
        return QPDFObjectHandle::newNull();
    }

    // The copy of element `e` holding what of it leads into this
    // occurrence's pages; null when nothing does. `page` is the page its
    // parent's marked content is on.
    QPDFObjectHandle element(QPDFObjectHandle e, QPDFObjectHandle page, int depth)
    {
        if (!e.isDictionary() || depth > MAX_STRUCTURE_DEPTH)
            return QPDFObjectHandle::newNull();
        // A damaged tree may list an element twice, or loop.
        if (e.isIndirect() && !seen.insert(e.getObjGen()).second)
            return QPDFObjectHandle::newNull();
        if (e.getKey("/Type").isName() && !e.getKey("/Type").isNameAndEquals("/StructElem"))
            return QPDFObjectHandle::newNull();
        if (e.getKey("/Pg").isDictionary())
            page = e.getKey("/Pg");
        QPDFObjectHandle to_page = output_page(page);
        // An object of the output only once it is kept: a page repeated
        // many times visits the whole tree each time, and most of what it
        // visits is on other pages. Until then the records of its own
        // content have no owner and its kept children no parent.
        QPDFObjectHandle copy = QPDFObjectHandle::newDictionary();
        const std::size_t records_before = records.size();
        QPDFObjectHandle kids = QPDFObjectHandle::newArray();
        std::vector<QPDFObjectHandle> children;
        bool had_content = false;
        auto content = [&](QPDFObjectHandle kid) {
            // A marked-content number past any real page's count is damage
            // (or a trap: the parent tree is an array indexed by it).
            if (kid.isInteger() && (kid.getIntValue() < 0 || kid.getIntValue() > MAX_MCID))
                return;
            if (kid.isInteger()) {
                had_content = true;
                if (!to_page.isNull()) {
                    kids.appendItem(QPDFObjectHandle::newInteger(kid.getIntValue()));
                    records.push_back({Record::page, to_page, kid.getIntValue(), {}});
                }
                return;
            }
            if (!kid.isDictionary())
                return;
            QPDFObjectHandle type = kid.getKey("/Type");
            if (type.isNameAndEquals("/MCR") || (!type.isName() && kid.getKey("/MCID").isInteger())) {
                had_content = true;
                QPDFObjectHandle on = kid.getKey("/Pg").isDictionary() ? kid.getKey("/Pg") : page;
                QPDFObjectHandle to = output_page(on);
                QPDFObjectHandle mcid = kid.getKey("/MCID");
                if (to.isNull() || !mcid.isInteger() || mcid.getIntValue() < 0 || mcid.getIntValue() > MAX_MCID)
                    return;
                QPDFObjectHandle mcr = QPDFObjectHandle::newDictionary();
                mcr.replaceKey("/Type", _name("/MCR"));
                mcr.replaceKey("/Pg", to);
                mcr.replaceKey("/MCID", QPDFObjectHandle::newInteger(mcid.getIntValue()));
                QPDFObjectHandle stm = kid.getKey("/Stm");
                if (stm.isStream()) {
                    QPDFObjectHandle stream = own(stm);
                    mcr.replaceKey("/Stm", stream);
                    if (QPDFObjectHandle owner = kid.getKey("/StmOwn"); owner.isIndirect())
                        if (QPDFObjectHandle c = carried(part, owner); !c.isNull())
                            mcr.replaceKey("/StmOwn", c);
                    records.push_back({Record::stream, stream, mcid.getIntValue(), {}});
                } else {
                    records.push_back({Record::page, to, mcid.getIntValue(), {}});
                }
                kids.appendItem(mcr);
                return;
            }
            if (type.isNameAndEquals("/OBJR")) {
                had_content = true;
                QPDFObjectHandle on = kid.getKey("/Pg").isDictionary() ? kid.getKey("/Pg") : page;
                QPDFObjectHandle to = output_page(on);
                QPDFObjectHandle obj = kid.getKey("/Obj");
                if (to.isNull() || !obj.isIndirect())
                    return;
                QPDFObjectHandle target = obj.isStream() ? own(obj) : output_annotation(on, to, obj);
                if (target.isNull() || !target.isIndirect() || !claimed.insert(target.getObjGen()).second)
                    return;
                QPDFObjectHandle objr = QPDFObjectHandle::newDictionary();
                objr.replaceKey("/Type", _name("/OBJR"));
                objr.replaceKey("/Pg", to);
                objr.replaceKey("/Obj", target);
                kids.appendItem(objr);
                records.push_back({Record::object, target, 0, {}});
                return;
            }
            had_content = true;
            if (QPDFObjectHandle child = element(kid, page, depth + 1); !child.isNull()) {
                children.push_back(child);
                kids.appendItem(child);
            }
        };
        QPDFObjectHandle k_ = e.getKey("/K");
        if (k_.isArray())
            for (auto& kid : k_.aitems())
                content(kid);
        else
            content(k_);
        // An element whose content all lies on other pages goes; so does an
        // empty one that belongs to such a page.
        if (kids.getArrayNItems() == 0 && (had_content || (!page.isNull() && to_page.isNull()))) {
            for (std::size_t i = records_before; i < records.size(); ++i)
                if (records[i].kind == Record::object)
                    claimed.erase(records[i].target.getObjGen());
            records.resize(records_before);
            return QPDFObjectHandle::newNull();
        }
        for (auto& [key, value] : e.ditems()) {
            // /Ref names other elements, which may not be kept.
            // /ID is set below, on the one element that keeps it.
            if (key == "/K" || key == "/P" || key == "/Pg" || key == "/Ref" || key == "/ID")
                continue;
            if (key == "/S" && value.isName()) {
                auto it = role_renames.find(value.getName());
                copy.replaceKey("/S", _name(it == role_renames.end() ? value.getName() : it->second));
            } else if (key == "/C") {
                copy.replaceKey("/C", classes_of(value));
            } else if (QPDFObjectHandle c = carried(part, value); !c.isNull()) {
                copy.replaceKey(key, c);
            }
        }
        if (e.getKey("/Pg").isDictionary() && !to_page.isNull())
            copy.replaceKey("/Pg", to_page);
        if (kids.getArrayNItems() == 1)
            copy.replaceKey("/K", kids.getArrayItem(0));
        else if (kids.getArrayNItems() > 1)
            copy.replaceKey("/K", kids);
        copy = out.makeIndirectObject(copy);
        for (QPDFObjectHandle& child : children)
            child.replaceKey("/P", copy);
        // The records since this element began are its own content's, or
        // its kept children's, which already have their owners.
        for (std::size_t i = records_before; i < records.size(); ++i)
            if (!records[i].element.isInitialized())
                records[i].element = copy;
        // An ID names one element: a repeated page's copies, and a later
        // source's element under an ID taken, go without.
        if (QPDFObjectHandle id = e.getKey("/ID"); id.isString() && ids.emplace(id.getStringValue(), copy).second)
            copy.replaceKey("/ID", QPDFObjectHandle::newString(id.getStringValue()));
        return copy;
    }

    // A /C entry with its class names renamed as the class map was.
    QPDFObjectHandle classes_of(QPDFObjectHandle value)
    {
        auto one = [&](QPDFObjectHandle v) {
            if (!v.isName())
                return _scalar(v);
            auto it = class_renames.find(v.getName());
            return _name(it == class_renames.end() ? v.getName() : it->second);
        };
        if (!value.isArray())
            return one(value);
        QPDFObjectHandle result = QPDFObjectHandle::newArray();
        for (auto& v : value.aitems())
            result.appendItem(one(v));
        return result;
    }

    // A parent tree entry: the array of the elements owning each marked
    // content number, null where none does.
    QPDFObjectHandle owners(const std::map<long long, QPDFObjectHandle>& content)
    {
        QPDFObjectHandle array = QPDFObjectHandle::newArray();
        for (auto& [mcid, element] : content) {
            if (mcid < 0 || mcid > MAX_MCID)
                continue;
            while (array.getArrayNItems() < mcid)
                array.appendItem(QPDFObjectHandle::newNull());
            array.appendItem(element);
        }
        return out.makeIndirectObject(array);
    }

    QPDF& out;
    std::function<QPDFObjectHandle(std::size_t, QPDFObjectHandle)> carried;
    const std::map<std::pair<QPDFObjGen, QPDFObjGen>, QPDFObjectHandle>& annotation_copies;
    QPDFObjectHandle root;
    QPDFObjectHandle roles;
    QPDFObjectHandle classes;
    std::size_t part = 0;
    const std::map<QPDFObjGen, QPDFObjectHandle>* pages = nullptr;
    std::set<QPDFObjGen> seen;
    std::map<std::string, std::string> role_renames;
    std::map<std::string, std::string> class_renames;
    std::map<QPDF*, std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>>> renames;
    std::set<std::string> marks;
    bool had_mark_info = false;
    int trees = 0;
    std::vector<std::vector<QPDFObjectHandle>> trees_tops;
    std::map<std::string, QPDFObjectHandle> ids;
    // What each kept element owns: marked content on an output page or in
    // a form XObject, or an annotation or XObject as a whole. The first
    // element to claim a piece of content keeps it.
    struct Record
    {
        enum Kind { page, stream, object } kind;
        QPDFObjectHandle target;
        long long mcid;
        QPDFObjectHandle element;
    };
    std::vector<Record> records;
    std::set<QPDFObjGen> claimed;
};

}  // namespace

void Carrier::structure()
{
    const std::vector<QPDFObjectHandle> out_pages = _page_objects(out);
    bool tagged = false;
    for (Part& part : parts)
        tagged = tagged || part.index->impl().pdf.getRoot().getKey("/StructTreeRoot").isDictionary();
    // The numbers the pages and their annotations brought along lead into
    // their sources' parent trees, not the output's.
    std::set<QPDFObjGen> forms_seen;
    std::function<void(QPDFObjectHandle, int)> forget_forms = [&](QPDFObjectHandle resources, int depth) {
        if (!resources.isDictionary() || depth > MAX_DEPTH)
            return;
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        if (!xobjects.isDictionary())
            return;
        for (auto& [key, x] : xobjects.ditems()) {
            if (!x.isStream() || !x.isIndirect() || !forms_seen.insert(x.getObjGen()).second)
                continue;
            QPDFObjectHandle dict = x.getDict();
            dict.removeKey("/StructParents");
            dict.removeKey("/StructParent");
            if (x.isFormXObject())
                forget_forms(dict.getKey("/Resources"), depth + 1);
        }
    };
    for (QPDFObjectHandle page : out_pages) {
        page.removeKey("/StructParents");
        if (QPDFObjectHandle annots = page.getKey("/Annots"); annots.isArray())
            for (auto& annot : annots.aitems())
                if (annot.isDictionary())
                    annot.removeKey("/StructParent");
        if (tagged)
            forget_forms(page.getKey("/Resources"), 0);
    }
    if (!tagged)
        return;

    StructureBuilder builder(out, [this](std::size_t k, QPDFObjectHandle v) { return _carried(k, v); }, annotation_copies);
    std::set<QPDF*> met;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        Part& part = parts[k];
        QPDF& src = part.index->impl().pdf;
        // A page listed twice gives the tree twice: once for its first
        // occurrences, once more for each page's second, and so on.
        std::vector<std::map<QPDFObjGen, QPDFObjectHandle>> occurrences;
        std::map<QPDFObjGen, std::size_t> times;
        for (std::size_t i = 0; i < part.from.size() && i < part.to.size(); ++i) {
            const std::size_t n = times[part.from[i].getObjGen()]++;
            if (occurrences.size() <= n)
                occurrences.resize(n + 1);
            occurrences[n].emplace(part.from[i].getObjGen(), part.to[i]);
        }
        for (auto& pages : occurrences)
            builder.add_tree(k, src, pages, met.insert(&src).second, editing ? QPDFObjectHandle::newNull() : _lang(k));
    }
    builder.finish(out_pages);
}

}  // namespace tovalin::core::catalogue
