#include "app.h"

#include "core/image/images.h"
#include "core/platform.h"
#include "desktop_entry.h"
#include "i18n.h"
#include "instance.h"
#include "selftest.h"
#include "settings.h"
#include "ui/main_window.h"
#include "ui/worker.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <QDir>
#include <QFontDatabase>
#include <QIcon>
#include <QStatusBar>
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

    QStringList args;
    for (const std::string& a : core::platform::utf8_arguments(argc, argv))
        args << QString::fromStdString(a);
    const Start start = read_arguments(args);
    // Only the program name reaches Qt: its own options (-style, -platform
    // and the like) are not offered, so a file of that name is a file.
    int qt_argc = argc > 0 ? 1 : 0;
    if (!start.error.isEmpty() || start.menu != 0) {
        // No window: no display needed.
        QCoreApplication app(qt_argc, argv);
        Settings settings;
        set_lang(settings.text("language").toStdString());
        if (!start.error.isEmpty()) {
            std::fprintf(stderr, "tovalin: %s\n", qPrintable(tovalin::tr("window_usage", {{"e", start.error}})));
            return 2;
        }
        const QString failed = start.menu > 0
            ? add_menu_entry(menu_folder(), QCoreApplication::applicationFilePath(), resource("assets", "icon.png"))
            : remove_menu_entry(menu_folder());
        std::fprintf(failed.isEmpty() ? stdout : stderr, "%s\n",
                     qPrintable(failed.isEmpty() ? tovalin::tr(start.menu > 0 ? "menu_added" : "menu_removed") : failed));
        return failed.isEmpty() ? 0 : 1;
    }

    QApplication app(qt_argc, argv);
    app.setApplicationName(QStringLiteral("Tovalin"));
    app.setApplicationVersion(QStringLiteral("1.0.0"));
    app.setWindowIcon(QIcon(resource("assets", "icon.png")));

    Settings settings;
    set_lang(settings.text("language").toStdString());

    // A window already open for this folder takes the files.
    const QString name = instance_name();
    if (hand_over(name, start.files))
        return 0;
    InstanceServer server;
    server.listen(name);

    load_fonts();
    return run_window(app, settings, start.files, &server);
}

Start read_arguments(const QStringList& args)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption add(QStringLiteral("add-to-menu"));
    const QCommandLineOption remove(QStringLiteral("remove-from-menu"));
    parser.addOption(add);
    parser.addOption(remove);
    Start start;
    if (!parser.parse(args)) {
        start.error = parser.errorText();
        return start;
    }
    if (parser.isSet(add) && parser.isSet(remove)) {
        start.error = QStringLiteral("--add-to-menu and --remove-from-menu exclude each other");
        return start;
    }
    start.menu = parser.isSet(add) ? 1 : parser.isSet(remove) ? -1 : 0;
    // A later start runs in a folder of its own: the paths go over whole.
    for (const QString& f : parser.positionalArguments())
        start.files << QDir::cleanPath(QDir::current().absoluteFilePath(f));
    return start;
}

int run_window(QApplication& app, Settings& settings, const QStringList& files, InstanceServer* server)
{
    ui::MainWindow window(&app, settings);
    window.apply_look();
    window.show();
    // Settings that will not be saved are said once, after whatever the
    // window had to say about them.
    if (const QString notice = settings.notice(); !notice.isEmpty()) {
        const QString said = window.statusBar()->currentMessage();
        window.statusBar()->showMessage(said.isEmpty() ? notice : said + QStringLiteral("  ") + notice);
    }
    if (!files.isEmpty())
        window.open_files(files);
    if (server) {
        QObject::connect(server, &InstanceServer::received, &window, [&window](const QStringList& handed) {
            window.open_files(handed);
            if (window.isMinimized())
                window.showNormal();
            window.raise();
            window.activateWindow();
        });
    }
    // Once the window is up; repairs an entry that points at this program's
    // old place first. Not on the screenless platforms of tests and scripts.
    const QString platform = QGuiApplication::platformName();
    if (platform != u"offscreen" && platform != u"minimal")
        QTimer::singleShot(0, &window, [&window] {
        repair_menu_entry(menu_folder(), QApplication::applicationFilePath(), resource("assets", "icon.png"));
        window.offer_menu_entry();
    });
    const int code = app.exec();
    // The window has closed. What still runs in the background is asked to
    // stop and waited for, before the window, the application and the
    // libraries it uses go.
    ui::workers().finish(FINISH_WAIT);
    return code;
}

}  // namespace tovalin
