#include "app.h"

#include "core/image/images.h"
#include "core/platform.h"
#include "i18n.h"
#include "selftest.h"
#include "settings.h"
#include "ui/main_window.h"
#include "ui/worker.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QIcon>
#include <chrono>
#include <cstdio>

namespace tovalin {

namespace {

// How long the end of the program waits for the background work it asked
// to stop. Jobs have ended already when the window closed (it waits for
// them); thumbnails, folder walks and lists of page counts stop at their
// next unit. Only a page count still inside the PDF library cannot hear the
// request: the program does not wait long for one.
constexpr std::chrono::seconds FINISH_WAIT{3};

}  // namespace

QStringList load_fonts()
{
    QStringList families;
    const QDir dir(resource("assets", "fonts"));
    for (const QString& name : dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name)) {
        const int id = QFontDatabase::addApplicationFont(dir.filePath(name));
        if (id >= 0)
            families << QFontDatabase::applicationFontFamilies(id);
    }
    families.removeDuplicates();
    return families;
}

int main(int argc, char** argv)
{
    core::init_images(argc > 0 ? argv[0] : "tovalin");
    if (selftest::requested(argc, argv)) {
        try {
            return selftest::run(QString::fromStdString(core::platform::utf8_arguments(argc, argv).at(2)));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tovalin: %s\n", e.what());
            return 2;
        }
    }

    // Only the program name reaches Qt: other arguments have no effect.
    int qt_argc = argc > 0 ? 1 : 0;
    QApplication app(qt_argc, argv);
    app.setApplicationName(QStringLiteral("Tovalin"));
    app.setApplicationVersion(QStringLiteral("1.0.0"));
    app.setWindowIcon(QIcon(resource("assets", "icon.png")));
    load_fonts();

    Settings settings;
    set_lang(settings.text("language").toStdString());

    return run_window(app, settings);
}

int run_window(QApplication& app, Settings& settings)
{
    ui::MainWindow window(&app, settings);
    window.apply_look();
    window.show();
    const int code = app.exec();
    // The window has closed. What still runs in the background is asked to
    // stop and waited for, before the window, the application and the
    // libraries it uses go.
    ui::workers().finish(FINISH_WAIT);
    return code;
}

}  // namespace tovalin
