/*
 * Drives the main window in-process through its own widgets and checks what a user would see, keep
 * or lose: look and colours, language and theme changes, files opened or handed over by a second
 * start, and the end of a run. Most window tests write a settings file into a fresh temporary
 * folder, set the process language to match and build a MainWindow on the shared application
 * object. The language, the style sheet and the layout direction belong to the whole process, so
 * tests that depend on them set them first. Page counts, folder walks, thumbnails and socket
 * answers arrive through the event loop, so the QTRY macros wait for them while events keep
 * running. Where the test's own thread is busy in a blocking call, a timer, a second thread or a
 * child process plays the other side.
 */
#include "app.h"
#include "desktop_entry.h"
#include "i18n.h"
#include "instance.h"
#include "core/platform.h"
#include "settings.h"
#include "fixtures.h"
#include "window_fixtures.h"
#include "ui/images_tab.h"
#include "ui/main_window.h"
#include "ui/pdf_tabs.h"
#include "ui/stamp_tab.h"
#include "ui/page_strip.h"
#include "ui/widgets.h"
#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include "ui/theme.h"
#include "ui/tab.h"
#include "ui/worker.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStatusBar>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSlider>
#include <cmath>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#ifdef Q_OS_LINUX
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using tovalin::Settings;
using namespace tovalin::ui;
using tovalin::ui::MainWindow;
namespace fs = std::filesystem;

namespace {

// A settings store in a fresh folder, starting from the given file text.
struct Fixture
{
    // Declared before the store so that it is destroyed after it: the folder is deleted once the
    // settings are gone.
    QTemporaryDir base;
    std::unique_ptr<Settings> settings;

    // An empty text writes no file at all, so the store then starts in a folder without settings,
    // which is a different case from a damaged file.
    explicit Fixture(const std::string& file = {})
    {
        // Going through UTF-16 keeps a temporary path with non-ASCII letters intact where narrow
        // strings would pass through a code page.
        const fs::path root(base.path().toStdU16String());
        if (!file.empty()) {
            fs::create_directories(root / "data");
            // The stream is a temporary, destroyed at the end of this statement, so the text is
            // flushed and the file closed before Settings reads it below. The same idiom is used
            // wherever a test writes a small file.
            std::ofstream(root / "data" / "settings.json", std::ios::binary) << file;
        }
        settings = std::make_unique<Settings>(root);
    }
};

}  // namespace

// Qt Test runs the private slots in the order declared here, and a slot missing from this list is
// not run. A slot with _data added to another's name is no test itself: it fills the table, and
// its partner then runs once per row. The bodies below stand in a different order.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void stylesheet_data();
    void stylesheet();
    void files_given_open_in_their_tool_data();
    void files_given_open_in_their_tool();
    void another_document_gets_a_clean_form();
    void second_start_hands_files_over();
    void hand_over_folder_data();
    void hand_over_folder();
    void peer_is_same_user();
    void other_user_neither_given_nor_giving_files();
    void look_per_language_data();
    void look_per_language();
    void language_change_rebuilds_and_saves();
    void damaged_settings_said_once();
    void unsaved_settings_said_at_start();
    void language_change_keeps_work();
    void theme_change_keeps_content();
    void contrast_data();
    void contrast();
    void menu_offer_waits_for_an_answer();
    void controls_have_names_data();
    void controls_have_names();
    void run_ends_while_work_runs();
};

void TestMainWindow::stylesheet_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("first_theme_line");
    QTest::addColumn<QString>("last_line");
    // Common rules (with the drop-downs and the dialog buttons), theme rules (with the header labels, check boxes,
    // spin-box arrows, the invalid page-range field and the page strip), the
    // spin-box buttons, and right to left the slider.
    const QString spin = u"QSpinBox::down-button { subcontrol-position: bottom right; }"_s;
    const QString rtl = u"QSlider::add-page:horizontal { background: #F58A1F; border-radius: 3px; }"_s;
    // The sums keep the parts of the sheet apart: dark is 20 + 42 + 3 = 65 lines, light 64, and
    // right to left adds two for 66. A rule added to one part changes one summand in each row
    // concerned.
    QTest::newRow("dark") << u"dark"_s << Qt::LeftToRight << 20 + 42 + 3
                          << u"QWidget { background: #14171d; color: #e8ebf0; }"_s << spin;
    QTest::newRow("light") << u"light"_s << Qt::LeftToRight << 20 + 41 + 3
                           << u"QWidget { background: #f6f7f9; color: #1c2230; }"_s << spin;
    // A theme name the program does not know must give the same sheet as "dark", line for line in
    // what is checked, so an odd value in the settings still yields a complete look.
    QTest::newRow("unknown is dark") << u"sepia"_s << Qt::LeftToRight << 20 + 42 + 3
                                     << u"QWidget { background: #14171d; color: #e8ebf0; }"_s << spin;
    // Right to left, two rules follow the spin-box ones, so the sheet ends with the slider's: its
    // add-page part gets #F58A1F, the colour the progress bar's chunk has.
    QTest::newRow("light, right to left") << u"light"_s << Qt::RightToLeft << 20 + 41 + 3 + 2
                                          << u"QWidget { background: #f6f7f9; color: #1c2230; }"_s << rtl;
}

// Reads the sheet as one rule per line and checks fixed positions, so order counts as well as
// content. With 20 common rules at indices 0 to 19, index 20 must be the first theme rule; a new
// common rule moves it and alters the counts in the table.
void TestMainWindow::stylesheet()
{
    QFETCH(QString, name);
    QFETCH(Qt::LayoutDirection, direction);
    QFETCH(int, lines);
    QFETCH(QString, first_theme_line);
    QFETCH(QString, last_line);
    const QStringList sheet = tovalin::ui::stylesheet(name, direction).split(u'\n');
    QCOMPARE(sheet.size(), lines);
    QCOMPARE(sheet.first(), u"* { font-family: 'Segoe UI', 'Tahoma', sans-serif; font-size: 10pt; }"_s);
    QCOMPARE(sheet[5], u"QProgressBar::chunk { border-radius: 5px; background: #F58A1F; }"_s);
    QCOMPARE(sheet[20], first_theme_line);
    QCOMPARE(sheet.last(), last_line);
    // The word may not occur anywhere in the finished sheet, so an object name or selector
    // containing it would fail here too.
    QVERIFY(!sheet.join(u'\n').contains(u"accent"_s));
    // Qt reads no #rgba colours: the groove must be a colour it accepts.
    QCOMPARE(sheet[10], u"QSlider::groove:horizontal { height: 6px; background: rgba(136, 136, 136, 68); border-radius: 3px; }"_s);
    // Finds a # with exactly four hex digits. In "#14171d" the fourth digit is followed by another
    // word character, so \b does not match, and "#fff" is too short. Being static, the pattern is
    // compiled once for all rows.
    static const QRegularExpression four_digits(u"#[0-9a-fA-F]{4}\\b"_s);
    QVERIFY(!sheet.join(u'\n').contains(four_digits));
    // Compares two truths: the tooltip rule stands in the sheet exactly when the theme is not
    // "light". That includes the unknown name, which must get the dark rule. On a list, contains()
    // looks for a whole line.
    QCOMPARE(sheet.contains(u"QToolTip { background: #242a35; color: #fff; border: 1px solid #F58A1F; }"_s),
             name != u"light");
}

void TestMainWindow::look_per_language_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("title");
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::addColumn<QString>("publisher");
    // Position in the language drop-down: 0 Arabic, 1 English, 2 French. An unknown code is
    // expected to show the first.
    QTest::addColumn<int>("selected");
    QTest::newRow("ar") << u"ar"_s << u"توفالين"_s << Qt::RightToLeft << u"أورفيسا"_s << 0;
    QTest::newRow("en") << u"en"_s << u"Tovalin"_s << Qt::LeftToRight << u"Orvessa"_s << 1;
    QTest::newRow("fr") << u"fr"_s << u"Tovalin"_s << Qt::LeftToRight << u"Orvessa"_s << 2;
    // An unknown code: Arabic texts, but left to right and the Latin name.
    QTest::newRow("de") << u"de"_s << u"توفالين"_s << Qt::LeftToRight << u"Orvessa"_s << 0;
}

// Builds the window as one language would find it at start. The code is given twice, in the
// settings file and through set_lang(), because the window is made directly here and not by the
// program's run; the two must agree.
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
    // The file says "light", which is entry 1 of the theme drop-down, 0 being dark.
    QCOMPARE(w.theme->currentIndex(), 1);
    // The sheet is set on the application and not on the window. Its opening rule and the light
    // window background, #f6f7f9, together show that the whole sheet of the right theme is in
    // force.
    QVERIFY(qApp->styleSheet().startsWith(u"* {"_s));
    QVERIFY(qApp->styleSheet().contains(u"#f6f7f9"_s));
    auto* brand = w.findChild<QLabel*>(u"brand"_s);
    QVERIFY(brand);
    QCOMPARE(brand->text(), publisher);
    auto* version = w.findChild<QLabel*>(u"version"_s);
    QVERIFY(version);
    QVERIFY(version->text().contains(u"1.0.0"_s));
}

// Switches from French to Arabic through the drop-down and checks three things: the window's look
// follows, its content is built anew and the old one deleted, and the settings file is rewritten
// without losing a key the program does not know.
void TestMainWindow::language_change_rebuilds_and_saves()
{
    Fixture f("{\"language\": \"fr\", \"keep_me\": true}");
    tovalin::set_lang("fr");
    MainWindow w(qApp, *f.settings);
    w.apply_look();
    // A QPointer turns null when its object is deleted, so the old widgets can be compared and
    // their end awaited; a plain pointer would dangle once the rebuild deletes them.
    QPointer<QWidget> old_content = w.centralWidget();
    QPointer<QTabWidget> old_tabs = w.tabs;

    // Setting the index in code sends the same change signal as a pick by the user. The next lines
    // check without waiting, so the rebuild has to be complete when this call returns.
    w.lang->setCurrentIndex(0);  // العربية
    QCOMPARE(w.windowTitle(), u"توفالين"_s);
    QCOMPARE(QApplication::layoutDirection(), Qt::RightToLeft);
    QVERIFY(w.centralWidget() != old_content.data());
    QVERIFY(w.tabs != old_tabs.data());
    QCOMPARE(w.lang->currentIndex(), 0);
    QTRY_VERIFY(old_content.isNull());  // the old content is really gone

    std::ifstream in(f.settings->path, std::ios::binary);
    const std::string saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Compared byte for byte. The file gave neither theme nor out_dir, so "dark" and the empty
    // folder are the defaults written out; keep_me comes back after the known keys. Key order, the
    // two-space indent and the lack of a final newline are all part of what is checked.
    QCOMPARE(QByteArray::fromStdString(saved),
             QByteArray("{\n  \"language\": \"ar\",\n  \"theme\": \"dark\",\n  \"out_dir\": \"\",\n  \"keep_me\": true\n}"));
}

// A language change keeps what the user set up in every tab, only
// translated: lists, choices, typed texts, the chosen PDF and the status.
// Settings in a folder that cannot be written are used, and the window
// says at start that changes will not be kept.
void TestMainWindow::unsaved_settings_said_at_start()
{
    QTemporaryDir base;
    const fs::path root(base.path().toStdU16String());
    fs::create_directories(root / "data");
    std::ofstream(root / "data" / "settings.json", std::ios::binary) << "{\"language\": \"en\", \"theme\": \"light\"}";
    // The callback answers false for whatever folder it is asked about, so the store takes its
    // folder for unwritable. No real read-only folder is needed, which a superuser could write to
    // anyway.
    Settings settings(root, [](const fs::path&) { return false; });
    tovalin::set_lang("en");

    QString said;
    QTimer user;
    user.setInterval(10);
    // run_window() below does not return until the window closes, so the user is played by a timer
    // firing inside its event loop. Each tick looks for a visible main window; the first one found
    // stops the timer, so nothing is done twice, and its message is read before the window is
    // closed.
    connect(&user, &QTimer::timeout, this, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* w = qobject_cast<MainWindow*>(top); w && w->isVisible()) {
                user.stop();
                said = w->statusBar()->currentMessage();
                w->close();
            }
    });
    user.start();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If the window does not appear within a minute, the loop ends with code 3, so the comparison
    // with 0 fails and the test does not hang.
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
    watchdog.start(60000);
    QCOMPARE(tovalin::run_window(*qApp, settings), 0);
    QVERIFY2(said.contains(u"cannot be written"_s), qPrintable(said));
    // The theme from the file is still in use: a folder that cannot be written does not turn the
    // settings back into defaults.
    QCOMPARE(settings.text("theme"), u"light"_s);
}

// Sets up the tabs at 0 to 5 in English, leaves the one at 7 with its default, switches to French
// and reads everything back. The switch replaces the tab widgets, so each tab pointer is fetched
// again afterwards; one from before must not be used. The tab numbers are positions, so moving a
// tab means changing them here and in the other tests.
void TestMainWindow::language_change_keeps_work()
{
    Fixture f("{\"language\": \"en\"}");
    tovalin::set_lang("en");
    MainWindow w(qApp, *f.settings);
    w.apply_look();
    const QString d = f.base.path();
    // One letter is content enough, as the images test here is about the paths in the list and
    // nothing is converted.
    for (const char* name : {"a.jpg", "b.png"})
        std::ofstream((fs::path(d.toStdU16String()) / name)) << "x";
    fixtures::make_pdf(d + u"/one.pdf"_s, 3);
    fixtures::make_pdf(d + u"/two.pdf"_s, 2);

    auto* images = qobject_cast<ImagesTab*>(w.tabs->widget(0));
    images->box->list->add_paths({d + u"/a.jpg"_s, d + u"/b.png"_s});
    // Added paths are walked in the background. Waiting here means the list is complete before the
    // language changes.
    QTRY_VERIFY(!images->box->list->walking());
    // Entries are found by their stored data and not by their text, which is translated. A value
    // that is missing gives -1, and the comparison after the switch would then fail.
    images->fmt->setCurrentIndex(images->fmt->findData(u"webp"_s));
    images->quality->setValue(70);
    images->max_w->setValue(1600);
    images->suffix->setText(u"_mail"_s);
    images->metadata->setCurrentIndex(images->metadata->findData(u"location"_s));
    auto* merge = qobject_cast<MergeTab*>(w.tabs->widget(1));
    fixtures::make_pdf(d + u"/locked.pdf"_s, 4);
    fixtures::encrypt_in_place(d + u"/locked.pdf"_s, "pw");
    // The order is neither alphabetical nor the order of making, so reading it back shows that the
    // user's own order is kept. The locked file lands in row 2, which the page count below asks
    // for.
    merge->box->list->add_paths({d + u"/two.pdf"_s, d + u"/one.pdf"_s, d + u"/locked.pdf"_s});
    QTRY_VERIFY(!merge->box->list->walking());
    merge->name->setText(u"contract"_s);
    // Unlocked with its password before the switch.
    merge->pw->setText(u"pw"_s);
    // setText() does not send editingFinished, so it is sent by hand, as if the user had left the
    // field. The 4 pages awaited next can be counted only once the password has opened the file.
    emit merge->pw->editingFinished();
    QTRY_COMPARE(merge->box->list->item(2)->data(FileList::PAGES_ROLE), QVariant(4));
    auto* split = qobject_cast<SplitTab*>(w.tabs->widget(2));
    split->picker->set(d + u"/one.pdf"_s);
    split->mode->setCurrentIndex(split->mode->findData(u"ranges"_s));
    split->spec->setText(u"1-2;3"_s);
    auto* pages = qobject_cast<PagesTab*>(w.tabs->widget(3));
    pages->op->setCurrentIndex(pages->op->findData(u"rotate"_s));
    pages->angle->setCurrentIndex(pages->angle->findData(180));
    // Pages picked in the strip, then a text that names none: the strip
    // keeps the last pages it showed.
    pages->picker->set(d + u"/one.pdf"_s);
    // The strip learns its pages in the background, and a selection makes sense only once it has
    // all three.
    QTRY_COMPARE_WITH_TIMEOUT(pages->strip->pages(), 3, 20000);
    // The strip counts pages from 0 and the text field from 1: {0, 2} here is "1,3" there.
    pages->strip->select_pages({0, 2});
    pages->spec->setText(u"1,3,9"_s);
    // Qt sends textEdited for typing but not for setText(), so it is sent by hand. Page 9 does not
    // exist in a file of 3, which makes the text as a whole unusable, and the strip must stay at
    // {0, 2}.
    emit pages->spec->textEdited(pages->spec->text());
    QCOMPARE(pages->strip->selected_pages(), (std::vector<int>{0, 2}));
    auto* convert = qobject_cast<ConvertTab*>(w.tabs->widget(4));
    convert->sub->setCurrentIndex(1);
    convert->dpi->setValue(300);
    auto* compress = qobject_cast<CompressTab*>(w.tabs->widget(5));
    compress->start_btn->click();  // no PDF chosen: a warning
    QCOMPARE(compress->status->text(), u"Choose a PDF first."_s);
    auto* stamp = qobject_cast<StampTab*>(w.tabs->widget(7));
    QCOMPARE(stamp->format->text(), u"Page {n} of {total}"_s);
    w.statusBar()->showMessage(u"Not found: x.pdf"_s);
    w.tabs->setCurrentIndex(3);

    // The rebuild happens inside this call. Everything below reads new widgets.
    w.lang->setCurrentIndex(w.lang->findData(u"fr"_s));
    QCOMPARE(w.tabs->currentIndex(), 3);
    images = qobject_cast<ImagesTab*>(w.tabs->widget(0));
    QCOMPARE(images->box->paths(), (QStringList{d + u"/a.jpg"_s, d + u"/b.png"_s}));
    QCOMPARE(images->fmt->currentData().toString(), u"webp"_s);
    QCOMPARE(images->quality->value(), 70);
    QCOMPARE(images->max_w->value(), 1600);
    QCOMPARE(images->suffix->text(), u"_mail"_s);
    QCOMPARE(images->metadata->currentData().toString(), u"location"_s);
    merge = qobject_cast<MergeTab*>(w.tabs->widget(1));
    QCOMPARE(merge->box->paths(), (QStringList{d + u"/two.pdf"_s, d + u"/one.pdf"_s, d + u"/locked.pdf"_s}));
    QCOMPARE(merge->pw->text(), u"pw"_s);
    // Waited for, since the count may reach the rebuilt list later. A count of 4 shows that the
    // password was put to use again and not just copied into its field.
    QTRY_COMPARE(merge->box->list->item(2)->data(FileList::PAGES_ROLE), QVariant(4));
    QCOMPARE(merge->name->text(), u"contract"_s);
    split = qobject_cast<SplitTab*>(w.tabs->widget(2));
    QCOMPARE(split->picker->path, d + u"/one.pdf"_s);
    QCOMPARE(split->mode->currentData().toString(), u"ranges"_s);
    QCOMPARE(split->spec->text(), u"1-2;3"_s);
    pages = qobject_cast<PagesTab*>(w.tabs->widget(3));
    QCOMPARE(pages->op->currentData().toString(), u"rotate"_s);
    QCOMPARE(pages->angle->currentData().toInt(), 180);
    QCOMPARE(pages->spec->text(), u"1,3,9"_s);
    QTRY_COMPARE_WITH_TIMEOUT(pages->strip->pages(), 3, 20000);
    // The text "1,3,9" cannot produce this selection in the new strip, so {0, 2} shows that the
    // picked pages were carried over on their own.
    QCOMPARE(pages->strip->selected_pages(), (std::vector<int>{0, 2}));
    convert = qobject_cast<ConvertTab*>(w.tabs->widget(4));
    QCOMPARE(convert->sub->currentIndex(), 1);
    QCOMPARE(convert->dpi->value(), 300);
    compress = qobject_cast<CompressTab*>(w.tabs->widget(5));
    // A tab's own message is said again in the new language, unlike the window's message, which is
    // dropped. It also keeps the name "warn", checked below, on which its warning colour in the
    // style sheet depends.
    QCOMPARE(compress->status->text(), u"Choisissez d'abord un PDF."_s);
    // The default numbering left as it was is the new language's; the old
    // language's message is gone.
    stamp = qobject_cast<StampTab*>(w.tabs->widget(7));
    QCOMPARE(stamp->format->text(), u"Page {n} sur {total}"_s);
    QCOMPARE(w.statusBar()->currentMessage(), QString());
    QCOMPARE(compress->status->objectName(), u"warn"_s);
    // Qt's own dialogs speak the window's language too.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Annuler"_s);
    w.lang->setCurrentIndex(w.lang->findData(u"en"_s));
    // translate() returns the source text when no translation is found, so getting "Cancel" back
    // shows that the French texts are no longer in force.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Cancel"_s);
    // Page counts started by the pickers may still be running. They are waited for so that none
    // reads a PDF while the window and the temporary folder are being taken down.
    QTRY_COMPARE_WITH_TIMEOUT(tovalin::ui::PdfPicker::running_counts(), 0, 20000);
}

// A settings file nested too deep to read: the window opens with the
// defaults and its status line names the file kept aside.
void TestMainWindow::damaged_settings_said_once()
{
    // The brackets are balanced, so this is well-formed JSON: its depth of 50000 levels alone
    // makes it unreadable.
    Fixture f("{\"out_dir\": " + std::string(50000, '[') + std::string(50000, ']') + "}");
    tovalin::set_lang("en");
    MainWindow w(qApp, *f.settings);
    // The message must be there as soon as the window is built, before it is shown or given its
    // look.
    QVERIFY2(w.statusBar()->currentMessage().contains(u"settings.json.bad"_s), qPrintable(w.statusBar()->currentMessage()));
    // The store falls back to its own default, Arabic, although the process speaks English:
    // set_lang() changes the language of the texts and not the setting.
    QCOMPARE(f.settings->text("language"), u"ar"_s);
}

// A theme change, unlike a language change, replaces just the style sheet. The central widget must
// be the very same object afterwards, so that whatever was set up in the tabs needs no carrying
// over.
void TestMainWindow::theme_change_keeps_content()
{
    Fixture f("{\"language\": \"en\"}");
    tovalin::set_lang("en");
    MainWindow w(qApp, *f.settings);
    w.apply_look();
    QWidget* content = w.centralWidget();
    // The file names no theme, so the window starts with the dark background, #14171d.
    QVERIFY(qApp->styleSheet().contains(u"#14171d"_s));

    w.theme->setCurrentIndex(1);
    QCOMPARE(w.centralWidget(), content);
    QCOMPARE(f.settings->text("theme"), u"light"_s);
    QVERIFY(qApp->styleSheet().contains(u"#f6f7f9"_s));
    QVERIFY(fs::exists(f.settings->path));
}

namespace {

// Relative luminance and contrast ratio as the WCAG define them.
double luminance(const QColor& c)
{
    // Turns a stored channel value of 0 to 1 into linear light: a straight line near black, a
    // power curve above it. Both 0 and 1 map to themselves.
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    // The three weights add up to 1, so white gives 1.0 and black 0.0.
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The lighter colour goes on top, so the order of the arguments does not matter. White and black
// give 1.05 / 0.05 = 21, the highest ratio; two equal colours give 1.
double ratio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour that the last rule of `selector` in the style sheet gives
// `property` (for a border, its colour); "@placeholder", "@link" and
// "@brand" name the theme's colours that no style sheet can set.
QColor colour(const QString& theme, const QString& selector, const QString& property)
{
    if (selector == u"@placeholder")
        return tovalin::ui::placeholder_colour(theme);
    if (selector == u"@link")
        return tovalin::ui::link_colour(theme);
    if (selector == u"@brand")
        return tovalin::ui::brand_colour(theme);
    // Stays empty when no rule matches, which makes the returned colour invalid; contrast() checks
    // for that.
    QString value;
    for (const QString& line : tovalin::ui::stylesheet(theme).split(u'\n')) {
        // The selector must match the whole text before " { ", so "QPushButton, QToolButton" finds
        // the rule with that list and not one for QPushButton alone.
        const qsizetype open = line.indexOf(u" { "_s);
        if (line.left(open) != selector)
            continue;
        // For "QWidget { background: #14171d; color: #e8ebf0; }" open is 7: mid(10) drops the
        // selector and the brace, chopped(2) drops " }", and the split leaves two declarations.
        // The loop does not stop at a match, so a later rule replaces an earlier one, as in the
        // style sheet itself.
        for (const QString& declaration : line.mid(open + 3).chopped(2).split(u';', Qt::SkipEmptyParts)) {
            const qsizetype colon = declaration.indexOf(u':');
            // The last word is the colour, so "1px solid #F58A1F" gives "#F58A1F". A colour
            // written with spaces inside, such as rgba(136, 136, 136, 68), would leave "68)" and
            // come out invalid, so the pairs in the table have to use colours in one word.
            if (declaration.left(colon).trimmed() == property)
                value = declaration.mid(colon + 1).trimmed().split(u' ').last();
        }
    }
    return QColor(value);
}

}  // namespace

void TestMainWindow::contrast_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("fg_selector");
    QTest::addColumn<QString>("fg");
    QTest::addColumn<QString>("bg_selector");
    QTest::addColumn<QString>("bg");
    QTest::addColumn<double>("least");

    const QString fields = u"QLineEdit, QPlainTextEdit, QSpinBox, QComboBox, QDateTimeEdit, QTimeEdit"_s;
    const QString buttons = u"QPushButton, QToolButton"_s;
    const QString primary = u"QPushButton:default, QPushButton#primary"_s;
    // The WCAG minimum ratios: 4.5 to 1 for text of normal size, 3 to 1 for the outlines and marks
    // by which a control is recognised.
    const double text = 4.5, outline = 3.0;
    // Disabled controls are exempt from the text ratio; their text still
    // stays readable.
    const double disabled = 3.0;
    for (const QString theme : {u"dark"_s, u"light"_s}) {
        // Adds one row for the current theme: foreground selector and property, background
        // selector and property, least ratio. Inside the lambda the parameter fs is a selector and
        // hides the namespace alias of that name.
        const auto row = [&](const char* what, const QString& fs, const char* f, const QString& bs, const char* b,
                             double least) {
            QTest::addRow("%s: %s", qPrintable(theme), what)
                << theme << fs << QString::fromLatin1(f) << bs << QString::fromLatin1(b) << least;
        };
        row("window text", u"QWidget"_s, "color", u"QWidget"_s, "background", text);
        // Fields are measured with the general text colour from the QWidget rule, against the
        // background of their own rule.
        row("text in fields", u"QWidget"_s, "color", fields, "background", text);
        row("file list rows", u"QWidget"_s, "color", u"QListWidget"_s, "background", text);
        row("button text", buttons, "color", buttons, "background", text);
        row("Start button", primary, "color", primary, "background", text);
        row("disabled button", u"QPushButton:disabled, QToolButton:disabled"_s, "color",
            u"QPushButton:disabled, QToolButton:disabled"_s, "background", disabled);
        row("selected text in fields", fields, "selection-color", fields, "selection-background-color", text);
        row("selected drop-down item", u"QComboBox QAbstractItemView"_s, "selection-color",
            u"QComboBox QAbstractItemView"_s, "selection-background-color", text);
        row("selected list row", u"QListWidget::item:selected"_s, "color", u"QListWidget::item:selected"_s, "background", text);
        row("table selection", u"QTableView"_s, "selection-color", u"QTableView"_s, "selection-background-color", text);
        row("header section", u"QHeaderView::section"_s, "color", u"QHeaderView::section"_s, "background", text);
        row("menu selection", u"QMenu::item:selected"_s, "color", u"QMenu::item:selected"_s, "background", text);
        row("tab", u"QTabBar::tab"_s, "color", u"QTabBar::tab"_s, "background", text);
        // The selected tab is measured against the tab's background and, in the next row, against
        // the window's; its text must be readable on both.
        row("selected tab", u"QTabBar::tab:selected"_s, "color", u"QTabBar::tab"_s, "background", text);
        row("selected tab on the window", u"QTabBar::tab:selected"_s, "color", u"QWidget"_s, "background", text);
        row("drop hint", u"QLabel#hint"_s, "color", u"QWidget"_s, "background", text);
        row("warning", u"QLabel#warn"_s, "color", u"QWidget"_s, "background", text);
        row("maker's name", u"QLabel#brand"_s, "color", u"QWidget"_s, "background", text);
        // The property stays empty for the names with @, since colour() returns the theme's colour
        // before it looks at any property.
        row("maker's name in About", u"@brand"_s, "", u"QWidget"_s, "background", text);
        row("version line", u"QLabel#version"_s, "color", u"QWidget"_s, "background", text);
        row("placeholder", u"@placeholder"_s, "", fields, "background", text);
        row("About links", u"@link"_s, "", u"QWidget"_s, "background", text);
        row("button outline", buttons, "border", u"QWidget"_s, "background", outline);
        // An outline has two neighbours, the window outside and the control's face inside, and is
        // checked against both.
        row("button outline on its face", buttons, "border", buttons, "background", outline);
        row("field outline", fields, "border", u"QWidget"_s, "background", outline);
        row("field outline on its face", fields, "border", fields, "background", outline);
        row("check box", u"QCheckBox::indicator"_s, "border", u"QWidget"_s, "background", outline);
        row("checked check box", u"QCheckBox::indicator:checked"_s, "border", u"QWidget"_s, "background", outline);
        row("check box face", u"QCheckBox::indicator"_s, "border", u"QCheckBox::indicator"_s, "background", outline);
        // In the light theme the handle is told from the window by its border, in the dark one by
        // its fill, so the property measured depends on the theme.
        row("slider handle", u"QSlider::handle:horizontal"_s, theme == u"light" ? "border" : "background", u"QWidget"_s,
            "background", outline);
        row("focused button", u"QPushButton:focus, QToolButton:focus"_s, "border", u"QWidget"_s, "background", outline);
        // The ring stands where the accent face met the window.
        row("focused Start button", u"QPushButton#primary:focus, QPushButton:default:focus"_s, "border", u"QWidget"_s,
            "background", outline);
        row("focused field", u"QLineEdit:focus, QSpinBox:focus, QComboBox:focus"_s, "border", fields, "background", outline);
        row("focused check box", u"QCheckBox::indicator:focus"_s, "border", u"QWidget"_s, "background", outline);
        row("focused tab", u"QTabBar::tab:focus"_s, "border", u"QTabBar::tab"_s, "background", outline);
        row("focused list", u"QListView:focus, QListWidget:focus"_s, "border", u"QListWidget"_s, "background", outline);
    }
}

// Looks up both colours of a row in the real style sheet and measures them, so a change of colour
// in the theme is checked without touching this test. Renaming a selector there does mean changing
// the table.
void TestMainWindow::contrast()
{
    QFETCH(QString, theme);
    QFETCH(QString, fg_selector);
    QFETCH(QString, fg);
    QFETCH(QString, bg_selector);
    QFETCH(QString, bg);
    QFETCH(double, least);
    const QColor front = colour(theme, fg_selector, fg);
    const QColor back = colour(theme, bg_selector, bg);
    // Checked before the ratio, because a colour that was not found would count as black and could
    // pass on a light background.
    QVERIFY2(front.isValid() && back.isValid(), "colour not found in the style sheet");
    const double r = ratio(front, back);
    QVERIFY2(r >= least, qPrintable(u"%1 on %2: %3:1"_s.arg(front.name(), back.name()).arg(r, 0, 'f', 2)));
}

// The offer to join the application menu stays until it is answered: a
// status message does not hide it, a language change says it anew, and
// only an answer is remembered.
void TestMainWindow::menu_offer_waits_for_an_answer()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    QSKIP("no freedesktop menu");
#endif
    // Test mode sends the standard paths to a separate folder, so the user's own application menu
    // is not touched.
    QStandardPaths::setTestModeEnabled(true);
    // A failed check returns from the function at once, so the mode is switched back by a guard
    // and not at the end.
    const auto restore = qScopeGuard([] { QStandardPaths::setTestModeEnabled(false); });
    // The test-mode folder outlasts a run, so an entry left by an earlier one is removed before
    // the offer is made.
    tovalin::remove_menu_entry(tovalin::menu_folder());
    Fixture f("{\"language\": \"ar\"}");
    tovalin::set_lang("ar");
    MainWindow w(qApp, *f.settings);
    // isVisible() is false for every child of a hidden window, so the window must really be shown
    // for the checks below.
    w.show();
    // Looks the button up by its text in the current language each time and returns null when
    // there is none. The pointer is not kept, because a language change or an answer may delete
    // the button.
    const auto button = [&](const char* key) -> QPushButton* {
        for (QPushButton* b : w.statusBar()->findChildren<QPushButton*>())
            if (b->text() == tovalin::tr(key))
                return b;
        return nullptr;
    };
    w.offer_menu_entry();
    QVERIFY(button("menu_not_now"));
    // Null means not answered yet: making the offer must not by itself count as an answer.
    QVERIFY((*f.settings)["menu_offered"].is_null());
    QTRY_VERIFY(button("menu_not_now")->isVisible());
    // QStatusBar hides its ordinary widgets while a message is shown and leaves the permanent ones
    // in place. The short wait lets the message take effect before the button is checked.
    w.statusBar()->showMessage(u"A message"_s);
    QTest::qWait(50);
    QVERIFY(button("menu_not_now")->isVisible());
    w.lang->setCurrentIndex(w.lang->findData(u"en"_s));
    // From here button() searches for the English text, so finding one shows that the offer was
    // said anew.
    QTRY_VERIFY(button("menu_not_now"));
    QCOMPARE(button("menu_not_now")->text(), u"No, thanks"_s);
    button("menu_not_now")->click();
    QVERIFY((*f.settings)["menu_offered"] == true);
    // The button may be deleted a little after the click, hence the wait for it to go.
    QTRY_VERIFY(!button("menu_not_now"));
    tovalin::set_lang("en");
}

void TestMainWindow::controls_have_names_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("quality");
    QTest::newRow("ar") << u"ar"_s << u"الجودة"_s;
    QTest::newRow("en") << u"en"_s << u"Quality"_s;
    QTest::newRow("fr") << u"fr"_s << u"Qualité"_s;
}

// Asks Qt's accessibility interface for each control's name, the way a screen reader would, and
// then checks a few names against the labels they should come from. It runs per language, since a
// missing translation could leave a name empty in one of them.
void TestMainWindow::controls_have_names()
{
    QFETCH(QString, code);
    QFETCH(QString, quality);
    Fixture f("{\"language\": \"" + code.toStdString() + "\"}");
    tovalin::set_lang(code.toStdString());
    MainWindow w(qApp, *f.settings);
    w.apply_look();
    int checked = 0;
    for (QWidget* widget : w.findChildren<QWidget*>()) {
        const bool control = qobject_cast<QSlider*>(widget) || qobject_cast<QAbstractItemView*>(widget) ||
                             qobject_cast<QLineEdit*>(widget) || qobject_cast<QProgressBar*>(widget) ||
                             qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget);
        // The parts of a drop-down or a number box speak through it.
        QWidget* parent = widget->parentWidget();
        // A number box is the direct parent of its text field. The list of a drop-down sits one
        // level deeper, in a popup container, which is why the grandparent is looked at too.
        // qobject_cast takes null, so the parent needs a check just for that second step.
        const bool inner = qobject_cast<QAbstractSpinBox*>(parent) || qobject_cast<QComboBox*>(parent) ||
                           (parent && qobject_cast<QComboBox*>(parent->parentWidget()));
        // Widgets in a window of their own, such as popups, are left out here.
        if (!control || inner || widget->window() != &w)
            continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(face);
        QVERIFY2(!face->text(QAccessible::Name).trimmed().isEmpty(),
                 qPrintable(QString::fromLatin1(widget->metaObject()->className()) + u" has no name"_s));
        ++checked;
    }
    // Guards against a loop that passes because it found nothing to check.
    QVERIFY(checked > 30);
    QCOMPARE(w.theme->accessibleName(), tovalin::tr("theme"));
    QCOMPARE(w.lang->accessibleName(), tovalin::tr("language"));
    // The images tab's quality slider, among the window's sliders.
    QStringList sliders;
    for (QSlider* slider : w.findChildren<QSlider*>())
        sliders << slider->accessibleName();
    QVERIFY2(sliders.contains(quality), qPrintable(sliders.join(u", "_s)));

    // Each name is its own control's: a field beside a label of its own is
    // named by that label, a button or a box by its own text.
    const auto name_of = [](QWidget* x) { return QAccessible::queryAccessibleInterface(x)->text(QAccessible::Name); };
    // The marks U+2066 to U+2069 steer the direction of mixed text and are not meant to be read
    // out, so they may stand in the label but not in the name. text() returns a copy, so the label
    // itself is not changed.
    for (QLabel* label : w.findChildren<QLabel*>())
        if (label->buddy())
            QCOMPARE(label->buddy()->accessibleName(), label->text().remove(QRegularExpression(u"[\u2066-\u2069]"_s)));
    auto* images = static_cast<ImagesTab*>(w.tabs->widget(0));
    QCOMPARE(name_of(images->max_w), tovalin::tr("max_w"));
    QCOMPARE(name_of(images->max_h), tovalin::tr("max_h"));
    auto* stamp = static_cast<StampTab*>(w.tabs->widget(7));
    QCOMPARE(name_of(stamp->behind), stamp->behind->text());
    QCOMPARE(name_of(stamp->colour_btn), stamp->colour_btn->text());
    QCOMPARE(name_of(stamp->size), tovalin::tr("stamp_size"));
}

// The program's run: a split of a long PDF under way, thumbnails shown,
// the window closed with the job stopped. The run returns normally, with
// every piece of background work ended rather than cut short.
void TestMainWindow::run_ends_while_work_runs()
{
    Fixture f("{\"language\": \"en\"}");
    tovalin::set_lang("en");
    const QString src = f.base.path() + u"/long.pdf"_s;
    fixtures::make_long_pdf(src, 600);
    // A precondition: if closing the last window did not end the event loop, run_window() would
    // not come back.
    QVERIFY(QApplication::quitOnLastWindowClosed());

    // Plays the user inside the run: chooses the PDF in two tabs, starts
    // the split on one while the other shows the thumbnails, then closes
    // the window and answers "Stop and close".
    int step = 0;
    QString question;
    QTimer user;
    user.setInterval(10);
    // A small state machine, advanced at most one step per tick. Step 0 chooses the file, step 1
    // waits until its pages are counted and the first thumbnail is there, step 2 waits until the
    // split reports progress, and 3 means done. A condition not yet met is simply tried again 10
    // ms later.
    connect(&user, &QTimer::timeout, this, [&] {
        MainWindow* w = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<MainWindow*>(top); found && found->isVisible())
                w = found;
        if (!w)
            return;
        auto* split = qobject_cast<SplitTab*>(w->tabs->widget(2));
        auto* pages = qobject_cast<PagesTab*>(w->tabs->widget(3));
        if (step == 0) {
            w->tabs->setCurrentIndex(3);
            pages->picker->set(src);
            split->picker->set(src);
            ++step;
        } else if (step == 1 && !split->picker->counting() && pages->strip->has_thumbnail(0)) {
            // Start is pressed once the picker's count is over and thumbnails have begun, so that
            // the job and the rendering overlap.
            split->start_btn->click();
            ++step;
        } else if (step == 2 && split->status->text().startsWith(u"Working... "_s)) {
            ++step;
            user.stop();
            // The answer has to be arranged before close(), which asks its question in a box and
            // does not return until that box is answered.
            fixtures::answer_next_box(this, u"Stop and close"_s, &question);
            w->close();
        }
    });
    user.start();
    // Should the run not end, it is ended here and fails below.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
    // Twice the 60 seconds allowed at the end, so a run that is slow but does finish is reported
    // by its time and not as one that had to be ended.
    watchdog.start(120000);

    QElapsedTimer clock;
    clock.start();
    const int code = tovalin::run_window(*qApp, *f.settings);
    QCOMPARE(code, 0);
    // All steps were played. Without this, a run that returned 0 before the split had started
    // would pass.
    QCOMPARE(step, 3);
    QCOMPARE(question, u"A job is still running. Stop it and close? The files already completed stay."_s);
    // Nothing is left running: no job, count, thumbnail renderer or walk.
    QCOMPARE(workers().running(), 0);
    QCOMPARE(Tab::running_jobs(), 0);
    QCOMPARE(PageStrip::running_renders(), 0);
    QCOMPARE(PdfPicker::running_counts(), 0);
    // The split stopped after the file it was on.
    const QStringList files = QDir(f.base.path() + u"/long_split"_s).entryList(QDir::Files | QDir::Hidden);
    for (const QString& file : files)
        QVERIFY2(!file.startsWith(u".tovalin-"_s), qPrintable(file));
    // The PDF has 600 pages; fewer files than that show that the split was stopped on the way.
    QVERIFY2(files.size() < 600, qPrintable(QString::number(files.size())));
    QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
}

void TestMainWindow::files_given_open_in_their_tool_data()
{
    QTest::addColumn<QStringList>("given");     // names in the test's folder
    QTest::addColumn<int>("tab");               // the tab shown; -1: none
    QTest::addColumn<QString>("pages");         // the Pages tab's file
    QTest::addColumn<QStringList>("merge");     // the Merge list
    QTest::addColumn<QStringList>("images");    // the Images list
    QTest::addColumn<QString>("status");        // in the status bar

    QTest::newRow("one PDF") << QStringList{u"a.pdf"_s} << 3 << u"a.pdf"_s << QStringList{} << QStringList{} << QString();
    // The files are given as b, a and must stay in that order in the Merge list, where order
    // decides the result.
    QTest::newRow("several PDFs") << QStringList{u"b.pdf"_s, u"a.pdf"_s} << 1 << QString()
                                  << QStringList{u"b.pdf"_s, u"a.pdf"_s} << QStringList{} << QString();
    // A folder is opened up: the list gets the picture inside it and not the folder.
    QTest::newRow("images and a folder") << QStringList{u"x.jpg"_s, u"album"_s} << 0 << QString() << QStringList{}
                                         << QStringList{u"x.jpg"_s, u"album/y.png"_s} << QString();
    // With one PDF among other files its tab wins, yet the picture still goes into the Images
    // list, and the file of no use to any tab is named in the status bar.
    QTest::newRow("a mix") << QStringList{u"x.jpg"_s, u"a.pdf"_s, u"notes.txt"_s} << 3 << u"a.pdf"_s << QStringList{}
                           << QStringList{u"x.jpg"_s} << u"notes.txt"_s;
    QTest::newRow("a missing file") << QStringList{u"gone.pdf"_s} << -1 << QString() << QStringList{} << QStringList{}
                                    << u"gone.pdf"_s;
}

void TestMainWindow::files_given_open_in_their_tool()
{
    QFETCH(QStringList, given);
    QFETCH(int, tab);
    QFETCH(QString, pages);
    QFETCH(QStringList, merge);
    QFETCH(QStringList, images);
    QFETCH(QString, status);

    QTemporaryDir dir;
    fixtures::make_pdf(dir.filePath(u"a.pdf"_s), 2);
    fixtures::make_pdf(dir.filePath(u"b.pdf"_s), 3);
    QVERIFY(QDir(dir.path()).mkdir(u"album"_s));
    // Placeholder content: for these files the name's ending decides where they go.
    for (const char* name : {"x.jpg", "album/y.png", "notes.txt"})
        fixtures::write_bytes(fs::path(dir.filePath(QString::fromUtf8(name)).toStdU16String()), "not read here");
    // Turns the names of a table row into full paths, keeping their order.
    const auto full = [&](const QStringList& names) {
        QStringList out;
        for (const QString& n : names)
            out << dir.filePath(n);
        return out;
    };

    Fixture f;
    MainWindow w(qApp, *f.settings);
    // Starts on a tab that no row expects, so that both a switch and the lack of one can be seen.
    w.tabs->setCurrentIndex(5);
    QCOMPARE(w.open_files(full(given)), tab);
    // With -1 nothing was opened, and the window must stay on tab 5.
    QCOMPARE(w.tabs->currentIndex(), tab >= 0 ? tab : 5);
    auto* pages_tab = static_cast<PagesTab*>(w.tabs->widget(3));
    // An empty name is handled apart, since filePath() would turn it into the folder's path and
    // not into an empty one.
    QCOMPARE(pages_tab->picker->path, pages.isEmpty() ? QString() : dir.filePath(pages));
    auto* merge_tab = static_cast<MergeTab*>(w.tabs->widget(1));
    // Lists fill in the background, so the full content is waited for; a folder takes a walk
    // first.
    QTRY_COMPARE(merge_tab->box->paths(), full(merge));
    auto* images_tab = static_cast<ImagesTab*>(w.tabs->widget(0));
    QTRY_COMPARE(images_tab->box->paths(), full(images));
    if (status.isEmpty())
        QVERIFY(w.statusBar()->currentMessage().isEmpty());
    else
        QVERIFY2(w.statusBar()->currentMessage().contains(status), qPrintable(w.statusBar()->currentMessage()));
}

// A document handed to the window while Pages shows another starts with a
// clean form: no range, name or result of the last one.
void TestMainWindow::another_document_gets_a_clean_form()
{
    QTemporaryDir dir;
    fixtures::make_pdf(dir.filePath(u"a.pdf"_s), 5);
    fixtures::make_pdf(dir.filePath(u"b.pdf"_s), 2);
    Fixture f;
    MainWindow w(qApp, *f.settings);
    auto* pages = static_cast<PagesTab*>(w.tabs->widget(3));
    w.open_files({dir.filePath(u"a.pdf"_s)});
    // Right for the 5 pages of a.pdf but outside the 2 of b.pdf, so a range left over would not
    // fit the next document.
    pages->spec->setText(u"4-5"_s);
    pages->name->setText(u"part.pdf"_s);
    pages->start_btn->click();
    // The job is waited for first and then its message, which may be shown a little later. Only
    // then is there a result for the next document to clear.
    QTRY_COMPARE_WITH_TIMEOUT(tovalin::ui::Tab::running_jobs(), 0, 60000);
    QTRY_VERIFY(!pages->status->text().isEmpty());
    w.open_files({dir.filePath(u"b.pdf"_s)});
    QCOMPARE(pages->picker->path, dir.filePath(u"b.pdf"_s));
    QCOMPARE(pages->spec->text(), QString());
    QCOMPARE(pages->name->text(), QString());
    QCOMPARE(pages->status->text(), QString());
    // The same document again keeps what was typed for it.
    pages->spec->setText(u"2"_s);
    w.open_files({dir.filePath(u"b.pdf"_s)});
    QCOMPARE(pages->spec->text(), u"2"_s);
}

// Runs the window's server on this thread and the later starts on others, and checks the answers
// both sides get: files taken, an empty list, nobody there, a list too long, and a message that is
// not a list.
void TestMainWindow::second_start_hands_files_over()
{
    Fixture f;
    MainWindow w(qApp, *f.settings);
    tovalin::InstanceServer server;
    // The process number keeps test runs at the same time from meeting on one name.
    const QString name = u"tovalin-test-"_s + QString::number(QCoreApplication::applicationPid());
    QVERIFY(server.listen(name));
    QStringList received;
    int calls = 0;
    // Keeps the last list and counts the calls, so a refused message can be told from an accepted
    // empty one.
    connect(&server, &tovalin::InstanceServer::received, &w, [&](const QStringList& files) {
        received = files;
        ++calls;
        w.open_files(files);
    });

    QTemporaryDir dir;
    // Arabic letters and a space in the name must come through the socket unchanged.
    const QString pdf = dir.filePath(u"عقد 1.pdf"_s);
    fixtures::make_pdf(pdf, 1);
    // The later start waits for the answer while this one's loop runs.
    auto later = std::async(std::launch::async, [&] { return tovalin::hand_over(name, {pdf}); });
    // wait_for(0) asks without blocking, and QTRY runs the event loop between tries. Calling get()
    // straight away would block this thread, and with it the server that has to answer.
    QTRY_VERIFY(later.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    QVERIFY(later.get());
    QCOMPARE(received, QStringList{pdf});
    QCOMPARE(w.tabs->currentIndex(), 3);
    QCOMPARE(static_cast<PagesTab*>(w.tabs->widget(3))->picker->path, pdf);

    // No files: the window is only brought forward.
    later = std::async(std::launch::async, [&] { return tovalin::hand_over(name, {}); });
    QTRY_VERIFY(later.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    QVERIFY(later.get());
    // An empty list still raises the signal, once more and with nothing in it.
    QCOMPARE(calls, 2);
    QVERIFY(received.isEmpty());

    // Nobody listening: the start opens its own window.
    QVERIFY(!tovalin::hand_over(name + u"-none"_s, {pdf}, 500));
    // More than a list may hold: that start opens its files itself.
    QVERIFY(!tovalin::hand_over(name, QStringList(150000, QString(40, u'x')), 500));
    // The long list was 150000 names of 40 characters, 6,000,000 in all. Neither it nor the start
    // with nobody listening reached the window.
    QCOMPARE(calls, 2);

    // What is not a list is refused, not answered "ok" with nothing opened.
    auto raw = std::async(std::launch::async, [&] {
        // Made inside the thread that uses it, as a socket belongs to its thread. That thread runs
        // no event loop, hence the blocking waits.
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(3000))
            return QByteArray("unconnected");
        // Valid JSON, but an object where a list is expected.
        socket.write("{\"files\": 1}\n");
        socket.waitForBytesWritten(3000);
        // The answer may come in pieces, so it is read once a whole line is there.
        while (!socket.canReadLine())
            if (!socket.waitForReadyRead(3000))
                return QByteArray("no answer");
        return socket.readLine().trimmed();
    });
    QTRY_VERIFY(raw.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    QCOMPARE(raw.get(), QByteArray("no"));
    QCOMPARE(calls, 2);
}

namespace {

// Sets an environment variable (unsets it for a null value) until the end
// of the scope.
auto scoped_env(const char* name, const QByteArray& value)
{
    // Kept apart from the value, because qgetenv() returns an empty array both for a variable that
    // is unset and for one set to nothing.
    const bool had = qEnvironmentVariableIsSet(name);
    const QByteArray before = qgetenv(name);
    // A null array unsets the variable; an empty but non-null one would set it to nothing.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
    // Copies what it needs, as the locals are gone when it runs; name is copied as a pointer and
    // must outlive the guard. The caller has to keep the result in a variable, or the old value is
    // restored at once.
    return qScopeGuard([=] {
        if (had)
            qputenv(name, before);
        else
            qunsetenv(name);
    });
}

// Mode 0700. ANYONE below is 0777, and also serves as a mask for the nine permission bits.
constexpr QFile::Permissions OWNER_ONLY = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions ANYONE = OWNER_ONLY | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                      | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

}  // namespace

// Without a runtime folder of the session's, the socket went to a name in
// the temporary folder that any user could work out, and listen on first.
void TestMainWindow::hand_over_folder_data()
{
    QTest::addColumn<QString>("runtime");   // XDG_RUNTIME_DIR: "" unset, "private" (0700) or "open" (0777)
    QTest::addColumn<QString>("standing");  // what stands at <temp>/tovalin-<uid> before
    QTest::addColumn<QString>("used");      // the socket's folder: "runtime", "own", or "" for none

    QTest::newRow("nothing there yet") << u""_s << u"nothing"_s << u"own"_s;
    QTest::newRow("own folder made earlier") << u""_s << u"private"_s << u"own"_s;
    // Mode 0750: the group may look in but not write, and even that is enough to refuse the
    // folder.
    QTest::newRow("folder open to the group") << u""_s << u"group"_s << u""_s;
    QTest::newRow("folder open to all") << u""_s << u"open"_s << u""_s;
    QTest::newRow("link to a private folder") << u""_s << u"link"_s << u""_s;
    QTest::newRow("a file") << u""_s << u"file"_s << u""_s;
    QTest::newRow("another user's folder") << u""_s << u"stranger"_s << u""_s;
    QTest::newRow("private runtime folder") << u"private"_s << u"nothing"_s << u"runtime"_s;
    // An open runtime folder is passed over and the user's own folder used, whereas an unfit own
    // folder, in the rows above, means no socket at all.
    QTest::newRow("runtime folder open to all") << u"open"_s << u"nothing"_s << u"own"_s;
}

void TestMainWindow::hand_over_folder()
{
    QFETCH(QString, runtime);
    QFETCH(QString, standing);
    QFETCH(QString, used);

    QTemporaryDir tmp;
    const QString run = tmp.filePath(u"run"_s);
    if (!runtime.isEmpty()) {
        QVERIFY(QDir().mkdir(run));
        // Set explicitly, since the mode that mkdir gives depends on the process's umask.
        QVERIFY(QFile::setPermissions(run, runtime == u"private" ? OWNER_ONLY : ANYONE));
    }
    // The two guards must live to the end of the test; they put the environment back even when a
    // check fails and returns early.
    const auto tmpdir = scoped_env("TMPDIR", tmp.path().toUtf8());
    const auto xdg = scoped_env("XDG_RUNTIME_DIR", runtime.isEmpty() ? QByteArray() : run.toUtf8());
    // Confirms that the override works here. Otherwise everything below would touch the real
    // temporary folder.
    QCOMPARE(QDir::tempPath(), tmp.path());

    // The folder the program makes for itself: "tovalin-" and the user's number.
    const QString own = tmp.filePath(u"tovalin-"_s + QString::fromStdString(tovalin::core::platform::user_number()));
    if (standing == u"private" || standing == u"group" || standing == u"open" || standing == u"stranger") {
        QVERIFY(QDir().mkdir(own));
        // The folder meant for another user gets 0700 here like a good one, so its owner, changed
        // below, is the one thing wrong with it.
        QVERIFY(QFile::setPermissions(own, standing == u"group"  ? OWNER_ONLY | QFile::ReadGroup | QFile::ExeGroup
                                           : standing == u"open" ? ANYONE
                                                                 : OWNER_ONLY));
    } else if (standing == u"link") {
        QVERIFY(QDir().mkdir(tmp.filePath(u"elsewhere"_s)));
        QVERIFY(QFile::setPermissions(tmp.filePath(u"elsewhere"_s), OWNER_ONLY));
        QVERIFY(QFile::link(tmp.filePath(u"elsewhere"_s), own));
    } else if (standing == u"file") {
        fixtures::write_bytes(fs::path(own.toStdU16String()), "x");
    }
    if (standing == u"stranger") {
#ifdef Q_OS_LINUX
        if (::chown(QFile::encodeName(own).constData(), 65534, 65534) != 0)
            QSKIP("only a superuser can give a folder to another user");
#else
        QSKIP("needs a second user");
#endif
    }
    const QFileInfo before(own);

    // Another user listens where the socket used to be: the temporary folder
    // and a name made of the user's name and the program's folder. The
    // runtime folder Qt would have made instead is taken first, as a file.
    QFile taken(tmp.filePath(u"runtime-"_s + QFileInfo(tmp.path()).owner()));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    const QByteArray key = (user + u'\n' + tovalin::resource()).toUtf8();
    // The first 16 hex digits of the hash. They depend on the user's name and the program's folder
    // alone, so the name is the same at every start.
    const QString predictable = tmp.filePath(u"tovalin-"_s + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16)));
    QLocalServer stranger;
    QVERIFY(stranger.listen(predictable));
    int stranger_calls = 0;
    connect(&stranger, &QLocalServer::newConnection, this, [&] { ++stranger_calls; });

    // A start while no window of this user's is open.
    const QString name = tovalin::instance_name();
    const QString secret = tmp.filePath(u"سري.pdf"_s);
    // Runs on another thread, because the stranger's server notices a connection only while this
    // thread's event loop runs.
    auto later = std::async(std::launch::async, [&] { return tovalin::hand_over(name, {secret}, 1000); });
    QTRY_VERIFY(later.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    // Gives a connection already made the time to be reported, so that a count of 0 means
    // something.
    QTest::qWait(50);
    QCOMPARE(stranger_calls, 0);
    QVERIFY(!later.get());

    const QString folder = used == u"own" ? own : used == u"runtime" ? run : QString();
    if (folder.isEmpty()) {
        // No folder of this user's alone: no hand-over at all, and what
        // stood there is left as it was.
        QCOMPARE(name, QString());
        // The empty name must be refused by the server too, and not replaced by some default.
        QVERIFY(!tovalin::InstanceServer().listen(name));
        const QFileInfo after(own);
        QCOMPARE(after.exists(), before.exists());
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(after.permissions(), before.permissions());
        QCOMPARE(after.ownerId(), before.ownerId());
        return;
    }
    // The socket stands directly in the folder, whose own permissions therefore decide who can
    // reach it.
    QCOMPARE(QFileInfo(name).path(), folder);
    const QFileInfo info(folder);
    QVERIFY(info.isDir() && !info.isSymLink());
    // permissions() also reports flags for the current user, such as ReadUser. The mask drops
    // them, so what is left can be compared with 0700.
    QCOMPARE(info.permissions() & ANYONE, OWNER_ONLY);
    // The window of this user's is found there.
    tovalin::InstanceServer server;
    QVERIFY(server.listen(name));
    QStringList received;
    connect(&server, &tovalin::InstanceServer::received, this, [&](const QStringList& files) { received = files; });
    // The same name and file as before, now with a window listening: the hand-over must succeed,
    // still without the stranger being called.
    later = std::async(std::launch::async, [&] { return tovalin::hand_over(name, {secret}); });
    QTRY_VERIFY(later.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    QVERIFY(later.get());
    QCOMPARE(received, QStringList{secret});
    QCOMPARE(stranger_calls, 0);
}

// Both ends of the connection belong to this process, so each must find its peer to be the same
// user. The flag is false for the end that connected and true for the one that accepted.
void TestMainWindow::peer_is_same_user()
{
    using tovalin::core::platform::peer_is_same_user;
    QTemporaryDir dir;
    QLocalServer server;
    QVERIFY(server.listen(dir.filePath(u"s"_s)));
    QLocalSocket client;
    client.connectToServer(server.fullServerName());
    QVERIFY(client.waitForConnected(3000));
    QVERIFY(server.waitForNewConnection(3000));
    QLocalSocket* accepted = server.nextPendingConnection();
    QVERIFY(accepted);
    QVERIFY(peer_is_same_user(client.socketDescriptor(), false));
    QVERIFY(peer_is_same_user(accepted->socketDescriptor(), true));
    // What cannot be asked is not taken for this user.
    QVERIFY(!peer_is_same_user(-1, false));
    QVERIFY(!peer_is_same_user(-1, true));
}

#ifdef Q_OS_LINUX
namespace {

// Runs `body` in a child process as the user "nobody", and returns its exit
// code once it ends, the event loop running meanwhile; -1 when it could not
// become that user. `body` makes system calls only (the child of a process
// with threads).
int as_stranger(const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The order matters: once setuid() has given up the superuser's rights, the groups can no
        // longer be changed. 99 is kept for a failure here and becomes -1 below, so body must not
        // return it.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(99);
        // _exit() ends the child without running destructors or exit handlers, which belong to the
        // parent's copy of the program.
        _exit(body());
    }
    if (pid < 0)
        return -2;
    int status = 0;
    QElapsedTimer timer;
    timer.start();
    // WNOHANG makes waitpid() return 0 while the child still runs. The wait in the loop processes
    // events, which the parent's server needs to deal with the child's connection.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (timer.elapsed() > 20000) {
            // After 20 seconds the child is killed, and the second, blocking waitpid() collects it
            // so that no dead process stays behind.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -3;
        }
        QTest::qWait(20);
    }
    // An exit code lies between 0 and 255, so the negative results cannot be mistaken for one: -1
    // user not changed, -2 no fork, -3 too slow, -4 ended by a signal.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -4;
    return code == 99 ? -1 : code;
}

// What the stranger's side saw.
enum : int {
    // These travel as exit codes, so they must fit into 0 to 255 and stay clear of 98 and 99,
    // which stand for a failed set-up.
    TURNED_AWAY = 10,  // connected, and the other end left without a word
    NOBODY = 20,       // nobody connected / nothing to connect to
    SILENT = 22,       // connected, and nothing came either way
    TOLD = 30,         // the file list was given, or taken
};

// Copies at most one byte less than the field holds. The rest was zeroed, so the path stays
// terminated, and a longer one is cut. Callers build it before the fork, which keeps memory
// allocation out of the child.
sockaddr_un address(const QByteArray& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof addr.sun_path - 1));
    return addr;
}

}  // namespace
#endif

// Another user of the machine can neither hand this user's window files
// nor be handed them, even where the socket's folder lets them in.
void TestMainWindow::other_user_neither_given_nor_giving_files()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a second user and fork");
#else
    if (geteuid() != 0)
        QSKIP("only a superuser can start a process as another user");
    QTemporaryDir dir;
    // QTemporaryDir makes its folder for the owner alone. Opened to all, it no longer keeps the
    // other user out, so what is tested is the program's own check of who is at the other end.
    QVERIFY(QFile::setPermissions(dir.path(), ANYONE));

    // A start of another user's connects to this user's window.
    {
        tovalin::InstanceServer server;
        const QString name = dir.filePath(u"window"_s);
        QVERIFY(server.listen(name));
        // On Linux connecting needs write permission on the socket file, so that is opened as
        // well.
        QVERIFY(QFile::setPermissions(name, ANYONE));
        int calls = 0;
        connect(&server, &tovalin::InstanceServer::received, this, [&] { ++calls; });
        const sockaddr_un addr = address(QFile::encodeName(name));
        const int code = as_stranger([&] {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
                return int(NOBODY);
            static const char list[] = "[\"/tmp/planted.pdf\"]\n";
            // The size less one leaves out the closing zero byte. MSG_NOSIGNAL matters because the
            // window may already have hung up, and a SIGPIPE would kill the child and hide what it
            // saw.
            send(fd, list, sizeof list - 1, MSG_NOSIGNAL);
            pollfd p{fd, POLLIN, 0};
            // poll() also returns when the other end hangs up, so SILENT means five seconds
            // without an answer or a hang-up.
            if (poll(&p, 1, 5000) <= 0)
                return int(SILENT);
            char answer[4] = {};
            // An answer beginning with "ok" counts as TOLD. A closed connection, where read()
            // gives 0, and any other reply count as TURNED_AWAY.
            return read(fd, answer, sizeof answer) >= 2 && answer[0] == 'o' && answer[1] == 'k' ? int(TOLD) : int(TURNED_AWAY);
        });
        if (code == -1)
            QSKIP("cannot become another user here");
        QCOMPARE(code, int(TURNED_AWAY));
        QCOMPARE(calls, 0);
    }

    // Another user's program listens where this user's start looks.
    {
        const QString name = dir.filePath(u"stranger"_s);
        const QString ready = dir.filePath(u"ready"_s);
        const sockaddr_un addr = address(QFile::encodeName(name));
        const QByteArray ready_path = QFile::encodeName(ready);
        // -1 until the start has finished, then 1 for handed over and 0 for not.
        auto handed = std::make_shared<std::atomic<int>>(-1);
        // Started first, because as_stranger() keeps this thread busy until the child ends. The
        // thread waits up to 10 seconds for the file that says the stranger is listening, then
        // makes its start.
        std::thread start([&, handed] {
            // Once the stranger listens.
            QElapsedTimer timer;
            timer.start();
            while (!QFile::exists(ready) && timer.elapsed() < 10000)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            handed->store(tovalin::hand_over(name, {dir.filePath(u"سري.pdf"_s)}, 3000) ? 1 : 0);
        });
        const int code = as_stranger([&] {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            // Any failure to set up the listener ends with 98, which matches none of the outcomes
            // and so fails the comparison below.
            if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0)
                return 98;
            // Made after listen() has succeeded, so the waiting start cannot come too early and
            // find nobody.
            close(open(ready_path.constData(), O_CREAT | O_WRONLY, 0644));
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                return int(NOBODY);
            const int c = accept(fd, nullptr, nullptr);
            pollfd q{c, POLLIN, 0};
            if (c < 0 || poll(&q, 1, 5000) <= 0)
                return int(SILENT);
            char list[64];
            // A read of 0 bytes means that the start hung up without sending the list, which is
            // the outcome wanted here.
            if (read(c, list, sizeof list) <= 0)
                return int(TURNED_AWAY);
            // Answers as a real window would, so a start that did give its list away would also
            // report success, and both comparisons below would show it.
            send(c, "ok\n", 3, MSG_NOSIGNAL);
            return int(TOLD);
        });
        // Joined before any check can leave the block: destroying a thread that is still joinable
        // ends the whole program.
        start.join();
        if (code == -1)
            QSKIP("cannot become another user here");
        QCOMPARE(code, int(TURNED_AWAY));
        // The start reports that its files were not taken, the same result as with nobody
        // listening.
        QCOMPARE(handed->load(), 0);
    }
#endif
}

// Supplies main() and creates the QApplication that the tests pass on as qApp. The include after
// it is needed because a class with Q_OBJECT defined in a .cpp file has its moc output compiled
// along with it.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
