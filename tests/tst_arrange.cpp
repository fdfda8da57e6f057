/*
 * Checks the page-arranging tab on PDFs and images made on the spot: first the edits on plain
 * lists of placed pages, then the same kinds of edit driven through a real main window and read
 * back from the files it saves. Page widths carry the origin of a page into the output, and short
 * words such as "b2@90" stand for pages in the expected lists. One window and one settings folder
 * serve the whole run, and the tabs are rebuilt before each test. Adding, saving and measuring
 * finish in the background, so a test waits for them before it looks at results.
 */
#include "core/arrangement.h"
#include "core/image/images.h"
#include "core/render/blank_pages.h"
#include "fixtures.h"
#include "ui/tab.h"
#include "i18n.h"
#include "settings.h"
#include "ui/arrange_tab.h"
#include "ui/main_window.h"
#include "ui/page_grid.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

using namespace Qt::StringLiterals;
using namespace tovalin;
using namespace tovalin::ui;
namespace fs = std::filesystem;

namespace {

using fixtures::files_in;

// A PDF whose page i (from 0) is `first_width` + i points wide, so that
// each page of an output tells where it came from; each holds a line of
// text.
void make_sized_pdf(const QString& path, int first_width, int pages)
{
    // At 72 dots per inch a unit of the painter is one point. The first page takes its size before
    // the painter starts, since starting it opens that page.
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QSizeF(first_width, 400), QPageSize::Point));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        // Page 0 is already open. For a later page the size is set before newPage(), which applies
        // it to the page it begins; in the other order each width would land one page late.
        if (i) {
            writer.setPageSize(QPageSize(QSizeF(first_width + i, 400), QPageSize::Point));
            writer.newPage();
        }
        painter.drawText(20, 40, u"Page %1"_s.arg(i + 1));
    }
}

// Each page of the PDF at `path` named by where it came from: "A2" for the
// second page of a file made with first width 301, "B1" for 501, "_" for a
// page without content (a blank one), then "@90" when it shows turned.
QStringList pages_of(const QString& path)
{
    // Works back from the width given by make_sized_pdf(): 302 becomes "A2" and 503 becomes "B3".
    // Names stay unambiguous while a file starting at 301 has at most 200 pages, as page 201 would
    // be 501 wide and read as "B1".
    QPDF pdf;
    pdf.processFile(path.toUtf8().constData());
    QStringList out;
    for (QPDFPageObjectHelper page : pdf.getAllPages()) {
        const int width = qRound(page.getAttribute("/MediaBox", false).getArrayItem(2).getNumericValue());
        QString name;
        // Tested before the width, because a blank page has a width too. A missing /Contents is
        // neither array nor stream and so counts as blank, as does a stream of no bytes; an array
        // is taken as content without looking inside.
        QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
        if (!contents.isArray() && (!contents.isStream() || contents.getRawStreamData()->getSize() == 0))
            name = u"_"_s;
        else if (width >= 501)
            name = u"B%1"_s.arg(width - 500);
        else
            name = u"A%1"_s.arg(width - 300);
        // getAttribute() also finds a turn inherited from the page tree. A full turn of 360 gives
        // no suffix, while a negative turn keeps its sign and so would not match an expected
        // "@270".
        QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
        if (rotate.isInteger() && rotate.getIntValue() % 360)
            name += u"@%1"_s.arg(rotate.getIntValue() % 360);
        out << name;
    }
    return out;
}

// "a1 b2@90 _" as placed pages: a letter per source, the page from 1, the
// turn after "@"; "_" a blank page.
std::vector<core::PlacedPage> placed(const QString& text)
{
    // For example "b2@90" gives source 1, page 1 and turn 90, both numbers counted from 0. A "_"
    // leaves source and page at their defaults, which is what makes the page blank.
    std::vector<core::PlacedPage> out;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        core::PlacedPage p;
        const QStringList parts = word.split(u'@');
        if (parts[0] != u"_"_s) {
            p.source = parts[0][0].unicode() - 'a';
            p.page = parts[0].mid(1).toInt() - 1;
        }
        p.turn = parts.size() > 1 ? parts[1].toInt() : 0;
        out.push_back(p);
    }
    return out;
}

// The reverse of placed(), so that a failed comparison prints readable words. The turn is written
// as stored: an edit that left -90 or 360 instead of 270 or 0 would show up here.
QString text_of(const std::vector<core::PlacedPage>& pages)
{
    QStringList out;
    for (const core::PlacedPage& p : pages) {
        QString word = p.blank() ? u"_"_s : QString(QChar(u'a' + p.source)) + QString::number(p.page + 1);
        if (p.turn)
            word += u"@%1"_s.arg(p.turn);
        out << word;
    }
    return out.join(u' ');
}

// The test tables hold rows as QList<int>, while the functions under test take a std::vector.
std::vector<int> rows_of(const QList<int>& list)
{
    return {list.begin(), list.end()};
}

// A page of `w` × `h` points of light grey speckle on white, as a scanner
// gives for an empty sheet, or with `line` a line of text on it.
QImage scan_page(int seed, const QString& line = {})
{
    // 850 × 1100 pixels is a Letter sheet at 100 dots per inch, the resolution finds_blank_pages()
    // writes at, so the image fills its page pixel for pixel.
    QImage page(850, 1100, QImage::Format_RGB32);
    // A fixed seed gives the same speckle on each run, so the measured ink does not vary between
    // runs.
    QRandomGenerator noise{quint32(seed)};
    for (int y = 0; y < page.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(page.scanLine(y));
        for (int x = 0; x < page.width(); ++x) {
            // bounded(20) yields 0 to 19, so the greys run from 236 to 255: never quite dark, but
            // not plain white either.
            const int v = 236 + int(noise.bounded(20));
            row[x] = qRgb(v, v, v);
        }
    }
    if (!line.isEmpty()) {
        QPainter p(&page);
        QFont font;
        font.setPixelSize(22);
        p.setFont(font);
        p.setPen(QColor(30, 30, 30));
        p.drawText(90, 160, line);
    }
    return page;
}

}  // namespace

// Qt Test runs the private slots in the order declared, with initTestCase() first,
// cleanupTestCase() last and init() before each test and each row of its table. A slot ending in
// _data fills the table for the test of the same name.
class TestArrange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void edits_data();
    void edits();
    void saves_edits_data();
    void saves_edits();
    void interleaves_data();
    void interleaves();
    void interleave_offers_documents_shown();
    void added_files_go_at_the_end();
    void finds_blank_pages();
    void images_and_selection();
    void one_job_at_a_time();
    void locked_file_needs_password();
    void survives_language_change();
    void grid_follows_drawing();

private:
    // The cast is unchecked and relies on the tab standing at index 6, which initTestCase()
    // confirms by its title. Fetch the pointer anew after a rebuild, since the tab is then another
    // object.
    ArrangeTab* arrange_tab() { return static_cast<ArrangeTab*>(win->tabs->widget(6)); }
    // Adds the files and waits until their pages are shown.
    void add(ArrangeTab* t, const QStringList& files)
    {
        // The wait runs the event loop, which lets the background work report back. A time-out
        // normally returns from this helper alone, so the calling test carries on and may fail
        // again further down.
        t->add_files(files);
        QTRY_VERIFY_WITH_TIMEOUT(!t->adding(), 20000);
    }
    // Presses Start (or runs the job started) and waits for the summary.
    void wait_job(ArrangeTab* t)
    {
        // The caller has started the job already; this waits for its end, whether finished or
        // stopped. Both signs are needed before going on: no job counted as running, and the
        // button reading Start again instead of Stop.
        QTRY_COMPARE_WITH_TIMEOUT(Tab::running_jobs(), 0, 60000);
        QTRY_COMPARE(t->start_btn->text(), u"Start"_s);
    }

    // Members are destroyed in reverse order, so the window goes before the settings it was given,
    // and those before the folder they were built on.
    QTemporaryDir base;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<MainWindow> win;
};

// English is fixed before the window is built because the tests compare visible texts, wait_job()
// among them. The last check guards the fixed index in arrange_tab().
void TestArrange::initTestCase()
{
    core::init_images("tst_arrange");
    settings = std::make_unique<Settings>(fs::path(base.path().toStdU16String()));
    settings->set("language", u"en"_s);
    set_lang("en");
    win = std::make_unique<MainWindow>(qApp, *settings);
    win->apply_look();
    QCOMPARE(win->tabs->tabText(6), u"Arrange"_s);
}

// Dropping the window does not by itself end the work handed to the workers, so their count must
// reach zero before the application is torn down.
void TestArrange::cleanupTestCase()
{
    win.reset();
    QTRY_COMPARE_WITH_TIMEOUT(workers().running(), 0, 20000);
}

// Tests count pages from an empty grid, such as 5 after adding files of 3 and 2, so the tabs are
// built afresh rather than carried over from the test before.
void TestArrange::init()
{
    win->build();
}

// "rows" are positions before the edit, "picked" those to be selected after it. "arg" is the
// target row for a move, the angle for a turn and the position for an insert; remove and duplicate
// ignore it.
void TestArrange::edits_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<int>("arg");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QList<int>>("picked");
    const QString five = u"a1 a2 a3 b1 b2"_s;
    // The target counts in the old list: 3 means before b1. With a1 taken out from in front of it,
    // the page lands at index 2.
    QTest::newRow("move forward") << five << u"move"_s << QList<int>{0} << 3 << u"a2 a3 a1 b1 b2"_s << QList<int>{2};
    QTest::newRow("move back") << five << u"move"_s << QList<int>{3, 4} << 1 << u"a1 b1 b2 a2 a3"_s << QList<int>{1, 2};
    // One picked row (0) lies before the target 2, so the insertion point becomes 1. Both pages
    // land there side by side in their old order, at 1 and 2.
    QTest::newRow("move apart pages together") << five << u"move"_s << QList<int>{0, 4} << 2
                                               << u"a2 a1 b2 a3 b1"_s << QList<int>{1, 2};
    QTest::newRow("move to the end") << five << u"move"_s << QList<int>{1} << 5 << u"a1 a3 b1 b2 a2"_s << QList<int>{4};
    // The target falls inside the moved block. One picked row lies before it, so the block goes
    // back in at 1 and nothing changes.
    QTest::newRow("dropped on itself") << five << u"move"_s << QList<int>{1, 2} << 2 << five << QList<int>{1, 2};
    // Of -1, 4 and 9 just 4 exists in a list of five, so b2 alone moves to the front.
    QTest::newRow("rows out of range ignored") << five << u"move"_s << QList<int>{-1, 4, 9} << 0
                                               << u"b2 a1 a2 a3 b1"_s << QList<int>{0};
    // After a removal the pick goes to the row now standing where the first removed page was, here
    // 1. In the next case no page is left at 4, so nothing is picked.
    QTest::newRow("remove") << five << u"remove"_s << QList<int>{1, 3} << 0 << u"a1 a3 b2"_s << QList<int>{1};
    QTest::newRow("remove the last") << five << u"remove"_s << QList<int>{4} << 0 << u"a1 a2 a3 b1"_s << QList<int>{};
    // Turns add up and wrap: 0 + 90 is 90, and 270 + 90 comes back to 0, which is written without
    // a suffix.
    QTest::newRow("turn right") << u"a1 a2@270"_s << u"turn"_s << QList<int>{0, 1} << 90 << u"a1@90 a2"_s
                                << QList<int>{0, 1};
    // A left turn from 0 is stored as 270, not -90, and a blank page turns like any other.
    QTest::newRow("turn left") << u"a1 _"_s << u"turn"_s << QList<int>{0, 1} << -90 << u"a1@270 _@270"_s
                               << QList<int>{0, 1};
    // The copies go in as a group after the last picked row, 2, so they take rows 3 and 4 and
    // become the pick.
    QTest::newRow("duplicate") << five << u"duplicate"_s << QList<int>{0, 2} << 0 << u"a1 a2 a3 a1 a3 b1 b2"_s
                               << QList<int>{3, 4};
    QTest::newRow("blank before") << five << u"insert"_s << QList<int>{} << 0 << u"_ a1 a2 a3 b1 b2"_s << QList<int>{0};
    // A position past the end is cut to the length of the list: 7 becomes 1 here.
    QTest::newRow("paste past the end") << u"a1"_s << u"insert"_s << QList<int>{} << 7 << u"a1 _"_s << QList<int>{1};
}

// Calls the list functions directly, without the window. An edit name that matches no branch runs
// as an insert of one blank page, so a misspelt name in the table would not be reported as such.
void TestArrange::edits()
{
    QFETCH(QString, before);
    QFETCH(QString, edit);
    QFETCH(QList<int>, rows);
    QFETCH(int, arg);
    QFETCH(QString, after);
    QFETCH(QList<int>, picked);
    const std::vector<core::PlacedPage> pages = placed(before);
    core::Arranged result;
    if (edit == u"move"_s)
        result = core::move_rows(pages, rows_of(rows), arg);
    else if (edit == u"remove"_s)
        result = core::remove_rows(pages, rows_of(rows));
    else if (edit == u"turn"_s)
        result = core::turn_rows(pages, rows_of(rows), arg);
    else if (edit == u"duplicate"_s)
        result = core::duplicate_rows(pages, rows_of(rows));
    else
        result = core::insert_pages(pages, {core::PlacedPage{}}, arg);
    QCOMPARE(text_of(result.pages), after);
    QCOMPARE(QList<int>(result.rows.begin(), result.rows.end()), picked);
}

// Each case starts from the rows A1 A2 A3 B1 B2, numbered from 0. The expected names are those
// pages_of() reads from the saved file.
void TestArrange::saves_edits_data()
{
    // Steps separated by ";": "pick 0,2" picks rows, an action's name
    // triggers it, "move N" drags the picked rows before row N.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("saved");
    QTest::newRow("as added") << u""_s << QStringList{u"A1"_s, u"A2"_s, u"A3"_s, u"B1"_s, u"B2"_s};
    QTest::newRow("cross-file move") << u"pick 3; move 1"_s
                                     << QStringList{u"A1"_s, u"B1"_s, u"A2"_s, u"A3"_s, u"B2"_s};
    // The second pick replaces the first: A1 is turned alone, then rows 2 and 4, A3 and B2, are
    // deleted.
    QTest::newRow("turn and delete") << u"pick 0; rotate_right; pick 2,4; delete"_s
                                     << QStringList{u"A1@90"_s, u"A2"_s, u"B1"_s};
    QTest::newRow("turned twice left") << u"pick 4; rotate_left; rotate_left"_s
                                       << QStringList{u"A1"_s, u"A2"_s, u"A3"_s, u"B1"_s, u"B2@180"_s};
    // The copy of A2 lands at row 2 and becomes the pick, so the blank goes in at row 3. Deleting
    // rows 0 to 2 then removes A1 and both A2s, leaving the blank in front.
    QTest::newRow("duplicate and blank after") << u"pick 1; duplicate; blank_after; pick 0,1,2; delete"_s
                                               << QStringList{u"_"_s, u"A3"_s, u"B1"_s, u"B2"_s};
    // After the cut the grid holds A3 B1 B2, so row 2 is B2 and the paste goes after it.
    QTest::newRow("cut and paste") << u"pick 0,1; cut; pick 2; paste"_s
                                   << QStringList{u"A3"_s, u"B1"_s, u"B2"_s, u"A1"_s, u"A2"_s};
    QTest::newRow("copy pasted at the end") << u"pick 4; copy; pick; paste"_s
                                            << QStringList{u"A1"_s, u"A2"_s, u"A3"_s, u"B1"_s, u"B2"_s, u"B2"_s};
    // The first undo takes back the turn of A2, the second the deletion of A1; redo then deletes
    // A1 again but does not turn A2.
    QTest::newRow("undo and redo") << u"pick 0; delete; pick 0; rotate_right; undo; undo; redo"_s
                                   << QStringList{u"A2"_s, u"A3"_s, u"B1"_s, u"B2"_s};
    // Deleting B2 after the undo starts a new branch of history, so the redo finds nothing and A1
    // stays.
    QTest::newRow("a new edit drops the redo") << u"pick 0; delete; undo; pick 4; delete; redo"_s
                                               << QStringList{u"A1"_s, u"A2"_s, u"A3"_s, u"B1"_s};
    // Adding both files counts as one step: the second undo empties the grid and one redo brings
    // back all five pages.
    QTest::newRow("undo the adding") << u"pick 0; delete; undo; undo; redo"_s
                                     << QStringList{u"A1"_s, u"A2"_s, u"A3"_s, u"B1"_s, u"B2"_s};
}

// Runs the steps on the live tab, saves, and reads the result from disk, which covers the way from
// actions to output. The digest of a.pdf is taken first to show that saving leaves the source as
// it was.
void TestArrange::saves_edits()
{
    QFETCH(QString, steps);
    QFETCH(QStringList, saved);
    QTemporaryDir dir;
    const QString a = dir.path() + u"/a.pdf"_s;
    const QString b = dir.path() + u"/b.pdf"_s;
    make_sized_pdf(a, 301, 3);
    make_sized_pdf(b, 501, 2);
    const QByteArray before_a = fixtures::digest(core::to_path(a));

    ArrangeTab* t = arrange_tab();
    add(t, {a, b});
    QCOMPARE(int(t->grid->pages().size()), 5);
    for (const QString& step : steps.split(u';', Qt::SkipEmptyParts)) {
        // Splitting at ";" leaves a space in front of later steps; untrimmed, the first word would
        // be empty and match no step.
        const QStringList words = step.trimmed().split(u' ');
        if (words[0] == u"pick"_s) {
            std::vector<int> rows;
            for (const QString& r : words.value(1).split(u',', Qt::SkipEmptyParts))
                rows.push_back(r.toInt());
            t->grid->select_rows(rows);
            // A bare "pick" means nothing selected, the state in which a paste goes to the end.
            // The selection is cleared explicitly for it.
            if (rows.empty())
                t->grid->clearSelection();
        } else if (words[0] == u"move"_s) {
            // Emits the signal a drag in the grid would give, so the tab's handling of a move is
            // tested without simulating the mouse.
            emit t->grid->moved(t->grid->selected_rows(), words[1].toInt());
        } else {
            // A disabled action does nothing, as its key would.
            t->actions.at(words[0])->trigger();
        }
    }
    // The name has no folder; the output is expected beside the source files.
    t->name->setText(u"out.pdf"_s);
    t->start_btn->click();
    wait_job(t);
    const QString out = dir.path() + u"/out.pdf"_s;
    QVERIFY2(QFile::exists(out), qPrintable(t->status->text()));
    QCOMPARE(pages_of(out), saved);
    QCOMPARE(fixtures::digest(core::to_path(a)), before_a);  // the source is never changed
}

// The two files stand for the front and back sides of a stack of sheets, the backs possibly
// scanned from the last one to the first.
void TestArrange::interleaves_data()
{
    QTest::addColumn<int>("fronts");
    QTest::addColumn<int>("backs");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QStringList>("saved");
    QTest::newRow("in order") << 3 << 3 << false
                              << QStringList{u"A1"_s, u"B1"_s, u"A2"_s, u"B2"_s, u"A3"_s, u"B3"_s};
    QTest::newRow("backs reversed") << 3 << 3 << true
                                    << QStringList{u"A1"_s, u"B3"_s, u"A2"_s, u"B2"_s, u"A3"_s, u"B1"_s};
    // Reversed, the two backs come as B2, B1 and pair with A1 and A2; the third front is left
    // without a partner but still saved.
    QTest::newRow("one back missing") << 3 << 2 << true
                                      << QStringList{u"A1"_s, u"B2"_s, u"A2"_s, u"B1"_s, u"A3"_s};
}

void TestArrange::interleaves()
{
    QFETCH(int, fronts);
    QFETCH(int, backs);
    QFETCH(bool, reverse);
    QFETCH(QStringList, saved);
    QTemporaryDir dir;
    make_sized_pdf(dir.path() + u"/fronts.pdf"_s, 301, fronts);
    make_sized_pdf(dir.path() + u"/backs.pdf"_s, 501, backs);
    ArrangeTab* t = arrange_tab();
    add(t, {dir.path() + u"/fronts.pdf"_s, dir.path() + u"/backs.pdf"_s});
    // 0 and 1 are source numbers in the order added: fronts, then backs.
    t->interleave(0, 1, reverse);
    t->name->setText(u"book.pdf"_s);
    t->start_btn->click();
    wait_job(t);
    QCOMPARE(pages_of(dir.path() + u"/book.pdf"_s), saved);
    // One step: undo gives back the pages as added.
    t->undo();
    // The count is the same interleaved or not, so two positions are checked as well: the first
    // page of source 0 at the top, and that of source 1 right after the last front.
    QCOMPARE(int(t->grid->pages().size()), fronts + backs);
    QCOMPARE(t->grid->pages().front(), (core::PlacedPage{0, 0, 0}));
    QCOMPARE(t->grid->pages()[std::size_t(fronts)], (core::PlacedPage{1, 0, 0}));
}

// Interleave offers the documents whose pages are in the grid now: not
// those deleted, nor a picture added among them.
void TestArrange::interleave_offers_documents_shown()
{
    QTemporaryDir dir;
    // The four documents may share one width, as this test compares source numbers and saves no
    // file.
    for (const char* name : {"old1", "old2", "fronts", "backs"})
        make_sized_pdf(dir.path() + u'/' + QLatin1String(name) + u".pdf"_s, 301, 2);
    QImage photo(40, 30, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    QVERIFY(photo.save(dir.path() + u"/photo.png"_s));
    ArrangeTab* t = arrange_tab();
    add(t, {dir.path() + u"/old1.pdf"_s, dir.path() + u"/old2.pdf"_s});
    // These four rows are both old documents whole. Their numbers 0 and 1 are not given out again,
    // so the next files become 2, 3 and 4.
    t->grid->select_rows({0, 1, 2, 3});
    t->actions.at(u"delete"_s)->trigger();
    add(t, {dir.path() + u"/fronts.pdf"_s, dir.path() + u"/photo.png"_s, dir.path() + u"/backs.pdf"_s});
    // The sources in the order added: old1, old2, fronts, photo, backs.
    QCOMPARE(t->interleave_choices(), (std::vector<int>{2, 4}));
}

// Files chosen with Add go after the last page, whatever page is picked.
void TestArrange::added_files_go_at_the_end()
{
    QTemporaryDir dir;
    make_sized_pdf(dir.path() + u"/a.pdf"_s, 301, 3);
    make_sized_pdf(dir.path() + u"/b.pdf"_s, 501, 2);
    ArrangeTab* t = arrange_tab();
    add(t, {dir.path() + u"/a.pdf"_s});
    // Picking the first page would expose files going in after the pick: the sources would then
    // read 0 1 1 0 0.
    t->grid->select_rows({0});
    // The user picks b.pdf in the file dialog.
    QTimer::singleShot(0, this, [&] {
        // Runs from a timer set before the action is triggered, so that it fires while the dialog
        // is open and finds it as the active modal widget.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->selectFile(dir.path() + u"/b.pdf"_s);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    t->actions.at(u"add"_s)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!t->adding(), 20000);
    std::vector<int> sources;
    for (const core::PlacedPage& p : t->grid->pages())
        sources.push_back(p.source);
    QCOMPARE(sources, (std::vector<int>{0, 0, 0, 1, 1}));
}

// Measures a scan once, then changes the threshold and checks that the selection follows, and
// finally deletes the pages found and saves.
void TestArrange::finds_blank_pages()
{
    // A scan: a text page, an empty sheet with speckle, one with a single
    // short line, a truly white page.
    QTemporaryDir dir;
    const QString scan = dir.path() + u"/scan.pdf"_s;
    {
        // The inner block ends the painter and then the writer, which completes the PDF before the
        // tab opens it.
        QPdfWriter writer(scan);
        writer.setResolution(100);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter p(&writer);
        const QRect sheet(0, 0, 850, 1100);
        QImage full = scan_page(1);
        {
            QPainter text(&full);
            QFont font;
            font.setPixelSize(20);
            text.setFont(font);
            for (int y = 120; y < 1000; y += 30)
                text.drawText(90, y, u"The quick brown fox jumps over the lazy dog, again and again."_s);
        }
        p.drawImage(sheet, full);
        writer.newPage();
        p.drawImage(sheet, scan_page(2));
        writer.newPage();
        p.drawImage(sheet, scan_page(3, u"Signed: 12 May"_s));
        writer.newPage();
        // The white fill is drawn content, so this page has to be found blank by how it looks and
        // not by an empty content stream.
        p.fillRect(sheet, Qt::white);
    }
    ArrangeTab* t = arrange_tab();
    add(t, {scan});
    // A blank page inserted by hand counts as blank.
    t->grid->select_rows({0});
    t->actions.at(u"blank_after"_s)->trigger();
    t->actions.at(u"find_blank"_s)->trigger();
    wait_job(t);
    QCOMPARE(t->grid->selected_rows(), (std::vector<int>{1, 2, 4}));
    QCOMPARE(t->status->text(), u"3 blank pages found and selected: press Delete to remove them."_s);
    // A threshold of zero takes nothing measured for blank.
    t->threshold->setValue(0.0);
    // No new job is waited for: the kept measurements are compared again at once. The inserted
    // page stays picked because it is blank by kind, not by measurement.
    QCOMPARE(t->grid->selected_rows(), (std::vector<int>{1}));
    // Back at the default the three pages are picked again, so the delete leaves 2 of the 5.
    t->threshold->setValue(core::BLANK_INK_PERCENT);
    t->actions.at(u"delete"_s)->trigger();
    t->name->setText(u"clean.pdf"_s);
    t->start_btn->click();
    wait_job(t);
    QPDF clean;
    clean.processFile((dir.path() + u"/clean.pdf"_s).toUtf8().constData());
    QCOMPARE(int(clean.getAllPages().size()), 2);
}

void TestArrange::images_and_selection()
{
    QTemporaryDir dir;
    const QString pdf = dir.path() + u"/a.pdf"_s;
    make_sized_pdf(pdf, 301, 3);
    const QString png = dir.path() + u"/photo.png"_s;
    QImage photo(300, 150, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    QVERIFY(photo.save(png));
    ArrangeTab* t = arrange_tab();
    // notes.txt is never created and its name is no PDF or image; the count of 4 is three PDF
    // pages and the photo.
    add(t, {pdf, png, dir.path() + u"/notes.txt"_s});
    QCOMPARE(int(t->grid->pages().size()), 4);
    QCOMPARE(t->grid->label(3), u"1"_s);
    QCOMPARE(t->grid->source_label(3), u"photo"_s);
    QCOMPARE(t->grid->model()->index(1, 0).data(Qt::AccessibleTextRole).toString(), u"Page 2 of a.pdf"_s);

    // Save selection writes the picked pages in grid order, never over a
    // file already there.
    make_sized_pdf(dir.path() + u"/picked.pdf"_s, 301, 1);
    // Rows 0 and 3 take one page from the PDF and one from the photo, so a selection across kinds
    // of source is saved.
    t->grid->select_rows({0, 3});
    t->save_selection(dir.path() + u"/picked.pdf"_s);
    wait_job(t);
    const QString out = dir.path() + u"/picked (1).pdf"_s;
    QVERIFY2(QFile::exists(out), qPrintable(t->status->text()));
    // The older file must still hold its single page; the new one went to the name with " (1)".
    QCOMPARE(pages_of(dir.path() + u"/picked.pdf"_s), QStringList{u"A1"_s});
    QPDF pdf_out;
    pdf_out.processFile(out.toUtf8().constData());
    QCOMPARE(int(pdf_out.getAllPages().size()), 2);
    // The photo's page is the photo's shape.
    QPDFObjectHandle box = QPDFPageObjectHelper(pdf_out.getAllPages()[1]).getAttribute("/MediaBox", false);
    // The ratio is compared in hundredths: 300 / 150 × 100 is 200, whatever size in points the
    // page was given.
    QCOMPARE(qRound(box.getArrayItem(2).getNumericValue() / box.getArrayItem(3).getNumericValue() * 100), 200);
}

void TestArrange::one_job_at_a_time()
{
    QTemporaryDir dir;
    const QString long_pdf = dir.path() + u"/long.pdf"_s;
    // Many pages keep the measuring busy long enough for the tries to save that follow.
    make_sized_pdf(long_pdf, 301, 150);
    ArrangeTab* t = arrange_tab();
    win->tabs->setCurrentWidget(t);
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    add(t, {long_pdf});
    t->grid->select_rows({0, 1});

    // While the pages are measured, saving (the key, the menu, the
    // selection's button) starts nothing: the job running stays the one
    // that Stop stops.
    t->actions.at(u"find_blank"_s)->trigger();
    QVERIFY(t->busy());
    for (const char* key : {"save", "save_selection", "find_blank"})
        t->actions.at(QString::fromLatin1(key))->trigger();
    t->save_selection(dir.path() + u"/picked.pdf"_s);
    QCOMPARE(Tab::running_jobs(), 1);
    t->start_btn->click();  // Stop
    wait_job(t);
    // No output in the folder shows that none of the refused saves ran, not even later once the
    // job was stopped.
    QCOMPARE(files_in(dir.path()), QStringList{u"long.pdf"_s});

    // Stopped part-way, the file is measured whole the next time.
    t->actions.at(u"find_blank"_s)->trigger();
    QVERIFY(t->busy());
    wait_job(t);
    QCOMPARE(t->status->text(), u"No blank pages found."_s);

    // Typing a threshold keeps the keys in the box and the pick in step.
    t->threshold->setFocus();
    // With the old value selected, the typed digits replace it instead of joining it.
    t->threshold->selectAll();
    QTest::keyClicks(t->threshold, u"100"_s);
    QTest::keyClick(t->threshold, Qt::Key_Return);
    QCOMPARE(t->threshold->value(), 10.0);  // its highest
    // At 10 percent even pages with a line of text count as blank. The pick changes without
    // another job, from the amounts measured before.
    QCOMPARE(int(t->grid->selected_rows().size()), 150);
    QCOMPARE(t->status->text(), u"150 blank pages found and selected: press Delete to remove them."_s);
    win->hide();
}

void TestArrange::locked_file_needs_password()
{
    QTemporaryDir dir;
    const QString locked = dir.path() + u"/locked.pdf"_s;
    make_sized_pdf(locked, 301, 2);
    fixtures::encrypt_in_place(locked, "sesame");
    ArrangeTab* t = arrange_tab();
    add(t, {locked});
    // Without the password the file adds no page, and the status line names it as a warning; the
    // same file is then added again with the password filled in.
    QVERIFY(t->grid->pages().empty());
    QVERIFY2(t->status->text().contains(u"locked.pdf"_s), qPrintable(t->status->text()));
    QCOMPARE(t->status->objectName(), u"warn"_s);
    t->pw->setText(u"sesame"_s);
    add(t, {locked});
    QCOMPARE(int(t->grid->pages().size()), 2);
    t->keep_pw->setChecked(true);
    t->name->setText(u"kept.pdf"_s);
    t->start_btn->click();
    wait_job(t);
    // The output is protected with the password it was opened with.
    QPDF out;
    // Opening with the password is not proof enough, as an unprotected file would open too; hence
    // the separate check for encryption.
    out.processFile((dir.path() + u"/kept.pdf"_s).toUtf8().constData(), "sesame");
    QVERIFY(out.isEncrypted());
    QCOMPARE(int(out.getAllPages().size()), 2);
}

// A change of language rebuilds the tabs. Pages, pick, zoom and undo history must pass from the
// old tab to the new one.
void TestArrange::survives_language_change()
{
    QTemporaryDir dir;
    make_sized_pdf(dir.path() + u"/a.pdf"_s, 301, 4);
    ArrangeTab* t = arrange_tab();
    add(t, {dir.path() + u"/a.pdf"_s});
    t->grid->select_rows({3});
    emit t->grid->moved({3}, 0);
    t->zoom->setValue(200);
    win->lang->setCurrentIndex(win->lang->findData(u"fr"_s));
    // From here on the old pointer must not be used; the test goes on with the tab fetched anew.
    QTRY_VERIFY(arrange_tab() != t);
    ArrangeTab* rebuilt = arrange_tab();
    QCOMPARE(win->tabs->tabText(6), u"Organiser"_s);
    QCOMPARE(text_of(rebuilt->grid->pages()), u"a4 a1 a2 a3"_s);
    QCOMPARE(rebuilt->grid->selected_rows(), std::vector<int>{0});
    QCOMPARE(rebuilt->grid->zoom(), 200);
    // Undo takes back the move made in the old tab, not the adding, so the history came along in
    // its order.
    rebuilt->undo();
    QCOMPARE(text_of(rebuilt->grid->pages()), u"a1 a2 a3 a4"_s);
    // The window is shared, and the tests after this one compare English texts.
    win->lang->setCurrentIndex(win->lang->findData(u"en"_s));
    QCoreApplication::processEvents();
}

void TestArrange::grid_follows_drawing()
{
    QTemporaryDir dir;
    make_sized_pdf(dir.path() + u"/a.pdf"_s, 301, 6);
    ArrangeTab* t = arrange_tab();
    add(t, {dir.path() + u"/a.pdf"_s});
    PageGrid* grid = t->grid;
    win->tabs->setCurrentWidget(t);
    win->resize(900, 760);
    win->show();
    QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    // Each check is made in both reading directions; "far" and "near" mean the later and earlier
    // side of a page in that direction, so they swap left and right.
    for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        grid->setLayoutDirection(direction);
        QCoreApplication::processEvents();
        // Positions are read after the events are processed, when the new direction has been laid
        // out.
        const QRect first = grid->visualRect(grid->model()->index(0, 0));
        const QRect second = grid->visualRect(grid->model()->index(1, 0));
        // Page 2 stands after page 1 in reading order.
        QCOMPARE(second.center().x() > first.center().x(), direction == Qt::LeftToRight);
        // The key toward page 2 as drawn goes to it.
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(0, 0));
        QTest::keyClick(grid, direction == Qt::LeftToRight ? Qt::Key_Right : Qt::Key_Left);
        QCOMPARE(grid->currentIndex().row(), 1);
        // A drop on the far half of page 1 goes after it.
        const QPoint far(direction == Qt::LeftToRight ? first.right() - 3 : first.left() + 3, first.center().y());
        const QPoint near(direction == Qt::LeftToRight ? first.left() + 3 : first.right() - 3, first.center().y());
        // drop_row() gives the row to insert before: 1 puts a page after page 1, 0 in front of it.
        // The points lie 3 pixels inside the edges, so they still hit the page.
        QCOMPARE(grid->drop_row(far), 1);
        QCOMPARE(grid->drop_row(near), 0);
    }
    // Thumbnails arrive for the pages in view.
    QTRY_VERIFY_WITH_TIMEOUT(grid->has_thumbnail(0), 20000);
    grid->setLayoutDirection(Qt::LeftToRight);
    win->hide();
}

// Creates the QApplication before the test object runs, as the widgets and the qApp used in
// initTestCase() need it.
QTEST_MAIN(TestArrange)
#include "tst_arrange.moc"
