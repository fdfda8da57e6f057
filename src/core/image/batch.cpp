#include "core/image/batch.h"

#include "core/image/vips.h"
#include "core/problem.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tovalin::core {

namespace {

// libvips' thread count is one setting for the whole process, read when a
// pipeline starts. While any batch runs, the batches set it; the last one
// to end puts back what was there before the first began.
class VipsThreads
{
public:
    VipsThreads()
    {
        std::lock_guard guard(lock_());
        if (batches_()++ == 0)
            saved_() = vips_concurrency_get();
    }
    ~VipsThreads()
    {
        std::lock_guard guard(lock_());
        if (--batches_() == 0)
            vips_concurrency_set(saved_());
    }
    VipsThreads(const VipsThreads&) = delete;
    VipsThreads& operator=(const VipsThreads&) = delete;

    static void set(int threads)
    {
        std::lock_guard guard(lock_());
        vips_concurrency_set(threads);
    }

private:
    static std::mutex& lock_()
    {
        static std::mutex m;
        return m;
    }
    static int& batches_()
    {
        static int n = 0;
        return n;
    }
    static int& saved_()
    {
        static int n = 0;
        return n;
    }
};

}  // namespace

int machine_cores()
{
    // Qt reads the process's affinity where the system has one, so a batch
    // started under `taskset -c 0` runs one worker.
    return std::max(1, QThread::idealThreadCount());
}

bool may_start(qint64 in_flight, int running, qint64 bytes, qint64 budget)
{
    if (running <= 0)
        return true;
    if (bytes < 0)
        bytes = budget;
    return bytes <= budget - in_flight;
}

int batch_workers(int cores, int files, qint64 file_bytes, qint64 budget)
{
    if (files <= 0)
        return 0;
    const int most = std::min(std::max(1, cores), files);
    int running = 1;
    while (running < most && may_start(qint64(running) * (file_bytes < 0 ? budget : file_bytes), running, file_bytes, budget))
        ++running;
    return running;
}

int vips_threads(int cores, int running)
{
    return std::max(1, std::max(1, cores) / std::max(1, running));
}

ImageBatch run_image_batch(const std::vector<fs::path>& files, const std::vector<fs::path>& dirs,
                           const ImageOptions& opt, const Progress& progress, const BatchLimits& limits)
{
    const int n = int(files.size());
    const int cores = limits.cores > 0 ? limits.cores : machine_cores();
    const int workers = std::min(cores, std::max(n, 1));
    // Output folders this batch makes and never writes into (every input
    // failed) do not stay behind.
    const NewFolders made(dirs);
    std::vector<std::optional<ImageResult>> results(n);
    std::vector<std::exception_ptr> errors(n);
    std::atomic<int> next{0};
    std::mutex report_lock;
    int finished = 0;

    // The gate: files are let in in list order, each while may_start allows.
    std::mutex gate_lock;
    std::condition_variable gate_open;
    int admitted = 0;  // files let in so far: the next to let in is this index
    int running = 0;
    qint64 in_flight = 0;

    const VipsThreads vips_threads_set;
    const auto worker = [&] {
        // The stop request is heard before each file a worker takes, and
        // while it waits for room.
        for (int i; !progress.stop_requested() && (i = next++) < n;) {
            // One worker alone needs no gate (nor the header read for it).
            qint64 bytes = workers > 1 ? decoded_bytes(files[i], opt) : 0;
            if (bytes < 0)
                bytes = limits.budget;
            {
                std::unique_lock lock(gate_lock);
                while (admitted != i || !may_start(in_flight, running, bytes, limits.budget)) {
                    if (progress.stop_requested())
                        return;  // not started: left out of both lists
                    gate_open.wait_for(lock, std::chrono::milliseconds(50));
                }
                ++admitted;
                ++running;
                in_flight += bytes;
                VipsThreads::set(vips_threads(cores, running));
            }
            // The next file may fit beside this one.
            gate_open.notify_all();
            try {
                results[i] = process_image(files[i], dirs[i], opt, progress);
            } catch (const Stopped&) {
                // Left out of both lists, as a file not started.
            } catch (...) {
                errors[i] = std::current_exception();
            }
            {
                std::lock_guard lock(gate_lock);
                --running;
                in_flight -= bytes;
            }
            gate_open.notify_all();
            // Under the lock, so that the counts reach the caller in order.
            std::lock_guard guard(report_lock);
            ++finished;
            progress(finished, n);
        }
    };
    {
        std::vector<std::jthread> others;
        for (int k = 1; k < workers; ++k)
            others.emplace_back(worker);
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
