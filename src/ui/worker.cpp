#include "ui/worker.h"

#include <QMetaObject>
#include <QThreadPool>
#include <algorithm>
#include <climits>

namespace tovalin::ui {

namespace {

// A job, and a page strip that shows a document, each hold a thread for as
// long as they last: the pool grows with the work rather than queueing a
// page count behind them.
constexpr int MAX_THREADS = 64;

}  // namespace

// --- Link ----------------------------------------------------------------------

Link::Link(QObject* owner, std::function<void()> wake)
    : owner(owner), wake(std::move(wake))
{
}

void Link::post(std::function<void()> call)
{
    // Under the lock, so that the owner cannot be cut, and then destroyed,
    // between the test and the posting; posting is all that happens here.
    std::lock_guard guard(lock);
    if (owner)
        QMetaObject::invokeMethod(owner, std::move(call), Qt::QueuedConnection);
}

void Link::request_stop()
{
    if (!stop.exchange(true) && wake)
        wake();
}

void Link::cut()
{
    {
        std::lock_guard guard(lock);
        owner = nullptr;
    }
    request_stop();
}

// --- Tether --------------------------------------------------------------------

Tether::Tether(QObject* owner, std::function<void()> wake)
    : owner(owner), current(std::make_shared<Link>(owner, std::move(wake)))
{
}

Tether::~Tether()
{
    current->cut();
}

void Tether::renew(std::function<void()> wake)
{
    current->cut();
    current = std::make_shared<Link>(owner, std::move(wake));
}

// --- Workers -------------------------------------------------------------------

Workers::Workers() = default;

Workers::~Workers()
{
    {
        std::lock_guard guard(lock);
        for (const std::shared_ptr<Link>& link : links)
            link->request_stop();
    }
    // Destroying the pool waits for its tasks, which still count themselves
    // out through the members below.
    std::unique_ptr<QThreadPool> waiting;
    {
        std::lock_guard guard(lock);
        waiting = std::move(pool);
    }
    waiting.reset();
}

void Workers::run(Work kind, std::shared_ptr<Link> link, std::function<void(Link& link)> task)
{
    std::lock_guard guard(lock);
    if (!pool) {
        pool = std::make_unique<QThreadPool>();
        pool->setMaxThreadCount(MAX_THREADS);
    }
    links.push_back(link);
    ++counts[std::size_t(kind)];
    pool->start([this, kind, link = std::move(link), task = std::move(task)]() mutable {
        try {
            task(*link);
        } catch (...) {
        }
        // What the task captured goes before the work counts as ended.
        task = nullptr;
        _ended(kind, link);
    });
}

void Workers::_ended(Work kind, const std::shared_ptr<Link>& link)
{
    std::lock_guard guard(lock);
    links.erase(std::find(links.begin(), links.end(), link));
    --counts[std::size_t(kind)];
}

int Workers::running(Work kind) const
{
    return counts[std::size_t(kind)].load();
}

int Workers::running() const
{
    int all = 0;
    for (const std::atomic<int>& count : counts)
        all += count.load();
    return all;
}

bool Workers::finish(std::chrono::milliseconds wait)
{
    QThreadPool* waiting = nullptr;
    {
        std::lock_guard guard(lock);
        for (const std::shared_ptr<Link>& link : links)
            link->request_stop();
        waiting = pool.get();
    }
    if (!waiting)
        return true;
    if (!waiting->waitForDone(int(std::min<std::chrono::milliseconds::rep>(wait.count(), INT_MAX))))
        return false;
    // Everything ended: the pool goes with its idle threads, so that none
    // is left when the program ends. Work run later makes a new one.
    std::unique_ptr<QThreadPool> done;
    {
        std::lock_guard guard(lock);
        done = std::move(pool);
    }
    return true;
}

Workers& workers()
{
    static Workers* const all = new Workers;
    return *all;
}

}  // namespace tovalin::ui
