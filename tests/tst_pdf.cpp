/*
 * Runs the PDF operations (merge, extract, delete, rotate, split, arrange) on documents made here
 * with qpdf, then opens the results with qpdf again and compares what they hold. The write_
 * functions make the sources; helpers such as markers, anatomy, form_state and tags turn a written
 * file into lists of words that a test row can state. initTestCase fills one shared fixtures
 * folder and hashes its files, init gives each row an empty output folder, and cleanup checks that
 * no source changed. A test that needs a further file while it runs must therefore write it to the
 * output folder.
 */
#include "core/convert/convert.h"
#include "core/pdf/pdf.h"
#include "core/pdf/signatures.h"
#include "core/pdf/file_source.h"
#include "core/pdf/sink.h"
#include "core/problem.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

// The qpdf headers below read this macro, so it has to stand above them. At 4 they leave the old
// PointerHolder class out and work with std::shared_ptr alone, as the code here does for stream
// buffers.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "fixtures.h"

using namespace Qt::StringLiterals;
using namespace tovalin::core;

namespace {

using fixtures::names;
using fixtures::read_bytes;
using fixtures::write_bytes;

// Each value but none picks one of qpdf's encryption calls in write_pdf: rc4_40 is revision 2,
// rc4_128 revision 3, aes_128 revision 4 and aes_256 revision 6. A new value needs a case there,
// or the file is written without encryption.
enum class Lock { none, rc4_40, rc4_128, aes_128, aes_256 };

// How a fixture document is made. Page i (from 1) draws the text
// "<prefix><i>", so page order survives any rewriting of the file.
struct Spec
{
    // The locked fixtures leave this at its default, and the open test expects three pages of
    // every file it opens. Changing the default breaks those rows.
    int pages = 3;
    QString prefix = u"P"_s;
    // Entry 0 belongs to page 1. The list may be shorter than the document: pages beyond its end
    // get no /Rotate, and neither does a page whose entry is 0, so such pages still inherit the
    // tree's rotation.
    std::vector<int> rotate = {};  // the pages' own /Rotate, 0 = none
    int inherited_rotate = 0;      // /Rotate on the page tree's root
    Lock lock = Lock::none;
    // Both passwords are read only when lock is set. An empty user password makes a file that
    // opens without typing anything, though it is still encrypted.
    std::string user = {};
    std::string owner = {};
    bool shared_images = false;  // one resource dictionary naming every page's large image
    bool object_streams = false;
    bool bad_stream = false;  // page 1 draws from Flate data that does not inflate
    // This and crop are PDF source text, put into the page as they stand. They must each be a
    // valid array of four numbers: left, bottom, right, top.
    std::string media = "[0 0 300 400]";
    std::string crop = {};  // none when empty
};

// 160 × 160 × 3 is 76,800 bytes. The split test measures its outputs against this number, which
// works only because random pixels do not compress; a plain image would shrink to almost nothing
// and hide a page that carries too many.
constexpr int IMAGE_SIDE = 160;  // RGB, random: about 77 kB each whatever the compression

// Builds the whole document in memory and writes it in one go at the end. With no pages, the loops
// do nothing and the result is a valid document with an empty page tree, which is how zero.pdf is
// made.
void write_pdf(const fs::path& path, const Spec& s)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFObjectHandle shared;
    // All the images go into one dictionary, which each page then names as its own /Resources
    // although it draws just one of them. An operation that copies a page's resources without
    // looking at what it draws would carry every image along.
    if (s.shared_images) {
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        auto* random = QRandomGenerator::global();
        for (int i = 1; i <= s.pages; ++i) {
            std::string pixels(std::size_t(IMAGE_SIDE * IMAGE_SIDE * 3), '\0');
            for (char& c : pixels)
                c = char(random->bounded(256));
            QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf, pixels);
            // replaceDict swaps the stream's whole dictionary, so all the image keys are given
            // here together. The width, height and three 8-bit channels must agree with the length
            // of the pixel data above.
            image.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width " +
                                                      std::to_string(IMAGE_SIDE) + " /Height " +
                                                      std::to_string(IMAGE_SIDE) +
                                                      " /ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
            xobjects.replaceKey("/Im" + std::to_string(i), image);
        }
        // Made an indirect object, so that the pages below refer to one dictionary. A direct one
        // would be written out again inside each page, and nothing would be shared in the file.
        shared = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        shared.replaceKey("/Font", QPDFObjectHandle::parse("<< >>"));
        shared.getKey("/Font").replaceKey("/F1", font);
        shared.replaceKey("/XObject", xobjects);
    }
    for (int i = 1; i <= s.pages; ++i) {
        // The markers function looks for a word in brackets followed by Tj, so the prefix may hold
        // only letters, digits and underscores. With prefix "A", page 2 draws "(A2) Tj".
        std::string content =
            "BT /F1 24 Tf 20 100 Td (" + s.prefix.toStdString() + std::to_string(i) + ") Tj ET\n";
        if (s.shared_images)
            content += "q 100 0 0 100 20 150 cm /Im" + std::to_string(i) + " Do Q\n";
        QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox " + s.media + " >>");
        if (!s.crop.empty())
            page.replaceKey("/CropBox", QPDFObjectHandle::parse(s.crop));
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        // The data is plain text but is labelled as Flate, so reading the page's content fails
        // while the rest of the file is well formed. Only page 1 gets it; the other pages show
        // whether the damage stays where it is.
        if (s.bad_stream && i == 1)
            page.getKey("/Contents").replaceStreamData("this is not deflated", QPDFObjectHandle::newName("/FlateDecode"),
                                                       QPDFObjectHandle::newNull());
        if (s.shared_images) {
            page.replaceKey("/Resources", shared);
        } else {
            // The dictionary is parsed from text alone, so the reference to the shared font object
            // is put in afterwards.
            page.replaceKey("/Resources", QPDFObjectHandle::parse("<< /Font << >> >>"));
            page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        }
        // The size is checked before the entry is read, since the list may be shorter than the
        // document. A 0 writes no key: an explicit /Rotate 0 would override the rotation inherited
        // from the page tree.
        if (std::size_t(i) <= s.rotate.size() && s.rotate[std::size_t(i - 1)])
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(s.rotate[std::size_t(i - 1)]));
        // false adds the page at the end of the document; true would put it in front and reverse
        // the markers.
        pdf.addPage(pdf.makeIndirectObject(page), false);
    }
    // Set on the root of the page tree, not on a page. A page without a /Rotate of its own takes
    // this one, which the rotate tests need to tell a changed page from a changed tree.
    if (s.inherited_rotate)
        pdf.getRoot().getKey("/Pages").replaceKey("/Rotate", QPDFObjectHandle::newInteger(s.inherited_rotate));

    const QByteArray name = to_qstring(path).toUtf8();  // QPDFWriter keeps the pointer
    QPDFWriter w(pdf, name.constData());
    // Object streams pack many small objects into one compressed stream.
    // merge_keeps_object_stream_sizes compares its output with inputs written this way.
    if (s.object_streams)
        w.setObjectStreamMode(qpdf_o_generate);
    // These point into the strings of the Spec, which live until the writer has finished below.
    const char* u = s.user.c_str();
    const char* o = s.owner.c_str();
    switch (s.lock) {
    case Lock::none:
        break;
    case Lock::rc4_40:
        // The true flags in these calls allow printing, copying, changing and so on. The fixtures
        // thus differ in cipher and passwords, and not in what a reader is permitted to do.
        w.setR2EncryptionParametersInsecure(u, o, true, true, true, true);
        break;
    case Lock::rc4_128:
        w.setR3EncryptionParametersInsecure(u, o, true, true, true, true, true, true, qpdf_r3p_full);
        break;
    case Lock::aes_128:
        // The last flag selects AES, the one before it encrypts the metadata too. With the last
        // one false, revision 4 would fall back to RC4 and the fixture would no longer be what its
        // name says.
        w.setR4EncryptionParametersInsecure(u, o, true, true, true, true, true, true, qpdf_r3p_full, true, true);
        break;
    case Lock::aes_256:
        w.setR6EncryptionParameters(u, o, true, true, true, true, true, true, qpdf_r3p_full, true);
        break;
    }
    w.write();
}

// Opens a file without a password, so qpdf throws if it needs one. The caller must keep the
// returned pointer for as long as it uses pages or objects from it, since object handles refer
// back to their QPDF.
std::unique_ptr<QPDF> reopen(const fs::path& path)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->processFile(to_qstring(path).toUtf8().constData());
    return pdf;
}

// The marker text each page draws, in page order; "?" for a page whose
// content cannot be decoded.
QStringList markers(const fs::path& path)
{
    // Takes the first match on a page. A page of write_tagged_pdf draws "(T1) Tj" and then "(line)
    // Tj", and gives "T1".
    static const QRegularExpression marker(u"\\((\\w+)\\) Tj"_s);
    QStringList result;
    auto pdf = reopen(path);
    for (auto& page : QPDFPageDocumentHelper(*pdf).getAllPages()) {
        // One stream, or several drawn in turn.
        QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
        // Both forms are brought to one list, because a page's content may be split over several
        // streams after an operation has added something to it.
        std::vector<QPDFObjectHandle> streams = contents.isArray() ? contents.getArrayAsVector()
                                                                   : std::vector<QPDFObjectHandle>{contents};
        QString text;
        // Decoding throws on data that does not inflate. The catch covers the whole page: one bad
        // stream among several makes it "?", and the next page is still read.
        try {
            for (QPDFObjectHandle& stream : streams) {
                std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
                text += QString::fromLatin1(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
            }
        } catch (const std::exception&) {
            result << u"?"_s;  // undecodable
            continue;
        }
        // Without a match, captured(1) is an empty string, so a page that draws no marker still
        // has its entry. Positions in the list thus stay equal to page numbers; the arranged
        // function turns the empty text into "blank".
        result << marker.match(text).captured(1);
    }
    return result;
}

// Each page's effective rotation, inherited from the page tree when it has none.
QList<int> rotations(const fs::path& path)
{
    QList<int> result;
    auto pdf = reopen(path);
    for (auto& page : QPDFPageDocumentHelper(*pdf).getAllPages()) {
        // getAttribute looks in the page and then up through its parents. The false means that an
        // inherited value is not copied into the page, so this reads without changing anything.
        // Values come out as written, not brought into 0 to 270.
        QPDFObjectHandle r = page.getAttribute("/Rotate", false);
        result << (r.isInteger() ? r.getIntValueAsInt() : 0);
    }
    return result;
}

// Hidden entries and folders are listed too, so a temporary file whose name starts with a dot does
// not go unnoticed where a test expects an empty folder. The order is by name, which lets a test
// compare the list directly.
QStringList files_in(const fs::path& dir)
{
    return QDir(to_qstring(dir)).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                           QDir::Name);
}

// Both ends are included: prefix "B", 1 and 2 give B1 and B2. When from is greater than to, the
// list is empty.
QStringList numbered(const QString& prefix, int from, int to)
{
    QStringList result;
    for (int i = from; i <= to; ++i)
        result << prefix + QString::number(i);
    return result;
}

// A document with what people rely on beyond its pages: three pages drawing
// "R1" to "R3", a text field "name" (value "Alice") on page 1, a bookmark
// for each page ("Page 3" through the named destination "third"), two links
// on page 1 to page 3 (one explicit, one through the name), page labels
// i, ii, 1 and the title "Contract". Without `form`, no field and no form.
void write_rich_pdf(const fs::path& path, bool form = true)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    std::vector<QPDFObjectHandle> pages;
    for (int i = 1; i <= 3; ++i) {
        QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 400] >>");
        page.replaceKey("/Contents",
                        QPDFObjectHandle::newStream(&pdf, "BT /F1 24 Tf 20 100 Td (R" + std::to_string(i) + ") Tj ET\n"));
        page.replaceKey("/Resources", QPDFObjectHandle::parse("<< /Font << >> >>"));
        page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        // The page becomes an indirect object before it is added, so that the handle kept in the
        // pages vector is the very object in the page tree. Destinations, links and the field's /P
        // below all refer to pages through that vector.
        page = pdf.makeIndirectObject(page);
        pdf.addPage(page, false);
        pages.push_back(page);
    }
    // Makes an explicit destination such as [page /Fit]. The text is parsed with null in the first
    // place, which the page's reference then replaces; pages count from 1 here.
    auto dest = [&](int page, const char* view) {
        QPDFObjectHandle d = QPDFObjectHandle::parse(std::string("[null ") + view + "]");
        d.setArrayItem(0, pages[std::size_t(page - 1)]);
        return d;
    };
    QPDFObjectHandle root = pdf.getRoot();
    // A name tree of one node, whose /Names array alternates name and value. Item 1 is therefore
    // the value that belongs to "third".
    QPDFObjectHandle tree = QPDFObjectHandle::parse("<< /Names [(third) null] >>");
    tree.getKey("/Names").setArrayItem(1, dest(3, "/Fit"));
    root.replaceKey("/Names", QPDFObjectHandle::newDictionary());
    root.getKey("/Names").replaceKey("/Dests", pdf.makeIndirectObject(tree));

    QPDFObjectHandle explicit_link = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Border [0 0 0] >>"));
    explicit_link.replaceKey("/Dest", dest(3, "/XYZ 0 400 0"));
    // This link goes through the name "third", the one above straight to the page. An operation
    // that follows only one of the two kinds would leave the other leading nowhere.
    QPDFObjectHandle named_link = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Link /Rect [60 0 110 50] /Border [0 0 0] /A << /S /GoTo /D (third) >> >>"));
    // Field and widget share one dictionary here: /FT, /T and /V belong to the field, /Rect and /F
    // to its widget. write_form_pdf also makes a field whose widget is an object of its own.
    QPDFObjectHandle field = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Alice) /Rect [20 300 200 330] /F 4 >>"));
    field.replaceKey("/P", pages[0]);
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    annots.appendItem(explicit_link);
    annots.appendItem(named_link);
    // Without the form, the field is attached to nothing. QPDFWriter writes only what can be
    // reached from the trailer, so the file then holds no trace of it.
    if (form) {
        annots.appendItem(field);
        root.replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /DA (/Helv 0 Tf 0 g) >>"));
        root.getKey("/AcroForm").replaceKey("/Fields", QPDFObjectHandle::newArray());
        root.getKey("/AcroForm").getKey("/Fields").appendItem(field);
    }
    pages[0].replaceKey("/Annots", annots);

    QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 3 >>"));
    std::vector<QPDFObjectHandle> items;
    for (int i = 1; i <= 3; ++i) {
        QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        item.replaceKey("/Title", QPDFObjectHandle::newString("Page " + std::to_string(i)));
        item.replaceKey("/Parent", outlines);
        // The three bookmarks use the three ways to give a target: a /Dest array, a GoTo action
        // with /D, and a name to look up. The reader in anatomy has a branch for each.
        if (i == 1)
            item.replaceKey("/Dest", dest(1, "/Fit"));
        else if (i == 2)
            item.replaceKey("/A", QPDFObjectHandle::parse("<< /S /GoTo >>")), item.getKey("/A").replaceKey("/D", dest(2, "/Fit"));
        else
            item.replaceKey("/Dest", QPDFObjectHandle::newString("third"));
        items.push_back(item);
    }
    // The items are linked in a second pass, since /Next needs the following item to exist. The
    // first has no /Prev and the last no /Next, which is how a reader finds the ends.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            items[i].replaceKey("/Prev", items[i - 1]);
        if (i + 1 < items.size())
            items[i].replaceKey("/Next", items[i + 1]);
    }
    outlines.replaceKey("/First", items.front());
    outlines.replaceKey("/Last", items.back());
    root.replaceKey("/Outlines", outlines);
    // The keys are page indexes from 0: lower-case Roman numerals start at the first page and
    // decimal ones at the third, where counting begins again. That gives i, ii, 1.
    root.replaceKey("/PageLabels", QPDFObjectHandle::parse("<< /Nums [0 << /S /r >> 2 << /S /D >>] >>"));
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Contract) >>")));

    const QByteArray name = to_qstring(path).toUtf8();  // QPDFWriter keeps the pointer
    QPDFWriter w(pdf, name.constData());
    w.write();
}

// A form of `pages` pages, each page's marker "F1", "F2"...: a text field
// "Price" on the last page (field and widget in one) and a field "Total"
// whose one widget, a kid of its own, is on the first; the form's
// calculation order lists Price, then Total. With `xfa`, a dynamic (XFA)
// form stands beside it, as a dynamic form's maker writes one, and the
// catalogue asks readers to draw it (/NeedsRendering); `lang` is the
// document's language; with `rights`, the catalogue holds the usage rights
// of a reader extension, signed over the file's bytes (/Perms /UR3).
struct FormSpec
{
    // At least one page is needed, because the fields go on the first and the last page without a
    // check. With exactly one, both stand on it.
    int pages = 2;
    bool xfa = false;
    std::string lang;
    bool rights = false;
};

// Makes two fields of different build, placed on different pages when there are two, so that
// taking a single page keeps one field and must drop the other from /Fields and from the
// calculation order as well.
void write_form_pdf(const fs::path& path, const FormSpec& f)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    std::vector<QPDFObjectHandle> pages;
    for (int i = 1; i <= f.pages; ++i) {
        QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 400] >>");
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "BT /F1 24 Tf 20 100 Td (F" + std::to_string(i) + ") Tj ET\n"));
        page.replaceKey("/Resources", QPDFObjectHandle::parse("<< /Font << >> >>"));
        page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        page = pdf.makeIndirectObject(page);
        pdf.addPage(page, false);
        pages.push_back(page);
    }
    QPDFObjectHandle price = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Price) /V (12) /Rect [20 200 140 220] /F 4 >>"));
    price.replaceKey("/P", pages.back());
    // Total holds the name, the value and the calculation script but has no place on a page; the
    // widget below has the place and points back through /Parent. Copying the widget alone would
    // lose the name and the script.
    QPDFObjectHandle total = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /FT /Tx /T (Total) /V (12) /AA << /C << /S /JavaScript /JS (event.value = this.getField('Price').value;) >> >> >>"));
    QPDFObjectHandle widget = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /Rect [20 300 140 320] /F 4 >>"));
    widget.replaceKey("/Parent", total);
    widget.replaceKey("/P", pages.front());
    total.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{widget}));
    // The annotation array is made on first use. In a document of one page the second call finds
    // the array of the first and adds to it, which leaves Price before Total.
    auto add_annot = [](QPDFObjectHandle page, QPDFObjectHandle annot) {
        if (!page.getKey("/Annots").isArray())
            page.replaceKey("/Annots", QPDFObjectHandle::newArray());
        page.getKey("/Annots").appendItem(annot);
    };
    add_annot(pages.back(), price);
    add_annot(pages.front(), widget);
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle form = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /DA (/Helv 0 Tf 0 g) >>"));
    form.replaceKey("/Fields", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{price, total}));
    // The calculation order lists the field objects themselves, for Total the parent and not its
    // widget. A copy that keeps the old references here would point at fields outside the new
    // document.
    form.replaceKey("/CO", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{price, total}));
    root.replaceKey("/AcroForm", form);
    if (f.xfa) {
        QPDFObjectHandle xfa = QPDFObjectHandle::newArray();
        // The /XFA array alternates a part's name and its stream, so four parts make eight items.
        // form_state counts on both the number and the order: "datasets" is the third part, and
        // its stream is item 5.
        for (const char* part : {"preamble", "template", "datasets", "postamble"}) {
            xfa.appendItem(QPDFObjectHandle::newString(part));
            xfa.appendItem(QPDFObjectHandle::newStream(&pdf, std::string("<") + part + " data=\"Filled in\"/>"));
        }
        form.replaceKey("/XFA", xfa);
        root.replaceKey("/NeedsRendering", QPDFObjectHandle::newBool(true));
    }
    if (!f.lang.empty())
        root.replaceKey("/Lang", QPDFObjectHandle::newString(f.lang));
    if (f.rights) {
        // The values are fixed text and are not computed from the file. The tests look for the
        // keys: /UR3 and /ByteRange must be found in the source and must be missing from the
        // outputs.
        QPDFObjectHandle ur = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.sha1 /ByteRange [0 1000 3000 500]"
            " /Contents <308006092a864886f70d010702a0803080020101>"
            " /Reference [<< /Type /SigRef /TransformMethod /UR3 /TransformParams << /Type /TransformParams /V /2.2"
            " /Form [/FillIn /Import /Export /SubmitStandalone] >> >>] >>"));
        root.replaceKey("/Perms", QPDFObjectHandle::newDictionary());
        root.getKey("/Perms").replaceKey("/UR3", ur);
    }
    const std::string name = path.string();  // QPDFWriter keeps the pointer
    QPDFWriter w(pdf, name.c_str());
    w.write();
}

// What a written document keeps of the form: "XFA" when the dynamic form is
// there whole (its four parts, the data filled in), "rendering" when the
// catalogue asks readers to draw it, then the calculation order by the
// fields' full names, "lang=" the document's language, and "page N: lang"
// for each page whose content says its language in marked content.
QStringList form_state(const fs::path& path)
{
    // The order of the checks below is the order of the words in the list, and the rows of
    // keeps_whole_forms_data compare the whole list. A new check belongs where its word is to
    // stand.
    auto pdf = reopen(path);
    QStringList found;
    QPDFObjectHandle root = pdf->getRoot();
    QPDFObjectHandle form = root.getKey("/AcroForm");
    // Eight items are the four parts with their names, and item 5 is the stream of "datasets". Its
    // content is read as well, so a form kept without the data filled in does not count as whole.
    if (QPDFObjectHandle xfa = form.getKey("/XFA"); xfa.isArray() && xfa.getArrayNItems() == 8 &&
                                                    xfa.getArrayItem(5).isStream()) {
        const auto data = xfa.getArrayItem(5).getStreamData(qpdf_dl_generalized);
        if (std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()).find("Filled in") != std::string::npos)
            found << u"XFA"_s;
    }
    if (root.getKey("/NeedsRendering").isBool() && root.getKey("/NeedsRendering").getBoolValue())
        found << u"rendering"_s;
    if (QPDFObjectHandle co = form.getKey("/CO"); co.isArray()) {
        QStringList order;
        // The full name is joined from the field and its parents, so a copy that was renamed shows
        // up under its new name, as "Price+1".
        for (QPDFObjectHandle field : co.aitems())
            order << QString::fromStdString(QPDFFormFieldObjectHelper(field).getFullyQualifiedName());
        found << u"CO="_s + order.join(u',');
    }
    if (root.getKey("/Lang").isString())
        found << u"lang="_s + QString::fromStdString(root.getKey("/Lang").getUTF8Value());
    // The elements that say their language, by their type.
    std::function<void(QPDFObjectHandle, int)> elements = [&](QPDFObjectHandle k, int depth) {
        // Ends the walk in a structure that loops or nests without end. Nine levels of elements, 0
        // to 8, are looked at, more than the fixtures have.
        if (depth > 8)
            return;
        // An array is a list of children on the same level, so the depth stays as it is; only
        // stepping into an element's /K adds one.
        if (k.isArray()) {
            for (auto& kid : k.aitems())
                elements(kid, depth);
        } else if (k.isDictionary() && k.getKey("/S").isName()) {
            // substr(1) drops the slash of the name: an element /Document with the language "ar"
            // gives "Document=ar".
            if (k.getKey("/Lang").isString())
                found << QString::fromStdString(k.getKey("/S").getName().substr(1) + "=" + k.getKey("/Lang").getUTF8Value());
            elements(k.getKey("/K"), depth + 1);
        }
    };
    if (QPDFObjectHandle tree = root.getKey("/StructTreeRoot"); tree.isDictionary())
        elements(tree.getKey("/K"), 0);
    int n = 0;
    for (auto& page : QPDFPageDocumentHelper(*pdf).getAllPages()) {
        ++n;
        std::string content;
        Pl_String sink("content", nullptr, content);
        // pipeContents sends the page's streams through one after the other, so a marked-content
        // operator is found whichever of them it was added to.
        page.pipeContents(&sink);
        // Finds a language written in the content itself, such as /Lang (he), and takes the first
        // one on the page. A page without one adds nothing to the list.
        static const QRegularExpression said(u"/Lang \\(([\\w-]+)\\)"_s);
        if (const auto m = said.match(QString::fromLatin1(content)); m.hasMatch())
            found << u"page %1: %2"_s.arg(n).arg(m.captured(1));
    }
    return found;
}

// What a reader of a written document finds beyond its pages, in words a
// test can compare: each page's marker, the bookmarks ("Title>page",
// nested ones after "/"), each link's target page ("-" for none), the
// form's fields ("name=value@page"), the page labels and the title, with
// pages as their numbers in the document,
// plus the faults: destinations to no page of the document, annotations on
// two pages, widgets missing from the form.
struct Anatomy
{
    QStringList pages;
    // A nested bookmark carries its parents' titles in front: "contract/Page 2>2" is the bookmark
    // "Page 2" below "contract", leading to page 2.
    QStringList outline;
    QStringList links;
    QStringList fields;
    QStringList labels;
    QString title;
    // Counts bookmarks, links and entries of the name tree alike, so a named destination that
    // nothing uses any more is noticed too.
    int dangling = 0;
    // An annotation belongs to one page. A page that is copied must get annotations of its own, or
    // a change on one page would show on the other.
    int shared_annotations = 0;
    // A widget that no field in /Fields leads to is drawn on its page but is not part of the form.
    int unlisted_widgets = 0;
};

// Opens the file and fills an Anatomy from the page list, the outline, the name tree, the
// annotations and the form in turn. The target function below is shared by the first passes, and
// each call that fails to reach a page adds to the dangling count.
Anatomy anatomy(const fs::path& path)
{
    Anatomy a;
    a.pages = markers(path);
    auto pdf = reopen(path);
    // Pages are recognised by object number, since a destination names its page by reference. The
    // page's position is kept as text, ready to be put into the lists.
    std::map<QPDFObjGen, QString> number_of;
    auto pages = QPDFPageDocumentHelper(*pdf).getAllPages();
    for (std::size_t i = 0; i < pages.size(); ++i)
        number_of[pages[i].getObjectHandle().getObjGen()] = QString::number(i + 1);
    QPDFOutlineDocumentHelper outlines(*pdf);
    // Follows a destination in steps: a name or string is looked up, a dictionary is replaced by
    // its /D, and the first item of the array that remains must be a page of this document.
    // Anything else gives "?" and counts as dangling, for example a page object that was copied
    // along but is not in the page tree.
    auto target = [&](QPDFObjectHandle dest) -> QString {
        if (dest.isName() || dest.isString())
            dest = outlines.resolveNamedDest(dest);
        if (dest.isDictionary())
            dest = dest.getKey("/D");
        if (dest.isArray() && dest.getArrayNItems() > 0) {
            auto it = number_of.find(dest.getArrayItem(0).getObjGen());
            // A direct object has the object number 0 and can name no page, so the first item must
            // be a reference as well.
            if (it != number_of.end() && dest.getArrayItem(0).isIndirect())
                return it->second;
        }
        ++a.dangling;
        return u"?"_s;
    };
    // Walks the outline in reading order and calls itself for the children. It is held in a
    // std::function because a lambda cannot name itself; the title grows by one part with each
    // level.
    std::function<void(std::vector<QPDFOutlineObjectHelper>, QString)> walk = [&](auto items, QString prefix) {
        for (auto& item : items) {
            QPDFObjectHandle dest = item.getObjectHandle().getKey("/Dest");
            // An action takes the place of /Dest. Its /D is read whatever the action's kind, so
            // one without a page target, such as a web address, gives null and is shown as "-"
            // without counting as dangling.
            if (QPDFObjectHandle act = item.getObjectHandle().getKey("/A"); act.isDictionary())
                dest = act.getKey("/D");
            const QString title = prefix + QString::fromStdString(item.getTitle());
            a.outline << title + u">"_s + (dest.isNull() ? u"-"_s : target(dest));
            walk(item.getKids(), title + u"/"_s);
        }
    };
    walk(outlines.getTopLevelOutlines(), {});
    // The results are dropped here: the names are followed only for the dangling count. A name
    // whose page was left out must have gone from the tree.
    if (QPDFObjectHandle names = pdf->getRoot().getKey("/Names"); names.isDictionary() && names.hasKey("/Dests"))
        for (auto& [name, dest] : QPDFNameTreeObjectHelper(names.getKey("/Dests"), *pdf))
            target(dest);
    // Counts by object number how often each annotation is listed. In the sum below, one listed
    // more than once adds 1, however many pages have it.
    std::map<QPDFObjGen, int> annotation_pages;
    std::set<QPDFObjGen> widgets;
    for (auto& page : pages)
        for (auto& annot : page.getAnnotations()) {
            QPDFObjectHandle oh = annot.getObjectHandle();
            ++annotation_pages[oh.getObjGen()];
            if (annot.getSubtype() == "/Widget")
                widgets.insert(oh.getObjGen());
            if (annot.getSubtype() != "/Link")
                continue;
            QPDFObjectHandle dest = oh.getKey("/Dest");
            if (QPDFObjectHandle act = oh.getKey("/A"); act.isDictionary())
                dest = act.getKey("/D");
            a.links << (dest.isNull() ? u"-"_s : target(dest));
        }
    for (auto& [og, n] : annotation_pages)
        a.shared_annotations += n > 1;
    QPDFAcroFormDocumentHelper form(*pdf);
    std::set<QPDFObjGen> listed;
    // Collects a field and everything below it. A widget that is a kid of its field, as that of
    // Total, is found by this descent, and one that is field and widget in one is found as the
    // field itself.
    std::function<void(QPDFObjectHandle)> fields = [&](QPDFObjectHandle f) {
        listed.insert(f.getObjGen());
        if (f.getKey("/Kids").isArray())
            for (auto& kid : f.getKey("/Kids").aitems())
                fields(kid);
    };
    if (QPDFObjectHandle acro = pdf->getRoot().getKey("/AcroForm"); acro.isDictionary() && acro.getKey("/Fields").isArray())
        for (auto& f : acro.getKey("/Fields").aitems())
            fields(f);
    for (auto& og : widgets)
        a.unlisted_widgets += listed.count(og) == 0;
    // The fields are listed in the order of the pages and not in that of /Fields. A value that is
    // not set leaves nothing after the sign, as in "Witness=@1".
    for (auto& page : pages)
        for (auto& w : form.getWidgetAnnotationsForPage(page)) {
            auto f = form.getFieldForAnnotation(w);
            a.fields << QString::fromStdString(f.getFullyQualifiedName() + "=" + f.getValueAsString()) + u"@"_s +
                            number_of[page.getObjectHandle().getObjGen()];
        }
    QPDFPageLabelDocumentHelper labels(*pdf);
    // getLabelForPage works the label out for each page, whether or not a range starts there. The
    // second page of the contract gives "/r 2" and the third "/D 1". A document without labels
    // leaves the list empty.
    if (labels.hasPageLabels())
        for (std::size_t i = 0; i < pages.size(); ++i) {
            QPDFObjectHandle l = labels.getLabelForPage((long long)i);
            a.labels << QString::fromStdString(l.getKey("/S").unparse() + " " + l.getKey("/St").unparse());
        }
    if (QPDFObjectHandle info = pdf->getTrailer().getKey("/Info"); info.isDictionary())
        a.title = QString::fromStdString(info.getKey("/Title").getUTF8Value());
    return a;
}

// Each page of an arranged document as "<marker>[@<rotation>] <w>x<h>":
// the marker is "blank" for a page that draws nothing, the size that of
// its crop box (else its media box) in whole points.
QStringList arranged(const fs::path& path)
{
    QStringList result;
    const QStringList marks = markers(path);
    auto pdf = reopen(path);
    auto pages = QPDFPageDocumentHelper(*pdf).getAllPages();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // value() gives an empty text for a position outside the list, so the loop needs no check
        // of its own.
        QString text = marks.value(qsizetype(i));
        if (text.isEmpty())
            text = u"blank"_s;
        // The rotation appears only when it is not 0. It is taken as it stands in the file, so a
        // page turned in full must have been written as 0 or without the key to show no sign.
        QPDFObjectHandle r = pages[i].getAttribute("/Rotate", false);
        if (r.isInteger() && r.getIntValue() != 0)
            text += u"@"_s + QString::number(r.getIntValue());
        // getCropBox falls back to the media box when there is no crop box. The size is that of
        // the box before rotation: a page of 300 by 400 turned by 90 still reads 300x400.
        const auto box = pages[i].getCropBox().getArrayAsRectangle();
        result << text + u" %1x%2"_s.arg(qRound(box.urx - box.llx)).arg(qRound(box.ury - box.lly));
    }
    return result;
}

// Pages to arrange as the tests write them: {source, page, turn}, a blank
// with source -1; the turn may be left out.
std::vector<PlacedPage> placed(const QList<QList<int>>& list)
{
    // value() gives 0 for what a row leaves out: {0, 2} is the third page of the first source
    // without a turn, and {-1} a blank page without one. Sources and pages count from 0.
    std::vector<PlacedPage> result;
    for (const QList<int>& p : list)
        result.push_back({p.value(0), p.value(1), p.value(2)});
    return result;
}

// Whether any stream or string of the written file holds `text`.
bool holds(const fs::path& path, const std::string& text)
{
    // The raw bytes show names and strings in plain objects. What stands inside compressed streams
    // shows only after decoding, which the loop below does for the streams.
    if (read_bytes(path).find(text) != std::string::npos)
        return true;
    auto pdf = reopen(path);
    // All objects of the file are looked at, also those that nothing refers to. A page that left
    // the page tree but whose content was still written is found this way.
    for (auto& obj : pdf->getAllObjects()) {
        if (!obj.isStream())
            continue;
        auto data = obj.getStreamData(qpdf_dl_generalized);
        if (std::string_view(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()).find(text) !=
            std::string_view::npos)
            return true;
    }
    return false;
}

// A tagged document of three pages drawing "T1" to "T3", each page's text
// and a second line marked content 0 and 1. Its structure: a Document
// holding a Heading (a role mapped to H1) of page 1's text, a P of page 1's
// second line, a P that runs from page 2's text onto page 3's (the second
// piece through a marked-content reference), a Figure of page 3's second
// line and a Link of page 2's second line and its link annotation. With
// `extras`, the catalogue also holds what a document carries beyond its
// pages: an attachment "data.txt" holding `extras` (and, for "beta", a
// second one "more.txt"), a document script "init", an opening action that
// runs a script, metadata, a page mode and viewer preferences.
void write_tagged_pdf(const fs::path& path, const std::string& extras = {}, bool tagged = true)
{
    // With tagged false, the pages still carry their marked content, but there is no structure
    // tree, no /MarkInfo and no number on page or link. beta.pdf is such a file, with extras.
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    std::vector<QPDFObjectHandle> pages;
    for (int i = 1; i <= 3; ++i) {
        QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 400] >>");
        // The content numbers begin at 0 again on each page. A number alone therefore names
        // nothing; it takes the page with it, which is why the tags function keeps pairs.
        page.replaceKey("/Contents",
                        QPDFObjectHandle::newStream(&pdf, "/P <</MCID 0>> BDC BT /F1 24 Tf 20 100 Td (T" +
                                                              std::to_string(i) +
                                                              ") Tj ET EMC\n/Span <</MCID 1>> BDC BT /F1 12 Tf 20 "
                                                              "50 Td (line) Tj ET EMC\n"));
        page.replaceKey("/Resources", QPDFObjectHandle::parse("<< /Font << >> >>"));
        page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        // The page's key into the parent tree: 0, 1 and 2 for the three pages. An untagged
        // document must not have it, as there is no tree to look in.
        if (tagged)
            page.replaceKey("/StructParents", QPDFObjectHandle::newInteger(i - 1));
        page = pdf.makeIndirectObject(page);
        pdf.addPage(page, false);
        pages.push_back(page);
    }
    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle link = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Link /Rect [20 40 120 70] /Border [0 0 0] /A << /S /URI /URI (https://example.org) >> >>"));
    pages[1].replaceKey("/Annots", QPDFObjectHandle::newArray());
    pages[1].getKey("/Annots").appendItem(link);
    if (tagged) {
        // Annotations and pages draw their keys from one series, so the link takes 3, the first
        // after the pages, and the tree's next free key is 4.
        link.replaceKey("/StructParent", QPDFObjectHandle::newInteger(3));
        QPDFObjectHandle tree = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /StructTreeRoot /RoleMap << /Heading /H1 >> /ParentTreeNextKey 4 >>"));
        // Makes a structure element below parent. Page counts from 1, and 0 leaves /Pg out, as for
        // the Document, which has no content of its own.
        auto element = [&](const char* type, QPDFObjectHandle parent, int page, QPDFObjectHandle k) {
            QPDFObjectHandle e = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            e.replaceKey("/Type", QPDFObjectHandle::newName("/StructElem"));
            e.replaceKey("/S", QPDFObjectHandle::newName(type));
            e.replaceKey("/P", parent);
            if (page > 0)
                e.replaceKey("/Pg", pages[std::size_t(page - 1)]);
            e.replaceKey("/K", k);
            return e;
        };
        QPDFObjectHandle doc = element("/Document", tree, 0, QPDFObjectHandle::newArray());
        QPDFObjectHandle heading = element("/Heading", doc, 1, QPDFObjectHandle::newInteger(0));
        QPDFObjectHandle first = element("/P", doc, 1, QPDFObjectHandle::newInteger(1));
        // The plain 0 is content 0 on the element's own page, the second. The dictionary is also
        // content 0, but it names the third page through its own /Pg, set on the next line.
        QPDFObjectHandle across = element("/P", doc, 2, QPDFObjectHandle::parse("[0 << /Type /MCR /MCID 0 >>]"));
        across.getKey("/K").getArrayItem(1).replaceKey("/Pg", pages[2]);
        QPDFObjectHandle figure = element("/Figure", doc, 3, QPDFObjectHandle::newInteger(1));
        figure.replaceKey("/Alt", QPDFObjectHandle::newUnicodeString("A chart"));
        // Content 1 of the second page and a reference to the annotation, which together make the
        // link. The annotation's /StructParent leads back to this same element.
        QPDFObjectHandle linked = element("/Link", doc, 2, QPDFObjectHandle::parse("[1 << /Type /OBJR >>]"));
        linked.getKey("/K").getArrayItem(1).replaceKey("/Obj", link);
        // The order in this list is the reading order, which tags gives back and the rows of
        // keeps_tagged_structure_data spell out.
        for (auto& e : {heading, first, across, figure, linked})
            doc.getKey("/K").appendItem(e);
        tree.replaceKey("/K", doc);
        auto entry = [&](std::vector<QPDFObjectHandle> owners) {
            QPDFObjectHandle a = QPDFObjectHandle::newArray();
            for (auto& o : owners)
                a.appendItem(o);
            return pdf.makeIndirectObject(a);
        };
        QPDFObjectHandle nums = QPDFObjectHandle::newArray();
        // Values for the keys 0 to 3. For a page it is an array in which the item at a content
        // number is the element that owns that content: on page 2, item 0 is the paragraph that
        // runs on and item 1 the link. For the annotation it is the element itself, without an
        // array.
        const std::vector<QPDFObjectHandle> values{entry({heading, first}), entry({across, linked}), entry({across, figure}),
                                                   linked};
        for (std::size_t i = 0; i < values.size(); ++i) {
            nums.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(i)));
            nums.appendItem(values[i]);
        }
        tree.replaceKey("/ParentTree", pdf.makeIndirectObject(QPDFObjectHandle::newDictionary()));
        tree.getKey("/ParentTree").replaceKey("/Nums", nums);
        root.replaceKey("/StructTreeRoot", tree);
        root.replaceKey("/MarkInfo", QPDFObjectHandle::parse("<< /Marked true >>"));
    }
    if (!extras.empty()) {
        QPDFObjectHandle names = QPDFObjectHandle::newDictionary();
        // An attachment takes two objects: the stream with the data and a file specification that
        // names it and refers to the stream under /EF.
        auto attachment = [&](const std::string& name, const std::string& data) {
            QPDFObjectHandle file = QPDFObjectHandle::newStream(&pdf, data);
            file.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/EmbeddedFile"));
            QPDFObjectHandle spec = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Filespec /EF << >> >>"));
            spec.replaceKey("/F", QPDFObjectHandle::newString(name));
            spec.replaceKey("/UF", QPDFObjectHandle::newUnicodeString(name));
            spec.getKey("/EF").replaceKey("/F", file);
            return spec;
        };
        QPDFObjectHandle files = QPDFObjectHandle::parse("<< /Names [(data.txt) null] >>");
        files.getKey("/Names").setArrayItem(1, attachment("data.txt", extras));
        // The second name is added after the first because the names in a name tree must be in
        // order, and "data.txt" comes before "more.txt".
        if (extras == "beta") {
            files.getKey("/Names").appendItem(QPDFObjectHandle::newString("more.txt"));
            files.getKey("/Names").appendItem(attachment("more.txt", "more"));
        }
        names.replaceKey("/EmbeddedFiles", pdf.makeIndirectObject(files));
        // The text of extras goes into both scripts, so a test can tell from which source a script
        // in the output came.
        QPDFObjectHandle js = QPDFObjectHandle::parse("<< /Names [(init) << /S /JavaScript >>] >>");
        js.getKey("/Names").getArrayItem(1).replaceKey("/JS", QPDFObjectHandle::newString("var from = '" + extras + "';"));
        names.replaceKey("/JavaScript", pdf.makeIndirectObject(js));
        root.replaceKey("/Names", names);
        QPDFObjectHandle open = QPDFObjectHandle::parse("<< /S /JavaScript >>");
        open.replaceKey("/JS", QPDFObjectHandle::newString("app.alert('" + extras + "');"));
        root.replaceKey("/OpenAction", open);
        // The page mode and the direction below differ between "alpha" and any other text for the
        // same reason: equal values would not show which source they were taken from.
        root.replaceKey("/PageMode", QPDFObjectHandle::newName(extras == "alpha" ? "/UseAttachments" : "/UseOutlines"));
        root.replaceKey("/ViewerPreferences", QPDFObjectHandle::parse("<< /DisplayDocTitle true >>"));
        root.getKey("/ViewerPreferences").replaceKey("/Direction", QPDFObjectHandle::newName(extras == "alpha" ? "/L2R" : "/R2L"));
        // The text sits directly before the closing tag, where document_entries looks for it.
        QPDFObjectHandle xmp = QPDFObjectHandle::newStream(&pdf, "<x:xmpmeta xmlns:x='adobe:ns:meta/'>" + extras + "</x:xmpmeta>");
        xmp.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        xmp.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        root.replaceKey("/Metadata", xmp);
    }
    const QByteArray name = to_qstring(path).toUtf8();  // QPDFWriter keeps the pointer
    QPDFWriter w(pdf, name.constData());
    w.write();
}

// `src`, write_tagged_pdf's document, with a link that does nothing but
// jump to page 1 put first on page 2, before the tagged link; with `field`,
// also a text field's widget on page 2 after them, owned by a Form element
// of its own. Written beside `dir`'s other files; returns its path.
fs::path with_dead_link(const fs::path& src, const fs::path& dir, bool field)
{
    // The source is opened from its file and the changed copy is written under another name. qpdf
    // reads objects from the source while it writes, so the two must not be one file.
    QPDF pdf;
    pdf.processFile(src.string().c_str());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    QPDFObjectHandle page = pages.at(1).getObjectHandle();
    QPDFObjectHandle jump = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [20 300 120 330] /Border [0 0 0] >>"));
    QPDFObjectHandle dest = QPDFObjectHandle::newArray();
    // The target is page 1. The link is in order in this file; it loses its target once an
    // operation takes page 2 without page 1.
    dest.appendItem(pages.at(0).getObjectHandle());
    dest.appendItem(QPDFObjectHandle::newName("/Fit"));
    jump.replaceKey("/Dest", dest);
    QPDFObjectHandle annots = page.getKey("/Annots");
    // Put first, so that dropping it moves the tagged link from place 1 to place 0. An operation
    // that matches old and new annotations by their place in the list would then connect the wrong
    // ones.
    annots.insertItem(0, jump);
    if (field) {
        // The key 4 is the next free one of the parent tree in write_tagged_pdf's document. The
        // entry for it is added below, and both must be the same number.
        QPDFObjectHandle widget = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ann) /Rect [20 200 160 230] /F 4 /StructParent 4 >>"));
        widget.replaceKey("/P", page);
        annots.appendItem(widget);
        pdf.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /Fields [] >>"));
        pdf.getRoot().getKey("/AcroForm").getKey("/Fields").appendItem(widget);
        QPDFObjectHandle tree = pdf.getRoot().getKey("/StructTreeRoot");
        QPDFObjectHandle document = tree.getKey("/K");
        QPDFObjectHandle element = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /StructElem /S /Form >>"));
        element.replaceKey("/P", document);
        element.replaceKey("/Pg", page);
        QPDFObjectHandle objr = QPDFObjectHandle::parse("<< /Type /OBJR >>");
        objr.replaceKey("/Obj", widget);
        element.replaceKey("/K", objr);
        document.getKey("/K").appendItem(element);
        // The keys in /Nums must rise, and 4 comes after the 3 already there. This relies on the
        // tree being a single node, as write_tagged_pdf makes it.
        tree.getKey("/ParentTree").getKey("/Nums").appendItem(QPDFObjectHandle::newInteger(4));
        tree.getKey("/ParentTree").getKey("/Nums").appendItem(element);
        tree.replaceKey("/ParentTreeNextKey", QPDFObjectHandle::newInteger(5));
    }
    // Two names, so that both forms can stand side by side in one folder.
    const std::string path = (dir / (field ? "dead_link_field.pdf" : "dead_link.pdf")).string();
    QPDFWriter(pdf, path.c_str()).write();
    return path;
}

// What a screen reader finds in a tagged document. `tree`: each structure
// element in reading order as its types from the top ("Document/P"), "@"
// and the output pages (from 1) its own marked content is on, "+obj" when
// it owns an annotation. `faults`: marked content on a page that no element
// reaches, an element that names content its page does not have or a page
// that is not in the document, an element whose /P is not its parent, a
// parent tree entry that does not lead back to the element that owns the
// content, two pages or annotations with one number, an annotation that an
// element owns without a number.
struct Tags
{
    // One line for an element, parents before their children. "Document/P@2,3" is a paragraph with
    // content on pages 2 and 3, "Document/Link@2+obj" a link with content on page 2 and an
    // annotation.
    QStringList tree;
    QStringList faults;
    bool marked = false;
};

Tags tags(const fs::path& path)
{
    // Works in two directions. First it walks down from the structure tree and notes which element
    // owns which content and which annotation; then it goes through the pages and checks that the
    // parent tree leads from there back to the same elements.
    Tags t;
    auto pdf = reopen(path);
    auto pages = QPDFPageDocumentHelper(*pdf).getAllPages();
    std::map<QPDFObjGen, int> number_of;
    for (std::size_t i = 0; i < pages.size(); ++i)
        number_of[pages[i].getObjectHandle().getObjGen()] = int(i + 1);
    // The numbers are searched for in the text of the content, not by running its operators, so
    // each /MCID followed by a number counts as drawn.
    static const QRegularExpression mcid_re(u"/MCID\\s+(\\d+)"_s);
    std::map<int, std::set<long long>> drawn;  // page → the marked content its content holds
    for (std::size_t i = 0; i < pages.size(); ++i) {
        Pl_Buffer buffer("content");
        pages[i].pipeContents(&buffer);
        std::unique_ptr<Buffer> data(buffer.getBuffer());
        const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
        for (const auto& m : mcid_re.globalMatch(text))
            drawn[int(i + 1)].insert(m.captured(1).toLongLong());
    }
    QPDFObjectHandle root = pdf->getRoot().getKey("/StructTreeRoot");
    QPDFObjectHandle mark = pdf->getRoot().getKey("/MarkInfo");
    t.marked = mark.isDictionary() && mark.getKey("/Marked").isBool() && mark.getKey("/Marked").getBoolValue();
    // An untagged document has an empty tree and no faults. A test that wants tags must therefore
    // compare the tree as well, and not the faults alone.
    if (!root.isDictionary())
        return t;
    // Filled by the walk below and read when the pages are checked. The first map is keyed by page
    // and content number, as the number alone repeats on every page.
    std::map<std::pair<int, long long>, QPDFObjGen> owner;
    std::map<QPDFObjGen, QPDFObjGen> object_owner;
    std::set<QPDFObjGen> seen;
    // parent is the element from which this one was reached, above the types on the way to it, and
    // page the page that holds for its content unless it names one itself.
    std::function<void(QPDFObjectHandle, QPDFObjectHandle, QString, int)> walk = [&](QPDFObjectHandle e, QPDFObjectHandle parent,
                                                                                    QString above, int page) {
        // Each element may be reached once. Noting it before its children are visited also ends
        // the walk in a tree that leads back into itself.
        if (!e.isDictionary() || !seen.insert(e.getObjGen()).second) {
            t.faults << u"element listed twice or not a dictionary"_s;
            return;
        }
        const QString type = QString::fromStdString(e.getKey("/S").isName() ? e.getKey("/S").getName().substr(1) : "?");
        const QString here = above.isEmpty() ? type : above + u"/"_s + type;
        if (e.getKey("/P").getObjGen() != parent.getObjGen())
            t.faults << here + u": /P is not its parent"_s;
        if (e.hasKey("/Pg")) {
            // -1 stands for a page that is not in this document's page list. It is kept apart from
            // 0, which means that neither the element nor any above it named a page.
            page = number_of.count(e.getKey("/Pg").getObjGen()) ? number_of[e.getKey("/Pg").getObjGen()] : -1;
            if (page < 0)
                t.faults << here + u": /Pg is not a page"_s;
        }
        std::set<int> on;
        bool has_obj = false;
        std::vector<QPDFObjectHandle> children;
        // Sorts one item of /K: a number is content on the element's page, an MCR is content that
        // may name another page, an OBJR refers to an annotation, and any other dictionary is a
        // child element. Only the first two go on to the checks below.
        auto content = [&](QPDFObjectHandle kid) {
            int pg = page;
            long long mcid = -1;
            if (kid.isInteger()) {
                mcid = kid.getIntValue();
            } else if (kid.isDictionary() && kid.getKey("/Type").isNameAndEquals("/MCR")) {
                if (kid.hasKey("/Pg"))
                    pg = number_of.count(kid.getKey("/Pg").getObjGen()) ? number_of[kid.getKey("/Pg").getObjGen()] : -1;
                mcid = kid.getKey("/MCID").getIntValue();
            } else if (kid.isDictionary() && kid.getKey("/Type").isNameAndEquals("/OBJR")) {
                has_obj = true;
                // An annotation adds no page to the line, so an element that owns nothing else is
                // shown without "@", as "Document/Form+obj".
                object_owner[kid.getKey("/Obj").getObjGen()] = e.getObjGen();
                return;
            } else if (kid.isDictionary()) {
                // Children wait in a list until this element's own line has been added, which
                // keeps the tree in reading order with parents first.
                children.push_back(kid);
                return;
            }
            // Covers both the 0 of an element with no page and the -1 of a page that was left out;
            // neither can be looked up among the drawn content.
            if (pg <= 0) {
                t.faults << here + u": marked content on no page of the document"_s;
                return;
            }
            if (!drawn[pg].count(mcid))
                t.faults << here + u": page %1 has no marked content %2"_s.arg(pg).arg(mcid);
            // emplace keeps the first owner if two elements claim the same content. The comparison
            // with the parent tree further down is made against that one.
            owner.emplace(std::make_pair(pg, mcid), e.getObjGen());
            // A set, so several pieces on one page give its number once, and the pages come out in
            // rising order.
            on.insert(pg);
        };
        QPDFObjectHandle k = e.getKey("/K");
        if (k.isArray())
            for (auto& kid : k.aitems())
                content(kid);
        else if (!k.isNull())
            content(k);
        QStringList numbers;
        for (int pg : on)
            numbers << QString::number(pg);
        t.tree << here + (numbers.isEmpty() ? QString() : u"@"_s + numbers.join(u',')) + (has_obj ? u"+obj"_s : QString());
        // The page is handed down, so a child without /Pg uses that of the nearest element above
        // it that names one.
        for (auto& child : children)
            walk(child, e, here, page);
    };
    QPDFObjectHandle top = root.getKey("/K");
    // The root's /K may be one element or an array of them. The merge rows expect a single
    // Document on top even when several sources each bring their own.
    if (top.isArray())
        for (auto& kid : top.aitems())
            walk(kid, root, {}, 0);
    else if (top.isDictionary())
        walk(top, root, {}, 0);

    QPDFNumberTreeObjectHelper parents(root.getKey("/ParentTree"), *pdf);
    std::set<long long> numbers;
    // Looks up the key that a page or an annotation carries and returns the entry of the parent
    // tree. When the key or the entry is missing it notes the fault and returns null, so that the
    // caller goes on without a second message for the same cause.
    auto number = [&](QPDFObjectHandle dict, const char* key, const QString& what) -> QPDFObjectHandle {
        QPDFObjectHandle n = dict.getKey(key);
        if (!n.isInteger()) {
            t.faults << what + u": no number into the parent tree"_s;
            return QPDFObjectHandle::newNull();
        }
        // Pages and annotations use one set, since their keys come from one series: an annotation
        // with the number of a page is a fault too.
        if (!numbers.insert(n.getIntValue()).second)
            t.faults << what + u": a number another already has"_s;
        QPDFObjectHandle value;
        if (!parents.findObject(n.getIntValue(), value)) {
            t.faults << what + u": its number is not in the parent tree"_s;
            return QPDFObjectHandle::newNull();
        }
        return value;
    };
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const int pg = int(i + 1);
        // Content that is drawn but belongs to no element would not be read out. This is the
        // opposite check to the one in the walk, which finds elements that name content that is
        // not drawn.
        for (long long mcid : drawn[pg])
            if (!owner.count({pg, mcid}))
                t.faults << u"page %1: marked content %2 is in no element"_s.arg(pg).arg(mcid);
        // A page without marked content needs no key into the parent tree, for instance one that
        // came from an untagged file.
        if (drawn[pg].empty())
            continue;
        QPDFObjectHandle entry = number(pages[i].getObjectHandle(), "/StructParents", u"page %1"_s.arg(pg));
        for (long long mcid : drawn[pg]) {
            auto it = owner.find({pg, mcid});
            // These cases have been noted above, as a missing entry or as content without an
            // element, so they are passed over here.
            if (!entry.isArray() || it == owner.end())
                continue;
            // The entry is an array indexed by content number. An array that is too short counts
            // as a fault like a wrong element does, and the length is checked first so that
            // nothing is read past its end.
            if (mcid >= entry.getArrayNItems() || entry.getArrayItem(int(mcid)).getObjGen() != it->second)
                t.faults << u"page %1: the parent tree does not lead marked content %2 back"_s.arg(pg).arg(mcid);
        }
        for (auto& annot : pages[i].getAnnotations()) {
            QPDFObjectHandle a = annot.getObjectHandle();
            auto it = object_owner.find(a.getObjGen());
            if (it == object_owner.end()) {
                // An annotation without an element is in order as long as it has no number. One
                // that kept its number would lead to an element that does not know it.
                if (a.hasKey("/StructParent"))
                    t.faults << u"page %1: an annotation no element owns has a number"_s.arg(pg);
                continue;
            }
            QPDFObjectHandle back = number(a, "/StructParent", u"page %1 annotation"_s.arg(pg));
            if (!back.isNull() && back.getObjGen() != it->second)
                t.faults << u"page %1: the parent tree does not lead an annotation back"_s.arg(pg);
        }
    }
    // The loop over the pages sees only annotations that are on a page. This one starts from the
    // elements and finds those that still own an annotation which was dropped.
    for (auto& [obj, element] : object_owner) {
        bool listed = false;
        for (auto& page : pages)
            for (auto& annot : page.getAnnotations())
                listed = listed || annot.getObjectHandle().getObjGen() == obj;
        if (!listed)
            t.faults << u"an element owns an annotation on no page"_s;
    }
    return t;
}

// The attachments of a written document as "name=contents", in name order.
QStringList attachments(const fs::path& path)
{
    QStringList result;
    auto pdf = reopen(path);
    QPDFEmbeddedFileDocumentHelper files(*pdf);
    // The names are those under which the files are listed in the document, and the map is sorted
    // by them, so "data.txt (2)" comes after "data.txt".
    for (auto& [name, spec] : files.getEmbeddedFiles()) {
        auto data = spec->getEmbeddedFileStream().getStreamData(qpdf_dl_generalized);
        result << QString::fromStdString(name) + u"="_s +
                      QString::fromLatin1(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
    }
    return result;
}

// The document's scripts, opening action, page mode, reading direction
// and metadata, in words: "init:<script>", "open:<script>", "mode:<mode>",
// "direction:<dir>", "xmp:<contents>".
QStringList document_entries(const fs::path& path)
{
    // Entries that are not there are left out without a placeholder. A document with none of them
    // gives an empty list, which a row for an output without scripts compares with.
    QStringList result;
    auto pdf = reopen(path);
    QPDFObjectHandle root = pdf->getRoot();
    if (QPDFObjectHandle names = root.getKey("/Names"); names.isDictionary() && names.hasKey("/JavaScript"))
        for (auto& [name, action] : QPDFNameTreeObjectHelper(names.getKey("/JavaScript"), *pdf))
            result << QString::fromStdString(name + ":" + action.getKey("/JS").getUTF8Value());
    // Only a dictionary is an action. An opening destination, which is an array, adds nothing.
    if (QPDFObjectHandle open = root.getKey("/OpenAction"); open.isDictionary())
        result << QString::fromStdString("open:" + open.getKey("/JS").getUTF8Value());
    if (root.getKey("/PageMode").isName())
        result << QString::fromStdString("mode:" + root.getKey("/PageMode").getName());
    if (QPDFObjectHandle prefs = root.getKey("/ViewerPreferences"); prefs.isDictionary())
        result << QString::fromStdString("direction:" + prefs.getKey("/Direction").getName());
    if (QPDFObjectHandle xmp = root.getKey("/Metadata"); xmp.isStream()) {
        auto data = xmp.getStreamData(qpdf_dl_generalized);
        // Takes the text directly before the closing tag, which write_tagged_pdf fills with its
        // extras. The rest of the metadata is not compared.
        static const QRegularExpression inner(u">([^<]*)</x:xmpmeta>"_s);
        result << u"xmp:"_s + inner.match(QString::fromLatin1(reinterpret_cast<const char*>(data->getBuffer()),
                                                               qsizetype(data->getSize()))).captured(1);
    }
    return result;
}

}  // namespace

class TestPdf : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test knows these three by name: the first runs once before all tests, the other two
    // around each row. Renamed, they would run as tests like the others, and the fixtures and
    // output folder would not be ready.
    void initTestCase();
    void init();
    void cleanup();

    void parse_ranges_data();
    void parse_ranges();
    void ranges_text_data();
    void ranges_text();
    void page_rotations_data();
    void page_rotations();
    void open_data();
    void open();
    void broken_data();
    void broken();
    void recovers_damaged_xref();
    void copies_undecodable_streams();

    void merge_data();
    void merge();
    void merge_failures_write_nothing_data();
    void merge_failures_write_nothing();
    void merge_with_passwords();
    void merge_keeps_object_stream_sizes();
    void pick_data();
    void pick();
    void trim_data();
    void trim();
    void rotate_data();
    void rotate();
    void rotate_checks_angle_first_data();
    void rotate_checks_angle_first();
    void outputs_are_unlocked();
    void never_replaces();
    void write_failure_is_the_systems_error();
    void encrypted_write_failure_is_reported_data();
    void encrypted_write_failure_is_reported();
    void stop_writes_nothing_data();
    void stop_writes_nothing();
    void windowed_source_reads_as_the_file();

    void split_data();
    void split();
    void split_problems_data();
    void split_problems();
    void split_twice_into_one_folder();
    void split_empty_document();
    void split_shared_resources_take_only_their_image();
    void arabic_names();

    void keeps_bookmarks_links_forms_data();
    void keeps_bookmarks_links_forms();
    void signatures_data();
    void signatures();
    void usage_rights_go_with_changes_data();
    void usage_rights_go_with_changes();
    void keeps_whole_forms_data();
    void keeps_whole_forms();
    void refuses_pageless_data();
    void refuses_pageless();
    void keeps_tagged_structure_data();
    void keeps_tagged_structure();
    void keeps_attachments_and_first_scripts_data();
    void keeps_attachments_and_first_scripts();
    void carries_shared_objects_whole_data();
    void carries_shared_objects_whole();

    void arrange_data();
    void arrange();
    void arrange_refuses_data();
    void arrange_refuses();
    void interleave_order_data();
    void interleave_order();

private:
    // Only builds the path. Some tests ask for a name that does not exist, such as missing.pdf, on
    // purpose.
    fs::path fixture(const QString& name) const { return to_path(fixtures.filePath(name)); }
    // Without a name it gives the output folder itself, which tests pass as a target folder or
    // list with files_in. The folder is a new one for each row.
    fs::path out(const QString& name = {}) const
    {
        return name.isEmpty() ? to_path(outputs->path()) : to_path(outputs->filePath(name));
    }

    // Has the same name as the namespace of fixtures.h. Both can be used inside the class, because
    // before :: only namespaces and types are looked up.
    QTemporaryDir fixtures;
    // Held by pointer so that init can replace it. Replacing it deletes the earlier folder with
    // all that the last row wrote.
    std::unique_ptr<QTemporaryDir> outputs;
    // From full path to SHA-256 of each fixture file, set once at the end of initTestCase and
    // compared in cleanup.
    std::map<QString, QByteArray> source_hashes;
};

// Each fixture must be written above the loop at the end, which takes the hashes. One added later
// would make cleanup find more files than it knows and fail each row after that.
void TestPdf::initTestCase()
{
    QVERIFY(fixtures.isValid());
    write_pdf(fixture(u"report.pdf"_s), {.pages = 5});
    write_pdf(fixture(u"a.pdf"_s), {.pages = 3, .prefix = u"A"_s});
    write_rich_pdf(fixture(u"contract.pdf"_s));
    // The same document without its form. The merge row without a form reads it from beside
    // contract.pdf, so both have to stay in one folder.
    write_rich_pdf(fixture(u"links.pdf"_s), false);
    write_tagged_pdf(fixture(u"tagged.pdf"_s));
    write_tagged_pdf(fixture(u"alpha.pdf"_s), "alpha");
    // Not tagged but with attachments and scripts. Its "beta" also brings the second attachment,
    // which shows whether one that clashes with no name is left as it is.
    write_tagged_pdf(fixture(u"beta.pdf"_s), "beta", false);
    write_pdf(fixture(u"b.pdf"_s), {.pages = 2, .prefix = u"B"_s});
    write_pdf(fixture(u"rotated.pdf"_s), {.pages = 3, .rotate = {90, 270, 0}});
    write_pdf(fixture(u"inherited.pdf"_s), {.pages = 2, .inherited_rotate = 90});
    // Values that a damaged file may hold: one below 0, one above 360 and one that is no quarter
    // turn. page_rotations is expected to read them as 270, 90 and 0.
    write_pdf(fixture(u"odd_rotate.pdf"_s), {.pages = 3, .rotate = {-90, 450, 45}});
    write_pdf(fixture(u"zero.pdf"_s), {.pages = 0});
    write_pdf(fixture(u"bad_stream.pdf"_s), {.pages = 2, .bad_stream = true});
    write_pdf(fixture(u"تقرير سنوي.pdf"_s), {.pages = 2});
    write_pdf(fixture(u"مقفل.pdf"_s), {.lock = Lock::aes_256, .user = "user", .owner = "owner"});
    write_pdf(fixture(u"shared.pdf"_s), {.pages = 3, .shared_images = true});
    write_pdf(fixture(u"objstm1.pdf"_s), {.pages = 40, .prefix = u"X"_s, .object_streams = true});
    write_pdf(fixture(u"objstm2.pdf"_s), {.pages = 40, .prefix = u"Y"_s, .object_streams = true});
    // The crop box is 400 wide and 150 high and lies inside a larger media box. A blank page made
    // after it shows which of the two was used.
    write_pdf(fixture(u"wide.pdf"_s), {.pages = 2, .prefix = u"W"_s, .media = "[0 0 500 300]", .crop = "[50 50 450 200]"});
    fixtures::make_signed_pdf(fixtures.filePath(u"signed.pdf"_s));
    write_form_pdf(fixture(u"xfa1.pdf"_s), {.pages = 1, .xfa = true});
    write_form_pdf(fixture(u"xfa2.pdf"_s), {.pages = 2, .xfa = true});
    write_form_pdf(fixture(u"form_en.pdf"_s), {.pages = 2, .lang = "en-US"});
    write_form_pdf(fixture(u"form_he.pdf"_s), {.pages = 1, .lang = "he"});
    write_form_pdf(fixture(u"rights.pdf"_s), {.pages = 2, .rights = true});
    // A catalogue written into the trailer itself, its one page tree node
    // without a count and its page without a type or a size: qpdf makes a
    // page of it, readers find none.
    write_bytes(fixture(u"pageless.pdf"_s), "%PDF-1.4\n1 0 obj\n<</Kids[<</Parent 1 0 R/Contents[2 0 R]>>]/Resources<<>>>>\n"
                                            "endobj\n2 0 obj\n<<>>\nstream\nBT /F1 24 Tf 0 400 Td (Nowhere) Tj ET\n"
                                            "endstream\nendobj\ntrailer<</Root<</Pages 1 0 R>>>>\n");
    const std::pair<QString, Lock> locks[] = {{u"rc4_40"_s, Lock::rc4_40},
                                              {u"rc4_128"_s, Lock::rc4_128},
                                              {u"aes_128"_s, Lock::aes_128},
                                              {u"aes_256"_s, Lock::aes_256}};
    // Two files for each cipher: one that needs a password to open, and one with an empty user
    // password that opens freely although it is encrypted.
    for (const auto& [name, lock] : locks) {
        write_pdf(fixture(name + u".pdf"_s), {.lock = lock, .user = "user", .owner = "owner"});
        write_pdf(fixture(name + u"_open.pdf"_s), {.lock = lock, .user = "", .owner = "owner"});
    }
    // Encrypted although both passwords are empty. It must open like a plain file.
    write_pdf(fixture(u"no_passwords.pdf"_s), {.lock = Lock::aes_128, .user = "", .owner = ""});
    // "été" as the PDFDocEncoding bytes that older RC4 makers stored.
    write_pdf(fixture(u"latin1.pdf"_s), {.lock = Lock::rc4_128, .user = "\xe9t\xe9", .owner = "owner"});
    write_pdf(fixture(u"unicode.pdf"_s), {.lock = Lock::aes_256, .user = "пароль", .owner = "owner"});

    const std::string report = read_bytes(fixture(u"report.pdf"_s));
    write_bytes(fixture(u"garbage.pdf"_s), "This is a plain text file.\nNothing to see.\n");
    write_bytes(fixture(u"zero_bytes.pdf"_s), "");
    // The first third keeps the header but loses the cross-reference table and the trailer, which
    // stand at the end of the file.
    write_bytes(fixture(u"truncated.pdf"_s), report.substr(0, report.size() / 3));
    std::string bad_xref = report;
    const auto at = bad_xref.rfind("startxref");
    // Everything from the last startxref on is replaced by an offset that points near the start of
    // the file, where no table is. The objects themselves are whole, so a reader that searches for
    // them can get all five pages back.
    bad_xref.replace(at, std::string::npos, "startxref\n12\n%%EOF\n");
    write_bytes(fixture(u"bad_xref.pdf"_s), bad_xref);
    // A folder with a PDF's name. It is not a file, so neither the hashes here nor the count in
    // cleanup include it.
    QVERIFY(QDir(fixtures.path()).mkdir(u"folder.pdf"_s));

    // Takes the plain files of the folder as they are once all fixtures exist. cleanup counts
    // hidden files as well, so a temporary file left beside a source makes its count differ.
    QDirIterator it(fixtures.path(), QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        source_hashes[path] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
}

void TestPdf::init()
{
    // A new folder for each row lets tests state the exact list of files and use the same output
    // names without meeting those of another row.
    outputs = std::make_unique<QTemporaryDir>();
    QVERIFY(outputs->isValid());
}

// Sources are only ever read: every fixture is byte-for-byte what it was,
// and nothing new appeared beside them.
void TestPdf::cleanup()
{
    // The count finds files that were added, the hashes below find those that were changed. A file
    // that was removed fails on open.
    QCOMPARE(QDir(fixtures.path()).entryList(QDir::Files | QDir::Hidden).size(), qsizetype(source_hashes.size()));
    for (const auto& [path, hash] : source_hashes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) == hash, qPrintable(path));
    }
}

void TestPdf::parse_ranges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<QString>("problem");  // the "range" detail; null when the text is valid

    // Text counts pages from 1 and results from 0. With ten pages, "all" is 0 to 9.
    const QList<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    QTest::newRow("empty") << QString() << 10 << all << QString();
    QTest::newRow("ALL") << u"ALL"_s << 10 << all << QString();
    QTest::newRow("star with blanks") << u"  *  "_s << 10 << all << QString();
    QTest::newRow("all in arabic") << u" الكل "_s << 10 << all << QString();
    QTest::newRow("all in french") << u"Tout"_s << 10 << all << QString();
    // An open end runs to the last page: "8-" of ten pages is 8, 9 and 10, here 7, 8 and 9.
    QTest::newRow("open end") << u"1-3,5,8-"_s << 10 << QList<int>{0, 1, 2, 4, 7, 8, 9} << QString();
    QTest::newRow("order kept") << u"3,1"_s << 10 << QList<int>{2, 0} << QString();
    // Repeats are kept, because pick_pages writes a page as often as it is listed. Operations that
    // must count a page once have to do so themselves, as the trim rows and "listed twice turns
    // once" expect.
    QTest::newRow("repetition kept") << u"2,2"_s << 10 << QList<int>{1, 1} << QString();
    QTest::newRow("open start") << u"-3"_s << 10 << QList<int>{0, 1, 2} << QString();
    // Open at both ends, so it means the whole document.
    QTest::newRow("dash alone") << u"-"_s << 10 << all << QString();
    QTest::newRow("blanks and arabic comma") << u"1 - 3 \u060C 5"_s << 10 << QList<int>{0, 1, 2, 4} << QString();
    QTest::newRow("arabic-indic digits") << u"\u0662-\u0664"_s << 10 << QList<int>{1, 2, 3} << QString();
    QTest::newRow("tab around a number") << u"2\t-\t3"_s << 10 << QList<int>{1, 2} << QString();
    QTest::newRow("signed") << u"+2-+3"_s << 10 << QList<int>{1, 2} << QString();
    QTest::newRow("zero") << u"0"_s << 10 << QList<int>{} << u"0"_s;
    // A range that begins inside the document and ends outside is refused as a whole. It is not
    // cut down to the pages that exist, and the detail is the range as typed.
    QTest::newRow("past the end") << u"5-11"_s << 10 << QList<int>{} << u"5-11"_s;
    QTest::newRow("backwards") << u"4-2"_s << 10 << QList<int>{} << u"4-2"_s;
    QTest::newRow("two dashes") << u"1-2-3"_s << 10 << QList<int>{} << u"1-2-3"_s;
    QTest::newRow("letter") << u"a"_s << 10 << QList<int>{} << u"a"_s;
    QTest::newRow("commas only") << u",,,"_s << 10 << QList<int>{} << u",,,"_s;
    // The detail is the one piece that could not be read, without its blanks and in lower case,
    // and not the whole text.
    QTest::newRow("lower-cased detail") << u"  1,X "_s << 10 << QList<int>{} << u"x"_s;
    QTest::newRow("negative end") << u"3--1"_s << 10 << QList<int>{} << u"3--1"_s;
    // More digits than any integer type holds. It must be refused like a page past the end, and
    // not turn into some small number that happens to fit.
    QTest::newRow("huge number") << u"99999999999999999999999"_s << 10 << QList<int>{}
                                 << u"99999999999999999999999"_s;
    QTest::newRow("sign alone") << u"+"_s << 10 << QList<int>{} << u"+"_s;
    // Empty text asks for all pages, and all of none is an empty list and no problem. A page
    // number in the same document is refused in the row below.
    QTest::newRow("zero pages, empty text") << u""_s << 0 << QList<int>{} << QString();
    QTest::newRow("zero pages, a page") << u"1"_s << 0 << QList<int>{} << u"1"_s;
}

void TestPdf::parse_ranges()
{
    QFETCH(QString, text);
    QFETCH(int, n);
    QFETCH(QList<int>, pages);
    QFETCH(QString, problem);
    // A null problem marks a row whose text is valid. Each way out checks it, so a valid text that
    // throws fails as surely as a bad one that is accepted.
    try {
        const std::vector<int> got = tovalin::core::parse_ranges(text, n);
        QVERIFY2(problem.isNull(), "expected a range problem");
        QCOMPARE(QList<int>(got.begin(), got.end()), pages);
    } catch (const PdfProblem& e) {
        QVERIFY2(!problem.isNull(), e.what());
        QCOMPARE(QString::fromLatin1(tovalin::core::name(e.code)), u"range"_s);
        QCOMPARE(e.detail, problem);
    }
}

void TestPdf::ranges_text_data()
{
    QTest::addColumn<QList<int>>("pages");  // 0-based
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QList<int>{} << QChar(u',') << u""_s;
    QTest::newRow("one page") << QList<int>{6} << QChar(u',') << u"7"_s;
    QTest::newRow("run and a page") << QList<int>{0, 1, 2, 6} << QChar(u',') << u"1-3,7"_s;
    QTest::newRow("two pages are a run") << QList<int>{3, 4} << QChar(u',') << u"4-5"_s;
    // The pages are put in order and repeats are dropped: 7, 1, 3, 2, 7 becomes 1-3,7.
    QTest::newRow("any order, repeats") << QList<int>{6, 0, 2, 1, 6} << QChar(u',') << u"1-3,7"_s;
    QTest::newRow("groups") << QList<int>{0, 1, 4, 9, 10} << QChar(u';') << u"1-2;5;10-11"_s;
}

// The shortest text, which names the same pages when read back.
void TestPdf::ranges_text()
{
    QFETCH(QList<int>, pages);
    QFETCH(QChar, separator);
    QFETCH(QString, text);
    QCOMPARE(tovalin::core::ranges_text(std::vector<int>(pages.begin(), pages.end()), separator), text);
    // An empty list has no text to read back, and parse_ranges takes empty text as all pages.
    if (pages.isEmpty())
        return;
    std::vector<int> back;
    // Each run comes back as a group of its own, whether the separator is a comma or a semicolon.
    // The groups are joined again to be compared with the pages.
    for (const std::vector<int>& group : split_groups(u"ranges"_s, text, 1, 20))
        back.insert(back.end(), group.begin(), group.end());
    // The text has lost the order and the repeats, so the row's pages are brought to the same form
    // first. This changes the fetched copy only.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    QCOMPARE(QList<int>(back.begin(), back.end()), pages);
}

void TestPdf::page_rotations_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<int>>("degrees");
    QTest::addColumn<QString>("problem");
    QTest::newRow("own rotations") << u"rotated.pdf"_s << QList<int>{90, 270, 0} << QString();
    QTest::newRow("inherited from the tree") << u"inherited.pdf"_s << QList<int>{90, 90} << QString();
    QTest::newRow("odd values normalised") << u"odd_rotate.pdf"_s << QList<int>{270, 90, 0} << QString();
    // The page tree lists itself among its kids. Reading it must end with the "broken" problem and
    // not run on.
    QTest::newRow("page tree loops") << u"loop.pdf"_s << QList<int>{} << u"broken"_s;
    QTest::newRow("not a pdf") << u"text.pdf"_s << QList<int>{} << u"broken"_s;
}

void TestPdf::page_rotations()
{
    QFETCH(QString, file);
    QFETCH(QList<int>, degrees);
    QFETCH(QString, problem);
    fs::path path = fixture(file);
    // These two files are needed here alone and are written to the output folder; among the
    // fixtures they would be files that cleanup does not know.
    if (file == u"loop.pdf" || file == u"text.pdf") {
        path = out(file);
        std::ofstream(path, std::ios::binary)
            << (file == u"text.pdf" ? "hello, this is text\n"
                                    : "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                      "2 0 obj << /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >> endobj\n"
                                      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >> endobj\n"
                                      "trailer << /Root 1 0 R >>\n%%EOF\n");
    }
    try {
        const std::vector<int> got = tovalin::core::page_rotations(path);
        QVERIFY2(problem.isNull(), "expected a problem");
        QCOMPARE(QList<int>(got.begin(), got.end()), degrees);
    } catch (const PdfProblem& e) {
        QVERIFY2(!problem.isNull(), e.what());
        QCOMPARE(QString::fromLatin1(tovalin::core::name(e.code)), problem);
        // The detail begins with the file's name without its folder, followed by the reason.
        QVERIFY(e.detail.startsWith(file + u": "_s));
    }
}

void TestPdf::open_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("opens");  // otherwise a "password" problem naming the file

    QTest::newRow("plain") << u"a.pdf"_s << QString() << true;
    QTest::newRow("plain, password ignored") << u"a.pdf"_s << u"anything"_s << true;
    // Seven rows for each of the four ciphers: user, owner, missing and wrong password for the
    // locked file, and three for the one with an empty user password.
    for (const QString lock : {u"rc4_40"_s, u"rc4_128"_s, u"aes_128"_s, u"aes_256"_s}) {
        const QString file = lock + u".pdf"_s;
        const QByteArray name = lock.toUtf8();
        QTest::addRow("%s user", name.constData()) << file << u"user"_s << true;
        QTest::addRow("%s owner", name.constData()) << file << u"owner"_s << true;
        QTest::addRow("%s none", name.constData()) << file << QString() << false;
        QTest::addRow("%s wrong", name.constData()) << file << u"nope"_s << false;
        const QString open = lock + u"_open.pdf"_s;
        QTest::addRow("%s empty user, none typed", name.constData()) << open << QString() << true;
        QTest::addRow("%s empty user, owner typed", name.constData()) << open << u"owner"_s << true;
        // One password may be given for several files: a file that needs
        // none opens whatever it is.
        QTest::addRow("%s empty user, wrong typed", name.constData()) << open << u"nope"_s << true;
    }
    QTest::newRow("no passwords at all") << u"no_passwords.pdf"_s << QString() << true;
    // The password is typed as Unicode, while the file was made with one byte for each letter. As
    // UTF-8 the same word has five bytes, so trying only that form would not open it.
    QTest::newRow("latin-1 password typed") << u"latin1.pdf"_s << u"été"_s << true;
    // Revision 6 defines its passwords as UTF-8, so letters outside Latin-1 work there.
    QTest::newRow("utf-8 aes-256 password") << u"unicode.pdf"_s << u"пароль"_s << true;
}

void TestPdf::open()
{
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(bool, opens);
    try {
        // When the file must not open, page_count throws and the line after is never reached. If
        // it opens all the same, the message there says so.
        QCOMPARE(page_count(fixture(file), password), 3);
        QVERIFY2(opens, "opened without the right password");
    } catch (const PdfProblem& e) {
        QVERIFY2(!opens, e.what());
        QCOMPARE(QString::fromLatin1(tovalin::core::name(e.code)), u"password"_s);
        QCOMPARE(e.detail, file);
        // A typed password that fails is told from a missing one.
        QCOMPARE(e.wrong_password, !password.isEmpty());
    }
}

void TestPdf::broken_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("text named .pdf") << u"garbage.pdf"_s;
    QTest::newRow("zero bytes") << u"zero_bytes.pdf"_s;
    QTest::newRow("folder") << u"folder.pdf"_s;
}

void TestPdf::broken()
{
    QFETCH(QString, file);
    // A missing file is not a damaged one.
    try {
        // Expects a FileProblem with the code "unreadable", another type than the PdfProblem for
        // damage. A PdfProblem here would leave the test uncaught and fail it.
        page_count(fixture(u"missing.pdf"_s));
        QFAIL("opened");
    } catch (const tovalin::core::FileProblem& e) {
        QCOMPARE(QString::fromLatin1(tovalin::core::name(e.code)), u"unreadable"_s);
        QCOMPARE(e.name, u"missing.pdf"_s);
    }
    try {
        page_count(fixture(file));
        QFAIL("opened");
    } catch (const PdfProblem& e) {
        QCOMPARE(QString::fromLatin1(tovalin::core::name(e.code)), u"broken"_s);
        QVERIFY2(e.detail.startsWith(file + u": "_s), e.what());
        // The 2 is for the colon and the blank after the name, so something must follow them.
        QVERIFY2(e.detail.size() > file.size() + 2, "no reason given");
    }
    // A file cut short is recovered as far as it goes or reported broken,
    // never anything else.
    try {
        // How much qpdf recovers from the first third is left open. The page count must not exceed
        // the five of the whole document, and a refusal must carry the code "broken".
        QVERIFY(page_count(fixture(u"truncated.pdf"_s)) <= 5);
    } catch (const PdfProblem& e) {
        QCOMPARE(QString::fromLatin1(tovalin::core::name(e.code)), u"broken"_s);
    }
}

// Data that cannot be decoded is copied as it is (qpdf warns and moves on),
// so the other pages come out intact.
void TestPdf::copies_undecodable_streams()
{
    // The damaged page is asked for last, so its place in the output also shows that the order was
    // kept.
    const fs::path written = pick_pages(fixture(u"bad_stream.pdf"_s), u"2,1"_s, out(u"x.pdf"_s));
    auto pdf = reopen(written);
    auto pages = QPDFPageDocumentHelper(*pdf).getAllPages();
    QCOMPARE(pages.size(), std::size_t(2));
    QCOMPARE(markers(written), (QStringList{u"P2"_s, u"?"_s}));
    // Raw data is what stands in the file before any filter is undone. It must be the source's
    // bytes; an attempt to decode and compress them again would have changed or emptied them.
    auto raw = pages[1].getObjectHandle().getKey("/Contents").getRawStreamData();
    QCOMPARE(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()),
             std::string("this is not deflated"));
}

void TestPdf::recovers_damaged_xref()
{
    QCOMPARE(page_count(fixture(u"bad_xref.pdf"_s)), 5);
    // The pages are written from the repaired document, in the order asked for. The output gets a
    // cross-reference table of its own, which the last check of this test confirms.
    const fs::path written = pick_pages(fixture(u"bad_xref.pdf"_s), u"5,1"_s, out(u"x.pdf"_s));
    QCOMPARE(markers(written), (QStringList{u"P5"_s, u"P1"_s}));
    // The interface says that the file was repaired, and only of it.
    const MarkedSources marked = marked_sources({fixture(u"report.pdf"_s), fixture(u"bad_xref.pdf"_s)});
    QCOMPARE(marked.repaired, std::vector<fs::path>{fixture(u"bad_xref.pdf"_s)});
    QVERIFY(!source_marks(written).repaired);
}

void TestPdf::merge_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("pages");
    QTest::newRow("one file") << QStringList{u"a.pdf"_s} << numbered(u"A"_s, 1, 3);
    QTest::newRow("same file twice") << QStringList{u"a.pdf"_s, u"a.pdf"_s}
                                     << numbered(u"A"_s, 1, 3) + numbered(u"A"_s, 1, 3);
    QTest::newRow("list order") << QStringList{u"b.pdf"_s, u"a.pdf"_s, u"b.pdf"_s}
                                << numbered(u"B"_s, 1, 2) + numbered(u"A"_s, 1, 3) + numbered(u"B"_s, 1, 2);
    // A document without pages adds none and is no error when another source has some.
    QTest::newRow("empty document") << QStringList{u"zero.pdf"_s, u"b.pdf"_s} << numbered(u"B"_s, 1, 2);
}

void TestPdf::merge()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, pages);
    std::vector<fs::path> paths;
    for (const QString& f : files)
        paths.push_back(fixture(f));
    QList<QPair<int, int>> reports;
    // Progress counts whole files: for three files the reports are 1 of 3, 2 of 3 and 3 of 3, each
    // exactly once and in order.
    const fs::path written = tovalin::core::merge(paths, out(u"merged.pdf"_s), {},
                                                  [&](int done, int total) { reports.append({done, total}); });
    QCOMPARE(written, out(u"merged.pdf"_s));
    QCOMPARE(markers(written), pages);
    QList<QPair<int, int>> expected;
    for (int i = 1; i <= files.size(); ++i)
        expected.append({i, int(files.size())});
    QCOMPARE(reports, expected);
}

void TestPdf::merge_failures_write_nothing_data()
{
    QTest::addColumn<QStringList>("sources");      // fixture names
    QTest::addColumn<QString>("first_password");  // given for the first source only
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("detail");
    QTest::newRow("nothing to merge") << QStringList{} << QString() << u"empty"_s << QString();
    // The right password is given, but for a.pdf, which needs none. It must not be tried on the
    // locked file, so the problem names that one and the third file does not matter.
    QTest::newRow("a locked file") << QStringList{u"a.pdf"_s, u"aes_256.pdf"_s, u"b.pdf"_s} << u"user"_s
                                   << u"password"_s << u"aes_256.pdf"_s;
}

void TestPdf::merge_failures_write_nothing()
{
    QFETCH(QStringList, sources);
    QFETCH(QString, first_password);
    QFETCH(QString, code);
    QFETCH(QString, detail);
    std::vector<fs::path> paths;
    for (const QString& name : sources)
        paths.push_back(fixture(name));
    std::map<fs::path, QString> passwords;
    // The check keeps the row without sources from taking the front of an empty list.
    if (!paths.empty())
        passwords[paths.front()] = first_password;
    try {
        tovalin::core::merge(paths, out(u"m.pdf"_s), passwords);
        QFAIL("merged anyway");
    } catch (const PdfProblem& e) {
        QCOMPARE(QString::fromLatin1(tovalin::core::name(e.code)), code);
        QCOMPARE(e.detail, detail);
    }
    // a.pdf has been read by the time the locked file is refused. Neither a partial output nor a
    // temporary file may be left.
    QCOMPARE(files_in(out()), QStringList{});
}

void TestPdf::merge_with_passwords()
{
    // The third file has no entry in the map of passwords and opens all the same, because its user
    // password is empty.
    const fs::path written = tovalin::core::merge(
        {fixture(u"rc4_40.pdf"_s), fixture(u"aes_256.pdf"_s), fixture(u"aes_128_open.pdf"_s)}, out(u"m.pdf"_s),
        {{fixture(u"rc4_40.pdf"_s), u"owner"_s}, {fixture(u"aes_256.pdf"_s), u"user"_s}});
    QCOMPARE(markers(written), numbered(u"P"_s, 1, 3) + numbered(u"P"_s, 1, 3) + numbered(u"P"_s, 1, 3));

    // One password for every file: the files protected only against
    // changes open without it, and the output kept protected takes the
    // password of the file that needed it.
    const std::vector<fs::path> mixed{fixture(u"aes_128_open.pdf"_s), fixture(u"aes_256.pdf"_s), fixture(u"rc4_40_open.pdf"_s)};
    std::map<fs::path, QString> same;
    for (const fs::path& f : mixed)
        same[f] = u"user"_s;
    // The true at the end asks to keep the protection. Without it the output is open, as in
    // outputs_are_unlocked.
    const fs::path kept = tovalin::core::merge(mixed, out(u"kept.pdf"_s), same, {}, true);
    QPDF without;
    without.setSuppressWarnings(true);
    // The output must not open without a password. If it did, the protection of aes_256.pdf would
    // have been lost in the merge.
    QVERIFY_THROWS_EXCEPTION(QPDFExc, without.processFile(kept.string().c_str()));
    QPDF with;
    with.processFile(kept.string().c_str(), "user");
    QCOMPARE(int(with.getAllPages().size()), 9);
    // A file that needs its password still refuses a wrong one.
    for (auto& [f, pw] : same)
        pw = u"wrong"_s;
    try {
        tovalin::core::merge(mixed, out(u"wrong.pdf"_s), same);
        QFAIL("a wrong password was taken");
    } catch (const PdfProblem& p) {
        // The first and the third file open in spite of the wrong password, so the problem must
        // name the second, the only one that really needs it.
        QCOMPARE(QString::fromLatin1(tovalin::core::name(p.code)), u"password"_s);
        QVERIFY(p.wrong_password);
        QCOMPARE(p.detail, u"aes_256.pdf"_s);
    }
}

void TestPdf::merge_keeps_object_stream_sizes()
{
    const fs::path a = fixture(u"objstm1.pdf"_s);
    const fs::path b = fixture(u"objstm2.pdf"_s);
    const fs::path written = tovalin::core::merge({a, b}, out(u"m.pdf"_s));
    QCOMPARE(markers(written).size(), 80);
    const auto inputs = fs::file_size(a) + fs::file_size(b);
    // The sources pack their small objects into compressed streams. A merge that wrote each of
    // them out in plain form would grow well beyond its inputs; a tenth more is allowed.
    QVERIFY2(fs::file_size(written) <= inputs * 11 / 10,
             qPrintable(u"%1 bytes from %2"_s.arg(fs::file_size(written)).arg(inputs)));
}

void TestPdf::pick_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QStringList>("pages");
    QTest::newRow("order kept") << u"3,1"_s << QStringList{u"P3"_s, u"P1"_s};
    QTest::newRow("page twice") << u"2,2"_s << QStringList{u"P2"_s, u"P2"_s};
    // "-2" is pages 1 and 2, "1-" is pages 1 to 5. Pages that are in both are written twice, seven
    // pages in all.
    QTest::newRow("overlapping ranges") << u"-2,1-"_s << numbered(u"P"_s, 1, 2) + numbered(u"P"_s, 1, 5);
}

void TestPdf::pick()
{
    QFETCH(QString, spec);
    QFETCH(QStringList, pages);
    const fs::path written = pick_pages(fixture(u"report.pdf"_s), spec, out(u"picked.pdf"_s));
    QCOMPARE(markers(written), pages);
    // A page listed twice is written as two page objects: one object listed
    // twice in the page tree is a damaged file that readers must repair.
    auto pdf = reopen(written);
    std::set<QPDFObjGen> kids;
    // Reads /Kids directly. qpdf's own page list gives a page that is listed twice a copy of its
    // own, so going through it would hide the very fault this looks for.
    for (auto& kid : pdf->getRoot().getKey("/Pages").getKey("/Kids").aitems())
        kids.insert(kid.getObjGen());
    QCOMPARE(qsizetype(kids.size()), pages.size());
}

void TestPdf::trim_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QStringList>("pages");  // empty: "cannot delete every page"
    QTest::newRow("duplicates count once") << u"2,2"_s << QStringList{u"P1"_s, u"P3"_s, u"P4"_s, u"P5"_s};
    QTest::newRow("first and last") << u"1,5"_s << QStringList{u"P2"_s, u"P3"_s, u"P4"_s};
    QTest::newRow("all") << u"all"_s << QStringList{};
    QTest::newRow("every page listed") << u"1-5"_s << QStringList{};
    // The ranges overlap and name seven pages, but together they are the five of the document.
    // What counts is whether a page is left, and not how many were listed.
    QTest::newRow("every page, repeated") << u"1-3,3-5,2"_s << QStringList{};
}

void TestPdf::trim()
{
    QFETCH(QString, spec);
    QFETCH(QStringList, pages);
    try {
        const fs::path written = delete_pages(fixture(u"report.pdf"_s), spec, out(u"trimmed.pdf"_s));
        QCOMPARE(markers(written), pages);
    } catch (const PdfProblem& e) {
        // A row without pages expects the problem. For the others any PdfProblem is a failure, and
        // its text is shown.
        QVERIFY2(pages.isEmpty(), e.what());
        QCOMPARE(QString::fromLatin1(tovalin::core::name(e.code)), u"empty"_s);
        QCOMPARE(e.detail, u"cannot delete every page"_s);
        QCOMPARE(files_in(out()), QStringList{});
    }
}

void TestPdf::rotate_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("angle");
    QTest::addColumn<QList<int>>("after");

    // rotated.pdf: 90, 270, 0; inherited.pdf: 90, 90 from the page tree.
    QTest::newRow("90 on 90 ends at 180") << u"rotated.pdf"_s << u"1"_s << 90 << QList<int>{180, 270, 0};
    // 270 and 90 make 360, which is written as 0. The other two pages keep what they had.
    QTest::newRow("wraps to 0") << u"rotated.pdf"_s << u"2"_s << 90 << QList<int>{90, 0, 0};
    QTest::newRow("counter-clockwise") << u"rotated.pdf"_s << u"3"_s << -90 << QList<int>{90, 270, 270};
    // 900 degrees are two full turns and 180, so 90, 270 and 0 become 270, 90 and 180.
    QTest::newRow("large angle") << u"rotated.pdf"_s << u"all"_s << 720 + 180 << QList<int>{270, 90, 180};
    // -450 is one full turn back and another 90: page 1 goes from 90 to 0 and page 3 from 0 to
    // 270. Page 2 is not listed and stays at 270.
    QTest::newRow("large negative") << u"rotated.pdf"_s << u"1,3"_s << -450 << QList<int>{0, 270, 270};
    QTest::newRow("listed twice turns once") << u"rotated.pdf"_s << u"3,3"_s << 90 << QList<int>{90, 270, 90};
    // An empty spec means all pages, so this also shows that turning by nothing still writes a
    // document.
    QTest::newRow("zero") << u"rotated.pdf"_s << u""_s << 0 << QList<int>{90, 270, 0};
    // Page 1 takes 90 from the tree and must get 180 of its own. Page 2 still reads 90: changing
    // the value on the tree would have turned it as well.
    QTest::newRow("inherited rotation") << u"inherited.pdf"_s << u"1"_s << 90 << QList<int>{180, 90};
    // Damaged files: -90, 450 and 45 read as 270, 90 and 0.
    QTest::newRow("odd rotations normalised") << u"odd_rotate.pdf"_s << u"all"_s << 90 << QList<int>{0, 180, 90};
}

void TestPdf::rotate()
{
    QFETCH(QString, file);
    QFETCH(QString, spec);
    QFETCH(int, angle);
    QFETCH(QList<int>, after);
    const fs::path written = rotate_pages(fixture(file), spec, angle, out(u"turned.pdf"_s));
    // The rotation is compared as the file holds it, so the operation itself must bring it into 0
    // to 270.
    QCOMPARE(rotations(written), after);
    QCOMPARE(markers(written).size(), after.size());
}

void TestPdf::rotate_checks_angle_first_data()
{
    QTest::addColumn<QString>("source");  // a fixture name
    QTest::newRow("a document") << u"report.pdf"_s;
    // The source does not even exist: the angle is refused before opening.
    QTest::newRow("no such file") << u"missing.pdf"_s;
}

void TestPdf::rotate_checks_angle_first()
{
    QFETCH(QString, source);
    try {
        rotate_pages(fixture(source), u"1"_s, 45, out(u"turned.pdf"_s));
        QFAIL("turned by 45");
    } catch (const PdfProblem& e) {
        // This clause stands first, so a PdfProblem fails the test and is not taken for the plain
        // error that is expected. For the missing file it would mean that opening came before the
        // check of the angle.
        QFAIL(e.what());
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), u"angle must be a multiple of 90"_s);
    }
    QCOMPARE(files_in(out()), QStringList{});
}

void TestPdf::outputs_are_unlocked()
{
    // One file is opened with its user password and the other with its owner password. With
    // either, the output has no encryption unless it is asked for.
    const fs::path a = pick_pages(fixture(u"aes_256.pdf"_s), u"2"_s, out(u"p.pdf"_s), u"user"_s);
    const fs::path b = rotate_pages(fixture(u"rc4_128.pdf"_s), u"1"_s, 90, out(u"r.pdf"_s), u"owner"_s);
    QVERIFY(!reopen(a)->isEncrypted());
    QVERIFY(!reopen(b)->isEncrypted());
    QCOMPARE(markers(a), QStringList{u"P2"_s});
    QCOMPARE(rotations(b), (QList<int>{90, 0, 0}));
}

void TestPdf::never_replaces()
{
    write_bytes(out(u"picked.pdf"_s), "mine");
    const fs::path written = pick_pages(fixture(u"report.pdf"_s), u"1"_s, out(u"picked.pdf"_s));
    // The operation returns the path that it really used, which may differ from the one asked for.
    // Callers have to go on with the returned one.
    QCOMPARE(written, out(u"picked (1).pdf"_s));
    QCOMPARE(read_bytes(out(u"picked.pdf"_s)), std::string("mine"));
    // In order of names the blank comes before the dot, so the numbered file is first.
    QCOMPARE(files_in(out()), (QStringList{u"picked (1).pdf"_s, u"picked.pdf"_s}));
}

void TestPdf::write_failure_is_the_systems_error()
{
    // A file takes the name of the folder that the output needs. The folder cannot be made, and
    // the error must be that of the system and not a problem with the document.
    write_bytes(out(u"blocker"_s), "a file where a folder should be");
    try {
        tovalin::core::merge({fixture(u"a.pdf"_s)}, out(u"blocker/merged.pdf"_s));
        QFAIL("wrote below a file");
    } catch (const PdfProblem& e) {
        QFAIL(e.what());
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromLocal8Bit(e.what()).contains(u"blocker"_s), e.what());
    }
    QCOMPARE(files_in(out()), QStringList{u"blocker"_s});
}

void TestPdf::encrypted_write_failure_is_reported_data()
{
    QTest::addColumn<QString>("into");  // where the output goes
    QTest::addColumn<bool>("stop");     // whether a stop is asked from the start
#ifdef Q_OS_LINUX
    // Every write to /dev/full fails for lack of space, in the middle of an
    // encrypted stream.
    QTest::newRow("disk full") << u"/dev/full"_s << false;
#endif
    // The other way to break off a write: the target could be written, but a stop has been asked
    // for before the first byte.
    QTest::newRow("stopped") << QString() << true;
}

// A write that fails, or a stop, inside an encrypted output ends the write
// with that failure: qpdf's pipelines finish in their destructors while it
// unwinds, and must not meet a second failure there.
void TestPdf::encrypted_write_failure_is_reported()
{
    QFETCH(QString, into);
    QFETCH(bool, stop);
    const fs::path source = out(u"noise.pdf"_s);
    // Written to the output folder, as cleanup knows nothing of it. Four random images make about
    // 300 kB of stream data, enough for a failure to fall inside a stream.
    write_pdf(source, {.pages = 4, .shared_images = true});
    QPDF pdf;
    pdf.processFile(source.string().c_str());
    QPDFWriter w(pdf);
    // Revision 6 puts an AES stage into the writer's pipelines, and that is where the second
    // failure could arise. Without encryption this test would not reach the case.
    w.setR6EncryptionParameters("pw", "pw", true, true, true, true, true, true, qpdf_r3p_full, true);
    w.setCompressStreams(false);
    // The flag must outlive progress, which is given its address. It does not change during the
    // test: it is set from the start or not at all.
    std::atomic<bool> asked{stop};
    const Progress progress([](int, int) {}, &asked);
    const fs::path target = into.isEmpty() ? out(u"out.pdf"_s) : to_path(into);
    try {
        write_checked(w, target, &progress);
        // Reached only when nothing was thrown. Each row has one exception that it accepts, and
        // the checks in the two clauses keep one row from passing with the other's.
        QFAIL("the write succeeded");
    } catch (const Stopped&) {
        QVERIFY(stop);
    } catch (const FileProblem& e) {
        QVERIFY(!stop);
        QCOMPARE(QString::fromLatin1(tovalin::core::name(e.code)), u"disk_full"_s);
    }
}

void TestPdf::stop_writes_nothing_data()
{
    QTest::addColumn<QString>("operation");
    // Each name selects a branch in stop_writes_nothing, where "arrange" is the last else. A new
    // name needs a branch of its own, or it would run arrange again.
    for (const char* op : {"extract", "delete", "rotate", "split", "merge", "arrange"})
        QTest::newRow(op) << QString::fromLatin1(op);
}

// Asked to stop, every page operation returns without writing anything,
// whether the stop comes while the source is read or later.
void TestPdf::stop_writes_nothing()
{
    QFETCH(QString, operation);
    const fs::path src = fixture(u"objstm1.pdf"_s);
    // The folder does not exist when the operation starts. It may have been made or not by the
    // time of the stop, and the last check accepts both as long as nothing is in it.
    const fs::path folder = out(u"stopped"_s);
    const fs::path target = folder / "out.pdf";
    const std::atomic<bool> stop{true};
    // The report function does nothing; only the stop flag matters here. The flag is set before
    // the first page is read.
    const Progress progress(Progress::Report([](int, int, int) {}), &stop);
    // A stop is not an error: no exception is thrown, and the result is an empty path, or an empty
    // list from split.
    bool nothing = false;
    if (operation == u"extract"_s)
        nothing = pick_pages(src, u"1-3"_s, target, {}, false, progress).empty();
    else if (operation == u"delete"_s)
        nothing = delete_pages(src, u"1"_s, target, {}, false, progress).empty();
    else if (operation == u"rotate"_s)
        nothing = rotate_pages(src, u"1"_s, 90, target, {}, false, progress).empty();
    else if (operation == u"split"_s)
        nothing = tovalin::core::split(src, folder, u"each"_s, QString(), 1, QString(), progress).empty();
    else if (operation == u"merge"_s)
        nothing = tovalin::core::merge({src, src}, target, std::map<fs::path, QString>{}, progress).empty();
    else
        nothing = tovalin::core::arrange({src}, {{0, 0, 0}, {0, 1, 0}}, target, std::map<fs::path, QString>{}, progress).empty();
    QVERIFY(nothing);
    QVERIFY(!fs::exists(folder) || fs::is_empty(folder));
}

// Documents are read through a window of their file: every read, seek and
// search for a line's end gives what qpdf's own file source gives, across
// the window's edges, past the end and in reads longer than the window.
void TestPdf::windowed_source_reads_as_the_file()
{
    // A fixed seed gives the same bytes and steps in each run, so a step number in a failure
    // message can be found again.
    QRandomGenerator random(42);
    QByteArray bytes;
    for (int i = 0; i < 100000; ++i) {
        // One byte in twenty is a line end on average, either \r or \n, so both also occur next to
        // each other in either order.
        const quint32 r = random.bounded(40);
        bytes += r == 0 ? '\r' : r == 1 ? '\n' : char('a' + r % 26);
    }
    const fs::path file = out(u"bytes.bin"_s);
    write_bytes(file, bytes.toStdString());
    const std::string name = file.string();
    // qpdf's own source is the reference. Both objects are put through the same calls and must
    // stay at the same position, so a difference shows in the step that causes it.
    FileInputSource plain(name.c_str());
    tovalin::core::WindowedFileSource windowed(name);
    // Longer than any read below, which asks for 69,999 bytes at most.
    std::vector<char> a(70000);
    std::vector<char> b(70000);
    for (int step = 0; step < 20000; ++step) {
        const QByteArray where = "step " + QByteArray::number(step);
        switch (random.bounded(5)) {
        case 0: {
            // Up to 99 bytes past the end, as seeking there is allowed and a read from there must
            // give nothing.
            const qint64 to = random.bounded(qint64(bytes.size()) + 100);
            plain.seek(to, SEEK_SET);
            windowed.seek(to, SEEK_SET);
            break;
        }
        case 1: {
            const qint64 by = random.bounded(200) - 100;
            // A relative seek from near the start could go below 0, which has no defined result to
            // compare, so such steps are left out.
            if (plain.tell() + by >= 0) {
                plain.seek(by, SEEK_CUR);
                windowed.seek(by, SEEK_CUR);
            }
            break;
        }
        case 2: {
            // Mostly short reads, as a parser makes; now and then a stream's.
            const size_t n = random.bounded(10) == 0 ? random.bounded(70000) : random.bounded(300);
            // At the end of the file fewer bytes come than were asked for. The number must agree,
            // and only that many bytes are compared, as the rest of the buffers is left from
            // earlier steps.
            const size_t got = plain.read(a.data(), n);
            QCOMPARE(windowed.read(b.data(), n), got);
            QVERIFY2(std::equal(a.begin(), a.begin() + std::ptrdiff_t(got), b.begin()), where.constData());
            // qpdf uses the offset of the last read in its messages and when it locates objects,
            // so it has to agree as well.
            QCOMPARE(windowed.getLastOffset(), plain.getLastOffset());
            break;
        }
        case 3:
            QCOMPARE(windowed.findAndSkipNextEOL(), plain.findAndSkipNextEOL());
            break;
        default: {
            // A character read, then put back, as the tokenizer does.
            char c = 0;
            const size_t got = plain.read(&c, 1);
            QCOMPARE(windowed.read(&c, 1), got);
            // At the end of the file nothing was read, so there is nothing to put back.
            if (got == 1) {
                plain.unreadCh(c);
                windowed.unreadCh(c);
            }
        }
        }
        // Checked after every kind of step: a wrong position would otherwise show only at some
        // later read.
        QVERIFY2(windowed.tell() == plain.tell(), where.constData());
    }
}

void TestPdf::split_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("every");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QList<QStringList>>("pages");

    const auto p = [](int i) { return u"P"_s + QString::number(i); };
    QTest::newRow("each") << u"each"_s << QString() << 1
                          << QStringList{u"report_1.pdf"_s, u"report_2.pdf"_s, u"report_3.pdf"_s, u"report_4.pdf"_s,
                                         u"report_5.pdf"_s}
                          << QList<QStringList>{{p(1)}, {p(2)}, {p(3)}, {p(4)}, {p(5)}};
    // Five pages in twos leave one over. The last file holds what remains, and its name has a
    // single number.
    QTest::newRow("every 2") << u"every"_s << QString() << 2
                             << QStringList{u"report_1-2.pdf"_s, u"report_3-4.pdf"_s, u"report_5.pdf"_s}
                             << QList<QStringList>{{p(1), p(2)}, {p(3), p(4)}, {p(5)}};
    QTest::newRow("every 0 is every 1") << u"every"_s << QString() << 0
                                        << QStringList{u"report_1.pdf"_s, u"report_2.pdf"_s, u"report_3.pdf"_s,
                                                       u"report_4.pdf"_s, u"report_5.pdf"_s}
                                        << QList<QStringList>{{p(1)}, {p(2)}, {p(3)}, {p(4)}, {p(5)}};
    // A step larger than the document gives one file with all its pages, named after the real last
    // page and not after the step.
    QTest::newRow("every 9") << u"every"_s << QString() << 9 << QStringList{u"report_1-5.pdf"_s}
                             << QList<QStringList>{{p(1), p(2), p(3), p(4), p(5)}};
    // In this mode the comma separates files as the semicolons do, so "5,3" makes two files. They
    // come in the order written and not in that of the pages.
    QTest::newRow("ranges, three separators") << u"ranges"_s << u"1-2;4\u061B5,3"_s << 1
                                              << QStringList{u"report_1-2.pdf"_s, u"report_4.pdf"_s,
                                                             u"report_5.pdf"_s, u"report_3.pdf"_s}
                                              << QList<QStringList>{{p(1), p(2)}, {p(4)}, {p(5)}, {p(3)}};
    QTest::newRow("ranges, single page") << u"ranges"_s << u"2-2"_s << 1 << QStringList{u"report_2.pdf"_s}
                                         << QList<QStringList>{{p(2)}};
    // Empty pieces between separators are passed over. Only a text with nothing else in it is
    // refused, as split_problems_data shows.
    QTest::newRow("ranges, arabic comma and blanks")
        << u"ranges"_s << u" 4-5 \u060C ;; 3"_s << 1
        << QStringList{u"report_4-5.pdf"_s, u"report_3.pdf"_s} << QList<QStringList>{{p(4), p(5)}, {p(3)}};
    // The label comes from the pages that result and not from the text: "5-" of five pages is page
    // 5 alone.
    QTest::newRow("ranges, label from first and last entry")
        << u"ranges"_s << u"5-"_s << 1 << QStringList{u"report_5.pdf"_s} << QList<QStringList>{{p(5)}};
}

void TestPdf::split()
{
    QFETCH(QString, mode);
    QFETCH(QString, spec);
    QFETCH(int, every);
    QFETCH(QStringList, files);
    QFETCH(QList<QStringList>, pages);
    // Neither of the two folders exists, so split has to make both.
    const fs::path dir = out(u"new/folder"_s);
    QList<QPair<int, int>> reports;
    const std::vector<fs::path> written =
        tovalin::core::split(fixture(u"report.pdf"_s), dir, mode, spec, every, {},
                             [&](int done, int total) { reports.append({done, total}); });
    QCOMPARE(names(written), files);
    for (std::size_t i = 0; i < written.size(); ++i) {
        QCOMPARE(written[i].parent_path(), dir);
        QCOMPARE(markers(written[i]), pages[qsizetype(i)]);
    }
    QCOMPARE(files_in(dir).size(), files.size());
    QCOMPARE(reports.size(), files.size());
    // The last report must say that all is done, since that is what closes a progress display.
    QCOMPARE(reports.last(), (QPair<int, int>{int(files.size()), int(files.size())}));
}

void TestPdf::split_problems_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("code");  // the PdfProblem's; none: another failure
    QTest::addColumn<QString>("text");  // the problem's detail, or a piece of the other failure's message
    QTest::newRow("into nothing") << u"ranges"_s << u";;"_s << u"range"_s << u";;"_s;
    QTest::newRow("past the end") << u"ranges"_s << u"1;9"_s << u"range"_s << u"9"_s;
    // A mode that does not exist is a mistake of the caller and not of the document, so it comes
    // as a plain error and not as a PdfProblem. The empty code in the row stands for that.
    QTest::newRow("unknown mode") << u"halves"_s << QString() << QString() << u"halves"_s;
}

void TestPdf::split_problems()
{
    QFETCH(QString, mode);
    QFETCH(QString, groups);
    QFETCH(QString, code);
    QFETCH(QString, text);
    try {
        tovalin::core::split(fixture(u"report.pdf"_s), out(), mode, groups);
        QFAIL("split anyway");
    } catch (const PdfProblem& e) {
        QVERIFY2(!code.isEmpty(), e.what());
        QCOMPARE(QString::fromLatin1(tovalin::core::name(e.code)), code);
        QCOMPARE(e.detail, text);
    } catch (const std::runtime_error& e) {
        QVERIFY2(code.isEmpty(), e.what());
        QVERIFY2(QString::fromUtf8(e.what()).contains(text), e.what());
    }
    // In the row "1;9" the first group is valid. All groups are checked before the first file is
    // written, so not even report_1.pdf may be there.
    QCOMPARE(files_in(out()), QStringList{});
}

void TestPdf::split_twice_into_one_folder()
{
    tovalin::core::split(fixture(u"report.pdf"_s), out(), u"every"_s, {}, 3);
    const std::vector<fs::path> again = tovalin::core::split(fixture(u"report.pdf"_s), out(), u"every"_s, {}, 3);
    // Five pages in threes make 1-3 and 4-5. On the second run both names are taken, and each file
    // is numbered on its own.
    QCOMPARE(names(again), (QStringList{u"report_1-3 (1).pdf"_s, u"report_4-5 (1).pdf"_s}));
    QCOMPARE(files_in(out()),
             (QStringList{u"report_1-3 (1).pdf"_s, u"report_1-3.pdf"_s, u"report_4-5 (1).pdf"_s, u"report_4-5.pdf"_s}));
    const std::vector<fs::path> each = tovalin::core::split(fixture(u"report.pdf"_s), out(), u"each"_s);
    // The names of single pages clash with none of the ranges written before, so this first run
    // needs no number.
    QCOMPARE(names(each).first(), u"report_1.pdf"_s);
    const std::vector<fs::path> each_again = tovalin::core::split(fixture(u"report.pdf"_s), out(), u"each"_s);
    QCOMPARE(names(each_again).first(), u"report_1 (1).pdf"_s);
    QCOMPARE(markers(each_again.front()), QStringList{u"P1"_s});
}

void TestPdf::split_empty_document()
{
    QCOMPARE(page_count(fixture(u"zero.pdf"_s)), 0);
    // Splitting a document without pages gives an empty list and is no error, unlike extracting
    // from one that readers find no pages in.
    QVERIFY(tovalin::core::split(fixture(u"zero.pdf"_s), out(), u"each"_s).empty());
    QCOMPARE(files_in(out()), QStringList{});
}

void TestPdf::split_shared_resources_take_only_their_image()
{
    const fs::path source = fixture(u"shared.pdf"_s);
    const std::vector<fs::path> written = tovalin::core::split(source, out(), u"each"_s);
    QCOMPARE(written.size(), std::size_t(3));
    const std::uintmax_t image = IMAGE_SIDE * IMAGE_SIDE * 3;
    std::uintmax_t total = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        auto pdf = reopen(written[i]);
        auto pages = QPDFPageDocumentHelper(*pdf).getAllPages();
        QCOMPARE(pages.size(), std::size_t(1));
        // The source's dictionary names three images on each page. Each part may keep just the one
        // that its page draws, under its old name, because the content still refers to it.
        QCOMPARE(pages[0].getObjectHandle().getKey("/Resources").getKey("/XObject").getKeys(),
                 std::set<std::string>{"/Im" + std::to_string(i + 1)});
        const auto size = fs::file_size(written[i]);
        // One and a half images, 115,200 bytes: room for the page and the file's own structure,
        // but not for a second image.
        QVERIFY2(size < image * 3 / 2, qPrintable(u"%1 bytes"_s.arg(size)));
        total += size;
    }
    // The three parts together may be a tenth larger than the source. If each carried all the
    // images, they would come to about three times its size.
    QVERIFY(total < fs::file_size(source) * 11 / 10);
}

void TestPdf::arabic_names()
{
    const std::vector<fs::path> parts =
        tovalin::core::split(fixture(u"تقرير سنوي.pdf"_s), out(u"مجلد"_s), u"each"_s);
    QCOMPARE(names(parts), (QStringList{u"تقرير سنوي_1.pdf"_s, u"تقرير سنوي_2.pdf"_s}));
    QCOMPARE(markers(parts[1]), QStringList{u"P2"_s});
    // Goes into the folder that the split has just made, with one of the parts as a source. Names
    // in Arabic are thus both read and written, and one is a key in the map of passwords.
    const fs::path merged = tovalin::core::merge({parts[1], fixture(u"مقفل.pdf"_s)}, out(u"مجلد/دمج.pdf"_s),
                                                 {{fixture(u"مقفل.pdf"_s), u"owner"_s}});
    QCOMPARE(markers(merged), (QStringList{u"P2"_s, u"P1"_s, u"P2"_s, u"P3"_s}));
    try {
        page_count(fixture(u"مقفل.pdf"_s));
        QFAIL("opened without a password");
    } catch (const PdfProblem& e) {
        QCOMPARE(e.detail, u"مقفل.pdf"_s);
    }
}

using Outputs = std::vector<fs::path>;
Q_DECLARE_METATYPE(std::function<Outputs(const fs::path&, const fs::path&)>)

void TestPdf::keeps_bookmarks_links_forms_data()
{
    using Op = std::function<Outputs(const fs::path&, const fs::path&)>;
    // The operation itself is the test data. Each row holds a function that takes the source and
    // the output folder and returns the files it wrote, so one test body checks them all.
    QTest::addColumn<QVariant>("op");
    // Per output, in order: its pages' markers; bookmarks; links; fields;
    // labels; the marker that must be gone. Bookmarks, links and fields
    // name the output page (from 1) they are on or lead to; "-" is a link
    // or bookmark with no target.
    QTest::addColumn<QList<QStringList>>("expected");
    // Wraps a generic lambda in Op, so that auto in its parameters becomes fs::path, and puts it
    // into a QVariant for the column. The test takes it out again with value<Op>().
    auto op = [](auto f) { return QVariant::fromValue(Op(f)); };
    const QStringList field{u"name=Alice@1"_s};
    // A merge puts the bookmarks of each source under one named after its file. The numbers are
    // pages of the output, so the second copy's begin at 4.
    const QStringList book = {u"contract>1"_s, u"contract/Page 1>1"_s, u"contract/Page 2>2"_s, u"contract/Page 3>3"_s};

    // Source page 3 is page 2 of the output, and the links and the bookmark follow it there. The
    // label of the third page stays "/D 1", although it now stands second.
    QTest::newRow("extract 1,3") << op([](auto src, auto dir) { return Outputs{pick_pages(src, u"1,3"_s, dir / "x.pdf")}; })
                                 << QList<QStringList>{{u"R1"_s, u"R3"_s}, {u"Page 1>1"_s, u"Page 3>2"_s},
                                                       {u"2"_s, u"2"_s}, field, {u"/r 1"_s, u"/D 1"_s}, {u"(R2) Tj"_s}};
    QTest::newRow("extract 3,1") << op([](auto src, auto dir) { return Outputs{pick_pages(src, u"3,1"_s, dir / "x.pdf")}; })
                                 << QList<QStringList>{{u"R3"_s, u"R1"_s}, {u"Page 1>2"_s, u"Page 3>1"_s},
                                                       {u"1"_s, u"1"_s}, {u"name=Alice@2"_s}, {u"/D 1"_s, u"/r 1"_s},
                                                       {u"(R2) Tj"_s}};
    // Page 3, the target of both links, is not in the output, so the links must be gone too. The
    // second copy of the field gets a name of its own, since two fields of one name would share
    // their value.
    QTest::newRow("extract 1,1") << op([](auto src, auto dir) { return Outputs{pick_pages(src, u"1,1"_s, dir / "x.pdf")}; })
                                 << QList<QStringList>{{u"R1"_s, u"R1"_s}, {u"Page 1>1"_s}, {},
                                                       {u"name=Alice@1"_s, u"name+1=Alice@2"_s}, {u"/r 1"_s, u"/r 1"_s},
                                                       {u"(R2) Tj"_s, u"(R3) Tj"_s, u"/Link"_s}};
    QTest::newRow("delete 2") << op([](auto src, auto dir) { return Outputs{delete_pages(src, u"2"_s, dir / "x.pdf")}; })
                              << QList<QStringList>{{u"R1"_s, u"R3"_s}, {u"Page 1>1"_s, u"Page 3>2"_s},
                                                    {u"2"_s, u"2"_s}, field, {u"/r 1"_s, u"/D 1"_s}, {u"(R2) Tj"_s}};
    // Both links lead to the page that is deleted, one directly and one through the name. Neither
    // may stay, and the name must go with them or it would count as dangling.
    QTest::newRow("delete 3") << op([](auto src, auto dir) { return Outputs{delete_pages(src, u"3"_s, dir / "x.pdf")}; })
                              << QList<QStringList>{{u"R1"_s, u"R2"_s}, {u"Page 1>1"_s, u"Page 2>2"_s},
                                                    {}, field, {u"/r 1"_s, u"/r 2"_s}, {u"(R3) Tj"_s, u"/Link"_s}};
    QTest::newRow("split each, page 1") << op([](auto src, auto dir) { return Outputs{tovalin::core::split(src, dir, u"each"_s).at(0)}; })
                                        << QList<QStringList>{{u"R1"_s}, {u"Page 1>1"_s}, {}, field,
                                                              {u"/r 1"_s}, {u"(R2) Tj"_s, u"(R3) Tj"_s, u"/Link"_s}};
    // The field was on page 1. Its value "Alice" may not be left anywhere in a file that holds
    // page 3 alone.
    QTest::newRow("split each, page 3") << op([](auto src, auto dir) { return Outputs{tovalin::core::split(src, dir, u"each"_s).at(2)}; })
                                        << QList<QStringList>{{u"R3"_s}, {u"Page 3>1"_s}, {}, {}, {u"/D 1"_s},
                                                              {u"(R1) Tj"_s, u"Alice"_s}};
    QTest::newRow("split ranges 1-2;3") << op([](auto src, auto dir) {
        return Outputs{tovalin::core::split(src, dir, u"ranges"_s, u"1-2;3"_s).at(0)};
    }) << QList<QStringList>{{u"R1"_s, u"R2"_s}, {u"Page 1>1"_s, u"Page 2>2"_s}, {}, field,
                             {u"/r 1"_s, u"/r 2"_s}, {u"(R3) Tj"_s, u"/Link"_s}};
    QTest::newRow("split ranges 1-3") << op([](auto src, auto dir) {
        return Outputs{tovalin::core::split(src, dir, u"ranges"_s, u"1-3"_s).at(0)};
    }) << QList<QStringList>{{u"R1"_s, u"R2"_s, u"R3"_s}, {u"Page 1>1"_s, u"Page 2>2"_s, u"Page 3>3"_s},
                             {u"3"_s, u"3"_s}, field, {u"/r 1"_s, u"/r 2"_s, u"/D 1"_s}, {}};
    // Each copy keeps to itself: links of the first lead to page 3, those of the second to page 6.
    QTest::newRow("merge with itself") << op([](auto src, auto dir) { return Outputs{tovalin::core::merge({src, src}, dir / "m.pdf")}; })
                                       << QList<QStringList>{{u"R1"_s, u"R2"_s, u"R3"_s, u"R1"_s, u"R2"_s, u"R3"_s},
                                                             book + QStringList{u"contract>4"_s, u"contract/Page 1>4"_s,
                                                                                u"contract/Page 2>5"_s,
                                                                                u"contract/Page 3>6"_s},
                                                             {u"3"_s, u"3"_s, u"6"_s, u"6"_s},
                                                             {u"name=Alice@1"_s, u"name+1=Alice@4"_s},
                                                             {u"/r 1"_s, u"/r 2"_s, u"/D 1"_s, u"/r 1"_s, u"/r 2"_s,
                                                              u"/D 1"_s},
                                                             {}};
    // Without a form, the second copy's links are light copies of the
    // first's: each still leads within its own copy.
    QTest::newRow("merge with itself, no form") << op([](auto src, auto dir) {
        // Takes links.pdf from beside the given source instead of the source itself, and merges it
        // three times.
        const fs::path links = src.parent_path() / "links.pdf";
        return Outputs{tovalin::core::merge({links, links, links}, dir / "m.pdf")};
    }) << QList<QStringList>{{u"R1"_s, u"R2"_s, u"R3"_s, u"R1"_s, u"R2"_s, u"R3"_s, u"R1"_s, u"R2"_s, u"R3"_s},
                             {u"links>1"_s, u"links/Page 1>1"_s, u"links/Page 2>2"_s, u"links/Page 3>3"_s,
                              u"links>4"_s, u"links/Page 1>4"_s, u"links/Page 2>5"_s, u"links/Page 3>6"_s,
                              u"links>7"_s, u"links/Page 1>7"_s, u"links/Page 2>8"_s, u"links/Page 3>9"_s},
                             {u"3"_s, u"3"_s, u"6"_s, u"6"_s, u"9"_s, u"9"_s}, {},
                             {u"/r 1"_s, u"/r 2"_s, u"/D 1"_s, u"/r 1"_s, u"/r 2"_s, u"/D 1"_s, u"/r 1"_s, u"/r 2"_s,
                              u"/D 1"_s},
                             {}};
    // The pages are moved but none is left out, so everything stays and only the numbers change.
    QTest::newRow("arrange reversed") << op([](auto src, auto dir) {
        return Outputs{tovalin::core::arrange(std::vector<fs::path>{src}, placed({{0, 2}, {0, 1}, {0, 0}}), dir / "a.pdf")};
    }) << QList<QStringList>{{u"R3"_s, u"R2"_s, u"R1"_s}, {u"Page 1>3"_s, u"Page 2>2"_s, u"Page 3>1"_s},
                             {u"1"_s, u"1"_s}, {u"name=Alice@3"_s}, {u"/D 1"_s, u"/r 2"_s, u"/r 1"_s}, {}};
    QTest::newRow("arrange interleaved with another") << op([](auto src, auto dir) {
        // Three pages of the first source and two of the second in turn. b.pdf has no labels of
        // its own; its pages get decimal ones counted from 1, so the second file's numbers do not
        // run on from those of the first.
        return Outputs{tovalin::core::arrange(std::vector<fs::path>{src, src.parent_path() / "b.pdf"}, tovalin::core::interleave_order(3, 2, false), dir / "a.pdf")};
    }) << QList<QStringList>{{u"R1"_s, u"B1"_s, u"R2"_s, u"B2"_s, u"R3"_s}, {u"Page 1>1"_s, u"Page 2>3"_s, u"Page 3>5"_s},
                             {u"5"_s, u"5"_s}, field, {u"/r 1"_s, u"/D 1"_s, u"/r 2"_s, u"/D 2"_s, u"/D 1"_s}, {}};
    QTest::newRow("arrange a blank, a repeat, one file named twice") << op([](auto src, auto dir) {
        // Both sources are one file, so its bookmarks and links appear once and reach across: the
        // links on both copies of page 1 lead to the page 3 that came by the other entry. A
        // bookmark to a page that occurs twice leads to the first of the two.
        return Outputs{tovalin::core::arrange(std::vector<fs::path>{src, src}, placed({{1, 2}, {-1}, {0, 0}, {1, 0, 90}}), dir / "a.pdf")};
    }) << QList<QStringList>{{u"R3"_s, u""_s, u"R1"_s, u"R1"_s}, {u"Page 1>3"_s, u"Page 3>1"_s},
                             {u"1"_s, u"1"_s, u"1"_s, u"1"_s}, {u"name=Alice@3"_s, u"name+1=Alice@4"_s},
                             {u"/D 1"_s, u"/D 2"_s, u"/r 1"_s, u"/r 1"_s}, {u"(R2) Tj"_s}};
    QTest::newRow("merge with another") << op([](auto src, auto dir) {
        return Outputs{tovalin::core::merge({src, src.parent_path() / "b.pdf"}, dir / "m.pdf")};
    }) << QList<QStringList>{{u"R1"_s, u"R2"_s, u"R3"_s, u"B1"_s, u"B2"_s}, book + QStringList{u"b>4"_s},
                             {u"3"_s, u"3"_s}, field, {u"/r 1"_s, u"/r 2"_s, u"/D 1"_s, u"/D 1"_s, u"/D 2"_s}, {}};
}

// Every output keeps the bookmarks, names, links, form fields, page labels
// and title that concern its pages, and nothing of the pages it left out.
void TestPdf::keeps_bookmarks_links_forms()
{
    using Op = std::function<Outputs(const fs::path&, const fs::path&)>;
    QFETCH(QVariant, op);
    QFETCH(QList<QStringList>, expected);
    const Outputs written = op.value<Op>()(fixture(u"contract.pdf"_s), out());
    // Rows that split return one chosen file, so each row has a single output to describe.
    QCOMPARE(written.size(), std::size_t(1));
    const Anatomy a = anatomy(written[0]);
    QCOMPARE(a.pages, expected[0]);
    QCOMPARE(a.outline, expected[1]);
    QCOMPARE(a.links, expected[2]);
    QCOMPARE(a.fields, expected[3]);
    QCOMPARE(a.labels, expected[4]);
    QCOMPARE(a.title, u"Contract"_s);
    // These three are 0 for any sound document, so they are checked here for all rows and are not
    // part of the data.
    QCOMPARE(a.dangling, 0);
    QCOMPARE(a.shared_annotations, 0);
    QCOMPARE(a.unlisted_widgets, 0);
    // Searches the whole file, also objects that nothing refers to. The lists above could be right
    // while the content of a page left out is still in the file.
    for (const QString& gone : expected[5])
        QVERIFY2(!holds(written[0], gone.toStdString()), qPrintable(gone));
}

void TestPdf::signatures_data()
{
    using Op = std::function<Outputs(const fs::path&, const fs::path&)>;
    QTest::addColumn<QVariant>("op");
    QTest::addColumn<QStringList>("pages");   // the first output's pages' markers
    QTest::addColumn<QStringList>("fields");  // its form's fields, as anatomy gives them
    QTest::addColumn<bool>("drawn");          // whether it draws the signature's look
    auto op = [](auto f) { return QVariant::fromValue(Op(f)); };
    // The field without a value, still to be signed, is on page 1 of the source. The signature's
    // look is on page 2 and page 3 has neither, which is what the rows below differ by.
    const QStringList witness{u"Witness=@1"_s};
    QTest::newRow("extract 2,1") << op([](auto src, auto dir) { return Outputs{pick_pages(src, u"2,1"_s, dir / "x.pdf")}; })
                                 << QStringList{u"S2"_s, u"S1"_s} << QStringList{u"Witness=@2"_s} << true;
    // The output has neither the signed page nor the open field. Nothing of the signature may
    // remain, not even its look.
    QTest::newRow("extract 3") << op([](auto src, auto dir) { return Outputs{pick_pages(src, u"3"_s, dir / "x.pdf")}; })
                               << QStringList{u"S3"_s} << QStringList{} << false;
    QTest::newRow("delete 1") << op([](auto src, auto dir) { return Outputs{delete_pages(src, u"1"_s, dir / "x.pdf")}; })
                              << QStringList{u"S2"_s, u"S3"_s} << QStringList{} << true;
    QTest::newRow("rotate 2") << op([](auto src, auto dir) { return Outputs{rotate_pages(src, u"2"_s, 90, dir / "x.pdf")}; })
                              << QStringList{u"S1"_s, u"S2"_s, u"S3"_s} << witness << true;
    // The first output is page 1 alone: it keeps the open field and does not draw the signature's
    // look, which went into the second file.
    QTest::newRow("split each") << op([](auto src, auto dir) { return tovalin::core::split(src, dir, u"each"_s); })
                                << QStringList{u"S1"_s} << witness << false;
    QTest::newRow("split ranges 2;1,3") << op([](auto src, auto dir) {
        return tovalin::core::split(src, dir, u"ranges"_s, u"2-3;1"_s);
    }) << QStringList{u"S2"_s, u"S3"_s} << QStringList{} << true;
    // Two open fields of one name would be signed as one, so the second copy is renamed as in
    // other forms.
    QTest::newRow("merge with itself") << op([](auto src, auto dir) { return Outputs{tovalin::core::merge({src, src}, dir / "m.pdf")}; })
                                       << QStringList{u"S1"_s, u"S2"_s, u"S3"_s, u"S1"_s, u"S2"_s, u"S3"_s}
                                       << QStringList{u"Witness=@1"_s, u"Witness+1=@4"_s} << true;
    QTest::newRow("merge with another") << op([](auto src, auto dir) {
        return Outputs{tovalin::core::merge({src.parent_path() / "b.pdf", src}, dir / "m.pdf")};
    }) << QStringList{u"B1"_s, u"B2"_s, u"S1"_s, u"S2"_s, u"S3"_s} << QStringList{u"Witness=@3"_s} << true;
    QTest::newRow("arrange") << op([](auto src, auto dir) {
        return Outputs{tovalin::core::arrange(std::vector<fs::path>{src}, placed({{0, 1, 90}, {0, 0}}), dir / "a.pdf")};
    }) << QStringList{u"S2"_s, u"S1"_s} << QStringList{u"Witness=@2"_s} << true;
}

// A signed source's outputs carry no signature value, no /SigFlags and no
// certification: any page operation breaks a signature, and a viewer would
// show the stale one as of unknown validity. The signature's look stays on
// its page as plain content; a signature field still to sign stays a field.
// The source is the one marked_sources names for the warning, and no
// output counts as signed.
void TestPdf::signatures()
{
    using Op = std::function<Outputs(const fs::path&, const fs::path&)>;
    QFETCH(QVariant, op);
    QFETCH(QStringList, pages);
    QFETCH(QStringList, fields);
    QFETCH(bool, drawn);
    const fs::path source = fixture(u"signed.pdf"_s);
    QVERIFY(is_signed(source));
    // A source that is given twice is named once, and the file without a signature is not named at
    // all.
    QCOMPARE(marked_sources({fixture(u"b.pdf"_s), source, source}).signed_files, std::vector<fs::path>{source});
    const Outputs written = op.value<Op>()(source, out());
    QVERIFY(!written.empty());
    // All outputs are checked for remains, not just the first, since the signature is on a page
    // that may have gone into any of them.
    for (const fs::path& file : written) {
        for (const char* stale : {"/ByteRange", "/SigFlags", "/DocMDP", "/Perms", "Approval"})
            QVERIFY2(!holds(file, stale), stale);
        QVERIFY(!is_signed(file));
        const Anatomy a = anatomy(file);
        QCOMPARE(a.unlisted_widgets, 0);
        QCOMPARE(a.shared_annotations, 0);
    }
    const Anatomy first = anatomy(written[0]);
    QCOMPARE(first.pages, pages);
    QCOMPARE(first.fields, fields);
    QCOMPARE(holds(written[0], "Signed by Alice"), drawn);
    // The look is drawn from the page's content as a form object of this name. It was an
    // annotation before, which would have gone together with its field.
    QCOMPARE(holds(written[0], "/Signed1 Do"), drawn);
}

void TestPdf::usage_rights_go_with_changes_data()
{
    using Op = std::function<Outputs(const fs::path&, const fs::path&)>;
    QTest::addColumn<QVariant>("op");
    auto op = [](auto f) { return QVariant::fromValue(Op(f)); };
    // Page 2 holds the field Price and page 1 the field Total, so each output of each row still
    // has a field. The test relies on that when it checks that the form stays.
    QTest::newRow("extract") << op([](auto src, auto dir) { return Outputs{pick_pages(src, u"2"_s, dir / "x.pdf")}; });
    QTest::newRow("delete") << op([](auto src, auto dir) { return Outputs{delete_pages(src, u"1"_s, dir / "x.pdf")}; });
    QTest::newRow("rotate") << op([](auto src, auto dir) { return Outputs{rotate_pages(src, {}, 90, dir / "x.pdf")}; });
    QTest::newRow("split") << op([](auto src, auto dir) { return tovalin::core::split(src, dir, u"each"_s); });
    QTest::newRow("merge") << op([](auto src, auto dir) { return Outputs{tovalin::core::merge({src}, dir / "m.pdf")}; });
}

// The usage rights a reader extension grants are a signature over the
// file's bytes: an output carries none, and the source counts as signed so
// that the user is told.
void TestPdf::usage_rights_go_with_changes()
{
    using Op = std::function<Outputs(const fs::path&, const fs::path&)>;
    QFETCH(QVariant, op);
    const fs::path source = fixture(u"rights.pdf"_s);
    QVERIFY(is_signed(source));
    const Outputs written = op.value<Op>()(source, out());
    QVERIFY(!written.empty());
    for (const fs::path& file : written) {
        QVERIFY(!holds(file, "/UR3"));
        QVERIFY(!holds(file, "/ByteRange"));
        QVERIFY(!is_signed(file));
        QVERIFY(!anatomy(file).fields.isEmpty());  // the form itself stays
    }
}

void TestPdf::keeps_whole_forms_data()
{
    using Op = std::function<Outputs(const fs::path& fixtures, const fs::path& dir, PdfNotes* notes)>;
    QTest::addColumn<QVariant>("op");
    QTest::addColumn<QStringList>("state");  // the first output's, see form_state
    QTest::addColumn<QStringList>("notes");  // the codes told
    auto op = [](auto f) { return QVariant::fromValue(Op(f)); };
    // Everything that a dynamic form needs to work as one: its four parts with the data, the
    // request to draw it, and the calculation order.
    const QStringList whole{u"XFA"_s, u"rendering"_s, u"CO=Price,Total"_s};
    QTest::newRow("merge a dynamic form alone") << op([](auto in, auto dir, auto notes) {
        return Outputs{tovalin::core::merge({in / "xfa2.pdf"}, dir / "m.pdf", {}, {}, false, notes)};
    }) << whole << QStringList{};
    // Splitting a document of one page takes all of it, so the form stays whole although the
    // operation is a split.
    QTest::newRow("split a one-page dynamic form") << op([](auto in, auto dir, auto notes) {
        return tovalin::core::split(in / "xfa1.pdf", dir, u"each"_s, {}, 1, {}, {}, false, notes);
    }) << whole << QStringList{};
    QTest::newRow("merge a dynamic form after plain pages") << op([](auto in, auto dir, auto notes) {
        return Outputs{tovalin::core::merge({in / "b.pdf", in / "xfa2.pdf"}, dir / "m.pdf", {}, {}, false, notes)};
    }) << whole << QStringList{};
    // Each part has only half of the form's pages, so the dynamic form goes. The first part keeps
    // Total from page 1, and its order lists that field alone. The note is given once and not for
    // each file.
    QTest::newRow("split a two-page dynamic form") << op([](auto in, auto dir, auto notes) {
        return tovalin::core::split(in / "xfa2.pdf", dir, u"each"_s, {}, 1, {}, {}, false, notes);
    }) << QStringList{u"CO=Total"_s} << QStringList{u"xfa_dropped"_s};
    // Page index 1 is the second page, which has Price.
    QTest::newRow("arrange part of a dynamic form") << op([](auto in, auto dir, auto notes) {
        return Outputs{tovalin::core::arrange(std::vector<fs::path>{in / "xfa2.pdf"}, placed({{0, 1}}), dir / "a.pdf", {}, {},
                                              false, notes)};
    }) << QStringList{u"CO=Price"_s} << QStringList{u"xfa_dropped"_s};
    // A document can hold only one dynamic form, and it would know nothing of the other file's
    // fields, so it is left out. The first file names no language, so that of the second is put on
    // its two pages and not on the whole document.
    QTest::newRow("merge a dynamic form with another form") << op([](auto in, auto dir, auto notes) {
        return Outputs{tovalin::core::merge({in / "xfa2.pdf", in / "form_en.pdf"}, dir / "m.pdf", {}, {}, false, notes)};
    }) << QStringList{u"CO=Price,Total,Price+1,Total+1"_s, u"page 3: en-US"_s, u"page 4: en-US"_s}
       << QStringList{u"xfa_dropped"_s};
    // The document takes the first file's language, and a page in another language says so itself.
    // Page 4 comes from a file that names none and is left as it is.
    QTest::newRow("merge two languages") << op([](auto in, auto dir, auto notes) {
        return Outputs{tovalin::core::merge({in / "form_en.pdf", in / "form_he.pdf", in / "b.pdf"}, dir / "m.pdf", {}, {},
                                            false, notes)};
    }) << QStringList{u"CO=Price,Total,Price+1,Total+1"_s, u"lang=en-US"_s, u"page 3: he"_s} << QStringList{};
    // A tagged source says its language on its elements.
    QTest::newRow("merge a tagged file of another language") << op([](auto in, auto dir, auto notes) {
        QPDF pdf;
        pdf.processFile((in / "tagged.pdf").string().c_str());
        pdf.getRoot().replaceKey("/Lang", QPDFObjectHandle::newString("ar"));
        // The changed copy goes to the output folder, as the fixtures must stay as they are.
        const std::string arabic = (dir / "arabic.pdf").string();
        QPDFWriter(pdf, arabic.c_str()).write();
        return Outputs{tovalin::core::merge({in / "form_he.pdf", arabic}, dir / "m.pdf", {}, {}, false, notes)};
    }) << QStringList{u"CO=Price,Total"_s, u"lang=he"_s, u"Document=ar"_s} << QStringList{};
}

// A new document keeps a dynamic (XFA) form, with its data, when all its
// file's pages and no other file's form are there, and otherwise says it
// left it out; the fields' calculation order follows their copies, and the
// pages of a file in another language keep theirs.
void TestPdf::keeps_whole_forms()
{
    using Op = std::function<Outputs(const fs::path& fixtures, const fs::path& dir, PdfNotes* notes)>;
    QFETCH(QVariant, op);
    QFETCH(QStringList, state);
    QFETCH(QStringList, notes);
    PdfNotes told;
    // The operations get the folder of the fixtures and not one file, since most rows combine
    // several.
    const Outputs written = op.value<Op>()(fs::path(fixtures.path().toStdString()), out(), &told);
    QVERIFY(!written.empty());
    QCOMPARE(form_state(written[0]), state);
    QStringList codes;
    for (const PdfNote& note : told)
        codes << QString::fromStdString(note.code);
    QCOMPARE(codes, notes);
    // Checked for every output, whereas the state above is that of the first.
    for (const fs::path& file : written)
        QCOMPARE(anatomy(file).unlisted_widgets, 0);
}

void TestPdf::refuses_pageless_data()
{
    using Op = std::function<Outputs(const fs::path&, const fs::path&)>;
    QTest::addColumn<QVariant>("op");
    auto op = [](auto f) { return QVariant::fromValue(Op(f)); };
    QTest::newRow("extract 1") << op([](auto src, auto dir) { return Outputs{pick_pages(src, u"1"_s, dir / "x.pdf")}; });
    // "all" and an empty spec are tested beside an explicit page, since they name no number that
    // could be refused as out of range.
    QTest::newRow("extract all") << op([](auto src, auto dir) { return Outputs{pick_pages(src, u"all"_s, dir / "x.pdf")}; });
    QTest::newRow("rotate all") << op([](auto src, auto dir) { return Outputs{rotate_pages(src, {}, 90, dir / "x.pdf")}; });
}

// A document whose catalogue readers cannot find has no pages to take:
// the "empty" problem, and nothing written (a file written from it opens
// nowhere).
void TestPdf::refuses_pageless()
{
    using Op = std::function<Outputs(const fs::path&, const fs::path&)>;
    QFETCH(QVariant, op);
    try {
        op.value<Op>()(fixture(u"pageless.pdf"_s), out());
        QFAIL("wrote a file without pages");
    } catch (const PdfProblem& p) {
        QCOMPARE(QString::fromLatin1(tovalin::core::name(p.code)), u"empty"_s);
    }
    QCOMPARE(files_in(out()), QStringList{});
}

void TestPdf::keeps_tagged_structure_data()
{
    using Op = std::function<fs::path(const fs::path&, const fs::path&)>;
    QTest::addColumn<QVariant>("op");
    QTest::addColumn<QStringList>("tree");  // see Tags
    auto op = [](auto f) { return QVariant::fromValue(Op(f)); };
    // The tree of tagged.pdf as the tags function describes it. The rows below are this list with
    // the pages renumbered and the elements without content left out.
    const QStringList whole{u"Document"_s, u"Document/Heading@1"_s, u"Document/P@1"_s, u"Document/P@2,3"_s,
                            u"Document/Figure@3"_s, u"Document/Link@2+obj"_s};
    QStringList twice{u"Document"_s};
    for (const QString& e : whole)
        twice << u"Document/"_s + e;
    // The second copy with its pages moved on by three. "@2,3" is replaced before "@3" and "@2+",
    // and no result contains a later pattern, so nothing is replaced twice.
    for (const QString& e : whole)
        twice << u"Document/"_s + QString(e).replace(u"@1"_s, u"@4"_s).replace(u"@2,3"_s, u"@5,6"_s)
                                      .replace(u"@3"_s, u"@6"_s).replace(u"@2+"_s, u"@5+"_s);
    // The elements of pages 2 and 3 are gone altogether and not left empty. The paragraph that
    // runs from page 2 to 3 is among them.
    QTest::newRow("split each, page 1") << op([](auto src, auto dir) { return tovalin::core::split(src, dir, u"each"_s).at(0); })
                                        << QStringList{u"Document"_s, u"Document/Heading@1"_s, u"Document/P@1"_s};
    // The paragraph keeps its second piece, the one that was reached by a marked-content
    // reference, now on page 1 of the output.
    QTest::newRow("split each, page 3") << op([](auto src, auto dir) { return tovalin::core::split(src, dir, u"each"_s).at(2); })
                                        << QStringList{u"Document"_s, u"Document/P@1"_s, u"Document/Figure@1"_s};
    QTest::newRow("split ranges 1;2-3") << op([](auto src, auto dir) {
        return tovalin::core::split(src, dir, u"ranges"_s, u"1;2-3"_s).at(1);
    }) << QStringList{u"Document"_s, u"Document/P@1,2"_s, u"Document/Figure@2"_s, u"Document/Link@1+obj"_s};
    QTest::newRow("extract 2-3") << op([](auto src, auto dir) { return pick_pages(src, u"2-3"_s, dir / "x.pdf"); })
                                 << QStringList{u"Document"_s, u"Document/P@1,2"_s, u"Document/Figure@2"_s,
                                                u"Document/Link@1+obj"_s};
    QTest::newRow("merge with itself") << op([](auto src, auto dir) { return tovalin::core::merge({src, src}, dir / "m.pdf"); })
                                       << twice;
    // With only one tagged source its Document stays on top, and no further level is put above it,
    // unlike in a merge of two.
    QTest::newRow("merge after an untagged file") << op([](auto src, auto dir) {
        return tovalin::core::merge({src.parent_path() / "b.pdf", src}, dir / "m.pdf");
    }) << QStringList{u"Document"_s, u"Document/Heading@3"_s, u"Document/P@3"_s, u"Document/P@4,5"_s,
                      u"Document/Figure@5"_s, u"Document/Link@4+obj"_s};
    // A marked-content number no page could hold (the parent tree is an
    // array indexed by it): left out, in no time and memory.
    QTest::newRow("huge marked-content number") << op([](auto src, auto dir) {
        QPDF pdf;
        pdf.processFile(src.string().c_str());
        // The figure gets its true content, number 1, and two numbers far beyond what the page
        // has. Only the true one may come through, as the expected line shows.
        for (QPDFObjectHandle e : pdf.getRoot().getKey("/StructTreeRoot").getKey("/K").getKey("/K").aitems())
            if (e.getKey("/S").isNameAndEquals("/Figure"))
                e.replaceKey("/K", QPDFObjectHandle::parse("[1 2000000000 << /Type /MCR /MCID 3000000000 >>]"));
        const std::string damaged = (dir / "huge.pdf").string();
        QPDFWriter(pdf, damaged.c_str()).write();
        return tovalin::core::split(damaged, dir, u"each"_s).at(2);
    }) << QStringList{u"Document"_s, u"Document/P@1"_s, u"Document/Figure@1"_s};
    // A link to a page left out goes; the annotations after it keep their
    // elements, however their page's list was copied.
    const QStringList pages_2_3{u"Document"_s, u"Document/P@1,2"_s, u"Document/Figure@2"_s, u"Document/Link@1+obj"_s};
    QTest::newRow("extract 2-3, after a dead link") << op([](auto src, auto dir) {
        return pick_pages(with_dead_link(src, dir, false), u"2-3"_s, dir / "x.pdf");
    }) << pages_2_3;
    QTest::newRow("split ranges 1;2-3, after a dead link") << op([](auto src, auto dir) {
        return tovalin::core::split(with_dead_link(src, dir, false), dir, u"ranges"_s, u"1;2-3"_s).at(1);
    }) << pages_2_3;
    // The first copy of page 2 keeps the paragraph together with page 3. The second has a Document
    // of its own, in which the paragraph has only the piece on page 2 and the figure is missing.
    QTest::newRow("arrange 2,3,2, after a dead link") << op([](auto src, auto dir) {
        return tovalin::core::arrange(std::vector<fs::path>{with_dead_link(src, dir, false)}, placed({{0, 1}, {0, 2}, {0, 1}}),
                                      dir / "a.pdf");
    }) << QStringList{u"Document"_s, u"Document/Document"_s, u"Document/Document/P@1,2"_s, u"Document/Document/Figure@2"_s,
                      u"Document/Document/Link@1+obj"_s, u"Document/Document"_s, u"Document/Document/P@3"_s,
                      u"Document/Document/Link@3+obj"_s};
    // The field is the third annotation and moves to the second place when the dead link goes. Its
    // element owns no marked content, hence no "@" in the line.
    QTest::newRow("extract 2-3, after a dead link, a field") << op([](auto src, auto dir) {
        return pick_pages(with_dead_link(src, dir, true), u"2-3"_s, dir / "x.pdf");
    }) << pages_2_3 + QStringList{u"Document/Form+obj"_s};
    QTest::newRow("split ranges 1;2-3, after a dead link, a field") << op([](auto src, auto dir) {
        return tovalin::core::split(with_dead_link(src, dir, true), dir, u"ranges"_s, u"1;2-3"_s).at(1);
    }) << pages_2_3 + QStringList{u"Document/Form+obj"_s};
    // The output is page 2, page 2 again and page 3. The paragraph of the first copy therefore has
    // its pieces on pages 1 and 3, with the second copy in between on page 2.
    QTest::newRow("extract 2,2-3, after a dead link, a field") << op([](auto src, auto dir) {
        return pick_pages(with_dead_link(src, dir, true), u"2,2-3"_s, dir / "x.pdf");
    }) << QStringList{u"Document"_s, u"Document/Document"_s, u"Document/Document/P@1,3"_s, u"Document/Document/Figure@3"_s,
                      u"Document/Document/Link@1+obj"_s, u"Document/Document/Form+obj"_s, u"Document/Document"_s,
                      u"Document/Document/P@2"_s, u"Document/Document/Link@2+obj"_s, u"Document/Document/Form+obj"_s};
    // Page 3 comes first, but the elements stay in the source's reading order: the heading on
    // output page 2 is before the paragraph on page 1.
    QTest::newRow("arrange 3,1,3") << op([](auto src, auto dir) {
        return tovalin::core::arrange(std::vector<fs::path>{src}, placed({{0, 2}, {0, 0}, {0, 2}}), dir / "a.pdf");
    }) << QStringList{u"Document"_s, u"Document/Document"_s, u"Document/Document/Heading@2"_s,
                      u"Document/Document/P@2"_s, u"Document/Document/P@1"_s, u"Document/Document/Figure@1"_s,
                      u"Document/Document"_s, u"Document/Document/P@3"_s, u"Document/Document/Figure@3"_s};
}

// A tagged source gives tagged outputs: the elements of the output's pages
// stay, each page's marked content is reached from the tree, and the parent
// tree leads every piece of content and annotation back to its element.
void TestPdf::keeps_tagged_structure()
{
    using Op = std::function<fs::path(const fs::path&, const fs::path&)>;
    QFETCH(QVariant, op);
    QFETCH(QStringList, tree);
    const fs::path written = op.value<Op>()(fixture(u"tagged.pdf"_s), out());
    const Tags t = tags(written);
    QCOMPARE(t.tree, tree);
    // Compared as a list and not as a count, so a failure prints which fault it was.
    QCOMPARE(t.faults, QStringList());
    QVERIFY(t.marked);
    auto pdf = reopen(written);
    // The heading's type is the document's own, and only the role map says that it is an H1.
    // Without the map a reader would not know what it is.
    QCOMPARE(pdf->getRoot().getKey("/StructTreeRoot").getKey("/RoleMap").getKey("/Heading").unparse(), std::string("/H1"));
}

void TestPdf::carries_shared_objects_whole_data()
{
    using Op = std::function<fs::path(const fs::path&, const fs::path&)>;
    QTest::addColumn<QVariant>("op");
    auto op = [](auto f) { return QVariant::fromValue(Op(f)); };
    QTest::newRow("split") << op([](auto src, auto dir) { return tovalin::core::split(src, dir, u"each"_s).at(0); });
    QTest::newRow("merge with itself") << op([](auto src, auto dir) { return tovalin::core::merge({src, src}, dir / "m.pdf"); });
    QTest::newRow("arrange") << op([](auto src, auto dir) {
        return tovalin::core::arrange(std::vector<fs::path>{src}, placed({{0, 1}, {0, 0}}), dir / "a.pdf");
    });
}

// What a new document takes from its first source is copied no deeper
// than a bound (damaged files nest without end), but an object reached
// first from deep down and then from near the top is copied whole from
// there: a chain of 100 objects hangs from the viewer preferences by its
// first link, and from the opening action by its 41st.
void TestPdf::carries_shared_objects_whole()
{
    using Op = std::function<fs::path(const fs::path&, const fs::path&)>;
    QFETCH(QVariant, op);
    QPDF pdf;
    pdf.processFile(fixture(u"tagged.pdf"_s).string().c_str());
    std::vector<QPDFObjectHandle> chain(100);
    // Made from the end backwards, since each object refers to the next. The test i-- > 0 stops
    // the unsigned counter at 0 without letting it wrap round.
    for (std::size_t i = chain.size(); i-- > 0;) {
        chain[i] = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        if (i + 1 < chain.size())
            chain[i].replaceKey("/Next", chain[i + 1]);
        else
            chain[i].replaceKey("/End", QPDFObjectHandle::newBool(true));
    }
    QPDFObjectHandle root = pdf.getRoot();
    root.replaceKey("/ViewerPreferences", QPDFObjectHandle::parse("<< /DisplayDocTitle true >>"));
    root.getKey("/ViewerPreferences").replaceKey("/Chain", chain[0]);
    root.replaceKey("/OpenAction", QPDFObjectHandle::parse("<< /S /JavaScript /JS (app.alert(1);) >>"));
    // Index 40 is the 41st object. From the viewer preferences it lies 40 links down, from here
    // only one.
    root.getKey("/OpenAction").replaceKey("/Next", chain[40]);
    const std::string deep = (out() / "deep.pdf").string();
    QPDFWriter(pdf, deep.c_str()).write();

    auto written = reopen(op.value<Op>()(deep, out()));
    QPDFObjectHandle node = written->getRoot().getKey("/OpenAction").getKey("/Next");
    int links = 0;
    // The limit of 1000 ends the loop should the copied chain lead back into itself.
    for (; node.isDictionary() && node.hasKey("/Next") && links < 1000; ++links)
        node = node.getKey("/Next");
    // From index 40 to index 99 there are 59 links, so the whole rest of the chain was copied
    // although part of it had been cut off on the first, deeper way.
    QCOMPARE(links, 59);
    QVERIFY(node.getKey("/End").isBool());
    // The deep reach is copied as far as the bound, no further.
    node = written->getRoot().getKey("/ViewerPreferences").getKey("/Chain");
    for (links = 0; node.isDictionary() && node.hasKey("/Next") && links < 1000; ++links)
        node = node.getKey("/Next");
    // All of the chain would be 99 links. More than 40 shows that this way in also leads into the
    // part that the other one completed; fewer than 99 shows that the bound was kept.
    QVERIFY2(links > 40 && links < 99, qPrintable(QString::number(links)));
}

void TestPdf::keeps_attachments_and_first_scripts_data()
{
    using Op = std::function<fs::path(const fs::path&, const fs::path&, PdfNotes*)>;
    QTest::addColumn<QVariant>("op");
    QTest::addColumn<QStringList>("files");    // see attachments
    QTest::addColumn<QStringList>("entries");  // see document_entries
    QTest::addColumn<QStringList>("notes");    // the files told to have lost their scripts
    auto op = [](auto f) { return QVariant::fromValue(Op(f)); };
    // These come out in the order in which document_entries looks for them, and each carries a
    // sign of its source.
    const QStringList alpha{u"init:var from = 'alpha';"_s, u"open:app.alert('alpha');"_s, u"mode:/UseAttachments"_s,
                            u"direction:/L2R"_s, u"xmp:alpha"_s};
    const QStringList beta{u"init:var from = 'beta';"_s, u"open:app.alert('beta');"_s, u"mode:/UseOutlines"_s,
                           u"direction:/R2L"_s, u"xmp:beta"_s};
    // The first source keeps its name and the second gets a number. "more.txt" exists once and is
    // not touched.
    const QStringList both{u"data.txt=alpha"_s, u"data.txt (2)=beta"_s, u"more.txt=more"_s};
    QTest::newRow("merge, one name in both") << op([](auto dir, auto out, PdfNotes* notes) {
        return tovalin::core::merge({dir / "alpha.pdf", dir / "beta.pdf"}, out / "m.pdf", {}, {}, false, notes);
    }) << both << alpha << QStringList{u"beta.pdf"_s};
    // One file as two sources counts as one: its attachment is not doubled, and no scripts are
    // reported as lost, since they are in the output.
    QTest::newRow("merge, one file twice") << op([](auto dir, auto out, PdfNotes* notes) {
        return tovalin::core::merge({dir / "alpha.pdf", dir / "alpha.pdf"}, out / "m.pdf", {}, {}, false, notes);
    }) << QStringList{u"data.txt=alpha"_s} << alpha << QStringList{};
    // The first source has no scripts, and those of the second are not taken in its place. They
    // are left out and told, while its attachments stay.
    QTest::newRow("merge, scripts only in the later file") << op([](auto dir, auto out, PdfNotes* notes) {
        return tovalin::core::merge({dir / "tagged.pdf", dir / "beta.pdf"}, out / "m.pdf", {}, {}, false, notes);
    }) << QStringList{u"data.txt=beta"_s, u"more.txt=more"_s} << QStringList{} << QStringList{u"beta.pdf"_s};
    // The output begins with a page of beta.pdf. What counts as first is the list of sources and
    // not the order of the pages.
    QTest::newRow("arrange, the later file's page first") << op([](auto dir, auto out, PdfNotes* notes) {
        return tovalin::core::arrange(std::vector<fs::path>{dir / "alpha.pdf", dir / "beta.pdf"}, placed({{1, 0}, {0, 0}}),
                                      out / "a.pdf", {}, {}, false, notes);
    }) << both << alpha << QStringList{u"beta.pdf"_s};
    // Takes the second of the files, to see that the attachments and scripts go into each part and
    // not into the first alone.
    QTest::newRow("split keeps them all") << op([](auto dir, auto out, PdfNotes*) {
        return tovalin::core::split(dir / "beta.pdf", out, u"each"_s).at(1);
    }) << QStringList{u"data.txt=beta"_s, u"more.txt=more"_s} << beta << QStringList{};
    QTest::newRow("extract keeps them all") << op([](auto dir, auto out, PdfNotes*) {
        return pick_pages(dir / "beta.pdf", u"2"_s, out / "x.pdf");
    }) << QStringList{u"data.txt=beta"_s, u"more.txt=more"_s} << beta << QStringList{};
}

// Every source's attachments stay, renamed where two sources use one name;
// the scripts, opening action, page mode, viewer preferences and metadata
// are the first source's, and each later source whose scripts were left
// out is told.
void TestPdf::keeps_attachments_and_first_scripts()
{
    using Op = std::function<fs::path(const fs::path&, const fs::path&, PdfNotes*)>;
    QFETCH(QVariant, op);
    QFETCH(QStringList, files);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, notes);
    PdfNotes told;
    const fs::path written = op.value<Op>()(to_path(fixtures.path()), out(), &told);
    QCOMPARE(attachments(written), files);
    QCOMPARE(document_entries(written), entries);
    QStringList names_told;
    for (const PdfNote& n : told) {
        // No other kind of note may come up in these rows, such as one about a dynamic form.
        QCOMPARE(n.code, std::string("scripts_dropped"));
        names_told << n.name;
    }
    QCOMPARE(names_told, notes);
}

void TestPdf::arrange_data()
{
    QTest::addColumn<QStringList>("sources");  // fixture names
    QTest::addColumn<QList<QList<int>>>("pages");  // see placed
    QTest::addColumn<QStringList>("expected");  // see arranged
    const QString portrait = u" 300x400"_s;
    QTest::newRow("reorder") << QStringList{u"a.pdf"_s} << QList<QList<int>>{{0, 2}, {0, 0}, {0, 1}}
                             << QStringList{u"A3"_s + portrait, u"A1"_s + portrait, u"A2"_s + portrait};
    QTest::newRow("across files") << QStringList{u"a.pdf"_s, u"b.pdf"_s} << QList<QList<int>>{{1, 1}, {0, 0}, {1, 0}, {0, 2}}
                                  << QStringList{u"B2"_s + portrait, u"A1"_s + portrait, u"B1"_s + portrait, u"A3"_s + portrait};
    QTest::newRow("one file as two sources") << QStringList{u"a.pdf"_s, u"a.pdf"_s} << QList<QList<int>>{{1, 2}, {0, 0}}
                                             << QStringList{u"A3"_s + portrait, u"A1"_s + portrait};
    // 90 and 90 make 180; 270 and 90 make a full turn, so no rotation is shown; 0 less 90 is 270.
    QTest::newRow("turns add to the page's own") << QStringList{u"rotated.pdf"_s} << QList<QList<int>>{{0, 0, 90}, {0, 1, 90}, {0, 2, -90}}
                                                 << QStringList{u"P1@180"_s + portrait, u"P2"_s + portrait, u"P3@270"_s + portrait};
    QTest::newRow("turns add to an inherited rotation") << QStringList{u"inherited.pdf"_s} << QList<QList<int>>{{0, 0, 90}, {0, 1}}
                                                        << QStringList{u"P1@180"_s + portrait, u"P2@90"_s + portrait};
    // The four entries are one page of the source. A turn applied to the shared page and not to a
    // copy would show on all of them.
    QTest::newRow("a repeat keeps its own turn") << QStringList{u"a.pdf"_s} << QList<QList<int>>{{0, 0}, {0, 0, 90}, {0, 0, 180}, {0, 0}}
                                                 << QStringList{u"A1"_s + portrait, u"A1@90"_s + portrait, u"A1@180"_s + portrait,
                                                                u"A1"_s + portrait};
    // The crop box of wide.pdf, from 50 to 450 and from 50 to 200, gives 400x150. Its media box
    // would give 500x300. The last blank follows another blank and takes the same size.
    QTest::newRow("blank of the page before, its crop box") << QStringList{u"a.pdf"_s, u"wide.pdf"_s}
                                                            << QList<QList<int>>{{0, 0}, {-1}, {1, 0}, {-1}, {-1, 0, 90}}
                                                            << QStringList{u"A1"_s + portrait, u"blank"_s + portrait, u"W1 400x150"_s,
                                                                           u"blank 400x150"_s, u"blank@90 400x150"_s};
    // A page of 300 by 400 turned by 90 looks 400 wide and 300 high. The blank after it is made in
    // that size without a rotation, so both look alike on the screen.
    QTest::newRow("blank after a turned page") << QStringList{u"rotated.pdf"_s}
                                               << QList<QList<int>>{{0, 0}, {-1}, {0, 2, 90}, {-1, 0, 90}}
                                               << QStringList{u"P1@90"_s + portrait, u"blank 400x300"_s, u"P3@90"_s + portrait,
                                                              u"blank@90 400x300"_s};
    // No page stands before these, so they take the size that the first real page after them
    // shows, including its turn.
    QTest::newRow("blanks before the first page") << QStringList{u"b.pdf"_s} << QList<QList<int>>{{-1, 0, 90}, {-1}, {0, 0, 90}}
                                                  << QStringList{u"blank@90 400x300"_s, u"blank 400x300"_s, u"B1@90"_s + portrait};
    // Without any neighbour the blank is A4 upright, 595 by 842 points. No source is needed at
    // all.
    QTest::newRow("only a blank page") << QStringList{} << QList<QList<int>>{{-1}} << QStringList{u"blank 595x842"_s};
}

// The pages in the order given, each with its turn on top of the rotation
// it had, blank pages the size their neighbour shows; progress after each.
void TestPdf::arrange()
{
    QFETCH(QStringList, sources);
    QFETCH(QList<QList<int>>, pages);
    QFETCH(QStringList, expected);
    std::vector<fs::path> paths;
    for (const QString& f : sources)
        paths.push_back(fixture(f));
    QList<QPair<int, int>> reports;
    const fs::path written = tovalin::core::arrange(paths, placed(pages), out(u"arranged.pdf"_s), {},
                                                    [&](int done, int total) { reports.append({done, total}); });
    QCOMPARE(written, out(u"arranged.pdf"_s));
    QCOMPARE(arranged(written), expected);
    // One report for each page, blanks included, and the last one must say that all is done.
    QCOMPARE(reports.size(), pages.size());
    QCOMPARE(reports.last(), qMakePair(int(pages.size()), int(pages.size())));
}

void TestPdf::arrange_refuses_data()
{
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QList<QList<int>>>("pages");
    QTest::addColumn<QString>("code");    // the PdfProblem's, or "error" for another failure
    QTest::addColumn<QString>("detail");  // its detail, or the other failure's text
    QTest::newRow("no pages") << QStringList{u"a.pdf"_s} << QList<QList<int>>{} << u"empty"_s << QString();
    // a.pdf has three pages with the indexes 0 to 2. The detail counts from 1, as people do, so
    // index 3 is reported as "4" and, in the next row, -1 as "0".
    QTest::newRow("a page past the end") << QStringList{u"a.pdf"_s} << QList<QList<int>>{{0, 0}, {0, 3}} << u"range"_s << u"4"_s;
    QTest::newRow("a page before the first") << QStringList{u"a.pdf"_s} << QList<QList<int>>{{0, -1}} << u"range"_s << u"0"_s;
    // Here the detail is the number of the source, also from 1: index 2 is the third source where
    // only one was given.
    QTest::newRow("a source that does not exist") << QStringList{u"a.pdf"_s} << QList<QList<int>>{{0, 0}, {2, 0}}
                                                  << u"range"_s << u"3"_s;
    QTest::newRow("a locked source") << QStringList{u"a.pdf"_s, u"aes_256.pdf"_s} << QList<QList<int>>{{0, 0}, {1, 0}}
                                     << u"password"_s << u"aes_256.pdf"_s;
    QTest::newRow("a damaged source") << QStringList{u"garbage.pdf"_s} << QList<QList<int>>{{0, 0}} << u"broken"_s
                                      << QString();
    QTest::newRow("a turn that is no quarter") << QStringList{u"a.pdf"_s} << QList<QList<int>>{{0, 0, 45}} << u"error"_s
                                               << u"angle must be a multiple of 90"_s;
    // One page listed without end: each copy costs time and memory.
    QList<QList<int>> many(1001, QList<int>{0, 1});
    many.prepend({0, 0});
    QTest::newRow("a page listed 1001 times") << QStringList{u"a.pdf"_s} << many << u"range"_s
                                              << u"page 2 of a.pdf listed more than 1000 times"_s;
}

// What cannot be arranged is refused before anything is written.
void TestPdf::arrange_refuses()
{
    QFETCH(QStringList, sources);
    QFETCH(QList<QList<int>>, pages);
    QFETCH(QString, code);
    QFETCH(QString, detail);
    std::vector<fs::path> paths;
    for (const QString& f : sources)
        paths.push_back(fixture(f));
    try {
        tovalin::core::arrange(paths, placed(pages), out(u"a.pdf"_s));
        QFAIL("arranged anyway");
    } catch (const PdfProblem& e) {
        QCOMPARE(QString::fromLatin1(tovalin::core::name(e.code)), code);
        // The detail of a broken file ends in qpdf's reason, which is not fixed here. For the
        // other codes it has to match exactly.
        if (code != u"broken")
            QCOMPARE(e.detail, detail);
    } catch (const std::exception& e) {
        // Accepted only for rows that expect "error", so a failure of another kind does not pass
        // for the refusal of the angle.
        QCOMPARE(u"error"_s, code);
        QCOMPARE(QString::fromUtf8(e.what()), detail);
    }
    QCOMPARE(files_in(out()), QStringList{});
}

void TestPdf::interleave_order_data()
{
    QTest::addColumn<int>("fronts");
    QTest::addColumn<int>("backs");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QString>("order");  // F<n>: front page n, B<n>: back page n
    QTest::newRow("even") << 3 << 3 << false << u"F1 B1 F2 B2 F3 B3"_s;
    QTest::newRow("even, backs reversed") << 3 << 3 << true << u"F1 B3 F2 B2 F3 B1"_s;
    QTest::newRow("more fronts") << 3 << 1 << false << u"F1 B1 F2 F3"_s;
    // Two backs in reverse, B2 and then B1, go behind the first two fronts. The third front has
    // none and ends the order.
    QTest::newRow("more fronts, backs reversed") << 3 << 2 << true << u"F1 B2 F2 B1 F3"_s;
    QTest::newRow("more backs") << 1 << 3 << false << u"F1 B1 B2 B3"_s;
    // Backs left over after the last front follow in the same direction, here falling.
    QTest::newRow("more backs, reversed") << 1 << 3 << true << u"F1 B3 B2 B1"_s;
    QTest::newRow("no backs") << 2 << 0 << true << u"F1 F2"_s;
    QTest::newRow("nothing") << 0 << 0 << false << u""_s;
}

void TestPdf::interleave_order()
{
    QFETCH(int, fronts);
    QFETCH(int, backs);
    QFETCH(bool, reverse);
    QFETCH(QString, order);
    QStringList got;
    for (const PlacedPage& p : tovalin::core::interleave_order(fronts, backs, reverse)) {
        QCOMPARE(p.turn, 0);
        // Fronts come from source 0 and backs from source 1. Any other source prints "?", which
        // matches no row. Pages are shown from 1.
        got << (p.source == 0 ? u"F"_s : p.source == 1 ? u"B"_s : u"?"_s) + QString::number(p.page + 1);
    }
    QCOMPARE(got.join(u' '), order);
}

// Runs the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestPdf)
#include "tst_pdf.moc"
