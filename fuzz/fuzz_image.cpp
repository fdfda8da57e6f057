// Image files as found anywhere, through both image engines: shrinking and
// re-encoding, and laying out as a PDF page. The input's last byte picks the
// options, so that the fuzzer explores them together with the content.

#include "core/convert/convert.h"
#include "core/image/images.h"
#include "scratch.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

using namespace tovalin::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = (init_images("fuzz_image"), true);
    (void)started;
    const fs::path src = scratch_file("in.img", data, size);
    const fs::path out = scratch_dir() / "out";
    clear_dir(out);

    const uint8_t pick = size ? data[size - 1] : 0;
    ImageOptions opt;
    static const char* const formats[] = {"keep", "jpg", "png", "webp"};
    opt.fmt = QString::fromLatin1(formats[pick & 3]);
    opt.metadata = (pick & 4) ? Metadata::remove : (pick & 8) ? Metadata::location : Metadata::keep;
    if (pick & 8)
        opt.max_w = opt.max_h = 1 + (pick >> 4) * 8;  // a shrink, often by a large factor
    try {
        const ImageResult r = process_image(src, out, opt);
        if (r.size.isEmpty() || r.after <= 0)
            __builtin_trap();
    } catch (const std::exception&) {
    }
    try {
        images_to_pdf({src}, out / "pages.pdf", (pick & 16) ? QStringLiteral("a4") : QStringLiteral("fit"));
    } catch (const std::exception&) {
    }
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".part")
            __builtin_trap();
    return 0;
}
