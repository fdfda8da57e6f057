#pragma once

#include <QMainWindow>

class QApplication;
class QCloseEvent;
class QComboBox;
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
};

}  // namespace tovalin::ui
