#pragma once

// The image engine's door to libvips, for the files of this folder only.

// glib, under libvips, names a struct member "signals", which Qt defines as a
// keyword macro.
#pragma push_macro("signals")
#undef signals
#include <vips/vips8>
#pragma pop_macro("signals")

#include <string>

namespace tovalin::core {

using vips::VError;
using vips::VImage;
using vips::VSource;
using vips::VTarget;

// `image` encoded in memory by the saver for `suffix` (".jpg", ".png", ...)
// with `options` (taken over, as VImage's own calls take them). Throws
// vips::VError.
inline std::string save_to_string(const vips::VImage& image, const char* suffix, vips::VOption* options = nullptr)
{
    void* buf = nullptr;
    size_t len = 0;
    image.write_to_buffer(suffix, &buf, &len, options);
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

}  // namespace tovalin::core
