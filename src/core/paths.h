#pragma once

#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>
#include <type_traits>

namespace tovalin::core {

namespace fs = std::filesystem;

// Paths cross into Qt as QString and into the engines as fs::path; both
// conversions keep every character (Arabic names included) on every platform.
fs::path to_path(const QString& s);
QString to_qstring(const fs::path& p);

// A file name's extension: from its last dot to the end, dot included. A name
// without a dot, or whose characters before the last dot are all dots
// (".png"), has none. "a.tar.gz" -> ".gz".
QString extension(const QString& name);
// The file name without its folder and without its extension.
QString stem(const fs::path& p);

// `path` when nothing exists there (no file, folder or link); otherwise the
// first free "front (i)ext" for i = 1, 2, ... It only chooses the name.
fs::path unique_path(const fs::path& path);

// What an engine is handed to report its progress and to hear that it is
// asked to stop. progress(done, total) is called by the engine after each
// unit of work (an image, a source PDF, an output file, a rendered page) on
// the engine's thread, done running from 1 to total. Between units the
// engine asks stop_requested(); when it is true, the engine ends with what
// it has completed, never in the middle of a write, and says in its
// contract what it returns then.
//
// The stop flag is set from anywhere (another thread, a signal handler) and
// must outlive the engine call. Without a flag nothing ever asks to stop; a
// callable of (int, int) converts to a Progress without one.
class Progress
{
public:
    using Report = std::function<void(int done, int total)>;

    Progress() = default;
    template <typename F>
        requires(std::is_invocable_v<F&, int, int> && !std::is_same_v<std::remove_cvref_t<F>, Progress>)
    Progress(F report) : report_(std::move(report))
    {
    }
    Progress(Report report, const std::atomic<bool>* stop) : report_(std::move(report)), stop_(stop) {}

    // Reports; does nothing without a report function.
    void operator()(int done, int total) const
    {
        if (report_)
            report_(done, total);
    }
    // Whether there is a report function.
    explicit operator bool() const { return bool(report_); }
    bool stop_requested() const { return stop_ && stop_->load(std::memory_order_relaxed); }

private:
    Report report_;
    const std::atomic<bool>* stop_ = nullptr;
};

// Publishes a new file under `wanted`, or under the name unique_path picks
// when that is taken, without ever replacing an existing file, even when
// another job takes the same name at the same moment.
//
// `write` receives the path of a fresh, empty temporary file in the target
// folder (created with its parents) and fills it. Only a complete file is
// renamed into place, with a rename that refuses to replace; when `write`
// throws or publishing fails, the temporary file is removed and the error
// propagates, so no half-written file is ever left under an output's name.
// Returns the path written.
fs::path publish(const fs::path& wanted, const std::function<void(const fs::path& tmp)>& write);
// The same for bytes already in memory.
fs::path publish_bytes(const fs::path& wanted, const std::string& bytes);

}  // namespace tovalin::core
