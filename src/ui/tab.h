#pragma once

#include "core/paths.h"

#include <QObject>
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

class MainWindow;
struct JobLink;

// Carries a job's reports to the user-interface thread: its signals are
// emitted on the job's thread and delivered, queued and in order, to the tab.
class Bridge : public QObject
{
    Q_OBJECT

signals:
    void progress(int done, int total);
    // Exactly one of the two is set.
    void done(std::any result, std::exception_ptr error);
};

// The base of the tool tabs: the bottom area (Start, open result folder,
// progress bar, status line) and the one way every tool runs: start() reads
// the widgets and captures values on the user-interface thread, run_job()
// runs the engine call on a background thread of its own, and the result or
// failure becomes the status text.
class Tab : public QWidget
{
    Q_OBJECT

public:
    using Job = std::function<std::any(const core::Progress& progress)>;

    explicit Tab(MainWindow* win);
    ~Tab() override;

    // Appends the Start row, the progress bar and the status line to `v`.
    void finish_layout();
    // Shows tr(key) in the status line in the warning colour.
    void warn(const char* key);
    // Runs fn(progress) on a new background thread and returns at once. The
    // job must not touch widgets or `this`: capture values. Its reports are
    // dropped if the tab is destroyed first.
    void run_job(Job fn);
    // The status text for a job's failure.
    static QString explain(std::exception_ptr err);

    virtual void start() {}
    virtual QString on_result(const std::any& result);

    // Number of jobs still running in the process.
    static int running_jobs();

    MainWindow* win;
    Bridge* bridge;
    QVBoxLayout* v;
    QLabel* status;
    QProgressBar* bar;
    QPushButton* start_btn;
    QPushButton* open_btn;
    QString result_dir;

protected:
    void _progress(int done, int total);
    void _done(const std::any& result, std::exception_ptr error);
    void _open();

private:
    std::shared_ptr<JobLink> link;
};

}  // namespace tovalin::ui
