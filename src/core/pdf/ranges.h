#pragma once

// Page ranges as people type them, and back: plain text and numbers, no
// document involved. Any thread.

#include <QChar>
#include <QString>

#include <utility>
#include <vector>

namespace tovalin::core {

// The 0-based page list of a page-range text such as "1-3,5,8-" for a
// document of n pages; "", "all", "*", "الكل" and "tout" mean every page. Throws
// PdfProblem(PdfCode::range, piece).
std::vector<int> parse_ranges(const QString& spec, int n);
// The shortest page-range text naming the 0-based `pages` (in any order,
// repeats ignored): runs of two or more pages as "first-last", joined by
// `separator`; {0, 1, 2, 6} gives "1-3,7", none gives "". parse_ranges (or
// split_groups, with ";") reads it back to the same pages.
QString ranges_text(std::vector<int> pages, QChar separator = u',');
// The 0-based `pages` (in any order, repeats ignored) as runs of consecutive
// pages, each its first and last page, ascending: {6, 0, 2, 1} gives
// {0, 2} and {6, 6}.
std::vector<std::pair<int, int>> page_runs(std::vector<int> pages);

// The 0-based page groups that split writes for a document of n pages.
std::vector<std::vector<int>> split_groups(const QString& mode, const QString& spec, int every, int n);

}  // namespace tovalin::core
