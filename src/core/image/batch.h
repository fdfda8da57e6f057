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

// The decoded pixels, in bytes, that an image batch holds at once: 512 MiB
// (five 24-megapixel photographs decoded whole, or one 100-megapixel scan).
inline constexpr qint64 BATCH_BUDGET = qint64(512) << 20;

// How much of the machine an image batch may use.
struct BatchLimits
{
    int cores = 0;                 // 0 (or less): the processors this process may run on
    qint64 budget = BATCH_BUDGET;  // bytes of decoded pixels in flight
};

// The processors this process may run on (its affinity counted), at least 1.
int machine_cores();

// Whether a file whose pixels take `bytes` may start while `running` files
// hold `in_flight` bytes: when nothing runs (so a file above the budget
// still runs, alone), or when all of them together stay within `budget`.
// A file whose size is unknown (`bytes` below 0) counts as the whole budget.
bool may_start(qint64 in_flight, int running, qint64 bytes, qint64 budget);

// How many files of `file_bytes` each (below 0: unknown) a batch of `files`
// works on at once on `cores` processors: one a core, never more than the
// files, and only as many as may_start lets in together; at least 1 when
// there is a file, 0 when there is none.
int batch_workers(int cores, int files, qint64 file_bytes, qint64 budget = BATCH_BUDGET);

// libvips' threads for each file while `running` files are worked on at once
// on `cores` processors, so that files × threads fit the cores; at least 1.
int vips_threads(int cores, int running);

// Runs process_image over `files` (each into the folder of the same index),
// one worker a core (limits.cores), each taking the next file of the list
// only while the pixels in flight stay within limits.budget (see
// decoded_bytes and may_start; files are let in in list order, so a large
// one is never overtaken for good). libvips' own threads follow the files
// running at once (vips_threads) and are set back when the batch ends.
// Progress counts finished files, in order. Never throws for a single file.
// Asked to stop, each worker ends after the file it is on; the files not
// started are left out of both lists. Output folders it made and never
// wrote into are removed. Any thread.
ImageBatch run_image_batch(const std::vector<fs::path>& files, const std::vector<fs::path>& dirs,
                           const ImageOptions& opt, const Progress& progress, const BatchLimits& limits = {});

}  // namespace tovalin::core
