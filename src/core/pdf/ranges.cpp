#include "core/pdf/ranges.h"

#include "core/problem.h"

#include <QStringList>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace tovalin::core {

namespace {

// A decimal integer with an optional sign, in any Unicode decimal digits,
// white space around it ignored. Values too large for any page number are
// clamped; they fail the range check all the same.
std::optional<long long> _integer(QStringView text)
{
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    constexpr long long CLAMP = 1'000'000'000'000LL;
    long long value = 0;
    for (char32_t c : text.toUcs4()) {
        if (QChar::category(c) != QChar::Number_DecimalDigit)
            return std::nullopt;
        value = std::min(CLAMP, value * 10 + QChar::digitValue(c));
    }
    return negative ? -value : value;
}

}  // namespace

std::vector<int> parse_ranges(const QString& spec, int n)
{
    const QString text = spec.trimmed().toLower();
    std::vector<int> result;
    // "all" in each interface language, so that a range typed in Arabic or
    // French means every page too.
    if (text.isEmpty() || text == u"all" || text == u"*" || text == u"الكل" || text == u"tout") {
        for (int i = 0; i < n; ++i)
            result.push_back(i);
        return result;
    }
    QString cleaned = text;
    cleaned.replace(QChar(0x060C), u',').remove(u' ');
    for (const QString& piece : cleaned.split(u',', Qt::SkipEmptyParts)) {
        std::optional<long long> low;
        std::optional<long long> high;
        if (const qsizetype dash = piece.indexOf(u'-'); dash >= 0) {
            const QStringView left = QStringView(piece).left(dash);
            const QStringView right = QStringView(piece).mid(dash + 1);
            low = left.isEmpty() ? 1 : _integer(left);
            high = right.isEmpty() ? n : _integer(right);
        } else {
            low = high = _integer(piece);
        }
        if (!low || !high || *low < 1 || *high > n || *low > *high)
            throw PdfProblem(PdfCode::range, piece);
        for (long long i = *low; i <= *high; ++i)
            result.push_back(int(i - 1));
    }
    if (result.empty())
        throw PdfProblem(PdfCode::range, text);
    return result;
}

std::vector<std::pair<int, int>> page_runs(std::vector<int> pages)
{
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    std::vector<std::pair<int, int>> runs;
    for (int page : pages) {
        if (!runs.empty() && runs.back().second + 1 == page)
            runs.back().second = page;
        else
            runs.emplace_back(page, page);
    }
    return runs;
}

QString ranges_text(std::vector<int> pages, QChar separator)
{
    QStringList pieces;
    for (const auto& [first, last] : page_runs(std::move(pages)))
        pieces << (first == last ? QString::number(first + 1)
                                 : QString::number(first + 1) + u'-' + QString::number(last + 1));
    return pieces.join(separator);
}

std::vector<std::vector<int>> split_groups(const QString& mode, const QString& spec, int every, int n)
{
    std::vector<std::vector<int>> groups;
    if (mode == u"each") {
        for (int i = 0; i < n; ++i)
            groups.push_back({i});
    } else if (mode == u"every") {
        // In 64 bits: a group size near the int limit must not wrap.
        const long long k = std::max(1, every);
        for (long long first = 0; first < n; first += k) {
            std::vector<int>& group = groups.emplace_back();
            for (long long i = first; i < std::min<long long>(n, first + k); ++i)
                group.push_back(int(i));
        }
    } else if (mode == u"ranges") {
        QString text = spec;
        text.replace(QChar(0x061B), u';').replace(QChar(0x060C), u';').replace(u',', u';');
        for (const QString& piece : text.split(u';'))
            if (!piece.trimmed().isEmpty())
                groups.push_back(parse_ranges(piece, n));
        if (groups.empty())
            throw PdfProblem(PdfCode::range, spec);
    } else {
        throw std::runtime_error("unknown split mode: " + mode.toStdString());
    }
    return groups;
}

}  // namespace tovalin::core
