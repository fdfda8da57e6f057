// Drives one session of every tab in a real window and saves a screenshot
// of each tab before and after its job, for looking at the interface in
// each language:
//
//   screenshots OUT_DIR LANG [THEME]      (run under a display, e.g. xvfb-run)
//
// The files have Arabic names, the outputs go to a chosen folder (so its
// path shows), and the page-range fields hold ranges.

#include "core/image/images.h"
#include "core/pdf/pdf.h"
#include "core/render/page_renderer.h"
#include "i18n.h"
#include "settings.h"
#include "ui/arrange_tab.h"
#include "ui/images_tab.h"
#include "ui/stamp_tab.h"
#include "ui/main_window.h"
#include "ui/page_strip.h"
#include "ui/pdf_tabs.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragMoveEvent>
#include <QMimeData>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPageSize>
#include <QPainter>
#include <QSpinBox>
#include <QPdfWriter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>

using namespace tovalin;
using namespace tovalin::ui;

namespace {

void settle(int ms = 300)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms || Tab::running_jobs() > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    QCoreApplication::processEvents();
}

void shot(QWidget* w, const QString& path)
{
    settle();
    for (FileList* list : w->findChildren<FileList*>())
        while (list->walking())
            settle(50);
    for (PdfPicker* picker : w->findChildren<PdfPicker*>())
        while (picker->counting())
            settle(50);
    // The thumbnails in view, rendered.
    for (PageStrip* strip : w->findChildren<PageStrip*>()) {
        if (!strip->isVisible())
            continue;
        QElapsedTimer t;
        t.start();
        for (int page = 0; page < std::min(strip->pages(), 8) && t.elapsed() < 10000; ++page)
            while (!strip->has_thumbnail(page) && t.elapsed() < 10000)
                settle(50);
    }
    for (PageGrid* grid : w->findChildren<PageGrid*>()) {
        if (!grid->isVisible())
            continue;
        QElapsedTimer t;
        t.start();
        for (int row = 0; row < std::min<int>(int(grid->pages().size()), 12) && t.elapsed() < 10000; ++row)
            while (!grid->pages()[std::size_t(row)].blank() && !grid->has_thumbnail(row) && t.elapsed() < 10000)
                settle(50);
    }
    w->grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

void make_photo(const QString& path, int w, int h, QColor tint)
{
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, tint);
    g.setColorAt(1, tint.darker(300));
    p.fillRect(img.rect(), g);
    p.end();
    img.save(path);
}

void make_pdf(const QString& path, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i)
            writer.newPage();
        painter.setFont(QFont(QStringLiteral("Sans"), 40));
        painter.drawText(QRect(0, 0, writer.width(), writer.height()), Qt::AlignCenter, QStringLiteral("Page %1").arg(i + 1));
    }
}

// A scan with empty sheets among its pages.
void make_scan(const QString& path, int pages)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i)
            writer.newPage();
        if (i % 3 == 1)
            continue;
        painter.setFont(QFont(QStringLiteral("Sans"), 12));
        for (int line = 0; line < 30; ++line)
            painter.drawText(600, 800 + line * 300, QStringLiteral("Scanned page %1, line %2 of the text").arg(i + 1).arg(line + 1));
    }
}

// A page showing a large photo small, as phones' PDF exports do.
void make_album(const QString& path, const QString& photo)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter painter(&writer);
    painter.drawImage(QRect(0, 0, writer.width() / 3, writer.height() / 4), QImage(photo));
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: screenshots OUT_DIR LANG [THEME]\n");
        return 2;
    }
    core::init_images(argv[0]);
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString lang = QString::fromLocal8Bit(argv[2]);
    const QString theme = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("dark");
    QDir().mkpath(out);

    QTemporaryDir base;
    const QString files = base.path() + QStringLiteral("/صور الرحلة");
    QDir().mkpath(files);
    make_photo(files + QStringLiteral("/beach.jpg"), 1600, 1200, QColor(30, 120, 200));
    make_photo(files + QStringLiteral("/sunset.png"), 800, 600, QColor(240, 130, 40));
    make_photo(files + QStringLiteral("/family.jpg"), 1200, 1600, QColor(60, 160, 80));
    const QString report = files + QStringLiteral("/كتاب كبير.pdf");
    make_pdf(report, 4);
    // A longer manual whose third page is turned.
    const QString plain = base.path() + QStringLiteral("/plain.pdf");
    make_pdf(plain, 14);
    const QString manual = files + QStringLiteral("/دليل.pdf");
    core::rotate_pages(core::to_path(plain), QStringLiteral("3"), 90, core::to_path(manual));
    make_pdf(files + QStringLiteral("/annex.pdf"), 2);
    make_album(files + QStringLiteral("/ألبوم الصيف.pdf"), files + QStringLiteral("/beach.jpg"));

    Settings settings(core::to_path(base.path()));
    settings.set("language", lang);
    settings.set("theme", theme);
    settings.set("out_dir", base.path() + QStringLiteral("/a b/النتائج"));
    set_lang(lang.toStdString());
    MainWindow win(&app, settings);
    win.apply_look();
    win.show();
    settle();
    const QString prefix = out + u'/' + lang + u'-' + theme + u'-';

    auto* images = static_cast<ImagesTab*>(win.tabs->widget(0));
    images->box->list->add_paths({files});
    images->fmt->setCurrentIndex(3);
    shot(&win, prefix + QStringLiteral("1-images-listed.png"));
    images->start_btn->click();
    shot(&win, prefix + QStringLiteral("1-images-done.png"));
    // A size limit with "keep": the note about PNG outputs shows; the
    // summary names what was kept and what stayed over the limit.
    images->fmt->setCurrentIndex(0);
    images->max_size->setValue(300);
    shot(&win, prefix + QStringLiteral("1-images-size.png"));
    images->start_btn->click();
    shot(&win, prefix + QStringLiteral("1-images-size-done.png"));

    win.tabs->setCurrentIndex(1);
    auto* merge = static_cast<MergeTab*>(win.tabs->widget(1));
    merge->box->list->add_paths({report, files + QStringLiteral("/annex.pdf")});
    merge->name->setText(QStringLiteral("combined"));
    shot(&win, prefix + QStringLiteral("2-merge-listed.png"));
    merge->start_btn->click();
    shot(&win, prefix + QStringLiteral("2-merge-done.png"));

    win.tabs->setCurrentIndex(2);
    auto* split = static_cast<SplitTab*>(win.tabs->widget(2));
    split->picker->set(manual);
    split->mode->setCurrentIndex(2);
    settle();
    while (split->strip->pages() == 0)
        settle(50);
    // Picked in the strip: the field follows.
    split->strip->select_pages({0, 1, 4, 5, 6});
    split->spec->setText(QStringLiteral("1-2;5-7"));
    shot(&win, prefix + QStringLiteral("3-split-chosen.png"));
    split->start_btn->click();
    shot(&win, prefix + QStringLiteral("3-split-done.png"));

    win.tabs->setCurrentIndex(3);
    auto* pages = static_cast<PagesTab*>(win.tabs->widget(3));
    pages->picker->set(manual);
    settle();
    while (pages->strip->pages() == 0)
        settle(50);
    shot(&win, prefix + QStringLiteral("4-pages-placeholder.png"));
    // Typed: the strip shows the pages named.
    pages->spec->setText(QStringLiteral("1,3-4"));
    emit pages->spec->textEdited(pages->spec->text());
    shot(&win, prefix + QStringLiteral("4-pages-picked.png"));
    // Rotating: the picked pages show where they would end.
    pages->op->setCurrentIndex(2);
    shot(&win, prefix + QStringLiteral("4-pages-rotate.png"));
    pages->op->setCurrentIndex(0);
    pages->spec->setText(QStringLiteral("2-3,19"));
    emit pages->spec->textEdited(pages->spec->text());
    pages->start_btn->click();
    shot(&win, prefix + QStringLiteral("4-pages-error.png"));

    win.tabs->setCurrentIndex(4);
    auto* convert = static_cast<ConvertTab*>(win.tabs->widget(4));
    convert->box->list->add_paths({files});
    shot(&win, prefix + QStringLiteral("5-convert-listed.png"));
    convert->sub->setCurrentIndex(1);
    convert->picker->set(report);
    convert->spec->setText(QStringLiteral("الكل"));
    shot(&win, prefix + QStringLiteral("5-convert-chosen.png"));
    convert->start_btn->click();
    shot(&win, prefix + QStringLiteral("5-convert-done.png"));

    win.tabs->setCurrentIndex(5);
    auto* compress = static_cast<CompressTab*>(win.tabs->widget(5));
    compress->picker->set(files + QStringLiteral("/ألبوم الصيف.pdf"));
    // A target out of reach, so that its message shows too.
    compress->target->setValue(1);
    compress->target_unit->setCurrentIndex(compress->target_unit->findData(1024));
    shot(&win, prefix + QStringLiteral("6-compress-chosen.png"));
    compress->start_btn->click();
    shot(&win, prefix + QStringLiteral("6-compress-done.png"));

    // Arrange: two files in one grid, a drop being aimed between pages,
    // then the blank pages of a scan found.
    win.tabs->setCurrentIndex(6);
    auto* arrange = static_cast<ArrangeTab*>(win.tabs->widget(6));
    arrange->add_files({report, plain});
    while (arrange->adding())
        settle(50);
    arrange->grid->select_rows({1, 2});
    arrange->actions.at(QStringLiteral("rotate_right"))->trigger();
    arrange->grid->select_rows({4, 5});
    shot(&win, prefix + QStringLiteral("10-arrange-two-files.png"));
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(report)});
        const QRect target = arrange->grid->visualRect(arrange->grid->model()->index(1, 0));
        const QPoint at(arrange->isRightToLeft() ? target.left() + 4 : target.right() - 4, target.center().y());
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(arrange->grid->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(arrange->grid->viewport(), &move);
        shot(&win, prefix + QStringLiteral("10-arrange-drag.png"));
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(arrange->grid->viewport(), &leave);
    }
    const QString scan = files + QStringLiteral("/مسح ضوئي.pdf");
    make_scan(scan, 9);
    arrange->grid->clearSelection();
    arrange->add_files({scan});
    while (arrange->adding())
        settle(50);
    arrange->find_blank();
    settle();
    arrange->grid->scrollToBottom();
    shot(&win, prefix + QStringLiteral("10-arrange-blank.png"));

    // Stamp: page numbers in Arabic-Indic digits past the cover, then a
    // watermark; each with its preview, and the stamped page rendered.
    win.tabs->setCurrentIndex(7);
    auto* stamp = static_cast<StampTab*>(win.tabs->widget(7));
    const QString out_folder = base.path() + QStringLiteral("/a b/النتائج");
    stamp->picker->set(report);
    stamp->digits->setCurrentIndex(1);
    stamp->spec->setText(QStringLiteral("2-"));
    while (stamp->picker->counting())
        settle(50);
    settle(400);
    while (stamp->previewing())
        settle(50);
    shot(&win, prefix + QStringLiteral("11-stamp-numbers.png"));
    stamp->start_btn->click();
    settle();
    const auto render_output = [&](const QString& path, int page, const QString& name) {
        try {
            core::PageRenderer doc(core::to_path(path), {});
            QImage image = doc.render(page, doc.pixel_size(page, 60));
            QImage paper(image.size(), QImage::Format_RGB32);
            paper.fill(Qt::white);
            QPainter(&paper).drawImage(0, 0, image);
            paper.save(prefix + name);
            std::printf("%s\n", qPrintable(prefix + name));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(name), e.what());
        }
    };
    for (const QString& f : QDir(out_folder).entryList({QStringLiteral("*_numbered.pdf")}))
        render_output(out_folder + u'/' + f, 1, QStringLiteral("11-stamp-numbers-page2.png"));
    stamp->kind->setCurrentIndex(1);
    stamp->size->setValue(36);
    stamp->text->setText(lang == QStringLiteral("ar") ? QStringLiteral("نسخة للعرض — العقد رقم 2026/15") : QStringLiteral("Copy — contract no. 2026/15"));
    settle(400);
    while (stamp->previewing())
        settle(50);
    shot(&win, prefix + QStringLiteral("11-stamp-text.png"));
    stamp->start_btn->click();
    settle();
    for (const QString& f : QDir(out_folder).entryList({QStringLiteral("*_stamped.pdf")}))
        render_output(out_folder + u'/' + f, 1, QStringLiteral("11-stamp-text-page2.png"));

    // A focused control: the level drop-down, reached from the keyboard
    // (focus shows only in the active window).
    win.tabs->setCurrentIndex(5);
    win.activateWindow();
    QApplication::setActiveWindow(&win);
    compress->level->setFocus(Qt::TabFocusReason);
    shot(&win, prefix + QStringLiteral("7-focus-dropdown.png"));
    compress->start_btn->setFocus(Qt::TabFocusReason);
    shot(&win, prefix + QStringLiteral("7-focus-start.png"));

    // The file dialog as the tabs open it (Qt's own, in the window's
    // language), shown without waiting for a choice.
    QFileDialog dialog(&win, tovalin::tr("choose_pdf"), files, pdf_filter());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.resize(900, 560);  // as ask_for_files opens it
    for (QHeaderView* header : dialog.findChildren<QHeaderView*>()) {
        // Size, type and date as wide as they need; the name takes the rest.
        header->setStretchLastSection(false);
        for (int section = 1; section < 4; ++section)
            header->setSectionResizeMode(section, QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    dialog.show();
    shot(&dialog, prefix + QStringLiteral("8-file-dialog.png"));
    dialog.setViewMode(QFileDialog::Detail);
    shot(&dialog, prefix + QStringLiteral("8-file-dialog-detail.png"));
    dialog.hide();

    // About → Licences: the list gathered into the folder (a build from
    // source says where it comes from instead).
    std::unique_ptr<QDialog> licences(win.licences_dialog());
    licences->show();
    shot(licences.get(), prefix + QStringLiteral("12-licences.png"));
    licences->hide();

    // The language switched with everything set up: each tab as it was,
    // in the other language.
    win.lang->setCurrentIndex(win.lang->findData(lang == QStringLiteral("ar") ? QStringLiteral("en") : QStringLiteral("ar")));
    for (int i = 0; i < win.tabs->count(); ++i) {
        win.tabs->setCurrentIndex(i);
        shot(&win, prefix + QStringLiteral("9-switched-%1.png").arg(i + 1));
    }
    return 0;
}
