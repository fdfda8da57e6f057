/*
 * Checks the interface code with Qt Test: the wording of sizes, summaries and errors, the life of
 * a background job in a tab, the workers beneath it, and the order in which mixed Arabic and Latin
 * text is drawn. Many tests drive one shared main window as a user would: they fill a list, press
 * Start, wait for the job count to fall to zero, then read the status text, the buttons and the
 * files written. Because that window lives through the whole run, a test that changes a field or
 * the language has to put it back or clear it, or the next one inherits it. Background work is
 * held at known points with atomic flags, so that states in between can be checked without racing
 * the worker. The layout tests read glyph positions, since the order of characters in a string
 * says nothing about their order on screen.
 */
#include "failures.h"
#include "fixtures.h"
#include "naming.h"
#include "core/image/images.h"
#include "core/problem.h"
#include "i18n.h"
#include "report.h"
#include "settings.h"
#include "ui/images_tab.h"
#include "ui/main_window.h"
#include "ui/tab.h"
#include "ui/widgets.h"
#include "ui/worker.h"

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QGlyphRun>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <condition_variable>
#include <thread>

using namespace Qt::StringLiterals;
using namespace tovalin;
using namespace tovalin::ui;
namespace fs = std::filesystem;

namespace {

using fixtures::iso;

// A photo-like image: noise, so that encoders have real work to do.
void make_image(const QString& path, int w, int h, const char* format = nullptr)
{
    // RGB32 has four bytes per pixel, so a scan line can be written as an array of QRgb. The top
    // byte is not used for colour in this format and is set to 0xFF, while the other three stay
    // random.
    QImage img(w, h, QImage::Format_RGB32);
    auto* rng = QRandomGenerator::global();
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = rng->generate() | 0xFF000000u;
    }
    // With no format given, Qt picks the encoder from the file name's suffix. A failure here is
    // recorded, but it returns from this helper and not from the test that called it.
    QVERIFY(img.save(path, format));
}

// Fills in just the sizes and the destination. Whoever needs the source name or the kept and over
// marks sets them on the result afterwards, as summary() does.
core::ImageResult result_of(qint64 before, qint64 after, const QString& dst = u"/out/x.jpg"_s)
{
    core::ImageResult r;
    r.before = before;
    r.after = after;
    r.dst = core::to_path(dst);
    return r;
}

// A tab whose job result names its result folder directly.
class FolderTab : public Tab
{
public:
    using Tab::Tab;
    // The job has to return a QString: any other type in the std::any makes the cast throw. The
    // returned text becomes the status line, and result_dir is what the Open button depends on.
    QString on_result(const std::any& result) override
    {
        result_dir = std::any_cast<QString>(result);
        return u"finished"_s;
    }
};

// An object that starts background work, as a widget does.
struct Owner : QObject
{
    // The tether is a member, so it dies with its owner. Destroying an Owner is thus how a test
    // plays a widget closed while its work is still running.
    explicit Owner(std::function<void()> wake = {}) : tether(this, std::move(wake)) {}
    Tether tether;
};

// The count is static, shared by all tabs, so this waits for any job in the program and not for
// one tab's. Events are handled while it polls, for at most 60 seconds, and once more at the end
// for what the last job queued. Callers still poll the Start button, because the tab's own return
// to rest is a separate step from the count.
void wait_for_jobs()
{
    QTRY_COMPARE_WITH_TIMEOUT(Tab::running_jobs(), 0, 60000);
    QCoreApplication::processEvents();
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and the order matters:
// start_with_empty_list needs the window's list still untouched. A slot ending in _data supplies
// the rows for the slot of the same name, initTestCase runs once, and init runs before each row.
class TestTab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void fmt_size_data();
    void fmt_size();
    void fmt_size_speaks_the_language();
    void summary_data();
    void summary();
    void explain_data();
    void explain();
    void job_states();
    void open_button_data();
    void open_button();
    void start_with_empty_list();
    void full_run();
    void quality_reaches_encoder();
    void same_name_from_two_workers();
    void folders_kept_in_output_data();
    void folders_kept_in_output();
    void images_form_fits_data();
    void images_form_fits();
    void language_change_during_job();
    void walk_leaves_out_results_data();
    void walk_leaves_out_results();
    void start_waits_for_walk();
    void reports_after_owner_data();
    void reports_after_owner();
    void finish_data();
    void finish();
    void isolation_data();
    void isolation();
    void path_keeps_folder_order_data();
    void path_keeps_folder_order();
    void isolated_value_keeps_its_order_data();
    void isolated_value_keeps_its_order();

private:
    // Looked up afresh at each call, because a language change replaces the tabs and a pointer
    // kept from before would dangle. The cast is unchecked and relies on the Images tab being the
    // first one.
    ImagesTab* images_tab() { return static_cast<ImagesTab*>(win->tabs->widget(0)); }

    // Members are destroyed in reverse order: the window goes first, then the settings it was
    // built on, and last the temporary folder the settings were opened in.
    QTemporaryDir base;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<MainWindow> win;
};

void TestTab::initTestCase()
{
    core::init_images("tst_tab");
    settings = std::make_unique<Settings>(fs::path(base.path().toStdU16String()));
    // The language is set both in the settings and for the running program before the window is
    // built, because the tests compare the window's labels with English words.
    settings->set("language", u"en"_s);
    set_lang("en");
    win = std::make_unique<MainWindow>(qApp, *settings);
    win->apply_look();
}

// Tests such as explain() and images_form_fits() leave another language in use; this brings
// English back for the next row. It does not touch the window's language box, so a test that
// changes that must restore it itself.
void TestTab::init()
{
    set_lang("en");
}

void TestTab::fmt_size_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << u"0 B"_s;
    QTest::newRow("bytes") << qint64(512) << u"512 B"_s;
    QTest::newRow("one KB") << qint64(1024) << u"1.0 KB"_s;
    QTest::newRow("one and a half") << qint64(1536) << u"1.5 KB"_s;
    // 1280 / 1024 is exactly 1.25, a true tie, which rounds to the even digit: 1.2 and not 1.3.
    QTest::newRow("tie to even") << qint64(1280) << u"1.2 KB"_s;
    // The unit is chosen before rounding: 1048575 is below 1024 * 1024, so it stays in KB, and
    // 1023.999 then rounds up to 1024.0.
    QTest::newRow("just under a MB") << qint64(1048575) << u"1024.0 KB"_s;
    QTest::newRow("MB") << qint64(5) * 1024 * 1024 << u"5.0 MB"_s;
    // GB is the largest unit, so 3 * 1024 GB is written as 3072.0 GB. The first factor is a qint64
    // so that the product is computed in 64 bits; it would overflow an int.
    QTest::newRow("GB stays GB") << qint64(3) * 1024 * 1024 * 1024 * 1024 << u"3072.0 GB"_s;
}

void TestTab::fmt_size()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(tovalin::fmt_size(bytes), text);
}

// Sizes in summaries use the language's units, as the fields do.
void TestTab::fmt_size_speaks_the_language()
{
    // Runs on every way out, including the early return of a failed QCOMPARE.
    const auto restore = qScopeGuard([] { set_lang("en"); });
    set_lang("fr");
    QCOMPARE(tovalin::fmt_size(1536), u"1.5 Ko"_s);
    QCOMPARE(tovalin::fmt_size(5 * 1024 * 1024), u"5.0 Mo"_s);
    QCOMPARE(tovalin::fmt_size(12), u"12 o"_s);
    set_lang("ar");
    QCOMPARE(tovalin::fmt_size(1536), u"1.5 ك.ب"_s);
    // 3 << 30 is 3221225472, too large for a 32-bit int, hence the qint64.
    QCOMPARE(tovalin::fmt_size(qint64(3) << 30), u"3.0 ج.ب"_s);
    // In a summary an Arabic size reads right to left, its number first.
    ImagesOutcome outcome;
    outcome.ok.push_back(result_of(3072, 1536));
    // U+2067 opens a right-to-left isolate and U+2069 closes it. The size looked for is the one
    // after conversion, 1536 bytes, or 1.5 in the Arabic unit for KB.
    QVERIFY2(images_summary(outcome, true).contains(u"\u2067" "1.5 ك.ب" "\u2069"_s), qPrintable(images_summary(outcome, true)));
}

void TestTab::summary_data()
{
    QTest::addColumn<QList<qint64>>("sizes");  // before, after, before, after, ...
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("marks");  // per result: "k" kept as it was, "o" over the size limit, "-" neither;
                                         // "n" first: the batch keeps originals smaller than their results
    QTest::addColumn<QString>("text");
    const qint64 MB = 1024 * 1024;
    // 3 * 300 KB is 900 KB out of 3072 KB, so 29.3% is left and 70.7% saved, shown as 71%.
    QTest::newRow("three shrunk") << QList<qint64>{MB, 300 * 1024, MB, 300 * 1024, MB, 300 * 1024} << 0 << QString()
                                  << u"Done: 3 images, "_s + iso(u"3.0 MB"_s) + u" → "_s + iso(u"900.0 KB"_s) + u" (saved 71%)"_s;
    // 1000 bytes is under 1024 and stays in B, while 1500 / 1024 = 1.46 is shown as 1.5 KB. The
    // percentage comes from the bytes, 500 / 1000, and not from the rounded texts.
    QTest::newRow("grew says by how much") << QList<qint64>{1000, 1500} << 0 << QString()
                                           << u"Done: 1 image, "_s + iso(u"1000 B"_s) + u" → "_s + iso(u"1.5 KB"_s) + u" (grew by 50%)"_s;
    // The heading gives the full count, 7, though the list below it stops at five names. With no
    // results the total before is 0, and the share saved is given as 0% rather than divided out.
    QTest::newRow("seven failures, five shown")
        << QList<qint64>{} << 7 << QString()
        << u"Done: 0 images, "_s + iso(u"0 B"_s) + u" → "_s + iso(u"0 B"_s) + u" (saved 0%)\n7 files failed:\n"_s +
               iso(u"f1.jpg: bad"_s) + u"\n"_s + iso(u"f2.jpg: bad"_s) + u"\n"_s + iso(u"f3.jpg: bad"_s) + u"\n"_s +
               iso(u"f4.jpg: bad"_s) + u"\n"_s + iso(u"f5.jpg: bad"_s);
    // The totals are 1051858 and 528394 bytes, so the batch as a whole saved 49.8%, shown as 50%.
    // One file in it still grew, from 3282 to 4106 bytes, and that one is named although it is not
    // marked as kept.
    QTest::newRow("grew in a new format, named") << QList<qint64>{3282, 4106, MB, MB / 2} << 0 << u"n--"_s
        << u"Done: 2 images, "_s + iso(u"1.0 MB"_s) + u" → "_s + iso(u"516.0 KB"_s) + u" (saved 50%)\n"_s +
               u"1 file is larger than its original, which could not be kept as it was because the format changed:\n"_s +
               iso(u"p1.jpg"_s);
    // Before: 1 + 1 + 1 + 2 = 5 MB. After: 512 KB + 512 KB + 400 KB + 1 MB = 2.39 MB, so 52% is
    // saved. One of the four is marked kept, which leaves 3 converted, and the third and fourth
    // are over the limit. The row also fixes the order of the parts: kept, over the limit, failed.
    QTest::newRow("kept and over the limit, before the failures")
        << QList<qint64>{MB, MB / 2, MB, MB / 2, MB, 400 * 1024, 2 * MB, MB} << 1 << u"k-oo"_s
        << u"Done: 4 images, "_s + iso(u"5.0 MB"_s) + u" → "_s + iso(u"2.4 MB"_s) + u" (saved 52%)\n"_s +
               u"3 converted; 1 file kept as it was (converting would not have saved enough).\n"_s +
               u"2 files could not be brought under "_s + iso(u"300.0 KB"_s) + u":\n"_s + iso(u"p3.jpg"_s) +
               u"\n"_s + iso(u"p4.jpg"_s) + u"\n1 file failed:\n"_s + iso(u"f1.jpg: bad"_s);
}

void TestTab::summary()
{
    QFETCH(QList<qint64>, sizes);
    QFETCH(int, failures);
    QFETCH(QString, marks);
    QFETCH(QString, text);
    ImagesOutcome outcome;
    // Set for all rows, yet the limit shows up in the text only where a result is marked as over
    // it.
    outcome.max_kb = 300;
    outcome.never_larger = marks.startsWith(u'n');
    if (outcome.never_larger)
        marks.remove(0, 1);
    // Sizes come in pairs, so i / 2 is the number of the result: i = 4 is the third one, named
    // p3.jpg, with its mark at position 2. A marks string shorter than the results counts as "-"
    // for the rest. The leading "n" must be gone by now, or each mark would be read one place too
    // late.
    for (int i = 0; i + 1 < sizes.size(); i += 2) {
        outcome.ok.push_back(result_of(sizes[i], sizes[i + 1]));
        outcome.ok.back().src = core::to_path(u"/in/p%1.jpg"_s.arg(i / 2 + 1));
        outcome.ok.back().kept = (i / 2 < marks.size() && marks[i / 2] == u'k');
        outcome.ok.back().over = (i / 2 < marks.size() && marks[i / 2] == u'o');
    }
    for (int i = 1; i <= failures; ++i)
        outcome.bad << u"f%1.jpg: bad"_s.arg(i);
    QCOMPARE(images_summary(outcome, true), text);
}

void TestTab::explain_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<int>("kind");  // 0: PdfProblem, 1: runtime_error, 2: a given password refused, 3: FileProblem (detail: "name|reason")
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("text");
    QTest::newRow("password") << u"en"_s << 0 << u"password"_s << u"x.pdf"_s << u"Password required: "_s + iso(u"x.pdf"_s);
    // The sentence for a damaged file names the file alone. What follows the colon in the detail
    // is left out of it and comes back from explain_detail() instead.
    QTest::newRow("broken") << u"en"_s << 0 << u"broken"_s << u"x.pdf: not a PDF"_s
                            << u"The file "_s + iso(u"x.pdf"_s) + u" is damaged or is not a PDF this program can read."_s;
    QTest::newRow("range") << u"fr"_s << 0 << u"range"_s << u"5-11"_s << u"Plage de pages invalide : "_s + iso(u"5-11"_s);
    QTest::newRow("empty") << u"en"_s << 0 << u"empty"_s << u""_s
                           << u"Nothing to create (or all pages would be deleted)."_s;
    // Every code has its words (a code without them does not compile): the
    // renderer's, once missing from the list of codes, too.
    QTest::newRow("renderer stopped") << u"en"_s << 0 << u"crashed"_s << u"3, 5"_s
                                      << u"The page renderer stopped while drawing these pages, which were not written: "_s +
                                             iso(u"3, 5"_s);
    QTest::newRow("plain error") << u"en"_s << 1 << u""_s << u"angle must be a multiple of 90"_s
                                 << u"An error occurred: "_s + iso(u"angle must be a multiple of 90"_s);
    QTest::newRow("arabic") << u"ar"_s << 0 << u"password"_s << u"x.pdf"_s << u"الملف محمي بكلمة سر: "_s + iso(u"x.pdf"_s);
    QTest::newRow("wrong password") << u"en"_s << 2 << u"password"_s << u"كتاب.pdf"_s
                                    << u"Wrong password for "_s + iso(u"كتاب.pdf"_s);
    QTest::newRow("wrong password, arabic") << u"ar"_s << 2 << u"password"_s << u"x.pdf"_s
                                            << u"كلمة السر غير صحيحة للملف: "_s + iso(u"x.pdf"_s);
    QTest::newRow("wrong password, french") << u"fr"_s << 2 << u"password"_s << u"x.pdf"_s
                                            << u"Mot de passe incorrect pour "_s + iso(u"x.pdf"_s);
    // What the system refused, in the user's words.
    QTest::newRow("disk full, arabic") << u"ar"_s << 3 << u"disk_full"_s << u"صورة.jpg|No space left on device"_s
                                       << u"لا توجد مساحة كافية على القرص لكتابة "_s + iso(u"صورة.jpg"_s);
    // The system's reason is dropped here because the sentence already says the disk is full. The
    // codes for an unreadable file and a folder keep it, as the next rows show.
    QTest::newRow("disk full, french") << u"fr"_s << 3 << u"disk_full"_s << u"a.pdf|No space left on device"_s
                                       << u"Pas assez d'espace sur le disque pour "_s + iso(u"a.pdf"_s);
    QTest::newRow("permission") << u"en"_s << 3 << u"unreadable"_s << u"a.pdf|Permission denied"_s
                                << u"Cannot read "_s + iso(u"a.pdf"_s) + u": "_s + iso(u"Permission denied"_s);
    // The folder is expected in the form ltr_path() gives it, since its path mixes Latin and
    // Arabic names, while the reason is isolated as one piece.
    QTest::newRow("missing folder, arabic") << u"ar"_s << 3 << u"folder"_s << u"/home/سارة/out|No such file or directory"_s
                                            << u"تعذّر إنشاء المجلد "_s + ltr_path(u"/home/سارة/out"_s) + u": "_s +
                                                   iso(u"No such file or directory"_s);
}

void TestTab::explain()
{
    QFETCH(QString, lang);
    QFETCH(int, kind);
    QFETCH(QString, code);
    QFETCH(QString, detail);
    QFETCH(QString, text);
    set_lang(lang.toStdString());
    core::PdfCode pdf_code{};
    const bool is_pdf_code = core::pdf_code(code.toStdString(), pdf_code);
    core::FileCode file_code{};
    for (core::FileCode c : {core::FileCode::disk_full, core::FileCode::too_large, core::FileCode::unreadable,
                             core::FileCode::unwritable, core::FileCode::folder})
        if (code == QLatin1StringView(core::name(c)))
            file_code = c;
    // Only a PdfProblem row needs a code that pdf_code() knows. The plain error has none, and the
    // file rows look theirs up by name in the loop above.
    QVERIFY(kind != 0 || is_pdf_code);
    // Makes the exception the row asks for without throwing it, since explain() takes an
    // exception_ptr. For a file problem the detail is split at the first bar: "a.pdf|Permission
    // denied" gives the name "a.pdf" and the reason "Permission denied", and any later bar would
    // stay in the reason.
    const std::exception_ptr err =
        kind == 0   ? std::make_exception_ptr(core::PdfProblem(pdf_code, detail))
        : kind == 2 ? std::make_exception_ptr(core::PdfProblem::password(detail, true))
        : kind == 3 ? std::make_exception_ptr(core::FileProblem(file_code, detail.section(u'|', 0, 0), detail.section(u'|', 1)))
                    : std::make_exception_ptr(std::runtime_error(detail.toStdString()));
    QCOMPARE(Tab::explain(err), text);
    // The library's words are the detail, for a damaged file only.
    QCOMPARE(tovalin::explain_detail(err), code == u"broken"_s ? u"not a PDF"_s : QString());
}

void TestTab::job_states()
{
    // The tab has the window as its parent but lives on the stack. It is destroyed first, at the
    // end of the test, and takes itself off the window's list of children, so it is not deleted
    // twice.
    FolderTab tab(win.get());
    tab.finish_layout();
    std::atomic<bool> go{false};
    tab.run_job([&go](const core::Progress& progress) -> std::any {
        // Holds the job before its first report, so that the checks for the busy state below
        // cannot race it. The flag is captured by reference and must outlive the job, which
        // wait_for_jobs() sees to.
        while (!go)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        progress(1, 4);
        // Thrown on the worker's side after a report of 1 of 4. The tab has to catch it, put the
        // explanation in place of the progress text and return to rest.
        throw core::PdfProblem(core::PdfCode::password, u"x.pdf"_s);
    });
    QCOMPARE(tab.start_btn->text(), u"Stop"_s);  // Start becomes Stop while the job runs
    QVERIFY(!tab.bar->isHidden());
    QCOMPARE(tab.bar->maximum(), 0);  // busy until the first report
    go = true;
    wait_for_jobs();
    QTRY_COMPARE(tab.start_btn->text(), u"Start"_s);
    QVERIFY(tab.start_btn->isEnabled());
    QVERIFY(tab.bar->isHidden());
    QVERIFY(tab.open_btn->isHidden());
    QCOMPARE(tab.status->text(), u"Password required: "_s + iso(u"x.pdf"_s));
    QCOMPARE(tab.status->objectName(), u"warn"_s);  // every failure in the error colour
}

void TestTab::open_button_data()
{
    QTest::addColumn<bool>("folder_exists");
    QTest::newRow("result folder there") << true;
    QTest::newRow("result folder deleted") << false;
}

// The job does nothing but return the path, so the one thing that differs between the rows is
// whether that folder is on the disk. The button must be offered only when there is something to
// open.
void TestTab::open_button()
{
    QFETCH(bool, folder_exists);
    QTemporaryDir dir;
    const QString folder = dir.path() + u"/out"_s;
    if (folder_exists)
        QDir().mkpath(folder);
    FolderTab tab(win.get());
    tab.finish_layout();
    // The captured folder is const, but std::any stores the plain QString, which is the type
    // on_result() casts to.
    tab.run_job([folder](const core::Progress&) -> std::any { return folder; });
    wait_for_jobs();
    QTRY_COMPARE(tab.status->text(), u"finished"_s);
    QCOMPARE(tab.open_btn->isHidden(), !folder_exists);
}

void TestTab::start_with_empty_list()
{
    ImagesTab* tab = images_tab();
    QVERIFY(tab->box->paths().isEmpty());
    tab->start_btn->click();
    QCOMPARE(tab->status->text(), u"Add files first."_s);
    QCOMPARE(tab->status->objectName(), u"warn"_s);
    QVERIFY(tab->bar->isHidden());
    QVERIFY(tab->start_btn->isEnabled());
    // The warning came before any job was started, so there is nothing to wait for.
    QCOMPARE(Tab::running_jobs(), 0);
}

void TestTab::full_run()
{
    QTemporaryDir dir;
    make_image(dir.path() + u"/a.png"_s, 640, 480);
    make_image(dir.path() + u"/b.jpg"_s, 800, 600);
    QFile bad(dir.path() + u"/c.jpg"_s);
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // The name ends in .jpg, so the walk lists the file, and the failure comes when the image is
    // read. That failure must not stop the two good files.
    bad.write("not an image");
    bad.close();

    ImagesTab* tab = images_tab();
    tab->box->list->clear();
    tab->box->list->add_paths({dir.path()});
    // The folder is walked in the background. Going on before it ends would mean working with a
    // list still being filled.
    QTRY_VERIFY(!tab->box->list->walking());
    tab->fmt->setCurrentIndex(tab->fmt->findData(u"jpg"_s));
    tab->max_w->setValue(320);
    tab->start_btn->click();
    QCOMPARE(tab->start_btn->text(), u"Stop"_s);
    wait_for_jobs();
    QTRY_COMPARE(tab->start_btn->text(), u"Start"_s);

    const QString text = tab->status->text();
    QVERIFY2(text.startsWith(u"Done: 2 images, "_s), qPrintable(text));
    // U+2066 is the left-to-right isolate that opens before the failed file's name, so the name
    // keeps its order in a right-to-left summary too.
    QVERIFY2(text.contains(u"\n1 file failed:\n"_s + QChar(0x2066) + u"c.jpg: "_s), qPrintable(text));
    QVERIFY(QFileInfo::exists(dir.path() + u"/a_small.jpg"_s));
    QVERIFY(QFileInfo::exists(dir.path() + u"/b_small.jpg"_s));
    // 800 x 600 brought to a width of 320 is scaled by 0.4, so the height becomes 240.
    QCOMPARE(QImage(dir.path() + u"/b_small.jpg"_s).size(), QSize(320, 240));
    QCOMPARE(tab->result_dir, dir.path());
    QVERIFY(!tab->open_btn->isHidden());

    // An all-failed run after a successful one: no open button.
    tab->box->list->clear();
    tab->box->list->add_paths({dir.path() + u"/c.jpg"_s});
    QTRY_VERIFY(!tab->box->list->walking());
    tab->start_btn->click();
    wait_for_jobs();
    QTRY_COMPARE(tab->start_btn->text(), u"Start"_s);
    QVERIFY(tab->status->text().startsWith(u"Done: 0 images"_s));
    QVERIFY(tab->open_btn->isHidden());
}

void TestTab::quality_reaches_encoder()
{
    QTemporaryDir dir;
    make_image(dir.path() + u"/q.png"_s, 400, 300);
    ImagesTab* tab = images_tab();
    tab->box->list->clear();
    tab->box->list->add_paths({dir.path() + u"/q.png"_s});
    QTRY_VERIFY(!tab->box->list->walking());
    tab->fmt->setCurrentIndex(tab->fmt->findData(u"jpg"_s));
    // Undoes the width of 320 that full_run() left in the shared window. The direct encoding below
    // sets no width, and the bytes could not match if the tab still shrank the image.
    tab->max_w->setValue(0);
    tab->quality->setValue(10);
    QCOMPARE(tab->quality_lbl->text(), u"10"_s);
    tab->start_btn->click();
    wait_for_jobs();
    QTRY_COMPARE(tab->start_btn->text(), u"Start"_s);
    // Put back before the comparisons, which may return early, so that later tests do not run at
    // quality 10.
    tab->quality->setValue(82);

    // The same file encoded directly at quality 10 has the same bytes.
    core::ImageOptions opt;
    opt.fmt = u"jpg"_s;
    opt.quality = 10;
    // A suffix of its own keeps this result from meeting q_small.jpg in the same folder.
    opt.suffix = u"_direct"_s;
    const auto direct = core::process_image(core::to_path(dir.path() + u"/q.png"_s), core::to_path(dir.path()), opt);
    QFile a(dir.path() + u"/q_small.jpg"_s), b(core::to_qstring(direct.dst));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());
}

// Both sources are called "a" and go to one folder in their own formats or a common one, so their
// results must not end up on the same path, even when two workers choose names at once. The
// sources differ in size so that each result can be traced to its source.
void TestTab::same_name_from_two_workers()
{
    QTemporaryDir dir;
    make_image(dir.path() + u"/a.png"_s, 300, 200, "PNG");
    make_image(dir.path() + u"/a.bmp"_s, 200, 100, "BMP");
    const std::vector<fs::path> files{core::to_path(dir.path() + u"/a.bmp"_s), core::to_path(dir.path() + u"/a.png"_s)};
    // One output folder per file, in step with the list of files: here the same folder twice.
    const std::vector<fs::path> dirs(2, core::to_path(dir.path()));
    const ImagesOutcome out = process_images(files, dirs, core::ImageOptions{}, {});
    QCOMPARE(out.bad, QStringList{});
    QCOMPARE(int(out.ok.size()), 2);
    QVERIFY(out.ok[0].dst != out.ok[1].dst);
    QCOMPARE(QImage(core::to_qstring(out.ok[0].dst)).size(), QSize(200, 100));  // results stay in list order
    QCOMPARE(QImage(core::to_qstring(out.ok[1].dst)).size(), QSize(300, 200));
}

void TestTab::folders_kept_in_output_data()
{
    QTest::addColumn<bool>("keep_folders");
    QTest::addColumn<QStringList>("written");  // relative to the test folder
    QTest::newRow("subfolders kept") << true << QStringList{u"out/a_small.png"_s, u"out/Day 1/a_small.png"_s};
    QTest::newRow("flattened, names made unique") << false << QStringList{u"out/a_small.png"_s, u"out/a_small (1).png"_s};
}

// An added folder sent to a chosen output folder keeps its subfolders
// there, or lands flat when asked.
void TestTab::folders_kept_in_output()
{
    QFETCH(bool, keep_folders);
    QFETCH(QStringList, written);
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + u"/album/Day 1"_s);
    make_image(dir.path() + u"/album/a.png"_s, 64, 48, "PNG");
    make_image(dir.path() + u"/album/Day 1/a.png"_s, 64, 48, "PNG");
    ImagesTab* tab = images_tab();
    tab->box->list->clear();
    tab->box->list->add_paths({dir.path() + u"/album"_s});
    QTRY_VERIFY(!tab->box->list->walking());
    tab->fmt->setCurrentIndex(tab->fmt->findData(u"keep"_s));
    // With "same" unticked, the folder typed in the field is used. It does not exist yet; the run
    // has to create it, along with "Day 1" when subfolders are kept.
    tab->out->same->setChecked(false);
    tab->out->edit->setText(dir.path() + u"/out"_s);
    tab->keep_folders->setChecked(keep_folders);
    tab->start_btn->click();
    wait_for_jobs();
    QTRY_COMPARE(tab->start_btn->text(), u"Start"_s);
    // Restored before the checks, since a failed check returns at once and would leave the shared
    // window writing to a temporary folder that is gone.
    tab->out->same->setChecked(true);
    tab->keep_folders->setChecked(true);
    QVERIFY2(tab->status->text().startsWith(u"Done: 2 images"_s), qPrintable(tab->status->text()));
    QStringList found;
    // The prefix and its slash are cut off, so a file is listed as "out/Day 1/a_small.png". The
    // originals under album/ are found too, which is why the rows are looked up in the list and
    // not compared with it as a whole.
    for (QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        found << it.next().mid(dir.path().size() + 1);
    for (const QString& w : written)
        QVERIFY2(found.contains(w), qPrintable(found.join(u", "_s)));
}

void TestTab::images_form_fits_data()
{
    QTest::addColumn<QString>("lang");
    QTest::newRow("arabic") << u"ar"_s;
    QTest::newRow("english") << u"en"_s;
    QTest::newRow("french") << u"fr"_s;
}

// The Images tab's form, with its list at its smallest, fits in the window
// as it opens (760 pixels high) in every language.
void TestTab::images_form_fits()
{
    QFETCH(QString, lang);
    // What the window needs around its tallest tab, the Images tab.
    const int around = win->minimumSizeHint().height() - images_tab()->minimumSizeHint().height();
    set_lang(lang.toStdString());
    // A new tab is built because its texts are taken in the language in use at that time. The
    // window itself stays in English, and what it adds around a tab is taken from the difference
    // above: if that were 100 pixels, the tab could ask for at most 660.
    ImagesTab tab(win.get());
    const int needed = around + tab.minimumSizeHint().height();
    QVERIFY2(needed <= 760, QByteArray::number(needed));
}

void TestTab::language_change_during_job()
{
    QTemporaryDir dir;
    const QString out = dir.path() + u"/out.jpg"_s;
    ImagesTab* tab = images_tab();
    // A slow job that reports, then waits for the test at each step.
    std::atomic<int> go{0};
    tab->run_job([&go, out](const core::Progress& progress) -> std::any {
        for (int i = 1; i <= 3; ++i) {
            while (go < i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            progress(i, 3);
        }
        ImagesOutcome outcome;
        outcome.ok.push_back(result_of(2048, 1024, out));
        return outcome;
    });
    go = 1;
    // The job is now waiting for go to reach 2, so the status stays at 1/3 throughout the language
    // change.
    QTRY_COMPARE(tab->status->text(), u"Working... 1/3"_s);

    // The language change discards the running tab; the new one takes the
    // job over.
    win->lang->setCurrentIndex(win->lang->findData(u"fr"_s));
    // Handles events, which is when the discarded tab is really deleted. The old pointer must not
    // be followed after this, only compared.
    QTest::qWait(50);  // the old content is deleted while the job runs
    ImagesTab* rebuilt = images_tab();
    QVERIFY(rebuilt != tab);
    QCOMPARE(rebuilt->start_btn->text(), u"Arrêter"_s);  // the adopted job can be stopped
    QVERIFY(!rebuilt->bar->isHidden());
    // No report has come since the change, so the value 1 and the text 1/3 must have been carried
    // over from the old tab.
    QCOMPARE(rebuilt->bar->value(), 1);
    QCOMPARE(rebuilt->status->text(), u"Traitement... 1/3"_s);
    // Still one job: it was handed over, not started a second time.
    QCOMPARE(Tab::running_jobs(), 1);

    go = 2;
    QTRY_COMPARE(rebuilt->status->text(), u"Traitement... 2/3"_s);
    QCOMPARE(rebuilt->bar->value(), 2);
    go = 3;
    wait_for_jobs();
    QTRY_COMPARE(rebuilt->start_btn->text(), u"Démarrer"_s);
    QVERIFY(rebuilt->bar->isHidden());
    QVERIFY2(rebuilt->status->text().startsWith(u"Terminé : 1 image"_s), qPrintable(rebuilt->status->text()));
    // The folder comes from the destination in the outcome, /out.jpg in the temporary folder. The
    // file itself was never written; the folder's being there is enough for the button.
    QCOMPARE(rebuilt->result_dir, dir.path());
    QVERIFY(!rebuilt->open_btn->isHidden());
    QCOMPARE(win->findChildren<BackgroundJob*>().size(), 0);  // the finished job is gone

    // Rebuilds the tabs once more, in English, for the tests that follow. init() resets the
    // language in use but not the window's choice.
    win->lang->setCurrentIndex(win->lang->findData(u"en"_s));
    QCoreApplication::processEvents();
}

void TestTab::walk_leaves_out_results_data()
{
    QTest::addColumn<QString>("suffix");  // typed before the folder is added
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("status");
    // Of the four files, a_small.jpg goes by its suffix and a_images/a_001.jpg by its folder,
    // which makes 2 left out.
    QTest::newRow("default suffix") << u"_small"_s << QStringList{u"a.jpg"_s, u"b_mail.jpg"_s}
                                    << u"Left out earlier results of this program in the folder: 2"_s;
    // Now b_mail.jpg goes and a_small.jpg stays. There is no b.jpg beside it, so the name alone
    // marks a file as a result. The one in a_images is left out whatever the suffix is.
    QTest::newRow("suffix typed") << u"_mail"_s << QStringList{u"a.jpg"_s, u"a_small.jpg"_s}
                                  << u"Left out earlier results of this program in the folder: 2"_s;
}

// A folder walked in the background leaves out the tab's own earlier
// results, as its fields name them when the folder is added.
void TestTab::walk_leaves_out_results()
{
    QFETCH(QString, suffix);
    QFETCH(QStringList, listed);
    QFETCH(QString, status);
    QTemporaryDir dir;
    for (const char* name : {"a.jpg", "a_small.jpg", "b_mail.jpg", "a_images/a_001.jpg"}) {
        // Saving an image does not create its folder, so the parent is made first; for the files
        // at the top it is already there.
        QDir().mkpath(QFileInfo(dir.filePath(QString::fromUtf8(name))).path());
        make_image(dir.filePath(QString::fromUtf8(name)), 8, 8);
    }
    ImagesTab* tab = images_tab();
    tab->box->list->clear();
    tab->suffix->setText(suffix);
    tab->box->list->add_paths({dir.path()});
    tab->suffix->setText(u"_small"_s);  // too late for the walk under way
    QTRY_VERIFY(!tab->box->list->walking());
    QStringList names;
    for (const QString& p : tab->box->paths())
        names << QFileInfo(p).fileName();
    QCOMPARE(names, listed);
    QCOMPARE(tab->status->text(), status);
    tab->box->list->clear();
    // Clears the note about files left out, which would otherwise stay in the shared window.
    tab->show_status(QString());
}

// Start pressed while a folder just added is still being walked runs on
// every file of it, once the walk is done, rather than on the rows listed
// so far (none: "Add files first.").
void TestTab::start_waits_for_walk()
{
    QTemporaryDir dir;
    for (const char* name : {"a.png", "b.jpg", "sub/c.jpg"}) {
        QDir().mkpath(QFileInfo(dir.filePath(QString::fromUtf8(name))).path());
        make_image(dir.filePath(QString::fromUtf8(name)), 64, 48);
    }
    ImagesTab* tab = images_tab();
    tab->box->list->clear();
    tab->box->list->add_paths({dir.path()});
    // The walk cannot have reported its end yet, as no events have been handled since the folder
    // was added. This makes sure Start is really pressed during a walk.
    QVERIFY(tab->box->list->walking());
    tab->start_btn->click();
    QVERIFY(!tab->start_btn->isEnabled());
    // The job starts only after the walk, so the status is waited for first. Waiting for the job
    // count alone could end at once, on a zero from before the job began.
    QTRY_VERIFY2(tab->status->text().startsWith(u"Done: 3 images, "_s), qPrintable(tab->status->text()));
    wait_for_jobs();
    QTRY_VERIFY(tab->start_btn->isEnabled());
    QCOMPARE(tab->start_btn->text(), u"Start"_s);

    // Emptied while it waits: Start says what is missing, as with an empty list.
    tab->box->list->add_paths({dir.path()});
    tab->start_btn->click();
    // Start has been pressed and is waiting when the list loses its rows. It has to be released
    // with the warning rather than stay disabled for files that will not come.
    tab->box->list->clear();
    QTRY_VERIFY(tab->start_btn->isEnabled());
    QCOMPARE(tab->status->text(), u"Add files first."_s);
    tab->box->list->clear();
    tab->show_status(QString());
}

void TestTab::reports_after_owner_data()
{
    QTest::addColumn<int>("gone");  // 0: never; 1: before the work reports; 2: after, before delivery
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<bool>("stop_heard");
    QTest::newRow("owner stays") << 0 << true << false;
    QTest::newRow("owner gone before the report") << 1 << false << true;
    QTest::newRow("owner gone before delivery") << 2 << false << false;
}

// Work whose owner is gone reports into nothing, and hears a stop.
void TestTab::reports_after_owner()
{
    QFETCH(int, gone);
    QFETCH(bool, delivered);
    QFETCH(bool, stop_heard);
    Workers pool;
    auto owner = std::make_unique<Owner>();
    std::atomic<bool> go{false};
    std::atomic<bool> heard{false};
    // A plain bool is enough, because the posted function runs in this thread when events are
    // handled. The two flags above are shared with the worker and have to be atomic.
    bool ran = false;
    pool.run(Work::count, owner->tether.link(), [&go, &heard, &ran](Link& link) {
        while (!go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        heard = link.stop_requested();
        link.post([&ran] { ran = true; });
    });
    QCOMPARE(pool.running(Work::count), 1);
    QCOMPARE(pool.running(), 1);
    // The work is still held by go, so the owner is certainly gone before it asks about a stop or
    // posts its report.
    if (gone == 1)
        owner.reset();
    go = true;
    // Waited for without handling events, so that the report stays queued.
    QElapsedTimer clock;
    clock.start();
    // The limit of 10 seconds turns work that never ends into a failed check below instead of a
    // hang.
    while (pool.running() > 0 && clock.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QCOMPARE(pool.running(), 0);
    // The report is already queued at this point but not yet delivered. It must be dropped all the
    // same, though the work itself heard no stop, since its owner was alive when it asked.
    if (gone == 2)
        owner.reset();
    QCoreApplication::processEvents();
    QCOMPARE(ran, delivered);
    QCOMPARE(heard.load(), stop_heard);
}

void TestTab::finish_data()
{
    QTest::addColumn<int>("kind");  // 0: checks between units; 1: sleeps until woken; 2: cannot hear a stop
    QTest::addColumn<bool>("ended");
    QTest::newRow("work between units") << 0 << true;
    QTest::newRow("work asleep, waiting for more") << 1 << true;
    QTest::newRow("work that cannot hear a stop") << 2 << false;
}

// The end of the program asks every piece of work to stop and waits for it,
// but not for long for work that cannot hear it.
void TestTab::finish()
{
    QFETCH(int, kind);
    QFETCH(bool, ended);
    std::mutex lock;
    std::condition_variable wake;
    // Called to wake work that sleeps. Taking the lock and letting it go first closes a gap: a
    // worker that has just found no stop but is not yet asleep still holds the lock, so the notice
    // cannot be sent before it sleeps and be lost. The mutex and the condition are declared before
    // the owner because this function refers to them.
    Owner owner([&] {
        { std::lock_guard guard(lock); }
        wake.notify_all();
    });
    std::atomic<bool> release{false};
    Workers pool;
    pool.run(Work::render, owner.tether.link(), [&, kind](Link& link) {
        if (kind == 1) {
            std::unique_lock guard(lock);
            wake.wait(guard, [&] { return link.stop_requested(); });
            return;
        }
        // Kind 0 looks for a stop about every millisecond. Kind 2 never asks and runs until the
        // test releases it, which stands for a long call that cannot be broken off.
        while (kind == 0 ? !link.stop_requested() : !release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    QElapsedTimer clock;
    clock.start();
    // True means that all work ended within the 300 milliseconds. For kind 2 the wait gives up and
    // returns false with the work still running, as the count below shows.
    QCOMPARE(pool.finish(std::chrono::milliseconds(300)), ended);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(pool.running(Work::render), ended ? 0 : 1);
    // Lets work of kind 2 end before the test returns, since it uses the flag and other locals by
    // reference.
    release = true;
    QTRY_COMPARE(pool.running(), 0);
    // Work started afterwards runs as before.
    std::atomic<bool> done{false};
    // Uses the same pool and the same owner, so neither may be left in a stopped state by
    // finish().
    pool.run(Work::walk, owner.tether.link(), [&done](Link&) { done = true; });
    QTRY_VERIFY(done.load());
}

void TestTab::isolation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("right_to_left");
    // The direction of a sentence comes from its own words, not from a
    // name or path inside it; a bare Arabic name would turn it around.
    QTest::newRow("english sentence, arabic name") << u"Wrong password for "_s + ltr(u"كتاب.pdf"_s) << false;
    // The name is isolated and does not count towards the direction. The first letter that does is
    // the "p" of "pages", so the line runs left to right. The next row has the same text without
    // the marks, and there the Arabic name decides.
    QTest::newRow("arabic name leads an english label") << ltr(u"كتاب كبير.pdf"_s) + u"  ·  1321 pages"_s << false;
    QTest::newRow("bare arabic name leads") << u"كتاب كبير.pdf  ·  1321 pages"_s << true;
    QTest::newRow("arabic sentence, path") << u"في المجلد: "_s + ltr(u"/tmp/a b/merged.pdf"_s) << true;
    QTest::newRow("path leads an arabic sentence") << ltr(u"/tmp/a b"_s) + u" في المجلد"_s << true;
}

void TestTab::isolation()
{
    QFETCH(QString, text);
    QFETCH(bool, right_to_left);
    // isRightToLeft() goes by the first strongly directional character and passes over anything
    // inside an isolate.
    QCOMPARE(text.isRightToLeft(), right_to_left);
    // The value itself comes back whole, between the isolate marks.
    QCOMPARE(ltr(u"1-3,5,8-"_s), QChar(0x2066) + u"1-3,5,8-"_s + QChar(0x2069));
}

void TestTab::isolated_value_keeps_its_order_data()
{
    QTest::addColumn<QString>("before");  // translated text around the value
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("after");
    QTest::newRow("range in an arabic label") << u"الصفحات (مثال "_s << u"1-3,5,8-"_s << u" أو all)"_s;
    QTest::newRow("path in an arabic status") << u"في المجلد: "_s << u"/tmp/a b/merged.pdf"_s << QString();
    QTest::newRow("groups in an arabic choice") << u"حسب مجموعات (مثال "_s << u"1-3;4-6;7"_s << u")"_s;
}

// Laid out as a right-to-left line, the characters of an isolated value
// stand left to right in their own order: the scrambles "-3,5,8-1" and a
// path's slash at its end cannot happen.
void TestTab::isolated_value_keeps_its_order()
{
    QFETCH(QString, before);
    QFETCH(QString, value);
    QFETCH(QString, after);
    const QString text = before + ltr(value) + after;
    QTextLayout layout(text, QFont());
    QTextOption option;
    option.setTextDirection(Qt::RightToLeft);
    layout.setTextOption(option);
    layout.beginLayout();
    // Wide enough to keep the text on one line. On a second line the positions would start again
    // and could not be compared.
    layout.createLine().setLineWidth(4000);
    layout.endLayout();
    // The extra 1 steps over the opening isolate mark that ltr() puts before the value.
    const qsizetype start = before.size() + 1;
    qreal last = -1;
    for (qsizetype i = start; i < start + value.size(); ++i) {
        // A space draws nothing, so it has no glyph box whose place could be compared.
        if (value[i - start].isSpace())
            continue;
        const QList<QGlyphRun> runs = layout.glyphRuns(int(i), 1);
        QVERIFY(!runs.isEmpty());
        const qreal x = runs.first().boundingRect().center().x();
        // Each character must stand to the right of the one before it. For "1-3,5,8-" shown as
        // "-3,5,8-1", the 1 would be at the far right and the very next character would fail.
        QVERIFY2(x > last, qPrintable(u"'%1' is out of order"_s.arg(value[i - start])));
        last = x;
    }
}

void TestTab::path_keeps_folder_order_data()
{
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::addColumn<QString>("before");
    QTest::newRow("arabic window") << Qt::RightToLeft << u"في المجلد: "_s;
    QTest::newRow("english window") << Qt::LeftToRight << u"In the folder: "_s;
    QTest::newRow("french window") << Qt::LeftToRight << u"Dans le dossier : "_s;
}

// A path mixing Arabic and Latin folders shows its folders in order from
// the left, each name readable, in a line of either direction.
void TestTab::path_keeps_folder_order()
{
    QFETCH(Qt::LayoutDirection, direction);
    QFETCH(QString, before);
    // One name holds both scripts and a space, and two Arabic names follow each other. Without
    // marks, neighbouring Arabic names would run together and swap places around the slash.
    const QStringList folders = {u"home"_s, u"user"_s, u"ملفاتي"_s, u"ملفات PDF"_s, u"العقد الكامل.pdf"_s};
    const QString path = u"/"_s + folders.join(u'/');
    const QString shown = ltr_path(path);
    const QString text = before + shown;
    QTextLayout layout(text, QFont());
    QTextOption option;
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine().setLineWidth(4000);
    layout.endLayout();
    // Where each folder's name starts in the text, skipping the marks.
    qreal last_left = -1;
    qsizetype at = before.size();
    for (const QString& folder : folders) {
        // The names are searched for because the marks ltr_path() adds shift their positions. The
        // search starts after the translated words and then after the previous name, so an earlier
        // match cannot be taken by mistake. It also requires that no mark is put inside a name.
        at = text.indexOf(folder, at);
        QVERIFY(at >= 0);
        // Grows to cover the whole name. The first letter of an Arabic name stands at its right
        // end, so the place of one character would not give the left edge.
        QRectF box;
        for (qsizetype i = at; i < at + folder.size(); ++i)
            for (const QGlyphRun& run : layout.glyphRuns(int(i), 1))
                box = box.united(run.boundingRect());
        QVERIFY2(box.left() > last_left, qPrintable(u"'%1' is out of order"_s.arg(folder)));
        // Holds the right edge of this name less one pixel, so that glyph boxes touching or barely
        // overlapping still pass: after a name ending at 50, the next has to begin to the right of
        // 49.
        last_left = box.right() - 1;
        at += folder.size();
    }
}

// Creates the application object before the test object, so qApp is valid in initTestCase(). The
// .moc file is included below because the class with Q_OBJECT is defined in a .cpp file, and its
// meta-object code needs to see that definition.
QTEST_MAIN(TestTab)
#include "tst_tab.moc"
