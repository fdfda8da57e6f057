// The Arrange tab's page grid on long PDFs, in an offscreen window: shows
// every page of the files given in one grid, then scrolls through them a
// screen at a time, waiting in each place for the thumbnails in view, and
// moves a selection back and forth as a drag does. Reports the time to the
// first thumbnails, the longest stall of the interface thread (a 5 ms
// timer's longest gap) while scrolling and while moving, and the process's
// peak memory with every thumbnail seen once.
//
//   bench_grid PDF...

#include "core/arrangement.h"
#include "core/pdf/pdf.h"
#include "ui/page_grid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

using namespace tovalin;
using namespace tovalin::ui;

namespace {

// A line of /proc/self/status in MiB (Linux).
double status_mib(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').front().toDouble() / 1024.0;
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_grid PDF...\n");
        return 2;
    }
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* grid = new PageGrid;
    layout->addWidget(grid);
    window.resize(900, 700);
    window.show();

    qint64 last = 0;
    qint64 stall = 0;
    QElapsedTimer clock;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        stall = std::max(stall, clock.elapsed() - last);
        last = clock.elapsed();
    });
    clock.start();
    ticks.start(5);
    const auto wait_for = [&](auto done) {
        while (!done())
            app.processEvents(QEventLoop::WaitForMoreEvents, 20);
    };
    const auto in_view_ready = [&] {
        const QRect area = grid->viewport()->rect();
        bool any = false;
        for (int y = 0; y < area.height(); y += 40)
            for (int x = 0; x < area.width(); x += 40) {
                const QModelIndex at = grid->indexAt(QPoint(x, y));
                if (!at.isValid())
                    continue;
                any = true;
                if (!grid->has_thumbnail(at.row()))
                    return false;
            }
        return any;
    };

    // As the tab adds files: each file's page tree read, then its pages
    // shown at once, the first file's before the others are read.
    std::vector<GridSource> sources;
    std::vector<core::PlacedPage> pages;
    const auto read = [&](int i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        sources.push_back({path, path, {}, core::page_rotations(core::to_path(path))});
        for (int p = 0; p < int(sources.back().rotations.size()); ++p)
            pages.push_back({i - 1, p, 0});
        grid->show_pages(sources, pages, {});
    };
    last = clock.elapsed();
    stall = 0;
    read(1);
    const qint64 shown = clock.elapsed();
    // The bench reads on the interface thread (the tab does not): stalls
    // count from here.
    last = clock.elapsed();
    stall = 0;
    wait_for(in_view_ready);
    const qint64 first = clock.elapsed();
    const qint64 before_rest = stall;
    for (int i = 2; i < argc; ++i)
        read(i);
    const qint64 all = clock.elapsed();
    last = clock.elapsed();
    stall = before_rest;
    wait_for(in_view_ready);
    std::printf("%zu pages of %zu files: the first file's pages shown %lld ms after adding, its first thumbnails "
                "%lld ms after adding; every file read %lld ms after adding; stall %lld ms; peak %.0f MiB\n",
                pages.size(), sources.size(), static_cast<long long>(shown), static_cast<long long>(first),
                static_cast<long long>(all), static_cast<long long>(stall), status_mib("VmHWM:"));

    stall = 0;
    QScrollBar* bar = grid->verticalScrollBar();
    int steps = 0;
    const qint64 scroll_start = clock.elapsed();
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + bar->pageStep());
        ++steps;
        wait_for(in_view_ready);
    }
    const qint64 scrolled = clock.elapsed() - scroll_start;
    std::printf("scrolled through in %d steps: %lld ms (%.1f ms a step), longest stall %lld ms; peak %.0f MiB\n",
                steps, static_cast<long long>(scrolled), double(scrolled) / std::max(1, steps),
                static_cast<long long>(stall), status_mib("VmHWM:"));

    // A drag: the drop place followed across the grid, then 20 moves of
    // 50 pages from the end to the start and back.
    stall = 0;
    qint64 drop_worst = 0;
    for (int y = 0; y < grid->viewport()->height(); y += 7) {
        QElapsedTimer one;
        one.start();
        grid->drop_row(QPoint(grid->viewport()->width() - 3, y));
        drop_worst = std::max(drop_worst, one.elapsed());
        app.processEvents();
    }
    qint64 move_worst = 0;
    for (int i = 0; i < 20; ++i) {
        std::vector<int> rows;
        const int n = int(grid->pages().size());
        for (int r = n - 50; r < n; ++r)
            rows.push_back(r);
        QElapsedTimer one;
        one.start();
        const core::Arranged moved = core::move_rows(grid->pages(), rows, 0);
        grid->show_pages(sources, moved.pages, moved.rows);
        app.processEvents();
        move_worst = std::max(move_worst, one.elapsed());
    }
    std::printf("drag: drop place at most %lld ms, a move of 50 pages shown in at most %lld ms, longest stall %lld ms\n",
                static_cast<long long>(drop_worst), static_cast<long long>(move_worst), static_cast<long long>(stall));
    std::printf("after: peak %.0f MiB, now %.0f MiB\n", status_mib("VmHWM:"), status_mib("VmRSS:"));
    delete grid;
    while (workers().running() > 0)
        app.processEvents(QEventLoop::AllEvents, 20);
    return 0;
}
