#pragma once

#include <atomic>
#include <functional>
#include <type_traits>

namespace tovalin::core {

// What an engine is handed to report its progress and to hear that it is
// asked to stop. progress(done, total) is called by the engine after each
// unit of work (an image, a source PDF, an output file, a rendered page) on
// the engine's thread, done running from 1 to total; an engine whose units
// belong to pages also says the page (from 1; 0 when none). Between units
// the engine asks stop_requested(); when it is true, the engine ends with
// what it has completed, never in the middle of a write, and says in its
// contract what it returns then.
//
// The stop flag is set from anywhere (another thread, a signal handler) and
// must outlive the engine call. Without a flag nothing ever asks to stop; a
// callable of (int, int) or (int, int, int page) converts to a Progress
// without one.
class Progress
{
public:
    using Report = std::function<void(int done, int total, int page)>;

    Progress() = default;
    template <typename F>
        requires(std::is_invocable_v<F&, int, int> && !std::is_same_v<std::remove_cvref_t<F>, Progress>)
    Progress(F report) : report_([report = std::move(report)](int done, int total, int) mutable { report(done, total); })
    {
    }
    template <typename F>
        requires(std::is_invocable_v<F&, int, int, int> && !std::is_invocable_v<F&, int, int>
                 && !std::is_same_v<std::remove_cvref_t<F>, Progress> && !std::is_same_v<std::remove_cvref_t<F>, Report>)
    Progress(F report) : report_(std::move(report))
    {
    }
    Progress(Report report, const std::atomic<bool>* stop) : report_(std::move(report)), stop_(stop) {}
    template <typename F>
        requires(std::is_invocable_v<F&, int, int> && !std::is_same_v<std::remove_cvref_t<F>, Progress>)
    Progress(F report, const std::atomic<bool>* stop) : Progress(std::move(report))
    {
        stop_ = stop;
    }

    // Reports; does nothing without a report function.
    void operator()(int done, int total, int page = 0) const
    {
        if (report_)
            report_(done, total, page);
    }
    // Whether there is a report function.
    explicit operator bool() const { return bool(report_); }
    bool stop_requested() const { return stop_ && stop_->load(std::memory_order_relaxed); }
    // Whether anything can ever ask to stop.
    bool can_stop() const { return stop_ != nullptr; }

private:
    Report report_;
    const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace tovalin::core
