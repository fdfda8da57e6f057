#include "core/convert/convert.h"

#include "core/pdf/pdf.h"
#include "core/render/page_renderer.h"

#include <future>
#include <optional>

namespace tovalin::core {

namespace {

// A rendered page ready to be published.
struct PendingPage
{
    std::future<std::string> bytes;
    fs::path wanted;
    int number = 0;  // 1-based position in the page list
    qint64 footprint = 0;  // bytes of pixels held until it is encoded
};

}  // namespace

std::vector<fs::path> pdf_to_images(const fs::path& path, const fs::path& out_dir, const QString& fmt, int dpi,
                                    const QString& spec, const QString& password, const Progress& progress)
{
    // The pages are the ones the PDF engine finds, as in every other
    // operation: the renderer believes a page count that lies, and spins
    // forever on some page trees that loop, even while loading. So the
    // engine reads the tree first, and a tree it refuses never reaches the
    // renderer. (A password the engine cannot use leaves the renderer's own
    // check: it may take an encoding of the password that the engine does
    // not try.)
    // A file the system will not let us read is not a damaged one.
    check_readable(path);
    QString unreadable;
    const std::optional<std::vector<int>> rotations = try_page_rotations(path, password, unreadable);
    const int found = rotations ? int(rotations->size()) : -1;

    PageRenderer doc(path, password);
    if (!unreadable.isEmpty())
        throw PdfProblem("broken", unreadable);
    const int count = found >= 0 ? std::min(doc.page_count(), found) : doc.page_count();

    const std::vector<int> pages = parse_ranges(spec, count);
    const QString base = stem(path);
    const bool jpg = fmt == QLatin1StringView("jpg");
    // Every page's size is checked before anything is rendered: a page too
    // large for the resolution is refused with nothing written, instead of
    // a bitmap that would exhaust memory.
    std::vector<QSize> sizes;
    sizes.reserve(pages.size());
    for (int i : pages)
        sizes.push_back(doc.pixel_size(i, dpi));

    const NewFolders made({out_dir});
    create_folder(out_dir);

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
        written.push_back(publish_bytes(page.wanted, page.bytes.get()));
        if (progress)
            progress(page.number, total);
    };

    try {
        for (int k = 0; k < total; ++k) {
            // Asked to stop: the page already rendered is still published below.
            if (k > 0 && progress.stop_requested())
                break;
            const int i = pages[k];
            const QSize size = sizes[std::size_t(k)];
            const qint64 footprint = qint64(size.width()) * size.height() * 4;
            // Two huge pages are never held at once: the one being encoded is
            // finished first, so memory stays within one page's limit.
            if (pending && pending->footprint + footprint > MAX_PAGE_PIXELS * 4)
                publish_pending();
            QImage image;
            try {
                image = doc.render(i, size);
            } catch (...) {
                publish_pending();  // pages already done stay on disk
                throw;
            }
            publish_pending();
            const QString number = QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0'));
            pending = PendingPage{std::async(std::launch::async, encode_rendered, std::move(image), jpg),
                                  out_dir / to_path(fit_name(base, u'_' + number + (jpg ? QStringLiteral(".jpg") : QStringLiteral(".png")))),
                                  k + 1, footprint};
        }
        publish_pending();
    } catch (const Stopped&) {
        return written;
    } catch (...) {
        made.rethrow(written);
    }
    return written;
}

}  // namespace tovalin::core
