#include "report.h"

#include "i18n.h"
#include "failures.h"
#include "core/problem.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace tovalin {

QString fmt_size(qint64 n)
{
    // In the language's own units, as the fields beside them say them.
    static const char* const units[] = {"unit_b", "unit_kb", "unit_mb", "unit_gb"};
    double v = double(n);
    for (int u = 0;; ++u) {
        if (v < 1024 || u == 3) {
            if (u == 0)
                return QString::number(std::nearbyint(v), 'f', 0) + u' ' + tr(units[0]);
            // One decimal, ties to even (the default rounding mode): 1280
            // bytes are 1.25 KB and show as 1.2 KB.
            const auto tenths = static_cast<long long>(std::nearbyint(v * 10));
            return QStringLiteral("%1.%2 %3").arg(tenths / 10).arg(tenths % 10).arg(tr(units[u]));
        }
        v /= 1024;
    }
}

QString ltr(const QString& s)
{
    return QChar(0x2066) + s + QChar(0x2069);
}

namespace {

// A size as a run of its own, in its units' direction: "119.1 KB" left to
// right, "119.1 ك.ب" right to left (the number first as Arabic reads).
QString sized(qint64 n)
{
    const QString s = fmt_size(n);
    return QChar(s.isRightToLeft() ? 0x2067 : 0x2066) + s + QChar(0x2069);
}

}  // namespace

QString contained(const QString& s)
{
    // The explicit embeddings, overrides and isolates, and the marks.
    const bool controls = std::any_of(s.begin(), s.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F
            || u == 0x061C;
    });
    return controls ? QChar(0x2068) + s + QChar(0x2069) : s;
}

QString ltr_path(const QString& path)
{
    const QChar mark(0x200E);
    QString text = QDir::toNativeSeparators(path);
    const QChar separator = QDir::separator();
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        if (text[i] == separator)
            text.insert(i + 1, mark);
    return ltr(text);
}

QString notes_text(const core::PdfNotes& notes, bool isolate)
{
    QStringList lines;
    for (const core::PdfNote& note : notes) {
        const QString line = tr("note_" + note.code, {{"n", isolate ? ltr(note.name) : note.name}});
        if (!lines.contains(line))
            lines << line;
    }
    return lines.join(u'\n');
}

QString stopped_summary(qsizetype written, qsizetype total)
{
    return trn("stopped", total, {{"n", written}, {"total", total}});
}

QString images_summary(const ImagesOutcome& outcome, bool isolate)
{
    qint64 before = 0;
    qint64 after = 0;
    for (const auto& r : outcome.ok) {
        before += r.before;
        after += r.after;
    }
    // A batch whose outputs are larger says by how much, never "saved 0%".
    const bool grew = after > before;
    const long long pct = before == 0 ? 0
                          : grew      ? static_cast<long long>(std::ceil(double(after - before) * 100.0 / double(before)))
                                      : std::max(0LL, static_cast<long long>(std::nearbyint(100.0 - double(after) * 100.0 / double(before))));
    QString text = outcome.stopped ? stopped_summary(qsizetype(outcome.ok.size()), outcome.total) : QString();
    // Stopped before any picture was done: the sizes would say nothing.
    if (outcome.stopped && outcome.ok.empty() && outcome.bad.isEmpty())
        return text;
    if (!text.isEmpty())
        text += u'\n';
    text += trn(grew ? "done_images_grew" : "done_images", qsizetype(outcome.ok.size()), {{"n", qsizetype(outcome.ok.size())},
                                                           {"before", sized(before)},
                                                           {"after", sized(after)},
                                                           {"pct", pct}});
    const auto kept = std::count_if(outcome.ok.begin(), outcome.ok.end(), [](const core::ImageResult& r) { return r.kept; });
    if (kept > 0)
        text += u'\n' + trn("kept_n", kept, {{"n", qsizetype(kept)}, {"a", qsizetype(outcome.ok.size()) - qsizetype(kept)}});
    // A heading, then the first five names or lines it stands for.
    const QString limit = sized(qint64(outcome.max_kb) * 1024);
    const auto listed = [&](const char* key, const QStringList& lines) {
        if (lines.isEmpty())
            return;
        text += u'\n' + trn(key, lines.size(), {{"n", lines.size()}, {"size", limit}});
        for (const QString& line : lines.mid(0, 5))
            text += u'\n' + (isolate ? ltr(line) : line);
    };
    QStringList over;
    // Asked to keep originals smaller than their results, a batch that
    // changes the format cannot: the results that grew are named.
    QStringList larger;
    for (const auto& r : outcome.ok) {
        if (r.over)
            over << core::to_qstring(r.src.filename());
        if (outcome.never_larger && !r.kept && r.after > r.before)
            larger << core::to_qstring(r.src.filename());
    }
    listed("over_n", over);
    listed("grew_n", larger);
    listed("failed_n", outcome.bad);
    return text;
}

QString compress_summary(const core::CompressResult& result, bool with_path)
{
    if (result.stopped)
        return stopped_summary(0, 1);
    if (result.out.empty())
        return tr("already_compact", {{"size", sized(result.before)}});
    const long long pct = result.before == 0
                              ? 0
                              : std::max(0LL, static_cast<long long>(std::nearbyint(
                                                  100.0 - double(result.after) * 100.0 / double(result.before))));
    QString text =
        tr("done_compress", {{"before", sized(result.before)}, {"after", sized(result.after)}, {"pct", pct}});
    if (result.target_missed && result.pictures == 0)
        text += u'\n' + tr("target_missed_no_pictures",
                            {{"target", sized(result.target)}, {"after", sized(result.after)}});
    else if (result.target_missed)
        text += u'\n' + tr("target_missed", {{"target", sized(result.target)},
                                              {"dpi", core::SMALLEST_DPI},
                                              {"q", core::SMALLEST_QUALITY},
                                              {"after", sized(result.after)}});
    else if (result.pictures == 0)
        text += u'\n' + tr("compress_no_pictures");
    if (with_path)
        text += u'\n' + ltr_path(core::to_qstring(result.out));
    return text;
}

}  // namespace tovalin
