#include "core/image/batch.h"

#include "core/problem.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tovalin::core {

ImageBatch run_image_batch(const std::vector<fs::path>& files, const std::vector<fs::path>& dirs,
                           const ImageOptions& opt, const Progress& progress)
{
    const int n = int(files.size());
    // Output folders this batch makes and never writes into (every input
    // failed) do not stay behind.
    const NewFolders made(dirs);
    std::vector<std::optional<ImageResult>> results(n);
    std::vector<std::exception_ptr> errors(n);
    std::atomic<int> next{0};
    std::mutex report_lock;
    int finished = 0;

    const auto worker = [&] {
        // The stop request is heard before each file a worker takes.
        for (int i; !progress.stop_requested() && (i = next++) < n;) {
            try {
                results[i] = process_image(files[i], dirs[i], opt, progress);
            } catch (const Stopped&) {
                // Left out of both lists, as a file not started.
            } catch (...) {
                errors[i] = std::current_exception();
            }
            // Under the lock, so that the counts reach the caller in order.
            std::lock_guard guard(report_lock);
            ++finished;
            progress(finished, n);
        }
    };
    {
        std::jthread second(n > 1 ? std::function<void()>(worker) : std::function<void()>([] {}));
        worker();
    }

    made.remove_unused();
    ImageBatch out;
    out.total = n;
    // The files a worker took are the first `taken` of the list.
    const int taken = std::min(n, next.load());
    out.stopped = taken < n;
    for (int i = 0; i < taken; ++i) {
        if (results[i])
            out.ok.push_back(std::move(*results[i]));
        else if (errors[i])
            out.failed.emplace_back(files[i], errors[i]);
        else
            out.stopped = true;
    }
    return out;
}

}  // namespace tovalin::core
