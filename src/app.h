#pragma once

#include <QStringList>

class QApplication;

namespace tovalin {

class Settings;

// Registers every font in the shipped "assets/fonts" folder with the
// application, so that the scripts they cover (Arabic above all) have real
// glyphs whatever fonts the system offers; other text falls back as usual.
// Returns the families added. Call after the application object exists.
QStringList load_fonts();

// The program: the self-test form of the command line, or the window. Every
// other argument is ignored. Returns the process's exit code.
int main(int argc, char** argv);

// Shows the main window and runs `app` until the window closes (it asks
// first while a job runs); then asks the background work still running to
// stop and waits for it, a few seconds at most (see ui::Workers::finish).
// Returns the code app.exec() returned. User-interface thread.
int run_window(QApplication& app, Settings& settings);

}  // namespace tovalin
