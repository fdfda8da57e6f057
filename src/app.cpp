#include "app.h"

#include "i18n.h"
#include "settings.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QIcon>

namespace tovalin {

int main(int argc, char** argv)
{
    // Only the program name reaches Qt: other arguments have no effect.
    int qt_argc = argc > 0 ? 1 : 0;
    QApplication app(qt_argc, argv);
    app.setApplicationName(QStringLiteral("Tovalin"));
    app.setApplicationVersion(QStringLiteral("1.0.0"));
    app.setWindowIcon(QIcon(resource("assets", "icon.png")));

    Settings settings;
    set_lang(settings.text("language").toStdString());

    ui::MainWindow window(&app, settings);
    window.apply_look();
    window.show();
    return app.exec();
}

}  // namespace tovalin
