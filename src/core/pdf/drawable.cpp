#include "core/pdf/drawable.h"

#include "core/pdf/document.h"
#include "core/pdf/sink.h"

#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovalin::core {

namespace {

// Annotations a screen does not show, whatever they are.
constexpr int UNSEEN = an_invisible | an_hidden | an_no_view;

// The most an out-of-date appearance may decode to for its field to be
// drawn over it. A field's look takes a few kilobytes; a stream that
// inflates far past that is damage or a trap, and is never decoded whole.
constexpr std::size_t MAX_APPEARANCE_BYTES = std::size_t(4) << 20;

// Counts the bytes decoded into it and stops the decoding once they pass
// MAX_APPEARANCE_BYTES.
class BoundedPipeline : public Pipeline
{
public:
    BoundedPipeline() : Pipeline("appearance", nullptr) {}
    void write(unsigned char const*, size_t len) override
    {
        seen += len;
        if (seen > MAX_APPEARANCE_BYTES)
            throw std::length_error("appearance larger than any field's look");
    }
    void finish() override {}

private:
    std::size_t seen = 0;
};

// Whether the appearance stream `look` decodes, through qpdf's general
// filters, to at most MAX_APPEARANCE_BYTES; one that says it decodes to
// more is not tried.
bool _small_enough(QPDFObjectHandle look)
{
    if (QPDFObjectHandle declared = look.getDict().getKey("/DL");
        declared.isInteger() && declared.getIntValue() > (long long)MAX_APPEARANCE_BYTES)
        return false;
    BoundedPipeline sink;
    try {
        return look.pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false);
    } catch (const std::exception&) {
        return false;
    }
}

// Gives a check box or radio button widget the appearance state that its
// field's value names, when the widget has that state (or else "Off"). A
// widget whose state is missing shows nothing at all.
void _state_from_value(QPDFAnnotationObjectHelper& widget, QPDFFormFieldObjectHelper& field)
{
    QPDFObjectHandle states = widget.getAppearanceDictionary().getKey("/N");
    if (!states.isDictionary())
        return;
    QPDFObjectHandle value = field.getValue();
    std::string state = "/Off";
    if (value.isName() && states.hasKey(value.getName()))
        state = value.getName();
    if (states.hasKey(state))
        widget.getObjectHandle().replaceKey("/AS", QPDFObjectHandle::newName(state));
}

// Makes the appearances that the widgets of `page` lack or, with `stale`,
// that the document says are out of date.
void _make_appearances(QPDFAcroFormDocumentHelper& forms, QPDFPageObjectHelper& page, bool stale)
{
    for (QPDFAnnotationObjectHelper& widget : forms.getWidgetAnnotationsForPage(page)) {
        // A field too damaged to draw keeps what it had; the others are
        // still drawn.
        try {
            QPDFFormFieldObjectHelper field = forms.getFieldForAnnotation(widget);
            if (field.isCheckbox() || field.isRadioButton()) {
                if (stale || !widget.getObjectHandle().getKey("/AS").isName())
                    _state_from_value(widget, field);
            } else if (field.isText() || field.isChoice()) {
                // A widget of a text or choice field without an appearance
                // stands for its value; qpdf draws it in the field's font.
                if (stale || !widget.getAppearanceStream("/N").isStream()) {
                    // qpdf draws the value into the old appearance, which it
                    // decodes whole: one too large for that is dropped, and
                    // the value drawn into a new one.
                    if (QPDFObjectHandle old = widget.getAppearanceStream("/N"); old.isStream() && !_small_enough(old)) {
                        QPDFObjectHandle looks = widget.getAppearanceDictionary().shallowCopy();
                        looks.removeKey("/N");
                        widget.getObjectHandle().replaceKey("/AP", looks);
                    }
                    field.generateAppearance(widget);
                    // qpdf puts the value in while it writes the stream,
                    // through a filter that only runs on streams it
                    // decodes; the copy is written without decoding, so the
                    // value goes into the stream's data now.
                    QPDFObjectHandle look = widget.getAppearanceStream("/N");
                    if (look.isStream())
                        look.replaceStreamData(look.getStreamData(qpdf_dl_generalized), QPDFObjectHandle::newNull(),
                                               QPDFObjectHandle::newNull());
                }
            }
        } catch (const std::exception&) {
        }
    }
}

// Draws the visible widgets of `page` into its content, after what the page
// draws itself, and takes every widget off the page; other annotations stay,
// in their order.
void _flatten_widgets(QPDFAcroFormDocumentHelper& forms, QPDFPageObjectHelper& page)
{
    QPDFObjectHandle page_oh = page.getObjectHandle();
    QPDFObjectHandle annots = page_oh.getKey("/Annots");
    if (!annots.isArray())
        return;
    // The turn the page shows, inherited from the page tree too, as one of
    // 0, 90, 180 or 270.
    int rotate = 0;
    if (QPDFObjectHandle r = page.getAttribute("/Rotate", false); r.isInteger())
        rotate = int(((r.getIntValue() % 360) + 360) % 360) / 90 * 90;
    QPDFObjectHandle resources = page.getAttribute("/Resources", true);
    if (!resources.isDictionary())
        resources = page_oh.replaceKeyAndGetNew("/Resources", QPDFObjectHandle::newDictionary());

    std::vector<QPDFObjectHandle> kept;
    std::string content;
    int next = 1;
    bool changed = false;
    for (QPDFObjectHandle annot : annots.getArrayAsVector()) {
        QPDFAnnotationObjectHelper a(annot);
        if (!annot.isDictionary() || a.getSubtype() != "/Widget") {
            kept.push_back(annot);
            continue;
        }
        changed = true;
        QPDFObjectHandle look = a.getAppearanceStream("/N");
        if (!look.isStream())
            continue;  // nothing to draw: an unset box, a field that shows nothing
        // The appearance may name fonts that only the form's default
        // resources hold; it gets its own copy of its resources with them.
        QPDFObjectHandle dict = look.getDict();
        QPDFObjectHandle own = dict.getKey("/Resources");
        own = own.isDictionary() ? own.shallowCopy() : QPDFObjectHandle::newDictionary();
        own.mergeResources(forms.getFieldForAnnotation(a).getDefaultResources());
        dict.replaceKey("/Resources", own);
        const std::string name = resources.getUniqueResourceName("/Fxo", next);
        const std::string drawn = a.getPageContentForAppearance(name, rotate, 0, UNSEEN);
        if (drawn.empty())
            continue;
        resources.mergeResources("<< /XObject << >> >>"_qpdf);
        resources.getKey("/XObject").replaceKey(name, look);
        ++next;
        content += drawn;
    }
    if (!changed)
        return;
    if (kept.empty())
        page_oh.removeKey("/Annots");
    else
        page_oh.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
    if (content.empty())
        return;
    // The page's own drawing is wrapped so that a graphics state it leaves
    // behind does not move or colour the fields.
    QPDF& pdf = page_oh.getQPDF();
    page.addPageContents(pdf.newStream("q\n"), true);
    page.addPageContents(pdf.newStream("\nQ\n" + content), false);
}

}  // namespace

bool has_form_fields(const fs::path& path, const QString& password)
{
    try {
        std::unique_ptr<QPDF> pdf = open_document(path, password);
        return has_fields(*pdf);
    } catch (...) {
        return false;
    }
}

fs::path write_drawable_copy(const fs::path& path, const QString& password, const fs::path& out)
{
    bool without_password = false;
    std::unique_ptr<QPDF> pdf = open_pdf(path, password, nullptr, &without_password);
    const std::string protect = pdf->isEncrypted() && !without_password ? password.toStdString() : std::string();
    try {
        if (has_fields(*pdf)) {
            QPDFAcroFormDocumentHelper forms(*pdf);
            const bool stale = forms.getNeedAppearances();
            for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*pdf).getAllPages()) {
                _make_appearances(forms, page, stale);
                _flatten_widgets(forms, page);
            }
            // The fields have no widgets left; a reader of the copy must not
            // take it for a form to fill.
            pdf->getRoot().removeKey("/AcroForm");
        }
        // The writer fills in /Size only where the trailer has the key; a
        // repaired file's trailer may lack it.
        QPDFObjectHandle trailer = pdf->getTrailer();
        if (trailer.isDictionary() && !trailer.hasKey("/Size"))
            trailer.replaceKey("/Size", QPDFObjectHandle::newInteger(0));
        return publish(out, [&](const fs::path& tmp) {
            QPDFWriter w(*pdf);
            // Deflating every stream again would cost more than drawing
            // the page; the copy is read once and removed.
            w.setDecodeLevel(qpdf_dl_none);
            w.setCompressStreams(false);
            w.setObjectStreamMode(qpdf_o_disable);
            w.setPreserveEncryption(false);
            if (!protect.empty())
                w.setR6EncryptionParameters(protect.c_str(), protect.c_str(), true, true, true, true, true, true,
                                            qpdf_r3p_full, true);
            write_checked(w, tmp);
        });
    } catch (const FileProblem&) {
        throw;
    } catch (...) {
        translate_pdf_error(path);
    }
}

}  // namespace tovalin::core
