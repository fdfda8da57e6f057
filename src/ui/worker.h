#pragma once

#include <QObject>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThreadPool;

namespace tovalin::ui {

// The kinds of background work the window runs, each counted on its own:
// a tool's job, page counts, a page strip's thumbnails, folder walks.
enum class Work { job, count, render, walk };

// What background work holds instead of the object that started it (its
// owner): the way back to the owner, and the request to stop.
//
// post() runs a call on the owner's thread, queued behind earlier posts,
// while the owner exists; once the owner has cut the link (its destructor
// does, through a Tether), posts vanish, and a call posted before but not
// yet delivered is dropped by Qt with the owner. The call may use the owner
// freely: it only runs while the owner is alive.
//
// The request to stop comes from the owner, from cutting the link, or from
// the end of the program (Workers::finish); work reads it between its units.
// `wake` is called once, on the asking thread, when the stop is requested:
// work that sleeps waiting for more to do passes a function that wakes it.
// Any thread.
class Link
{
public:
    explicit Link(QObject* owner, std::function<void()> wake = {});
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    void post(std::function<void()> call);
    void request_stop();
    bool stop_requested() const { return stop.load(); }
    // The flag for core::Progress; lives as long as the link.
    const std::atomic<bool>* stop_flag() const { return &stop; }
    // Posts vanish from now on, and the work is asked to stop.
    void cut();

private:
    std::mutex lock;
    QObject* owner;
    std::atomic<bool> stop{false};
    const std::function<void()> wake;
};

// The owner's end of a Link, kept as a member of the object that starts
// background work: destroying it cuts the link, so that the work's later
// reports vanish rather than reach freed memory. User-interface thread.
class Tether
{
public:
    explicit Tether(QObject* owner, std::function<void()> wake = {});
    ~Tether();
    Tether(const Tether&) = delete;
    Tether& operator=(const Tether&) = delete;

    // Cuts the current link and ties a new one: what was started through
    // the old one is asked to stop and reports nowhere. Calls it posted
    // before are still delivered (the owner lives on): the owner tells them
    // apart, by a ticket they carry.
    void renew(std::function<void()> wake = {});
    const std::shared_ptr<Link>& link() const { return current; }

private:
    QObject* owner;
    std::shared_ptr<Link> current;
};

// Runs the window's background work on a pool of threads, counts what
// runs, and at the end of the program asks it all to stop and waits for it.
// One instance serves the whole program (see workers()); tests make their
// own. Call run() and finish() from the user-interface thread.
class Workers
{
public:
    Workers();
    // Asks the work still running to stop and waits for all of it.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Runs task(*link) on a thread of the pool and returns at once. The
    // task must not touch widgets or its owner except through link.post;
    // it captures values. What it throws is dropped: a task reports its own
    // failures. The work counts as running from this call until the task
    // has returned and its captures are gone, so that a report it posted
    // last is already queued when running() drops.
    void run(Work kind, std::shared_ptr<Link> link, std::function<void(Link& link)> task);

    // The work of `kind` (or of every kind) started and not yet ended. Any
    // thread.
    int running(Work kind) const;
    int running() const;

    // At the end of the program: asks every task still running to stop,
    // then waits for it, at most `wait`. Returns whether everything ended.
    // What has not (a page count inside the PDF library cannot hear a stop)
    // is left to run: its owner's link is cut when the owner goes, so its
    // result vanishes, and the program's Workers is never destroyed, so
    // nothing waits for it at exit.
    bool finish(std::chrono::milliseconds wait);

private:
    void _ended(Work kind, const std::shared_ptr<Link>& link);

    mutable std::mutex lock;
    std::unique_ptr<QThreadPool> pool;
    // The links of the tasks running, one entry per task.
    std::vector<std::shared_ptr<Link>> links;
    std::array<std::atomic<int>, 4> counts{};
};

// The program's one Workers, made on first use and never destroyed, so
// that work finish() gave up on never holds up the end of the program.
Workers& workers();

}  // namespace tovalin::ui
