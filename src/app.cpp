#include "app.h"

#include "core/image/images.h"
#include "core/platform.h"
#include "i18n.h"
#include "selftest.h"
#include "settings.h"
#include "ui/main_window.h"
#include "ui/page_strip.h"
#include "ui/tab.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

namespace tovalin {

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

    ui::MainWindow window(&app, settings);
    window.apply_look();
    window.show();
    const int code = app.exec();
    // Jobs and page counts still running when the window closes do not
    // keep the program alive; end at once rather than tear down libraries
    // under their feet.
    if (ui::Tab::running_jobs() > 0 || ui::PdfPicker::running_counts() > 0 || ui::PageStrip::running_renders() > 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace tovalin
