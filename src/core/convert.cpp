#include "core/convert.h"

#include "core/pdf.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QMetaEnum>
#include <QPainter>
#include <QPdfDocument>
#include <cmath>
#include <future>
#include <optional>

namespace tovalin::core {

namespace {

QString file_name(const fs::path& p)
{
    return to_qstring(p.filename());
}

// A rendered page ready to be published.
struct PendingPage
{
    std::future<QByteArray> bytes;
    fs::path wanted;
    int number = 0;  // 1-based position in the page list
};

QByteArray encode_page(QImage image, bool jpg)
{
    if (jpg && image.hasAlphaChannel()) {
        // JPEG has no alpha: where the page paints nothing the renderer
        // leaves it transparent, which would come out black. Flatten on white.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, image);
        image = std::move(flat);
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, jpg ? "JPG" : "PNG", jpg ? 90 : -1))
        throw std::runtime_error(jpg ? "cannot encode JPEG" : "cannot encode PNG");
    return out;
}

}  // namespace

std::vector<fs::path> pdf_to_images(const fs::path& path, const fs::path& out_dir, const QString& fmt, int dpi,
                                    const QString& spec, const QString& password, const Progress& progress)
{
    QPdfDocument doc;
    if (!password.isEmpty())
        doc.setPassword(password);
    const QPdfDocument::Error err = doc.load(to_qstring(path));
    if (err == QPdfDocument::Error::IncorrectPassword)
        throw PdfProblem("password", file_name(path));
    if (err != QPdfDocument::Error::None) {
        const char* name = QMetaEnum::fromType<QPdfDocument::Error>().valueToKey(int(err));
        throw PdfProblem("broken", file_name(path) + QStringLiteral(": ") + QString::fromLatin1(name ? name : "Unknown"));
    }

    const std::vector<int> pages = parse_ranges(spec, doc.pageCount());
    const QString base = stem(path);
    const bool jpg = fmt == QLatin1StringView("jpg");
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec)
        throw std::runtime_error(("Cannot create folder " + to_qstring(out_dir) + QStringLiteral(": ") +
                                  QString::fromLocal8Bit(ec.message()))
                                     .toStdString());

    std::vector<fs::path> written;
    const int total = int(pages.size());
    // Rendering is serialised inside Qt Pdf; encoding is not. Page k is
    // encoded on a second thread while page k + 1 renders; pages are still
    // published and reported in list order, on this thread.
    std::optional<PendingPage> pending;
    const auto publish_pending = [&] {
        if (!pending)
            return;
        PendingPage page = std::move(*pending);
        pending.reset();
        written.push_back(publish_bytes(page.wanted, page.bytes.get().toStdString()));
        if (progress)
            progress(page.number, total);
    };

    for (int k = 0; k < total; ++k) {
        const int i = pages[k];
        const QSizeF points = doc.pagePointSize(i);
        // Ties to even, as the default rounding mode does.
        const QSize pixels(std::max(1, int(std::nearbyint(points.width() * dpi / 72.0))),
                           std::max(1, int(std::nearbyint(points.height() * dpi / 72.0))));
        QImage image = doc.render(i, pixels);
        if (image.isNull()) {
            publish_pending();  // pages already done stay on disk
            throw PdfProblem("broken", QStringLiteral("page %1").arg(i + 1));
        }
        publish_pending();
        const QString number = QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0'));
        pending = PendingPage{std::async(std::launch::async, encode_page, std::move(image), jpg),
                              out_dir / to_path(base + u'_' + number + (jpg ? QStringLiteral(".jpg") : QStringLiteral(".png"))),
                              k + 1};
    }
    publish_pending();
    doc.close();
    return written;
}

}  // namespace tovalin::core
