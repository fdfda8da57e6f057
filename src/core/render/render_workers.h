#pragma once

// Pages drawn in worker processes. Qt Pdf draws under one lock per process,
// so drawing on several cores takes several processes: the program's own
// executable, started in a hidden mode, each with its own document. A
// worker reads its orders from its standard input and answers on its
// standard output: one page at a time, the encoded file's bytes or why the
// page failed. It ends when its input closes, so that it never outlives its
// parent, however the parent ends.

#include "core/paths.h"

#include <QSize>
#include <QString>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace tovalin::core {

// The first argument that starts an executable as a worker.
inline constexpr char RENDER_WORKER_ARG[] = "--render-worker";

// Call first in main(), before anything else (no Qt application object may
// exist). Started as a worker (argv[1] is RENDER_WORKER_ARG), it serves its
// parent until its input closes and returns the exit code. Otherwise it
// returns -1 and remembers that this executable can serve as the worker.
int render_worker_main(int argc, char** argv);

// The program started as the worker. Empty (the default): this
// executable, once its main() called render_worker_main. A test points it
// at an executable whose main() does. Any thread, between jobs.
void set_render_worker_program(const QString& program);
// How many workers a job may use: -1 (the default) as the environment
// variable TOVALIN_RENDER_WORKERS says when it is set, else as
// render_worker_count says; 0, none (pages are drawn in the calling process); n > 0, n (never
// more than the pages). Any thread, between jobs.
void set_render_workers(int count);

// How many workers draw `pages` pages whose largest has `page_pixels`
// pixels on `cores` cores: one a core, each with enough pages to pay for
// its start, and only as many as the memory budget holds (a worker's own
// footprint, its page bitmap and its encoding buffers). 0 where the calling
// process draws as fast: one core, few pages, or room for one worker only.
int render_worker_count(int cores, int pages, qint64 page_pixels);
// The same for this machine and the settings above; 0 as well when no
// program can serve as the worker.
int render_workers_for(int pages, qint64 page_pixels);

// A page a worker finished: the encoded file's bytes, or the failure
// (PdfProblem "crashed" with the page number when the worker died on it;
// otherwise what drawing the page threw).
struct RenderedPage
{
    int k = -1;  // as given to RenderWorkers::start
    std::string bytes;
    std::exception_ptr failure;
};

// The workers of one job. Created, used and destroyed on one thread, which
// must allow a Qt event loop (the main thread or a QThread).
class RenderWorkers
{
public:
    // Starts `count` workers on `file` (a PageRenderer's drawn_file) with
    // `password`, encoding JPEG with `jpg`, PNG otherwise, marked as drawn at
    // `dpi`. Throws
    // std::runtime_error when the first cannot be started.
    RenderWorkers(const fs::path& file, const QString& password, bool jpg, int dpi, int count);
    // Ends every worker: an idle one by closing its input, a busy one at
    // once (its page is abandoned). Returns when they have all ended.
    ~RenderWorkers();
    RenderWorkers(const RenderWorkers&) = delete;
    RenderWorkers& operator=(const RenderWorkers&) = delete;

    // Whether a worker is free for a page (a worker that died is replaced).
    bool idle() const;
    // Hands the 0-based `page`, drawn at `size`, to a free worker; `k` names
    // it in the answer. Throws std::runtime_error when a worker that died
    // cannot be replaced.
    void start(int k, int page, QSize size);
    // Waits up to `ms` milliseconds for pages to finish and returns those
    // that did, in the order they did (often none).
    std::vector<RenderedPage> wait(int ms);

private:
    struct Pool;
    std::unique_ptr<Pool> pool_;
};

}  // namespace tovalin::core
