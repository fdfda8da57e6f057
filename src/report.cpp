#include "report.h"

#include "i18n.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

namespace tovalin {

QString fmt_size(qint64 n)
{
    static const char* const units[] = {"B", "KB", "MB", "GB"};
    double v = double(n);
    for (int u = 0;; ++u) {
        if (v < 1024 || u == 3) {
            if (u == 0)
                return QString::number(std::nearbyint(v), 'f', 0) + QStringLiteral(" B");
            // One decimal, ties to even (the default rounding mode): 1280
            // bytes are 1.25 KB and show as 1.2 KB.
            const auto tenths = static_cast<long long>(std::nearbyint(v * 10));
            return QStringLiteral("%1.%2 %3").arg(tenths / 10).arg(tenths % 10).arg(QLatin1StringView(units[u]));
        }
        v /= 1024;
    }
}

QString ltr(const QString& s)
{
    return QChar(0x2066) + s + QChar(0x2069);
}

QString images_summary(const ImagesOutcome& outcome, bool isolate)
{
    qint64 before = 0;
    qint64 after = 0;
    for (const auto& r : outcome.ok) {
        before += r.before;
        after += r.after;
    }
    const long long pct =
        before == 0 ? 0 : std::max(0LL, static_cast<long long>(std::nearbyint(100.0 - double(after) * 100.0 / double(before))));
    QString text = tr("done_images", {{"n", qsizetype(outcome.ok.size())},
                                      {"before", ltr(fmt_size(before))},
                                      {"after", ltr(fmt_size(after))},
                                      {"pct", pct}});
    const auto kept = std::count_if(outcome.ok.begin(), outcome.ok.end(), [](const core::ImageResult& r) { return r.kept; });
    if (kept > 0)
        text += u'\n' + tr("kept_n", {{"n", qsizetype(kept)}});
    QStringList over;
    for (const auto& r : outcome.ok)
        if (r.over)
            over << core::to_qstring(r.src.filename());
    if (!over.isEmpty()) {
        text += u'\n' + tr("over_n", {{"n", over.size()}, {"size", ltr(fmt_size(qint64(outcome.max_kb) * 1024))}});
        for (const QString& name : over.mid(0, 5))
            text += u'\n' + (isolate ? ltr(name) : name);
    }
    if (!outcome.bad.isEmpty()) {
        text += u'\n' + tr("failed_n", {{"n", outcome.bad.size()}});
        for (const QString& line : outcome.bad.mid(0, 5))
            text += u'\n' + (isolate ? ltr(line) : line);
    }
    return text;
}

ImagesOutcome process_images(const std::vector<fs::path>& files, const std::vector<fs::path>& dirs,
                             const core::ImageOptions& opt, const core::Progress& progress)
{
    const int n = int(files.size());
    std::vector<std::optional<core::ImageResult>> results(n);
    QStringList errors(n);
    std::atomic<int> next{0};
    std::mutex report_lock;
    int finished = 0;

    const auto worker = [&] {
        for (int i; (i = next++) < n;) {
            try {
                results[i] = core::process_image(files[i], dirs[i], opt);
            } catch (const std::exception& e) {
                errors[i] = core::to_qstring(files[i].filename()) + QStringLiteral(": ") + QString::fromUtf8(e.what());
            } catch (...) {
                errors[i] = core::to_qstring(files[i].filename()) + QStringLiteral(": unknown error");
            }
            // Under the lock, so that the counts reach the tab in order.
            std::lock_guard guard(report_lock);
            ++finished;
            if (progress)
                progress(finished, n);
        }
    };
    {
        std::jthread second(n > 1 ? std::function<void()>(worker) : std::function<void()>([] {}));
        worker();
    }

    ImagesOutcome out;
    out.max_kb = std::max(0, opt.max_kb);
    for (int i = 0; i < n; ++i) {
        if (results[i])
            out.ok.push_back(std::move(*results[i]));
        else
            out.bad << errors[i];
    }
    return out;
}

}  // namespace tovalin
