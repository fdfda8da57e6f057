#include "ui/tab.h"

#include "i18n.h"
#include "naming.h"
#include "ui/main_window.h"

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

Tab::Tab(MainWindow* win)
    : win(win), link(std::make_shared<JobLink>())
{
    qRegisterMetaType<std::any>();
    qRegisterMetaType<std::exception_ptr>();

    bridge = new Bridge;
    bridge->setParent(this);
    link->bridge = bridge;
    connect(bridge, &Bridge::progress, this, &Tab::_progress, Qt::QueuedConnection);
    connect(bridge, &Bridge::done, this, &Tab::_done, Qt::QueuedConnection);

    v = new QVBoxLayout(this);
    status = new QLabel;
    status->setWordWrap(true);
    bar = new QProgressBar;
    bar->hide();
    start_btn = new QPushButton(tovalin::tr("start"));
    start_btn->setObjectName(u"primary"_s);
    start_btn->setMinimumHeight(38);
    connect(start_btn, &QPushButton::clicked, this, [this] { start(); });
    open_btn = new QPushButton(tovalin::tr("open_result"));
    open_btn->hide();
    connect(open_btn, &QPushButton::clicked, this, &Tab::_open);
}

Tab::~Tab()
{
    std::lock_guard guard(link->lock);
    link->bridge = nullptr;
}

void Tab::finish_layout()
{
    auto* row = new QHBoxLayout;
    row->addWidget(start_btn, 1);
    row->addWidget(open_btn);
    v->addLayout(row);
    v->addWidget(bar);
    v->addWidget(status);
}

void Tab::warn(const char* key)
{
    status->setText(tovalin::tr(key));
    status->setObjectName(u"warn"_s);
    status->setStyleSheet(QString());
    status->style()->unpolish(status);
    status->style()->polish(status);
}

void Tab::run_job(Job fn)
{
    start_btn->setEnabled(false);
    open_btn->hide();
    bar->setRange(0, 0);
    bar->show();
    status->clear();

    ++jobs_running;
    // A plain thread of its own, detached: a running job never holds up the
    // end of the program (see tovalin::main).
    std::thread([link = link, fn = std::move(fn)]() mutable {
        struct Count
        {
            ~Count() { --jobs_running; }
        } count;  // declared first, so it is the last thing to go
        const auto job_link = std::move(link);
        const auto job = std::move(fn);
        const core::Progress progress = [&job_link](int a, int b) {
            job_link->report([&](Bridge* bridge) { emit bridge->progress(a, b); });
        };
        std::any result;
        std::exception_ptr error;
        try {
            result = job(progress);
        } catch (...) {
            error = std::current_exception();
        }
        job_link->report([&](Bridge* bridge) { emit bridge->done(std::move(result), error); });
    }).detach();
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
    status->setText(tovalin::tr("working", {{"a", done}, {"b", total}}));
}

void Tab::_done(const std::any& result, std::exception_ptr error)
{
    start_btn->setEnabled(true);
    bar->hide();
    if (error) {
        status->setText(explain(error));
        return;
    }
    status->setText(on_result(result));
    if (!result_dir.isEmpty() && QFileInfo(result_dir).isDir())
        open_btn->show();
}

QString Tab::explain(std::exception_ptr err)
{
    return tovalin::explain(err);
}

void Tab::_open()
{
    if (!result_dir.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(result_dir));
}

}  // namespace tovalin::ui
