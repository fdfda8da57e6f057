#pragma once

namespace tovalin {

// The program: the self-test form of the command line, or the window. Every
// other argument is ignored. Returns the process's exit code.
int main(int argc, char** argv);

}  // namespace tovalin
