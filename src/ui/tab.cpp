#include "ui/tab.h"

#include "core/problem.h"

#include "core/platform.h"
#include "i18n.h"
#include "naming.h"
#include "report.h"
#include "ui/main_window.h"
#include "ui/widgets.h"

#include <QDesktopServices>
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
    connect(bridge, &Bridge::progress, this, [this](int a, int b) {
        done_units = a;
        total_units = b;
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
    name_fields(this);
}

void Tab::warn(const char* key)
{
    show_status(tovalin::tr(key), true);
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
    show_status(QString());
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
            [&job_link](int a, int b) { job_link->report([&](Bridge* bridge) { emit bridge->progress(a, b); }); },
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
        _progress(running->done_units, running->total_units);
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

void Tab::_progress(int done, int total)
{
    bar->setRange(0, total);
    bar->setValue(done);
    show_status(tovalin::tr("working", {{"a", done}, {"b", total}}));
}

void Tab::_done(const std::any& result, std::exception_ptr error)
{
    // The job is still there: it is deleted later.
    stop_asked = job && job->stop_requested();
    units_total = job ? job->total_units : 0;
    job = nullptr;
    start_btn->setText(tovalin::tr("start"));
    start_btn->setEnabled(true);
    bar->hide();
    if (error) {
        QString text = explain(error);
        // Files finished before the failure stay: say how many, and where.
        try {
            std::rethrow_exception(error);
        } catch (const core::PartlyDone& partly) {
            text += u'\n' + tovalin::tr("written_before", {{"n", qsizetype(partly.written.size())}});
            if (!partly.written.empty()) {
                result_dir = core::to_qstring(partly.written.front().parent_path());
                open_btn->show();
            }
        } catch (...) {
        }
        show_status(text, true);
        return;
    }
    show_status(on_result(result));
    stop_asked = false;
    units_total = 0;
    if (!result_dir.isEmpty() && QFileInfo(result_dir).isDir())
        open_btn->show();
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
