#pragma once

#include <QStringList>

namespace tovalin {

// Registers every font in the shipped "assets/fonts" folder with the
// application, so that the scripts they cover (Arabic above all) have real
// glyphs whatever fonts the system offers; other text falls back as usual.
// Returns the families added. Call after the application object exists.
QStringList load_fonts();

// The program: the self-test form of the command line, or the window. Every
// other argument is ignored. Returns the process's exit code.
int main(int argc, char** argv);

}  // namespace tovalin
