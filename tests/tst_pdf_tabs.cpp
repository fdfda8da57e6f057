/*
 * Drives the PDF tabs of a real main window through their widgets: a test writes small PDFs into a
 * temporary folder, fills a tab's picker and fields, presses Start, waits for the job to end, and
 * then checks the status text, the files on disk and their pages. The window and its settings are
 * made once and shared, while init() rebuilds the tabs before each test row, so a tab pointer
 * belongs to the test that fetched it. Functions ending in _data supply the rows which the test of
 * the same name fetches. The free helpers at the top make sources, read outputs back with qpdf,
 * and send clicks and keys to the page strip.
 */
#include "core/compress.h"
#include "report.h"
#include "core/image/images.h"
#include "i18n.h"
#include "window_fixtures.h"
#include "naming.h"
#include "fixtures.h"
#include "settings.h"
#include "ui/main_window.h"
#include "ui/page_strip.h"
#include "ui/pdf_tabs.h"
#include "ui/stamp_tab.h"
#include "ui/widgets.h"

#include <QAccessible>
#include <QDropEvent>
#include <QMimeData>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPageSize>
#include <QPainter>
#include <QProgressBar>
#include <QPdfWriter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

using namespace Qt::StringLiterals;
using namespace tovalin;
using namespace tovalin::ui;
namespace fs = std::filesystem;

namespace {

using fixtures::files_in;
using fixtures::iso;
using fixtures::make_pdf;

// A page with a grainy 2000 × 1500 photo drawn 200 × 150 points (720 dpi),
// and a line of text.
void make_photo_pdf(const QString& path)
{
    // The generator has a fixed seed, so each run draws the same grain and the compression results
    // can be compared between runs.
    QImage photo(2000, 1500, QImage::Format_RGB32);
    QRandomGenerator grain(7);
    for (int y = 0; y < photo.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            // bounded(40) gives 0 to 39, which keeps each channel within a byte: red reaches at
            // most 199 + 39 = 238, green 187 + 39 = 226 and blue 120 + 39 = 159.
            const int n = int(grain.bounded(40));
            line[x] = qRgb(x / 10 + n, y / 8 + n, 120 + n);
        }
    }
    QPdfWriter writer(path);
    // At 72 dots per inch one painter unit is one point, so the rectangle below is in points: 2000
    // pixels over 200 points are 10 per point, or 720 per inch. Resolution, page size and margins
    // are set before the painter begins, because beginning opens the first page.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(300, 400), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // Declared after the writer, the painter is destroyed first. That ends the document, so the
    // file is complete when the function returns.
    QPainter painter(&writer);
    painter.drawImage(QRectF(50, 50, 200, 150), photo);
    painter.drawText(50, 300, u"Holiday"_s);
}

// Writes a PDF that is valid but has no pages: emptyPDF() sets up a catalogue with an empty page
// tree. QPdfWriter would not do here, as its painter opens a first page.
void make_empty_pdf(const QString& path)
{
    QPDF pdf;
    pdf.emptyPDF();
    const QByteArray name = path.toUtf8();  // QPDFWriter keeps the pointer
    QPDFWriter w(pdf, name.constData());
    w.write();
}

// Counts the pages with qpdf instead of the code under test. processFile() gets no password and
// throws when the file is missing, unreadable or needs one, so a count also shows that the output
// opens freely.
int pages_in(const QString& path)
{
    QPDF pdf;
    pdf.processFile(path.toUtf8().constData());
    return int(pdf.getAllPages().size());
}

// Presses Start and waits for the job's summary.
void run(Tab* tab)
{
    // Works for a Start that is refused as well: then no job is running and the first wait ends at
    // once. A wait that fails returns from this helper only, so the calling test still goes on to
    // its own checks.
    tab->start_btn->click();
    QTRY_COMPARE_WITH_TIMEOUT(Tab::running_jobs(), 0, 60000);
    // The job count and the button are waited for separately, since the count reaching zero does
    // not by itself show that the tab is back in its idle state. This second wait has Qt Test's
    // default limit of five seconds.
    QTRY_COMPARE(tab->start_btn->text(), u"Start"_s);
}

// The width of each page of the PDF at `path`, in points, in page order.
QList<int> widths_in(const QString& path)
{
    // A media box is [left bottom right top], so item 2 is the right edge; it equals the width as
    // long as the left edge is 0. The box is read from the page's own dictionary, not from a
    // parent in the page tree.
    QPDF pdf;
    pdf.processFile(path.toUtf8().constData());
    QList<int> out;
    for (QPDFObjectHandle page : pdf.getAllPages())
        out << qRound(page.getKey("/MediaBox").getArrayItem(2).getNumericValue());
    return out;
}

// Chooses `src` (10 pages) in the Split or Pages tab on show and waits for
// its strip.
PageStrip* strip_for(SingleTab* t, const QString& src, int pages)
{
    // The window must be shown and the tab be the current one before this call, because
    // isVisible() is false for a widget whose parents are hidden. On a timeout the caller gets
    // null and has to check it with QVERIFY, which cannot be used in a function that returns a
    // value.
    t->picker->set(src);
    if (!QTest::qWaitFor([&] { return t->strip->pages() == pages && t->strip->isVisible(); }, 20000))
        return nullptr;
    return t->strip;
}

// Types `text` into `w` key by key, letters outside Latin-1 too.
void type(QWidget* w, const QString& text)
{
    // The character travels as the event's text while the key code stays unknown, so no key has to
    // exist for it. One event is sent for each UTF-16 unit.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Clicks `page` (1-based) in the strip, with modifiers.
void click_page(PageStrip* strip, int page, Qt::KeyboardModifiers mods = {})
{
    // Pages count from 1 and model rows from 0. Scrolling comes first because visualRect() is in
    // viewport coordinates: a thumbnail scrolled out of sight would have its centre outside the
    // area that can be clicked. The click goes to the viewport, where an item view receives its
    // mouse events.
    const QModelIndex at = strip->model()->index(page - 1, 0);
    strip->scrollTo(at);
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, mods, strip->visualRect(at).center());
}

}  // namespace

// Qt Test finds the tests through the private slots and runs them in the order declared here. The
// slots initTestCase() and cleanupTestCase() frame the whole run, init() comes before each test
// and each data row, and a slot ending in _data only supplies rows. A new test therefore has to be
// declared among the slots to be run.
class TestPdfTabs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void pdf_name_data();
    void pdf_name();
    void merge_data();
    void merge();
    void split_twice();
    void split_tells_what_it_left_out();
    void split_every();
    void pages_data();
    void pages();
    void password_refreshes_picker();
    void start_without_input_data();
    void start_without_input();
    void convert_pdf_to_images();
    void convert_images_to_pdf();
    void convert_empty_document();
    void passwords_hidden();
    void compress_data();
    void compress();
    void stop_split();
    void stop_compress();
    void strip_picks_data();
    void strip_picks();
    void strip_reads_field_data();
    void strip_reads_field();
    void strip_keyboard_and_names();
    void strip_locked_pdf();
    void warning_goes_when_mended();
    void failed_folder_not_remembered();
    void each_tool_keeps_its_folder();
    void protected_output_data();
    void protected_output();
    void protected_output_on_a_full_disk();
    void merge_counts_and_drag();
    void signed_sources_data();
    void signed_sources();
    void close_during_job_data();
    void close_during_job();
    void stamp_data();
    void stamp();

private:
    // Fetches a tab by its place in the window. The cast is unchecked, so T has to match the
    // index: 1 is Merge, 2 Split, 3 Pages, 4 Convert, 5 Compress and 7 Stamp. Tab itself fits any
    // of these, and SingleTab the ones that work on one picked PDF.
    template <typename T>
    T* tab(int i) { return static_cast<T*>(win->tabs->widget(i)); }

    // Members are destroyed in reverse order: the window first, then the settings it was made
    // from, and last the folder that holds them.
    QTemporaryDir base;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<MainWindow> win;
};

// Sets up what the tests share. The language is fixed to English before the window is built,
// because the tests compare whole sentences of the interface.
void TestPdfTabs::initTestCase()
{
    core::init_images("tst_pdf_tabs");
    settings = std::make_unique<Settings>(fs::path(base.path().toStdU16String()));
    settings->set("language", u"en"_s);
    set_lang("en");
    win = std::make_unique<MainWindow>(qApp, *settings);
    win->apply_look();
    // The tests address tabs by number, so a tab added or moved should fail here, with a clear
    // message, before a wrong cast is made in tab().
    QCOMPARE(win->tabs->count(), 8);
    QCOMPARE(win->tabs->tabText(1), u"Merge PDF"_s);
    QCOMPARE(win->tabs->tabText(4), u"Convert"_s);
    QCOMPARE(win->tabs->tabText(5), u"Compress PDF"_s);
}

void TestPdfTabs::cleanupTestCase()
{
    // Background threads end before the libraries they use are torn down.
    win.reset();
    // Both counters are static, so they can still be read once the window is gone. Their sum is
    // zero only when neither thumbnails nor page counts are still being worked on.
    QTRY_COMPARE_WITH_TIMEOUT(PageStrip::running_renders() + PdfPicker::running_counts(), 0, 20000);
}

// Only the tabs are renewed; the settings object lives through the whole run. A test that stores a
// setting which others could notice has to put it back, as each_tool_keeps_its_folder() does with
// out_dir.
void TestPdfTabs::init()
{
    win->build();  // fresh, empty tabs for every test
}

// The rules for a typed output name: blanks around it go, a name left empty takes the fallback,
// and .pdf is added unless the name already ends in it, in either letter case. Another ending is
// part of the name, so notes.txt becomes notes.txt.pdf.
void TestPdfTabs::pdf_name_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("name");
    QTest::newRow("extension added") << u"report"_s << u"report.pdf"_s;
    QTest::newRow("letter case kept") << u"Report.PDF"_s << u"Report.PDF"_s;
    QTest::newRow("blanks trimmed") << u"  a b  "_s << u"a b.pdf"_s;
    QTest::newRow("empty gives fallback") << u"  "_s << u"merged.pdf"_s;
    QTest::newRow("other extension kept") << u"notes.txt"_s << u"notes.txt.pdf"_s;
}

void TestPdfTabs::pdf_name()
{
    QFETCH(QString, typed);
    QFETCH(QString, name);
    // The namespace has to be spelled out: inside this class the plain name finds the test slot,
    // which hides the function being tested.
    QCOMPARE(tovalin::pdf_name(typed, u"merged.pdf"_s), name);
}

// Each row describes one merge of a.pdf (2 pages) and b.pdf (3 pages). A row with an empty
// "written" expects a refusal, and its status is then the whole message; otherwise the status is
// just the remark after the file's path, if there is one.
void TestPdfTabs::merge_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("locks");  // user password per file, "" for none
    QTest::addColumn<QString>("typed_pw");
    QTest::addColumn<QString>("written");    // expected file next to the first, or "" on failure
    QTest::addColumn<QString>("status");
    // Asked for b.pdf's own password: what is typed there, "<cancel>" to
    // cancel; null when nothing should be asked.
    QTest::addColumn<QString>("answer");
    QTest::newRow("name without extension") << u"report"_s << QStringList{u""_s, u""_s} << u""_s << u"report.pdf"_s << u""_s
                                            << QString();
    // merge() puts a taken.pdf into the output folder beforehand, so this name has to move on to
    // the first free number instead of overwriting the file.
    QTest::newRow("name taken") << u"taken"_s << QStringList{u""_s, u""_s} << u""_s << u"taken (1).pdf"_s << u""_s << QString();
    QTest::newRow("upper case kept") << u"Report.PDF"_s << QStringList{u""_s, u""_s} << u""_s << u"Report.PDF"_s << u""_s
                                     << QString();
    // The name field is left empty here, which gives the fallback merged.pdf. One typed password
    // is enough, because a.pdf needs none.
    QTest::newRow("one protected among open ones") << u""_s << QStringList{u""_s, u"pw"_s} << u"pw"_s << u"merged.pdf"_s
                                                   << u"The output is not password-protected."_s << QString();
    // Typed but not yet tried on the list: the job says it is wrong.
    QTest::newRow("two different passwords") << u""_s << QStringList{u"pw"_s, u"other"_s} << u"pw"_s << u""_s
                                             << u"Wrong password for "_s + iso(u"b.pdf"_s) << QString();
    // The typed "pw" opens a.pdf but not b.pdf, so the job asks for that file's own password and
    // gets "other". The same two locks without the question fail in the row above.
    QTest::newRow("each file its own password") << u""_s << QStringList{u"pw"_s, u"other"_s} << u"pw"_s << u"merged.pdf"_s
                                                << u"The output is not password-protected."_s << u"other"_s;
    // A name with a folder in it is refused as a whole, not cut down to its last part, so nothing
    // is written in either place.
    QTest::newRow("name leaving the folder") << u"../escaped"_s << QStringList{u""_s, u""_s} << u""_s << u""_s
                                             << u"The output file name cannot contain a folder: "_s + iso(u"../escaped"_s)
                                             << QString();
    // Nothing is typed in the password field and the question is cancelled, so the merge ends with
    // b.pdf named as the file that needs a password.
    QTest::newRow("password missing") << u""_s << QStringList{u""_s, u"pw"_s} << u""_s << u""_s
                                      << u"Password required: "_s + iso(u"b.pdf"_s) << u"<cancel>"_s;
}

void TestPdfTabs::merge()
{
    QFETCH(QString, name);
    QFETCH(QStringList, locks);
    QFETCH(QString, typed_pw);
    QFETCH(QString, written);
    QFETCH(QString, status);
    QFETCH(QString, answer);

    QTemporaryDir dir;
    // The two sources lie in different folders, so that the check on the output path shows it goes
    // next to the first file of the list.
    const QString a = dir.path() + u"/one/a.pdf"_s;
    const QString b = dir.path() + u"/two/b.pdf"_s;
    make_pdf(a, 2);
    make_pdf(b, 3);
    if (!locks[0].isEmpty())
        fixtures::encrypt_in_place(a, locks[0].toUtf8().constData());
    if (!locks[1].isEmpty())
        fixtures::encrypt_in_place(b, locks[1].toUtf8().constData());
    // Present in every row, not just the one that asks for this name; the listing after a failed
    // merge therefore expects it beside a.pdf.
    make_pdf(dir.path() + u"/one/taken.pdf"_s, 1);

    auto* t = tab<MergeTab>(1);
    t->box->list->add_paths({a, b});
    // Paths are added by a walk in the background. Starting before it ends could merge a list that
    // is still incomplete.
    QTRY_VERIFY(!t->box->list->walking());
    t->name->setText(name);
    // setText() does not emit editingFinished, so at this point the list has not tried the
    // password. Rows without an answer go on like this and leave it to the job to find out whether
    // it fits.
    t->pw->setText(typed_pw);
    QString asked;
    if (!answer.isNull()) {
        // The list has tried the typed password on the files (a.pdf opens
        // with it).
        emit t->pw->editingFinished();
        // The page count shows which files the password opened: a.pdf has its 2 pages, while -1
        // marks b.pdf as still closed.
        QTRY_COMPARE(t->box->list->item(0)->data(FileList::PAGES_ROLE), QVariant(2));
        QTRY_COMPARE(t->box->list->item(1)->data(FileList::PAGES_ROLE), QVariant(-1));
        // Prepared before the job starts, because the question comes up while run() is under way
        // and has to be answered from there. A null answer stands for cancelling.
        fixtures::answer_next_input(t, answer == u"<cancel>"_s ? QString() : answer, &asked);
    }
    run(t);
    QCOMPARE(asked, answer.isNull() ? QString() : u"Password for "_s + iso(u"b.pdf"_s) + u":"_s);
    if (written.isEmpty()) {
        QCOMPARE(t->status->text(), status);
        // The label's object name carries its state: "warn" for a refusal and empty for a normal
        // summary. The other tests rely on the same distinction.
        QCOMPARE(t->status->objectName(), u"warn"_s);
        // A failed merge leaves the folder as it was, with the two files put there above and no
        // output.
        QCOMPARE(files_in(dir.path() + u"/one"_s), (QStringList{u"a.pdf"_s, u"taken.pdf"_s}));
        QVERIFY(t->open_btn->isHidden());
        return;
    }
    const QString out = dir.path() + u"/one/"_s + written;  // next to the first file
    // A status given for a file written is the summary's last line.
    QCOMPARE(t->status->text(), u"1 file created\n"_s + tovalin::ltr_path(out) +
                                    (status.isEmpty() ? QString() : u"\n"_s + status));
    QCOMPARE(t->status->objectName(), QString());
    // The 2 pages of a.pdf and the 3 of b.pdf. Opening the file without a password also proves
    // that the merge of protected sources is unprotected, as its summary says.
    QCOMPARE(pages_in(out), 5);
    QCOMPARE(t->result_dir, dir.path() + u"/one"_s);
    QVERIFY(!t->open_btn->isHidden());
}

// A split of a damaged file with a dynamic (XFA) form, which none of its
// one-page parts can carry: the summary says both, each once.
void TestPdfTabs::split_tells_what_it_left_out()
{
    QTemporaryDir dir;
    const QString plain = dir.path() + u"/plain.pdf"_s;
    make_pdf(plain, 2);
    const QString src = dir.path() + u"/form.pdf"_s;
    {
        // The block closes both the reader and the writer before the file's bytes are read back
        // and damaged below.
        QPDF pdf;
        pdf.processFile(plain.toUtf8().constData());
        // The form has an empty field list, so that the XFA stream added next is all there is to
        // it.
        pdf.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /Fields [] >>"));
        // getKey() returns a handle to the same dictionary, not a copy, so replacing a key through
        // it changes the document itself.
        pdf.getRoot().getKey("/AcroForm").replaceKey(
            "/XFA", QPDFObjectHandle::newStream(&pdf, "<xdp:xdp><template/><datasets>Filled in</datasets></xdp:xdp>"));
        const QByteArray name = src.toUtf8();  // QPDFWriter keeps the pointer
        QPDFWriter w(pdf, name.constData());
        w.write();
    }
    // Its cross-reference table is lost: the file is read by repairing it.
    std::string bytes = fixtures::read_bytes(tovalin::core::to_path(src));
    // A PDF reader starts from the last startxref, hence rfind(). Everything from there on is
    // replaced by an offset that does not lead to the table, which forces qpdf to rebuild it by
    // scanning the file. The word must be present, or replace() throws.
    bytes.replace(bytes.rfind("startxref"), std::string::npos, "startxref\n12\n%%EOF\n");
    fixtures::write_bytes(tovalin::core::to_path(src), bytes);
    auto* t = tab<SplitTab>(2);
    t->picker->set(src);
    run(t);
    // Two pages give two files, and each of them meets both problems. Comparing the whole text
    // shows that the remarks come once for the job and not once for each part.
    QCOMPARE(t->status->text(), u"2 files created\nIn the folder: "_s + tovalin::ltr_path(dir.path() + u"/form_split"_s) +
                                    u"\nThe dynamic (XFA) form of "_s + iso(u"form.pdf"_s) +
                                    u" could not be carried into the new file: it goes only with all of its file's pages, "
                                    u"and with no other file's form.\n"_s +
                                    iso(u"form.pdf"_s) + u" is damaged: it was read as far as it could be repaired, so check "
                                                        u"the new file."_s);
}

// A second run gets a folder of its own; the names carry zeros up to the
// width of the last page's number, so that they sort in page order.
void TestPdfTabs::split_twice()
{
    // Twelve pages are enough to need two digits, which makes the zero padding visible in the
    // names.
    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    make_pdf(src, 12);
    auto* t = tab<SplitTab>(2);
    t->picker->set(src);
    run(t);
    QCOMPARE(t->status->text(), u"12 files created\nIn the folder: "_s + tovalin::ltr_path(dir.path() + u"/report_split"_s));
    run(t);
    // The first folder exists by now, so the second run numbers its own. The files of the first
    // run are checked again below and must be untouched.
    QCOMPARE(t->status->text(), u"12 files created\nIn the folder: "_s + tovalin::ltr_path(dir.path() + u"/report_split (1)"_s));
    QStringList names;
    // Pads to a width of two in base ten: 3 gives report_03.pdf and 12 gives report_12.pdf.
    for (int i = 1; i <= 12; ++i)
        names << u"report_%1.pdf"_s.arg(i, 2, 10, QLatin1Char('0'));
    QCOMPARE(files_in(dir.path() + u"/report_split"_s), names);
    QCOMPARE(files_in(dir.path() + u"/report_split (1)"_s), names);
    // The folder offered for opening is the one from the latest run.
    QCOMPARE(t->result_dir, dir.path() + u"/report_split (1)"_s);
}

// Seven pages in groups of three give 1-3, 4-6 and a remainder of one page. A group of a single
// page is named by its number alone, report_7.pdf, not as a range.
void TestPdfTabs::split_every()
{
    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    make_pdf(src, 7);
    auto* t = tab<SplitTab>(2);
    t->picker->set(src);
    // Entries are chosen by the data stored with them, so the test does not depend on their order
    // or on the translated text.
    t->mode->setCurrentIndex(t->mode->findData(u"every"_s));
    t->every->setValue(3);
    run(t);
    QCOMPARE(t->status->text(), u"3 files created\nIn the folder: "_s + tovalin::ltr_path(dir.path() + u"/report_split"_s));
    QCOMPARE(files_in(dir.path() + u"/report_split"_s),
             (QStringList{u"report_1-3.pdf"_s, u"report_4-6.pdf"_s, u"report_7.pdf"_s}));
}

// The source has 4 pages, and "pages" is how many the output must have: deleting one leaves 3,
// while extracting all or rotating keeps 4. Rows that are refused have an empty "written" and a
// page count of 0, which is not looked at.
void TestPdfTabs::pages_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("written");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("status");
    // A written file's status is "1 file created" and its full path.
    QTest::newRow("delete, default name") << u"delete"_s << u"2"_s << u""_s << u"report_delete.pdf"_s << 3 << u""_s;
    QTest::newRow("extract all by default") << u"extract"_s << u""_s << u""_s << u"report_extract.pdf"_s << 4 << u""_s;
    // The Arabic word for "all" works although the interface is in English, so the page range is
    // read independently of the language shown.
    QTest::newRow("extract all, in arabic") << u"extract"_s << u"الكل"_s << u""_s << u"report_extract.pdf"_s << 4 << u""_s;
    QTest::newRow("rotate, typed name") << u"rotate"_s << u"1"_s << u"turned"_s << u"turned.pdf"_s << 4 << u""_s;
    // An empty range means all pages for each operation. For deleting that would leave a document
    // without pages, which is refused.
    QTest::newRow("delete everything") << u"delete"_s << u""_s << u""_s << u""_s << 0
                                       << u"Nothing to create (or all pages would be deleted)."_s;
    // The range starts beyond the last of the 4 pages. It is an error, not an empty selection.
    QTest::newRow("bad range") << u"extract"_s << u"5-11"_s << u""_s << u""_s << 0 << u"Invalid page range: "_s + iso(u"5-11"_s);
    QTest::newRow("name with a folder") << u"extract"_s << u""_s << u"sub/inner.pdf"_s << u""_s << 0
                                        << u"The output file name cannot contain a folder: "_s + iso(u"sub/inner.pdf"_s);
    QTest::newRow("name leaving the folder") << u"extract"_s << u""_s << u"../escaped"_s << u""_s << 0
                                             << u"The output file name cannot contain a folder: "_s + iso(u"../escaped"_s);
}

void TestPdfTabs::pages()
{
    QFETCH(QString, op);
    QFETCH(QString, spec);
    QFETCH(QString, name);
    QFETCH(QString, written);
    QFETCH(int, pages);
    QFETCH(QString, status);

    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    make_pdf(src, 4);
    auto* t = tab<PagesTab>(3);
    t->picker->set(src);
    // The operation is chosen before the range and name are filled in, through the entry's data as
    // in the split tests.
    t->op->setCurrentIndex(t->op->findData(op));
    t->spec->setText(spec);
    t->name->setText(name);
    run(t);
    if (written.isEmpty()) {
        QCOMPARE(t->status->text(), status);
        QCOMPARE(t->status->objectName(), u"warn"_s);
        QCOMPARE(files_in(dir.path()), QStringList{u"report.pdf"_s});
        // Names that contain a folder are refused before any folder is made, so a "sub" directory
        // must not be left behind either.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{});
        // Where "../escaped" would have ended up: the parent of the temporary folder, with .pdf
        // added. Listing the test's own folder would miss it.
        QVERIFY(!QFileInfo::exists(QFileInfo(dir.path()).path() + u"/escaped.pdf"_s));
        return;
    }
    QCOMPARE(t->status->text(), u"1 file created\n"_s + tovalin::ltr_path(dir.path() + u"/"_s + written));
    QCOMPARE(pages_in(dir.path() + u"/"_s + written), pages);
}

void TestPdfTabs::protected_output_data()
{
    // The value is the state of the tab's box for keeping the password, and the two rows are exact
    // opposites in summary and output.
    QTest::addColumn<bool>("keep");
    QTest::newRow("unprotected, said") << false;
    QTest::newRow("kept") << true;
}

// A protected PDF's pages: the summary says when the output is not
// protected; with the box ticked, each output opens only with the password.
void TestPdfTabs::protected_output()
{
    QFETCH(bool, keep);
    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    make_pdf(src, 2);
    fixtures::encrypt_in_place(src, "pw");
    auto* t = tab<SplitTab>(2);
    t->picker->set(src);
    t->pw->setText(u"pw"_s);
    t->keep_pw->setChecked(keep);
    run(t);
    // The remark appears exactly when the password is not kept, so it is expected to be the
    // opposite of the box.
    QCOMPARE(t->status->text().contains(u"The output is not password-protected."_s), !keep);
    for (const QString& f : files_in(dir.path() + u"/report_split"_s)) {
        QPDF pdf;
        // One of the rows opens the file expecting it to fail; qpdf's own warnings would only
        // clutter the test's output.
        pdf.setSuppressWarnings(true);
        const QByteArray path = (dir.path() + u"/report_split/"_s + f).toUtf8();
        if (keep) {
            // Without a password qpdf throws on a file that needs one, which is the proof that the
            // output is locked. A second reader is used for the attempt with the password, since
            // this one has failed halfway through opening.
            QVERIFY_THROWS_EXCEPTION(std::exception, pdf.processFile(path.constData()));
            QPDF with;
            with.processFile(path.constData(), "pw");
            QVERIFY(with.isEncrypted());
        } else {
            pdf.processFile(path.constData());
            QVERIFY(!pdf.isEncrypted());
        }
    }
}

// A protected output that fills the disk: the window says so and stays, and
// the disk holds nothing (no partial file).
void TestPdfTabs::protected_output_on_a_full_disk()
{
    // The source is made and locked outside the small disk, so that the output is the only thing
    // that can fill it. Thirty pages of noise hardly compress and do not fit into 400k.
    QTemporaryDir dir;
    const QString plain = dir.path() + u"/noise.pdf"_s;
    fixtures::make_noise_pdf(plain, 30);
    const QString src = dir.path() + u"/locked.pdf"_s;
    fixtures::encrypt(plain, src, "pw");
    // Declared after the temporary folder that contains its mount point, so it is gone before that
    // folder is removed.
    fixtures::SmallDisk disk(dir.path() + u"/disk"_s, u"400k"_s);
    if (!disk.mounted)
        QSKIP("cannot mount a small file system here (needs root)");
    auto* t = tab<PagesTab>(3);
    t->picker->set(src);
    t->op->setCurrentIndex(t->op->findData(u"extract"_s));
    t->spec->setText(u"1-30"_s);
    t->pw->setText(u"pw"_s);
    t->keep_pw->setChecked(true);
    // The typed folder counts only while "next to the original" is off, so both have to be set.
    t->out->same->setChecked(false);
    t->out->edit->setText(disk.path);
    run(t);
    // Uses contains() because the message goes on with text of its own; the label is printed if
    // the check fails.
    QVERIFY2(t->status->text().contains(u"Not enough space on the disk"_s), qPrintable(t->status->text()));
    // Hidden entries are listed too, as a temporary file left over from the failed write might
    // have a name starting with a dot.
    QCOMPARE(QDir(disk.path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
}

// The label beside the picker first says that the file is locked, then shows its page count once
// the right password has been entered. Both texts arrive from a background count, hence the
// waiting comparisons.
void TestPdfTabs::password_refreshes_picker()
{
    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    make_pdf(src, 3);
    fixtures::encrypt_in_place(src, "pw");
    auto* t = tab<SplitTab>(2);
    t->picker->set(src);
    QTRY_COMPARE(t->picker->lbl->text(), iso(u"report.pdf"_s) + u"  ·  locked"_s);
    QVERIFY2(t->picker->lbl->toolTip().contains(u"Protected by a password"_s), qPrintable(t->picker->lbl->toolTip()));
    t->pw->setText(u"pw"_s);
    // A line edit sends this signal when the user presses Enter or leaves the field, not after
    // setText(). The test sends it by hand to have the file tried again.
    emit t->pw->editingFinished();
    QTRY_COMPARE(t->picker->lbl->text(), iso(u"report.pdf"_s) + u"  ·  3 pages"_s);
}

// "sub" picks the inner tab of Convert, 0 for images to PDF and 1 for PDF to images; the other
// tabs ignore it. Tabs with a list ask for files, tabs with a picker ask for a PDF.
void TestPdfTabs::start_without_input_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("sub");
    QTest::addColumn<QString>("warning");
    QTest::newRow("merge") << 1 << 0 << u"Add files first."_s;
    QTest::newRow("split") << 2 << 0 << u"Choose a PDF first."_s;
    QTest::newRow("pages") << 3 << 0 << u"Choose a PDF first."_s;
    QTest::newRow("images to PDF") << 4 << 0 << u"Add files first."_s;
    QTest::newRow("PDF to images") << 4 << 1 << u"Choose a PDF first."_s;
    QTest::newRow("compress") << 5 << 0 << u"Choose a PDF first."_s;
}

void TestPdfTabs::start_without_input()
{
    QFETCH(int, index);
    QFETCH(int, sub);
    QFETCH(QString, warning);
    auto* t = tab<Tab>(index);
    // Only the Convert tab passes this checked cast; for the others the pointer is null and the
    // row's "sub" is not used.
    if (auto* convert = qobject_cast<ConvertTab*>(t))
        convert->sub->setCurrentIndex(sub);
    t->start_btn->click();
    // Checked without waiting: the refusal comes within the click itself, before any job is
    // started or the progress bar is shown.
    QCOMPARE(t->status->text(), warning);
    QCOMPARE(t->status->objectName(), u"warn"_s);
    QVERIFY(t->bar->isHidden());
    QCOMPARE(Tab::running_jobs(), 0);
}

void TestPdfTabs::convert_pdf_to_images()
{
    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    make_pdf(src, 4);
    auto* t = tab<ConvertTab>(4);
    t->box->list->add_paths({src + u".png"_s});  // entries of the other sub-tab stay
    QTRY_VERIFY(!t->box->list->walking());
    t->sub->setCurrentIndex(1);
    t->picker->set(src);
    t->spec->setText(u"2-3"_s);
    // At 72 dpi a pixel is a point, so the size of 300 × 400 checked below is the page's own size
    // in points.
    t->dpi->setValue(72);
    run(t);
    QCOMPARE(t->status->text(), u"2 files created\nIn the folder: "_s + tovalin::ltr_path(dir.path() + u"/report_images"_s));
    // The numbers are those of the pages in the source, not a count of the images, and are padded
    // to three digits: pages 2 and 3 give 002 and 003.
    QCOMPARE(files_in(dir.path() + u"/report_images"_s), (QStringList{u"report_002.png"_s, u"report_003.png"_s}));
    QCOMPARE(QImage(dir.path() + u"/report_images/report_002.png"_s).size(), QSize(300, 400));
    QVERIFY(!t->open_btn->isHidden());
}

void TestPdfTabs::convert_images_to_pdf()
{
    QTemporaryDir dir;
    // Two images named against the alphabet and added in that order. Each of them becomes a page.
    for (const char* name : {"b.png", "a.png"}) {
        QImage img(300, 300, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        QVERIFY(img.save(dir.path() + u"/"_s + QLatin1StringView(name)));
    }
    QDir().mkpath(dir.path() + u"/other"_s);
    auto* t = tab<ConvertTab>(4);
    t->box->list->add_paths({dir.path() + u"/b.png"_s, dir.path() + u"/a.png"_s});
    QTRY_VERIFY(!t->box->list->walking());
    // With an empty name the output is images.pdf, next to the images.
    t->name->clear();
    run(t);
    QCOMPARE(t->status->text(), u"1 file created\n"_s + tovalin::ltr_path(dir.path() + u"/images.pdf"_s));
    QCOMPARE(pages_in(dir.path() + u"/images.pdf"_s), 2);
    // The other sub-tab does not show this one's result.
    t->sub->setCurrentIndex(1);
    QCOMPARE(t->status->text(), QString());
    QVERIFY(t->open_btn->isHidden());
}

// An output folder that could not be made is not remembered for later.
void TestPdfTabs::failed_folder_not_remembered()
{
    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    make_pdf(src, 2);
    // A plain file stands where the parent of the output folder would have to be. Creating
    // file/sub then fails whatever the user's rights are, which a write-protected folder would not
    // ensure for root.
    QFile blocker(dir.path() + u"/file"_s);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto* t = tab<CompressTab>(5);
    t->picker->set(src);
    t->level->setCurrentIndex(t->level->findData(u"lossless"_s));
    t->out->same->setChecked(false);
    t->out->edit->setText(dir.path() + u"/file/sub"_s);
    run(t);
    QVERIFY2(t->status->text().startsWith(u"Cannot create the folder "_s), qPrintable(t->status->text()));
    // The key for this tool is still empty: the folder is stored only when it could be used.
    QCOMPARE(settings->text("out_dir_compress"), QString());
}

// Each tool remembers its own output folder: a folder chosen for splits
// is not where the next start puts merged files or photos, and "next to
// each original" chosen again is remembered too.
void TestPdfTabs::each_tool_keeps_its_folder()
{
    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    make_pdf(src, 2);
    const QString folder = dir.path() + u"/splits"_s;
    // A different key from the one the Split tab writes. It holds a value here to show two things:
    // splitting does not change it, and the PDF tabs do not take their folder from it.
    settings->set("out_dir", u"/photos"_s);
    auto* t = tab<SplitTab>(2);
    t->picker->set(src);
    t->out->same->setChecked(false);
    t->out->edit->setText(folder);
    run(t);
    // The run itself stores the folder; nothing else in this test saves the settings of the Split
    // tab.
    QCOMPARE(settings->text("out_dir_split"), folder);
    {
        // The next start.
        MainWindow next(qApp, *settings);
        // A second window made from the same settings stands in for a restart. Its Split tab must
        // come up with the stored folder, while Merge and Pages still write next to the original.
        const auto* split = static_cast<SplitTab*>(next.tabs->widget(2));
        QVERIFY(!split->out->same->isChecked());
        QCOMPARE(split->out->edit->text(), folder);
        QVERIFY(static_cast<MergeTab*>(next.tabs->widget(1))->out->same->isChecked());
        QVERIFY(static_cast<PagesTab*>(next.tabs->widget(3))->out->same->isChecked());
    }
    QCOMPARE(settings->text("out_dir"), u"/photos"_s);
    // Going back to "next to each original" empties the stored folder, so that the following start
    // finds the box ticked again instead of the old path.
    t->out->same->setChecked(true);
    run(t);
    QCOMPARE(settings->text("out_dir_split"), QString());
    MainWindow next(qApp, *settings);
    QVERIFY(static_cast<SplitTab*>(next.tabs->widget(2))->out->same->isChecked());
    // The settings outlive this test, so the value set at its beginning is taken out again.
    settings->set("out_dir", QString());
}

// A warning about what is missing goes once it is given.
void TestPdfTabs::warning_goes_when_mended()
{
    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    make_pdf(src, 2);
    win->show();
    // The window is shown with this tab in front, because positions are settled by the layout only
    // for widgets that are visible.
    win->tabs->setCurrentIndex(5);
    auto* t = tab<CompressTab>(5);
    QApplication::processEvents();
    // The button's height within the tab is taken before the warning appears. It must be the same
    // afterwards, so that the text coming up does not push the button away from under the pointer.
    const int before = t->start_btn->mapTo(t, QPoint()).y();
    QVERIFY(before > 0);
    t->start_btn->click();
    QCOMPARE(t->status->text(), u"Choose a PDF first."_s);
    // Lets the layout react to the new text first; comparing at once would measure the old
    // position.
    QApplication::processEvents();
    QCOMPARE(t->start_btn->mapTo(t, QPoint()).y(), before);
    t->picker->set(src);
    QTRY_COMPARE(t->status->text(), QString());
    win->hide();
    // The same for a tab with a file list, where adding a file takes the place of picking one.
    auto* m = tab<MergeTab>(1);
    m->start_btn->click();
    QCOMPARE(m->status->text(), u"Add files first."_s);
    m->box->list->add_paths({src});
    QTRY_VERIFY(!m->box->list->walking());
    QCOMPARE(m->status->text(), QString());
}

// A document without pages is no error for the conversion: it reports zero files, names no folder,
// and has nothing to open.
void TestPdfTabs::convert_empty_document()
{
    QTemporaryDir dir;
    const QString src = dir.path() + u"/empty.pdf"_s;
    make_empty_pdf(src);
    auto* t = tab<ConvertTab>(4);
    t->sub->setCurrentIndex(1);
    t->picker->set(src);
    run(t);
    QCOMPARE(t->status->text(), u"0 files created"_s);
    QVERIFY(t->open_btn->isHidden());
}

void TestPdfTabs::passwords_hidden()
{
    QCOMPARE(tab<MergeTab>(1)->pw->echoMode(), QLineEdit::Password);
    QCOMPARE(tab<SplitTab>(2)->pw->echoMode(), QLineEdit::Password);
    QCOMPARE(tab<PagesTab>(3)->pw->echoMode(), QLineEdit::Password);
    QCOMPARE(tab<ConvertTab>(4)->pw->echoMode(), QLineEdit::Password);
}

void TestPdfTabs::compress_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<bool>("photo");
    QTest::addColumn<QString>("status");  // its beginning
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("target_kb");  // 0: none

    QTest::newRow("photo, balanced") << u"balanced"_s << true << u"Done: \u2066"_s
                                     << QStringList{u"report.pdf"_s, u"report_compressed.pdf"_s} << 0;
    QTest::newRow("photo, strong") << u"strong"_s << true << u"Done: \u2066"_s
                                   << QStringList{u"report.pdf"_s, u"report_compressed.pdf"_s} << 0;
    // One kilobyte cannot hold the photo. The file is still written as small as the level allows,
    // and the summary adds that the target was missed.
    QTest::newRow("photo, target out of reach") << u"balanced"_s << true << u"Done: \u2066"_s
                                                << QStringList{u"report.pdf"_s, u"report_compressed.pdf"_s} << 1;
    // When there is nothing to gain, no second file is written and the folder keeps just the
    // source.
    QTest::newRow("already compact") << u"lossless"_s << false << u"Already compact (\u2066"_s
                                     << QStringList{u"report.pdf"_s} << 0;
}

void TestPdfTabs::compress()
{
    QFETCH(QString, level);
    QFETCH(bool, photo);
    QFETCH(QString, status);
    QFETCH(QStringList, files);
    QFETCH(int, target_kb);

    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    if (photo) {
        make_photo_pdf(src);
    } else {
        // Written once by the engine itself: nothing left to gain.
        make_pdf(dir.path() + u"/plain.pdf"_s, 20);
        QVERIFY(!core::compress_pdf(core::to_path(dir.path() + u"/plain.pdf"_s), core::to_path(src), u"lossless"_s).out.empty());
        // Removed so that the folder holds only report.pdf, which is what the listings below
        // compare with.
        QFile::remove(dir.path() + u"/plain.pdf"_s);
    }
    const qint64 before = QFileInfo(src).size();
    auto* t = tab<CompressTab>(5);
    // A freshly built tab starts at the balanced level, one of three.
    QCOMPARE(t->level->currentData().toString(), u"balanced"_s);
    QCOMPARE(t->level->count(), 3);
    t->picker->set(src);
    t->level->setCurrentIndex(t->level->findData(level));
    t->target->setValue(target_kb);
    // The unit's data is its size in bytes, so a target of 1 with 1024 means 1024 bytes, shown as
    // 1.0 KB in the summary. A target of 0 stands for none.
    t->target_unit->setCurrentIndex(t->target_unit->findData(1024));
    run(t);
    QVERIFY2(t->status->text().startsWith(status), qPrintable(t->status->text()));
    QCOMPARE(files_in(dir.path()), files);
    // The source is left alone whether or not a smaller file was written.
    QCOMPARE(QFileInfo(src).size(), before);
    // Just the source in the expected list marks the row in which nothing could be saved.
    if (files.size() == 1) {
        QVERIFY(t->open_btn->isHidden());
        // Nothing piles up when it is run again.
        run(t);
        QCOMPARE(files_in(dir.path()), files);
        return;
    }
    // One comparison covers both cases: the remark has to be there in the row with a target and be
    // absent in those without.
    QCOMPARE(t->status->text().contains(u"\nTarget size \u20661.0 KB\u2069 not reached"_s), target_kb > 0);
    const QString written = dir.path() + u"/report_compressed.pdf"_s;
    // The photo is stored far finer than the page needs, so reducing it must bring the file below
    // a quarter of its size. Multiplying the smaller side avoids rounding in a division.
    QVERIFY(QFileInfo(written).size() * 4 < before);
    QVERIFY(t->status->text().contains(u"(saved "_s));
    QVERIFY(t->status->text().endsWith(tovalin::ltr_path(written)));
    QCOMPARE(t->result_dir, dir.path());
    QVERIFY(!t->open_btn->isHidden());
    QCOMPARE(pages_in(written), 1);
}

// The split of a long document, pressed Stop once it has written a few
// files: it ends after the file it is on, and says how many it wrote.
void TestPdfTabs::stop_split()
{
    QTemporaryDir dir;
    const QString src = dir.path() + u"/long.pdf"_s;
    fixtures::make_long_pdf(src, 600);
    auto* t = tab<SplitTab>(2);
    t->picker->set(src);
    // Clicks the button directly instead of calling run(), which would wait until the job is over.
    // The same button serves as Stop while the job runs.
    t->start_btn->click();
    QCOMPARE(t->start_btn->text(), u"Stop"_s);
    // The progress text shows that the job has got under way. With 600 pages to write, it is still
    // far from done when Stop is pressed.
    QTRY_VERIFY(t->status->text().startsWith(u"Working... "_s));
    t->start_btn->click();
    QVERIFY(!t->start_btn->isEnabled());  // asked once
    QTRY_COMPARE_WITH_TIMEOUT(Tab::running_jobs(), 0, 60000);
    QTRY_COMPARE(t->start_btn->text(), u"Start"_s);
    QVERIFY(t->start_btn->isEnabled());

    const QString folder = dir.path() + u"/long_split"_s;
    const QStringList files = files_in(folder);
    // At least one file shows that the completed ones are kept, and fewer than 600 that the job
    // did stop early.
    QVERIFY2(!files.isEmpty() && files.size() < 600, qPrintable(QString::number(files.size())));
    for (const QString& f : files) {
        QVERIFY2(!f.endsWith(u".part"_s), qPrintable(f));
        // Each file left behind must open and hold its one page, so stopping did not cut a file
        // short.
        QCOMPARE(pages_in(folder + u'/' + f), 1);
    }
    // One file written names that file, more name their folder.
    const QString where = files.size() == 1 ? tovalin::ltr_path(folder + u'/' + files.front())
                                            : u"In the folder: "_s + tovalin::ltr_path(folder);
    // The number in the summary has to match what is really in the folder, which varies from run
    // to run.
    QCOMPARE(t->status->text(), u"Stopped: %1 of 600 files written\n"_s.arg(files.size()) + where);
    QVERIFY(!t->open_btn->isHidden());
}

// Stop pressed while the pictures of an album are being reduced: the
// pictures under way finish, nothing is written, and the status says so.
void TestPdfTabs::stop_compress()
{
    QTemporaryDir dir;
    const QString src = dir.path() + u"/album.pdf"_s;
    {
        // Painter and writer live in this block, so the album is finished on disk before the tab
        // picks it.
        QImage photo(1600, 1200, QImage::Format_RGB32);
        QRandomGenerator grain(11);
        QPdfWriter writer(src);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        for (int page = 0; page < 40; ++page) {
            for (int y = 0; y < photo.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
                for (int x = 0; x < photo.width(); ++x) {
                    const int n = int(grain.bounded(60));
                    // The page number goes into the blue channel, so each page gets a picture of
                    // its own instead of one image used forty times. On the last page blue reaches
                    // 40 + 39 × 4 + 59 = 255, the most a byte can hold.
                    line[x] = qRgb(x / 8 + n, y / 6 + n, 40 + page * 4 + n);
                }
            }
            // The painter has already opened the first page, so a new one is started only from the
            // second on; otherwise the album would begin with a blank page.
            if (page > 0)
                writer.newPage();
            // In points, the full width of an A4 page, and the height that keeps the picture's 4:3
            // shape.
            painter.drawImage(QRectF(0, 0, 595, 446), photo);
        }
    }
    auto* t = tab<CompressTab>(5);
    t->picker->set(src);
    t->start_btn->click();
    QTRY_VERIFY(t->status->text().startsWith(u"Working... "_s));
    // The progress text names a page, which shows that the job is working through the document
    // when Stop is pressed.
    QVERIFY2(t->status->text().contains(u" (page "_s), qPrintable(t->status->text()));
    t->start_btn->click();
    QTRY_COMPARE_WITH_TIMEOUT(Tab::running_jobs(), 0, 60000);
    QTRY_COMPARE(t->start_btn->text(), u"Start"_s);
    // Compression has one output for the whole document. Unlike a split, it has nothing to keep
    // when it is stopped halfway.
    QCOMPARE(t->status->text(), u"Stopped: 0 of 1 file written"_s);
    QCOMPARE(files_in(dir.path()), QStringList{u"album.pdf"_s});
}

void TestPdfTabs::strip_picks_data()
{
    // Clicks: a page number, "s" for Shift, "c" for Ctrl.
    QTest::addColumn<QString>("clicks");
    // Both tabs get the same clicks and differ in how they join the runs: the Pages tab uses
    // commas, the Split tab semicolons.
    QTest::addColumn<QString>("list");    // the Pages tab's field
    QTest::addColumn<QString>("groups");  // the Split tab's field
    QTest::newRow("one page") << u"4"_s << u"4"_s << u"4"_s;
    QTest::newRow("shift makes a run") << u"1 3s"_s << u"1-3"_s << u"1-3"_s;
    // A click on 1 starts a run, Shift+click on 3 extends it to 1-3, and Ctrl+click on 7 adds a
    // page without dropping the run.
    QTest::newRow("run and a page") << u"1 3s 7c"_s << u"1-3,7"_s << u"1-3;7"_s;
    QTest::newRow("backwards run") << u"6 4s"_s << u"4-6"_s << u"4-6"_s;
    QTest::newRow("two pages are a run") << u"9 10s"_s << u"9-10"_s << u"9-10"_s;
    // Ctrl+click toggles: with 1 to 3 picked, a click on 2 removes it and splits the run into two
    // single pages.
    QTest::newRow("ctrl takes one out") << u"1 3s 2c"_s << u"1,3"_s << u"1;3"_s;
    // The text follows page order, not click order: 8, 2, 5 and 1 come out as 1-2, 5 and 8, with 1
    // and 2 joined into a run.
    QTest::newRow("out of order") << u"8 2c 5c 1c"_s << u"1-2,5,8"_s << u"1-2;5;8"_s;
    QTest::newRow("plain click starts again") << u"1 5s 7"_s << u"7"_s << u"7"_s;
    QTest::newRow("shift run to the last page") << u"1 4s"_s << u"1-4"_s << u"1-4"_s;
    QTest::newRow("backwards to the first") << u"5 2s"_s << u"2-5"_s << u"2-5"_s;
    QTest::newRow("nothing left") << u"3 3c"_s << u""_s << u""_s;
}

// Picking pages writes their shortest text, which names the same pages back.
void TestPdfTabs::strip_picks()
{
    QFETCH(QString, clicks);
    QFETCH(QString, list);
    QFETCH(QString, groups);
    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    make_pdf(src, 10);
    win->show();
    // In both directions: a right-to-left strip draws page 1 at the right.
    for (const auto direction : {Qt::LeftToRight, Qt::RightToLeft})
    for (const bool split : {false, true}) {
        // The strip must be on show for strip_for() to succeed, so the tab is brought to the front
        // in each pass.
        win->tabs->setCurrentIndex(split ? 2 : 3);
        auto* t = tab<SingleTab>(split ? 2 : 3);
        QLineEdit* field = split ? tab<SplitTab>(2)->spec : tab<PagesTab>(3)->spec;
        PageStrip* strip = strip_for(t, src, 10);
        QVERIFY(strip);
        strip->setLayoutDirection(direction);
        // The four passes share one set of tabs, so the picks left by the pass before have to go
        // first.
        strip->clearSelection();
        std::vector<int> picked;
        for (const QString& click : clicks.split(u' ')) {
            Qt::KeyboardModifiers mods;
            if (click.endsWith(u's'))
                mods = Qt::ShiftModifier;
            if (click.endsWith(u'c'))
                mods = Qt::ControlModifier;
            // With a modifier the last character is its letter and is cut off before the number is
            // read: "3s" gives page 3 with Shift, and "7" stays as it is.
            click_page(strip, QStringView(click).left(mods ? click.size() - 1 : click.size()).toInt(), mods);
        }
        picked = strip->selected_pages();
        QVERIFY2(field->text() == (split ? groups : list),
                 qPrintable(field->text() + (direction == Qt::RightToLeft ? u" (right to left)"_s : u""_s)));
        QVERIFY(!field->property("invalid").toBool());
        // The text read back names the same pages.
        const auto back = PageStrip::pages_of(field->text(), 10, split);
        // A text that cannot be read would give no result at all. An empty text is fine and gives
        // an empty list, as the row with nothing left shows.
        QVERIFY(back);
        std::vector<int> sorted = *back;
        // The list read back may follow the order of the text, while the strip's selection is in
        // page order; sorting makes the two comparable.
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted, picked);
    }
    win->hide();
}

void TestPdfTabs::strip_reads_field_data()
{
    QTest::addColumn<bool>("split");
    QTest::addColumn<QString>("text");
    // The pages are given in ascending order without repeats, which is how the selection comes
    // back whatever order was typed: "7,2-3,2" selects 2, 3 and 7.
    QTest::addColumn<QList<int>>("pages");  // 1-based; none for an invalid text
    QTest::addColumn<QString>("shortest");  // what picking those pages writes
    const QList<int> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    QTest::newRow("empty") << false << u""_s << QList<int>{} << u""_s;
    QTest::newRow("one page") << false << u"7"_s << QList<int>{7} << u"7"_s;
    QTest::newRow("runs") << false << u"1-3,7"_s << QList<int>{1, 2, 3, 7} << u"1-3,7"_s;
    QTest::newRow("out of order, repeated") << false << u"7,2-3,2"_s << QList<int>{2, 3, 7} << u"2-3,7"_s;
    // A range without an end runs to the last page, 10 here, and is written out in full once the
    // pages are picked by hand.
    QTest::newRow("open end") << false << u"8-"_s << QList<int>{8, 9, 10} << u"8-10"_s;
    QTest::newRow("all") << false << u"all"_s << all << u"1-10"_s;
    QTest::newRow("all in arabic") << false << u"الكل"_s << all << u"1-10"_s;
    // Arabic digits and the Arabic comma are read like their Latin counterparts; text written by
    // the strip uses Latin ones.
    QTest::newRow("arabic digits and comma") << false << u"١-٢،٥"_s << QList<int>{1, 2, 5} << u"1-2,5"_s;
    // A range that passes the last page is refused entirely and not shortened to 5-10.
    QTest::newRow("beyond the end") << false << u"5-11"_s << QList<int>{} << u""_s;
    QTest::newRow("not a number") << false << u"1,a"_s << QList<int>{} << u""_s;
    QTest::newRow("split groups") << true << u"1-2;5"_s << QList<int>{1, 2, 5} << u"1-2;5"_s;
    QTest::newRow("split groups, commas") << true << u"4,1-2"_s << QList<int>{1, 2, 4} << u"1-2;4"_s;
    // One bad group makes the whole text invalid: the pages of the good group 1-2 are not selected
    // either.
    QTest::newRow("split, backwards group") << true << u"1-2;6-3"_s << QList<int>{} << u""_s;
}

// Typing in the page-range field selects the pages it names; text that names
// none marks the field, in the error colour, with the reason.
void TestPdfTabs::strip_reads_field()
{
    QFETCH(bool, split);
    QFETCH(QString, text);
    QFETCH(QList<int>, pages);
    QFETCH(QString, shortest);
    // An empty page list has two meanings in the rows. With an empty text nothing is selected and
    // the field is fine; with any other text it is an error.
    const bool invalid = pages.isEmpty() && !text.isEmpty();
    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    make_pdf(src, 10);
    win->show();
    win->tabs->setCurrentIndex(split ? 2 : 3);
    auto* t = tab<SingleTab>(split ? 2 : 3);
    QLineEdit* field = split ? tab<SplitTab>(2)->spec : tab<PagesTab>(3)->spec;
    PageStrip* strip = strip_for(t, src, 10);
    QVERIFY(strip);
    // The field starts with a page picked in the strip, so that emptying it shows the selection
    // following the text.
    click_page(strip, 4);
    QCOMPARE(field->text(), u"4"_s);
    field->setFocus();
    field->selectAll();
    // Real key events are used instead of setText(), because a line edit reports textEdited only
    // for changes made by the user.
    QTest::keyClick(field, Qt::Key_Backspace);
    QVERIFY(strip->selected_pages().empty());
    type(field, text);
    QCOMPARE(field->text(), text);
    QCOMPARE(field->property("invalid").toBool(), invalid);
    if (invalid) {
        QVERIFY2(field->toolTip().startsWith(u"Invalid page range: "_s), qPrintable(field->toolTip()));
        // The mark is a property of the field, and the colour comes from a style sheet rule that
        // selects on it. If the rule's name changed alone, the property would still be set but
        // nothing would be seen.
        const QString sheet = qApp->styleSheet();
        QVERIFY(sheet.contains(u"QLineEdit[invalid=\"true\"]"_s));
        // Mended, the mark goes.
        field->selectAll();
        type(field, u"2"_s);
        QVERIFY(!field->property("invalid").toBool());
        QVERIFY(field->toolTip().isEmpty());
        // Selected pages count from 0, so typing 2 gives the index 1.
        QCOMPARE(strip->selected_pages(), std::vector<int>{1});
        win->hide();
        return;
    }
    std::vector<int> expected;
    for (int p : pages)
        expected.push_back(p - 1);
    QCOMPARE(strip->selected_pages(), expected);
    // The pages picked again by hand give the shortest text.
    strip->clearSelection();
    // Ctrl+click adds each page to the selection, so the pages of a run are joined by the strip
    // itself: 8, 9 and 10 are written as 8-10.
    for (int p : pages)
        click_page(strip, p, Qt::ControlModifier);
    QCOMPARE(field->text(), shortest);
    win->hide();
}

// The strip is in the Tab order, arrows move, Shift+arrows pick; each
// thumbnail is announced as its page; right to left, page 1 is on the right.
void TestPdfTabs::strip_keyboard_and_names()
{
    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    make_pdf(src, 10);
    QPDF pdf;  // page 3 turned a quarter
    pdf.processFile(src.toUtf8().constData());
    QPDFObjectHandle third_page = pdf.getAllPages()[2];
    third_page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    // Saved under a new name, since qpdf still reads objects from the source while it writes.
    const QByteArray turned = (dir.path() + u"/turned.pdf"_s).toUtf8();
    QPDFWriter w(pdf, turned.constData());
    w.write();

    win->show();
    win->activateWindow();
    // Keyboard focus is given only within an active window, so the focus checks below depend on
    // this wait.
    QVERIFY(QTest::qWaitForWindowActive(win.get()));
    win->tabs->setCurrentIndex(3);
    auto* t = tab<PagesTab>(3);
    PageStrip* strip = strip_for(t, QString::fromUtf8(turned), 10);
    QVERIFY(strip);
    QApplication::setActiveWindow(win.get());
    t->picker->btn->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), t->picker->btn);
    QTest::keyClick(t->picker->btn, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), strip);
    // Home goes to page 1 and Right to page 2, which starts the selection there. Two steps with
    // Shift extend it to 2-4.
    QTest::keyClick(strip, Qt::Key_Home);
    QTest::keyClick(strip, Qt::Key_Right);
    QTest::keyClick(strip, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(strip, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(t->spec->text(), u"2-4"_s);
    // With Ctrl the arrows move the current page without changing the selection: from 4 to 5 and
    // on to 6, which Ctrl+Space then adds.
    QTest::keyClick(strip, Qt::Key_Right, Qt::ControlModifier);
    QTest::keyClick(strip, Qt::Key_Right, Qt::ControlModifier);
    QTest::keyClick(strip, Qt::Key_Space, Qt::ControlModifier);
    QCOMPARE(t->spec->text(), u"2-4,6"_s);
    // Rotating, the picked pages show where they would end.
    t->op->setCurrentIndex(t->op->findData(u"rotate"_s));
    t->angle->setCurrentIndex(t->angle->findData(90));
    // Labels take an index from 0. Page 3 already has a rotation of 90°, so another 90° ends at
    // 180°, while page 2 goes from 0° to 90°. Page 7 is not picked and shows its number alone.
    QCOMPARE(strip->label(2), u"3 · 90° → 180°"_s);
    QCOMPARE(strip->label(1), u"2 · 0° → 90°"_s);
    QCOMPARE(strip->label(6), u"7"_s);
    // Away from rotating, the preview of the result goes, but the rotation page 3 has in the file
    // is still shown.
    t->op->setCurrentIndex(t->op->findData(u"extract"_s));
    QCOMPARE(strip->label(2), u"3 · 90°"_s);

    const QModelIndex third = strip->model()->index(2, 0);
    QCOMPARE(third.data(Qt::DisplayRole).toString(), u"3 · 90°"_s);
    QCOMPARE(strip->model()->index(6, 0).data(Qt::DisplayRole).toString(), u"7"_s);
    // Asks for what a screen reader would be told. The visible text of page 7 is just "7", while
    // its accessible name says that it is a page.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(strip);
    QVERIFY(list);
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i)
        names << list->child(i)->text(QAccessible::Name);
    QVERIFY2(names.contains(u"Page 7"_s), qPrintable(names.join(u", "_s)));
    // Rendered turned: page 3 lies on its side.
    QTRY_VERIFY(strip->has_thumbnail(2));
    const QImage image = third.data(Qt::DecorationRole).value<QImage>();
    // The pages are upright, so an image wider than tall can only come from the rotation being
    // applied.
    QVERIFY(image.width() > image.height());

    strip->setLayoutDirection(Qt::RightToLeft);
    QVERIFY(strip->visualRect(strip->model()->index(0, 0)).x() >
            strip->visualRect(strip->model()->index(1, 0)).x());
    // Right to left, the arrows follow the pages as drawn: Left is the next
    // page, Right the one before.
    QTest::keyClick(strip, Qt::Key_Home);
    QTest::keyClick(strip, Qt::Key_Left);
    QTest::keyClick(strip, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(strip, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(t->spec->text(), u"2-4"_s);
    // Turning back with Shift shortens the run from its moving end: page 2 stays the anchor and 4
    // drops out.
    QTest::keyClick(strip, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(t->spec->text(), u"2-3"_s);
    // Without Shift the selection starts again at page 2, and the next step with Shift carries it
    // back to page 1. Runs that grow towards lower numbers are still written in ascending order.
    QTest::keyClick(strip, Qt::Key_Right);
    QTest::keyClick(strip, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(t->spec->text(), u"1-2"_s);
    win->hide();
}

// A locked PDF shows no strip until its password is typed; then its pages
// render.
void TestPdfTabs::strip_locked_pdf()
{
    QTemporaryDir dir;
    const QString src = dir.path() + u"/locked.pdf"_s;
    make_pdf(src, 3);
    fixtures::encrypt_in_place(src, "pw");
    win->show();
    win->tabs->setCurrentIndex(2);
    auto* t = tab<SplitTab>(2);
    t->picker->set(src);
    QTRY_COMPARE(t->picker->lbl->text(), iso(u"locked.pdf"_s) + u"  ·  locked"_s);
    // Something that must not happen cannot be waited for, so the strip is given a short fixed
    // time in which it might wrongly appear.
    QTest::qWait(200);
    QVERIFY(!t->strip->isVisible());
    QCOMPARE(t->strip->pages(), 0);
    t->pw->setText(u"pw"_s);
    // The signal has the password tried, and the strip then fills without the file being picked
    // again.
    emit t->pw->editingFinished();
    QTRY_COMPARE(t->strip->pages(), 3);
    QVERIFY(t->strip->isVisible());
    for (int page = 0; page < 3; ++page)
        QTRY_VERIFY(t->strip->has_thumbnail(page));
    const QImage first = t->strip->model()->index(0, 0).data(Qt::DecorationRole).value<QImage>();
    QVERIFY(!first.isNull());
    // Thumbnails are held in device pixels, so the limit is the nominal width times the screen's
    // scale: on a screen with a ratio of 2 the image may be twice as wide.
    QVERIFY(first.width() <= qRound(PageStrip::THUMB.width() * t->strip->devicePixelRatioF()));
    // A wrong password hides it again.
    t->pw->setText(u"wrong"_s);
    emit t->pw->editingFinished();
    QTRY_VERIFY(!t->strip->isVisible());
    win->hide();
}

// Each PDF's page count shows beside its name; dragging a file to the end
// moves it there, and the merge follows the order shown.
void TestPdfTabs::signed_sources_data()
{
    QTest::addColumn<int>("tool");  // the tab's place in the window
    QTest::newRow("merge") << 1;
    QTest::newRow("split") << 2;
    QTest::newRow("pages") << 3;
    QTest::newRow("compress") << 5;
    QTest::newRow("stamp") << 7;
}

// A signed file's signature does not survive a page operation, a
// compression or a stamp: the Merge list marks the file before anything is
// done, and each summary says that the signature no longer applies, of the
// signed file only.
void TestPdfTabs::signed_sources()
{
    QFETCH(int, tool);
    QTemporaryDir dir;
    const QString plain = dir.path() + u"/a.pdf"_s;
    const QString signed_pdf = dir.path() + u"/signed.pdf"_s;
    make_pdf(plain, 2);
    fixtures::make_signed_pdf(signed_pdf);
    // Held as the common base type, so that the job and its summary are checked in the same way
    // for each tool.
    Tab* t = nullptr;
    if (tool == 1) {
        auto* merge = tab<MergeTab>(1);
        FileList* list = merge->box->list;
        list->add_paths({plain, signed_pdf});
        // The page count and the signature mark are found in the background, hence the wait. The
        // unsigned file beside it must show its count alone.
        QTRY_COMPARE(file_row_text(list->model()->index(1, 0)), iso(u"signed.pdf"_s) + u"  ·  3 pages  ·  signed"_s);
        QCOMPARE(file_row_text(list->model()->index(0, 0)), iso(u"a.pdf"_s) + u"  ·  2 pages"_s);
        QVERIFY(list->item(1)->toolTip().contains(u"Digitally signed"_s));
        t = merge;
    } else {
        // A checked cast, since the index comes from the data row and could name a tab that does
        // not work on a single PDF.
        auto* single = qobject_cast<SingleTab*>(win->tabs->widget(tool));
        QVERIFY(single);
        single->picker->set(signed_pdf);
        t = single;
    }
    run(t);
    // The lost signature is a remark on a job that succeeded, so the label must not be in its
    // warning state.
    QCOMPARE(t->status->objectName(), QString());
    const QStringList lines = t->status->text().split(u'\n');
    QCOMPARE(lines.last(), u"The signature of "_s + iso(u"signed.pdf"_s) + u" no longer applies to the new file."_s);
    // Exactly one line mentions a signature. In the merge this shows that the unsigned a.pdf gets
    // no such remark.
    QCOMPARE(lines.filter(u"signature"_s).size(), 1);
}

void TestPdfTabs::merge_counts_and_drag()
{
    QTemporaryDir dir;
    const QString a = dir.path() + u"/a.pdf"_s;
    const QString b = dir.path() + u"/b.pdf"_s;
    const QString c = dir.path() + u"/c.pdf"_s;
    // Each source has its own page width as well as its own page count, so the widths in the
    // merged file tell which source each page came from.
    make_pdf(a, 1, 200);
    make_pdf(b, 2, 300);
    make_pdf(c, 3, 400);
    fixtures::encrypt_in_place(c, "pw");
    win->show();
    win->tabs->setCurrentIndex(1);
    auto* t = tab<MergeTab>(1);
    FileList* list = t->box->list;
    list->add_paths({a, b, c});
    const auto counts = [list] {
        QList<int> out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->data(FileList::PAGES_ROLE).toInt();
        return out;
    };
    // The locked c.pdf stands at -1 until the password is entered; the two open files have their
    // counts already.
    QTRY_COMPARE(counts(), (QList<int>{1, 2, -1}));
    t->pw->setText(u"pw"_s);
    emit t->pw->editingFinished();
    QTRY_COMPARE(counts(), (QList<int>{1, 2, 3}));
    QCOMPARE(file_row_text(list->model()->index(1, 0)), iso(u"b.pdf"_s) + u"  ·  2 pages"_s);

    // Drag a.pdf onto the lower half of the last row.
    list->clearSelection();
    list->item(0)->setSelected(true);
    // The model hands the data over to its caller. The drag events merely point to it, so it has
    // to live until the drop has been handled.
    std::unique_ptr<QMimeData> data(list->model()->mimeData({list->model()->index(0, 0)}));
    const QRect last = list->visualItemRect(list->item(2));
    // Two pixels above the bottom edge of the last row, so the drop means "after this row" rather
    // than on it or before it.
    const QPointF at(last.center().x(), last.bottom() - 2);
    // Enter, move and drop are sent in the order of a real drag, since a view uses the earlier
    // events to decide whether and where it takes the drop.
    QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    QDragMoveEvent move(at.toPoint(), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(t->box->paths(), (QStringList{b, c, a}));
    QCOMPARE(list->count(), 3);
    // The counts travel with their rows, so they are now in the order b, c, a. The dropped file
    // stays selected, which the move below depends on.
    QCOMPARE(counts(), (QList<int>{2, 3, 1}));
    QVERIFY(list->item(2)->isSelected());
    // Up moves it back one.
    t->box->_move(-1);
    QCOMPARE(t->box->paths(), (QStringList{b, a, c}));

    run(t);
    // The order shown is b, a, c: two pages of 300 points, one of 200 and three of 400.
    QCOMPARE(widths_in(dir.path() + u"/merged.pdf"_s), (QList<int>{300, 300, 200, 400, 400, 400}));
    win->hide();
}

void TestPdfTabs::close_during_job_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("stop and close") << true;
    QTest::newRow("keep working") << false;
}

// Closing the window while a split runs asks first; stopping closes the
// window once the job has ended after its current file, with no temporary
// file left; keeping on lets the job finish.
void TestPdfTabs::close_during_job()
{
    QFETCH(bool, stop);
    QTemporaryDir dir;
    const QString src = dir.path() + u"/long.pdf"_s;
    fixtures::make_long_pdf(src, 600);
    // Otherwise closing the only window on show would ask the application to quit while there are
    // tests still to run.
    QApplication::setQuitOnLastWindowClosed(false);
    win->show();
    auto* t = tab<SplitTab>(2);
    t->picker->set(src);
    t->start_btn->click();
    QTRY_VERIFY(t->status->text().startsWith(u"Working... "_s));

    QString question;
    // Set up before close(), which does not return until the question has been answered. That is
    // also why the question can be compared right after it.
    fixtures::answer_next_box(this, stop ? u"Stop and close"_s : u"Keep working"_s, &question);
    win->close();
    QCOMPARE(question, u"A job is still running. Stop it and close? The files already completed stay."_s);
    QTRY_COMPARE_WITH_TIMEOUT(Tab::running_jobs(), 0, 60000);
    // One condition for both rows: the window ends up hidden if stopping was chosen and stays on
    // show if not. It closes after the job has ended, hence the wait.
    QTRY_VERIFY(win->isHidden() == stop);
    QVERIFY(win->isVisible() != stop);

    const QStringList files = files_in(dir.path() + u"/long_split"_s);
    // Temporary files are recognised by the start of their names. None may be left, whether the
    // job was stopped or ran to its end.
    for (const QString& f : files)
        QVERIFY2(!f.startsWith(u".tovalin-"_s), qPrintable(f));
    // The stopped job must have ended early, while the one allowed to go on has to write a file
    // for each of the 600 pages.
    if (stop)
        QVERIFY2(files.size() < 600, qPrintable(QString::number(files.size())));
    else
        QCOMPARE(files.size(), 600);
    win->hide();
}

// The source has 3 pages. "2-" runs from page 2 to the last, an empty range means every page, and
// page 7 does not exist, so that row expects no file. The status is compared by its beginning.
void TestPdfTabs::stamp_data()
{
    QTest::addColumn<bool>("numbers");
    QTest::addColumn<QString>("pages");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("status");
    QTest::newRow("numbers past the cover") << true << u"2-"_s << u"report_numbered.pdf"_s << u"1 file created"_s;
    QTest::newRow("a text stamp on every page") << false << u""_s << u"report_stamped.pdf"_s << u"1 file created"_s;
    QTest::newRow("a page that is not there") << true << u"7"_s << QString() << u"Invalid page range: "_s;
}

void TestPdfTabs::stamp()
{
    QFETCH(bool, numbers);
    QFETCH(QString, pages);
    QFETCH(QString, written);
    QFETCH(QString, status);
    QTemporaryDir dir;
    const QString src = dir.path() + u"/report.pdf"_s;
    make_pdf(src, 3);
    // Taken before the tab sees the file, to show at the end that neither the preview nor the
    // stamping changed the source.
    const QByteArray before = fixtures::digest(core::to_path(src));
    auto* t = tab<StampTab>(7);
    QCOMPARE(win->tabs->tabText(7), u"Stamp"_s);
    // The kind is stored with each entry as an integer, so the enum value has to be converted for
    // the search to find it.
    t->kind->setCurrentIndex(t->kind->findData(int(numbers ? core::StampOptions::Kind::numbers : core::StampOptions::Kind::text)));
    t->spec->setText(pages);
    t->picker->set(src);
    QTRY_COMPARE(t->picker->pages, 3);
    // The form says what the engine is asked.
    const core::StampOptions o = t->options();
    QCOMPARE(o.kind == core::StampOptions::Kind::numbers, numbers);
    QCOMPARE(o.pages, pages);
    QCOMPARE(o.format, u"Page {n} of {total}"_s);
    if (!numbers) {
        // A stamp starts as a light watermark across the page.
        QCOMPARE(o.position, core::StampPosition::middle);
        QCOMPARE(o.rotation, 45.0);
        QCOMPARE(o.opacity, 0.3);
        QCOMPARE(o.text, u"Copy"_s);
    }
    // The first stamped page is shown before anything is written.
    if (written.isEmpty()) {
        // A range that cannot be used is reported in the preview's place, with the same wording as
        // the status after Start.
        QTRY_VERIFY_WITH_TIMEOUT(!t->previewing() && t->preview->text().startsWith(status), 20000);
    } else {
        // Both conditions are needed: no preview is still being made, and the one finished has
        // produced a picture.
        QTRY_VERIFY_WITH_TIMEOUT(!t->previewing() && !t->preview->pixmap().isNull(), 20000);
        QCOMPARE(files_in(dir.path()), QStringList{u"report.pdf"_s});
        // It can be looked at large, to check small numbers.
        t->enlarge_btn->click();
        QVERIFY(t->enlarged);
        auto* large = t->enlarged->findChild<QLabel*>(u"enlarged"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!large->pixmap().isNull(), 20000);
        // The large view should be about twice as high as the preview, with a tenth allowed for
        // rounding and fitting: a preview 200 pixels high needs at least 2 × 200 × 9 / 10 = 360.
        QVERIFY2(large->pixmap().height() >= 2 * t->preview->pixmap().height() * 9 / 10,
                 qPrintable(u"%1 against %2"_s.arg(large->pixmap().height()).arg(t->preview->pixmap().height())));
        t->enlarged->close();
        // The tab's pointer to the large view goes back to null after closing, so the next click
        // can open a new one.
        QTRY_VERIFY(!t->enlarged);
        // Looking at the stamp, small or large, must not write into the folder; only Start does.
        QCOMPARE(files_in(dir.path()), QStringList{u"report.pdf"_s});
    }
    run(t);
    QVERIFY2(t->status->text().startsWith(status), qPrintable(t->status->text()));
    QCOMPARE(files_in(dir.path()), written.isEmpty() ? QStringList{u"report.pdf"_s} : (QStringList{u"report.pdf"_s, written}));
    QCOMPARE(fixtures::digest(core::to_path(src)), before);
    // Stamping keeps all 3 pages, including those outside the chosen range.
    if (!written.isEmpty())
        QCOMPARE(pages_in(dir.path() + u'/' + written), 3);
}

// Supplies main() with the QApplication that initTestCase() hands to the window. The class is
// declared in a source file, so the moc output has to be included here for its slots to be known.
QTEST_MAIN(TestPdfTabs)
#include "tst_pdf_tabs.moc"
