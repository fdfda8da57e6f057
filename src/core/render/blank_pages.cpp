#include "core/render/blank_pages.h"

#include "core/render/page_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tovalin::core {

const double BLANK_INK_PERCENT = 0.01;

namespace {

// Pages are measured at this resolution: a stroke of 10-point text is
// about a pixel wide, so even a thin line of it leaves pixels far darker
// than the paper, while the speckle of a scanner is averaged away by the
// shrinking.
constexpr int MEASURE_DPI = 72;
// The most pixels a page is measured at; a poster is shrunk further.
constexpr qint64 MAX_MEASURE_PIXELS = 4'000'000;
// A pixel is ink when it is this many levels (of 255) darker than the
// paper: light speckle and uneven grey paper stay below it, the grey edge
// of an anti-aliased stroke that covers a quarter of its pixel does not.
constexpr int INK_MARGIN = 64;
// The share of the paper's pixels that may be brighter than the level taken
// for the paper: a few bright specks do not lift it.
constexpr double PAPER_QUANTILE = 0.90;
// The darkest level taken for paper: on a page that is mostly dark (a
// black sheet, a photograph) the dark is ink, not paper.
constexpr int PAPER_FLOOR = 160;
// Each side's strip left out, as a share of the page: scanners darken the
// edges of a sheet (its shadow, the lid) on blank sheets too.
constexpr double EDGE = 0.02;

}  // namespace

double ink_percent(const QImage& page)
{
    if (page.isNull())
        return 0;
    const QImage image = page.format() == QImage::Format_ARGB32 ? page : page.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    const int x0 = int(w * EDGE);
    const int y0 = int(h * EDGE);
    const int x1 = std::max(x0 + 1, w - x0);
    const int y1 = std::max(y0 + 1, h - y0);

    // Each pixel's brightness as it shows on white paper: transparent is
    // paper.
    const int iw = x1 - x0;
    const int ih = y1 - y0;
    std::vector<uchar> luma(std::size_t(iw) * std::size_t(ih));
    std::array<qint64, 256> levels{};
    for (int y = y0; y < y1; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* out = luma.data() + std::size_t(y - y0) * std::size_t(iw);
        for (int x = x0; x < x1; ++x) {
            const QRgb px = row[x];
            const int a = qAlpha(px);
            const int l = (qRed(px) * 77 + qGreen(px) * 150 + qBlue(px) * 29) >> 8;
            const int shown = (l * a + 255 * (255 - a) + 127) / 255;
            *out++ = uchar(shown);
            ++levels[std::size_t(shown)];
        }
    }
    const qint64 total = qint64(iw) * ih;
    // The paper: the level that all but the brightest share of the pixels
    // are at or below. A page is mostly paper, so this is its colour
    // (slightly grey for recycled paper or a scan's exposure), not ink.
    const auto below_paper = qint64(std::ceil(double(total) * PAPER_QUANTILE));
    int paper = 255;
    qint64 seen = 0;
    for (int level = 0; level < 256; ++level) {
        seen += levels[std::size_t(level)];
        if (seen >= below_paper) {
            paper = level;
            break;
        }
    }
    paper = std::max(paper, PAPER_FLOOR);
    const int ink_below = paper - INK_MARGIN;
    // Ink is what touches more ink on two sides at least: a stroke of text
    // at this size is a run of pixels, a speck of dust one or two alone.
    const auto ink_at = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < iw && y < ih && luma[std::size_t(y) * std::size_t(iw) + std::size_t(x)] < ink_below;
    };
    qint64 ink = 0;
    for (int y = 0; y < ih; ++y)
        for (int x = 0; x < iw; ++x) {
            if (!ink_at(x, y))
                continue;
            int around = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    around += (dx || dy) && ink_at(x + dx, y + dy);
            ink += around >= 2;
        }
    return 100.0 * double(ink) / double(total);
}

std::vector<double> page_ink(const fs::path& path, const QString& password, const Progress& progress)
{
    // Asked to stop while a long document is still being read: no page
    // measured.
    const std::unique_ptr<PageRenderer> opened = PageRenderer::open(path, password, progress);
    if (!opened)
        return {};
    PageRenderer& renderer = *opened;
    const int n = renderer.page_count();
    std::vector<double> ink;
    ink.reserve(std::size_t(n));
    for (int i = 0; i < n && !progress.stop_requested(); ++i) {
        double percent = 100;
        try {
            QSize size = renderer.pixel_size(i, MEASURE_DPI);
            const qint64 pixels = qint64(size.width()) * size.height();
            if (pixels > MAX_MEASURE_PIXELS) {
                const double f = std::sqrt(double(MAX_MEASURE_PIXELS) / double(pixels));
                size = QSize(std::max(1, int(size.width() * f)), std::max(1, int(size.height() * f)));
            }
            percent = ink_percent(renderer.render(i, size));
        } catch (const std::exception&) {
            // A page that cannot be drawn is not offered as blank: nobody
            // has seen what is on it.
        }
        ink.push_back(percent);
        progress(i + 1, n, i + 1);
    }
    return ink;
}

}  // namespace tovalin::core
