#include "cli/cli.h"
#include "core/render/render_workers.h"

#include <QtGlobal>

// The entry of the module that the command-line executable loads for the
// commands it does not run itself: the whole tool, from the start.
// `interrupted` is the executable's interrupt flag, set by a Ctrl-C that
// came while it loaded this module.
extern "C" Q_DECL_EXPORT int tovalin_tools_run(int argc, char** argv, const std::atomic<bool>* interrupted)
{
    // The executable draws pages as a worker process of another through here.
    if (const int code = tovalin::core::render_worker_main(argc, argv); code >= 0)
        return code;
    return tovalin::cli::run(argc, argv, interrupted);
}
