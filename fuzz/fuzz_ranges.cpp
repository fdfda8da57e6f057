// Page-range texts, as typed into the page fields: any UTF-8 text for a
// document of any size. The first two bytes give the page count.

#include "core/pdf/pdf.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

using namespace tovalin::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Up to 65535 pages; larger documents only make the lists longer.
    const int n = (data[0] << 8) | data[1];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    try {
        for (int p : parse_ranges(text, n))
            if (p < 0 || p >= n)
                __builtin_trap();
    } catch (const PdfProblem&) {
    }
    try {
        for (const auto& group : split_groups(QStringLiteral("ranges"), text, 1, n))
            for (int p : group)
                if (p < 0 || p >= n)
                    __builtin_trap();
    } catch (const PdfProblem&) {
    }
    // The group size of "every", from the text's length and first bytes.
    const int every = size >= 6 ? int(uint32_t(data[2]) << 24 | data[3] << 16 | data[4] << 8 | data[5]) : int(size);
    // Thousands of one-page groups only cost time.
    if (n / std::max(1, every) > 4096)
        return 0;
    size_t pages = 0;
    for (const auto& group : split_groups(QStringLiteral("every"), {}, every, n))
        pages += group.size();
    if (pages != size_t(n))
        __builtin_trap();
    return 0;
}
