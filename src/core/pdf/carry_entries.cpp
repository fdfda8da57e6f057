#include "core/pdf/catalogue_parts.h"

namespace tovalin::core::catalogue {

namespace {

// Whether `value` reaches an object of `pages` (a document's page
// objects), looking no deeper than the trees this file copies go.
bool _reaches_page(QPDFObjectHandle value, const std::map<QPDFObjGen, long long>& pages, std::set<QPDFObjGen>& seen,
                   int depth)
{
    if (depth > MAX_DEPTH)
        return false;
    if (value.isIndirect()) {
        if (pages.count(value.getObjGen()))
            return true;
        if (!seen.insert(value.getObjGen()).second)
            return false;
    }
    if (value.isStream())
        value = value.getDict();
    if (value.isDictionary()) {
        for (auto& [key, item] : value.ditems())
            if (_reaches_page(item, pages, seen, depth + 1))
                return true;
    } else if (value.isArray()) {
        for (auto& item : value.aitems())
            if (_reaches_page(item, pages, seen, depth + 1))
                return true;
    }
    return false;
}

bool _is_struct_element(QPDFObjectHandle value)
{
    return value.isDictionary() &&
           (value.getKey("/Type").isNameAndEquals("/StructElem") ||
            (value.hasKey("/S") && value.getKey("/P").isDictionary() && (value.hasKey("/K") || value.hasKey("/Pg"))));
}

// An opening action that only shows a place in the file: a destination,
// or a GoTo action without a next action.
bool _only_shows(QPDFObjectHandle open)
{
    if (open.isNull() || open.isArray() || open.isName() || open.isString())
        return true;
    return open.isDictionary() && open.getKey("/S").isNameAndEquals("/GoTo") && !open.hasKey("/Next");
}

// The entries of the name tree `tree`, by their keys' bytes.
std::vector<std::pair<std::string, QPDFObjectHandle>> _entries(QPDFObjectHandle tree)
{
    std::vector<std::pair<std::string, QPDFObjectHandle>> result;
    std::set<QPDFObjGen> seen;
    _walk_name_tree(tree, 0, seen, [&](const std::string& key, QPDFObjectHandle value) {
        result.emplace_back(key, value);
    });
    return result;
}

// `key` (a text string's bytes) made unlike every key of `taken`: "name",
// then "name (2)", "name (3)" and so on, read and written as text so that
// a name in UTF-16 stays one.
std::string _unique_key(const std::string& key, const std::map<std::string, QPDFObjectHandle>& taken)
{
    if (!taken.count(key))
        return key;
    const std::string text = QPDFObjectHandle::newString(key).getUTF8Value();
    for (int n = 2;; ++n) {
        std::string candidate =
            QPDFObjectHandle::newUnicodeString(text + " (" + std::to_string(n) + ")").getStringValue();
        if (!taken.count(candidate))
            return candidate;
    }
}

// A name tree of one node holding `entries`, which a std::map keeps in the
// byte order that name trees need.
QPDFObjectHandle _name_tree(QPDF& out, const std::map<std::string, QPDFObjectHandle>& entries)
{
    QPDFObjectHandle flat = QPDFObjectHandle::newArray();
    for (auto& [key, value] : entries) {
        flat.appendItem(QPDFObjectHandle::newString(key));
        flat.appendItem(value);
    }
    QPDFObjectHandle node = QPDFObjectHandle::newDictionary();
    node.replaceKey("/Names", flat);
    return out.makeIndirectObject(node);
}

}  // namespace

QPDFObjectHandle Carrier::_carried(std::size_t k, QPDFObjectHandle value)
{
    bool cut = false;
    return _carry(k, value, 0, cut);
}

QPDFObjectHandle Carrier::_carry(std::size_t k, QPDFObjectHandle value, int depth, bool& cut)
{
    if (depth > MAX_DEPTH) {
        cut = true;
        return QPDFObjectHandle::newNull();
    }
    Index::Impl& ix = parts[k].index->impl();
    if (value.isIndirect()) {
        const QPDFObjGen og = value.getObjGen();
        if (ix.page_index.count(og)) {
            auto it = maps[k].find(og);
            return it == maps[k].end() ? QPDFObjectHandle::newNull() : it->second;
        }
        // Editing the source itself: its objects are the output's.
        if (&ix.pdf == &out)
            return value;
        auto& memo = carried[&ix.pdf];
        if (auto it = memo.find(og); it != memo.end() && (it->second.cut_at < 0 || depth >= it->second.cut_at)) {
            cut = cut || it->second.cut_at >= 0;
            return it->second.copy;
        }
        if (_is_struct_element(value))
            return QPDFObjectHandle::newNull();
        if (value.isStream()) {
            // qpdf copies a stream's data only when the output is written;
            // its dictionary must not lead it to a page of the source.
            std::set<QPDFObjGen> seen;
            QPDFObjectHandle copy = _reaches_page(value, ix.page_index, seen, 0) ? QPDFObjectHandle::newNull()
                                                                                : out.copyForeignObject(value);
            memo[og] = {copy, -1};
            return copy;
        }
        if (value.isDictionary() || value.isArray()) {
            // Entered before its items so that a loop back to it ends here.
            QPDFObjectHandle copy = out.makeIndirectObject(value.isArray() ? QPDFObjectHandle::newArray()
                                                                           : QPDFObjectHandle::newDictionary());
            memo[og] = {copy, -1};
            const std::size_t first = made.size();
            made.push_back({&ix.pdf, og, copy.getObjGen(), depth});
            bool own_cut = false;
            if (value.isArray()) {
                for (auto& item : value.aitems())
                    copy.appendItem(_carry(k, item, depth + 1, own_cut));
            } else {
                for (auto& [key, item] : value.ditems())
                    if (QPDFObjectHandle c = _carry(k, item, depth + 1, own_cut); !c.isNull())
                        copy.replaceKey(key, c);
            }
            if (own_cut) {
                cut = true;
                _mark_cut(first);
            }
            return copy;
        }
        return _scalar(value);
    }
    if (value.isArray()) {
        QPDFObjectHandle copy = QPDFObjectHandle::newArray();
        for (auto& item : value.aitems())
            copy.appendItem(_carry(k, item, depth + 1, cut));
        return copy;
    }
    if (value.isDictionary()) {
        QPDFObjectHandle copy = QPDFObjectHandle::newDictionary();
        for (auto& [key, item] : value.ditems())
            if (QPDFObjectHandle c = _carry(k, item, depth + 1, cut); !c.isNull())
                copy.replaceKey(key, c);
        return copy;
    }
    return _scalar(value);
}

void Carrier::_mark_cut(std::size_t first)
{
    // The ranges marked before lie inside this one (the calls that made
    // them ran inside this call) or before it: only the gaps between those
    // inside are walked, so a deep chain of cut copies costs each copy one
    // visit.
    std::vector<std::pair<std::size_t, std::size_t>> inside;
    while (!marked.empty() && marked.back().first >= first) {
        inside.push_back(marked.back());
        marked.pop_back();
    }
    std::size_t at = first;
    auto mark = [&](std::size_t to) {
        for (; at < to; ++at) {
            Carried& c = carried[made[at].source][made[at].original];
            if (c.cut_at < 0 && c.copy.isInitialized() && c.copy.getObjGen() == made[at].copy)
                c.cut_at = made[at].depth;
        }
    };
    for (auto it = inside.rbegin(); it != inside.rend(); ++it) {
        mark(it->first);
        at = std::max(at, it->second);
    }
    mark(made.size());
    marked.emplace_back(first, made.size());
}

void Carrier::entries(PdfNotes* notes)
{
    if (parts.empty())
        return;
    QPDF& first = parts.front().index->impl().pdf;
    QPDFObjectHandle from = first.getRoot();
    QPDFObjectHandle root = out.getRoot();
    // How the first source asks to be shown and described.
    for (const char* key :
         {"/Metadata", "/PageMode", "/PageLayout", "/ViewerPreferences", "/OutputIntents", "/URI", "/AA"}) {
        QPDFObjectHandle value = from.getKey(key);
        if (value.isNull())
            continue;
        if (QPDFObjectHandle c = _carried(0, value); !c.isNull())
            root.replaceKey(key, c);
    }
    // Its opening action, when the page it shows is in the output.
    QPDFObjectHandle open = from.getKey("/OpenAction");
    if (open.isArray() || open.isName() || open.isString()) {
        if (QPDFObjectHandle dest = _dest(0, open); !dest.isNull())
            root.replaceKey("/OpenAction", dest);
    } else if (_only_shows(open) && open.isDictionary()) {
        if (QPDFObjectHandle dest = _dest(0, open.getKey("/D")); !dest.isNull()) {
            QPDFObjectHandle action = QPDFObjectHandle::newDictionary();
            action.replaceKey("/S", QPDFObjectHandle::newName("/GoTo"));
            action.replaceKey("/D", dest);
            root.replaceKey("/OpenAction", action);
        }
    } else if (open.isDictionary()) {
        if (QPDFObjectHandle c = _carried(0, open); !c.isNull())
            root.replaceKey("/OpenAction", c);
    }

    // The first source's scripts; every source's attachments, each source
    // once however many parts it gives.
    std::map<std::string, QPDFObjectHandle> scripts;
    std::map<std::string, QPDFObjectHandle> files;
    std::set<QPDF*> done;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        QPDF& src = parts[k].index->impl().pdf;
        if (!done.insert(&src).second)
            continue;
        QPDFObjectHandle names = src.getRoot().getKey("/Names");
        if (!names.isDictionary())
            names = QPDFObjectHandle::newDictionary();
        const auto js = _entries(names.getKey("/JavaScript"));
        if (&src == &first) {
            for (auto& [key, action] : js)
                if (QPDFObjectHandle c = _carried(k, action); !c.isNull())
                    scripts.emplace(key, c);
        } else if (notes &&
                   (!js.empty() || src.getRoot().getKey("/AA").isDictionary() ||
                    !_only_shows(src.getRoot().getKey("/OpenAction")))) {
            notes->push_back({"scripts_dropped", parts[k].file});
        }
        for (auto& [key, spec] : _entries(names.getKey("/EmbeddedFiles")))
            if (QPDFObjectHandle c = _carried(k, spec); !c.isNull())
                files.emplace(_unique_key(key, files), c);
    }
    if (scripts.empty() && files.empty())
        return;
    QPDFObjectHandle names = root.getKey("/Names");
    if (!names.isDictionary())
        names = root.replaceKeyAndGetNew("/Names", out.makeIndirectObject(QPDFObjectHandle::newDictionary()));
    if (!scripts.empty())
        names.replaceKey("/JavaScript", _name_tree(out, scripts));
    if (!files.empty())
        names.replaceKey("/EmbeddedFiles", _name_tree(out, files));
}

}  // namespace tovalin::core::catalogue
