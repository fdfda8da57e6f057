#include "cli/cli.h"

#include <QtGlobal>

// The entry of the module that the command-line executable loads for the
// commands it does not run itself: the whole tool, from the start.
extern "C" Q_DECL_EXPORT int tovalin_tools_run(int argc, char** argv)
{
    return tovalin::cli::run(argc, argv);
}
