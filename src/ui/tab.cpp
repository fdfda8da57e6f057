#include "ui/tab.h"

#include "core/problem.h"

#include "core/platform.h"
#include "i18n.h"
#include "failures.h"
#include "naming.h"
#include "report.h"
#include "ui/main_window.h"
#include "ui/page_strip.h"
#include "ui/widgets.h"

#include <QDesktopServices>
#include <QTabWidget>
#include <QSpinBox>
#include <QSlider>
#include <QLineEdit>
#include <QComboBox>
#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tovalin::ui {

BackgroundJob::BackgroundJob(QObject* owner, QString tool)
    : QObject(owner), tool(std::move(tool)), tether(this)
{
}

void BackgroundJob::start(Job fn)
{
    // `self` is only used by calls posted through the link, which run while
    // this object exists.
    workers().run(Work::job, tether.link(), [self = this, fn = std::move(fn)](Link& link) {
        const core::Progress progress(
            [&link, self](int a, int b, int page) { link.post([self, a, b, page] { self->_report(a, b, page); }); },
            link.stop_flag());
        std::any result;
        std::exception_ptr error;
        try {
            result = fn(progress);
        } catch (...) {
            error = std::current_exception();
        }
        link.post([self, result = std::move(result), error]() mutable { self->_finish(std::move(result), error); });
    });
}

void BackgroundJob::_report(int done, int total, int at_page)
{
    // Taken before any tab hears of it, so that a tab adopting the job
    // later starts from the latest report.
    done_units = done;
    total_units = total;
    page = at_page;
    emit progress(done, total, at_page);
}

void BackgroundJob::_finish(std::any result, std::exception_ptr error)
{
    finished = true;
    emit done(result, error);
    // What the allocator kept of the job's memory goes back to the system
    // now, rather than staying with an idle window.
    core::platform::return_free_memory();
    deleteLater();
    emit ended();
}

void BackgroundJob::request_stop()
{
    tether.link()->request_stop();
}

bool BackgroundJob::stop_requested() const
{
    return tether.link()->stop_requested();
}

Tab::Tab(MainWindow* win)
    : win(win)
{
    v = new QVBoxLayout(this);
    status = new QLabel;
    status->setWordWrap(true);
    bar = new QProgressBar;
    // The status line says the same in words ("Working... a/b"); a
    // percentage over the accent chunk could not be read on both of its
    // colours.
    bar->setTextVisible(false);
    bar->setAccessibleName(tovalin::tr("progress"));
    bar->hide();
    start_btn = new QPushButton(tovalin::tr("start"));
    start_btn->setObjectName(u"primary"_s);
    start_btn->setMinimumHeight(38);
    // The one button starts a job, and stops it while it runs.
    connect(start_btn, &QPushButton::clicked, this, [this] {
        if (job)
            stop();
        else
            start();
    });
    open_btn = new QPushButton(tovalin::tr("open_result"));
    open_btn->hide();
    connect(open_btn, &QPushButton::clicked, this, &Tab::_open);
}

Tab::~Tab() = default;

void Tab::finish_layout()
{
    auto* row = new QHBoxLayout;
    row->addWidget(start_btn, 1);
    row->addWidget(open_btn);
    v->addLayout(row);
    v->addWidget(bar);
    v->addWidget(status);
    // The bar and two lines of status keep their place when empty, so that
    // the buttons above never move when a job starts or a summary appears.
    QSizePolicy keep = bar->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    bar->setSizePolicy(keep);
    status->setMinimumHeight(2 * status->fontMetrics().lineSpacing());
    status->setAlignment(Qt::AlignTop | Qt::AlignLeading);
    name_fields(this);
}

void Tab::clear_warning()
{
    if (shown.kind == Shown::warning)
        show_status(QString());
}

void Tab::clear_status()
{
    if (job)
        return;
    show_status(QString());
    open_btn->hide();
}

bool Tab::after_walk(FileList* box)
{
    if (!box->walking())
        return false;
    start_btn->setEnabled(false);
    connect(box, &FileList::walked, this, [this] {
        start_btn->setEnabled(true);
        start();
    }, Qt::SingleShotConnection);
    return true;
}

void Tab::warn(const char* key)
{
    show_status(tovalin::tr(key), true);
    shown = {};
    shown.kind = Shown::warning;
    shown.key = key;
}

void Tab::show_status(const QString& text, bool error)
{
    const QString name = error ? u"warn"_s : QString();
    if (status->objectName() != name) {
        status->setObjectName(name);
        status->setStyleSheet(QString());
        status->style()->unpolish(status);
        status->style()->polish(status);
    }
    status->setText(text);
    status->setToolTip(QString());
    shown = {};
    shown.kind = text.isEmpty() ? Shown::none : Shown::text;
    shown.words = text;
    shown.is_error = error;
}

QString Tab::output_name(const QString& typed, const QString& fallback)
{
    if (!plain_file_name(typed)) {
        show_status(tovalin::tr("err_name", {{"d", ltr(typed.trimmed())}}), true);
        return {};
    }
    return pdf_name(typed, fallback);
}

void Tab::run_job(Job fn)
{
    auto* running = new BackgroundJob(win ? static_cast<QObject*>(win) : static_cast<QObject*>(this),
                                      QString::fromLatin1(metaObject()->className()));
    open_btn->hide();
    bar->setRange(0, 0);
    bar->show();
    // Said at once: a job that reports no steps (extracting pages from one
    // long document) still shows what is happening.
    show_status(tovalin::tr("busy"));
    _follow(running);

    running->start(std::move(fn));
}

void Tab::adopt(BackgroundJob* running)
{
    if (!running || running->finished)
        return;
    open_btn->hide();
    if (running->total_units > 0) {
        _progress(running->done_units, running->total_units, running->page);
    } else {
        bar->setRange(0, 0);
        show_status(QString());
    }
    bar->show();
    _follow(running);
}

void Tab::_follow(BackgroundJob* running)
{
    job = running;
    start_btn->setText(tovalin::tr("stop"));
    // A stop already asked for cannot be asked again.
    start_btn->setEnabled(!running->stop_requested());
    // The job's reports arrive in order on this thread; the tab takes each
    // as it comes. The connections end with this tab.
    connect(running, &BackgroundJob::progress, this, &Tab::_progress);
    connect(running, &BackgroundJob::done, this, &Tab::_done);
    busy_changed();
}

void Tab::stop()
{
    if (!job)
        return;
    job->request_stop();
    start_btn->setEnabled(false);
}

int Tab::running_jobs()
{
    return workers().running(Work::job);
}

QString Tab::on_result(const std::any&)
{
    return {};
}

void Tab::_progress(int done, int total, int page)
{
    bar->setRange(0, total);
    bar->setValue(done);
    show_status(page > 0 && done < total ? tovalin::tr("working_page", {{"a", done}, {"b", total}, {"page", page}})
                                         : tovalin::tr("working", {{"a", done}, {"b", total}}));
}

void Tab::_done(const std::any& result, std::exception_ptr error)
{
    // The job is still there: it is deleted later.
    const bool asked = job && job->stop_requested();
    const int total = job ? job->total_units : 0;
    job = nullptr;
    start_btn->setText(tovalin::tr("start"));
    start_btn->setEnabled(true);
    bar->hide();
    busy_changed();
    Shown outcome;
    outcome.kind = Shown::outcome;
    outcome.result = result;
    outcome.error = error;
    outcome.stop_asked = asked;
    outcome.units_total = total;
    shown = outcome;
    // The typed output folder is remembered once something was written
    // into it.
    if (!error || !written_before(error).empty())
        for (OutRow* row : findChildren<OutRow*>())
            row->keep();
    _show_outcome();
}

void Tab::_show_outcome()
{
    const Shown outcome = shown;
    if (outcome.error) {
        QString text = explain(outcome.error);
        // Files finished before the failure stay: say how many, and where.
        if (const std::vector<fs::path> written = written_before(outcome.error); !written.empty()) {
            text += u'\n' + tovalin::tr("written_before", {{"n", qsizetype(written.size())}});
            result_dir = core::to_qstring(written.front().parent_path());
            open_btn->show();
        }
        show_status(text, true);
        status->setToolTip(explain_detail(outcome.error));
        shown = outcome;
        return;
    }
    stop_asked = outcome.stop_asked;
    units_total = outcome.units_total;
    show_status(on_result(outcome.result));
    shown = outcome;
    stop_asked = false;
    units_total = 0;
    if (!result_dir.isEmpty() && QFileInfo(result_dir).isDir())
        open_btn->show();
}

namespace {

// The widgets of type W inside `tab`, in the order they were made; line
// edits that belong to a spin box or a drop-down are theirs, not the tab's.
template <class W>
QList<W*> parts_of(QWidget* tab)
{
    QList<W*> found;
    for (W* w : tab->findChildren<W*>()) {
        if constexpr (std::is_same_v<W, QLineEdit>) {
            if (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<QComboBox*>(w->parentWidget()))
                continue;
        }
        found << w;
    }
    return found;
}

// Calls copy(old, new) for each pair when both tabs have as many W.
template <class W, class Copy>
void carry_each(QWidget* from, QWidget* to, const Copy& copy)
{
    const QList<W*> a = parts_of<W>(from);
    const QList<W*> b = parts_of<W>(to);
    if (a.size() != b.size())
        return;
    for (qsizetype i = 0; i < a.size(); ++i)
        copy(a[i], b[i]);
}

}  // namespace

void Tab::carry_from(Tab* old)
{
    // The same code built both tabs: their widgets of each kind stand in
    // the same order.
    carry_each<QLineEdit>(old, this, [](QLineEdit* a, QLineEdit* b) { b->setText(a->text()); });
    carry_each<QComboBox>(old, this, [](QComboBox* a, QComboBox* b) { b->setCurrentIndex(a->currentIndex()); });
    carry_each<QSpinBox>(old, this, [](QSpinBox* a, QSpinBox* b) { b->setValue(a->value()); });
    carry_each<QSlider>(old, this, [](QSlider* a, QSlider* b) { b->setValue(a->value()); });
    carry_each<QCheckBox>(old, this, [](QCheckBox* a, QCheckBox* b) { b->setChecked(a->isChecked()); });
    carry_each<QTabWidget>(old, this, [](QTabWidget* a, QTabWidget* b) { b->setCurrentIndex(a->currentIndex()); });
    carry_each<FileList>(old, this, [](FileList* a, FileList* b) { b->carry_from(*a); });
    // The picker counts the pages again; the strip then picks the pages
    // that the carried field names.
    carry_each<PdfPicker>(old, this, [](PdfPicker* a, PdfPicker* b) {
        if (!a->path.isEmpty())
            b->set(a->path, a->password);
    });
    carry_each<PageStrip>(old, this, [](PageStrip* a, PageStrip* b) { b->carry_selection(a->selected_pages()); });
    result_dir = old->result_dir;
    shown = old->shown;
    switch (shown.kind) {
    case Shown::outcome:
        _show_outcome();
        break;
    case Shown::warning:
        warn(shown.key.c_str());
        break;
    case Shown::text:
        show_status(shown.words, shown.is_error);
        break;
    case Shown::none:
        break;
    }
    open_btn->setVisible(!old->open_btn->isHidden());
}

QString Tab::explain(std::exception_ptr err)
{
    return tovalin::explain(err, true);
}

void Tab::_open()
{
    if (!result_dir.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(result_dir));
}

}  // namespace tovalin::ui
