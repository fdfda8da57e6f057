#include "i18n.h"
#include "settings.h"
#include "ui/main_window.h"
#include "ui/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

using namespace Qt::StringLiterals;
using tovalin::Settings;
using tovalin::ui::MainWindow;
namespace fs = std::filesystem;

namespace {

// A settings store in a fresh folder, starting from the given file text.
struct Fixture
{
    QTemporaryDir base;
    std::unique_ptr<Settings> settings;

    explicit Fixture(const std::string& file = {})
    {
        const fs::path root(base.path().toStdU16String());
        if (!file.empty()) {
            fs::create_directories(root / "data");
            std::ofstream(root / "data" / "settings.json", std::ios::binary) << file;
        }
        settings = std::make_unique<Settings>(root);
    }
};

}  // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void stylesheet_data();
    void stylesheet();
    void look_per_language_data();
    void look_per_language();
    void language_change_rebuilds_and_saves();
    void theme_change_keeps_content();
};

void TestMainWindow::stylesheet_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("first_theme_line");
    QTest::addColumn<QString>("last_line");
    QTest::newRow("dark") << u"dark"_s << 13 + 25 << u"QWidget { background: #14171d; color: #e8ebf0; }"_s
                          << u"QLabel#warn { color: #ff7b6b; }"_s;
    QTest::newRow("light") << u"light"_s << 13 + 23 << u"QWidget { background: #f6f7f9; color: #1c2230; }"_s
                           << u"QLabel#warn { color: #c0392b; }"_s;
    QTest::newRow("unknown is dark") << u"sepia"_s << 13 + 25 << u"QWidget { background: #14171d; color: #e8ebf0; }"_s
                                     << u"QLabel#warn { color: #ff7b6b; }"_s;
}

void TestMainWindow::stylesheet()
{
    QFETCH(QString, name);
    QFETCH(int, lines);
    QFETCH(QString, first_theme_line);
    QFETCH(QString, last_line);
    const QStringList sheet = tovalin::ui::stylesheet(name).split(u'\n');
    QCOMPARE(sheet.size(), lines);
    QCOMPARE(sheet.first(), u"* { font-family: 'Segoe UI', 'Tahoma', sans-serif; font-size: 10pt; }"_s);
    QCOMPARE(sheet[5], u"QProgressBar::chunk { border-radius: 5px; background: #F58A1F; }"_s);
    QCOMPARE(sheet[13], first_theme_line);
    QCOMPARE(sheet.last(), last_line);
    QVERIFY(!sheet.join(u'\n').contains(u"accent"_s));
    QCOMPARE(sheet.contains(u"QToolTip { background: #242a35; color: #fff; border: 1px solid #F58A1F; }"_s),
             name != u"light");
}

void TestMainWindow::look_per_language_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("title");
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::addColumn<QString>("publisher");
    QTest::addColumn<int>("selected");
    QTest::newRow("ar") << u"ar"_s << u"توفالين"_s << Qt::RightToLeft << u"أورفيسا"_s << 0;
    QTest::newRow("en") << u"en"_s << u"Tovalin"_s << Qt::LeftToRight << u"Orvessa"_s << 1;
    QTest::newRow("fr") << u"fr"_s << u"Tovalin"_s << Qt::LeftToRight << u"Orvessa"_s << 2;
    // An unknown code: Arabic texts, but left to right and the Latin name.
    QTest::newRow("de") << u"de"_s << u"توفالين"_s << Qt::LeftToRight << u"Orvessa"_s << 0;
}

void TestMainWindow::look_per_language()
{
    QFETCH(QString, code);
    QFETCH(QString, title);
    QFETCH(Qt::LayoutDirection, direction);
    QFETCH(QString, publisher);
    QFETCH(int, selected);

    Fixture f("{\"language\": \"" + code.toStdString() + "\", \"theme\": \"light\"}");
    tovalin::set_lang(code.toStdString());
    MainWindow w(qApp, *f.settings);
    w.apply_look();
    QCOMPARE(w.windowTitle(), title);
    QCOMPARE(QApplication::layoutDirection(), direction);
    QCOMPARE(w.lang->currentIndex(), selected);
    QCOMPARE(w.theme->currentIndex(), 1);
    QVERIFY(qApp->styleSheet().startsWith(u"* {"_s));
    QVERIFY(qApp->styleSheet().contains(u"#f6f7f9"_s));
    auto* name = w.findChild<QLabel*>(u"publisher"_s);
    QVERIFY(name);
    QVERIFY(name->text().contains(publisher));
    QVERIFY(name->text().contains(u"1.0.0"_s));
}

void TestMainWindow::language_change_rebuilds_and_saves()
{
    Fixture f("{\"language\": \"fr\", \"keep_me\": true}");
    tovalin::set_lang("fr");
    MainWindow w(qApp, *f.settings);
    w.apply_look();
    QPointer<QWidget> old_content = w.centralWidget();
    QPointer<QTabWidget> old_tabs = w.tabs;

    w.lang->setCurrentIndex(0);  // العربية
    QCOMPARE(w.windowTitle(), u"توفالين"_s);
    QCOMPARE(QApplication::layoutDirection(), Qt::RightToLeft);
    QVERIFY(w.centralWidget() != old_content.data());
    QVERIFY(w.tabs != old_tabs.data());
    QCOMPARE(w.lang->currentIndex(), 0);
    QTRY_VERIFY(old_content.isNull());  // the old content is really gone

    std::ifstream in(f.settings->path, std::ios::binary);
    const std::string saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    QCOMPARE(QByteArray::fromStdString(saved),
             QByteArray("{\n  \"language\": \"ar\",\n  \"theme\": \"dark\",\n  \"out_dir\": \"\",\n  \"keep_me\": true\n}"));
}

void TestMainWindow::theme_change_keeps_content()
{
    Fixture f("{\"language\": \"en\"}");
    tovalin::set_lang("en");
    MainWindow w(qApp, *f.settings);
    w.apply_look();
    QWidget* content = w.centralWidget();
    QVERIFY(qApp->styleSheet().contains(u"#14171d"_s));

    w.theme->setCurrentIndex(1);
    QCOMPARE(w.centralWidget(), content);
    QCOMPARE(f.settings->text("theme"), u"light"_s);
    QVERIFY(qApp->styleSheet().contains(u"#f6f7f9"_s));
    QVERIFY(fs::exists(f.settings->path));
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
