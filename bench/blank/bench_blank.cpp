// Blank-page finding on a scan, one operation per run:
//   bench_blank scan SOURCE.pdf OUT.pdf [PAGES]
//     writes a scan of PAGES (default 200) A4 pages at 200 dpi, grey JPEG:
//     pages of SOURCE drawn as a scanner sees them (slightly grey paper,
//     light speckle), with every fourth sheet a blank one with the same
//     noise; prints the blank pages' numbers.
//   bench_blank find SCAN.pdf
//     prints the pages found blank at the default threshold, as the
//     command line's blank-pages does.
#include "core/convert/convert.h"
#include "core/image/images.h"
#include "core/pdf/ranges.h"
#include "core/render/blank_pages.h"
#include "core/render/page_renderer.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string_view>

using namespace tovalin::core;

namespace {

constexpr int SCAN_DPI = 200;

struct Noise
{
    quint32 seed = 2024;
    int next(int below)
    {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % quint32(below));
    }
};

// `page` (grey, white paper) as a scanner gives it back: the paper a
// little grey and darker towards the bottom, light speckle on one pixel in
// two hundred.
void age(QImage& page, Noise& noise)
{
    for (int y = 0; y < page.height(); ++y) {
        uchar* row = page.scanLine(y);
        const int paper = 238 - 8 * y / page.height();
        for (int x = 0; x < page.width(); ++x) {
            int v = row[x] * paper / 255 + noise.next(7) - 3;
            if (noise.next(200) == 0)
                v -= 20 + noise.next(40);
            row[x] = uchar(std::clamp(v, 0, 255));
        }
    }
}

int scan(const fs::path& source, const fs::path& out, int pages)
{
    PageRenderer renderer(source, {});
    QTemporaryDir dir;
    const QSize a4(qRound(210 / 25.4 * SCAN_DPI), qRound(297 / 25.4 * SCAN_DPI));
    Noise noise;
    std::vector<fs::path> images;
    std::vector<int> blank;
    int from = std::min(100, std::max(0, renderer.page_count() - pages));
    for (int i = 0; i < pages; ++i) {
        QImage page(a4, QImage::Format_Grayscale8);
        if (i % 4 == 3) {
            page.fill(255);
            blank.push_back(i);
        } else {
            QImage drawn = renderer.thumbnail(from++ % renderer.page_count(), a4);
            QImage sheet(a4, QImage::Format_ARGB32);
            sheet.fill(Qt::white);
            {
                QPainter p(&sheet);
                p.drawImage((a4.width() - drawn.width()) / 2, (a4.height() - drawn.height()) / 2, drawn);
            }
            page = sheet.convertToFormat(QImage::Format_Grayscale8);
        }
        age(page, noise);
        const QString name = dir.filePath(QStringLiteral("%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        if (!page.save(name, "JPG", 75)) {
            std::fprintf(stderr, "bench_blank: cannot write %s\n", qPrintable(name));
            return 1;
        }
        images.push_back(to_path(name));
    }
    images_to_pdf(images, out, QStringLiteral("a4"));
    std::printf("%s\n", qPrintable(ranges_text(blank)));
    return 0;
}

int find(const fs::path& scan)
{
    const std::vector<double> ink = page_ink(scan);
    std::vector<int> blank;
    for (std::size_t i = 0; i < ink.size(); ++i)
        if (ink[i] < BLANK_INK_PERCENT)
            blank.push_back(int(i));
    std::printf("%s\n", qPrintable(ranges_text(blank)));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    try {
        const std::string_view op = argc > 1 ? argv[1] : "";
        if (op == "scan" && (argc == 4 || argc == 5)) {
            init_images(argv[0]);
            return scan(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 200);
        }
        if (op == "find" && argc == 3)
            return find(argv[2]);
        std::fprintf(stderr, "usage: bench_blank scan SOURCE.pdf OUT.pdf [PAGES] | find SCAN.pdf\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_blank: %s\n", e.what());
        return 1;
    }
}
