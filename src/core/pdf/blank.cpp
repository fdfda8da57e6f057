/*
 * Builds a document of `pages` empty pages, all of the same size, and hands it to save_pdf to be
 * written as PDF 1.4; a count of zero or less gives a document without pages.
 */
#include "core/pdf/pdf.h"

#include "core/pdf/document.h"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace tovalin::core {

fs::path write_blank_pdf(const fs::path& out, int pages, double w_pt, double h_pt)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 0; i < pages; ++i) {
        QPDFObjectHandle box = QPDFObjectHandle::newArray();
        // Left, bottom, right, top: 595.5 by 842 gives [0 0 595.5 842], with at most four
        // decimals.
        for (double v : {0.0, 0.0, w_pt, h_pt})
            box.appendItem(QPDFObjectHandle::newReal(v, 4, true));
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", box);
        page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        page.replaceKey("/Contents", pdf.newStream(""));
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    try {
        return save_pdf(pdf, out, PDFVersion(1, 4));
    } catch (...) {
        // Has to throw: no path is returned after it.
        translate_pdf_error(out);
    }
}

}  // namespace tovalin::core
