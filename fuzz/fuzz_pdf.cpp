// PDF files as found anywhere: opened, counted, every page operation run on
// them, and their first pages rendered. A refusal (PdfProblem, or the library's or system's error) is a
// correct answer; a crash, a hang or a leak is not.

#include "core/convert/convert.h"
#include "core/pdf/pdf.h"
#include "scratch.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

using namespace tovalin::core;

namespace {

template <typename F>
void attempt(F&& f)
{
    try {
        f();
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Rendering needs a GUI application object (run with the offscreen
    // platform).
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "fuzz_pdf";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
    const fs::path src = scratch_file("in.pdf", data, size);
    const fs::path out = scratch_dir() / "out";
    clear_dir(out);

    int n = -1;
    attempt([&] { n = page_count(src); });
    if (n < 0)
        return 0;
    attempt([&] { pick_pages(src, QStringLiteral("2-,1"), out / "picked.pdf"); });
    attempt([&] { rotate_pages(src, QStringLiteral("all"), 90, out / "turned.pdf"); });
    attempt([&] { delete_pages(src, QStringLiteral("1"), out / "rest.pdf"); });
    attempt([&] { split(src, out / "each"); });
    attempt([&] { split(src, out / "ranges", QStringLiteral("ranges"), QStringLiteral("1-2;2-")); });
    // The renderer, at a resolution that keeps every page small.
    attempt([&] { pdf_to_images(src, out / "images", QStringLiteral("png"), 4, n > 3 ? QStringLiteral("1-3") : QString()); });
    // What was written must open again, and no temporary file stays.
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file())
            continue;
        if (entry.path().extension() == ".png")
            continue;
        if (entry.path().extension() != ".pdf")
            __builtin_trap();
        page_count(entry.path());
    }
    return 0;
}
