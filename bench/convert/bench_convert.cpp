// One conversion workload per run, so that run.sh can time each from
// outside (wall time and peak memory) beside the tools it is compared with.
//
//   bench_convert img2pdf OUT.pdf IMAGE...       images to one PDF, "fit" pages
//   bench_convert pdf2img PDF OUT_DIR PAGES DPI  pages to PNG files
//   bench_convert batch OUT_DIR IMAGE...         the Images tab's batch (two
//                                                workers): 1600 px wide WebP, q82
//   bench_convert open PDF TIMES                 the renderer opened TIMES times
//                                                (and its first page drawn as a
//                                                thumbnail): the cost of a form's
//                                                copy, or of telling there is none

#include "core/convert/convert.h"
#include "core/image/images.h"
#include "core/pdf/drawable.h"
#include "core/render/page_renderer.h"
#include "report.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPdfDocument>
#include <QTemporaryDir>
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
    if (argc == 4 && std::strcmp(argv[1], "open") == 0) {
        const fs::path pdf = to_path(QString::fromLocal8Bit(argv[2]));
        const int times = std::max(1, std::atoi(argv[3]));
        bool copy = false;
        QElapsedTimer open_clock;
        qint64 open_ns = 0;
        QElapsedTimer draw_clock;
        qint64 draw_ns = 0;
        for (int i = 0; i < times; ++i) {
            open_clock.start();
            PageRenderer renderer(pdf, {});
            open_ns += open_clock.nsecsElapsed();
            copy = renderer.drawn_from_copy();
            draw_clock.start();
            (void)renderer.thumbnail(0, QSize(150, 200));
            draw_ns += draw_clock.nsecsElapsed();
        }
        // Beside it, what opening cost before any copy: Qt Pdf alone on the file.
        QElapsedTimer bare_clock;
        qint64 bare_ns = 0;
        for (int i = 0; i < times; ++i) {
            bare_clock.start();
            QPdfDocument doc;
            doc.load(to_qstring(pdf));
            (void)doc.pageCount();
            bare_ns += bare_clock.nsecsElapsed();
        }
        // And the engine's share: looking for a form, and writing the copy.
        QElapsedTimer probe_clock;
        qint64 probe_ns = 0;
        for (int i = 0; i < times; ++i) {
            probe_clock.start();
            (void)has_form_fields(pdf, {});
            probe_ns += probe_clock.nsecsElapsed();
        }
        QElapsedTimer copy_clock;
        qint64 copy_ns = 0;
        for (int i = 0; copy && i < times; ++i) {
            QTemporaryDir folder;
            copy_clock.start();
            (void)write_drawable_copy(pdf, {}, to_path(folder.path()) / "drawn.pdf");
            copy_ns += copy_clock.nsecsElapsed();
        }
        std::printf("%s: open %.2f ms (Qt Pdf alone %.2f ms; looking for a form %.2f ms, writing the copy %.2f ms), "
                    "first thumbnail %.2f ms (means of %d)\n",
                    copy ? "drawn from a copy" : "drawn from the file", open_ns / 1e6 / times, bare_ns / 1e6 / times,
                    probe_ns / 1e6 / times, copy_ns / 1e6 / times, draw_ns / 1e6 / times, times);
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
    std::fprintf(stderr, "usage: bench_convert img2pdf OUT.pdf IMAGE... | pdf2img PDF OUT_DIR PAGES DPI | batch OUT_DIR IMAGE... | open PDF TIMES\n");
    return 2;
}
