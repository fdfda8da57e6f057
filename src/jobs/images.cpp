#include "jobs/images.h"

#include "core/image/batch.h"
#include "failures.h"

#include <algorithm>

// Apart from the page jobs: the image batch needs the image library, which
// the command-line tool's page commands do without.

namespace tovalin {

ImagesOutcome process_images(const std::vector<fs::path>& files, const std::vector<fs::path>& dirs,
                             const core::ImageOptions& opt, const core::Progress& progress)
{
    core::ImageBatch batch = core::run_image_batch(files, dirs, opt, progress);
    ImagesOutcome out;
    out.ok = std::move(batch.ok);
    for (const auto& [file, error] : batch.failed)
        out.bad << core::to_qstring(file.filename()) + QStringLiteral(": ") + failure_text(error);
    out.stopped = batch.stopped;
    out.total = batch.total;
    out.max_kb = std::max(0, opt.max_kb);
    out.never_larger = opt.never_larger;
    return out;
}

}  // namespace tovalin
