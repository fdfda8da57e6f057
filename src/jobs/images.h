#pragma once

// The images job, shared by the window and the command line: a batch of
// pictures through the image engine, its outcome ready to be worded.

#include "core/image/batch.h"

#include <QStringList>

#include <vector>

namespace tovalin {

namespace fs = std::filesystem;

// What an images batch returns: the results and the failure lines
// ("name: message"), both in list order; `stopped` when it was asked to stop
// before every file was done, of the `total` files it was given.
struct ImagesOutcome
{
    std::vector<core::ImageResult> ok;
    QStringList bad;
    bool stopped = false;
    int total = 0;
    int max_kb = 0;  // the size limit the batch ran with, 0 for none
    bool never_larger = false;  // the batch was asked to keep originals smaller than their results
};

// core::run_image_batch with its failures as lines ("name: reason") in the
// current language.
ImagesOutcome process_images(const std::vector<fs::path>& files, const std::vector<fs::path>& dirs,
                             const core::ImageOptions& opt, const core::Progress& progress);

}  // namespace tovalin
