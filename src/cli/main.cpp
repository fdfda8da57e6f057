/*
 * Passes the process's arguments to the tool and returns its exit code.
 */
#include "cli/cli.h"

int main(int argc, char** argv)
{
    return tovalin::cli::run(argc, argv);
}
