#pragma once

#include <QMainWindow>

class QApplication;
class QCloseEvent;
class QComboBox;
class QDialog;
class QTabWidget;

namespace tovalin {
class Settings;
}

namespace tovalin::ui {

class BackgroundJob;

inline constexpr const char PUBLISHER[] = "أورفيسا";
inline constexpr const char PUBLISHER_EN[] = "Orvessa";

// The program's one top-level window: a header (logo, maker and version,
// language and theme selectors, About) above the strip of tool tabs. It keeps
// the settings for the whole run; the tabs reach them through it.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(QApplication* app, Settings& settings);

    // Builds, or rebuilds, the whole content with fresh tabs; given the
    // previous content's tabs (a language change), each new tab first takes
    // over what its predecessor held and showed (see Tab::carry_from).
    void build(QTabWidget* old_tabs = nullptr);
    // Applies the stored language, its direction and the stored theme to the
    // whole application.
    void apply_look();
    void about();
    // Adds files handed to the program (its command line, a later start, the
    // desktop's "Open with") to the tool that fits: one PDF to Pages,
    // several to Merge, images and folders to Images; shows that tool (the
    // PDFs' when both got some) and says in the status bar what it could not
    // open. Returns the index of the tab shown, or -1 when none got a file.
    int open_files(const QStringList& paths);
    // Offers to put the program in the desktop's application menu (beside
    // the status bar's messages), until the user answers it; see
    // desktop_entry.h.
    void offer_menu_entry();
    // The list of the program's and its components' licences, with each
    // one's text; licences() shows it and waits.
    QDialog* licences_dialog();
    void licences();

    // The maker's name as the header shows it for the stored language.
    QString publisher() const;

    QApplication* app;
    Settings& settings;
    QComboBox* lang = nullptr;
    QComboBox* theme = nullptr;
    QTabWidget* tabs = nullptr;

protected:
    // While jobs run, closing asks whether to stop them. Stopping asks each
    // to end after the unit it is on; the window closes once the last has
    // ended, so that no file is left half-written. Until then it stays,
    // disabled, and further requests to close are ignored.
    void closeEvent(QCloseEvent* event) override;

private:
    void change_lang();
    void change_theme();
    // The jobs whose result has not been delivered yet.
    QList<BackgroundJob*> running() const;
    bool ask_to_stop();
    bool quitting = false;
    QWidget* menu_offer = nullptr;
    // Takes the menu offer off the status bar.
    void drop_menu_offer();
};

}  // namespace tovalin::ui
