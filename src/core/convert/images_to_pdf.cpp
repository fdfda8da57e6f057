#include "core/convert/convert.h"

#include "core/image/batch.h"
#include "core/image/images.h"
#include "core/image/page_picture.h"
#include "core/pdf/picture_pages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace tovalin::core {

namespace {

// Pixels per inch of the pages made from images: a page measures
// pixels × 72 / 150 points.
constexpr double PAGE_DPI = 150.0;
constexpr int A4_SHORT = 1240;
constexpr int A4_LONG = 1754;

// The sheet for a picture of `upright` pixels: A4 in the picture's
// orientation, in 150-dpi pixels, with the picture scaled down to fit (a
// smaller one keeps its own size: enlarged, it would only be blurred) and
// centred on whole pixels.
PicturePage a4_sheet(QSize upright)
{
    const int w = upright.width();
    const int h = upright.height();
    PicturePage page;
    page.white_sheet = true;
    page.page_w = w <= h ? A4_SHORT : A4_LONG;
    page.page_h = w <= h ? A4_LONG : A4_SHORT;
    const double s = std::min({page.page_w / w, page.page_h / h, 1.0});
    // Truncated, not rounded, and centred on whole pixels.
    page.w = std::max(1, int(std::floor(w * s)));
    page.h = std::max(1, int(std::floor(h * s)));
    page.x = std::floor((page.page_w - page.w) / 2);
    page.y = std::floor((page.page_h - page.h) / 2);
    return page;
}

PicturePage prepare_page(const fs::path& src, bool a4, const Progress& progress)
{
    const auto place = [](QSize upright) {
        const PicturePage sheet = a4_sheet(upright);
        return QSize(int(sheet.w), int(sheet.h));
    };
    PagePicture picture = picture_for_page(src, a4 ? std::function<QSize(QSize)>(place) : nullptr, progress);
    PicturePage page;
    if (a4) {
        page = a4_sheet(picture.upright);
    } else {
        page.page_w = page.w = picture.upright.width();
        page.page_h = page.h = picture.upright.height();
    }
    page.orientation = picture.orientation;
    page.picture = std::move(picture.picture);
    return page;
}

}  // namespace

fs::path images_to_pdf(const std::vector<fs::path>& paths, const fs::path& out, const QString& page, const Progress& progress,
                       LeftOut* left_out)
{
    if (paths.empty())
        throw PdfProblem(PdfCode::empty);
    const bool a4 = page == QLatin1StringView("a4");
    // Every page is prepared before anything is written; pages wait
    // compressed, never as bitmaps. The pictures are prepared on one worker
    // a core, each taking the next picture of the list. A picture that
    // fails is left out when the caller hears of it (`left_out`); otherwise
    // it stops the others, and the first failure in list order is the one
    // reported.
    const int n = int(paths.size());
    std::vector<std::optional<PicturePage>> prepared(n);
    std::vector<std::exception_ptr> errors(n);
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stopped{false};
    std::mutex report_lock;
    int finished = 0;
    const auto worker = [&] {
        for (int i; !failed && !stopped && !progress.stop_requested() && (i = next++) < n;) {
            try {
                with_own_library_errors([&] { prepared[i] = prepare_page(paths[i], a4, progress); });
            } catch (const Stopped&) {
                stopped = true;
                return;
            } catch (...) {
                errors[i] = std::current_exception();
                if (!left_out) {
                    failed = true;
                    return;
                }
            }
            const std::lock_guard guard(report_lock);
            progress(++finished, n);
        }
    };
    {
        // As many at once as the largest picture, decoded whole, allows
        // within the image batch's memory budget.
        const int cores = std::min(machine_cores(), n);
        qint64 largest = 0;  // -1: a header that cannot be read, which counts as the whole budget
        for (int i = 0; cores > 1 && i < n; ++i) {
            const qint64 bytes = decoded_bytes(paths[i], ImageOptions{});
            if (bytes < 0) {
                largest = -1;
                break;
            }
            largest = std::max(largest, bytes);
        }
        const int workers = std::max(1, batch_workers(cores, n, largest));
        std::vector<std::jthread> others;
        for (int w = 1; w < workers; ++w)
            others.emplace_back(worker);
        worker();
    }
    if (stopped || progress.stop_requested())
        return {};
    std::vector<PicturePage> pages;
    pages.reserve(paths.size());
    for (std::optional<PicturePage>& p : prepared)
        if (p)
            pages.push_back(std::move(*p));
    // No picture left: the first failure is the answer.
    for (int i = 0; i < n; ++i)
        if (errors[i] && (!left_out || pages.empty()))
            std::rethrow_exception(errors[i]);
    for (int i = 0; i < n; ++i)
        if (errors[i])
            left_out->emplace_back(paths[i], errors[i]);
    try {
        return publish(out, [&](const fs::path& tmp) { write_picture_pages(pages, 72.0 / PAGE_DPI, tmp, progress); });
    } catch (const Stopped&) {
        return {};
    }
}

}  // namespace tovalin::core
