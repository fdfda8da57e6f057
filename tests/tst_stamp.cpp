// Page numbers and text stamps. The test runs with a fontconfig that knows no
// font at all, as on a bare system: every glyph of a stamp must come from the
// program's own fonts folder.
#include "core/pdf/pdf.h"
#include "core/render/stamp_preview.h"
#include "core/stamp.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "fixtures.h"

using namespace Qt::StringLiterals;
using namespace tovalin::core;

namespace {

using Kind = StampOptions::Kind;
using Digits = StampOptions::Digits;

// How a fixture page is drawn.
enum class Paint {
    none,     // nothing
    marker,   // "P<n>" in Helvetica, small, near the top left
    blue,     // the whole page filled with opaque blue
};

// A document of `pages` pages of `media`, each with its `rotate` (0 when
// the list is short) and `crop` (none when empty), drawn as `paint` says.
void write_pdf(const fs::path& path, int pages, Paint paint, const std::vector<int>& rotate = {},
               const std::string& media = "[0 0 300 400]", const std::string& crop = {})
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    for (int i = 1; i <= pages; ++i) {
        std::string content;
        if (paint == Paint::marker)
            content = "BT /F1 10 Tf 10 380 Td (P" + std::to_string(i) + ") Tj ET\n";
        else if (paint == Paint::blue)
            content = "0 0 1 rg -1000 -1000 3000 3000 re f\n";
        QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox " + media + " >>");
        if (!crop.empty())
            page.replaceKey("/CropBox", QPDFObjectHandle::parse(crop));
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        page.replaceKey("/Resources", QPDFObjectHandle::parse("<< /Font << >> >>"));
        page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        if (std::size_t(i) <= rotate.size() && rotate[std::size_t(i - 1)])
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate[std::size_t(i - 1)]));
        pdf.addPage(pdf.makeIndirectObject(page), false);
    }
    const QByteArray name = to_qstring(path).toUtf8();  // QPDFWriter keeps the pointer
    QPDFWriter w(pdf, name.constData());
    w.write();
}

// Three pages "P1" to "P3" with what people rely on beyond the pages: a
// bookmark to page 3, a link on page 1 to page 3, a text field "name"
// (value "Alice") on page 1 and page labels i, ii, 1.
void write_rich_pdf(const fs::path& path)
{
    write_pdf(path, 3, Paint::marker);
    QPDF pdf;
    pdf.processFile(to_qstring(path).toUtf8().constData());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    QPDFObjectHandle third = pages[2].getObjectHandle();
    QPDFObjectHandle dest = QPDFObjectHandle::parse("[null /Fit]");
    dest.setArrayItem(0, third);
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle link = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Border [0 0 0] >>"));
    link.replaceKey("/Dest", dest);
    QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Alice) /Rect [20 300 200 330] /F 4 >>"));
    field.replaceKey("/P", pages[0].getObjectHandle());
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    annots.appendItem(link);
    annots.appendItem(field);
    pages[0].getObjectHandle().replaceKey("/Annots", annots);
    root.replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /DA (/Helv 0 Tf 0 g) >>"));
    root.getKey("/AcroForm").replaceKey("/Fields", QPDFObjectHandle::newArray());
    root.getKey("/AcroForm").getKey("/Fields").appendItem(field);
    QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 1 >>"));
    QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Annex) >>"));
    item.replaceKey("/Parent", outlines);
    item.replaceKey("/Dest", dest);
    outlines.replaceKey("/First", item);
    outlines.replaceKey("/Last", item);
    root.replaceKey("/Outlines", outlines);
    root.replaceKey("/PageLabels", QPDFObjectHandle::parse("<< /Nums [0 << /S /r >> 2 << /S /D >>] >>"));
    const QByteArray name = to_qstring(path).toUtf8() + ".tmp";
    {
        QPDFWriter w(pdf, name.constData());
        w.write();
    }
    fs::rename(to_path(QString::fromUtf8(name)), path);
}

std::unique_ptr<QPDF> reopen(const fs::path& path, const char* password = nullptr)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->processFile(to_qstring(path).toUtf8().constData(), password);
    return pdf;
}

// The decoded data of each content stream of each page.
std::vector<std::vector<std::string>> contents(const fs::path& path)
{
    std::vector<std::vector<std::string>> result;
    auto pdf = reopen(path);
    for (auto& page : QPDFPageDocumentHelper(*pdf).getAllPages()) {
        result.emplace_back();
        for (auto& stream : page.getObjectHandle().getPageContents()) {
            auto data = stream.getStreamData(qpdf_dl_generalized);
            result.back().emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
    }
    return result;
}

// The number of streams of the file at `path` whose data does not decode.
int undecodable(const fs::path& path)
{
    int bad = 0;
    auto pdf = reopen(path);
    pdf->setSuppressWarnings(true);
    for (auto& obj : pdf->getAllObjects()) {
        if (!obj.isStream())
            continue;
        try {
            obj.getStreamData(qpdf_dl_all);
        } catch (const std::exception&) {
            ++bad;
        }
    }
    return bad + int(pdf->getWarnings().size());
}

// A line of extracted text without the direction marks an extractor may
// put around right-to-left runs (they are its layout, not the text).
QString _unmarked(const QString& line)
{
    QString out;
    for (const QChar c : line)
        if (!(c >= QChar(0x202A) && c <= QChar(0x202E)) && !(c >= QChar(0x2066) && c <= QChar(0x2069)) &&
            c != QChar(0x200E) && c != QChar(0x200F))
            out += c;
    return out.trimmed();
}

// The text pdftotext finds on page `page` (from 1), its lines trimmed,
// empty ones dropped; a null string when pdftotext is not installed.
QString extracted(const fs::path& pdf, int page)
{
    const QString tool = QStandardPaths::findExecutable(u"pdftotext"_s);
    if (tool.isEmpty())
        return {};
    QProcess p;
    p.start(tool, {u"-f"_s, QString::number(page), u"-l"_s, QString::number(page), u"-enc"_s, u"UTF-8"_s,
                   to_qstring(pdf), u"-"_s});
    p.waitForFinished();
    QStringList lines;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n'))
        if (const QString t = _unmarked(line); !t.isEmpty())
            lines << t;
    return lines.isEmpty() ? u""_s : lines.join(u'\n');
}

// Every font the page's form XObjects (the stamp) draw with: "<base font>
// <what is embedded> <ToUnicode or ->".
QStringList fonts(const fs::path& path, int page)
{
    QStringList result;
    auto pdf = reopen(path);
    auto pages = QPDFPageDocumentHelper(*pdf).getAllPages();
    std::function<void(QPDFObjectHandle, bool)> walk = [&](QPDFObjectHandle resources, bool form) {
        if (!resources.isDictionary())
            return;
        if (QPDFObjectHandle f = resources.getKey("/Font"); form && f.isDictionary())
            for (auto& [name, font] : f.ditems()) {
                QPDFObjectHandle descriptor = font.getKey("/FontDescriptor");
                if (QPDFObjectHandle kids = font.getKey("/DescendantFonts"); kids.isArray())
                    descriptor = kids.getArrayItem(0).getKey("/FontDescriptor");
                QString embedded = u"none"_s;
                for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"})
                    if (descriptor.isDictionary() && descriptor.hasKey(key))
                        embedded = QString::fromLatin1(key + 1);
                result << QString::fromStdString(font.getKey("/BaseFont").getName()) + u" "_s + embedded +
                              (font.hasKey("/ToUnicode") ? u" ToUnicode"_s : u" -"_s);
            }
        if (QPDFObjectHandle x = resources.getKey("/XObject"); x.isDictionary())
            for (auto& [name, xobject] : x.ditems())
                if (xobject.isFormXObject())
                    walk(xobject.getDict().getKey("/Resources"), true);
    };
    walk(pages.at(std::size_t(page)).getAttribute("/Resources", false), false);
    return result;
}

// Page `index` of `pdf` rendered at `dpi` on white paper.
QImage rendered(const fs::path& pdf, int index = 0, int dpi = 72)
{
    QPdfDocument doc;
    doc.load(to_qstring(pdf));
    const QSizeF pt = doc.pagePointSize(index);
    const QImage page = doc.render(index, QSize(qRound(pt.width() * dpi / 72), qRound(pt.height() * dpi / 72)));
    QImage paper(page.size(), QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter(&paper).drawImage(0, 0, page);
    return paper;
}

// The box around the pixels of `image` darker than `below` in every
// channel... or, with `colour`, those close to it.
QRect ink(const QImage& image, int below = 128)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qRed(row[x]) < below && qGreen(row[x]) < below && qBlue(row[x]) < below)
                box |= QRect(x, y, 1, 1);
    }
    return box;
}

// The darkest grey among the pixels of `image`, 0 to 255.
int darkest(const QImage& image)
{
    int least = 255;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            least = std::min(least, qGray(row[x]));
    }
    return least;
}

// Which ninth of the image the centre of `box` falls in: "top-left",
// "middle-centre", "bottom-right" and so on.
QString ninth(const QRect& box, const QSize& size)
{
    const QPointF c = QRectF(box).center();
    const int col = std::clamp(int(3 * c.x() / size.width()), 0, 2);
    const int row = std::clamp(int(3 * c.y() / size.height()), 0, 2);
    static const char* const ROWS[] = {"top", "middle", "bottom"};
    static const char* const COLS[] = {"left", "centre", "right"};
    return QString::fromLatin1(ROWS[row]) + u'-' + QString::fromLatin1(COLS[col]);
}

StampOptions numbers(const QString& format, Digits digits = Digits::western)
{
    StampOptions o;
    o.kind = Kind::numbers;
    o.format = format;
    o.digits = digits;
    o.font_dir = fs::path(QCoreApplication::applicationDirPath().toStdU16String()) / "assets" / "fonts";
    return o;
}

StampOptions text(const QString& text)
{
    StampOptions o = numbers({});
    o.kind = Kind::text;
    o.text = text;
    return o;
}

}  // namespace

Q_DECLARE_METATYPE(StampOptions)

class TestStamp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stamp_text_data();
    void stamp_text();
    void text_reads_in_order_data();
    void text_reads_in_order();
    void placed_upright_data();
    void placed_upright();
    void drawn_as_asked_data();
    void drawn_as_asked();
    void other_pages_untouched();
    void keeps_bookmarks_links_forms();
    void refusals_data();
    void refusals();
    void stops_between_pages();
    void keeps_password();
    void signed_source();
    void preview();

private:
    fs::path dir() const { return to_path(tmp.path()); }
    QTemporaryDir tmp;
};

void TestStamp::initTestCase()
{
    QVERIFY(tmp.isValid());
    write_pdf(dir() / "twelve.pdf", 12, Paint::none);
    write_pdf(dir() / "long.pdf", 1203, Paint::none);
    write_pdf(dir() / "five.pdf", 5, Paint::marker);
    write_pdf(dir() / "blue.pdf", 1, Paint::blue);
    write_rich_pdf(dir() / "contract.pdf");
}

void TestStamp::stamp_text_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("digits");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");
    const int west = int(Digits::western);
    const int east = int(Digits::arabic_indic);
    QTest::newRow("arabic words, arabic digits") << u"صفحة {n} من {total}"_s << east << 1 << 2 << 12 << u"صفحة ٣ من ١٢"_s;
    QTest::newRow("slash, western digits") << u"{n} / {total}"_s << west << 1 << 0 << 12 << u"1 / 12"_s;
    QTest::newRow("first number 5") << u"Page {n} of {total}"_s << west << 5 << 1 << 3 << u"Page 6 of 7"_s;
    QTest::newRow("typed digits stay") << u"2026 - {n}"_s << east << 10 << 0 << 1 << u"2026 - ١٠"_s;
    QTest::newRow("no placeholder") << u"Draft"_s << east << 1 << 4 << 9 << u"Draft"_s;
    QTest::newRow("unknown braces kept") << u"{x}{n}{"_s << west << 1 << 0 << 1 << u"{x}1{"_s;
}

void TestStamp::stamp_text()
{
    QFETCH(QString, format);
    QFETCH(int, digits);
    QFETCH(int, first);
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(QString, expected);
    StampOptions o = numbers(format, Digits(digits));
    o.first = first;
    QCOMPARE(tovalin::core::stamp_text(o, index, count), expected);
}

void TestStamp::text_reads_in_order_data()
{
    QTest::addColumn<StampOptions>("options");
    QTest::addColumn<QString>("source");  // in the fixture folder
    QTest::addColumn<int>("page");        // from 1
    QTest::addColumn<QString>("expected");
    QTest::newRow("arabic numbers, page 3 of 12")
        << numbers(u"صفحة {n} من {total}"_s, Digits::arabic_indic) << u"twelve.pdf"_s << 3 << u"صفحة ٣ من ١٢"_s;
    QTest::newRow("western numbers in arabic") << numbers(u"صفحة {n} من {total}"_s) << u"twelve.pdf"_s << 11 << u"صفحة 11 من 12"_s;
    QTest::newRow("latin") << numbers(u"Page {n} of {total}"_s) << u"twelve.pdf"_s << 12 << u"Page 12 of 12"_s;
    StampOptions cover = numbers(u"{n} / {total}"_s);
    cover.pages = u"2-"_s;
    QTest::newRow("cover left out") << cover << u"twelve.pdf"_s << 2 << u"1 / 11"_s;
    QTest::newRow("mixed, number kept in order") << text(u"العقد رقم 2026/15"_s) << u"twelve.pdf"_s << 1 << u"العقد رقم 2026/15"_s;
    StampOptions turned = text(u"نسخة مطابقة"_s);
    turned.rotation = 90;
    turned.font_size = 30;
    turned.position = StampPosition::middle;
    QTest::newRow("turned up the page") << turned << u"twelve.pdf"_s << 7 << u"نسخة مطابقة"_s;
    QTest::newRow("past the first batch of drawn stamps")
        << numbers(u"{n} / {total}"_s) << u"long.pdf"_s << 1203 << u"1203 / 1203"_s;
}

// The stamp is real text: a reader's extraction finds it in logical order,
// drawn with the folder's fonts, embedded, with their character maps.
void TestStamp::text_reads_in_order()
{
    QFETCH(StampOptions, options);
    QFETCH(QString, source);
    QFETCH(int, page);
    QFETCH(QString, expected);
    const fs::path out = stamp_pdf(dir() / to_path(source), options, dir() / "out" / "numbered.pdf");
    QCOMPARE(page_count(out), page_count(dir() / to_path(source)));
    QCOMPARE(undecodable(out), 0);
    const QStringList used = fonts(out, page - 1);
    QVERIFY(!used.isEmpty());
    for (const QString& font : used) {
        QVERIFY2(font.contains(u"NotoSans"_s), qPrintable(font));
        QVERIFY2(font.endsWith(u"FontFile2 ToUnicode"_s), qPrintable(font));
    }
    const QString found = extracted(out, page);
    fs::remove(out);
    if (found.isNull())
        QSKIP("pdftotext is not installed");
    // pdftotext reads the glyphs as they are shown and puts them back in
    // reading order itself; beside a number inside right-to-left text it
    // puts the space on the number's other side ("صفحة  ٣من ١٢"), so spaces
    // are not compared.
    QCOMPARE(QString(found).remove(u' '), QString(expected).remove(u' '));
}

void TestStamp::placed_upright_data()
{
    QTest::addColumn<int>("rotate");
    QTest::addColumn<std::string>("crop");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("where");
    const QString latin = u"WWWWWWWW"_s;
    const QString arabic = u"ممممممممم"_s;
    const int top_start = int(StampPosition::top_start);
    const int bottom_end = int(StampPosition::bottom_end);
    const int top_centre = int(StampPosition::top_centre);
    QTest::newRow("latin top start") << 0 << std::string() << latin << top_start << u"top-left"_s;
    QTest::newRow("arabic top start") << 0 << std::string() << arabic << top_start << u"top-right"_s;
    QTest::newRow("arabic bottom end") << 0 << std::string() << arabic << bottom_end << u"bottom-left"_s;
    QTest::newRow("latin top centre") << 0 << std::string() << latin << top_centre << u"top-centre"_s;
    QTest::newRow("turned 90, top start") << 90 << std::string() << latin << top_start << u"top-left"_s;
    QTest::newRow("turned 90, bottom end") << 90 << std::string() << latin << bottom_end << u"bottom-right"_s;
    QTest::newRow("turned 180, top start") << 180 << std::string() << latin << top_start << u"top-left"_s;
    QTest::newRow("turned 270, arabic top start") << 270 << std::string() << arabic << top_start << u"top-right"_s;
    QTest::newRow("cropped, bottom end") << 0 << std::string("[100 50 300 250]") << latin << bottom_end << u"bottom-right"_s;
    QTest::newRow("cropped and turned 90, top start")
        << 90 << std::string("[100 50 300 250]") << latin << top_start << u"top-left"_s;
}

// A stamp stands upright where it was asked as the reader sees the page:
// on the visible box, turned with the page.
void TestStamp::placed_upright()
{
    QFETCH(int, rotate);
    QFETCH(std::string, crop);
    QFETCH(QString, label);
    QFETCH(int, position);
    QFETCH(QString, where);
    const fs::path src = dir() / "turned.pdf";
    fs::remove(src);
    write_pdf(src, 1, Paint::none, {rotate}, "[0 0 400 300]", crop);
    StampOptions o = text(label);
    o.font_size = 14;
    o.margin = 10;
    o.position = StampPosition(position);
    const fs::path out = stamp_pdf(src, o, dir() / "out" / "turned.pdf");
    const QImage page = rendered(out);
    const QRect box = ink(page);
    QVERIFY(!box.isEmpty());
    QCOMPARE(ninth(box, page.size()), where);
    // A line of text, read across: wider than tall.
    QVERIFY2(box.width() > 2 * box.height(), qPrintable(u"%1x%2"_s.arg(box.width()).arg(box.height())));
    // Its margin from the edges it was put against.
    const int edge = where.startsWith(u"top"_s) ? box.top() : page.height() - 1 - box.bottom();
    QVERIFY2(edge >= 8 && edge <= 28, qPrintable(QString::number(edge)));
    fs::remove(out);
}

void TestStamp::drawn_as_asked_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<bool>("behind");
    QTest::addColumn<int>("least");  // the darkest grey expected in the page, within 15
    const QString blank = u"twelve.pdf"_s;
    QTest::newRow("over, opaque") << blank << 1.0 << false << 0;
    QTest::newRow("over, 0.3") << blank << 0.3 << false << 178;
    QTest::newRow("behind a white page") << blank << 1.0 << true << 0;
    // The blue page is grey 29 where the stamp does not show.
    QTest::newRow("behind an opaque fill") << u"blue.pdf"_s << 1.0 << true << 29;
    QTest::newRow("over an opaque fill") << u"blue.pdf"_s << 1.0 << false << 0;
}

// Opacity, and behind or over the page's content, as rendered.
void TestStamp::drawn_as_asked()
{
    QFETCH(QString, fixture);
    QFETCH(double, opacity);
    QFETCH(bool, behind);
    QFETCH(int, least);
    StampOptions o = text(u"نسخة"_s);
    o.font_size = 60;
    o.position = StampPosition::middle;
    o.opacity = opacity;
    o.behind = behind;
    o.pages = u"1"_s;
    const fs::path out = stamp_pdf(dir() / to_path(fixture), o, dir() / "out" / "drawn.pdf");
    const int found = darkest(rendered(out));
    QVERIFY2(std::abs(found - least) <= 15, qPrintable(QString::number(found)));
    fs::remove(out);
}

// Pages out of the range keep their content stream as it was; stamped
// pages keep theirs whole among the stamp's.
void TestStamp::other_pages_untouched()
{
    StampOptions o = numbers(u"{n}"_s);
    o.pages = u"4,2"_s;
    const fs::path src = dir() / "five.pdf";
    const fs::path out = stamp_pdf(src, o, dir() / "out" / "five.pdf");
    const auto before = contents(src);
    const auto after = contents(out);
    QCOMPARE(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        QCOMPARE(before[i].size(), std::size_t(1));
        if (i == 1 || i == 3) {
            QCOMPARE(after[i].size(), std::size_t(3));  // q, the page's own, Q and the stamp
            QVERIFY(std::find(after[i].begin(), after[i].end(), before[i][0]) != after[i].end());
        } else {
            QCOMPARE(after[i], before[i]);
        }
    }
    // Numbered in document order whatever order the range was typed in.
    if (const QString found = extracted(out, 2); !found.isNull())
        QCOMPARE(found, u"P2\n1"_s);
    fs::remove(out);
}

// The document is stamped in place: its bookmarks, links, form fields and
// page labels stay, pointing at the same pages.
void TestStamp::keeps_bookmarks_links_forms()
{
    StampOptions o = numbers(u"{n}"_s);
    o.behind = true;
    const fs::path out = stamp_pdf(dir() / "contract.pdf", o, dir() / "out" / "contract.pdf");
    auto pdf = reopen(out);
    auto pages = QPDFPageDocumentHelper(*pdf).getAllPages();
    QCOMPARE(pages.size(), std::size_t(3));
    const QPDFObjGen third = pages[2].getObjectHandle().getObjGen();
    auto outlines = QPDFOutlineDocumentHelper(*pdf).getTopLevelOutlines();
    QCOMPARE(outlines.size(), std::size_t(1));
    QCOMPARE(outlines[0].getTitle(), std::string("Annex"));
    QCOMPARE(outlines[0].getDest().getArrayItem(0).getObjGen(), third);
    QStringList annotations;
    for (auto& annot : pages[0].getAnnotations())
        annotations << QString::fromStdString(annot.getSubtype());
    QCOMPARE(annotations, (QStringList{u"/Link"_s, u"/Widget"_s}));
    QCOMPARE(pages[0].getAnnotations()[0].getObjectHandle().getKey("/Dest").getArrayItem(0).getObjGen(), third);
    QPDFAcroFormDocumentHelper form(*pdf);
    auto fields = form.getFormFields();
    QCOMPARE(fields.size(), std::size_t(1));
    QCOMPARE(fields[0].getFullyQualifiedName(), std::string("name"));
    QCOMPARE(fields[0].getValueAsString(), std::string("Alice"));
    QCOMPARE(form.getWidgetAnnotationsForPage(pages[0]).size(), std::size_t(1));
    QPDFPageLabelDocumentHelper labels(*pdf);
    QVERIFY(labels.hasPageLabels());
    QCOMPARE(labels.getLabelForPage(1).getKey("/S").getName(), std::string("/r"));
    QCOMPARE(labels.getLabelForPage(2).getKey("/S").getName(), std::string("/D"));
    fs::remove(out);
}

void TestStamp::refusals_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<StampOptions>("options");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("detail");
    StampOptions past = numbers(u"{n}"_s);
    past.pages = u"3-6"_s;
    QTest::newRow("a page past the end") << u"five.pdf"_s << past << u"range"_s << u"3-6"_s;
    StampOptions words = numbers(u"{n}"_s);
    words.pages = u"cover"_s;
    QTest::newRow("not a range") << u"five.pdf"_s << words << u"range"_s << u"cover"_s;
    QTest::newRow("no text") << u"five.pdf"_s << text(u"  "_s) << u"empty"_s << u"no text to stamp"_s;
    QTest::newRow("locked") << u"locked.pdf"_s << numbers(u"{n}"_s) << u"password"_s << u"locked.pdf"_s;
    QTest::newRow("not a pdf") << u"broken.pdf"_s << numbers(u"{n}"_s) << u"broken"_s << u"broken.pdf"_s;
}

// Refused before anything is written.
void TestStamp::refusals()
{
    QFETCH(QString, file);
    QFETCH(StampOptions, options);
    QFETCH(QString, code);
    QFETCH(QString, detail);
    write_pdf(dir() / "locked.pdf", 1, Paint::marker);
    fixtures::encrypt_in_place(to_qstring(dir() / "locked.pdf"), "secret");
    fixtures::write_bytes(dir() / "broken.pdf", "%PDF-1.4\nnot a document\n");
    const fs::path folder = dir() / "refused";
    try {
        stamp_pdf(dir() / to_path(file), options, folder / "x.pdf");
        QFAIL("not refused");
    } catch (const PdfProblem& p) {
        QCOMPARE(QString::fromLatin1(tovalin::core::name(p.code)), code);
        QVERIFY2(p.message().startsWith(detail), qPrintable(p.message()));
    }
    QVERIFY(!fs::exists(folder));
}

// Asked to stop after a page, it writes nothing.
void TestStamp::stops_between_pages()
{
    std::atomic<bool> stop{false};
    QList<int> pages;
    const Progress progress(
        Progress::Report([&](int, int, int page) {
            pages << page;
            stop = true;
        }),
        &stop);
    StampOptions o = numbers(u"{n}"_s);
    o.pages = u"2-"_s;
    const fs::path folder = dir() / "stopped";
    QVERIFY(stamp_pdf(dir() / "five.pdf", o, folder / "x.pdf", {}, progress).empty());
    QCOMPARE(pages, QList<int>{2});
    QVERIFY(!fs::exists(folder) || fs::is_empty(folder));
}

// A protected source's output keeps its password only when asked to.
void TestStamp::keeps_password()
{
    const fs::path src = dir() / "protected.pdf";
    write_pdf(src, 2, Paint::marker);
    fixtures::encrypt_in_place(to_qstring(src), "secret");
    for (const bool keep : {false, true}) {
        const fs::path out = stamp_pdf(src, numbers(u"{n}"_s), dir() / "out" / "protected.pdf", u"secret"_s, {}, keep);
        QCOMPARE(reopen(out, keep ? "secret" : nullptr)->isEncrypted(), keep);
        fs::remove(out);
    }
}

// The preview is the first stamped page with its stamp, and writes
// nothing beside the source.
// A signature covers the source's bytes as they were: the stamped file
// carries none, as a page operation's output. The signature's look stays on
// its page as plain content and the field still to sign stays a field.
void TestStamp::signed_source()
{
    QTemporaryDir dir;
    const QString src = dir.filePath(u"signed.pdf"_s);
    fixtures::make_signed_pdf(src);
    QCOMPARE(fixtures::signature_state(src), (QStringList{u"/Perms"_s, u"/SigFlags"_s, u"Approval=value"_s, u"Witness"_s}));
    const fs::path out = stamp_pdf(to_path(src), numbers(u"{n}"_s), to_path(dir.filePath(u"n.pdf"_s)));
    QCOMPARE(fixtures::signature_state(to_qstring(out)), (QStringList{u"Witness"_s, u"drawn"_s}));
    QCOMPARE(contents(out).size(), std::size_t(3));
}

void TestStamp::preview()
{
    const fs::path folder = dir() / "preview";
    fs::create_directories(folder);
    write_rich_pdf(folder / "contract.pdf");
    StampOptions o = text(u"WWWWWWWW"_s);
    o.pages = u"2-"_s;
    o.font_size = 20;
    o.position = StampPosition::top_end;
    const QImage image = stamp_preview(folder / "contract.pdf", o, QSize(150, 150));
    QCOMPARE(image.size(), QSize(113, 150));
    QImage paper(image.size(), QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter(&paper).drawImage(0, 0, image);
    // The stamp, at the top right.
    QVERIFY(!ink(paper.copy(QRect(paper.width() * 2 / 3, 0, paper.width() / 3, paper.height() / 3))).isEmpty());
    QCOMPARE(fixtures::files_in(to_qstring(folder)), QStringList{u"contract.pdf"_s});

    // The page it shows is the first stamped one, alone.
    const fs::path page = stamp_first_page(folder / "contract.pdf", o, dir() / "out" / "first.pdf");
    const auto streams = contents(page);
    QCOMPARE(streams.size(), std::size_t(1));
    QVERIFY(std::any_of(streams[0].begin(), streams[0].end(),
                        [](const std::string& s) { return s.find("(P2) Tj") != std::string::npos; }));
    fs::remove(page);
}

int main(int argc, char** argv)
{
    // A fontconfig without a single font folder: only the program's own
    // fonts exist.
    QTemporaryDir dir;
    const QString conf = dir.filePath(u"fonts.conf"_s);
    QFile file(conf);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(("<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" + dir.filePath(u"cache"_s).toUtf8().toStdString() +
                "</cachedir></fontconfig>\n")
                   .c_str());
    file.close();
    qputenv("FONTCONFIG_FILE", conf.toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QGuiApplication app(argc, argv);
    TestStamp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stamp.moc"
