#pragma once

#include <atomic>

namespace tovalin::cli {

// The command-line tool: every engine from scripts. Standard output gets
// the paths written, one per line, and nothing else (blank-pages, listing,
// writes there the blank pages as one range text such as "3,7,12-13",
// nothing when there are none); standard error gets
// progress (on a terminal), the summary and errors, in English. Returns 0
// when everything succeeded, 1 when the job or any file failed, 2 for a
// usage error.
//
// `interrupted_before`, when given, is the flag that an interrupt set
// before this run heard interrupts itself (the executable's, while it loaded
// the module that runs this): one set there is taken as heard here.
int run(int argc, char** argv, const std::atomic<bool>* interrupted_before = nullptr);

}  // namespace tovalin::cli
