// One conversion workload per run, so that run.sh can time each from
// outside (wall time and peak memory) beside the tools it is compared with.
//
//   bench_convert img2pdf OUT.pdf IMAGE...       images to one PDF, "fit" pages
//   bench_convert pdf2img PDF OUT_DIR PAGES DPI  pages to PNG files
//   bench_convert batch OUT_DIR IMAGE...         the Images tab's batch (two
//                                                workers): 1600 px wide WebP, q82

#include "core/convert/convert.h"
#include "core/image/images.h"
#include "report.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstring>

using namespace tovalin::core;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    init_images(argv[0]);
    if (argc >= 4 && std::strcmp(argv[1], "img2pdf") == 0) {
        std::vector<fs::path> images;
        for (int i = 3; i < argc; ++i)
            images.push_back(to_path(QString::fromLocal8Bit(argv[i])));
        const fs::path out = images_to_pdf(images, to_path(QString::fromLocal8Bit(argv[2])), QStringLiteral("fit"));
        std::printf("%s\n", to_qstring(out).toLocal8Bit().constData());
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[1], "pdf2img") == 0) {
        const auto out = pdf_to_images(to_path(QString::fromLocal8Bit(argv[2])), to_path(QString::fromLocal8Bit(argv[3])),
                                       QStringLiteral("png"), std::atoi(argv[5]), QString::fromLocal8Bit(argv[4]));
        std::printf("%zu pages\n", out.size());
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "batch") == 0) {
        std::vector<fs::path> images;
        for (int i = 3; i < argc; ++i)
            images.push_back(to_path(QString::fromLocal8Bit(argv[i])));
        const std::vector<fs::path> dirs(images.size(), to_path(QString::fromLocal8Bit(argv[2])));
        ImageOptions opt;
        opt.fmt = QStringLiteral("webp");
        opt.max_w = 1600;
        const auto outcome = tovalin::process_images(images, dirs, opt, {});
        std::printf("%zu done, %lld failed\n", outcome.ok.size(), static_cast<long long>(outcome.bad.size()));
        return outcome.bad.isEmpty() ? 0 : 1;
    }
    std::fprintf(stderr, "usage: bench_convert img2pdf OUT.pdf IMAGE... | pdf2img PDF OUT_DIR PAGES DPI | batch OUT_DIR IMAGE...\n");
    return 2;
}
