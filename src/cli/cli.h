#pragma once

namespace tovalin::cli {

// The command-line tool: every engine from scripts. Standard output gets
// the paths written, one per line, and nothing else (blank-pages, listing,
// writes there the blank pages as one range text such as "3,7,12-13",
// nothing when there are none); standard error gets
// progress (on a terminal), the summary and errors, in English. Returns 0
// when everything succeeded, 1 when the job or any file failed, 2 for a
// usage error.
int run(int argc, char** argv);

}  // namespace tovalin::cli
