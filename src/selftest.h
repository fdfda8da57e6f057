#pragma once

#include <QString>
#include <functional>

namespace tovalin::selftest {

// Whether the command line asks for the self-test: at least two arguments
// after the program name, the first being exactly "--selftest".
bool requested(int argc, char** argv);

// Runs every engine on inputs it makes in a fresh "tovalin-*" folder of the
// system's temporary folder and writes the report (lines joined by "\n",
// no final line feed) to `report_path`. Returns 0 when every check passed,
// 1 otherwise. Throws std::runtime_error when the report cannot be written.
// `before_step`, for tests only, is called with each step's name before the
// step runs and may throw to make that step fail.
int run(const QString& report_path, const std::function<void(const char* step)>& before_step = {});

}  // namespace tovalin::selftest
