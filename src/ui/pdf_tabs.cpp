/*
 * Builds the forms of the PDF tabs and starts their jobs. Each start() checks the input, works out
 * the output path and copies what it needs from the widgets into the lambda given to run_job, so
 * the job itself touches no widget. What the lambda returns travels as a std::any, which the
 * on_result methods here turn into status text while setting result_dir. Where a password can be
 * given for a protected output, start() stores `unprotected` before the job runs, because the
 * result does not carry that choice.
 */
#include "ui/pdf_tabs.h"

#include "core/compress.h"
#include "core/convert/convert.h"
#include "core/image/images.h"
#include "core/pdf/pdf.h"
#include "core/pdf/signatures.h"
#include "failures.h"
#include "i18n.h"
#include "naming.h"
#include "report.h"
#include "ui/page_strip.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMap>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovalin::ui {


// --- MergeTab ----------------------------------------------------------------

MergeTab::MergeTab(MainWindow* win)
    : Tab(win)
{
    box = new ListBox(accept_pdf, pdf_filter(), true);
    box->list->count_pages();
    // Adding files answers a warning such as "need_files", so it goes away then.
    connect(box->list->model(), &QAbstractItemModel::rowsInserted, this, &Tab::clear_warning);
    v->addWidget(box, 1);
    auto* form = new QFormLayout;
    name = ltr_edit(u"merged.pdf"_s);
    pw = password_field();
    // Recounted when editing ends, not at each keystroke; start() relies on this count to tell
    // which files the typed password leaves locked.
    connect(pw, &QLineEdit::editingFinished, this, [this] { box->list->count_pages(pw->text()); });
    keep_pw = keep_password_box();
    form->addRow(tovalin::tr("pdf_name"), name);
    form->addRow(tovalin::tr("password"), pw);
    form->addRow(QString(), keep_pw);
    v->addLayout(form);
    out = new OutRow(win, "out_dir_merge");
    v->addWidget(out);
    finish_layout();
}

void MergeTab::start()
{
    if (after_walk(box->list))
        return;
    const QStringList files = box->paths();
    if (files.isEmpty()) {
        warn("need_files");
        return;
    }
    const QString file_name = output_name(name->text(), u"merged.pdf"_s);
    if (file_name.isEmpty())
        return;
    // A file that the password typed does not open (counted as locked with
    // it) is asked for its own, by name; one counted with another is left
    // to the job, which says when the password is wrong.
    QMap<QString, QString> own_passwords;
    // The condition is tested on each pass: as soon as the count was made with another password
    // than the field holds, its locked marks say nothing about the typed one and nobody is asked.
    for (int i = 0; i < box->list->count() && box->list->counted_with() == pw->text(); ++i) {
        const QListWidgetItem* it = box->list->item(i);
        const QString f = it->data(Qt::UserRole).toString();
        // Only a count of exactly -1 means locked; an item with no count yet holds an empty
        // QVariant, which differs from -1. A file listed twice is asked for once, as the answers
        // are kept by path.
        if (it->data(FileList::PAGES_ROLE) != QVariant(-1) || own_passwords.contains(f))
            continue;
        bool ok = false;
        const QString given =
            QInputDialog::getText(this, tovalin::tr("password"), tovalin::tr("password_for", {{"n", ltr(it->text())}}),
                                  QLineEdit::Password, {}, &ok);
        // Cancelling one prompt gives up the whole merge before anything is written. Accepting an
        // empty password is not a cancel: it is stored and handed to the job.
        if (!ok) {
            show_status(tovalin::tr("err_password", {{"d", ltr(it->text())}}), true);
            return;
        }
        own_passwords.insert(f, given);
    }
    // The first file in the list decides the folder passed on for the output.
    const fs::path target = join(out->dir_for(files.front()), file_name);
    std::vector<fs::path> paths;
    std::map<fs::path, QString> passwords;
    bool any_password = false;
    for (const QString& f : files) {
        paths.push_back(core::to_path(f));
        // A password given for the file wins over the typed one, even when it is empty. `paths`
        // keeps the list's order and its duplicates, while the map holds one entry per path.
        passwords[paths.back()] = own_passwords.value(f, pw->text());
        any_password = any_password || !passwords[paths.back()].isEmpty();
    }
    const bool keep = keep_pw->isChecked();
    // One non-empty password among the files is enough: with three files, one password and the box
    // unticked, this is true.
    unprotected = any_password && !keep;
    // Everything is captured by value, as the job runs on its own thread and may outlast this
    // call.
    run_job([paths, target, passwords, keep](const core::Progress& progress) -> std::any {
        NotedPath result;
        result.path = core::merge(paths, target, passwords, progress, keep, &result.notes);
        return with_signed_sources(result, paths, passwords);
    });
}

void MergeTab::carry_from(Tab* old)
{
    // on_result of the new tab reads this flag, so it must come over with the rest, or the
    // protection note would follow the new tab's own value. The cast gives null for a tab of
    // another type, and the flag is then left alone.
    if (auto* before = qobject_cast<MergeTab*>(old))
        unprotected = before->unprotected;
    Tab::carry_from(old);
}

QString MergeTab::on_result(const std::any& result)
{
    // Built from the inside out: files_result words the paths and sets result_dir, then the
    // protection note is added, then the signature notes. All of them read the same `result`,
    // wrapper included.
    return with_signature_notes(
        with_protection_note(files_result(result, result_dir), unprotected, wrote_something(result)), result);
}


// --- SplitTab ----------------------------------------------------------------

SplitTab::SplitTab(MainWindow* win)
    : SingleTab(win, "split")
{
    // The second argument of each item is the untranslated word passed to core::split; the label
    // can change with the language, the word cannot.
    mode = new QComboBox;
    mode->addItem(tovalin::tr("split_each"), u"each"_s);
    mode->addItem(tovalin::tr("split_every"), u"every"_s);
    mode->addItem(tovalin::tr("split_ranges", {{"ex", ltr(u"1-3;4-6;7"_s)}}), u"ranges"_s);
    every = new QSpinBox;
    every->setRange(core::PAGES_PER_FILE.low, core::PAGES_PER_FILE.high);
    every->setValue(core::PAGES_PER_FILE.fallback);
    spec = ltr_edit({}, u"1-3;4-6;7"_s);
    form->addRow(tovalin::tr("op"), mode);
    form->addRow(tovalin::tr("every_n"), every);
    form->addRow(pages_label(), spec);
    form->addRow(tovalin::tr("password"), pw);
    form->addRow(QString(), keep_pw);
    // True because this field holds groups: "1-3;4-6;7" makes three of them, and the strip must
    // separate picked pages with ";" as well.
    add_strip(spec, true);
    place();
}

void SplitTab::start()
{
    const QString p = need_pdf();
    if (p.isEmpty())
        return;
    const fs::path src = core::to_path(p);
    const fs::path out_dir = split_folder(out->dir_for(p), src);
    const bool keep = keep_pw->isChecked();
    unprotected = !pw->text().isEmpty() && !keep;
    // The mode, the ranges and the page count are all passed whichever mode is chosen; this method
    // does not check the ranges text, so an error in it comes out of the job.
    run_job([src, out_dir, mode = mode->currentData().toString(), text = spec->text(), n = every->value(),
             password = pw->text(), keep](const core::Progress& progress) -> std::any {
        NotedPaths result;
        result.paths = core::split(src, out_dir, mode, text, n, password, progress, keep, &result.notes);
        return with_signed_sources(result, {src}, {{src, password}});
    });
}

// --- PagesTab ----------------------------------------------------------------

PagesTab::PagesTab(MainWindow* win)
    : SingleTab(win, "pages")
{
    op = new QComboBox;
    op->addItem(tovalin::tr("op_extract"), u"extract"_s);
    op->addItem(tovalin::tr("op_delete"), u"delete"_s);
    op->addItem(tovalin::tr("op_rotate"), u"rotate"_s);
    spec = ltr_edit({}, u"1-3,5,8-"_s);
    angle = new QComboBox;
    // The angle is a value of its own: "90°" keeps its sign on the right
    // in an Arabic line too.
    angle->addItem(tovalin::tr("a90", {{"a", ltr(u"90°"_s)}}), 90);
    angle->addItem(tovalin::tr("a180", {{"a", ltr(u"180°"_s)}}), 180);
    // The label shows 90° but the value is 270: angles are clockwise, and 270 clockwise ends where
    // 90 the other way does. A page already at 90 comes to (90 + 270) % 360 = 0.
    angle->addItem(tovalin::tr("a270", {{"a", ltr(u"90°"_s)}}), 270);
    name = ltr_edit();
    form->addRow(tovalin::tr("op"), op);
    form->addRow(pages_label(), spec);
    form->addRow(tovalin::tr("angle"), angle);
    form->addRow(tovalin::tr("pdf_name"), name);
    form->addRow(tovalin::tr("password"), pw);
    form->addRow(QString(), keep_pw);
    // False because the field is one list separated by commas, not groups.
    add_strip(spec, false);
    // Rotating: the picked pages show where they would end.
    const auto turn = [this] {
        // Zero takes the preview off the strip, so switching from rotating to another operation
        // leaves no arrows behind.
        strip->show_turn(op->currentData().toString() == u"rotate"_s ? angle->currentData().toInt() : 0);
    };
    // Connected after both boxes are filled, so filling them does not call it. The strip's turn
    // starts at 0, which suits the first operation, extract.
    connect(op, &QComboBox::currentIndexChanged, this, turn);
    connect(angle, &QComboBox::currentIndexChanged, this, turn);
    place();
}

void PagesTab::start()
{
    const QString p = need_pdf();
    if (p.isEmpty())
        return;
    const QString operation = op->currentData().toString();
    const fs::path src = core::to_path(p);
    // The name field starts empty, and the default passed along depends on both the source and the
    // operation, unlike the fixed one of a merge.
    const QString file_name = output_name(name->text(), pages_name(src, operation));
    if (file_name.isEmpty())
        return;
    const fs::path target = join(out->dir_for(p), file_name);
    const bool keep = keep_pw->isChecked();
    unprotected = !pw->text().isEmpty() && !keep;
    run_job([src, target, operation, text = spec->text(), degrees = angle->currentData().toInt(),
             password = pw->text(), keep](const core::Progress& progress) -> std::any {
        // The last branch takes every operation that is neither extract nor delete, so a new entry
        // in `op` needs a branch of its own or it would rotate pages. `degrees` is captured each
        // time but read only there.
        fs::path written;
        if (operation == u"extract"_s)
            written = core::pick_pages(src, text, target, password, keep, progress);
        else if (operation == u"delete"_s)
            written = core::delete_pages(src, text, target, password, keep, progress);
        else
            written = core::rotate_pages(src, text, degrees, target, password, keep, progress);
        return with_signed_sources(written, {src}, {{src, password}});
    });
}

// --- CompressTab -------------------------------------------------------------

CompressTab::CompressTab(MainWindow* win)
    : SingleTab(win, "compress")
{
    level = new QComboBox;
    // The translation key is made from the level's name, so a level added to COMPRESS_LEVELS also
    // needs a "level_" text.
    for (const QString& name : core::COMPRESS_LEVELS)
        level->addItem(tovalin::tr(("level_" + name).toStdString()), name);
    // Found by its data rather than its position, so the order of the levels may change. Were the
    // name missing, findData would give -1 and nothing would be selected.
    level->setCurrentIndex(level->findData(u"balanced"_s));
    form->addRow(tovalin::tr("level"), level);
    // The size the copy must fit, say a mail's limit for attachments.
    target = new QSpinBox;
    target->setRange(0, 999999);
    // Qt shows this text in place of the minimum, so the field reads as a dash at 0.
    target->setSpecialValueText(u"—"_s);
    target->setAccessibleName(tovalin::tr("target_size"));
    target_unit = new QComboBox;
    // Each unit carries its size in bytes, by which start() multiplies the number.
    target_unit->addItem(tovalin::tr("unit_mb"), 1024 * 1024);
    target_unit->addItem(tovalin::tr("unit_kb"), 1024);
    target_unit->setAccessibleName(tovalin::tr("target_size"));
    auto* target_row = new QHBoxLayout;
    target_row->setContentsMargins(0, 0, 0, 0);
    target_row->addWidget(target);
    target_row->addWidget(target_unit);
    target_row->addStretch();
    form->addRow(tovalin::tr("target_size"), target_row);
    form->addRow(tovalin::tr("password"), pw);
    form->addRow(QString(), keep_pw);
    place();
}

void CompressTab::start()
{
    const QString p = need_pdf();
    if (p.isEmpty())
        return;
    const fs::path src = core::to_path(p);
    const fs::path written = join(out->dir_for(p), compressed_name(src));
    const bool keep = keep_pw->isChecked();
    unprotected = !pw->text().isEmpty() && !keep;
    // Widened before multiplying, since 999999 MB is about 1.05e12 bytes and overflows an int. A
    // value of 25 in MB gives 26214400, and 0 stays 0 in either unit.
    const qint64 max_bytes = qint64(target->value()) * target_unit->currentData().toLongLong();
    run_job([src, written, how = level->currentData().toString(), password = pw->text(), keep, max_bytes](
                const core::Progress& progress) -> std::any {
        return with_signed_sources(core::compress_pdf(src, written, how, password, progress, keep, max_bytes), {src},
                                   {{src, password}});
    });
}

QString CompressTab::on_result(const std::any& result)
{
    // The pointer form of any_cast gives null when the result is not wrapped, and the result is
    // then read as a bare CompressResult. The reference form on the next line throws
    // std::bad_any_cast for any other type, so the job must return one of these two.
    const auto* noted = std::any_cast<SignedSources>(&result);
    const auto& r = std::any_cast<const core::CompressResult&>(noted ? noted->written : result);
    // An empty `out` means that no file was written: there is no folder to name, and the
    // protection note is told so as well.
    result_dir = r.out.empty() ? QString() : core::to_qstring(r.out.parent_path());
    return with_signature_notes(with_protection_note(compress_summary(r), unprotected, !r.out.empty()), result);
}

// --- ConvertTab --------------------------------------------------------------

ConvertTab::ConvertTab(MainWindow* win)
    : Tab(win)
{
    sub = new QTabWidget;

    // This page must be added first: start() takes index 0 for images to PDF and any other index
    // for PDF to images.
    auto* to_pdf = new QWidget;
    auto* to_pdf_layout = new QVBoxLayout(to_pdf);
    box = new ListBox(accept_image, image_filter(), true);
    to_pdf_layout->addWidget(box, 1);
    auto* to_pdf_form = new QFormLayout;
    page = new QComboBox;
    page->addItem(tovalin::tr("page_fit"), u"fit"_s);
    page->addItem(tovalin::tr("page_a4"), u"a4"_s);
    name = ltr_edit(u"images.pdf"_s);
    to_pdf_form->addRow(tovalin::tr("page_size"), page);
    to_pdf_form->addRow(tovalin::tr("pdf_name"), name);
    to_pdf_layout->addLayout(to_pdf_form);
    sub->addTab(to_pdf, tovalin::tr("img2pdf"));

    auto* to_images = new QWidget;
    auto* to_images_layout = new QVBoxLayout(to_images);
    picker = new PdfPicker;
    to_images_layout->addWidget(picker);
    auto* to_images_form = new QFormLayout;
    ifmt = new QComboBox;
    ifmt->addItem(tovalin::tr("png"), u"png"_s);
    ifmt->addItem(tovalin::tr("jpg"), u"jpg"_s);
    dpi = new QSpinBox;
    dpi->setRange(core::RENDER_DPI.low, core::RENDER_DPI.high);
    dpi->setValue(core::RENDER_DPI.fallback);
    // Left empty, every page is drawn.
    spec = ltr_edit({}, tovalin::tr("every_page"));
    pw = password_field();
    to_images_form->addRow(tovalin::tr("format"), ifmt);
    to_images_form->addRow(tovalin::tr("dpi"), dpi);
    to_images_form->addRow(pages_label(), spec);
    to_images_form->addRow(tovalin::tr("password"), pw);
    to_images_layout->addLayout(to_images_form);
    to_images_layout->addStretch(1);
    sub->addTab(to_images, tovalin::tr("pdf2img"));
    // Each sub-tab's result or warning is its own.
    connect(sub, &QTabWidget::currentChanged, this, &Tab::clear_status);
    // Either input can answer the warning shown, a PDF counted by the picker or images added to
    // the list.
    connect(picker, &PdfPicker::counted, this, &Tab::clear_warning);
    connect(box->list->model(), &QAbstractItemModel::rowsInserted, this, &Tab::clear_warning);

    v->addWidget(sub, 1);
    out = new OutRow(win, "out_dir_convert");
    v->addWidget(out);
    finish_layout();
}

void ConvertTab::start()
{
    if (sub->currentIndex() == 0) {
        if (after_walk(box->list))
            return;
        const QStringList files = box->paths();
        if (files.isEmpty()) {
            warn("need_files");
            return;
        }
        const QString file_name = output_name(name->text(), u"images.pdf"_s);
        if (file_name.isEmpty())
            return;
        const fs::path target = join(out->dir_for(files.front()), file_name);
        std::vector<fs::path> paths;
        for (const QString& f : files)
            paths.push_back(core::to_path(f));
        run_job([paths, target, layout = page->currentData().toString()](const core::Progress& progress) -> std::any {
            NotedPath result;
            // `left_out` is filled by the engine through the pointer and travels with the path, so
            // the status text can draw on both.
            result.path = core::images_to_pdf(paths, target, layout, progress, &result.left_out);
            return result;
        });
        return;
    }
    // From here on the job is PDF to images, which takes its source from the picker and not from
    // the list.
    const QString p = picker->path;
    if (p.isEmpty()) {
        warn("need_pdf");
        return;
    }
    const fs::path src = core::to_path(p);
    const fs::path out_dir = images_folder(out->dir_for(p), src);
    run_job([src, out_dir, format = ifmt->currentData().toString(), resolution = dpi->value(), text = spec->text(),
             password = pw->text()](const core::Progress& progress) -> std::any {
        // The list of files is returned bare, without with_signed_sources, and on_result passes it
        // to files_result directly.
        return core::pdf_to_images(src, out_dir, format, resolution, text, password, progress);
    });
}

QString ConvertTab::on_result(const std::any& result)
{
    // The stop flag and the total let a partial result be told from a full one: stopped after 3
    // files with a total of 10, the text says that the job stopped at 3 of 10.
    return files_result(result, result_dir, stop_asked, units_total);
}

}  // namespace tovalin::ui
