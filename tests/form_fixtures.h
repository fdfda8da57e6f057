#pragma once

// PDF forms made in code with qpdf: one field on an otherwise empty page,
// stored the ways real documents store a filled field, for the tests of
// drawn pages.

#include "fixtures.h"

#include <QRect>
#include <QTemporaryDir>

#include <iterator>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace fixtures {

// The field's rectangle in page space (points, up from the bottom) on the
// 300 × 400-point page that pdf_bytes makes.
inline const QRectF FIELD_RECT(40, 260, 120, 40);
// A square annotation with an appearance, drawn red over (200, 40)-(260, 100).
inline const QRectF SQUARE_RECT(200, 40, 60, 60);

// The rectangle `r` in page space as pixels of the page drawn at `dpi`.
inline QRect page_pixels(const QRectF& r, int dpi)
{
    const double s = dpi / 72.0;
    return QRectF(r.x() * s, (400 - r.y() - r.height()) * s, r.width() * s, r.height() * s).toAlignedRect();
}

// How the fixture's field holds its value.
enum class Stored {
    drawn,      // the appearance of the value is there and selected: what a
                // form filler saves
    bare,       // the value only: no appearance state (buttons), no
                // appearance at all (text, choice)
    stale,      // an out-of-date appearance and /NeedAppearances true
    stale_huge, // the same, its appearance (text, choice) padded with
                // HUGE_APPEARANCE spaces: a small stream that inflates to
                // many megabytes
};

// The bytes of spaces a stale_huge appearance decodes to.
inline constexpr std::size_t HUGE_APPEARANCE = std::size_t(24) << 20;

// A one-page form whose only field, of `kind` ("check", "radio", "text" or
// "combo"), fills FIELD_RECT, stored as `stored`; with `filled`, the box is
// checked, the second radio button chosen, the text "Filled in" typed, the
// combo box's "Filled" item chosen; otherwise the field is empty. The page also
// carries the square annotation over SQUARE_RECT.
inline void make_form_pdf(const QString& path, const QString& kind, Stored stored, bool filled)
{
    const QByteArray plain = pdf_bytes(1);
    QPDF pdf;
    pdf.processMemoryFile("form", plain.constData(), size_t(plain.size()));
    QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().front().getObjectHandle();
    const auto form_xobject = [&](const std::string& content, double w, double h) {
        QPDFObjectHandle s = pdf.newStream(content);
        s.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        s.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        s.getDict().replaceKey("/BBox", QPDFObjectHandle::newFromRectangle({0, 0, w, h}));
        return s;
    };
    const auto rect = [](const QRectF& r) {
        return QPDFObjectHandle::newFromRectangle({r.left(), r.top(), r.right(), r.bottom()});
    };

    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    QPDFObjectHandle square = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /C [1 0 0] /IC [1 0 0] /F 4 >>"));
    square.replaceKey("/Rect", rect(SQUARE_RECT));
    square.replaceKey("/AP", QPDFObjectHandle::newDictionary());
    square.getKey("/AP").replaceKey("/N", form_xobject("1 0 0 rg 0 0 60 60 re f", 60, 60));
    annots.appendItem(square);

    QPDFObjectHandle helv = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFObjectHandle acroform = QPDFObjectHandle::parse("<< /DA (/Helv 0 Tf 0 g) >>");
    acroform.replaceKey("/DR", QPDFObjectHandle::parse("<< /Font << >> >>"));
    acroform.getKey("/DR").getKey("/Font").replaceKey("/Helv", helv);
    if (stored == Stored::stale || stored == Stored::stale_huge)
        acroform.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
    QPDFObjectHandle fields = QPDFObjectHandle::newArray();
    const double w = FIELD_RECT.width();
    const double h = FIELD_RECT.height();
    // A filled square with a margin: the "on" look of a box or a button.
    const std::string mark = "0 g 8 8 " + std::to_string(w - 16) + " " + std::to_string(h - 16) + " re f";

    if (kind == u"check" || kind == u"radio") {
        const bool radio = kind == u"radio";
        // A radio group of two buttons, the second one in FIELD_RECT; a
        // check box alone in it.
        QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /FT /Btn >>"));
        field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(radio ? "choice" : "agree"));
        if (radio)
            field.replaceKey("/Ff", QPDFObjectHandle::newInteger(49152));
        const std::string on = radio ? "/second" : "/Yes";
        field.replaceKey("/V", QPDFObjectHandle::newName(filled ? on : "/Off"));
        QPDFObjectHandle kids = QPDFObjectHandle::newArray();
        const std::vector<std::pair<std::string, QRectF>> buttons =
            radio ? std::vector<std::pair<std::string, QRectF>>{{"/first", FIELD_RECT.translated(0, 60)}, {on, FIELD_RECT}}
                  : std::vector<std::pair<std::string, QRectF>>{{on, FIELD_RECT}};
        for (const auto& [state, r] : buttons) {
            QPDFObjectHandle widget = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /F 4 >>"));
            widget.replaceKey("/Rect", rect(r));
            widget.replaceKey("/P", page);
            QPDFObjectHandle looks = QPDFObjectHandle::newDictionary();
            looks.replaceKey(state, form_xobject(mark, w, h));
            looks.replaceKey("/Off", form_xobject("", w, h));
            widget.replaceKey("/AP", QPDFObjectHandle::newDictionary());
            widget.getKey("/AP").replaceKey("/N", looks);
            // What a reader shows is the widget's state; the stale one shows
            // the opposite of the value.
            const bool shown_on = stored == Stored::stale || stored == Stored::stale_huge ? !filled : filled;
            if (stored != Stored::bare)
                widget.replaceKey("/AS", QPDFObjectHandle::newName(shown_on && state == on ? on : "/Off"));
            if (radio) {
                widget.replaceKey("/Parent", field);
                kids.appendItem(widget);
            } else {
                // A check box is often field and widget in one dictionary.
                for (const std::string& key : widget.getKeys())
                    field.replaceKey(key, widget.getKey(key));
                widget = field;
            }
            annots.appendItem(widget);
        }
        if (radio)
            field.replaceKey("/Kids", kids);
        fields.appendItem(field);
    } else {
        const bool combo = kind == u"combo";
        const std::string value = filled ? (combo ? "Filled" : "Filled in") : "";
        QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Widget /F 4 /DA (/Helv 14 Tf 0 g) >>"));
        field.replaceKey("/FT", QPDFObjectHandle::newName(combo ? "/Ch" : "/Tx"));
        field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(combo ? "pick" : "name"));
        field.replaceKey("/Rect", rect(FIELD_RECT));
        field.replaceKey("/P", page);
        field.replaceKey("/V", QPDFObjectHandle::newUnicodeString(value));
        if (combo) {
            field.replaceKey("/Ff", QPDFObjectHandle::newInteger(131072));
            field.replaceKey("/Opt", QPDFObjectHandle::parse("[(Filled) (Other)]"));
        }
        if (stored != Stored::bare) {
            // Saved empty: filling it later left this appearance behind.
            std::string look = stored == Stored::drawn && filled
                                   ? "/Tx BMC q BT 0 g /Helv 14 Tf 4 14 Td (" + value + ") Tj ET Q EMC"
                                   : "/Tx BMC EMC";
            // Stored compressed by the writer: a few kilobytes in the file.
            if (stored == Stored::stale_huge)
                look += std::string(HUGE_APPEARANCE, ' ');
            QPDFObjectHandle stream = form_xobject(look, w, h);
            stream.getDict().replaceKey("/Resources", QPDFObjectHandle::parse("<< /Font << >> >>"));
            stream.getDict().getKey("/Resources").getKey("/Font").replaceKey("/Helv", helv);
            field.replaceKey("/AP", QPDFObjectHandle::newDictionary());
            field.getKey("/AP").replaceKey("/N", stream);
        }
        annots.appendItem(field);
        fields.appendItem(field);
    }
    acroform.replaceKey("/Fields", fields);
    pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(acroform));
    page.replaceKey("/Annots", annots);
    const QByteArray name = path.toUtf8();
    QPDFWriter writer(pdf, name.constData());
    writer.write();
}

// A PDF that Qt Pdf refuses and qpdf recovers: `pages` pages from
// pdf_bytes with its "%PDF-" header line cut off.
inline QByteArray headless_pdf_bytes(int pages)
{
    QByteArray bytes = pdf_bytes(pages);
    return bytes.mid(bytes.indexOf('\n') + 1);
}

// Points the process's temporary folder at a fresh folder of its own while
// it lives, so that a test sees every temporary file that code under test
// leaves behind.
class OwnTempFolder
{
public:
    OwnTempFolder()
    {
        for (const char* name : NAMES) {
            saved_.push_back(qgetenv(name));
            qputenv(name, folder_.path().toLocal8Bit());
        }
    }
    ~OwnTempFolder()
    {
        for (std::size_t i = 0; i < std::size(NAMES); ++i) {
            if (saved_[i].isNull())
                qunsetenv(NAMES[i]);
            else
                qputenv(NAMES[i], saved_[i]);
        }
    }
    OwnTempFolder(const OwnTempFolder&) = delete;
    OwnTempFolder& operator=(const OwnTempFolder&) = delete;

    QString path() const { return folder_.path(); }
    // What is in the folder, folders and hidden files too.
    QStringList left() const
    {
        return QDir(folder_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private:
    // The names Qt reads the temporary folder from, on Unix and on Windows.
    static constexpr const char* NAMES[] = {"TMPDIR", "TMP", "TEMP"};
    QTemporaryDir folder_;
    std::vector<QByteArray> saved_;
};

// `head` followed by `spaces` spaces, deflated: a few hundred kilobytes
// that inflate to as much as asked.
inline QByteArray deflated(const QByteArray& head, qint64 spaces)
{
    Pl_Buffer out("deflated");
    Pl_Flate flate("deflate", &out, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(head.constData()), size_t(head.size()));
    const QByteArray chunk(1 << 20, ' ');
    for (qint64 left = spaces; left > 0; left -= chunk.size())
        flate.write(reinterpret_cast<const unsigned char*>(chunk.constData()), size_t(std::min<qint64>(left, chunk.size())));
    flate.finish();
    const std::unique_ptr<Buffer> bytes(out.getBuffer());
    return QByteArray(reinterpret_cast<const char*>(bytes->getBuffer()), qsizetype(bytes->getSize()));
}

// The most a content stream may inflate to, and a little more.
inline constexpr qint64 PAST_THE_INFLATE_BOUND = qint64(260) << 20;

// A one-page document whose page draws forms as `kind` says:
// "self" a form that draws itself twice; "inherited" a form without
// resources of its own that draws itself through the page's; "chain" 40
// forms each drawing the next twice (a trillion forms, no loop);
// "annotation" an annotation whose look draws itself; "nested" a form
// drawing another three times, ten deep (59049 forms: drawn, not refused);
// "inflating content" a page content stream and "inflating form" a form
// whose content inflates past the bound (a blue square, then spaces).
inline QByteArray unbounded_pages_pdf(const QString& kind)
{
    const QByteArray plain = pdf_bytes(1);
    QPDF pdf;
    pdf.processMemoryFile("forms", plain.constData(), size_t(plain.size()));
    QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().front().getObjectHandle();
    const auto form = [&](const std::string& content, bool resources) {
        QPDFObjectHandle f = pdf.newStream(content);
        f.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        f.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        f.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 100]"));
        if (resources)
            f.getDict().replaceKey("/Resources", QPDFObjectHandle::parse("<< /XObject << >> >>"));
        return f;
    };
    const auto draws = [](QPDFObjectHandle from, const std::string& name, QPDFObjectHandle to) {
        from.getDict().getKey("/Resources").getKey("/XObject").replaceKey(name, to);
    };
    QPDFObjectHandle resources = page.getKey("/Resources");
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Resources", resources);
    }
    resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    QPDFObjectHandle first;
    const auto inflating = [&] {
        QPDFObjectHandle s = pdf.newStream();
        s.replaceStreamData(deflated("0 0 1 rg 0 0 100 100 re f\n", PAST_THE_INFLATE_BOUND).toStdString(),
                            QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
        return s;
    };
    if (kind == QLatin1String("inflating content")) {
        page.replaceKey("/Contents", inflating());
    } else if (kind == QLatin1String("inflating form")) {
        first = inflating();
        first.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        first.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        first.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 100]"));
    } else if (kind == QLatin1String("self") || kind == QLatin1String("annotation")) {
        first = form("0 0 1 rg 0 0 10 10 re f /X Do /X Do", true);
        draws(first, "/X", first);
    } else if (kind == QLatin1String("inherited")) {
        first = form("0 0 1 rg 0 0 10 10 re f /F0 Do /F0 Do", false);
    } else {
        const int levels = kind == QLatin1String("chain") ? 40 : 10;
        const std::string calls = kind == QLatin1String("chain") ? "/N Do /N Do" : "/N Do /N Do /N Do";
        QPDFObjectHandle next = form("0 0 1 rg 0 0 100 100 re f", true);
        for (int i = 1; i < levels; ++i) {
            QPDFObjectHandle f = form("q 0.9 0 0 0.9 0 0 cm " + calls + " Q", true);
            draws(f, "/N", next);
            next = f;
        }
        first = next;
    }
    if (kind == QLatin1String("annotation")) {
        QPDFObjectHandle annot = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Square /Rect [10 10 110 110] /AP << >> >>"));
        annot.getKey("/AP").replaceKey("/N", first);
        page.replaceKey("/Annots", QPDFObjectHandle::newArray({annot}));
    } else if (first) {
        resources.getKey("/XObject").replaceKey("/F0", first);
        QPDFObjectHandle content = pdf.newStream("q 1 0 0 1 50 50 cm /F0 Do Q");
        page.replaceKey("/Contents", content);
    }
    QPDFWriter w(pdf);
    w.setOutputMemory();
    w.setDecodeLevel(qpdf_dl_none);  // the inflating streams are written as they are
    w.write();
    const std::shared_ptr<Buffer> out = w.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(out->getBuffer()), qsizetype(out->getSize()));
}

}  // namespace fixtures

Q_DECLARE_METATYPE(fixtures::Stored)
