/*
 * Builds a form for converting and resizing a list of images, then turns its fields into one
 * background job. The constructor creates the widgets and ties the dependent ones together;
 * nothing is read from them for a job until start runs. There the fields are copied into an
 * options value and two parallel lists, the source files and the output folder of each, which are
 * handed to process_images. Its outcome comes back through on_result, which notes the folder to
 * show and words the summary.
 */
#include "ui/images_tab.h"

#include "naming.h"

#include "core/file_walk.h"
#include "core/image/images.h"
#include "jobs/images.h"
#include "i18n.h"
#include "report.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>

using namespace Qt::StringLiterals;

namespace tovalin::ui {

// Start values are set before the signals that watch them are connected, so no slot runs for them
// here. What depends on a start value is therefore set by hand, as with the text of the quality
// label.
ImagesTab::ImagesTab(MainWindow* win)
    : Tab(win)
{
    box = new ListBox(accept_image, image_filter());
    v->addWidget(box, 1);
    // A folder walked again leaves out this tab's own earlier results, as
    // the fields name them when the walk starts.
    box->list->skip = [this] {
        // The returned test holds copies of the two texts, so it reads no widget and later edits
        // do not alter it. The folder is empty when results go beside their sources. The outer
        // lambda uses suffix and out, which are created further down, so it must not be called
        // before the constructor is done.
        return [suffix = suffix->text(), out_dir = out->same->isChecked() ? QString() : out->edit->text().trimmed()](
                   const QString& path, bool folder) { return earlier_output(path, folder, suffix, out_dir); };
    };
    // A warning such as the one start gives for an empty list goes away once files are added.
    connect(box->list->model(), &QAbstractItemModel::rowsInserted, this, &Tab::clear_warning);
    connect(box->list, &FileList::skipped, this,
            [this](int n) { show_status(tovalin::tr("skipped_outputs", {{"n", n}})); });

    auto* form = new QFormLayout;
    // Fields span the row: the quality slider is a long bar, not a stub.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    fmt = new QComboBox;
    // The second argument is the value start passes on as the format; the first is only shown, so
    // translating it changes nothing in the job.
    fmt->addItem(tovalin::tr("keep_fmt"), u"keep"_s);
    fmt->addItem(u"JPG"_s, u"jpg"_s);
    fmt->addItem(u"PNG"_s, u"png"_s);
    fmt->addItem(u"WebP"_s, u"webp"_s);
    fmt->addItem(u"AVIF"_s, u"avif"_s);
    fmt->addItem(u"JPEG XL"_s, u"jxl"_s);
    // A format whose encoder this copy lacks is shown, greyed, with the
    // reason.
    for (const auto& [choice, encoder] : {std::pair{u"avif"_s, u"AV1"_s}, std::pair{u"jxl"_s, u"JPEG XL"_s}}) {
        if (core::can_write(choice))
            continue;
        const int i = fmt->findData(choice);
        // The row in the model equals the index in the box. If the cast or the lookup gives null,
        // the entry just stays enabled.
        if (auto* item = qobject_cast<QStandardItemModel*>(fmt->model())->item(i)) {
            item->setEnabled(false);
            item->setToolTip(tovalin::tr("fmt_missing", {{"d", encoder}}));
        }
    }
    form->addRow(tovalin::tr("format"), fmt);

    auto* q_row = new QHBoxLayout;
    quality = new QSlider(Qt::Horizontal);
    quality->setRange(core::QUALITY.low, core::QUALITY.high);
    quality->setValue(core::QUALITY.fallback);
    quality->setAccessibleName(tovalin::tr("quality"));
    quality_lbl = new QLabel(QString::number(quality->value()));
    connect(quality, &QSlider::valueChanged, quality_lbl, [this](int q) { quality_lbl->setNum(q); });
    q_row->addWidget(quality, 1);
    q_row->addWidget(quality_lbl);
    form->addRow(tovalin::tr("quality"), q_row);

    const auto number = [](const core::IntOption& o) {
        auto* s = new QSpinBox;
        // The range comes before the value because a spin box clamps to its current range. With
        // the default 0 to 99, a start value of 500 set first would end up as 99.
        s->setRange(o.low, o.high);
        s->setSingleStep(o.step);
        s->setValue(o.fallback);
        return s;
    };
    max_w = number(core::MAX_SIDE);
    max_h = number(core::MAX_SIDE);
    percent = number(core::PERCENT);
    // The two limits share a row, so that the form fits in the window.
    auto* limits = new QHBoxLayout;
    auto* max_h_lbl = new QLabel(tovalin::tr("max_h"));
    max_h_lbl->setBuddy(max_h);
    limits->addWidget(max_w, 1);
    limits->addSpacing(12);
    limits->addWidget(max_h_lbl);
    limits->addWidget(max_h, 1);
    form->addRow(tovalin::tr("max_w"), limits);

    // Pairs of short fields share rows too: the file list keeps the room to
    // show a folder's files.
    const auto pair = [form](const char* first, QWidget* a, const char* second, QWidget* b) {
        auto* row = new QHBoxLayout;
        auto* b_lbl = new QLabel(tovalin::tr(second));
        b_lbl->setBuddy(b);
        row->addWidget(a, 1);
        row->addSpacing(12);
        row->addWidget(b_lbl);
        row->addWidget(b, 1);
        form->addRow(tovalin::tr(first), row);
    };
    metadata = new QComboBox;
    metadata->addItem(tovalin::tr("meta_remove"), u"remove"_s);
    metadata->addItem(tovalin::tr("meta_location"), u"location"_s);
    metadata->addItem(tovalin::tr("meta_keep"), u"keep"_s);
    pair("percent", percent, "metadata", metadata);

    suffix = new QLineEdit(u"_small"_s);
    ltr_field(suffix);
    max_size = number(core::MAX_KB);
    max_size->setAccessibleName(tovalin::tr("max_size"));
    pair("suffix", suffix, "max_size", max_size);
    max_size_png = new QLabel(tovalin::tr("max_size_png"));
    max_size_png->setWordWrap(true);
    // Hidden until a change of the size limit or the format runs show_png_note, which reads both
    // fields and so serves both signals.
    max_size_png->setVisible(false);
    form->addRow(QString(), max_size_png);
    // PNG outputs come from the PNG choice, and from "keep" for PNG, GIF,
    // BMP and TIFF sources.
    const auto show_png_note = [this] {
        const QString f = fmt->currentData().toString();
        max_size_png->setVisible(max_size->value() > 0 && f != u"jpg"_s && f != u"webp"_s);
    };
    connect(max_size, &QSpinBox::valueChanged, max_size_png, show_png_note);
    connect(fmt, &QComboBox::currentIndexChanged, max_size_png, show_png_note);

    // Related choices share a row, so that the form keeps its height.
    auto* keep_row = new QHBoxLayout;
    never_larger = new QCheckBox(tovalin::tr("never_larger"));
    never_larger->setChecked(true);
    min_saving = number(core::MIN_SAVING);
    min_saving->setAccessibleName(tovalin::tr("min_saving"));
    auto* min_saving_lbl = new QLabel(tovalin::tr("min_saving"));
    min_saving_lbl->setBuddy(min_saving);
    // The box was ticked before this connection and a spin box starts enabled, so the two agree
    // from the beginning.
    connect(never_larger, &QCheckBox::toggled, min_saving, &QWidget::setEnabled);
    keep_row->addWidget(never_larger);
    keep_row->addStretch(1);
    keep_row->addWidget(min_saving_lbl);
    keep_row->addWidget(min_saving);
    form->addRow(keep_row);

    auto* files_row = new QHBoxLayout;
    keep_folders = new QCheckBox(tovalin::tr("keep_folders"));
    keep_folders->setChecked(true);
    keep_dates = new QCheckBox(tovalin::tr("keep_dates"));
    keep_dates->setChecked(true);
    files_row->addWidget(keep_folders);
    files_row->addWidget(keep_dates);
    files_row->addStretch(1);
    form->addRow(files_row);
    v->addLayout(form);

    out = new OutRow(win, "out_dir");
    v->addWidget(out);
    finish_layout();
}

void ImagesTab::start()
{
    // Asked before the list is read: when after_walk answers true, this call ends with no job
    // started.
    if (after_walk(box->list))
        return;
    const QStringList files = box->paths();
    if (files.isEmpty()) {
        warn("need_files");
        return;
    }
    core::ImageOptions opt;
    opt.fmt = fmt->currentData().toString();
    opt.quality = quality->value();
    opt.max_w = max_w->value();
    opt.max_h = max_h->value();
    opt.percent = percent->value();
    opt.metadata = core::metadata_from(metadata->currentData().toString());
    opt.suffix = suffix->text();
    opt.max_kb = max_size->value();
    opt.never_larger = never_larger->isChecked();
    // A disabled spin box keeps its number, so it is ignored here: with 10 in the field and
    // never_larger unticked, the job gets 0.
    opt.min_saving = opt.never_larger ? min_saving->value() : 0;
    opt.keep_dates = keep_dates->isChecked();

    // Inside a chosen output folder, the files of an added folder keep
    // their place in it.
    const bool mirror = keep_folders->isChecked() && !out->same->isChecked() && !out->edit->text().trimmed().isEmpty();
    // Matched to files by index, so both lists must be in the same order. A missing entry reads as
    // an empty string through value() below.
    const QStringList roots = box->list->roots();
    std::vector<fs::path> srcs;
    std::vector<fs::path> dirs;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString& f = files[i];
        // Pushed before the folder is worked out, since srcs.back() below must be this file. Each
        // pass adds one entry to both vectors, which keeps them the same length.
        srcs.push_back(core::to_path(f));
        const fs::path dir = core::to_path(out->dir_for(f));
        dirs.push_back(mirror ? core::mirrored_folder(dir, srcs.back(), core::to_path(roots.value(i))) : dir);
    }
    // Everything is captured by value and the tab itself is not, so the job does not depend on
    // locals that end with start or on fields edited meanwhile.
    run_job([srcs, dirs, opt](const core::Progress& progress) -> std::any {
        return process_images(srcs, dirs, opt, progress);
    });
}

QString ImagesTab::on_result(const std::any& result)
{
    // The cast throws std::bad_any_cast unless the job returned exactly this type, so the lambda
    // in start and this line must change together.
    const auto& outcome = std::any_cast<const ImagesOutcome&>(result);
    // The last image that succeeded decides the folder: results in a/1.jpg and then b/2.jpg give
    // b. The empty check must come first, as back() on an empty list is undefined.
    result_dir = outcome.ok.empty() ? QString() : core::to_qstring(outcome.ok.back().dst.parent_path());
    return images_summary(outcome, true);
}

}  // namespace tovalin::ui
