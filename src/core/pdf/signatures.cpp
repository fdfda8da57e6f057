#include "core/pdf/signatures.h"

#include "core/pdf/catalogue_parts.h"
#include "core/pdf/document.h"
#include "core/pdf/unsign.h"

#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <set>
#include <string>
#include <vector>

namespace tovalin::core {

namespace {

// Forms in damaged files can nest deep or loop; nothing deeper is followed.
constexpr int MAX_FIELD_DEPTH = 64;

// Whether the widget `annot` belongs to a signature field that holds a
// value: the field type and the value are inherited from the field (and
// its parents) when the widget has none of its own.
bool _signed_widget(QPDFObjectHandle annot)
{
    if (!annot.isDictionary() || !annot.getKey("/Subtype").isNameAndEquals("/Widget"))
        return false;
    QPDFObjectHandle type = QPDFObjectHandle::newNull();
    QPDFObjectHandle value = QPDFObjectHandle::newNull();
    std::set<QPDFObjGen> seen;
    QPDFObjectHandle node = annot;
    for (int depth = 0; node.isDictionary() && depth < MAX_FIELD_DEPTH; ++depth) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            break;
        if (type.isNull() && node.hasKey("/FT"))
            type = node.getKey("/FT");
        if (value.isNull() && node.hasKey("/V"))
            value = node.getKey("/V");
        node = node.getKey("/Parent");
    }
    return type.isNameAndEquals("/Sig") && !value.isNull();
}

// Calls `visit` with each field of the form below `kids` and the field
// type it has or inherits; a field for which `visit` returns true is taken
// out of its parent's list (and not walked further).
void _fields(QPDFObjectHandle kids, QPDFObjectHandle type, int depth, std::set<QPDFObjGen>& seen,
             const std::function<bool(QPDFObjectHandle field, QPDFObjectHandle type)>& visit)
{
    if (!kids.isArray() || depth > MAX_FIELD_DEPTH)
        return;
    for (int i = 0; i < kids.getArrayNItems();) {
        QPDFObjectHandle field = kids.getArrayItem(i);
        if (!field.isDictionary() || (field.isIndirect() && !seen.insert(field.getObjGen()).second)) {
            ++i;
            continue;
        }
        QPDFObjectHandle own = field.getKey("/FT");
        QPDFObjectHandle effective = own.isName() ? own : type;
        if (visit(field, effective)) {
            kids.eraseItem(i);
            continue;
        }
        _fields(field.getKey("/Kids"), effective, depth + 1, seen, visit);
        ++i;
    }
}

// Whether `field` is a signature field that holds a value of its own.
bool _signed_field(QPDFObjectHandle field, QPDFObjectHandle type)
{
    return type.isNameAndEquals("/Sig") && !field.getKey("/V").isNull();
}

// Draws the normal appearances of the signed widgets `widgets` of `page`
// into the page's content, where they showed.
void _draw_into(QPDF& out, QPDFPageObjectHelper& page, const std::vector<QPDFObjectHandle>& widgets)
{
    QPDFObjectHandle form_resources = out.getRoot().getKey("/AcroForm").getKey("/DR");
    const int rotate = quarter_turns(page.getAttribute("/Rotate", false)) * 90;
    QPDFObjectHandle resources = QPDFObjectHandle::newNull();
    std::string drawn;
    int next = 1;
    for (const QPDFObjectHandle& widget : widgets) {
        QPDFAnnotationObjectHelper annotation(widget);
        QPDFObjectHandle look = annotation.getAppearanceStream("/N");
        if (!look.isStream())
            continue;
        if (resources.isNull()) {
            resources = page.getAttribute("/Resources", true);
            if (!resources.isDictionary())
                resources = page.getObjectHandle().replaceKeyAndGetNew("/Resources", QPDFObjectHandle::newDictionary());
        }
        // An appearance may draw with the form's default fonts, which a
        // drawing on the page no longer reaches.
        if (form_resources.isDictionary()) {
            QPDFObjectHandle own = look.getDict().getKey("/Resources");
            if (!own.isDictionary())
                own = look.getDict().replaceKeyAndGetNew("/Resources", QPDFObjectHandle::newDictionary());
            else if (own.isIndirect())
                own = look.getDict().replaceKeyAndGetNew("/Resources", own.shallowCopy());
            own.mergeResources(form_resources);
        }
        const std::string name = resources.getUniqueResourceName("/Signed", next);
        // Hidden and invisible widgets give no content: they just go.
        const std::string content = annotation.getPageContentForAppearance(name, rotate);
        if (content.empty())
            continue;
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        if (!xobjects.isDictionary())
            xobjects = resources.replaceKeyAndGetNew("/XObject", QPDFObjectHandle::newDictionary());
        else if (xobjects.isIndirect())  // perhaps another page's too
            xobjects = resources.replaceKeyAndGetNew("/XObject", xobjects.shallowCopy());
        xobjects.replaceKey(name, look);
        ++next;
        drawn += content;
    }
    if (drawn.empty())
        return;
    // The page's own drawing is closed in a saved state first, so the
    // signature is drawn in the page's coordinates whatever it left set.
    page.addPageContents(out.newStream("q\n"), true);
    page.addPageContents(out.newStream("\nQ\n" + drawn), false);
}

}  // namespace

bool holds_signature(QPDF& pdf)
{
    QPDFObjectHandle root = pdf.getRoot();
    // A certification, or the usage rights a reader extension grants, is a
    // signature over the whole file too.
    if (QPDFObjectHandle perms = root.getKey("/Perms");
        perms.isDictionary() && (perms.hasKey("/DocMDP") || perms.hasKey("/UR3") || perms.hasKey("/UR")))
        return true;
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (!form.isDictionary())
        return false;
    bool found = false;
    std::set<QPDFObjGen> seen;
    _fields(form.getKey("/Fields"), QPDFObjectHandle::newNull(), 0, seen, [&](QPDFObjectHandle field, QPDFObjectHandle type) {
        found = found || _signed_field(field, type);
        return false;
    });
    return found;
}

void unsign(QPDF& out)
{
    std::set<QPDFObjGen> removed;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(out).getAllPages()) {
        QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        if (!annots.isArray())
            continue;
        std::vector<QPDFObjectHandle> kept;
        std::vector<QPDFObjectHandle> widgets;
        for (QPDFObjectHandle& annot : annots.aitems()) {
            if (!_signed_widget(annot)) {
                kept.push_back(annot);
                continue;
            }
            widgets.push_back(annot);
            if (annot.isIndirect())
                removed.insert(annot.getObjGen());
        }
        if (widgets.empty())
            continue;
        _draw_into(out, page, widgets);
        if (kept.empty())
            page.getObjectHandle().removeKey("/Annots");
        else
            page.getObjectHandle().replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
    }
    QPDFObjectHandle root = out.getRoot();
    if (QPDFObjectHandle form = root.getKey("/AcroForm"); form.isDictionary()) {
        std::set<QPDFObjGen> seen;
        _fields(form.getKey("/Fields"), QPDFObjectHandle::newNull(), 0, seen, [](QPDFObjectHandle field, QPDFObjectHandle type) {
            if (!_signed_field(field, type))
                return false;
            // Whatever still reaches the field finds no signature in it.
            field.removeKey("/V");
            return true;
        });
        form.removeKey("/SigFlags");
    }
    root.removeKey("/Perms");
    root.removeKey("/DSS");
    // The structure tree may still point at the widgets taken off.
    if (!removed.empty())
        catalogue::_cut(out, removed);
}

bool is_signed(const fs::path& path, const QString& password)
{
    std::unique_ptr<QPDF> pdf = open_document(path, password);
    try {
        return holds_signature(*pdf);
    } catch (...) {
        translate_pdf_error(path);
    }
}

SourceMarks source_marks(const fs::path& path, const QString& password)
{
    std::unique_ptr<QPDF> pdf = open_pdf(path, password);
    try {
        SourceMarks marks;
        marks.is_signed = holds_signature(*pdf);
        // What qpdf had to mend to read the file (its cross-reference
        // table, its page tree, its objects) it says in warnings.
        marks.repaired = pdf->anyWarnings();
        return marks;
    } catch (...) {
        translate_pdf_error(path);
    }
}

MarkedSources marked_sources(const std::vector<fs::path>& paths, const std::map<fs::path, QString>& passwords)
{
    MarkedSources found;
    std::set<fs::path> asked;
    for (const fs::path& path : paths) {
        if (!asked.insert(path).second)
            continue;
        const auto pw = passwords.find(path);
        try {
            const SourceMarks marks = source_marks(path, pw == passwords.end() ? QString() : pw->second);
            if (marks.is_signed)
                found.signed_files.push_back(path);
            if (marks.repaired)
                found.repaired.push_back(path);
        } catch (...) {
            // Not readable: the operation says why.
        }
    }
    return found;
}

}  // namespace tovalin::core
