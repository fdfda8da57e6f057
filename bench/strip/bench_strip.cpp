// The page strip on a long PDF, in an offscreen window: scrolls through
// every page a strip's width at a time, waiting in each place for the
// thumbnails in view, and reports the time to the first thumbnails, the
// time for the whole scroll, the longest stall of the interface thread (a
// 5 ms timer's longest gap) and the process's peak memory; then the cost of
// the picker's page count, which parses the whole document.
//
//   bench_strip PDF [WIDTH]

#include "core/convert/convert.h"
#include "core/pdf/pdf.h"
#include "ui/page_strip.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPdfDocument>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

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

// Peak and present resident memory.
double peak_mib()
{
    return status_mib("VmHWM:");
}

double now_mib()
{
    return status_mib("VmRSS:");
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_strip PDF [WIDTH]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int width = argc > 2 ? std::atoi(argv[2]) : 860;
    std::printf("before: peak %.0f MiB\n", peak_mib());

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit;
    auto* strip = new PageStrip(field, false);
    layout->addWidget(strip);
    layout->addWidget(field);
    window.resize(width, 300);
    window.show();

    qint64 last = 0;
    qint64 stall = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        stall = std::max(stall, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticks.start(5);

    // The count the tab hands over (the picker's), read here from the page
    // tree alone so that the peak below is the strip's; the picker's own
    // count is measured last.
    const std::vector<int> rotations = tovalin::core::page_rotations(tovalin::core::to_path(path));
    const int pages = int(rotations.size());
    const auto wait_for = [&](auto done) {
        while (!done())
            app.processEvents(QEventLoop::WaitForMoreEvents, 20);
    };
    // Every page met along the middle of the strip has its thumbnail.
    const auto in_view_ready = [&] {
        const int w = strip->viewport()->width();
        bool any = false;
        for (int x = 0; x < w; x += 8) {
            const QModelIndex at = strip->indexAt(QPoint(x, strip->viewport()->height() / 2));
            if (!at.isValid())
                continue;
            any = true;
            if (!strip->has_thumbnail(at.row()))
                return false;
        }
        return any;
    };

    strip->show_pdf(path, {}, rotations);
    wait_for([&] { return strip->pages() == pages; });
    const qint64 opened = clock.elapsed();
    last = clock.elapsed();
    stall = 0;
    wait_for(in_view_ready);
    const qint64 first = clock.elapsed();
    std::printf("%d pages: opened in %lld ms, first thumbnails in view %lld ms later, stall %lld ms; peak %.0f MiB\n",
                pages, static_cast<long long>(opened), static_cast<long long>(first - opened),
                static_cast<long long>(stall), peak_mib());

    stall = 0;
    QScrollBar* bar = strip->horizontalScrollBar();
    int steps = 0;
    const qint64 scroll_start = clock.elapsed();
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + bar->pageStep());
        ++steps;
        wait_for(in_view_ready);
    }
    const qint64 scrolled = clock.elapsed() - scroll_start;
    std::printf("scrolled through in %d steps: %lld ms (%.1f ms a step), longest stall %lld ms\n", steps,
                static_cast<long long>(scrolled), double(scrolled) / std::max(1, steps), static_cast<long long>(stall));
    std::printf("after: peak %.0f MiB, now %.0f MiB\n", peak_mib(), now_mib());
    // The render thread ends before the libraries do.
    delete strip;
    while (PageStrip::running_renders() > 0)
        app.processEvents(QEventLoop::AllEvents, 20);

    QElapsedTimer counting;
    counting.start();
    tovalin::core::page_count(tovalin::core::to_path(path));
    std::printf("the picker's count (whole document parsed): %lld ms, peak %.0f MiB\n",
                static_cast<long long>(counting.elapsed()), peak_mib());
    return 0;
}
