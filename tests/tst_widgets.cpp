#include "core/image/images.h"
#include "fixtures.h"
#include "i18n.h"
#include "settings.h"
#include "ui/main_window.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QScrollBar>
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPdfWriter>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <fstream>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

using namespace Qt::StringLiterals;
using namespace tovalin::ui;
namespace fs = std::filesystem;

namespace {

using fixtures::iso;
using fixtures::make_pdf;

void touch(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Calls a widget's drop handler, as Qt does when the desktop drops on it
// (a synthetic drop event sent outside a real drag is not delivered).
struct DropAccess : QWidget
{
    static void drop(QWidget* w, QDropEvent* e) { (w->*(&DropAccess::dropEvent))(e); }
};

// Drops the given local paths on a widget, as the desktop would with Shift
// held, which proposes a move: the drop must answer that it copied, or the
// file manager deletes the files.
void drop_on(QWidget* target, const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(drop.proposedAction(), Qt::MoveAction);
    DropAccess::drop(target, &drop);
    delete data;
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
}

struct OptionAccess : QStyledItemDelegate
{
    static void init(QStyledItemDelegate* d, QStyleOptionViewItem* o, const QModelIndex& i)
    {
        (d->*(&OptionAccess::initStyleOption))(o, i);
    }
};

}  // namespace

class TestWidgets : public QObject
{
    Q_OBJECT

private slots:
    void drop_downs_show_every_item();
    void menus_and_dialog_buttons_read_right_to_left();
    void initTestCase();
    void folder_walk();
    void dialogs_start_in_the_tabs_folder();
    void duplicates_in_one_drop();
    void walks_in_order_data();
    void walks_in_order();
    void emptied_while_walking_data();
    void emptied_while_walking();
    void carried_while_walking();
    void move_data();
    void move();
    void out_row_data();
    void out_row();
    void picker_labels_data();
    void picker_labels();
    void picker_drop();
    void names_follow_direction_data();
    void names_follow_direction();
    void out_row_saves_once();
    void picker_answers_while_counting();
    void picker_counts_once();

private:
    QTemporaryDir base;
    std::unique_ptr<tovalin::Settings> settings;
    std::unique_ptr<MainWindow> win;
};

void TestWidgets::initTestCase()
{
    tovalin::set_lang("en");
    settings = std::make_unique<tovalin::Settings>(fs::path(base.path().toStdU16String()));
    settings->set("language", u"en"_s);
    win = std::make_unique<MainWindow>(qApp, *settings);
}

void TestWidgets::folder_walk()
{
    QTemporaryDir dir;
    const QString root = dir.path() + u"/photos"_s;
    touch(root + u"/b.png"_s);
    touch(root + u"/A.jpg"_s);
    touch(root + u"/notes.txt"_s);
    touch(root + u"/sub/c.gif"_s);
    touch(root + u"/sub/deeper/D.TIFF"_s);
    touch(root + u"/a.jpg"_s);

    FileList list(accept_image);
    drop_on(&list, {root});
    QVERIFY(list.walking());  // walked in the background
    QTRY_VERIFY(!list.walking());
    QCOMPARE(list.paths(), (QStringList{root + u"/A.jpg"_s, root + u"/a.jpg"_s, root + u"/b.png"_s,
                                        root + u"/sub/c.gif"_s, root + u"/sub/deeper/D.TIFF"_s}));
    QCOMPARE(list.item(0)->text(), u"A.jpg"_s);
    QCOMPARE(list.item(0)->toolTip(), root + u"/A.jpg"_s);
}

void TestWidgets::duplicates_in_one_drop()
{
    QTemporaryDir dir;
    touch(dir.path() + u"/x/one.png"_s);
    touch(dir.path() + u"/x/two.png"_s);
    FileList list(accept_image);
    list.add_paths({dir.path() + u"/x"_s, dir.path() + u"/x/one.png"_s});
    QTRY_VERIFY(!list.walking());
    QCOMPARE(list.count(), 2);
    list.add_paths({dir.path() + u"/x/two.png"_s});  // again, as from the dialog
    QTRY_VERIFY(!list.walking());
    QCOMPARE(list.count(), 2);
}

void TestWidgets::walks_in_order_data()
{
    // Each row: the calls to add_paths, one after the other, "big" naming
    // a folder of 300 pictures and "late.png" a picture beside it.
    QTest::addColumn<QList<QStringList>>("calls");
    QTest::addColumn<QStringList>("last");  // what follows the folder's files
    QTest::addColumn<QStringList>("first");  // what comes before them
    QTest::newRow("folder, then a file") << QList<QStringList>{{u"big"_s}, {u"late.png"_s}} << QStringList{u"late.png"_s}
                                         << QStringList{};
    QTest::newRow("file, then the folder") << QList<QStringList>{{u"late.png"_s}, {u"big"_s}} << QStringList{}
                                           << QStringList{u"late.png"_s};
    QTest::newRow("a walked file again") << QList<QStringList>{{u"big"_s}, {u"big/007.png"_s, u"late.png"_s}}
                                         << QStringList{u"late.png"_s} << QStringList{};
    QTest::newRow("the folder twice") << QList<QStringList>{{u"big"_s}, {u"late.png"_s}, {u"big"_s}}
                                      << QStringList{u"late.png"_s} << QStringList{};
}

// Folders are walked in the background, yet the rows come in the order they
// were asked for, each path once.
void TestWidgets::walks_in_order()
{
    QFETCH(QList<QStringList>, calls);
    QFETCH(QStringList, last);
    QFETCH(QStringList, first);
    QTemporaryDir dir;
    QStringList walked;
    for (int i = 0; i < 300; ++i) {
        const QString name = u"big/%1.png"_s.arg(i, 3, 10, QChar(u'0'));
        touch(dir.filePath(name));
        walked << dir.filePath(name);
    }
    touch(dir.filePath(u"late.png"_s));
    const auto full = [&dir](const QStringList& names) {
        QStringList out;
        for (const QString& n : names)
            out << dir.filePath(n);
        return out;
    };

    FileList list(accept_image);
    for (const QStringList& call : calls)
        list.add_paths(full(call));
    QCOMPARE(list.count(), 0);  // nothing walked on this thread
    QVERIFY(list.walking());
    QTRY_VERIFY_WITH_TIMEOUT(!list.walking(), 20000);
    QCOMPARE(list.paths(), full(first) + walked + full(last));
}

void TestWidgets::emptied_while_walking_data()
{
    QTest::addColumn<bool>("answered");  // the walk's answer is on its way when the list is emptied
    QTest::newRow("while walking") << false;
    QTest::newRow("answer on its way") << true;
}

// Emptying the list while a folder is walked drops what the walk finds.
void TestWidgets::emptied_while_walking()
{
    QFETCH(bool, answered);
    QTemporaryDir dir;
    for (int i = 0; i < 50; ++i)
        touch(dir.filePath(u"in/%1.png"_s.arg(i)));
    touch(dir.filePath(u"one.png"_s));
    FileList list(accept_image);
    list.add_paths({dir.filePath(u"in"_s)});
    list.add_paths({dir.filePath(u"one.png"_s)});
    QVERIFY(list.walking());
    if (answered) {
        // Waited for without handling events: the answer stays queued.
        QElapsedTimer clock;
        clock.start();
        while (workers().running(Work::walk) > 0 && clock.elapsed() < 10000)
            QThread::msleep(1);
        QCOMPARE(workers().running(Work::walk), 0);
    }
    list.clear();
    QVERIFY(!list.walking());
    QTRY_COMPARE(workers().running(Work::walk), 0);
    QCoreApplication::processEvents();
    QCOMPARE(list.count(), 0);
    // The list takes new files as before.
    list.add_paths({dir.filePath(u"one.png"_s)});
    QTRY_VERIFY(!list.walking());
    QCOMPARE(list.paths(), QStringList{dir.filePath(u"one.png"_s)});
}

// A list that takes over another's (a language change rebuilding the tab)
// lists its rows at once, and what it was still walking after them.
void TestWidgets::carried_while_walking()
{
    QTemporaryDir dir;
    touch(dir.filePath(u"b.png"_s));
    touch(dir.filePath(u"a.png"_s));
    touch(dir.filePath(u"in/c.png"_s));
    FileList old(accept_image);
    old.add_paths({dir.filePath(u"b.png"_s), dir.filePath(u"a.png"_s)});
    QTRY_VERIFY(!old.walking());
    old.add_paths({dir.filePath(u"in"_s)});
    FileList carried(accept_image);
    carried.carry_from(old);
    QCOMPARE(carried.paths(), (QStringList{dir.filePath(u"b.png"_s), dir.filePath(u"a.png"_s)}));
    QVERIFY(carried.walking());
    QTRY_VERIFY(!carried.walking());
    QCOMPARE(carried.paths(),
             (QStringList{dir.filePath(u"b.png"_s), dir.filePath(u"a.png"_s), dir.filePath(u"in/c.png"_s)}));
}

void TestWidgets::move_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("d");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QList<int>>("selected_after");
    QTest::newRow("up, top row stays") << QList<int>{0, 2} << -1 << u"acbde"_s << QList<int>{0, 1};
    QTest::newRow("down, bottom row stays") << QList<int>{2, 4} << 1 << u"abdce"_s << QList<int>{3, 4};
    QTest::newRow("down, adjacent rows") << QList<int>{1, 2} << 1 << u"adbce"_s << QList<int>{2, 3};
    QTest::newRow("nothing selected") << QList<int>{} << -1 << u"abcde"_s << QList<int>{};
}

void TestWidgets::move()
{
    QFETCH(QList<int>, selected);
    QFETCH(int, d);
    QFETCH(QString, order);
    QFETCH(QList<int>, selected_after);

    ListBox box([](const QString&) { return true; }, u"*"_s, true);
    for (QChar c : u"abcde"_s)
        box.list->add_paths({u"/f/"_s + c});
    QTRY_VERIFY(!box.list->walking());
    for (int r : selected)
        box.list->item(r)->setSelected(true);
    box._move(d);
    QString now;
    QList<int> rows;
    for (int r = 0; r < box.list->count(); ++r) {
        now += box.list->item(r)->text();
        if (box.list->item(r)->isSelected())
            rows << r;
    }
    QCOMPARE(now, order);
    QCOMPARE(rows, selected_after);
}

void TestWidgets::out_row_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("checked");  // after construction
    QTest::addColumn<bool>("check");    // what the user sets before starting
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("stored_after");
    QTest::newRow("fresh: next to the original") << u""_s << true << true << u""_s << u"/in"_s << u""_s;
    QTest::newRow("typed folder is trimmed and stored") << u""_s << true << false << u"  /out/x  "_s << u"/out/x"_s << u"/out/x"_s;
    QTest::newRow("blank text means next to the original") << u""_s << true << false << u"   "_s << u"/in"_s << u""_s;
    QTest::newRow("stored folder starts unchecked") << u"/kept"_s << false << false << u"/kept"_s << u"/kept"_s << u"/kept"_s;
    QTest::newRow("checking again is remembered") << u"/kept"_s << false << true << u"/kept"_s << u"/in"_s << u""_s;
}

void TestWidgets::out_row()
{
    QFETCH(QString, stored);
    QFETCH(bool, checked);
    QFETCH(bool, check);
    QFETCH(QString, typed);
    QFETCH(QString, dir);
    QFETCH(QString, stored_after);

    settings->set("out_dir", stored);
    QFile::remove(QString::fromStdU16String(settings->path.u16string()));
    OutRow row(win.get(), "out_dir");
    QCOMPARE(row.same->isChecked(), checked);
    QCOMPARE(row.edit->isEnabled(), !checked);
    QCOMPARE(row.btn->isEnabled(), !checked);
    QCOMPARE(row.edit->text(), stored);

    row.same->setChecked(check);
    QCOMPARE(row.edit->isEnabled(), !check);
    row.edit->setText(typed);
    QCOMPARE(row.dir_for(u"/in/photo.jpg"_s), dir);
    row.keep();  // what a job that wrote there does
    QCOMPARE(settings->text("out_dir"), stored_after);
    // Only a used custom folder is saved.
    tovalin::Settings reread(fs::path(base.path().toStdU16String()));
    QCOMPARE(reread.text("out_dir"), dir == u"/in"_s ? QString() : stored_after);
}

void TestWidgets::picker_labels_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("label");
    const QString name = iso(u"report.pdf"_s);
    QTest::newRow("good") << u"good"_s << u""_s << name + u"  ·  3 pages"_s;
    QTest::newRow("encrypted") << u"locked"_s << u""_s << name + u"  ·  locked"_s;
    QTest::newRow("encrypted, wrong password") << u"locked"_s << u"nope"_s << name + u"  ·  locked"_s;
    QTest::newRow("encrypted, right password") << u"locked"_s << u"secret"_s << name + u"  ·  3 pages"_s;
    QTest::newRow("broken") << u"broken"_s << u""_s << name + u"  ·  unreadable"_s;
}

void TestWidgets::picker_labels()
{
    QFETCH(QString, kind);
    QFETCH(QString, password);
    QFETCH(QString, label);
    QTemporaryDir dir;
    const QString pdf = dir.path() + u"/report.pdf"_s;
    if (kind == u"broken") {
        touch(pdf, "this is not a PDF");
    } else if (kind == u"good") {
        make_pdf(pdf, 3);
    } else {
        make_pdf(dir.path() + u"/plain.pdf"_s, 3);
        fixtures::encrypt(dir.path() + u"/plain.pdf"_s, pdf, "secret");
    }
    PdfPicker picker;
    picker.set(pdf, password);
    QCOMPARE(picker.lbl->text(), iso(u"report.pdf"_s) + u"  ·  …"_s);  // counted in the background
    QCOMPARE(picker.path, pdf);
    QTRY_VERIFY(!picker.counting());
    QCOMPARE(picker.lbl->text(), label);
}

void TestWidgets::picker_drop()
{
    QTemporaryDir dir;
    make_pdf(dir.path() + u"/b.pdf"_s, 1);
    make_pdf(dir.path() + u"/A.PDF"_s, 2);
    touch(dir.path() + u"/a.txt"_s);
    PdfPicker picker;
    drop_on(&picker, {dir.path() + u"/a.txt"_s, dir.path() + u"/b.pdf"_s, dir.path() + u"/A.PDF"_s});
    QCOMPARE(picker.path, dir.path() + u"/b.pdf"_s);
    drop_on(&picker, {dir.path() + u"/A.PDF"_s});
    QTRY_COMPARE(picker.lbl->text(), iso(u"A.PDF"_s) + u"  ·  2 pages"_s);
}

void TestWidgets::names_follow_direction_data()
{
    QTest::addColumn<Qt::LayoutDirection>("window");
    QTest::addColumn<Qt::Alignment>("side");
    QTest::newRow("right to left") << Qt::RightToLeft << Qt::Alignment(Qt::AlignRight);
    QTest::newRow("left to right") << Qt::LeftToRight << Qt::Alignment(Qt::AlignLeft);
}

void TestWidgets::names_follow_direction()
{
    QFETCH(Qt::LayoutDirection, window);
    QFETCH(Qt::Alignment, side);
    QTemporaryDir dir;
    touch(dir.path() + u"/كتاب.png"_s);
    FileList list(accept_image);
    list.setLayoutDirection(window);
    list.add_paths({dir.path()});
    QTRY_VERIFY(!list.walking());
    QStyleOptionViewItem option;
    option.initFrom(&list);
    OptionAccess::init(static_cast<QStyledItemDelegate*>(list.itemDelegate()), &option, list.model()->index(0, 0));
    QCOMPARE(option.text, u"كتاب.png"_s);
    QCOMPARE(option.direction, Qt::LeftToRight);  // the name reads left to right...
    QCOMPARE(option.displayAlignment & Qt::AlignHorizontal_Mask, side);  // ...on the window's side
}

void TestWidgets::out_row_saves_once()
{
    const QString file = QString::fromStdU16String(settings->path.u16string());
    settings->set("out_dir", QString());
    settings->save();
    OutRow row(win.get(), "out_dir");
    row.same->setChecked(false);
    row.edit->setText(u"/out/batch"_s);
    QCOMPARE(row.dir_for(u"/in/1.jpg"_s), u"/out/batch"_s);
    // Not remembered before a job has written into it.
    QCOMPARE(tovalin::Settings(fs::path(base.path().toStdU16String())).text("out_dir"), QString());
    for (int i = 2; i <= 300; ++i)
        QCOMPARE(row.dir_for(u"/in/%1.jpg"_s.arg(i)), u"/out/batch"_s);
    row.keep();
    QCOMPARE(tovalin::Settings(fs::path(base.path().toStdU16String())).text("out_dir"), u"/out/batch"_s);
    // The same folder again: the settings file is not written again.
    QFile::remove(file);
    row.dir_for(u"/in/1.jpg"_s);
    row.keep();
    QVERIFY(!QFile::exists(file));
    // A different folder is saved again.
    row.edit->setText(u"/out/other"_s);
    row.dir_for(u"/in/1.jpg"_s);
    row.keep();
    QCOMPARE(tovalin::Settings(fs::path(base.path().toStdU16String())).text("out_dir"), u"/out/other"_s);
}

void TestWidgets::picker_answers_while_counting()
{
    QTemporaryDir dir;
    const QString big = dir.path() + u"/كتاب كبير.pdf"_s;
    const QString small = dir.path() + u"/small.pdf"_s;
    fixtures::make_long_pdf(big, 3000);
    make_pdf(small, 2);
    PdfPicker picker;
    picker.set(big);
    // set() came back before the document was read: the label waits.
    QCOMPARE(picker.lbl->text(), iso(u"كتاب كبير.pdf"_s) + u"  ·  …"_s);
    QVERIFY(picker.counting());
    // The user chooses another file while the first is still counted; the
    // first count's answer must not overwrite the second's.
    picker.set(small);
    QCOMPARE(picker.path, small);
    QTRY_VERIFY_WITH_TIMEOUT(!picker.counting(), 60000);
    QCOMPARE(picker.lbl->text(), iso(u"small.pdf"_s) + u"  ·  2 pages"_s);
    QTest::qWait(200);  // whatever the first count brings back later is dropped
    QCOMPARE(picker.lbl->text(), iso(u"small.pdf"_s) + u"  ·  2 pages"_s);
    picker.set(big);
    QTRY_VERIFY_WITH_TIMEOUT(!picker.counting(), 60000);
    QCOMPARE(picker.lbl->text(), iso(u"كتاب كبير.pdf"_s) + u"  ·  3000 pages"_s);
}

void TestWidgets::picker_counts_once()
{
    QTemporaryDir dir;
    const QString pdf = dir.path() + u"/report.pdf"_s;
    make_pdf(pdf, 3);
    PdfPicker picker;
    picker.set(pdf);
    QTRY_VERIFY(!picker.counting());
    // The same file with the same password again (the password field
    // losing focus, say): the count stands, nothing is read again.
    picker.set(pdf);
    QVERIFY(!picker.counting());
    QCOMPARE(picker.lbl->text(), iso(u"report.pdf"_s) + u"  ·  3 pages"_s);
    // The file changed on disk: counted again.
    QTest::qWait(20);
    make_pdf(pdf, 5);
    picker.set(pdf);
    QVERIFY(picker.counting());
    QTRY_COMPARE(picker.lbl->text(), iso(u"report.pdf"_s) + u"  ·  5 pages"_s);
}

// Each tab's file dialogs start where that tab's last dialog ended; a tab
// that had none starts where any tab's did.
void TestWidgets::dialogs_start_in_the_tabs_folder()
{
    auto* images = win->tabs->widget(0)->findChild<ListBox*>();
    auto* merge = win->tabs->widget(1)->findChild<ListBox*>();
    auto* split = win->tabs->widget(2)->findChild<PdfPicker*>();
    QVERIFY(images && merge && split);
    remember_folder(images, u"/photos/holiday"_s, true);
    remember_folder(merge, u"/contracts/scan.pdf"_s);
    QCOMPARE(dialog_folder(images), u"/photos/holiday"_s);
    QCOMPARE(dialog_folder(merge), u"/contracts"_s);
    QCOMPARE(dialog_folder(split), u"/contracts"_s);  // the last used anywhere
    remember_folder(split, u"/manuals/big.pdf"_s);
    QCOMPARE(dialog_folder(images), u"/photos/holiday"_s);
    QCOMPARE(dialog_folder(split), u"/manuals"_s);
}

// In a right-to-left window a menu's shortcut keeps its left-to-right
// order ("Ctrl+[", not "[+Ctrl"), and the dialogs' standard buttons show
// their words without an icon painted over them.
void TestWidgets::menus_and_dialog_buttons_read_right_to_left()
{
    struct Exposed : ShortcutMenu
    {
        QString text_of(const QAction* action) const
        {
            QStyleOptionMenuItem option;
            initStyleOption(&option, action);
            return option.text;
        }
    };
    Exposed menu;
    QAction* turn = menu.addAction(u"Turn left"_s);
    turn->setShortcut(QKeySequence(u"Ctrl+["_s));
    QCOMPARE(menu.text_of(turn), u"Turn left\tCtrl+["_s);
    menu.setLayoutDirection(Qt::RightToLeft);
    QCOMPARE(menu.text_of(turn), u"Turn left\t\u2066Ctrl+[\u2069"_s);
    QAction* plain = menu.addAction(u"Select"_s);
    QCOMPARE(menu.text_of(plain), u"Select"_s);

    // A desktop style that gives the buttons icons, as the desktops do.
    struct WithIcons : QProxyStyle
    {
        using QProxyStyle::QProxyStyle;
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* data) const override
        {
            return hint == SH_DialogButtonBox_ButtonsHaveIcons ? 1 : QProxyStyle::styleHint(hint, option, widget, data);
        }
    };
    const QString style = qApp->style()->name();
    QApplication::setStyle(new WithIcons(QStyleFactory::create(style)));
    {
        QDialogButtonBox plain(QDialogButtonBox::Cancel);
        QVERIFY(!plain.button(QDialogButtonBox::Cancel)->icon().isNull());
    }
    const QString before = qApp->styleSheet();
    qApp->setStyleSheet(tovalin::ui::stylesheet(u"dark"_s, Qt::RightToLeft));
    {
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        box.setLayoutDirection(Qt::RightToLeft);
        QVERIFY(box.button(QDialogButtonBox::Cancel)->icon().isNull());
    }
    qApp->setStyleSheet(before);
    QApplication::setStyle(QStyleFactory::create(style));
}

// A drop-down of a few items opens with all of them in view, in either
// direction and theme, none behind a scroll arrow.
void TestWidgets::drop_downs_show_every_item()
{
    const QString before = qApp->styleSheet();
    for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight}) {
        qApp->setStyleSheet(tovalin::ui::stylesheet(u"light"_s, direction));
        QComboBox box;
        box.setLayoutDirection(direction);
        for (const QString& item : {u"احذف كل البيانات"_s, u"احذف الموقع فقط"_s, u"احتفظ بكل البيانات"_s, u"Keep all"_s})
            box.addItem(item);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.showPopup();
        QTRY_VERIFY(box.view()->isVisible());
        QCOMPARE(box.view()->verticalScrollBar()->maximum(), 0);
        QVERIFY(box.view()->height() >= box.view()->sizeHintForRow(0) * box.count());
        box.hidePopup();
    }
    qApp->setStyleSheet(before);
}

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
