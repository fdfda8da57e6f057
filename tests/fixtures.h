#pragma once

// Fixtures made in code and small helpers, shared by the tests.

#include "core/paths.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMarginsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QProcess>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/types.h>
#endif

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Pl_String.hh>

namespace fixtures {

// Sends the process `pid` the interrupt that Ctrl-C sends (SIGINT); false
// where that cannot be done (on Windows, for a process on another console).
inline bool interrupt_process(long long pid)
{
#ifdef _WIN32
    (void)pid;
    return false;
#else
    return kill(pid_t(pid), SIGINT) == 0;
#endif
}

// A value as the window shows it inside other text: a left-to-right isolate.
inline QString iso(const QString& s)
{
    return QChar(0x2066) + s + QChar(0x2069);
}

// The bytes of the file at `p`; none when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `bytes` written whole at `p`, replacing what was there.
inline void write_bytes(const std::filesystem::path& p, const std::string& bytes)
{
    QFile f(tovalin::core::to_qstring(p));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
}

// The SHA-256 of the file at `p`: shows that a file did not change.
inline QByteArray digest(const std::filesystem::path& p)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(read_bytes(p)), QCryptographicHash::Sha256);
}

// The names of the files in `folder` (hidden ones too, not the folders),
// sorted.
inline QStringList files_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The file names of `paths`, in their order.
inline QStringList names(const std::vector<std::filesystem::path>& paths)
{
    QStringList result;
    for (const auto& p : paths)
        result << tovalin::core::to_qstring(p.filename());
    return result;
}

// Page `index` of the PDF at `pdf` rendered at `dpi`, opaque.
inline QImage render(const std::filesystem::path& pdf, int index = 0, int dpi = 150)
{
    QPdfDocument doc;
    doc.load(tovalin::core::to_qstring(pdf));
    const QSizeF pt = doc.pagePointSize(index);
    return doc.render(index, QSize(qRound(pt.width() * dpi / 72), qRound(pt.height() * dpi / 72)))
        .convertToFormat(QImage::Format_RGB32);
}

// The bytes of a PDF of `pages` pages of w × h points, each page's number
// drawn small in a corner.
inline QByteArray pdf_bytes(int pages, qreal w = 300, qreal h = 400)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&out);
        writer.setPageSize(QPageSize(QSizeF(w, h), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        for (int i = 0; i < pages; ++i) {
            if (i)
                writer.newPage();
            painter.drawText(10, 20, QString::number(i + 1));
        }
    }
    return bytes;
}

// A PDF of `pages` pages of w × h points, each with its number, written
// directly in linear time: Qt's writer, under the address sanitizer, takes
// minutes for thousands of pages.
inline void make_long_pdf(const QString& path, int pages, int w = 300, int h = 400)
{
    QByteArray pdf("%PDF-1.4\n");
    pdf.reserve(qsizetype(pages) * 256);
    QList<qsizetype> at(3 + 2 * pages + 1, 0);
    const auto object = [&](int number, const QByteArray& body) {
        at[number] = pdf.size();
        pdf += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        const QByteArray content = "BT /F1 10 Tf 10 " + QByteArray::number(h - 20) + " Td (" + QByteArray::number(i + 1) + ") Tj ET";
        object(4 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(w) + ' ' + QByteArray::number(h)
                              + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " + QByteArray::number(5 + 2 * i) + " 0 R >>");
        object(5 + 2 * i, "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(at.size()) + "\n0000000000 65535 f \n";
    for (qsizetype n = 1; n < at.size(); ++n)
        pdf += QByteArray::number(at[n]).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(at.size()) + " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref)
           + "\n%%EOF\n";
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(pdf);
}

// That PDF written at `path`; the folder is created when missing.
inline void make_pdf(const QString& path, int pages, qreal w = 300, qreal h = 400)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(pdf_bytes(pages, w, h));
}

// A file system of `size` (such as "400k") mounted at `at` while it lives,
// to fill up; `mounted` is false where that cannot be done (not root, not
// Linux).
struct SmallDisk
{
    explicit SmallDisk(const QString& at, const QString& size) : path(at)
    {
        QDir().mkpath(at);
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=") + size, QStringLiteral("tmpfs"), at});
        mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), path});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    QString path;
    bool mounted = false;
};

// An AES-256 copy of `plain` at `out`, opened by the user password `user`.
inline void encrypt(const QString& plain, const QString& out, const char* user)
{
    QPDF pdf;
    pdf.processFile(plain.toUtf8().constData());
    const QByteArray name = out.toUtf8();  // QPDFWriter keeps the pointer
    QPDFWriter w(pdf, name.constData());
    w.setR6EncryptionParameters(user, "owner-pw", true, true, true, true, true, true, qpdf_r3p_full, true);
    w.write();
}

// The file at `path` replaced by its encrypted copy.
inline void encrypt_in_place(const QString& path, const char* user)
{
    const QString plain = path + QStringLiteral(".plain");
    QFile::rename(path, plain);
    encrypt(plain, path, user);
    QFile::remove(plain);
}

// A one-page PDF whose page hangs `depth` /Pages nodes below the root, each
// node with one kid, written by hand (no library writes such a tree). With
// `loop`, the deepest node names the root among its kids too.
inline QByteArray deep_tree_pdf(int depth, bool loop = false)
{
    QByteArray out("%PDF-1.7\n");
    std::vector<qsizetype> offsets;
    const auto object = [&](const QByteArray& body) {
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    // 1: catalogue; 2 .. depth + 1: the nodes; depth + 2: the page;
    // depth + 3: its contents.
    object("<< /Type /Catalog /Pages 2 0 R >>");
    for (int i = 0; i < depth; ++i) {
        const int self = 2 + i;
        QByteArray node = "<< /Type /Pages /Kids [" + QByteArray::number(self + 1) + " 0 R" +
                          (loop && i == depth - 1 ? " 2 0 R" : "") + "] /Count 1";
        if (i > 0)
            node += " /Parent " + QByteArray::number(self - 1) + " 0 R";
        object(node + " >>");
    }
    const int page = depth + 2;
    object("<< /Type /Page /Parent " + QByteArray::number(page - 1) + " 0 R /MediaBox [0 0 200 200] /Contents " +
           QByteArray::number(page + 1) + " 0 R >>");
    const QByteArray content = "0 0 1 rg 10 10 50 50 re f";
    object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(qsizetype(offsets.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(qsizetype(offsets.size() + 1)) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A signed PDF as a signing tool leaves it: `pages` pages, page i drawing
// "S<i>"; on page 2 the signature field "Approval", whose widget shows
// "Signed by Alice" and whose value is a signature dictionary (/ByteRange,
// /Contents), named again by the certification /Perms /DocMDP; /SigFlags 3;
// on page 1 the signature field "Witness" without a value, a place still
// to sign. No real signature: nothing here checks one, only what carries
// it.
inline void make_signed_pdf(const QString& path, int pages = 3)
{
    QDir().mkpath(QFileInfo(path).path());
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle font =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    std::vector<QPDFObjectHandle> list;
    for (int i = 1; i <= pages; ++i) {
        QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 300 400] >>");
        page.replaceKey("/Contents",
                        QPDFObjectHandle::newStream(&pdf, "BT /F1 24 Tf 20 100 Td (S" + std::to_string(i) + ") Tj ET\n"));
        page.replaceKey("/Resources", QPDFObjectHandle::parse("<< /Font << >> >>"));
        page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
        page = pdf.makeIndirectObject(page);
        pdf.addPage(page, false);
        list.push_back(page);
    }
    QPDFObjectHandle signature = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 1200 9400 800]"
        " /Contents <308006092a864886f70d010702a0803080020101> /M (D:20250101120000Z) /Name (Alice) >>"));
    QPDFObjectHandle look = QPDFObjectHandle::newStream(&pdf, "BT /F1 10 Tf 4 6 Td (Signed by Alice) Tj ET\n");
    look.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 120 20] /Resources << /Font << >> >> >>"));
    look.getDict().getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
    QPDFObjectHandle approval = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Approval) /Rect [20 200 140 220] /F 4 >>"));
    approval.replaceKey("/V", signature);
    approval.replaceKey("/AP", QPDFObjectHandle::newDictionary());
    approval.getKey("/AP").replaceKey("/N", look);
    QPDFObjectHandle witness = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Witness) /Rect [20 300 140 320] /F 4 >>"));
    const std::size_t on = std::min<std::size_t>(1, list.size() - 1);
    approval.replaceKey("/P", list[on]);
    witness.replaceKey("/P", list[0]);
    list[on].replaceKey("/Annots", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{approval}));
    list[0].replaceKey("/Annots", on == 0 ? QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{approval, witness})
                                          : QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{witness}));
    QPDFObjectHandle root = pdf.getRoot();
    root.replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /SigFlags 3 >>"));
    root.getKey("/AcroForm").replaceKey("/Fields", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{approval, witness}));
    root.replaceKey("/Perms", QPDFObjectHandle::newDictionary());
    root.getKey("/Perms").replaceKey("/DocMDP", signature);
    const QByteArray name = path.toUtf8();  // QPDFWriter keeps the pointer
    QPDFWriter w(pdf, name.constData());
    w.write();
}

// What a file made from make_signed_pdf's document still says of its
// signature, read through qpdf (an object stream hides dictionaries from a
// search of the bytes): the catalogue's "/Perms" and "/DSS" and the form's
// "/SigFlags" where present, each field of the form by its name, with
// "=value" when it holds one, and "drawn" when a page's content draws the
// signature's look as plain content.
inline QStringList signature_state(const QString& path)
{
    QPDF pdf;
    pdf.processFile(path.toUtf8().constData());
    QStringList found;
    QPDFObjectHandle root = pdf.getRoot();
    for (const char* key : {"/Perms", "/DSS"})
        if (root.hasKey(key))
            found << QString::fromLatin1(key);
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (form.isDictionary() && form.hasKey("/SigFlags"))
        found << QStringLiteral("/SigFlags");
    if (QPDFObjectHandle fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle::newNull(); fields.isArray())
        for (QPDFObjectHandle& field : fields.aitems())
            found << QString::fromStdString(field.getKey("/T").isString() ? field.getKey("/T").getUTF8Value() : "?") +
                         (field.getKey("/V").isNull() ? QString() : QStringLiteral("=value"));
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::string content;
        Pl_String sink("content", nullptr, content);
        page.pipeContents(&sink);
        if (content.find("/Signed1 Do") != std::string::npos) {
            found << QStringLiteral("drawn");
            break;
        }
    }
    return found;
}

// A PDF of `pages` pages, each a picture of noise of side × side pixels, so
// that every page takes about side² × 3 bytes whatever compresses it.
inline void make_noise_pdf(const QString& path, int pages, int side = 128)
{
    QDir().mkpath(QFileInfo(path).path());
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QSizeF(300, 400), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    quint32 seed = 7;
    for (int i = 0; i < pages; ++i) {
        if (i)
            writer.newPage();
        QImage noise(side, side, QImage::Format_RGB888);
        for (int y = 0; y < side; ++y) {
            uchar* row = noise.scanLine(y);
            for (int x = 0; x < side * 3; ++x) {
                seed = seed * 1664525u + 1013904223u;
                row[x] = uchar(seed >> 24);
            }
        }
        painter.drawImage(QRectF(0, 0, writer.width(), writer.height() / 2), noise);
        painter.drawText(10, 20, QString::number(i + 1));
    }
}

}  // namespace fixtures
