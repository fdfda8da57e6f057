// Measures the output formats against each other at equal picture quality:
// each photo is brought to 1600 pixels wide (upright, as the Images tab
// makes it), encoded as WebP at a slider quality, and AVIF and JPEG XL are
// then encoded at the encoder quality that reaches the same PSNR (found by
// bisection). Prints, per slider quality and format, the total bytes, the
// total time of the matching encodes, the mean PSNR and the median encoder
// quality that matched, which is what the slider's mapping is drawn from.
//   bench_formats [--width N] [--quality Q,...] [--avif-effort E] [--jxl-effort E] FILE...

#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using vips::VImage;

namespace {

struct Encoded
{
    size_t bytes = 0;
    double seconds = 0;
    double psnr = 0;
};

double psnr(const VImage& a, const VImage& b)
{
    const double mse = (a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT)).pow(2).avg();
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

Encoded encode(const VImage& img, const char* suffix, vips::VOption* options)
{
    const auto start = std::chrono::steady_clock::now();
    void* buf = nullptr;
    size_t len = 0;
    img.write_to_buffer(suffix, &buf, &len, options);
    Encoded e;
    e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    e.bytes = len;
    VImage back = VImage::new_from_buffer(buf, len, "");
    back = back.extract_band(0, VImage::option()->set("n", 3));
    e.psnr = psnr(img, back.copy_memory());
    g_free(buf);
    return e;
}

int avif_effort = 2;
int jxl_effort = 7;

Encoded encode_as(const VImage& img, const std::string& fmt, int q)
{
    if (fmt == "webp")
        return encode(img, ".webp", VImage::option()->set("Q", q)->set("strip", true));
    if (fmt == "avif")
        return encode(img, ".avif",
                      VImage::option()->set("Q", q)->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1)
                          ->set("effort", avif_effort)->set("strip", true));
    return encode(img, ".jxl", VImage::option()->set("Q", q)->set("effort", jxl_effort)->set("strip", true));
}

// The lowest encoder quality whose PSNR reaches `target`, and its encoding.
std::pair<int, Encoded> match(const VImage& img, const std::string& fmt, double target)
{
    // libjxl refuses distances above 25, which libvips' Q below 4 asks for.
    int lo = fmt == "jxl" ? 4 : 1, hi = 100;
    Encoded best = encode_as(img, fmt, hi);
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        const Encoded e = encode_as(img, fmt, mid);
        if (e.psnr >= target) {
            hi = mid;
            best = e;
        } else {
            lo = mid;
        }
    }
    return {hi, best};
}

}  // namespace

int main(int argc, char** argv)
{
    if (VIPS_INIT(argv[0]))
        return 1;
    vips_cache_set_max(0);
    // The HEIF reader warns about every AVIF's colour description.
    g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    int width = 1600;
    std::vector<int> qualities = {60, 82, 90};
    int first = 1;
    while (argc > first + 1 && std::strncmp(argv[first], "--", 2) == 0) {
        const std::string opt = argv[first];
        if (opt == "--width")
            width = std::atoi(argv[first + 1]);
        else if (opt == "--avif-effort")
            avif_effort = std::atoi(argv[first + 1]);
        else if (opt == "--jxl-effort")
            jxl_effort = std::atoi(argv[first + 1]);
        else if (opt == "--quality") {
            qualities.clear();
            for (const char* p = argv[first + 1]; *p;) {
                qualities.push_back(std::atoi(p));
                while (*p && *p != ',')
                    ++p;
                if (*p == ',')
                    ++p;
            }
        } else
            break;
        first += 2;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: %s [--width N] [--quality Q,...] [--avif-effort E] [--jxl-effort E] FILE...\n", argv[0]);
        return 2;
    }
    std::vector<VImage> photos;
    for (int i = first; i < argc; ++i) {
        VImage img = VImage::thumbnail(argv[i], width, VImage::option()->set("height", 100000));
        img = img.colourspace(VIPS_INTERPRETATION_sRGB).extract_band(0, VImage::option()->set("n", 3)).copy_memory();
        photos.push_back(img);
    }
    std::printf("%zu photos, %d px wide; AVIF effort %d, JPEG XL effort %d\n", photos.size(), width, avif_effort, jxl_effort);
    std::printf("%-7s %-6s %12s %10s %8s %10s\n", "slider", "format", "bytes", "seconds", "PSNR", "median Q");
    for (int q : qualities) {
        for (const std::string fmt : {"webp", "avif", "jxl"}) {
            size_t bytes = 0;
            double seconds = 0, total_psnr = 0;
            std::vector<int> used;
            for (const VImage& img : photos) {
                const Encoded w = encode_as(img, "webp", q);
                const auto [mq, e] = fmt == "webp" ? std::pair<int, Encoded>{q, w} : match(img, fmt, w.psnr);
                bytes += e.bytes;
                seconds += e.seconds;
                total_psnr += e.psnr;
                used.push_back(mq);
            }
            std::sort(used.begin(), used.end());
            std::printf("%-7d %-6s %12zu %10.2f %8.2f %10d\n", q, fmt.c_str(), bytes, seconds,
                        total_psnr / double(photos.size()), used[used.size() / 2]);
            std::fflush(stdout);
        }
    }
    return 0;
}
