/*
 * Runs the command-line tool as a child process and judges it from outside: by its exit code, the
 * names on standard output, the text on standard error and the files left behind. A test builds
 * its inputs in a temporary folder of its own, puts that folder into the row's arguments in place
 * of a placeholder, starts the tool and compares the result. Simple cases go through one helper
 * that feeds standard input and waits; tests of signals, terminals, pipes or a changed environment
 * drive QProcess themselves. The memory tests read a running maximum over the child processes, so
 * their place in the order matters.
 */
#include "core/compress.h"
#include "core/pdf/pdf.h"
#include "core/platform.h"
#include "fixtures.h"
#include "form_fixtures.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QImageReader>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <sys/resource.h>
#include <zlib.h>
#include <qpdf/QPDFWriter.hh>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

using fixtures::make_pdf;

// Builds the folder that most table-driven tests share. The order counts: report.pdf must exist
// before compact.pdf is compressed from it, and plain.pdf before locked.pdf and scripted.pdf are
// made from it. Rows name these files, their page counts and their results, so a file added to
// photos, mixed, holiday or rerun changes the expected names and counts of existing rows.
void make_fixtures(const QString& d)
{
    QDir().mkpath(d + u"/photos"_s);
    QDir().mkpath(d + u"/mixed"_s);
    // A folder that holds only another folder: a search for pictures has somewhere to go and still
    // finds none.
    QDir().mkpath(d + u"/empty/sub"_s);
    // One flat picture serves all the image fixtures. It is 64 pixels wide, so a row that asks for
    // --max-width 32 has something to scale down.
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(Qt::darkGreen);
    QVERIFY(img.save(d + u"/photos/a.png"_s));
    QVERIFY(img.save(d + u"/photos/b.jpg"_s));
    // The folder mixed gets one good picture here and one unreadable one further down, so a run on
    // it succeeds in part: c_small.png is written and the exit code is still 1.
    QVERIFY(img.save(d + u"/mixed/c.png"_s));
    // An album with a day in a folder of its own.
    QDir().mkpath(d + u"/holiday/Day 1"_s);
    QVERIFY(img.save(d + u"/holiday/a.png"_s));
    QVERIFY(img.save(d + u"/holiday/Day 1/a.png"_s));
    // A folder run once already: its results and result folders.
    for (const QString& f : {u"rerun/p.png"_s, u"rerun/p_small.png"_s, u"rerun/report_split/q.png"_s,
                             u"rerun/report_images (1)/r.png"_s}) {
        // Makes the folder of each file, as QImage::save creates none. Of the four files only
        // p.png is a source; the other three are the "3" that the run on this folder reports as
        // left out. As p_small.png is taken, the new result has to be p_small (1).png.
        QDir().mkpath(QFileInfo(d + u'/' + f).path());
        QVERIFY(img.save(d + u'/' + f));
    }
    // The name promises a JPEG and the content is plain text, so the file is picked up as a
    // picture and fails only when it is decoded.
    QFile bad(d + u"/mixed/bad.jpg"_s);
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    // The page counts are part of the expectations: three pages here give report_1 to report_3
    // when split and make "5-11" or "2-4" an invalid range.
    make_pdf(d + u"/report.pdf"_s, 3);
    make_pdf(d + u"/plain.pdf"_s, 2);
    // Written by the compression itself: nothing left to gain.
    QVERIFY(!tovalin::core::compress_pdf(tovalin::core::to_path(d + u"/report.pdf"_s), tovalin::core::to_path(d + u"/compact.pdf"_s), u"lossless"_s)
                 .out.empty());
    // Two pages, like plain.pdf, and opened with "pw". Rows that use --password-stdin send "pw"
    // and a newline to match.
    fixtures::encrypt(d + u"/plain.pdf"_s, d + u"/locked.pdf"_s, "pw");
    tovalin::core::write_blank_pdf(tovalin::core::to_path(d + u"/white.pdf"_s), 2, 300, 400);
    fixtures::make_signed_pdf(d + u"/signed.pdf"_s);
    // Its catalogue written into the trailer: readers find no pages.
    fixtures::write_bytes(tovalin::core::to_path(d + u"/pageless.pdf"_s),
                          "%PDF-1.4\n1 0 obj\n<</Kids[<</Parent 1 0 R/Contents[2 0 R]>>]>>\nendobj\n"
                          "2 0 obj\n<<>>\nstream\nBT ET\nendstream\nendobj\ntrailer<</Root<</Pages 1 0 R>>>>\n");
    // A document that runs a script when it opens.
    QDir().mkpath(d + u"/scripts"_s);
    // Takes a finished document and adds an action to its catalogue, so scripted.pdf differs from
    // plain.pdf in what it does on opening and not in its pages.
    QPDF scripted;
    scripted.processFile((d + u"/plain.pdf"_s).toUtf8().constData());
    // The doubled backslashes reach the PDF parser as single ones and escape the inner parentheses
    // of the PDF string, so the script reads app.alert(1);.
    scripted.getRoot().replaceKey("/OpenAction", QPDFObjectHandle::parse("<< /S /JavaScript /JS (app.alert\\(1\\);) >>"));
    const QByteArray scripted_name = (d + u"/scripts/scripted.pdf"_s).toUtf8();  // QPDFWriter keeps the pointer
    QPDFWriter(scripted, scripted_name.constData()).write();
}

// A PDF of `pages` empty pages, page i (from 1) `base` + i points wide and
// 500 high, so that each page is known by its width.
void make_sized_pdf(const QString& path, int pages, int base)
{
    // Starts from an empty document and appends pages one by one. With base 100 and three pages
    // the widths are 101, 102 and 103, so a width in a result tells both the source file and the
    // page number. Bases must lie further apart than the page counts, or two files would share a
    // width.
    QPDF pdf;
    pdf.emptyPDF();
    for (int i = 1; i <= pages; ++i) {
        QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + std::to_string(base + i) +
                                                        " 500] /Resources << >> >>");
        // Gives the page a content stream with nothing in it; the stream has to belong to the same
        // QPDF object as the page.
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, ""));
        // The second argument says whether the page goes first; false appends it, which keeps the
        // widths rising in page order.
        pdf.addPage(pdf.makeIndirectObject(page), false);
    }
    const QByteArray name = path.toUtf8();  // QPDFWriter keeps the pointer
    QPDFWriter w(pdf, name.constData());
    w.write();
}

// The fixtures of the page commands, in d/p: a.pdf (3 pages, 101 to 103
// points wide), b.pdf (2 pages, 201 and 202), "x:1.pdf" (2 pages, 301 and
// 302; not where a name cannot hold ':') and scan.pdf: an A4 page of text,
// a blank A4 page, an A5 page of text, a blank A5 page.
void make_page_fixtures(const QString& d)
{
    // The folder comes first, since neither QPDFWriter nor QImage::save creates it.
    QDir().mkpath(d + u"/p"_s);
    make_sized_pdf(d + u"/p/a.pdf"_s, 3, 100);
    make_sized_pdf(d + u"/p/b.pdf"_s, 2, 200);
    // Twice as wide as high. The img2pdf row expects pages of 144 by 72 points from it, which is 2
    // by 1 inches, so 150 pixels to the inch.
    QImage photo(300, 150, QImage::Format_RGB32);
    photo.fill(Qt::darkYellow);
    photo.save(d + u"/p/photo.png"_s);
#ifndef Q_OS_WIN
    make_sized_pdf(d + u"/p/x:1.pdf"_s, 2, 300);
#endif
    QPdfWriter writer(d + u"/p/scan.pdf"_s);
    // At 72 dots per inch one painter unit is one point, so the text positions below are in points
    // and height() is about 842 on A4 and 595 on A5.
    writer.setResolution(72);
    // Without margins height() covers the whole page, and the pages carry no offset between paper
    // and drawing area.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QPageSize::A4));
    // Declared after the writer and so destroyed before it: the end of the painter completes the
    // document while the writer still exists. Constructing it also begins the first page, so the
    // A4 size has to be set above.
    QPainter painter(&writer);
    // Reads the height anew at each call, so one lambda fills both sizes: on A4 the baselines run
    // from 80 to 780 (51 lines), on A5 from 80 to 528 (33 lines). That is enough ink for these
    // pages not to count as blank.
    const auto text = [&] {
        for (int y = 80; y < writer.height() - 60; y += 14)
            painter.drawText(QPoint(40, y), u"A page of text, line after line."_s);
    };
    text();
    writer.newPage();
    // A new page size applies from the next newPage() on. Set here, after page 2 was begun, it
    // leaves that blank page A4 and makes pages 3 and 4 A5; moved one line up, it would make page
    // 2 an A5 page.
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.newPage();
    text();
    writer.newPage();
}

// Each page of the PDF at `path` as "width×height" of its media box in
// points, with "@angle" when it has a rotation.
QStringList page_shapes(const QString& path)
{
    // Lets a test compare a whole document with one list of strings. The box is given as stored,
    // not as displayed: a page of 201 by 500 turned by 90 reads "201x500@90" and not "500x201".
    QPDF pdf;
    pdf.processFile(path.toUtf8().constData());
    QStringList shapes;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        const auto box = page.getMediaBox().getArrayAsRectangle();
        // Subtracts the lower left corner, as a box need not start at zero, and rounds, as paper
        // sizes are rarely whole points: A4 becomes 595x842.
        QString shape = u"%1x%2"_s.arg(qRound(box.urx - box.llx)).arg(qRound(box.ury - box.lly));
        // Asks through getAttribute because a rotation may be inherited from a parent node of the
        // page tree; false means that the value is only read and not copied into the page.
        QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
        if (rotate.isInteger() && rotate.getIntValue() != 0)
            shape += u"@"_s + QString::number(rotate.getIntValue());
        shapes << shape;
    }
    return shapes;
}

// `args` with each "%D" replaced by `folder`.
QStringList in_folder(QStringList args, const QString& folder)
{
    // The list is taken by value, so the row's own arguments stay as they are. The placeholder is
    // replaced wherever it stands in an argument, as in "C:%D/nothing.pdf" or "%D/report.pdf:2,9".
    for (QString& a : args)
        a.replace(u"%D"_s, folder);
    return args;
}

// What a run of the tool gave. The code is -1 when it did not start or did
// not end in time, and the standard error then says which.
struct Ran
{
    // The starting values describe a run that failed, so the early returns of run_cli need to set
    // only the message. No row expects -1, so such a run fails the check of the exit code, which
    // prints that message.
    int code = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QByteArray out;
    QString err;

    // The names written, one a line.
    QStringList lines() const { return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts); }
};

// Runs the tool on `args` with `input` on its standard input, and waits up
// to `timeout` milliseconds for it to end.
Ran run_cli(const QStringList& args, const QByteArray& input = {}, int timeout = 60000)
{
    // Blocks until the tool has ended or the time is up, and never leaves it running. Both outputs
    // are collected only after the end, so it does not suit a test that must act while the tool
    // works.
    Ran ran;
    QProcess p;
    // The path of the tool comes from the build as a string literal in TOVALIN_CLI. The arguments
    // go to the process as a list with no shell between, so spaces, newlines and quotes in names
    // need no escaping.
    p.start(QStringLiteral(TOVALIN_CLI), args);
    if (!p.waitForStarted()) {
        ran.err = u"did not start: "_s + p.errorString();
        return ran;
    }
    p.write(input);
    // Closes the pipe once the input has been written, so the tool sees the end of its standard
    // input. Without this a command that reads a password would wait until the time ran out. With
    // no input the tool gets an empty stream that is not a terminal.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeout)) {
        // Kills and then waits, so that the process is really gone and its last words can be read
        // before the object is destroyed.
        p.kill();
        p.waitForFinished();
        ran.err = u"did not end in time; stderr: "_s + QString::fromUtf8(p.readAllStandardError());
        return ran;
    }
    ran.code = p.exitCode();
    // Kept apart from the code, because after a crash the exit code means nothing; tests for
    // crashes compare this field too.
    ran.status = p.exitStatus();
    ran.out = p.readAllStandardOutput();
    ran.err = QString::fromUtf8(p.readAllStandardError());
    return ran;
}

}  // namespace

// Qt Test calls the private slots in the order they are declared, and runs a slot once for each
// row its _data partner adds. The order is part of the tests: huge_picture_bounded and
// inflating_streams_bounded read the peak memory over all children so far, so a test with a
// memory-hungry child must not be placed before them.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void run_data();
    void run();
    void standard_error_data();
    void standard_error();
    void interrupted_data();
    void interrupted();
    void interrupted_at_start_data();
    void interrupted_at_start();
    void render_interrupted_data();
    void render_interrupted();
    void keep_password_data();
    void keep_password();
    void password_prompt_data();
    void password_prompt();
    void folders_kept_in_shape_data();
    void folders_kept_in_shape();
    void new_formats_to_size_data();
    void new_formats_to_size();
    void null_ends_names();
    void long_names_fit_data();
    void long_names_fit();
    void huge_picture_bounded();
    void full_disk_data();
    void full_disk();
    void deep_page_tree_data();
    void deep_page_tree();
    void refuses_endless_input_data();
    void refuses_endless_input();
    void removes_copies_left_by_killed_runs();
    void page_commands_data();
    void page_commands();
    // Last: it measures the largest child process so far.
    void inflating_streams_bounded_data();
    void inflating_streams_bounded();
};

// One row for each command line, with everything run() compares. The codes follow one scheme: 0
// when the job was done, 1 when it failed in whole or in part, 2 when the command line itself was
// refused. The names in the written column are in the order the tool prints them, which is
// compared exactly.
void TestCli::run_data()
{
    QTest::addColumn<QStringList>("args");    // %D: the fixture folder
    QTest::addColumn<QByteArray>("input");    // standard input
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("written");  // standard output, relative to %D
    QTest::addColumn<QString>("error");        // a piece of standard error

    QTest::newRow("images, defaults") << QStringList{u"images"_s, u"%D/photos"_s} << QByteArray() << 0
                                      << QStringList{u"photos/a_small.png"_s, u"photos/b_small.jpg"_s}
                                      << u"Done: 2 images"_s;
    QTest::newRow("images, options") << QStringList{u"images"_s, u"--format"_s, u"webp"_s, u"--max-width"_s, u"32"_s, u"--suffix"_s, u""_s,
                                                    u"--out"_s, u"%D/out"_s, u"%D/photos/a.png"_s}
                                     << QByteArray() << 0 << QStringList{u"out/a.webp"_s} << u"Done: 1 image"_s;
    QTest::newRow("images, unknown metadata choice")
        << QStringList{u"images"_s, u"--metadata"_s, u"gps"_s, u"%D/photos"_s} << QByteArray() << 2 << QStringList{}
        << u"--metadata takes remove|location|keep, not 'gps'"_s;
    // A partial success: the good picture is written and listed, yet the code is 1 so that a
    // script notices the failure.
    QTest::newRow("images, one bad file") << QStringList{u"images"_s, u"%D/mixed"_s} << QByteArray() << 1
                                          << QStringList{u"mixed/c_small.png"_s} << u"1 file failed:\nbad.jpg: "_s;
    QTest::newRow("images, earlier results left out") << QStringList{u"images"_s, u"%D/rerun"_s} << QByteArray() << 0
                                                      << QStringList{u"rerun/p_small (1).png"_s}
                                                      << u"Left out earlier results of this program in the folder: 3"_s;
    // The only source fails, so besides the message the row checks, through run(), that the folder
    // asked for with --out is gone or was never made.
    QTest::newRow("images, every file fails") << QStringList{u"images"_s, u"--out"_s, u"%D/new/folder"_s, u"%D/mixed/bad.jpg"_s}
                                              << QByteArray() << 1 << QStringList{} << u"1 file failed:\nbad.jpg: "_s;
    QTest::newRow("images, a file given that is not a picture")
        << QStringList{u"images"_s, u"%D/report.pdf"_s} << QByteArray() << 1 << QStringList{}
        << u"Not a picture this program reads: report.pdf"_s;
    // Both problems are told in one run, the file not found before the one that is not a picture,
    // although the arguments name them the other way round.
    QTest::newRow("img2pdf, files given that are not pictures")
        << QStringList{u"img2pdf"_s, u"%D/report.pdf"_s, u"%D/gone.txt"_s} << QByteArray() << 1 << QStringList{}
        << u"Not found: gone.txt\nNot a picture this program reads: report.pdf"_s;
    QTest::newRow("images, folder without pictures") << QStringList{u"images"_s, u"%D/empty"_s} << QByteArray() << 1
                                                     << QStringList{} << u"No pictures found in "_s;
    QTest::newRow("pdf2img, missing file") << QStringList{u"pdf2img"_s, u"--out"_s, u"%D/new"_s, u"%D/nothing.pdf"_s} << QByteArray() << 1
                                           << QStringList{} << u"Cannot read nothing.pdf: No such file or directory"_s;
    QTest::newRow("images, quality not a number") << QStringList{u"images"_s, u"--quality"_s, u"abc"_s, u"%D/photos"_s}
                                                  << QByteArray() << 2 << QStringList{} << u"--quality takes a whole number"_s;
    QTest::newRow("images, quality out of range") << QStringList{u"images"_s, u"--quality"_s, u"101"_s, u"%D/photos"_s}
                                                  << QByteArray() << 2 << QStringList{} << u"tovalin-cli images [--format"_s;
    // The range is the window's slider's.
    QTest::newRow("images, quality below the window's range")
        << QStringList{u"images"_s, u"--quality"_s, u"5"_s, u"%D/photos"_s} << QByteArray() << 2 << QStringList{}
        << u"--quality must be from 10 to 100"_s;
    QTest::newRow("unknown option") << QStringList{u"merge"_s, u"--fast"_s, u"%D/report.pdf"_s} << QByteArray() << 2
                                    << QStringList{} << u"Unknown option 'fast'"_s;
    QTest::newRow("missing argument") << QStringList{u"split"_s} << QByteArray() << 2 << QStringList{} << u"missing PDF"_s;
    QTest::newRow("merge, default name") << QStringList{u"merge"_s, u"%D/report.pdf"_s, u"%D/plain.pdf"_s} << QByteArray() << 0
                                         << QStringList{u"merged.pdf"_s} << u"1 file created"_s;
    QTest::newRow("merge, a later file's script left out")
        << QStringList{u"merge"_s, u"--out"_s, u"%D/m.pdf"_s, u"%D/report.pdf"_s, u"%D/scripts/scripted.pdf"_s} << QByteArray() << 0
        << QStringList{u"m.pdf"_s}
        << u"The scripts and opening action of scripted.pdf were left out: the new file keeps only those of the first file."_s;
    QTest::newRow("merge, --out gets .pdf") << QStringList{u"merge"_s, u"--out"_s, u"%D/all"_s, u"%D/report.pdf"_s} << QByteArray() << 0
                                            << QStringList{u"all.pdf"_s} << u""_s;
    QTest::newRow("split, default folder") << QStringList{u"split"_s, u"%D/report.pdf"_s} << QByteArray() << 0
                                           << QStringList{u"report_split/report_1.pdf"_s, u"report_split/report_2.pdf"_s, u"report_split/report_3.pdf"_s}
                                           << u"3 files created"_s;
    // Groups are written in the order given, each to one file named after its range: "3;1-2" gives
    // report_3.pdf first and then report_1-2.pdf.
    QTest::newRow("split, groups") << QStringList{u"split"_s, u"--mode"_s, u"ranges"_s, u"--groups"_s, u"3;1-2"_s, u"%D/report.pdf"_s}
                                   << QByteArray() << 0
                                   << QStringList{u"report_split/report_3.pdf"_s, u"report_split/report_1-2.pdf"_s} << u""_s;
    QTest::newRow("pages, delete") << QStringList{u"pages"_s, u"delete"_s, u"--pages"_s, u"2"_s, u"%D/report.pdf"_s} << QByteArray() << 0
                                   << QStringList{u"report_delete.pdf"_s} << u""_s;
    // The range is well formed but lies past the three pages of report.pdf, so this is a failed
    // job (1) and not a misuse of the command (2).
    QTest::newRow("pages, bad range") << QStringList{u"pages"_s, u"extract"_s, u"--pages"_s, u"5-11"_s, u"%D/report.pdf"_s}
                                      << QByteArray() << 1 << QStringList{} << u"Invalid page range: 5-11"_s;
    QTest::newRow("pages, bad operation") << QStringList{u"pages"_s, u"shuffle"_s, u"%D/report.pdf"_s} << QByteArray() << 2
                                          << QStringList{} << u"extract, delete or rotate"_s;
    QTest::newRow("img2pdf, default name") << QStringList{u"img2pdf"_s, u"--page"_s, u"a4"_s, u"%D/photos"_s} << QByteArray() << 0
                                           << QStringList{u"photos/images.pdf"_s} << u""_s;
    // The names carry the page numbers of the source, padded to three digits, and not a count of
    // the pictures: pages 2-3 give 002 and 003.
    QTest::newRow("pdf2img, default folder") << QStringList{u"pdf2img"_s, u"--dpi"_s, u"36"_s, u"--pages"_s, u"2-3"_s, u"%D/report.pdf"_s}
                                             << QByteArray() << 0
                                             << QStringList{u"report_images/report_002.png"_s, u"report_images/report_003.png"_s} << u""_s;
    QTest::newRow("password, wrong") << QStringList{u"pages"_s, u"extract"_s, u"--password-stdin"_s, u"%D/locked.pdf"_s}
                                     << QByteArray("nope\n") << 1 << QStringList{} << u"Wrong password for locked.pdf"_s;
    QTest::newRow("password, right") << QStringList{u"pages"_s, u"extract"_s, u"--password-stdin"_s, u"%D/locked.pdf"_s}
                                     << QByteArray("pw\n") << 0 << QStringList{u"locked_extract.pdf"_s} << u""_s;
    QTest::newRow("password, output not protected") << QStringList{u"split"_s, u"--password-stdin"_s, u"%D/locked.pdf"_s}
                                                    << QByteArray("pw\n") << 0
                                                    << QStringList{u"locked_split/locked_1.pdf"_s, u"locked_split/locked_2.pdf"_s}
                                                    << u"The output is not password-protected."_s;
    // run_cli closes the standard input at once and it is no terminal, so there is nobody to ask;
    // the tool must say so and end instead of waiting.
    QTest::newRow("password needed, no terminal") << QStringList{u"pdf2img"_s, u"%D/locked.pdf"_s} << QByteArray() << 1
                                                  << QStringList{} << u"Password required: locked.pdf"_s;
    QTest::newRow("compress, default name") << QStringList{u"compress"_s, u"--level"_s, u"lossless"_s, u"%D/report.pdf"_s}
                                            << QByteArray() << 0 << QStringList{u"report_compressed.pdf"_s} << u"(saved "_s;
    QTest::newRow("compress, --out and password") << QStringList{u"compress"_s, u"--out"_s, u"%D/small"_s, u"--password-stdin"_s, u"%D/locked.pdf"_s}
                                                  << QByteArray("pw\n") << 0 << QStringList{u"small.pdf"_s} << u"Done: "_s;
    // The source was already compressed by the same code, so no smaller file can be offered:
    // nothing is written and the code is 1. The text ends in U+2066, the mark that opens a
    // left-to-right isolate around the size.
    QTest::newRow("compress, nothing to gain") << QStringList{u"compress"_s, u"--out"_s, u"%D/again.pdf"_s, u"%D/compact.pdf"_s}
                                               << QByteArray() << 1 << QStringList{} << u"Already compact (\u2066"_s;
    // The digit is an Arabic-Indic five, so this also checks that sizes may be typed with such
    // digits. Five megabytes are ample for three pages, so the target is met.
    QTest::newRow("compress, target met") << QStringList{u"compress"_s, u"--max-size"_s, u"\u0665MB"_s, u"%D/report.pdf"_s}
                                          << QByteArray() << 0 << QStringList{u"report_compressed.pdf"_s} << u"(saved "_s;
    // 0.5 × 1024 gives the 512 bytes of the message, and the unit is accepted in lower case after
    // a space. The smallest file that could be made is still written and listed, with code 1
    // because it misses the target.
    QTest::newRow("compress, target missed") << QStringList{u"compress"_s, u"--max-size"_s, u"0.5 kb"_s, u"%D/report.pdf"_s}
                                             << QByteArray() << 1 << QStringList{u"report_compressed.pdf"_s}
                                             << u"\nTarget size \u2066512 B\u2069 not reached: there are no pictures to bring down; the smallest is \u2066"_s;
    // A signature covers the source's bytes: the smaller copy carries none,
    // and says so as the page commands do.
    QTest::newRow("compress, a signed file") << QStringList{u"compress"_s, u"--level"_s, u"lossless"_s, u"%D/signed.pdf"_s}
                                             << QByteArray() << 0 << QStringList{u"signed_compressed.pdf"_s}
                                             << u"The signature of signed.pdf no longer applies to the new file.\nDone: "_s;
    QTest::newRow("compress, bad size") << QStringList{u"compress"_s, u"--max-size"_s, u"5GB"_s, u"%D/report.pdf"_s} << QByteArray() << 2
                                        << QStringList{} << u"--max-size takes a size such as 5MB or 800KB, not '5GB'"_s;
    QTest::newRow("compress, bad level") << QStringList{u"compress"_s, u"--level"_s, u"max"_s, u"%D/report.pdf"_s} << QByteArray() << 2
                                         << QStringList{} << u"--level takes lossless|balanced|strong"_s;
    QTest::newRow("compress, not a pdf") << QStringList{u"compress"_s, u"%D/mixed/bad.jpg"_s} << QByteArray() << 1
                                         << QStringList{} << u"The file bad.jpg is damaged or is not a PDF this program can read.\n  "_s;
    // Page 2 exists and page 9 does not. One bad page spoils the whole item, and nothing is
    // written although the first file is in order.
    QTest::newRow("arrange, a page that does not exist")
        << QStringList{u"arrange"_s, u"--out"_s, u"%D/o.pdf"_s, u"%D/plain.pdf"_s, u"%D/report.pdf:2,9"_s} << QByteArray()
        << 1 << QStringList{} << u"Invalid page range: "_s;
    QTest::newRow("arrange, the page range names its file")
        << QStringList{u"arrange"_s, u"--out"_s, u"%D/o.pdf"_s, u"%D/report.pdf:4-"_s} << QByteArray() << 1
        << QStringList{} << u"/report.pdf:4-\n"_s;
    QTest::newRow("arrange, unknown file") << QStringList{u"arrange"_s, u"--out"_s, u"%D/o.pdf"_s, u"%D/nothing.pdf:1"_s}
                                           << QByteArray() << 1 << QStringList{}
                                           << u"Cannot read nothing.pdf: No such file or directory"_s;
    // A missing file whose name holds a drive's ':' is told by its name.
    QTest::newRow("arrange, unknown file after a drive") << QStringList{u"arrange"_s, u"--out"_s, u"%D/o.pdf"_s, u"C:%D/nothing.pdf"_s}
                                                         << QByteArray() << 1 << QStringList{}
                                                         << u"Cannot read nothing.pdf: No such file or directory"_s;
    QTest::newRow("arrange, bad rotation") << QStringList{u"arrange"_s, u"--out"_s, u"%D/o.pdf"_s, u"%D/report.pdf:1@45"_s}
                                           << QByteArray() << 2 << QStringList{}
                                           << u"the angle is 90, 180, 270 or -90, not 45\ntovalin-cli arrange --out FILE"_s;
    QTest::newRow("arrange, no --out") << QStringList{u"arrange"_s, u"%D/report.pdf"_s} << QByteArray() << 2
                                       << QStringList{} << u"arrange needs --out FILE"_s;
    // A blank page takes its size from a neighbour, so a list of blanks alone has no size to take
    // and is refused as a wrong command line.
    QTest::newRow("arrange, blank pages only") << QStringList{u"arrange"_s, u"--out"_s, u"%D/o.pdf"_s, u"blank"_s}
                                               << QByteArray() << 2 << QStringList{} << u"at least one FILE"_s;
    QTest::newRow("arrange, locked source") << QStringList{u"arrange"_s, u"--out"_s, u"%D/o.pdf"_s, u"--password-stdin"_s,
                                                           u"%D/locked.pdf:2-1"_s, u"blank"_s}
                                            << QByteArray("pw\n") << 0 << QStringList{u"o.pdf"_s}
                                            << u"The output is not password-protected."_s;
    QTest::newRow("interleave, one file") << QStringList{u"interleave"_s, u"%D/report.pdf"_s} << QByteArray() << 2
                                          << QStringList{} << u"missing FRONTS and BACKS"_s;
    QTest::newRow("blank-pages, every page blank") << QStringList{u"blank-pages"_s, u"--remove"_s, u"%D/white.pdf"_s}
                                                   << QByteArray() << 1 << QStringList{}
                                                   << u"Every page is blank: no page would remain, so nothing was written."_s;
    QTest::newRow("blank-pages, bad threshold") << QStringList{u"blank-pages"_s, u"--threshold"_s, u"150"_s, u"%D/white.pdf"_s}
                                                << QByteArray() << 2 << QStringList{}
                                                << u"--threshold takes a percentage from 0 to 100"_s;
    QTest::newRow("blank-pages, --out without --remove")
        << QStringList{u"blank-pages"_s, u"--out"_s, u"%D/x.pdf"_s, u"%D/white.pdf"_s} << QByteArray() << 2
        << QStringList{} << u"--out goes with --remove"_s;
    // The numbering starts after a cover: "2-" picks two of the three pages, hence "2 pages
    // stamped", and --first 1 makes the second page carry the number one.
    QTest::newRow("stamp, numbers after a cover")
        << QStringList{u"stamp"_s, u"--numbers"_s, u"صفحة {n} من {total}"_s, u"--digits"_s, u"arabic"_s, u"--pages"_s,
                       u"2-"_s, u"--first"_s, u"1"_s, u"--position"_s, u"bottom-centre"_s, u"%D/report.pdf"_s}
        << QByteArray() << 0 << QStringList{u"report_numbered.pdf"_s} << u"2 pages stamped.\n1 file created"_s;
    QTest::newRow("stamp, text behind") << QStringList{u"stamp"_s, u"--text"_s, u"نسخة"_s, u"--opacity"_s, u"0.3"_s,
                                                      u"--rotate"_s, u"45"_s, u"--behind"_s, u"--colour"_s, u"#C00000"_s,
                                                      u"%D/report.pdf"_s}
                                        << QByteArray() << 0 << QStringList{u"report_stamped.pdf"_s}
                                        << u"3 pages stamped."_s;
    QTest::newRow("stamp, --out and password") << QStringList{u"stamp"_s, u"--numbers"_s, u"{n}"_s, u"--out"_s, u"%D/n"_s,
                                                             u"--password-stdin"_s, u"%D/locked.pdf"_s}
                                               << QByteArray("pw\n") << 0 << QStringList{u"n.pdf"_s}
                                               << u"The output is not password-protected."_s;
    QTest::newRow("stamp, a signed file") << QStringList{u"stamp"_s, u"--numbers"_s, u"{n}"_s, u"%D/signed.pdf"_s}
                                          << QByteArray() << 0 << QStringList{u"signed_numbered.pdf"_s}
                                          << u"The signature of signed.pdf no longer applies to the new file.\n3 pages stamped.\n1 file created"_s;
    // The range 2-4 goes one page past the end. The --out path lies in a folder that does not
    // exist, so the row also shows that no x.pdf is left there.
    QTest::newRow("stamp, a page that does not exist")
        << QStringList{u"stamp"_s, u"--numbers"_s, u"{n}"_s, u"--pages"_s, u"2-4"_s, u"--out"_s, u"%D/new/x.pdf"_s, u"%D/report.pdf"_s}
        << QByteArray() << 1 << QStringList{} << u"Invalid page range: 2-4"_s;
    QTest::newRow("stamp, unknown position") << QStringList{u"stamp"_s, u"--text"_s, u"Copy"_s, u"--position"_s, u"left"_s,
                                                           u"%D/report.pdf"_s}
                                             << QByteArray() << 2 << QStringList{}
                                             << u"--position takes top-start|top-centre|top-end|bottom-start|"_s;
    QTest::newRow("stamp, numbers and text") << QStringList{u"stamp"_s, u"--numbers"_s, u"{n}"_s, u"--text"_s, u"Copy"_s,
                                                           u"%D/report.pdf"_s}
                                             << QByteArray() << 2 << QStringList{}
                                             << u"give either --numbers FORMAT or --text TEXT"_s;
    // A single space is not empty to the shell but shows nothing on the page, so it has to be
    // refused like no text at all.
    QTest::newRow("stamp, no text") << QStringList{u"stamp"_s, u"--text"_s, u" "_s, u"%D/report.pdf"_s} << QByteArray() << 2
                                    << QStringList{} << u"--text needs some text"_s;
    QTest::newRow("stamp, opacity out of range") << QStringList{u"stamp"_s, u"--text"_s, u"Copy"_s, u"--opacity"_s, u"1.5"_s,
                                                               u"%D/report.pdf"_s}
                                                 << QByteArray() << 2 << QStringList{} << u"--opacity takes a number from 0 to 1"_s;
    QTest::newRow("stamp, bad colour") << QStringList{u"stamp"_s, u"--text"_s, u"Copy"_s, u"--colour"_s, u"red"_s, u"%D/report.pdf"_s}
                                       << QByteArray() << 2 << QStringList{} << u"--colour takes RRGGBB"_s;
    // A name that turns the direction of what follows is closed in an
    // isolate, so that the rest of the message reads as written.
    QTest::newRow("a name with a right-to-left override")
        << QStringList{u"merge"_s, u"%D/invoice\u202Efdp.exe.pdf"_s} << QByteArray() << 1 << QStringList{}
        << u"\u2068invoice\u202Efdp.exe.pdf\u2069"_s;
    QTest::newRow("help") << QStringList{u"--help"_s} << QByteArray() << 0 << QStringList{} << u""_s;
}

// Runs one row in a fresh folder. Each row needs its own, since most results go next to their
// source under a default name and an earlier result would change the next name.
void TestCli::run()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, code);
    QFETCH(QStringList, written);
    QFETCH(QString, error);

    QTemporaryDir dir;
    make_fixtures(dir.path());
    args = in_folder(args, dir.path());
    const Ran ran = run_cli(args, input);
    QVERIFY2(ran.code == code, qPrintable(u"exit %1, stderr: %2"_s.arg(ran.code).arg(ran.err)));
    // Looks for a piece of the text only; a row that gives an empty piece is satisfied by any
    // output and tests just the code and the names. The exact wording is the matter of
    // standard_error().
    QVERIFY2(ran.err.contains(error), qPrintable(ran.err));

    // The help goes to standard output, where the other commands list the files they wrote, so it
    // has to be checked and left before the output is read as names.
    if (args.first() == u"--help") {
        QVERIFY(QString::fromUtf8(ran.out).startsWith(u"tovalin-cli images [--format keep|jpg|png|webp|avif|jxl]"_s));
        return;
    }
    // The tool prints full paths, so the row's relative names are put behind the folder. Each file
    // is looked up on the disk before the lists are compared: a name printed for a file that is
    // not there fails here.
    QStringList expected;
    for (const QString& w : written) {
        expected << dir.path() + u'/' + w;
        QVERIFY2(QFile::exists(expected.last()), qPrintable(expected.last()));
    }
    QCOMPARE(ran.lines(), expected);
    // A folder made for a job that wrote nothing does not stay.
    if (const qsizetype at = args.indexOf(u"--out"_s); at >= 0 && written.isEmpty())
        QVERIFY2(!QFileInfo::exists(args[at + 1]), qPrintable(args[at + 1]));
}

// Gives the whole of standard error for each row as a pattern, where run_data asks only for a
// piece. Parts that vary, such as sizes and the reasons the libraries give, are written as
// expressions; the rest is escaped and must match to the letter.
void TestCli::standard_error_data()
{
    QTest::addColumn<QStringList>("args");  // %D: the fixture folder
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("pattern");  // the whole of standard error, as a regular expression

    // The usage text and the messages are full of brackets, bars, dots and braces that a regular
    // expression would read as operators.
    const auto exact = [](const QString& text) { return QRegularExpression::escape(text); };
    // The help as it must appear, from the first character after the opening parenthesis to the
    // final newline. A change to the tool's usage has to be made here too, and the split row below
    // picks its lines by number from this text.
    const QString usage = QString::fromUtf8(R"(tovalin-cli images [--format keep|jpg|png|webp|avif|jxl] [--quality N] [--max-width N] [--max-height N]
                   [--percent N] [--metadata remove|location|keep] [--keep-metadata] [--max-size KB]
                   [--never-larger] [--min-saving PERCENT] [--suffix TEXT] [--new-dates]
                   [--out DIR [--flatten]] PATH...
tovalin-cli merge  [--out FILE] [--password-stdin] [--keep-password] PDF...
tovalin-cli split  [--mode each|every|ranges] [--every N] [--groups SPEC] [--out DIR] [--password-stdin]
                   [--keep-password] PDF
tovalin-cli pages  extract|delete|rotate [--pages SPEC] [--angle 90|180|270] [--out FILE] [--password-stdin]
                   [--keep-password] PDF
tovalin-cli arrange --out FILE [--password-stdin] [--keep-password] ITEM...
                   ITEM: FILE[:PAGES][@ANGLE] (PAGES may run backwards: 9-1; ANGLE 90|180|270|-90)
                   or blank[@ANGLE] (an empty page of its neighbour's size)
tovalin-cli interleave [--reverse-backs] [--out FILE] [--password-stdin] [--keep-password] FRONTS BACKS
tovalin-cli blank-pages [--threshold PERCENT] [--remove] [--out FILE] [--password-stdin] [--keep-password] PDF
tovalin-cli stamp  --numbers FORMAT | --text TEXT [--pages SPEC] [--position WHERE] [--digits western|arabic]
                   [--first N] [--size PT] [--margin PT] [--colour RRGGBB] [--opacity 0-1] [--rotate DEG]
                   [--behind] [--out FILE] [--password-stdin] [--keep-password] PDF
                   FORMAT: text with {n} (the page's number) and {total} (the last number), such as
                   "Page {n} of {total}"; WHERE: top-start|top-centre|top-end|bottom-start|bottom-centre|
                   bottom-end|middle (start and end follow the text's direction; numbers go bottom-centre
                   and text in the middle unless told); --size 12 for numbers, 48 for text; --rotate turns
                   counter-clockwise in degrees; --behind draws under the page's content
tovalin-cli img2pdf [--page fit|a4] [--out FILE] IMAGE...
tovalin-cli pdf2img [--format png|jpg] [--dpi N] [--pages SPEC] [--out DIR] [--password-stdin] PDF
tovalin-cli compress [--level lossless|balanced|strong] [--max-size SIZE] [--out FILE] [--password-stdin]
                   [--keep-password] PDF
tovalin-cli --help | --version
Every command takes -0 (--null): the names written end in a NUL byte instead of a newline.
)");
    // Matches a summary such as "12.3 KB → 4.1 KB (saved 67%)", with each size inside its own pair
    // of isolate marks, U+2066 and U+2069.
    const QString sizes = u"\u2066[0-9.]+ [KM]?B\u2069 → \u2066[0-9.]+ [KM]?B\u2069 \\(saved [0-9]+%\\)"_s;
    QTest::newRow("images") << QStringList{u"images"_s, u"%D/photos"_s} << 0
                            << u"Done: 2 images, "_s + sizes + u"\n"_s;
    QTest::newRow("images, a bad file") << QStringList{u"images"_s, u"%D/mixed"_s} << 1
                                        << u"Done: 1 image, "_s + sizes + u"\n"_s +
                                               exact(u"1 file failed:\nbad.jpg: Cannot read "_s) + u".*bad.jpg: .+\n"_s;
    QTest::newRow("img2pdf") << QStringList{u"img2pdf"_s, u"%D/photos"_s} << 0 << exact(u"1 file created\n"_s);
    // Unlike a run in which every file fails, this one still makes its PDF from the pictures it
    // could read; it names the one left out and ends with 1.
    QTest::newRow("img2pdf, a bad file") << QStringList{u"img2pdf"_s, u"%D/mixed"_s} << 1
                                         << exact(u"bad.jpg was left out of the file: Cannot read bad.jpg: "_s) + u".+\n"_s +
                                                exact(u"1 file created\n"_s);
    QTest::newRow("pdf2img") << QStringList{u"pdf2img"_s, u"--dpi"_s, u"36"_s, u"%D/report.pdf"_s} << 0
                             << exact(u"3 files created\n"_s);
    QTest::newRow("extract") << QStringList{u"pages"_s, u"extract"_s, u"--pages"_s, u"2"_s, u"%D/report.pdf"_s} << 0
                             << exact(u"1 file created\n"_s);
    // Shared by four rows. It must appear once in each, whichever command copies the pages.
    const QString unsigned_line = u"The signature of signed.pdf no longer applies to the new file.\n"_s;
    QTest::newRow("extract from a signed file")
        << QStringList{u"pages"_s, u"extract"_s, u"--pages"_s, u"3"_s, u"%D/signed.pdf"_s} << 0
        << exact(unsigned_line + u"1 file created\n"_s);
    QTest::newRow("split a signed file") << QStringList{u"split"_s, u"%D/signed.pdf"_s} << 0
                                         << exact(unsigned_line + u"3 files created\n"_s);
    // signed.pdf is given twice but the pattern has the line once, so the notice must not be
    // repeated for each mention of a file.
    QTest::newRow("merge with a signed file")
        << QStringList{u"merge"_s, u"--out"_s, u"%D/m.pdf"_s, u"%D/report.pdf"_s, u"%D/signed.pdf"_s, u"%D/signed.pdf"_s}
        << 0 << exact(unsigned_line + u"1 file created\n"_s);
    QTest::newRow("arrange a signed file") << QStringList{u"arrange"_s, u"--out"_s, u"%D/a.pdf"_s, u"%D/signed.pdf:2"_s, u"%D/plain.pdf"_s}
                                           << 0 << exact(unsigned_line + u"1 file created\n"_s);
    // The second part is optional: the message may or may not be followed by one indented line of
    // detail.
    QTest::newRow("extract from a file without pages")
        << QStringList{u"pages"_s, u"extract"_s, u"--pages"_s, u"1"_s, u"%D/pageless.pdf"_s} << 1
        << exact(u"Nothing to create (or all pages would be deleted).\n"_s) + u"(  .*\n)?"_s;
    QTest::newRow("split ranges without groups")
        << QStringList{u"split"_s, u"--mode"_s, u"ranges"_s, u"%D/report.pdf"_s} << 2
        << exact(u"tovalin-cli split: --mode ranges needs --groups, such as --groups \"1-3;4-6;7\"\n"_s +
                 usage.section(u'\n', 5, 6) + u"\n"_s);
    QTest::newRow("no arguments") << QStringList{} << 2 << exact(usage);
}

// Standard error holds the tool's own lines and nothing from the libraries.
void TestCli::standard_error()
{
    // Reports the code first and the text second, as a wrong code usually explains a wrong text.
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, pattern);
    QTemporaryDir dir;
    make_fixtures(dir.path());
    const Ran ran = run_cli(in_folder(args, dir.path()));
    QVERIFY2(ran.code == code, qPrintable(u"exit %1, stderr: %2"_s.arg(ran.code).arg(ran.err)));
    // Anchored at both ends, so an unexpected line before or after the tool's own makes the match
    // fail. The dot also matches newlines, which lets a ".+" cover a reason that takes several
    // lines.
    const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern),
                                   QRegularExpression::DotMatchesEverythingOption);
    QVERIFY2(whole.match(ran.err).hasMatch(), qPrintable(ran.err));
}

void TestCli::interrupted_data()
{
    QTest::addColumn<bool>("ctrl_c");  // SIGINT, else SIGTERM
    QTest::newRow("Ctrl-C") << true;
    QTest::newRow("SIGTERM") << false;
}

// Interrupted while it splits a long document, the tool finishes the file
// it is on, leaves no temporary file, lists what it wrote and ends with 130.
void TestCli::interrupted()
{
#ifdef Q_OS_WIN
    QSKIP("no signals to send on Windows");
#else
    QFETCH(bool, ctrl_c);
    QTemporaryDir dir;
    // 800 pages make 800 files, enough work for the signal to arrive in the middle of it.
    fixtures::make_long_pdf(dir.path() + u"/long.pdf"_s, 800);
    const QString folder = dir.path() + u"/long_split"_s;
    QProcess p;
    p.start(QStringLiteral(TOVALIN_CLI), {u"split"_s, dir.path() + u"/long.pdf"_s});
    QVERIFY(p.waitForStarted());
    // Under way: a few files are there.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(folder).entryList({u"*.pdf"_s}, QDir::Files).size() >= 3, 30000);
    if (ctrl_c)
        QVERIFY(fixtures::interrupt_process(p.processId()));
    else
        p.terminate();
    // The tool is given time to complete the file in hand; it is not expected to end at once.
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // 130 is what shells report for a program ended by Ctrl-C, 128 plus signal number 2. The tool
    // returns it itself, as a normal exit, and for SIGTERM as well.
    QVERIFY2(p.exitCode() == 130, qPrintable(u"exit %1, stderr: %2"_s.arg(p.exitCode()).arg(err)));

    // Hidden files are included, so a temporary file under a dotted name would show up as one more
    // entry.
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    // If all 800 files were there, the stop would have come too late and the checks below would
    // prove nothing.
    QVERIFY2(files.size() < 800, qPrintable(QString::number(files.size())));
    QStringList listed;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
        listed << QFileInfo(line).fileName();
    // The tool lists in the order of writing and the folder is read by name; with unpadded numbers
    // 10 sorts before 2, so both have to be in the same order before they are compared.
    listed.sort();
    QCOMPARE(files, listed);  // every file there is listed, and nothing else is there
    // Opens every file that was kept: one cut short by the signal would fail to load or not hold
    // its single page.
    for (const QString& f : files) {
        QPDF pdf;
        pdf.processFile((folder + u'/' + f).toUtf8().constData());
        QCOMPARE(int(pdf.getAllPages().size()), 1);
    }
    QVERIFY2(err.contains(u"Stopped: %1 of 800 files written"_s.arg(files.size())), qPrintable(err));
#endif
}

// Covers commands on pictures and on drawn pages, and divides the two signals among them. All
// write below %D/out, which does not exist before the run, so one check at the end serves every
// row.
void TestCli::interrupted_at_start_data()
{
    QTest::addColumn<QStringList>("args");  // %D: the fixture folder
    QTest::addColumn<bool>("ctrl_c");       // SIGINT, else SIGTERM
    QTest::newRow("images") << QStringList{u"images"_s, u"--out"_s, u"%D/out"_s, u"%D/pictures"_s} << true;
    QTest::newRow("img2pdf") << QStringList{u"img2pdf"_s, u"--out"_s, u"%D/out/i.pdf"_s, u"%D/pictures"_s} << false;
    QTest::newRow("pdf2img") << QStringList{u"pdf2img"_s, u"--out"_s, u"%D/out"_s, u"%D/doc.pdf"_s} << true;
    QTest::newRow("stamp") << QStringList{u"stamp"_s, u"--numbers"_s, u"{n}"_s, u"--out"_s, u"%D/out/s.pdf"_s,
                                          u"%D/doc.pdf"_s}
                           << false;
    QTest::newRow("compress") << QStringList{u"compress"_s, u"--out"_s, u"%D/out/c.pdf"_s, u"%D/doc.pdf"_s} << true;
    QTest::newRow("blank-pages") << QStringList{u"blank-pages"_s, u"--remove"_s, u"--out"_s, u"%D/out/b.pdf"_s,
                                                u"%D/doc.pdf"_s}
                                 << false;
}

// A stop that comes as soon as the tool can hear one (while it still loads
// the module of the commands on pictures and drawn pages) is heard: the
// command writes nothing and ends with 130, saying that it stopped.
void TestCli::interrupted_at_start()
{
#ifndef Q_OS_LINUX
    QSKIP("needs signals and /proc");
#else
    QFETCH(QStringList, args);
    QFETCH(bool, ctrl_c);
    QTemporaryDir dir;
    make_pdf(dir.path() + u"/doc.pdf"_s, 3);
    QDir().mkpath(dir.path() + u"/pictures"_s);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(dir.path() + u"/pictures/a.png"_s));

    QProcess p;
    p.start(QStringLiteral(TOVALIN_CLI), in_folder(args, dir.path()));
    QVERIFY(p.waitForStarted());
    // As soon as the tool catches the signal, and not before: before, the
    // system's default ends it, which is not what is tested here.
    const int signal = ctrl_c ? SIGINT : SIGTERM;
    // The kernel's status file of the process names the signals it has a handler for, so the test
    // can wait for the handler itself instead of guessing a delay.
    const QString status = u"/proc/%1/status"_s.arg(p.processId());
    bool caught = false;
    // Ends when the handler is seen, when the time is up, or when the status file cannot be opened
    // because the process has already gone. The last two leave the flag false, and the check after
    // the loop fails.
    for (const QDeadlineTimer deadline(30000); !caught && !deadline.hasExpired();) {
        QFile f(status);
        if (!f.open(QIODevice::ReadOnly))
            break;
        // The SigCgt line holds a hexadecimal mask in which signal n is bit n - 1. SIGINT is 2, so
        // its bit is worth 2; SIGTERM is 15, so its bit is worth 4000 in hexadecimal. A mask of
        // 4002 therefore has both, and the shift by signal - 1 brings the wanted bit to the end.
        // The 7 skips the label.
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("SigCgt:"))
                caught = (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
        // A pause of a fifth of a millisecond: long enough not to spin, short enough for the
        // signal to follow closely on the handler's installation.
        if (!caught)
            QThread::usleep(200);
    }
    QVERIFY(caught);
    QVERIFY(::kill(pid_t(p.processId()), signal) == 0);
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 130, qPrintable(u"exit %1, stderr: %2"_s.arg(p.exitCode()).arg(err)));
    QVERIFY2(err.contains(u"Stopped"_s), qPrintable(err));
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    // Either outcome is allowed, a folder never made or one made and left empty; what may not be
    // there is a file.
    QVERIFY(!QFileInfo::exists(dir.path() + u"/out"_s) || QDir(dir.path() + u"/out"_s).isEmpty());
#endif
}

namespace {

// The processes whose environment holds `tag` (the tool and its workers).
QStringList tagged_processes(const QByteArray& tag)
{
    // Finds processes by an entry of their environment, which children inherit from the tool. This
    // also finds workers whose parent has died, which a search by parent process would lose.
    QStringList found;
    for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The file holds the entries separated by NUL bytes, and the whole entry must be equal.
        // Folders of /proc that are no process have no such file, and those of other users may not
        // be readable; both are passed over.
        QFile env(u"/proc/"_s + pid + u"/environ"_s);
        if (env.open(QIODevice::ReadOnly) && env.readAll().split('\0').contains(tag))
            found << pid;
    }
    return found;
}

}  // namespace

void TestCli::render_interrupted_data()
{
    QTest::addColumn<bool>("killed");  // SIGKILL, else Ctrl-C
    QTest::newRow("Ctrl-C") << false;
    QTest::newRow("killed") << true;
}

// Interrupted while its workers draw a long document, the tool publishes
// the pages already drawn, leaves no temporary file, lists what it wrote
// and ends with 130, its workers with it. Killed, it cannot wait for them:
// they end on their own when their input closes.
void TestCli::render_interrupted()
{
#ifndef Q_OS_LINUX
    QSKIP("needs signals and /proc");
#else
    QFETCH(bool, killed);
    QTemporaryDir dir;
    fixtures::make_long_pdf(dir.path() + u"/long.pdf"_s, 400, 595, 842);
    const QString folder = dir.path() + u"/pages"_s;
    // The temporary folder's name is unique, so the tag tells this run's processes from those of
    // another test program running at the same time.
    const QByteArray tag = "TOVALIN_TEST_TAG=" + QFileInfo(dir.path()).fileName().toUtf8();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Splits the tag at its first '=' into the name and value that the environment wants; put
    // together again they are the very entry tagged_processes looks for. It has to be set before
    // the process starts.
    env.insert(QString::fromUtf8(tag.left(tag.indexOf('='))), QString::fromUtf8(tag.mid(tag.indexOf('=') + 1)));
    // Two workers whatever the machine (on two cores the tool draws alone).
    env.insert(u"TOVALIN_RENDER_WORKERS"_s, u"2"_s);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TOVALIN_CLI), {u"pdf2img"_s, u"--out"_s, folder, dir.path() + u"/long.pdf"_s});
    QVERIFY(p.waitForStarted());
    // Waits until three pages are published, so the workers are known to be drawing when the
    // signal comes.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(folder).entryList({u"*.png"_s}, QDir::Files).size() >= 3, 60000);
    // The tool and its two workers.
    QCOMPARE(tagged_processes(tag).size(), qsizetype(3));
    if (killed) {
        p.kill();
        QVERIFY(p.waitForFinished(10000));
        // The tool could not tell its workers to stop, so they get up to 20 seconds to notice the
        // closed input; the comparison is repeated until the list is empty.
        QTRY_COMPARE_WITH_TIMEOUT(tagged_processes(tag), QStringList(), 20000);
        return;
    }
    QVERIFY(fixtures::interrupt_process(p.processId()));
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 130, qPrintable(u"exit %1, stderr: %2"_s.arg(p.exitCode()).arg(err)));
    // Compared once and without waiting, unlike after a kill: a tool that ends in order must have
    // seen its workers out first.
    QCOMPARE(tagged_processes(tag), QStringList());

    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QVERIFY2(files.size() < 400, qPrintable(QString::number(files.size())));
    QStringList listed;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
        listed << QFileInfo(line).fileName();
    // Not sorted, on purpose. The numbers are padded to three digits, so the order by name is the
    // order of the pages, and the tool must list them that way even though two workers draw them.
    QCOMPARE(listed, files);  // in page order, every file there, nothing else
    for (int i = 0; i < files.size(); ++i) {
        // File i must be page i + 1, so the pages kept run from the first without a gap: one drawn
        // ahead of an unfinished page may not be published.
        QCOMPARE(files[i], u"long_%1.png"_s.arg(i + 1, 3, 10, QLatin1Char('0')));
        // Reads the picture in full to show that it is complete. At 150 dots per inch 595 points
        // are 1239.6 pixels and 842 points are 1754.2, both rounded up: 1240 by 1755.
        QCOMPARE(QImageReader(folder + u'/' + files[i]).read().size(), QSize(1240, 1755));
    }
    QVERIFY2(err.contains(u"Stopped: %1 of 400 files written"_s.arg(files.size())), qPrintable(err));
#endif
}

// Each row names an output below %D/out and leaves out the two password options, which the test
// adds to every command itself.
void TestCli::keep_password_data()
{
    QTest::addColumn<QStringList>("args");  // %D: the fixture folder
    QTest::newRow("merge") << QStringList{u"merge"_s, u"--out"_s, u"%D/out/m.pdf"_s, u"%D/locked.pdf"_s, u"%D/report.pdf"_s};
    // A file protected only against changes opens without the password
    // given for the other.
    QTest::newRow("merge after a restricted file")
        << QStringList{u"merge"_s, u"--out"_s, u"%D/out/m.pdf"_s, u"%D/restricted.pdf"_s, u"%D/locked.pdf"_s};
    QTest::newRow("split") << QStringList{u"split"_s, u"--out"_s, u"%D/out"_s, u"%D/locked.pdf"_s};
    QTest::newRow("extract") << QStringList{u"pages"_s, u"extract"_s, u"--pages"_s, u"2"_s, u"--out"_s, u"%D/out/e.pdf"_s, u"%D/locked.pdf"_s};
    QTest::newRow("rotate") << QStringList{u"pages"_s, u"rotate"_s, u"--out"_s, u"%D/out/r.pdf"_s, u"%D/locked.pdf"_s};
    // Uses the deliberately wasteful big_locked.pdf, because compress ends with 1 when it cannot
    // make a file smaller.
    QTest::newRow("compress") << QStringList{u"compress"_s, u"--level"_s, u"lossless"_s, u"--out"_s, u"%D/out/c.pdf"_s, u"%D/big_locked.pdf"_s};
    QTest::newRow("stamp") << QStringList{u"stamp"_s, u"--text"_s, u"نسخة"_s, u"--out"_s, u"%D/out/s.pdf"_s, u"%D/locked.pdf"_s};
}

// With --keep-password the outputs of a protected source open only with
// its password (AES-256), and nothing says they are unprotected.
void TestCli::keep_password()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    make_fixtures(dir.path());
    // Something for compress to make smaller: the same page many times over.
    {
        QPDF pdf;
        pdf.processFile((dir.path() + u"/report.pdf"_s).toUtf8().constData());
        const QByteArray name = (dir.path() + u"/big.pdf"_s).toUtf8();
        QPDFWriter w(pdf, name.constData());
        // Streams are written without compression, and the next line keeps objects out of object
        // streams. Both make the file larger than it needs to be, which gives the lossless level
        // something to save.
        w.setCompressStreams(false);
        w.setObjectStreamMode(qpdf_o_disable);
        w.write();
    }
    fixtures::encrypt(dir.path() + u"/big.pdf"_s, dir.path() + u"/big_locked.pdf"_s, "pw");
    fixtures::encrypt(dir.path() + u"/report.pdf"_s, dir.path() + u"/restricted.pdf"_s, "");
    args = in_folder(args, dir.path());
    // Both options go in at place 1, right after the command, the second pushing the first along:
    // "pages --password-stdin --keep-password extract ...". This also shows that options may stand
    // before the operation's name.
    args.insert(1, u"--keep-password"_s);
    args.insert(1, u"--password-stdin"_s);
    const Ran ran = run_cli(args, "pw\n");
    QVERIFY2(ran.code == 0, qPrintable(ran.err));
    QVERIFY2(!ran.err.contains(u"not password-protected"_s), qPrintable(ran.err));
    const QStringList written = ran.lines();
    // With an empty list the loop below would check nothing and the test would pass.
    QVERIFY(!written.isEmpty());
    for (const QString& f : written) {
        // Opening without a password must throw, which tells a file that asks for one from a file
        // that is merely marked as encrypted. A second QPDF object is used for the opening that
        // should succeed.
        QPDF without;
        without.setSuppressWarnings(true);
        QVERIFY_THROWS_EXCEPTION(QPDFExc, without.processFile(f.toUtf8().constData()));
        QPDF with;
        with.processFile(f.toUtf8().constData(), "pw");
        QVERIFY(with.isEncrypted());
        int R = 0, P = 0, V = 0;
        QPDF::encryption_method_e stream{}, string{}, file{};
        QVERIFY(with.isEncrypted(R, P, V, stream, string, file));
        // Revision 6 is the AES-256 encryption of PDF 2.0; the older methods have lower numbers.
        QCOMPARE(R, 6);
        QVERIFY(!with.getAllPages().empty());
    }
}

// Every file is called a.pdf, so only the folder tells them apart. The page counts 2, 3 and 1 give
// each merge its own sum, such as 2 + 3 = 5 or 1 + 2 + 3 = 6, which shows that each source was
// opened with its own answer.
void TestCli::password_prompt_data()
{
    QTest::addColumn<QStringList>("args");     // %D: the fixture folder
    QTest::addColumn<QStringList>("answers");  // typed at the prompts, in turn
    QTest::addColumn<int>("prompts");          // how many times a password is asked
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("pages");            // pages of the file written
    QTest::addColumn<QString>("error");        // a piece of standard error

    // plain/a.pdf: 2 pages, open; first/a.pdf: 3 pages, password "one";
    // second/a.pdf: 1 page, password "two".
    QTest::newRow("merge, open and locked of one name")
        << QStringList{u"merge"_s, u"%D/plain/a.pdf"_s, u"%D/first/a.pdf"_s} << QStringList{u"one"_s} << 1 << 0 << 5
        << u"The output is not password-protected."_s;
    QTest::newRow("merge, two locked of one name")
        << QStringList{u"merge"_s, u"%D/first/a.pdf"_s, u"%D/second/a.pdf"_s} << QStringList{u"one"_s, u"two"_s} << 2
        << 0 << 4 << u"1 file created"_s;
    QTest::newRow("merge, locked after open of one name")
        << QStringList{u"merge"_s, u"%D/second/a.pdf"_s, u"%D/plain/a.pdf"_s, u"%D/first/a.pdf"_s}
        << QStringList{u"two"_s, u"one"_s} << 2 << 0 << 6 << u"1 file created"_s;
    // The first answer is wrong, so the command ends there: one prompt, code 1, no file, and the
    // second source is never asked about.
    QTest::newRow("merge, wrong password not asked again for the other")
        << QStringList{u"merge"_s, u"%D/first/a.pdf"_s, u"%D/second/a.pdf"_s} << QStringList{u"bad"_s} << 1 << 1 << 0
        << u"Wrong password for a.pdf"_s;
    QTest::newRow("extract") << QStringList{u"pages"_s, u"extract"_s, u"--pages"_s, u"2-3"_s, u"%D/first/a.pdf"_s}
                             << QStringList{u"one"_s} << 1 << 0 << 2 << u"1 file created"_s;
    QTest::newRow("compress, wrong password") << QStringList{u"compress"_s, u"%D/second/a.pdf"_s}
                                              << QStringList{u"one"_s} << 1 << 1 << 0 << u"Wrong password for a.pdf"_s;
}

// On a terminal the tool asks for the password of each protected source
// it meets, once, naming it, and gives the answer to that source: sources
// of the same name in different folders are told apart.
void TestCli::password_prompt()
{
#ifndef Q_OS_UNIX
    QSKIP("drives the prompt through a pseudo-terminal");
#else
    QFETCH(QStringList, args);
    QFETCH(QStringList, answers);
    QFETCH(int, prompts);
    QFETCH(int, code);
    QFETCH(int, pages);
    QFETCH(QString, error);
    QTemporaryDir dir;
    make_pdf(dir.path() + u"/plain/a.pdf"_s, 2);
    make_pdf(dir.path() + u"/first/a.pdf"_s, 3);
    make_pdf(dir.path() + u"/second/a.pdf"_s, 1);
    fixtures::encrypt_in_place(dir.path() + u"/first/a.pdf"_s, "one");
    fixtures::encrypt_in_place(dir.path() + u"/second/a.pdf"_s, "two");
    args = in_folder(args, dir.path());

    // Standard input is a terminal: the slave side of a pseudo-terminal
    // whose master side types the answers.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    // The checks below leave the function when they fail, so the descriptor is closed by a guard
    // and not at the end.
    const auto close_master = qScopeGuard([&] { ::close(master); });
    // Both calls have to succeed before the slave side can be opened, which happens when the
    // process starts.
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    QProcess p;
    p.setStandardInputFile(QString::fromLocal8Bit(ptsname(master)));
    p.start(QStringLiteral(TOVALIN_CLI), args);
    QVERIFY(p.waitForStarted());
    // Collects everything read so far, because each read empties the buffer; a prompt that arrives
    // in two parts is still found in the joined text.
    QString err;
    int asked = 0;
    QDeadlineTimer deadline(60000);
    // Works through the prompts while the tool runs. In each turn it waits up to 50 milliseconds
    // for output, and when the text holds more prompts than have been answered it types the next
    // answer. The one deadline covers this loop and the wait for the echo.
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        p.waitForReadyRead(50);
        err += QString::fromUtf8(p.readAllStandardError());
        if (err.count(u"Password for a.pdf: "_s) <= asked)
            continue;
        // The answer goes in once the prompt has turned the echo off (which
        // drops anything typed before).
        termios t{};
        // The terminal's settings can be read from the master side. Typing waits until the ECHO
        // flag is clear, or until the settings cannot be read or the time is up.
        while (tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) && !deadline.hasExpired())
            QThread::msleep(10);
        // value() gives an empty text past the end of the list, so an unexpected prompt gets a
        // bare newline and the tool goes on; the count of prompts then fails further down.
        const QByteArray answer = answers.value(asked).toUtf8() + '\n';
        QCOMPARE(::write(master, answer.constData(), size_t(answer.size())), ssize_t(answer.size()));
        ++asked;
    }
    QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(1000));
    err += QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() == code, qPrintable(u"exit %1, stderr: %2"_s.arg(p.exitCode()).arg(err)));
    QVERIFY2(err.contains(error), qPrintable(err));
    QCOMPARE(asked, prompts);
    const QStringList written = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // Each successful row makes one file, and a failed one may list none.
    QCOMPARE(written.size(), code == 0 ? 1 : 0);
    if (code == 0) {
        QPDF pdf;
        pdf.processFile(written.front().toUtf8().constData());
        QCOMPARE(int(pdf.getAllPages().size()), pages);
    }
#endif
}

// With -0 each name ends in a NUL byte, so a name holding a newline is
// read back whole.
void TestCli::folders_kept_in_shape_data()
{
    QTest::addColumn<QStringList>("args");     // %D: the fixture folder
    QTest::addColumn<QStringList>("written");  // relative to %D, in any order
    // Three pictures called a.png go to one output folder. The one in "Day 1" keeps its subfolder
    // and so its name; the other two meet at the top, where one of them gets " (1)".
    QTest::newRow("subfolders kept in the output folder")
        << QStringList{u"images"_s, u"--out"_s, u"%D/out"_s, u"%D/holiday"_s, u"%D/photos/a.png"_s}
        << QStringList{u"out/a_small.png"_s, u"out/Day 1/a_small.png"_s, u"out/a_small (1).png"_s};
    // The same three sources without the subfolder: all of them meet in one folder, so two need a
    // number.
    QTest::newRow("flattened, names made unique")
        << QStringList{u"images"_s, u"--flatten"_s, u"--out"_s, u"%D/out"_s, u"%D/holiday"_s, u"%D/photos/a.png"_s}
        << QStringList{u"out/a_small.png"_s, u"out/a_small (1).png"_s, u"out/a_small (2).png"_s};
    QTest::newRow("next to each original")
        << QStringList{u"images"_s, u"%D/holiday"_s}
        << QStringList{u"holiday/a_small.png"_s, u"holiday/Day 1/a_small.png"_s};
}

// Two workers publish side by side: which of two clashing files gets the
// plain name depends on which ends first, so the names are compared as a set.
void TestCli::folders_kept_in_shape()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, written);
    QTemporaryDir dir;
    make_fixtures(dir.path());
    const Ran ran = run_cli(in_folder(args, dir.path()));
    QVERIFY2(ran.code == 0, qPrintable(ran.err));
    QStringList expected;
    for (const QString& w : written)
        expected << dir.path() + u'/' + w;
    // Sorting both sides leaves the order of the lines out of the comparison, but not the number
    // of files: a name printed twice or left out still fails.
    QStringList got = ran.lines();
    got.sort();
    expected.sort();
    QCOMPARE(got, expected);
    for (const QString& f : expected)
        QVERIFY2(QFileInfo::exists(f), qPrintable(f));
}

void TestCli::new_formats_to_size_data()
{
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<QByteArray>("magic");  // the file's start, from byte 4 for AVIF
    // An AVIF file begins with the four-byte length of its first box, which varies; the box type
    // "ftyp" and the brand "avif" follow it.
    QTest::newRow("avif") << u"avif"_s << QByteArray("ftypavif");
    // The two bytes with which a bare JPEG XL codestream begins.
    QTest::newRow("jpeg xl") << u"jxl"_s << QByteArray("\xFF\x0A", 2);
}

// AVIF and JPEG XL outputs are held to --max-size like JPEG and WebP.
void TestCli::new_formats_to_size()
{
    QFETCH(QString, fmt);
    QFETCH(QByteArray, magic);
    QTemporaryDir dir;
    QImage noise(400, 300, QImage::Format_RGB888);
    // A fixed seed gives the same picture in every run, so the sizes compared below do not depend
    // on chance.
    quint32 seed = 5;
    // The inner loop counts bytes, 400 pixels × 3 channels = 1200. Each is noise from 0 to 63 on a
    // ramp from 0 to 149, at most 212, so it never wraps. The noise makes the picture hard to
    // compress, so the size limit really has to be worked for.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 1200; ++x)
            noise.scanLine(y)[x] = uchar(((seed = seed * 1664525u + 1013904223u) >> 24) / 4 + x / 8);
    QVERIFY(noise.save(dir.path() + u"/photo.png"_s));
    const Ran ran = run_cli({u"images"_s, u"--format"_s, fmt, u"--max-size"_s, u"12"_s, dir.path() + u"/photo.png"_s});
    QVERIFY2(ran.code == 0, qPrintable(ran.err));
    QCOMPARE(ran.lines(), QStringList{dir.path() + u"/photo_small."_s + fmt});
    QFile out(ran.lines().first());
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray bytes = out.readAll();
    // The 12 of --max-size counts kilobytes of 1024 bytes, so the limit is 12288 bytes.
    QVERIFY2(bytes.size() <= 12 * 1024, QByteArray::number(bytes.size()));
    QVERIFY2(bytes.size() >= 6 * 1024, QByteArray::number(bytes.size()));  // the best that fits, not a stamp
    QVERIFY(bytes.mid(fmt == u"avif"_s ? 4 : 0, magic.size()) == magic);
}

// Both the file's name and the default folder hold a newline, so splitting the output by lines
// would break each path into pieces. The raw bytes are compared instead, including the NUL after
// the last name.
void TestCli::null_ends_names()
{
    QTemporaryDir dir;
    make_pdf(dir.path() + u"/two\nlines.pdf"_s, 2);
    const Ran ran = run_cli({u"split"_s, u"-0"_s, dir.path() + u"/two\nlines.pdf"_s});
    QVERIFY2(ran.code == 0, qPrintable(ran.err));
    const QString folder = dir.path() + u"/two\nlines_split/"_s;
    QCOMPARE(ran.out, (folder + u"two\nlines_1.pdf"_s).toUtf8() + '\0' + (folder + u"two\nlines_2.pdf"_s).toUtf8() + '\0');
}

// %L is the folder and the long stem without an extension, so a row can choose between the PDF and
// the picture of that name.
void TestCli::long_names_fit_data()
{
    QTest::addColumn<QStringList>("args");  // %L: the fixture folder and the long stem
    QTest::addColumn<QString>("tail");      // how the first name written ends
    QTest::newRow("split") << QStringList{u"split"_s, u"%L.pdf"_s} << u"_1.pdf"_s;
    QTest::newRow("extract") << QStringList{u"pages"_s, u"extract"_s, u"--pages"_s, u"1"_s, u"%L.pdf"_s}
                             << u"_extract.pdf"_s;
    QTest::newRow("compress") << QStringList{u"compress"_s, u"--level"_s, u"lossless"_s, u"%L.pdf"_s}
                              << u"_compressed.pdf"_s;
    QTest::newRow("pdf2img") << QStringList{u"pdf2img"_s, u"--dpi"_s, u"36"_s, u"%L.pdf"_s} << u"_001.png"_s;
    QTest::newRow("images") << QStringList{u"images"_s, u"%L.png"_s} << u"_small.png"_s;
}

// A source whose name nearly fills the file system's limit gives outputs
// whose names are cut in the stem, at a character boundary, keeping the
// suffix and extension.
void TestCli::long_names_fit()
{
    // The limit bites in some rows and not in others. The stem takes 246 bytes: "_1.pdf" makes 252
    // and fits, "_small.png" makes 256 and costs one letter, "_extract.pdf" makes 258 and costs
    // two, and "_compressed.pdf" makes 261 and costs three, ending at exactly 255.
    QFETCH(QStringList, args);
    QFETCH(QString, tail);
    QTemporaryDir dir;
    // 2-byte letters: 123 of them and ".pdf" make 250 bytes.
    const QString stem = QString(123, QChar(0x0645));
    make_pdf(dir.path() + u'/' + stem + u".pdf"_s, 2);
    QImage img(32, 24, QImage::Format_RGB32);
    img.fill(Qt::red);
    QVERIFY(img.save(dir.path() + u'/' + stem + u".png"_s));
    for (QString& a : args)
        a.replace(u"%L"_s, dir.path() + u'/' + stem);
    const Ran ran = run_cli(args);
    QVERIFY2(ran.code == 0, qPrintable(ran.err));
    const QString first = ran.lines().value(0);
    const QString name = QFileInfo(first).fileName();
    QVERIFY2(name.endsWith(tail), qPrintable(name));
    // Counts bytes in UTF-8, not letters, because the limit of 255 is in bytes. The 100 letters at
    // the start show that the stem was shortened only where needed and not replaced.
    QVERIFY2(name.toUtf8().size() <= 255 && name.startsWith(QString(100, QChar(0x0645))), qPrintable(name));
    // split and pdf2img make a folder from the same stem, and its name is bound by the same limit.
    QVERIFY(QFileInfo(first).dir().dirName().toUtf8().size() <= 255);
}

// A flat RGB PNG of w × h pixels, written row by row (a few megabytes on
// disk for gigabytes of pixels).
void write_flat_png(const QString& path, int w, int h)
{
    // Writes the signature, the header chunk, one chunk of deflated rows and the end chunk, in the
    // order PNG demands. Only one row of pixels and the deflated data are held in memory, so the
    // test program itself stays small.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Writes one chunk: the length of the data, the four-letter type, the data and a checksum.
    // Numbers are big-endian, so they are built byte by byte from the top. The checksum covers the
    // type and the data but not the length.
    const auto chunk = [&](const char* type, const QByteArray& data) {
        QByteArray head;
        const quint32 n = quint32(data.size());
        head.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
        head.append(type, 4);
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()));
        f.write(head);
        f.write(data);
        QByteArray tail;
        tail.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
        f.write(tail);
    };
    f.write("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    for (int v : {w, h})
        ihdr.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    // Eight bits a channel, colour type 2 for RGB, then the standard compression and filter
    // methods and no interlacing. The length is given because the text holds NUL bytes, at which
    // it would otherwise end.
    ihdr.append("\x08\x02\x00\x00\x00", 5);
    chunk("IHDR", ihdr);
    z_stream z{};
    // Level 1 is zlib's fastest; rows that are all alike shrink well even so.
    QVERIFY(deflateInit(&z, 1) == Z_OK);
    // One leading byte names the row's filter, 0 for none, and three bytes for each pixel follow:
    // 48001 bytes for a width of 16000. The same row is fed to zlib h times.
    QByteArray row(1 + 3 * w, char(0));
    for (int x = 0; x < w; ++x) {
        row[1 + 3 * x] = char(200);
        row[2 + 3 * x] = char(120);
        row[3 + 3 * x] = char(40);
    }
    QByteArray idat;
    std::vector<unsigned char> buffer(1 << 16);
    // Runs h + 1 times: the last turn has no input and asks zlib to finish the stream, which
    // writes out what it still holds.
    for (int y = 0; y <= h; ++y) {
        const bool last = y == h;
        z.next_in = last ? nullptr : reinterpret_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : uInt(row.size());
        // A buffer filled to the end means that more output may be waiting, so deflate is called
        // again until it leaves room. Only the bytes it used are appended.
        do {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(reinterpret_cast<const char*>(buffer.data()), qsizetype(buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", idat);
    chunk("IEND", {});
}

// A picture of 256 megapixels (768 MB of pixels, a few MB on disk) becomes a
// PDF page without ever standing whole in memory.
void TestCli::huge_picture_bounded()
{
#if defined(TOVALIN_SANITIZED) || !defined(Q_OS_LINUX)
    QSKIP("measured in the plain Linux build");
#else
    QTemporaryDir dir;
    write_flat_png(dir.path() + u"/huge.png"_s, 16000, 16000);
    const Ran ran = run_cli({u"img2pdf"_s, dir.path() + u"/huge.png"_s}, {}, 120000);
    QVERIFY2(ran.code == 0, qPrintable(ran.err));
    // The largest of the children this test program has waited for, this
    // one included, all of them far smaller before.
    rusage usage{};
    // On Linux the value is in kilobytes, so the bound is 500 MB, below the 768 MB that the pixels
    // would take if they were held at once.
    getrusage(RUSAGE_CHILDREN, &usage);
    QVERIFY2(usage.ru_maxrss < 500 * 1024, qPrintable(u"%1 MB"_s.arg(usage.ru_maxrss / 1024)));
    QPDF pdf;
    pdf.processFile((dir.path() + u"/images.pdf"_s).toUtf8().constData());
    QPDFObjectHandle image = QPDFPageObjectHelper(pdf.getAllPages().front()).getImages().begin()->second;
    // The picture must keep its full width: making it smaller would be an easy way to save memory,
    // but not the one wanted.
    QCOMPARE(image.getDict().getKey("/Width").getIntValue(), 16000);
#endif
}

// A small file system of its own (a tmpfs, so the test needs the right to
// mount one), taken down again when the test ends.
void TestCli::full_disk_data()
{
    // The last column is what each command can leave behind. Commands that write many files
    // complete some before the disk is full; those that write a single file must leave nothing,
    // since that one file cannot be completed.
    QTest::addColumn<QStringList>("args");  // %D: the fixtures, %F: the small disk
    QTest::addColumn<bool>("some");         // whether some files complete before the disk fills
    QTest::addColumn<QByteArray>("input");  // standard input
    QTest::newRow("split") << QStringList{u"split"_s, u"--out"_s, u"%F/out"_s, u"%D/noise.pdf"_s} << true << QByteArray();
    QTest::newRow("pdf2img") << QStringList{u"pdf2img"_s, u"--dpi"_s, u"100"_s, u"--out"_s, u"%F/out"_s, u"%D/noise.pdf"_s} << true << QByteArray();
    QTest::newRow("images") << QStringList{u"images"_s, u"--format"_s, u"png"_s, u"--out"_s, u"%F/out"_s, u"%D/noise"_s} << true << QByteArray();
    QTest::newRow("merge") << QStringList{u"merge"_s, u"--out"_s, u"%F/m.pdf"_s, u"%D/noise.pdf"_s} << false << QByteArray();
    QTest::newRow("rotate") << QStringList{u"pages"_s, u"rotate"_s, u"--angle"_s, u"90"_s, u"--out"_s, u"%F/r.pdf"_s, u"%D/noise.pdf"_s} << false << QByteArray();
    QTest::newRow("extract") << QStringList{u"pages"_s, u"extract"_s, u"--pages"_s, u"1-30"_s, u"--out"_s, u"%F/e.pdf"_s, u"%D/noise.pdf"_s} << false << QByteArray();
    QTest::newRow("compress") << QStringList{u"compress"_s, u"--level"_s, u"lossless"_s, u"--out"_s, u"%F/c.pdf"_s, u"%D/noise.pdf"_s} << false << QByteArray();
    QTest::newRow("img2pdf") << QStringList{u"img2pdf"_s, u"--out"_s, u"%F/i.pdf"_s, u"%D/noise"_s} << false << QByteArray();
    // Protected outputs: the disk fills inside an encrypted stream.
    const QByteArray pw = "pw\n";
    QTest::newRow("merge, protected") << QStringList{u"merge"_s, u"--keep-password"_s, u"--password-stdin"_s, u"--out"_s,
                                                     u"%F/m.pdf"_s, u"%D/locked.pdf"_s}
                                      << false << pw;
    QTest::newRow("rotate, protected") << QStringList{u"pages"_s, u"rotate"_s, u"--angle"_s, u"90"_s,
                                                      u"--keep-password"_s, u"--password-stdin"_s, u"--out"_s,
                                                      u"%F/r.pdf"_s, u"%D/locked.pdf"_s}
                                       << false << pw;
    QTest::newRow("compress, protected") << QStringList{u"compress"_s, u"--level"_s, u"lossless"_s,
                                                        u"--keep-password"_s, u"--password-stdin"_s, u"--out"_s,
                                                        u"%F/c.pdf"_s, u"%D/locked.pdf"_s}
                                         << false << pw;
    QTest::newRow("stamp, protected") << QStringList{u"stamp"_s, u"--numbers"_s, u"{n}"_s, u"--keep-password"_s,
                                                     u"--password-stdin"_s, u"--out"_s, u"%F/s.pdf"_s,
                                                     u"%D/locked.pdf"_s}
                                      << false << pw;
}

// On a disk that fills up, a command ends with 1 and says why; what it
// lists is complete, and nothing else (no temporary file) is on the disk.
void TestCli::full_disk()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a small tmpfs");
#else
    QFETCH(QStringList, args);
    QFETCH(bool, some);
    QFETCH(QByteArray, input);
    QTemporaryDir dir;
    // Noise hardly compresses, so these 30 pages outgrow the small disk whichever command copies
    // them.
    fixtures::make_noise_pdf(dir.path() + u"/noise.pdf"_s, 30);
    fixtures::encrypt(dir.path() + u"/noise.pdf"_s, dir.path() + u"/locked.pdf"_s, "pw");
    QDir().mkpath(dir.path() + u"/noise"_s);
    // A picture is 160 × 160 × 3 = 76800 bytes that hardly shrink as PNG. Twenty of them come to
    // about 1.5 MB against a disk of 400 KB, so a few fit and the rest do not. A seed for each
    // picture makes them all different.
    for (int i = 0; i < 20; ++i) {
        QImage noise(160, 160, QImage::Format_RGB888);
        quint32 seed = quint32(i + 1);
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 480; ++x)
                noise.scanLine(y)[x] = uchar((seed = seed * 1664525u + 1013904223u) >> 24);
        QVERIFY(noise.save(dir.path() + u"/noise/n%1.png"_s.arg(i, 2, 10, QLatin1Char('0'))));
    }
    // Mounted only after the sources are written, which lie outside it and take no room on it.
    // Where mounting is not allowed the row is skipped.
    fixtures::SmallDisk disk(dir.path() + u"/disk"_s, u"400k"_s);
    if (!disk.mounted)
        QSKIP("cannot mount a small file system here (needs root)");
    args = in_folder(args, dir.path());
    for (QString& a : args)
        a.replace(u"%F"_s, disk.path);

    const Ran ran = run_cli(args, input, 120000);
    QVERIFY2(ran.status == QProcess::NormalExit && ran.code == 1,
             qPrintable(u"exit %1, stderr: %2"_s.arg(ran.code).arg(ran.err)));
    QVERIFY2(ran.err.contains(u"Not enough space on the disk for "_s), qPrintable(ran.err));
    // The message must name the file the user asked for and not show a working name with ".part"
    // in it.
    QVERIFY2(!ran.err.contains(u".part"_s), qPrintable(ran.err));

    QStringList listed = ran.lines();
    listed.sort();
    QStringList there;
    // Walks the whole disk, hidden files and subfolders included, and compares it with the tool's
    // list, so a partial file or an unlisted one is found wherever it lies.
    for (QDirIterator it(disk.path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        there << it.next();
    there.sort();
    QCOMPARE(there, listed);
    // Checks that the row tested what it meant to: that the disk filled in the middle of the work
    // where several files are written, and that a single output left nothing.
    QCOMPARE(!listed.isEmpty(), some);
    for (const QString& f : listed) {
        if (f.endsWith(u".pdf"_s)) {
            QPDF pdf;
            pdf.setSuppressWarnings(true);
            pdf.processFile(f.toUtf8().constData());
            QVERIFY(!pdf.getAllPages().empty());
            // qpdf can repair a truncated file and carry on, but records a warning when it does,
            // so a file is complete only if there is none. Suppressing warnings stops the
            // printing, not the recording.
            QVERIFY2(!pdf.anyWarnings(), qPrintable(f));
        } else {
            QImageReader reader(f);
            QVERIFY2(!reader.read().isNull(), qPrintable(f));
        }
    }
#endif
}

void TestCli::deep_page_tree_data()
{
    QTest::addColumn<QStringList>("args");  // %D: the fixture folder
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("loop");  // the deepest node names the root again
    QTest::addColumn<int>("code");
    // The rows at the end pick commands from this list by position: 0 is split, 4 is pdf2img and 5
    // is blank-pages. A new command belongs at the end, or those numbers have to change.
    const QStringList commands[] = {
        {u"split"_s, u"%D/deep.pdf"_s},
        {u"pages"_s, u"extract"_s, u"--pages"_s, u"1"_s, u"%D/deep.pdf"_s},
        {u"merge"_s, u"%D/deep.pdf"_s},
        {u"compress"_s, u"%D/deep.pdf"_s},
        {u"pdf2img"_s, u"--dpi"_s, u"36"_s, u"%D/deep.pdf"_s},
        {u"blank-pages"_s, u"%D/deep.pdf"_s},
        {u"stamp"_s, u"--numbers"_s, u"{n}"_s, u"%D/deep.pdf"_s},
    };
    for (const QStringList& c : commands) {
        const QString name = c.first() == u"pages" ? u"extract"_s : c.first();
        // The message expected further down puts the limit at 1000 levels: 1500 is past it, 50000
        // is deep enough to exhaust the stack of a reader that calls itself for each level, and
        // the rows with 900 show that a deep tree within the limit still works.
        QTest::newRow(qPrintable(name + u", 1500 deep"_s)) << c << 1500 << false << 1;
        QTest::newRow(qPrintable(name + u", 50000 deep"_s)) << c << 50000 << false << 1;
        QTest::newRow(qPrintable(name + u", looping"_s)) << c << 3 << true << 1;
    }
    QTest::newRow("pdf2img, 900 deep") << commands[4] << 900 << false << 0;
    QTest::newRow("split, 900 deep") << commands[0] << 900 << false << 0;
    QTest::newRow("blank-pages, 900 deep") << commands[5] << 900 << false << 0;
}

// A page tree nested deeper than the engine reads is refused as damaged at
// once: no hang, no crash, nothing written.
void TestCli::deep_page_tree()
{
    QFETCH(QStringList, args);
    QFETCH(int, depth);
    QFETCH(bool, loop);
    QFETCH(int, code);
    QTemporaryDir dir;
    QFile f(dir.path() + u"/deep.pdf"_s);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(fixtures::deep_tree_pdf(depth, loop));
    f.close();
    const Ran ran = run_cli(in_folder(args, dir.path()));
    // Compared before the code, because a stack overflow ends the process by a signal and would
    // show here as a crash.
    QCOMPARE(ran.status, QProcess::NormalExit);
    QVERIFY2(ran.code == code, qPrintable(u"exit %1, stderr: %2"_s.arg(ran.code).arg(ran.err)));
    if (code == 0)
        return;
    QVERIFY2(ran.err.contains(u"The file deep.pdf is damaged or is not a PDF this program can read.\n"_s),
             qPrintable(ran.err));
    // A looping tree has no depth to report, so only the general message is asked of it.
    if (!loop)
        QVERIFY2(ran.err.contains(u"  the page tree is nested more than 1000 levels deep"_s), qPrintable(ran.err));
    // The commands write next to their source by default, so an output, a new folder or a
    // temporary file would be a second entry here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{u"deep.pdf"_s});
}

// Two kinds of source: a named pipe, which never delivers anything, and a link to /dev/zero, which
// never stops. The last row has an ordinary source and gives the endless stream as the password
// instead.
void TestCli::refuses_endless_input_data()
{
    QTest::addColumn<QStringList>("args");  // %D: the fixture folder
    QTest::addColumn<QString>("input");     // the file standard input reads
    QTest::addColumn<QString>("error");     // a piece of standard error
    QTest::newRow("split, a pipe") << QStringList{u"split"_s, u"%D/pipe.pdf"_s} << QString()
                                   << u"pipe.pdf: not a regular file"_s;
    QTest::newRow("pdf2img, a pipe") << QStringList{u"pdf2img"_s, u"%D/pipe.pdf"_s} << QString()
                                     << u"pipe.pdf: not a regular file"_s;
    QTest::newRow("blank-pages, a pipe") << QStringList{u"blank-pages"_s, u"%D/pipe.pdf"_s} << QString()
                                         << u"pipe.pdf: not a regular file"_s;
    QTest::newRow("pdf2img, a link to /dev/zero") << QStringList{u"pdf2img"_s, u"%D/zero.pdf"_s} << QString()
                                                  << u"zero.pdf: not a regular file"_s;
    QTest::newRow("merge, a link to /dev/zero") << QStringList{u"merge"_s, u"%D/doc.pdf"_s, u"%D/zero.pdf"_s}
                                                << QString() << u"zero.pdf: not a regular file"_s;
    QTest::newRow("images, a pipe") << QStringList{u"images"_s, u"%D/pipe.jpg"_s} << QString()
                                    << u"pipe.jpg"_s;
    QTest::newRow("split, an endless password") << QStringList{u"split"_s, u"--password-stdin"_s, u"%D/locked.pdf"_s}
                                                << u"/dev/zero"_s << u"longer than 4096 bytes"_s;
}

// What never ends (a pipe nobody writes to, a device, a password line read
// from one) is refused at once instead of blocking or filling memory.
void TestCli::refuses_endless_input()
{
#ifndef Q_OS_LINUX
    QSKIP("needs pipes and /dev/zero");
#else
    QFETCH(QStringList, args);
    QFETCH(QString, input);
    QFETCH(QString, error);
    QTemporaryDir dir;
    fixtures::make_pdf(dir.path() + u"/doc.pdf"_s, 2);
    fixtures::encrypt(dir.path() + u"/doc.pdf"_s, dir.path() + u"/locked.pdf"_s, "pw");
    // Opening a pipe for reading blocks until somebody opens it for writing, and nobody does here,
    // so the tool has to look at the kind of file before it opens it.
    QVERIFY(::mkfifo(QFile::encodeName(dir.path() + u"/pipe.pdf"_s).constData(), 0600) == 0);
    QVERIFY(::mkfifo(QFile::encodeName(dir.path() + u"/pipe.jpg"_s).constData(), 0600) == 0);
    QVERIFY(QFile::link(u"/dev/zero"_s, dir.path() + u"/zero.pdf"_s));
    QProcess p;
    // A row that names a file gets it as standard input. The others get a pipe, which is closed
    // below so that the tool cannot be waiting for input when it hangs.
    if (!input.isEmpty())
        p.setStandardInputFile(input);
    p.start(QStringLiteral(TOVALIN_CLI), in_folder(args, dir.path()));
    QVERIFY(p.waitForStarted());
    if (input.isEmpty())
        p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        QFAIL("still running after a minute");
    }
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 1, qPrintable(u"exit %1, stderr: %2"_s.arg(p.exitCode()).arg(err)));
    QVERIFY2(err.contains(error), qPrintable(err));
    // The source was given and refused; the tool may not go on to complain that there was none.
    QVERIFY2(!err.contains(u"Add files first"_s), qPrintable(err));
#endif
}

// A form is drawn from a copy in the temporary folder, which holds a
// protected document's pages unprotected: a copy that a killed run left
// behind is removed by the next run that draws one; a copy in use is not.
void TestCli::removes_copies_left_by_killed_runs()
{
    QTemporaryDir dir;
    const QString temp = dir.path() + u"/tmp"_s;
    const QString left = temp + u"/tovalin-drawn-AbC123"_s;
    const QString in_use = temp + u"/tovalin-drawn-XyZ789"_s;
    // The two folders get the same files, so the lock taken below on one of them is the only thing
    // that tells a copy in use from one left behind.
    for (const QString& folder : {left, in_use}) {
        QVERIFY(QDir().mkpath(folder));
        fixtures::write_bytes(tovalin::core::to_path(folder + u"/drawn.pdf"_s), "pages");
        fixtures::write_bytes(tovalin::core::to_path(folder + u"/in-use"_s), "");
    }
    // Held until the end of the function and so during the whole run, with this test program
    // standing in for another run that is still drawing.
    const tovalin::core::platform::FileLock held(tovalin::core::to_path(in_use + u"/in-use"_s));
    QVERIFY(held.held());
    fixtures::make_form_pdf(dir.path() + u"/form.pdf"_s, u"text"_s, fixtures::Stored::bare, true);

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt takes its temporary folder from TMPDIR on Unix, so the tool looks for old copies here and
    // not among the machine's real ones.
    env.insert(u"TMPDIR"_s, temp);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TOVALIN_CLI), {u"pdf2img"_s, u"--dpi"_s, u"36"_s, dir.path() + u"/form.pdf"_s});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    QVERIFY(!QFileInfo::exists(left));
    QVERIFY(QFileInfo::exists(in_use + u"/drawn.pdf"_s));
    // Its own copy went with it.
    QCOMPARE(QDir(temp).entryList({u"tovalin-drawn-*"_s}, QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{u"tovalin-drawn-XyZ789"_s});
}

// Pages are known by their widths: 101 to 103 come from a.pdf, 201 and 202 from b.pdf, 301 and 302
// from "x:1.pdf". Every row ends with code 0. A row without a written file is a listing, and its
// pages column is then what standard output must hold.
void TestCli::page_commands_data()
{
    QTest::addColumn<QStringList>("args");     // %D: the fixture folder
    QTest::addColumn<QString>("written");      // relative to %D; none for a listing
    QTest::addColumn<QStringList>("pages");    // the pages written (see page_shapes), or the listing
    QTest::addColumn<QString>("error");        // a piece of standard error

    // "2-1" runs backwards, giving 102 and 101. The blank page follows a page of 201 by 500 turned
    // by 90, and takes its size as displayed: 500x201 with no rotation of its own.
    QTest::newRow("arrange across files") << QStringList{u"arrange"_s, u"--out"_s, u"%D/p/o"_s, u"%D/p/a.pdf:2-1"_s,
                                                         u"%D/p/b.pdf:1@90"_s, u"blank"_s, u"%D/p/a.pdf:3-"_s}
                                          << u"p/o.pdf"_s
                                          << QStringList{u"102x500"_s, u"101x500"_s, u"201x500@90"_s, u"500x201"_s, u"103x500"_s}
                                          << u"1 file created"_s;
    // With no page before it, the blank page takes the size of the one that follows, 201x500, and
    // its own angle of -90 is stored as 270.
    QTest::newRow("arrange, turned blank first") << QStringList{u"arrange"_s, u"--out"_s, u"%D/p/o.pdf"_s, u"blank@-90"_s,
                                                                u"%D/p/b.pdf"_s, u"%D/p/a.pdf:2@270"_s, u"%D/p/b.pdf:1"_s}
                                                 << u"p/o.pdf"_s
                                                 << QStringList{u"201x500@270"_s, u"201x500"_s, u"202x500"_s,
                                                                u"102x500@270"_s, u"201x500"_s}
                                                 << u""_s;
#ifndef Q_OS_WIN
    // The first argument is a file name that itself holds a ':', and must not be read as a file
    // "x" with pages "1.pdf". In the second only the last ':' starts the page range.
    QTest::newRow("arrange, a name holding ':'") << QStringList{u"arrange"_s, u"--out"_s, u"%D/p/o.pdf"_s, u"%D/p/x:1.pdf"_s,
                                                                u"%D/p/x:1.pdf:2@180"_s}
                                                 << u"p/o.pdf"_s << QStringList{u"301x500"_s, u"302x500"_s, u"302x500@180"_s}
                                                 << u""_s;
#endif
    // The backs 201 and 202 are taken from the last to the first: 101, 202, 102, 201. The third
    // front has no back left and closes the file.
    QTest::newRow("interleave, backs reversed") << QStringList{u"interleave"_s, u"--reverse-backs"_s, u"%D/p/a.pdf"_s, u"%D/p/b.pdf"_s}
                                                << u"p/a_interleaved.pdf"_s
                                                << QStringList{u"101x500"_s, u"202x500"_s, u"102x500"_s, u"201x500"_s, u"103x500"_s}
                                                << u"1 file created"_s;
    // Here the second file is the longer one; its page left over, 103, is added at the end and not
    // dropped.
    QTest::newRow("interleave, more backs") << QStringList{u"interleave"_s, u"--out"_s, u"%D/p/i"_s, u"%D/p/b.pdf"_s, u"%D/p/a.pdf"_s}
                                            << u"p/i.pdf"_s
                                            << QStringList{u"201x500"_s, u"101x500"_s, u"202x500"_s, u"102x500"_s, u"103x500"_s}
                                            << u""_s;
    QTest::newRow("img2pdf, one picture twice") << QStringList{u"img2pdf"_s, u"--out"_s, u"%D/p/twice.pdf"_s,
                                                               u"%D/p/photo.png"_s, u"%D/p/photo.png"_s}
                                                << u"p/twice.pdf"_s << QStringList{u"144x72"_s, u"144x72"_s}
                                                << u"1 file created"_s;
    // Pages 2 and 4 of scan.pdf carry no text. Standard output gets the bare list, which can be
    // used as a page range; only the message for people puts isolate marks around it.
    QTest::newRow("blank pages listed") << QStringList{u"blank-pages"_s, u"%D/p/scan.pdf"_s} << QString() << QStringList{u"2,4"_s}
                                        << u"2 blank pages of 4: \u20662,4\u2069"_s;
    // The threshold works at both ends: at 100 even full pages of text count as blank, and at 0 in
    // the next row not even empty ones do.
    QTest::newRow("every page blank at 100 %") << QStringList{u"blank-pages"_s, u"--threshold"_s, u"100"_s, u"%D/p/scan.pdf"_s}
                                               << QString() << QStringList{u"1-4"_s} << u""_s;
    QTest::newRow("none blank at 0 %") << QStringList{u"blank-pages"_s, u"--threshold"_s, u"0"_s, u"%D/p/scan.pdf"_s}
                                       << QString() << QStringList{} << u"No blank page among 4 pages."_s;
    QTest::newRow("blank pages removed") << QStringList{u"blank-pages"_s, u"--remove"_s, u"%D/p/scan.pdf"_s}
                                         << u"p/scan_no_blanks.pdf"_s << QStringList{u"595x842"_s, u"420x595"_s}
                                         << u"1 file created"_s;
}

// The page commands write the pages named, in their order, with their
// turns and blank pages of their neighbour's size; blank-pages lists the
// blank pages on standard output or writes the document without them.
void TestCli::page_commands()
{
    QFETCH(QStringList, args);
    QFETCH(QString, written);
    QFETCH(QStringList, pages);
    QFETCH(QString, error);
    QTemporaryDir dir;
    make_page_fixtures(dir.path());
    const Ran ran = run_cli(in_folder(args, dir.path()));
    QVERIFY2(ran.code == 0, qPrintable(u"exit %1, stderr: %2"_s.arg(ran.code).arg(ran.err)));
    QVERIFY2(ran.err.contains(error), qPrintable(ran.err));
    // Without a written file the output is a list of page numbers and not of paths, so it is
    // compared as it stands. An empty list means that nothing may be printed.
    if (written.isEmpty()) {
        QCOMPARE(ran.lines(), pages);
        return;
    }
    QCOMPARE(ran.lines(), QStringList{dir.path() + u'/' + written});
    QCOMPARE(page_shapes(dir.path() + u'/' + written), pages);
}

namespace {

// A one-page PDF whose catalogue and pages sit in an object stream that
// inflates to `padding` bytes more than they take: a few hundred kilobytes
// that stand for hundreds of megabytes.
void write_inflating_pdf(const QString& path, qint64 padding)
{
    // Objects 1 to 3, in the order of their numbers; the loop below and the cross-reference
    // entries rely on object i + 1 standing at place i.
    const QByteArray objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
    };
    QByteArray header;
    QByteArray body;
    for (int i = 0; i < 3; ++i) {
        // The header of an object stream is a list of pairs, an object's number and its offset
        // from the first object. The offset is the size of the body before the object is added,
        // which gives "1 0 2 34 3 76 " here.
        header += QByteArray::number(i + 1) + ' ' + QByteArray::number(body.size()) + ' ';
        body += objects[i] + '\n';
    }
    const QByteArray packed = fixtures::deflated(header + body, padding);

    QByteArray pdf("%PDF-1.7\n");
    // File offsets indexed by object number. Only 4 to 6 are used, as the others have no offset of
    // their own. Each is taken just before its object is appended, so it points at the object's
    // first byte.
    qsizetype at[7] = {};
    const QByteArray content = "0 0 1 rg 10 10 50 50 re f";
    at[4] = pdf.size();
    pdf += "4 0 obj\n<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n";
    at[5] = pdf.size();
    // /First is the length of the header, where the first object begins once the stream is
    // inflated. The padding counts towards the inflated size and is described nowhere in the
    // dictionary.
    pdf += "5 0 obj\n<< /Type /ObjStm /N 3 /First " + QByteArray::number(header.size()) + " /Filter /FlateDecode /Length "
           + QByteArray::number(packed.size()) + " >>\nstream\n" + packed + "\nendstream\nendobj\n";
    at[6] = pdf.size();
    QByteArray xref;
    // Adds one cross-reference entry of 1 + 4 + 2 = 7 bytes, big-endian, matching the /W [1 4 2]
    // written below. Objects inside an object stream can be found only through such a binary
    // table, not through the older text form.
    const auto entry = [&](int type, qint64 field, int index) {
        xref += char(type);
        for (int shift = 24; shift >= 0; shift -= 8)
            xref += char((field >> shift) & 0xff);
        xref += char((index >> 8) & 0xff);
        xref += char(index & 0xff);
    };
    // Entries must follow the object numbers from 0 to 6. Number 0 is the free entry; 1 to 3 are
    // of type 2, held in stream 5 at place i; 4 to 6 are of type 1, at a file offset. The table
    // lists itself as object 6.
    entry(0, 0, 0xffff);
    for (int i = 0; i < 3; ++i)
        entry(2, 5, i);
    for (int i = 4; i <= 6; ++i)
        entry(1, at[i], 0);
    // /Size 7 counts the entries, and the number after startxref is the offset of this very
    // object, where a reader begins.
    pdf += "6 0 obj\n<< /Type /XRef /W [1 4 2] /Size 7 /Root 1 0 R /Length " + QByteArray::number(xref.size())
           + " >>\nstream\n" + xref + "\nendstream\nendobj\nstartxref\n" + QByteArray::number(at[6]) + "\n%%EOF\n";
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(pdf);
}

}  // namespace

void TestCli::inflating_streams_bounded_data()
{
    // One row for each way of reading a document, since the file must be refused whichever command
    // opens it.
    QTest::addColumn<QStringList>("args");  // %D: the fixture folder
    QTest::newRow("merge") << QStringList{u"merge"_s, u"--out"_s, u"%D/m.pdf"_s, u"%D/bomb.pdf"_s};
    QTest::newRow("split") << QStringList{u"split"_s, u"%D/bomb.pdf"_s};
    QTest::newRow("arrange") << QStringList{u"arrange"_s, u"--out"_s, u"%D/a.pdf"_s, u"%D/bomb.pdf:1"_s};
    QTest::newRow("stamp") << QStringList{u"stamp"_s, u"--numbers"_s, u"{n}"_s, u"%D/bomb.pdf"_s};
    QTest::newRow("compress") << QStringList{u"compress"_s, u"%D/bomb.pdf"_s};
    QTest::newRow("pdf2img") << QStringList{u"pdf2img"_s, u"%D/bomb.pdf"_s};
    QTest::newRow("blank-pages") << QStringList{u"blank-pages"_s, u"%D/bomb.pdf"_s};
}

// An object stream that inflates to more than any document needs is
// damage: every command refuses the file, without holding what it
// inflates to.
void TestCli::inflating_streams_bounded()
{
    QFETCH(QStringList, args);
    // Made once for every row: deflating the padding takes a while.
    static const QTemporaryDir made;
    // A static initialiser runs only once, so the first row writes the file and later rows find it
    // there. The comma makes the expression true after the call. 300 << 20 is 314572800 bytes of
    // padding.
    static const bool written = (write_inflating_pdf(made.path() + u"/bomb.pdf"_s, qint64(300) << 20), true);
    QVERIFY(written);
    QTemporaryDir dir;
    // Each row works on a copy in a folder of its own, so the listing at the end shows only what
    // this command left there.
    QVERIFY(QFile::copy(made.path() + u"/bomb.pdf"_s, dir.path() + u"/bomb.pdf"_s));
    const Ran ran = run_cli(in_folder(args, dir.path()), {}, 120000);
    QCOMPARE(ran.status, QProcess::NormalExit);
    QVERIFY2(ran.code == 1, qPrintable(u"exit %1, stderr: %2"_s.arg(ran.code).arg(ran.err)));
    QVERIFY2(ran.err.contains(u"bomb.pdf is damaged"_s), qPrintable(ran.err));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{u"bomb.pdf"_s});
#if !defined(TOVALIN_SANITIZED) && defined(Q_OS_LINUX)
    // The largest of the children so far, this one included.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // In kilobytes on Linux, so the bound is 1 GB. The figure is a maximum over all children since
    // the program started, so it never goes down from one row to the next.
    QVERIFY2(usage.ru_maxrss < 1024 * 1024, qPrintable(u"%1 MB"_s.arg(usage.ru_maxrss / 1024)));
#endif
}

// Supplies main() with the application object that drawing text into the PDF fixtures needs. The
// include after it is the code moc generates for the class; it has to be pulled in here because
// the class is declared in a source file and not in a header.
QTEST_MAIN(TestCli)
#include "tst_cli.moc"
