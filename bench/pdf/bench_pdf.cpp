// One PDF engine operation per run, so that /usr/bin/time measures it alone.
// It prints nothing, like the qpdf tool it is compared with:
//   bench_pdf merge OUT IN...
//   bench_pdf split IN OUT_DIR
//   bench_pdf rotate IN OUT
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
        } else {
            std::fprintf(stderr, "usage: bench_pdf merge OUT IN... | split IN OUT_DIR | rotate IN OUT\n");
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_pdf: %s\n", e.what());
        return 1;
    }
    return 0;
}
