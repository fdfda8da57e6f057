#pragma once

#include "core/image/images.h"

#include <exception>
#include <utility>
#include <vector>

namespace tovalin::core {

// What an image batch did, in list order.
struct ImageBatch
{
    std::vector<ImageResult> ok;
    // The files that failed, each with its failure.
    std::vector<std::pair<fs::path, std::exception_ptr>> failed;
    bool stopped = false;  // asked to stop before every file was done
    int total = 0;         // the files it was given
};

// Runs process_image over `files` (each into the folder of the same index)
// on two workers; progress counts finished files. Never throws for a single
// file. Asked to stop, each worker ends after the file it is on; the files
// not started are left out of both lists. Output folders it made and never
// wrote into are removed. Any thread.
ImageBatch run_image_batch(const std::vector<fs::path>& files, const std::vector<fs::path>& dirs,
                           const ImageOptions& opt, const Progress& progress);

}  // namespace tovalin::core
