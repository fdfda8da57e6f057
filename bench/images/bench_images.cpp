// Runs process_image over a batch, one file after another, as the Images tab
// does: width limited to 1600 pixels, WebP (or FMT) at quality 82.
//   bench_images [--fmt FMT] OUT_DIR FILE...
// Prints the count, the wall time and the images per second; exits 1 on the
// first failure.

#include "core/images.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

using namespace tovalin::core;

int main(int argc, char** argv)
{
    ImageOptions opt;
    opt.fmt = QStringLiteral("webp");
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--fmt") == 0) {
        opt.fmt = QString::fromUtf8(argv[2]);
        first = 3;
    }
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: %s [--fmt FMT] OUT_DIR FILE...\n", argv[0]);
        return 2;
    }
    init_images(argv[0]);
    opt.quality = 82;
    opt.max_w = 1600;
    const fs::path out_dir = argv[first];

    const auto start = std::chrono::steady_clock::now();
    qint64 before = 0, after = 0;
    for (int i = first + 1; i < argc; ++i) {
        try {
            const ImageResult r = process_image(argv[i], out_dir, opt);
            before += r.before;
            after += r.after;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int n = argc - first - 1;
    std::printf("%d images in %.2f s: %.2f images/s, %lld bytes -> %lld bytes\n", n, seconds, n / seconds,
                static_cast<long long>(before), static_cast<long long>(after));
    return 0;
}
