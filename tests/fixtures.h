#pragma once

// PDF fixtures shared by the tests, made in code.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMarginsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace fixtures {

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

// That PDF written at `path`; the folder is created when missing.
inline void make_pdf(const QString& path, int pages, qreal w = 300, qreal h = 400)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(pdf_bytes(pages, w, h));
}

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

}  // namespace fixtures
