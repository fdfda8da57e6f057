#include "core/stamp.h"

#include "core/pdf/document.h"
#include "core/pdf/pdf.h"
#include "core/pdf/unsign.h"
#include "core/stamp_draw.h"

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace tovalin::core {

namespace {

// A number in a content stream: four decimals, no trailing zeros, never an
// exponent.
std::string _num(double v)
{
    if (std::abs(v) < 5e-5)
        return "0";
    QString s = QString::number(v, 'f', 4);
    while (s.endsWith(u'0'))
        s.chop(1);
    if (s.endsWith(u'.'))
        s.chop(1);
    return s.toStdString();
}

// How many distinct stamps are drawn at once. A numbered stamp on a long
// document draws one per page, and a batch is held whole (Qt's layouts and
// PDF, then the engine's reading of it) until its forms are copied out:
// 100,000 at once took 1.8 GB.
constexpr std::size_t STAMP_BATCH = 500;

// Drawn stamps as form XObjects, in the document that Qt wrote.
struct Stamps
{
    // The bytes Qt wrote, which qpdf reads from where they are.
    std::string bytes;
    QPDF pdf;
    std::vector<QPDFObjectHandle> forms;
    // Each stamp's box in points, as drawn (the form's own box is larger so
    // that marks reaching past the line's height are not cut off).
    std::vector<std::pair<double, double>> sizes;
};

// Stamps copied into the document they go on, by index of their text.
struct Copied
{
    std::vector<QPDFObjectHandle> forms;
    std::vector<std::pair<double, double>> sizes;
};

// A character of a glyph as readers should copy it. Qt's PDF writer maps
// each glyph to the first character the font's own map gives it: for the
// joined forms of Arabic letters those are the presentation forms (U+FExx),
// which readers copy and search as they are, and for the space sometimes
// the tab. The letters themselves (their compatibility decomposition) and a
// space are what the text holds.
QString _readable(const QString& mapped)
{
    QString out;
    for (const QChar c : mapped) {
        const char16_t u = c.unicode();
        if ((u >= 0xFB50 && u <= 0xFDFF) || (u >= 0xFE70 && u <= 0xFEFF))
            out += QString(c).normalized(QString::NormalizationForm_KC);
        else if (u > 0 && u < 0x20)
            out += u' ';
        else
            out += c;
    }
    return out;
}

QString _hex_utf16(const QString& text)
{
    QString out;
    for (const QChar c : text)
        out += QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return u'<' + out + u'>';
}

QString _from_hex_utf16(QStringView hex)
{
    QString out;
    for (qsizetype i = 0; i + 4 <= hex.size(); i += 4)
        out += QChar(char16_t(hex.mid(i, 4).toUInt(nullptr, 16)));
    return out;
}

// The character map `cmap` (a /ToUnicode stream as Qt writes it) with every
// glyph's characters made readable (see _readable). A range that maps to
// consecutive characters becomes a list, as its characters need no longer
// follow one another.
std::string _readable_cmap(const std::string& cmap)
{
    static const QRegularExpression range(
        QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>\\s*(\\[[^\\]]*\\]|<[0-9A-Fa-f]*>)"));
    static const QRegularExpression single(QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]*)>"));
    static const QRegularExpression hex(QStringLiteral("<([0-9A-Fa-f]*)>"));
    const QString text = QString::fromLatin1(cmap.data(), qsizetype(cmap.size()));
    QString out;
    qsizetype at = 0;
    // Only what lies between beginbf... and endbf... is a mapping.
    for (;;) {
        const qsizetype begin = text.indexOf(QStringLiteral("beginbf"), at);
        if (begin < 0)
            break;
        const bool ranges = QStringView(text).mid(begin).startsWith(u"beginbfrange");
        const qsizetype body = text.indexOf(u'\n', begin);
        const qsizetype end = text.indexOf(QStringLiteral("endbf"), begin);
        if (body < 0 || end < 0 || body > end)
            break;
        out += text.mid(at, body - at);
        const QString section = text.mid(body, end - body);
        QString mapped;
        qsizetype from = 0;
        const QRegularExpression& entry = ranges ? range : single;
        for (auto it = entry.globalMatch(section); it.hasNext();) {
            const auto m = it.next();
            mapped += section.mid(from, m.capturedStart() - from);
            from = m.capturedEnd();
            if (!ranges) {
                mapped += u'<' + m.captured(1) + QStringLiteral("> ") + _hex_utf16(_readable(_from_hex_utf16(m.captured(2))));
                continue;
            }
            const uint lo = m.captured(1).toUInt(nullptr, 16);
            const uint hi = m.captured(2).toUInt(nullptr, 16);
            QStringList targets;
            if (m.captured(3).startsWith(u'[')) {
                for (auto h = hex.globalMatch(m.captured(3)); h.hasNext();)
                    targets << _hex_utf16(_readable(_from_hex_utf16(h.next().captured(1))));
            } else {
                QString first = _from_hex_utf16(QStringView(m.captured(3)).mid(1, m.capturedLength(3) - 2));
                for (uint g = lo; g <= hi && !first.isEmpty(); ++g) {
                    targets << _hex_utf16(_readable(first));
                    first.back() = QChar(char16_t(first.back().unicode() + 1));
                }
            }
            mapped += u'<' + m.captured(1) + QStringLiteral("> <") + m.captured(2) + QStringLiteral("> [") + targets.join(u' ') + u']';
        }
        out += mapped + section.mid(from);
        at = end;
    }
    out += text.mid(at);
    return out.toLatin1().toStdString();
}

// Draws `texts` and turns each drawn page into a form XObject.
std::unique_ptr<Stamps> _draw(const std::vector<QString>& texts, const StampOptions& options)
{
    auto stamps = std::make_unique<Stamps>();
    stamps->bytes = draw_stamps(texts, options);
    stamps->pdf.setSuppressWarnings(true);
    stamps->pdf.processMemoryFile("stamp", stamps->bytes.data(), stamps->bytes.size());
    for (QPDFObjectHandle font : stamps->pdf.getAllObjects()) {
        if (!font.isDictionary() || !font.getKey("/Type").isNameAndEquals("/Font"))
            continue;
        QPDFObjectHandle map = font.getKey("/ToUnicode");
        if (!map.isStream())
            continue;
        const auto data = map.getStreamData(qpdf_dl_generalized);
        map.replaceStreamData(
            _readable_cmap(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize())),
            QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    }
    // Every stream held in memory, so that copies of the stamps no longer
    // need Qt's bytes nor this document once copied.
    for (QPDFObjectHandle object : stamps->pdf.getAllObjects())
        if (object.isStream()) {
            QPDFObjectHandle dict = object.getDict();
            object.replaceStreamData(object.getRawStreamData(), dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
        }
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(stamps->pdf).getAllPages();
    if (pages.size() != texts.size())
        throw std::runtime_error("the stamp was not drawn");
    std::map<std::string, QPDFObjectHandle> shared;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const QPDFObjectHandle::Rectangle box = pages[i].getMediaBox().getArrayAsRectangle();
        const double w = box.urx - box.llx;
        const double h = box.ury - box.lly;
        std::string content;
        Pl_String sink("stamp", nullptr, content);
        pages[i].pipeContents(&sink);
        QPDFObjectHandle form = stamps->pdf.newStream(content);
        QPDFObjectHandle dict = form.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        const double pad = w + h;
        dict.replaceKey("/BBox", QPDFObjectHandle::newFromRectangle({box.llx - pad, box.lly - pad, box.urx + pad, box.ury + pad}));
        // Stamps whose resources are alike (Qt writes the same for each of
        // its pages) share one object: a copy for each would take
        // kilobytes a page.
        QPDFObjectHandle resources = pages[i].getAttribute("/Resources", false);
        QPDFObjectHandle& alike = shared[resources.unparseResolved()];
        if (!alike.isIndirect())
            alike = stamps->pdf.makeIndirectObject(resources.shallowCopy());
        dict.replaceKey("/Resources", alike);
        // The form draws at the origin whatever the page's box was.
        dict.replaceKey("/Matrix", QPDFObjectHandle::newFromMatrix(QPDFObjectHandle::Matrix(1, 0, 0, 1, -box.llx, -box.lly)));
        // Drawn whole, then made see-through as one: glyphs that overlap
        // do not add up.
        if (options.opacity < 1)
            dict.replaceKey("/Group", QPDFObjectHandle::parse("<< /Type /Group /S /Transparency >>"));
        stamps->forms.push_back(form);
        stamps->sizes.emplace_back(w, h);
    }
    return stamps;
}

// The stamps of `texts` drawn as `options` says and copied into `pdf`, a
// batch at a time. Throws Stopped when `progress` is asked to stop.
Copied _copy_stamps(QPDF& pdf, const std::vector<QString>& texts, const StampOptions& options,
                     const Progress* progress)
{
    Copied copied;
    for (std::size_t from = 0; from < texts.size(); from += STAMP_BATCH) {
        if (progress && progress->stop_requested())
            throw Stopped();
        const auto first = texts.begin() + std::ptrdiff_t(from);
        const std::vector<QString> batch(first, first + std::ptrdiff_t(std::min(STAMP_BATCH, texts.size() - from)));
        const std::unique_ptr<Stamps> stamps = _draw(batch, options);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            copied.forms.push_back(pdf.copyForeignObject(stamps->forms[i]));
            copied.sizes.push_back(stamps->sizes[i]);
        }
    }
    return copied;
}

// Where the stamp's box (w × h) goes on a page shown `W` × `H`, as its lower
// left corner, measured from the shown page's lower left corner.
std::pair<double, double> _corner(StampPosition where, bool rtl, double W, double H, double w, double h, double margin)
{
    enum Side { start, centre, end };
    Side side = centre;
    double y = margin;
    switch (where) {
    case StampPosition::top_start:
    case StampPosition::top_centre:
    case StampPosition::top_end:
        y = H - margin - h;
        break;
    case StampPosition::middle:
        y = (H - h) / 2;
        break;
    default:
        break;
    }
    if (where == StampPosition::top_start || where == StampPosition::bottom_start)
        side = start;
    else if (where == StampPosition::top_end || where == StampPosition::bottom_end)
        side = end;
    double x = (W - w) / 2;
    if (side != centre) {
        // Start is the edge the text starts reading from.
        const bool left = (side == start) != rtl;
        x = left ? margin : W - margin - w;
    }
    return {x, y};
}

// Stamps `page` with the form `form` of w × h points: upright and in place
// as the reader sees the page, which shows its /CropBox (else /MediaBox)
// turned clockwise by its /Rotate.
void _place(QPDF& pdf, QPDFPageObjectHelper& page, QPDFObjectHandle form, double w, double h, bool rtl,
            const StampOptions& options, QPDFObjectHandle& save)
{
    QPDFObjectHandle::Rectangle crop = page.getCropBox(false, false).getArrayAsRectangle();
    const double x0 = std::min(crop.llx, crop.urx);
    const double y0 = std::min(crop.lly, crop.ury);
    const double cw = std::abs(crop.urx - crop.llx);
    const double ch = std::abs(crop.ury - crop.lly);
    const int turns = quarter_turns(page.getAttribute("/Rotate", false));
    const double W = turns % 2 ? ch : cw;
    const double H = turns % 2 ? cw : ch;
    const auto [X, Y] = _corner(options.position, rtl, W, H, w, h, options.margin);
    // The shown page's coordinates back to the page's own, by quarter turn:
    // u = a·X + c·Y + e, v = b·X + d·Y + f, from the box's corner.
    static constexpr double BACK[4][4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}};
    const double* m = BACK[turns];
    const double e = (turns == 1 || turns == 2 ? cw : 0) + x0;
    const double f = (turns == 2 || turns == 3 ? ch : 0) + y0;
    const std::string cm = _num(m[0]) + " " + _num(m[1]) + " " + _num(m[2]) + " " + _num(m[3]) + " " +
                           _num(m[0] * X + m[2] * Y + e) + " " + _num(m[1] * X + m[3] * Y + f) + " cm";

    // The page's own resources, copied when it shares them (inherited from
    // the page tree or one object for many pages), so that no other page
    // changes.
    QPDFObjectHandle resources = page.getAttribute("/Resources", true);
    if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.getObjectHandle().replaceKey("/Resources", resources);
    }
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) {
        xobjects = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
    } else if (xobjects.isIndirect()) {
        xobjects = xobjects.shallowCopy();
        resources.replaceKey("/XObject", xobjects);
    }
    int suffix = 1;
    const std::string name = resources.getUniqueResourceName("/TvStamp", suffix);
    xobjects.replaceKey(name, form);
    std::string alpha;
    if (options.opacity < 1) {
        QPDFObjectHandle states = resources.getKey("/ExtGState");
        if (!states.isDictionary()) {
            states = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/ExtGState", states);
        } else if (states.isIndirect()) {
            states = states.shallowCopy();
            resources.replaceKey("/ExtGState", states);
        }
        suffix = 1;
        const std::string state = resources.getUniqueResourceName("/TvAlpha", suffix);
        QPDFObjectHandle gs = QPDFObjectHandle::newDictionary();
        const double a = std::clamp(options.opacity, 0.0, 1.0);
        gs.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
        gs.replaceKey("/CA", QPDFObjectHandle::newReal(a, 4, true));
        gs.replaceKey("/ca", QPDFObjectHandle::newReal(a, 4, true));
        states.replaceKey(state, gs);
        alpha = state + " gs ";
    }

    const std::string draw = "q " + alpha + cm + " " + name + " Do Q\n";
    if (!page.getObjectHandle().getKey("/Contents").isStream() && !page.getObjectHandle().getKey("/Contents").isArray())
        page.getObjectHandle().replaceKey("/Contents", pdf.newStream(""));
    if (options.behind) {
        page.addPageContents(pdf.newStream(draw), true);
    } else {
        // The page's own content in a saved graphics state of its own, so
        // that what it leaves set (a transformation, a colour, a clip) does
        // not reach the stamp.
        // Every page's "q" is one stream.
        if (!save.isStream())
            save = pdf.newStream("q\n");
        page.addPageContents(save, true);
        page.addPageContents(pdf.newStream("Q\n" + draw), false);
    }
}

// The 0-based pages `options` stamps, in document order.
std::vector<int> _stamped_pages(const StampOptions& options, int n)
{
    if (options.kind == StampOptions::Kind::text && options.text.trimmed().isEmpty())
        throw PdfProblem(PdfCode::empty, QStringLiteral("no text to stamp"));
    const std::vector<int> listed = parse_ranges(options.pages, n);
    const std::set<int> pages(listed.begin(), listed.end());
    if (pages.empty())
        throw PdfProblem(PdfCode::empty, QStringLiteral("no page to stamp"));
    return {pages.begin(), pages.end()};
}

// Stamps page `pages[i]` of `all` with the text stamp_text gives for
// index i; `texts` are those texts, `drawn` the index of each among the
// stamps. Progress after each page; false when asked to stop.
bool _stamp(QPDF& pdf, std::vector<QPDFPageObjectHelper>& all, const std::vector<int>& pages,
            const std::vector<QString>& texts, const StampOptions& options, const Copied& stamps,
            const std::map<QString, std::size_t>& drawn, const Progress& progress)
{
    QPDFObjectHandle save;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::size_t k = drawn.at(texts[i]);
        _place(pdf, all[std::size_t(pages[i])], stamps.forms[k], stamps.sizes[k].first, stamps.sizes[k].second,
               reads_right_to_left(texts[i]), options, save);
        progress(int(i + 1), int(pages.size()), pages[i] + 1);
        if (progress.stop_requested())
            return false;
    }
    return true;
}

}  // namespace

fs::path stamp_pdf(const fs::path& src, const StampOptions& options, const fs::path& out, const QString& password,
                   const Progress& progress, bool keep_password)
{
    std::unique_ptr<QPDF> pdf;
    bool without_password = false;
    try {
        pdf = open_pdf(src, password, &progress, &without_password);
    } catch (const Stopped&) {
        return {};
    }
    const std::string protect =
        keep_password && !without_password && pdf->isEncrypted() ? password.toStdString() : std::string();
    try {
        std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(*pdf).getAllPages();
        const std::vector<int> pages = _stamped_pages(options, int(all.size()));
        std::vector<QString> texts;
        std::vector<QString> distinct;
        std::map<QString, std::size_t> drawn;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            texts.push_back(stamp_text(options, int(i), int(pages.size())));
            if (drawn.emplace(texts.back(), distinct.size()).second)
                distinct.push_back(texts.back());
        }
        const Copied stamps = _copy_stamps(*pdf, distinct, options, &progress);
        if (!_stamp(*pdf, all, pages, texts, options, stamps, drawn, progress))
            return {};
        // The signature covered the file's bytes as they were: the
        // stamped file carries none, as the page operations' outputs.
        if (holds_signature(*pdf))
            unsign(*pdf);
        // Transparency needs PDF 1.4.
        PDFVersion version = pdf->getVersionAsPDFVersion();
        version.updateIfGreater(PDFVersion(1, 4));
        return save_pdf(*pdf, out, version, {}, &progress, protect);
    } catch (const Stopped&) {
        return {};
    } catch (...) {
        translate_pdf_error(src);
    }
}

fs::path stamp_first_page(const fs::path& src, const StampOptions& options, const fs::path& out,
                          const QString& password)
{
    std::unique_ptr<QPDF> source = open_pdf(src, password);
    try {
        std::vector<QPDFPageObjectHelper> all = QPDFPageDocumentHelper(*source).getAllPages();
        const std::vector<int> pages = _stamped_pages(options, int(all.size()));
        const QString text = stamp_text(options, 0, int(pages.size()));
        // The page alone in a new document. Its links and its widgets' ties
        // to their fields would bring the rest of the document along: links
        // draw nothing, and a widget draws its own appearance without them.
        QPDFObjectHandle page = all[std::size_t(pages.front())].getObjectHandle();
        if (QPDFObjectHandle annots = page.getKey("/Annots"); annots.isArray()) {
            QPDFObjectHandle kept = QPDFObjectHandle::newArray();
            for (QPDFObjectHandle annot : annots.aitems()) {
                if (!annot.isDictionary() || annot.getKey("/Subtype").isNameAndEquals("/Link"))
                    continue;
                annot = annot.shallowCopy();
                annot.removeKey("/P");
                annot.removeKey("/Parent");
                annot.removeKey("/Popup");
                kept.appendItem(annot);
            }
            page.replaceKey("/Annots", kept);
        }
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.emptyPDF();
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
        std::vector<QPDFPageObjectHelper> one = QPDFPageDocumentHelper(pdf).getAllPages();
        _stamp(pdf, one, {0}, {text}, options, _copy_stamps(pdf, {text}, options, nullptr), {{text, 0}}, {});
        return save_pdf(pdf, out, PDFVersion(1, 7));
    } catch (...) {
        translate_pdf_error(src);
    }
}

}  // namespace tovalin::core
