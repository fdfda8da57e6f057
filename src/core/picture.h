#pragma once

// Pictures on their way between the image engine, which encodes them, and
// the PDF engine, which stores them: plain bytes and numbers, no library's
// type between them.

#include <string>

namespace tovalin::core {

struct EncodedPicture
{
    std::string data;        // JPEG bytes, or 8-bit samples deflated (zlib)
    bool jpeg = false;       // DCT data; otherwise Flate
    bool predicted = false;  // Flate behind PNG row predictors
    int w = 0;               // pixels
    int h = 0;
    int bands = 3;           // 1 grey, 3 RGB (4 CMYK for a JPEG)
    std::string icc;         // the colour profile, when the picture carries one that fits
};

// What a PDF's picture is stored anew from, and what it becomes (see
// store_picture).

// The quality of a picture stored without loss.
constexpr int LOSSLESS = -1;

// A picture's data and how to store it.
struct PictureJob
{
    std::string data;  // JPEG bytes, or 8-bit samples (w × h × bands)
    bool jpeg = false;
    int w = 0, h = 0, bands = 0;
    std::string mask;  // 8-bit samples of the picture's soft mask, or nothing
    int mask_w = 0, mask_h = 0;
    double scale = 1;  // the size wanted, as a share of the present one
    int quality = 0;   // of a JPEG to make; LOSSLESS for samples stored without loss
    int flat = -1;     // samples: 1 flat colour, 0 photographic, -1 to be looked at
};

// A picture stored anew.
struct StoredPicture
{
    std::string data;  // JPEG bytes, or samples deflated behind PNG's predictors
    bool jpeg = false;
    int w = 0, h = 0;
    int bands = 0;
    std::string mask;  // the resampled mask (deflated behind predictors), when there was one to resample
    int mask_w = 0, mask_h = 0;
    bool flat = false;  // the samples are flat colour
};

}  // namespace tovalin::core
