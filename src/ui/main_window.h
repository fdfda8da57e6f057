#pragma once

#include <QMainWindow>

class QApplication;
class QComboBox;
class QTabWidget;

namespace tovalin {
class Settings;
}

namespace tovalin::ui {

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

    // Builds, or rebuilds, the whole content; the old tabs and everything
    // entered in them are discarded.
    void build();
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

private:
    void change_lang();
    void change_theme();
};

}  // namespace tovalin::ui
