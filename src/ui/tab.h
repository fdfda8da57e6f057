#pragma once

#include "core/paths.h"
#include "ui/worker.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <any>
#include <exception>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

Q_DECLARE_METATYPE(std::any)
Q_DECLARE_METATYPE(std::exception_ptr)

namespace tovalin::ui {

namespace fs = std::filesystem;

class FileList;
class MainWindow;
class Tab;

// A tool's work, run on a background thread: a function of values that
// reports through `progress` and hears a request to stop through it.
using Job = std::function<std::any(const core::Progress& progress)>;

// One background job, owned by the main window rather than by the tab that
// started it, so that the job outlives its tab: when a language change
// rebuilds the tabs, the new tab of the same tool adopts the job still
// running and shows its progress and its result. It keeps the last
// progress for that, and is deleted once its result is delivered. Its
// thread reports through a link that the destructor cuts (see Tether), so
// that reports after the window is gone vanish. A request to stop is made
// to this object, which outlives any one tab. User-interface thread only.
class BackgroundJob : public QObject
{
    Q_OBJECT

public:
    BackgroundJob(QObject* owner, QString tool);

    // Runs fn on a thread of the program's workers (see Workers); its
    // reports come back as this object's signals.
    void start(Job fn);
    // Asks the job to end after the unit it is on (see core::Progress).
    void request_stop();
    bool stop_requested() const;

    // The class name of the tab that runs it.
    const QString tool;
    // The last progress reported, 0 of 0 before the first report.
    int done_units = 0;
    int total_units = 0;
    int page = 0;
    bool finished = false;

signals:
    // A report of the job, after the fields above took it. `page`: the page
    // the unit belongs to, from 1; 0 when none.
    void progress(int done, int total, int page);
    // The job's result or failure (exactly one of the two is set);
    // `finished` is true.
    void done(std::any result, std::exception_ptr error);
    // The job's result has been delivered; `finished` is true.
    void ended();

private:
    void _report(int done, int total, int page);
    void _finish(std::any result, std::exception_ptr error);

    Tether tether;
};

// The base of the tool tabs: the bottom area (Start, open result folder,
// progress bar, status line) and the one way every tool runs: start() reads
// the widgets and captures values on the user-interface thread, run_job()
// runs the engine call on a background thread (see BackgroundJob), and the
// result or failure becomes the status text.
class Tab : public QWidget
{
    Q_OBJECT

public:
    using Job = ui::Job;

    explicit Tab(MainWindow* win);
    ~Tab() override;

    // Appends the Start row, the progress bar and the status line to `v`.
    void finish_layout();
    // Shows tr(key) in the status line in the warning colour.
    void warn(const char* key);
    // Shows `text` in the status line, in the warning colour when `error`.
    void show_status(const QString& text, bool error = false);
    // Empties the status line when it shows a warning (what was missing has
    // been given since).
    void clear_warning();
    // Empties the status line and hides the result button, unless a job is
    // running: what it said belongs to another part of the tab.
    void clear_status();
    // The output PDF name typed as `typed` (see pdf_name, `fallback` when
    // blank), or "" after showing, as a warning, why it cannot be used: a
    // name with a folder separator, ".", or "..".
    QString output_name(const QString& typed, const QString& fallback);
    // Shows the job of this tool that is still running, started by an
    // earlier tab of the same tool, as this tab's own: the Stop button, its
    // progress, and its result when it ends.
    void adopt(BackgroundJob* job);
    // Runs fn(progress) on a background thread and returns at once. The
    // job must not touch widgets or `this`: capture values. `progress` also
    // carries the request to stop that the Stop button (which Start becomes
    // meanwhile) or closing the window makes; the job hands it to the
    // engine. The job belongs to the main window (see BackgroundJob); if this
    // tab is destroyed first, its reports go to the tab that adopts the job,
    // or nowhere.
    void run_job(Job fn);
    // Asks the running job, if any, to stop after the unit it is on.
    void stop();
    // The status text for a job's failure.
    static QString explain(std::exception_ptr err);
    // For a start() that reads `box`: when it is still walking folders added
    // to it, Start waits, disabled, and start() runs again once every file
    // is listed. Returns whether it waits.
    bool after_walk(FileList* box);

    virtual void start() {}
    virtual QString on_result(const std::any& result);
    // Takes over what `old`, this tool's tab before a language change
    // rebuilt the window, held and showed: every field, choice, list and
    // chosen PDF, and the status line, shown again in the new language.
    // Call before adopting the running job.
    virtual void carry_from(Tab* old);

    // Number of jobs still running in the process.
    static int running_jobs();
    // Whether this tab shows a job running (its Start button is Stop).
    bool busy() const { return !job.isNull(); }

    MainWindow* win;
    QVBoxLayout* v;
    QLabel* status;
    QProgressBar* bar;
    QPushButton* start_btn;
    QPushButton* open_btn;
    QString result_dir;

protected:
    // While on_result runs: whether the job had been asked to stop, and the
    // total of its last progress report (0 without one).
    bool stop_asked = false;
    int units_total = 0;

    // Called when a job starts or adopted here, and when it ends.
    virtual void busy_changed() {}

    void _progress(int done, int total, int page = 0);
    void _done(const std::any& result, std::exception_ptr error);
    void _open();

private:
    void _follow(BackgroundJob* job);
    // Shows a job's outcome in the status line (see _done).
    void _show_outcome();

    QPointer<BackgroundJob> job;
    // What the status line shows, kept so that it can be shown again in
    // another language: the last job's outcome, a warning's key, or a text.
    struct Shown
    {
        enum Kind { none, outcome, warning, text } kind = none;
        std::any result;
        std::exception_ptr error;
        bool stop_asked = false;
        int units_total = 0;
        std::string key;
        QString words;
        bool is_error = false;
    } shown;
};

}  // namespace tovalin::ui
