#pragma once

// A picture encoded for a PDF page: what the image engine makes and the PDF
// engine stores, with no library's type between them.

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

}  // namespace tovalin::core
