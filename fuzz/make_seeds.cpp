// Writes the fuzz targets' seed corpus: make_seeds DIR creates DIR/<target>/
// with small generated files of every kind each target takes.

// libvips first: glib names a struct member "signals", a macro once Qt is in.
#include <vips/vips8>

#include "corpus.h"

#include <QGuiApplication>
#include <cstdio>

namespace fs = std::filesystem;
using corpus::spit;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (VIPS_INIT(argv[0]) != 0)
        return 1;
    const fs::path root = fs::u8path(argv[1]);

    corpus::write_images(root / "fuzz_image", false);
    corpus::write_pdfs(root / "fuzz_pdf");
    // The 14400-point page costs nothing to parse but is large on disk.
    fs::remove(root / "fuzz_pdf" / "huge_page.pdf");

    // Page counts as two bytes, then the typed text.
    const fs::path ranges = root / "fuzz_ranges";
    fs::create_directories(ranges);
    const std::pair<int, const char*> texts[] = {
        {10, "1-3,5,8-"}, {3, "all"}, {3, "*"}, {12, "-4, 6 - 7 ,11-"}, {100, "\xD9\xA1-\xD9\xA3\xD8\x9B\xD9\xA5"},
        {20, "1-5;6-10؛11-15،16-"}, {5, "0"}, {5, "3-2"}, {7, "+1--2"}, {65535, "1-65535"}, {1, "١"},
    };
    int i = 0;
    for (const auto& [n, text] : texts)
        spit(ranges / ("seed_" + std::to_string(i++)), std::string{char(n >> 8), char(n & 0xFF)} + text);

    const fs::path settings = root / "fuzz_settings";
    fs::create_directories(settings);
    spit(settings / "defaults", "{\n  \"language\": \"ar\",\n  \"theme\": \"dark\",\n  \"out_dir\": \"\"\n}");
    spit(settings / "unknown_keys",
         "{\"theme\": \"light\", \"window\": {\"w\": 900, \"h\": [1, 2.5e3, null]}, \"language\": \"fr\"}");
    spit(settings / "arabic_out_dir", "{\"out_dir\": \"C:\\\\المستندات\\\\صور\", \"language\": 7}");
    spit(settings / "bom", "\xEF\xBB\xBF{}");
    spit(settings / "list", "[\"ar\", \"dark\"]");
    spit(settings / "cut", "{\"language\": \"e");
    std::printf("seeds written to %s\n", argv[1]);
    return 0;
}
