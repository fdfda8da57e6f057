// Runs process_image over a batch, one file after another, as the Images tab
// does: width limited to 1600 pixels, WebP (or FMT) at quality 82, with
// --max-size the largest file size in KB.
//   bench_images [--fmt FMT] [--max-size KB] OUT_DIR FILE...
// Prints the count, the wall time and the images per second (and with a
// size limit, how many outputs are under it and how many within 10 % of
// it); exits 1 on the first failure.

#include "core/image/images.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

using namespace tovalin::core;

int main(int argc, char** argv)
{
    ImageOptions opt;
    opt.fmt = QStringLiteral("webp");
    int first = 1;
    while (argc > first + 1 && std::strncmp(argv[first], "--", 2) == 0) {
        if (std::strcmp(argv[first], "--fmt") == 0)
            opt.fmt = QString::fromUtf8(argv[first + 1]);
        else if (std::strcmp(argv[first], "--max-size") == 0)
            opt.max_kb = std::atoi(argv[first + 1]);
        else
            break;
        first += 2;
    }
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: %s [--fmt FMT] [--max-size KB] OUT_DIR FILE...\n", argv[0]);
        return 2;
    }
    init_images(argv[0]);
    opt.quality = 82;
    opt.max_w = 1600;
    const fs::path out_dir = argv[first];

    const auto start = std::chrono::steady_clock::now();
    qint64 before = 0, after = 0;
    int under = 0, close = 0;
    const qint64 limit = qint64(opt.max_kb) * 1024;
    for (int i = first + 1; i < argc; ++i) {
        try {
            const ImageResult r = process_image(argv[i], out_dir, opt);
            before += r.before;
            after += r.after;
            under += r.after <= limit;
            close += r.after <= limit && r.after >= limit * 9 / 10;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int n = argc - first - 1;
    std::printf("%d images in %.2f s: %.2f images/s, %lld bytes -> %lld bytes\n", n, seconds, n / seconds,
                static_cast<long long>(before), static_cast<long long>(after));
    if (limit > 0)
        std::printf("%d of %d under %d KB, %d of them within 10 %%\n", under, n, opt.max_kb, close);
    return 0;
}
