/*
 * Fills three bands with separately generated Gaussian noise, joins them into an sRGB picture and
 * encodes that as JPEG in memory before publishing it.
 */
#include "core/image/images.h"

#include "core/image/vips.h"

#include <vector>

namespace tovalin::core {

void write_noise_photo(const fs::path& out, int w, int h)
{
    std::vector<vips::VImage> bands;
    for (int b = 0; b < 3; ++b)
        bands.push_back(vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("mean", 128.0)->set("sigma", 50.0)));
    // The noise is float, so the cast clips its tails: three sigmas up, 128 + 150 = 278, becomes
    // 255.
    vips::VImage rgb = vips::VImage::bandjoin(bands).cast(VIPS_FORMAT_UCHAR).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const std::string jpeg = save_to_string(rgb, ".jpg");
    publish_bytes(out, jpeg);
}

}  // namespace tovalin::core
