#include "cli/cli.h"
#include "core/render/render_workers.h"

int main(int argc, char** argv)
{
    // The same executable draws pages as a worker process of another.
    if (const int code = tovalin::core::render_worker_main(argc, argv); code >= 0)
        return code;
    return tovalin::cli::run(argc, argv);
}
