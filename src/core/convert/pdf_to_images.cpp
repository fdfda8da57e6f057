#include "core/convert/convert.h"

#include "core/pdf/pdf.h"
#include "core/render/page_renderer.h"
#include "core/render/render_workers.h"

#include <QStringList>

#include <future>
#include <map>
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

// The pages of a job drawn in worker processes, while this thread hands
// them out and publishes them in list order as each one's turn comes: a
// finished page waits for the pages before it. Workers draw no further
// ahead than a few pages past the first unfinished one, so that those
// waiting stay few. A page that fails does not stop the others; the job
// then ends with the first failure in list order (a worker that died names
// every page it died on).
std::vector<fs::path> draw_in_workers(RenderWorkers& workers, int count, const std::vector<int>& pages,
                                      const std::vector<QSize>& sizes, const std::function<fs::path(int k)>& wanted,
                                      const NewFolders& made, const Progress& progress)
{
    std::vector<fs::path> written;
    const int total = int(pages.size());
    const int ahead = 2 * count;
    std::map<int, RenderedPage> ready;
    int handed = 0;
    int next = 0;  // the first page not yet published or failed
    std::exception_ptr failure;
    QStringList crashed;
    const auto publish_ready = [&] {
        for (auto it = ready.find(next); it != ready.end(); it = ready.find(next)) {
            const RenderedPage page = std::move(it->second);
            ready.erase(it);
            if (page.failure) {
                try {
                    std::rethrow_exception(page.failure);
                } catch (const PdfProblem& p) {
                    if (p.code == PdfCode::crashed)
                        crashed << p.detail;
                } catch (...) {
                }
                if (!failure)
                    failure = page.failure;
            } else {
                written.push_back(publish_bytes(wanted(next), page.bytes));
            }
            ++next;
            if (progress)
                progress(next, total);
        }
    };
    try {
        while (next < total) {
            // Asked to stop: the pages finished are published above, the
            // ones being drawn are abandoned with their workers.
            if (progress.stop_requested())
                break;
            while (handed < total && handed < next + ahead && workers.idle()) {
                workers.start(handed, pages[std::size_t(handed)], sizes[std::size_t(handed)]);
                ++handed;
            }
            for (RenderedPage& page : workers.wait(100))
                ready.emplace(page.k, std::move(page));
            publish_ready();
        }
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const PdfProblem& p) {
                if (p.code == PdfCode::crashed && crashed.size() > 1)
                    throw PdfProblem(PdfCode::crashed, crashed.join(QStringLiteral(", ")));
                throw;
            }
        }
    } catch (...) {
        made.rethrow(written);
    }
    return written;
}

}  // namespace

std::vector<fs::path> pdf_to_images(const fs::path& path, const fs::path& out_dir, const QString& fmt, int dpi,
                                    const QString& spec, const QString& password, const Progress& progress)
{
    // The renderer counts only the pages the PDF engine finds, as every
    // other operation does, and refuses a file the engine cannot read.
    // Asked to stop while a long document is still being read: nothing
    // drawn, nothing written.
    const std::unique_ptr<PageRenderer> opened = PageRenderer::open(path, password, progress);
    if (!opened)
        return {};
    PageRenderer& doc = *opened;
    const int count = doc.page_count();

    const std::vector<int> pages = parse_ranges(spec, count);
    const QString base = stem(path);
    const bool jpg = fmt == QLatin1StringView("jpg");
    // Every page's size is checked before anything is rendered: a page too
    // large for the resolution is refused with nothing written, instead of
    // a bitmap that would exhaust memory.
    std::vector<QSize> sizes;
    sizes.reserve(pages.size());
    for (int i : pages) {
        if (sizes.size() % 256 == 255 && progress.stop_requested())
            return {};
        sizes.push_back(doc.pixel_size(i, dpi));
    }

    const NewFolders made({out_dir});
    create_folder(out_dir);

    const auto wanted = [&](int k) {
        const QString number = QStringLiteral("%1").arg(pages[std::size_t(k)] + 1, 3, 10, QLatin1Char('0'));
        return out_dir / to_path(fit_name(base, u'_' + number + (jpg ? QStringLiteral(".jpg") : QStringLiteral(".png"))));
    };
    std::vector<fs::path> written;
    const int total = int(pages.size());

    // Where the machine has the cores (and the memory), the pages are drawn
    // in worker processes, each with its own document, all from the file
    // this renderer draws (a copy with the form fields, or the engine's
    // repair, made once). A program that cannot serve as the worker leaves
    // the pages to this process.
    qint64 largest = 0;
    for (const QSize size : sizes)
        largest = std::max(largest, qint64(size.width()) * size.height());
    if (const int count = render_workers_for(total, largest); count > 0) {
        std::optional<RenderWorkers> workers;
        try {
            workers.emplace(doc.drawn_file(), password, jpg, dpi, count);
        } catch (const std::runtime_error&) {
        }
        if (workers)
            return draw_in_workers(*workers, count, pages, sizes, wanted, made, progress);
    }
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
            // Asked to stop: the page already rendered is still published
            // below. Asked before the first page, nothing is drawn.
            if (progress.stop_requested())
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
            pending = PendingPage{std::async(std::launch::async, encode_rendered, std::move(image), jpg, dpi), wanted(k),
                                  k + 1, footprint};
        }
        publish_pending();
    } catch (...) {
        made.rethrow(written);
    }
    return written;
}

}  // namespace tovalin::core
