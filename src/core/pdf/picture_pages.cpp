#include "core/pdf/picture_pages.h"

#include "core/pdf/sink.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstring>

namespace tovalin::core {

namespace {

QString number(double v)
{
    return QString::number(v, 'f', 4).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

}  // namespace

void write_picture_pages(std::vector<PicturePage>& pages, double unit_pt, const fs::path& tmp, const Progress& progress)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper doc(pdf);
    const double pt = unit_pt;
    for (PicturePage& sheet : pages) {
        EncodedPicture& p = sheet.picture;
        QPDFObjectHandle image = pdf.newStream();
        QPDFObjectHandle dict = image.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(p.w));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(p.h));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        if (!p.icc.empty()) {
            QPDFObjectHandle profile = pdf.newStream(p.icc);
            profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(p.bands));
            profile.getDict().replaceKey("/Alternate", QPDFObjectHandle::newName(p.bands == 1 ? "/DeviceGray" : "/DeviceRGB"));
            QPDFObjectHandle space = QPDFObjectHandle::newArray();
            space.appendItem(QPDFObjectHandle::newName("/ICCBased"));
            space.appendItem(profile);
            dict.replaceKey("/ColorSpace", space);
        } else {
            dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(p.bands == 1 ? "/DeviceGray" : "/DeviceRGB"));
        }
        // Handed over, not copied: the page's bytes live once, in qpdf.
        auto data = std::make_shared<Buffer>(p.data.size());
        std::memcpy(data->getBuffer(), p.data.data(), p.data.size());
        std::string().swap(p.data);
        QPDFObjectHandle parms = QPDFObjectHandle::newNull();
        if (p.predicted) {
            parms = QPDFObjectHandle::newDictionary();
            parms.replaceKey("/Predictor", QPDFObjectHandle::newInteger(15));
            parms.replaceKey("/Colors", QPDFObjectHandle::newInteger(p.bands));
            parms.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(p.w));
        }
        image.replaceStreamData(data, QPDFObjectHandle::newName(p.jpeg ? "/DCTDecode" : "/FlateDecode"), parms);

        // Placement in points; PDF measures from the bottom left.
        const double page_w = sheet.page_w * pt;
        const double page_h = sheet.page_h * pt;
        QString content;
        if (sheet.white_sheet)
            content += QStringLiteral("1 g 0 0 %1 %2 re f\n").arg(number(page_w), number(page_h));
        // The image fills the unit square; this maps it onto its place, turned
        // or mirrored as its EXIF orientation says. Per orientation: the
        // upright square's (s, t) as s = su·u + sv·v + s0, t = tu·u + tv·v + t0
        // of the stored square's (u, v), both measured from the bottom left.
        static constexpr int MAP[9][6] = {
            {1, 0, 0, 0, 1, 0},   {1, 0, 0, 0, 1, 0},  {-1, 0, 1, 0, 1, 0}, {-1, 0, 1, 0, -1, 1}, {1, 0, 0, 0, -1, 1},
            {0, -1, 1, -1, 0, 1}, {0, 1, 0, -1, 0, 1}, {0, 1, 0, 1, 0, 0},  {0, -1, 1, 1, 0, 0},
        };
        const int* m = MAP[std::clamp(sheet.orientation, 1, 8)];
        const double w = sheet.w * pt;
        const double h = sheet.h * pt;
        const double x = sheet.x * pt;
        const double y = (sheet.page_h - sheet.y - sheet.h) * pt;
        content += QStringLiteral("q %1 %2 %3 %4 %5 %6 cm /Im0 Do Q\n")
                       .arg(number(w * m[0]), number(h * m[3]), number(w * m[1]), number(h * m[4]),
                            number(x + w * m[2]), number(y + h * m[5]));

        QPDFObjectHandle box = QPDFObjectHandle::newArray();
        for (double v : {0.0, 0.0, page_w, page_h})
            box.appendItem(QPDFObjectHandle::newReal(v, 4, true));
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", box);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", pdf.newStream(content.toStdString()));
        doc.addPage(QPDFPageObjectHelper(page), false);
    }
    QPDFWriter writer(pdf);
    writer.setObjectStreamMode(qpdf_o_generate);
    write_checked(writer, tmp, &progress);
}

}  // namespace tovalin::core
