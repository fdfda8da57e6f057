// One PDF engine operation per run, so that /usr/bin/time measures it alone.
// It prints nothing, like the qpdf tool it is compared with:
//   bench_pdf merge OUT IN...
//   bench_pdf split IN OUT_DIR
//   bench_pdf rotate IN OUT
//   bench_pdf arrange OUT BIG SECOND
//     BIG's pages from the last to the first, with the first 100 pages of
//     SECOND (from its first page again when it has fewer) in the middle:
//     qpdf --empty --pages BIG z-(n/2+1) SECOND ... BIG (n/2)-1 does the same
#include "core/pdf/pdf.h"

#include <cstdio>
#include <exception>
#include <string_view>

using namespace tovalin::core;

int main(int argc, char** argv)
{
    try {
        const std::string_view op = argc > 1 ? argv[1] : "";
        if (op == "merge" && argc > 3) {
            std::vector<fs::path> inputs(argv + 3, argv + argc);
            merge(inputs, argv[2]);
        } else if (op == "split" && argc == 4) {
            split(argv[2], argv[3]);
        } else if (op == "rotate" && argc == 4) {
            rotate_pages(argv[2], {}, 90, argv[3]);
        } else if (op == "arrange" && argc == 5) {
            // Counted as the command line counts them: from the page tree
            // alone, which costs a tenth of opening the whole document.
            const int big = int(page_rotations(argv[3]).size());
            const int second = int(page_rotations(argv[4]).size());
            std::vector<PlacedPage> pages;
            for (int i = big - 1; i >= big / 2; --i)
                pages.push_back({0, i, 0});
            for (int i = 0; i < 100 && second > 0; ++i)
                pages.push_back({1, i % second, 0});
            for (int i = big / 2 - 1; i >= 0; --i)
                pages.push_back({0, i, 0});
            arrange({argv[3], argv[4]}, pages, argv[2]);
        } else {
            std::fprintf(stderr, "usage: bench_pdf merge OUT IN... | split IN OUT_DIR | rotate IN OUT | arrange OUT BIG SECOND\n");
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_pdf: %s\n", e.what());
        return 1;
    }
    return 0;
}
