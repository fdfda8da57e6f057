#pragma once

#include "core/paths.h"
#include "core/picture.h"

#include <vector>

namespace tovalin::core {

// A page that shows one picture.
struct PicturePage
{
    double page_w = 0;  // the page's size, in the caller's unit
    double page_h = 0;
    double x = 0;  // the picture's place on the page, from the top left, same unit
    double y = 0;
    double w = 0;
    double h = 0;
    bool white_sheet = false;  // the page is painted white under the picture
    int orientation = 1;  // EXIF orientation of the stored picture, applied when drawn
    EncodedPicture picture;
};

// Writes a new PDF of `pages`, in order, to `tmp` (checked to the last
// byte; see publish), with `unit_pt` points to the pages' unit. The
// pictures' bytes are handed over, not copied: each page's picture is
// empty afterwards. Throws FileProblem for a write the system refuses,
// Stopped when `progress` is asked to stop while it writes. Any thread.
void write_picture_pages(std::vector<PicturePage>& pages, double unit_pt, const fs::path& tmp,
                         const Progress& progress = {});

}  // namespace tovalin::core
