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
#include <atomic>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace tovalin::ui {

// What a job holds instead of its tab: the tab's destructor clears `bridge`
// under the lock, so a job that outlives its tab reports into nothing.
struct JobLink
{
    std::mutex lock;
    Bridge* bridge = nullptr;
    // Read by the engine between units through its core::Progress.
    std::atomic<bool> stop{false};

    template <typename Emit>
    void report(Emit emit_on)
    {
        std::lock_guard guard(lock);
        if (bridge)
            emit_on(bridge);  // queued: posting the event is all that happens here
    }
};

namespace {

std::atomic<int> jobs_running{0};

}  // namespace

BackgroundJob::BackgroundJob(QObject* owner, QString tool)
    : QObject(owner), tool(std::move(tool)), bridge(new Bridge), link(std::make_shared<JobLink>())
{
    bridge->setParent(this);
    link->bridge = bridge;
    // Connected before any tab follows the job, so that its state is up to
    // date when a tab hears of a report.
    connect(bridge, &Bridge::progress, this, [this](int a, int b, int p) {
        done_units = a;
        total_units = b;
        page = p;
    });
    connect(bridge, &Bridge::done, this, [this] {
        finished = true;
        // What the allocator kept of the job's memory goes back to the
        // system now, rather than staying with an idle window.
        core::platform::return_free_memory();
        deleteLater();
        emit ended();
    });
}

BackgroundJob::~BackgroundJob()
{
    std::lock_guard guard(link->lock);
    link->bridge = nullptr;
}

void BackgroundJob::request_stop()
{
    link->stop = true;
}

bool BackgroundJob::stop_requested() const
{
    return link->stop;
}

Tab::Tab(MainWindow* win)
    : win(win)
{
    qRegisterMetaType<std::any>();
    qRegisterMetaType<std::exception_ptr>();

    bridge = new Bridge;
    bridge->setParent(this);
    connect(bridge, &Bridge::progress, this, &Tab::_progress, Qt::QueuedConnection);
    connect(bridge, &Bridge::done, this, &Tab::_done, Qt::QueuedConnection);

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

    ++jobs_running;
    // A plain thread of its own, detached: a running job never holds up the
    // end of the program (see tovalin::main).
    std::thread([link = running->link, fn = std::move(fn)]() mutable {
        struct Count
        {
            ~Count() { --jobs_running; }
        } count;  // declared first, so it is the last thing to go
        const auto job_link = std::move(link);
        const auto work = std::move(fn);
        const core::Progress progress(
            [&job_link](int a, int b, int page) {
                job_link->report([&](Bridge* bridge) { emit bridge->progress(a, b, page); });
            },
            &job_link->stop);
        std::any result;
        std::exception_ptr error;
        try {
            result = work(progress);
        } catch (...) {
            error = std::current_exception();
        }
        job_link->report([&](Bridge* bridge) { emit bridge->done(std::move(result), error); });
    }).detach();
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
    // The job's bridge hears the thread's reports queued and in order, on
    // this thread; the tab takes each as it comes. The connections end with
    // this tab.
    connect(running->bridge, &Bridge::progress, this, &Tab::_progress);
    connect(running->bridge, &Bridge::done, this, &Tab::_done);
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
    return jobs_running.load();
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
    carry_each<FileList>(old, this, [](FileList* a, FileList* b) { b->add_paths(a->paths()); });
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
