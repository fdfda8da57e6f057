/*
 * Process entry: passes the arguments to tovalin::main and returns its result.
 */
#include "app.h"

int main(int argc, char** argv)
{
    return tovalin::main(argc, argv);
}
