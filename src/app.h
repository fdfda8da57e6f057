#pragma once

#include <QStringList>

class QApplication;

namespace tovalin {

class InstanceServer;
class Settings;

// Registers every font in the shipped "assets/fonts" folder with the
// application, so that the scripts they cover (Arabic above all) have real
// glyphs whatever fonts the system offers; other text falls back as usual.
// Returns the families added. Call after the application object exists.
QStringList load_fonts();

// The program: the self-test form of the command line, or the window. The
// window's command line names files to open (see MainWindow::open_files),
// or asks to add the program to the desktop's menu (--add-to-menu) or to
// take it out (--remove-from-menu). When a window is already open for this
// folder, the files go to it and the program ends. Returns the process's
// exit code.
int main(int argc, char** argv);

// What the window's command line asks (the program's name first).
struct Start
{
    QStringList files;  // absolute
    int menu = 0;       // 1: add the menu entry, -1: remove it, 0: neither
    QString error;      // an unknown option, say
};
Start read_arguments(const QStringList& args);

// Shows the main window and runs `app` until the window closes (it asks
// first while a job runs); then asks the background work still running to
// stop and waits for it, a few seconds at most (see ui::Workers::finish).
// Returns the code app.exec() returned. User-interface thread.
// Opens `files` in it first, and, given a server, the files later starts
// hand over.
int run_window(QApplication& app, Settings& settings, const QStringList& files = {}, InstanceServer* server = nullptr);

}  // namespace tovalin
