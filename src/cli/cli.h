#pragma once

namespace tovalin::cli {

// The command-line tool: every engine from scripts. Standard output gets
// the paths written, one per line, and nothing else; standard error gets
// progress (on a terminal), the summary and errors, in English. Returns 0
// when everything succeeded, 1 when the job or any file failed, 2 for a
// usage error.
int run(int argc, char** argv);

}  // namespace tovalin::cli
