/*
 * Edits lists of placed pages without changing the list passed in: each edit builds a new list and
 * pairs it with the rows to select in it. Row arguments first go through _clean, and the single
 * passes that split a list rely on its ascending, unique, in-range result. Duplicating is a copy
 * through pages_at followed by insert_pages.
 */
#include "core/arrangement.h"

#include <algorithm>

namespace tovalin::core {

namespace {

// `rows` sorted, without repeats or rows outside a list of `n`.
std::vector<int> _clean(std::vector<int> rows, std::size_t n)
{
    std::sort(rows.begin(), rows.end());
    // std::unique drops only adjacent repeats, so the sort has to come first.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [n](int r) { return r < 0 || std::size_t(r) >= n; }),
               rows.end());
    return rows;
}

std::vector<int> _run(int first, int count)
{
    // A negative count gives an empty list rather than a huge size.
    std::vector<int> rows(std::size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i)
        rows[std::size_t(i)] = first + i;
    return rows;
}

}  // namespace

std::vector<PlacedPage> pages_at(const std::vector<PlacedPage>& pages, std::vector<int> rows)
{
    std::vector<PlacedPage> out;
    for (int r : _clean(std::move(rows), pages.size()))
        out.push_back(pages[std::size_t(r)]);
    return out;
}

Arranged move_rows(const std::vector<PlacedPage>& pages, std::vector<int> rows, int to)
{
    rows = _clean(std::move(rows), pages.size());
    if (rows.empty())
        return {pages, {}};
    to = std::clamp(to, 0, int(pages.size()));
    // Dropped onto one of the moved pages: the block closes up at its first.
    if (std::binary_search(rows.begin(), rows.end(), to))
        to = rows.front();
    std::vector<PlacedPage> moved;
    std::vector<PlacedPage> rest;
    int before = 0;  // pages left in front of the drop point
    // k walks the sorted rows in step with i. Moving rows 1 and 3 of A B C D E to 4 leaves A C E
    // with before = 2, giving A C B D E and rows 2, 3.
    for (std::size_t i = 0, k = 0; i < pages.size(); ++i) {
        if (k < rows.size() && rows[k] == int(i)) {
            moved.push_back(pages[i]);
            ++k;
        } else {
            rest.push_back(pages[i]);
            if (int(i) < to)
                ++before;
        }
    }
    rest.insert(rest.begin() + before, moved.begin(), moved.end());
    return {std::move(rest), _run(before, int(moved.size()))};
}

Arranged remove_rows(const std::vector<PlacedPage>& pages, std::vector<int> rows)
{
    rows = _clean(std::move(rows), pages.size());
    std::vector<PlacedPage> rest;
    for (std::size_t i = 0, k = 0; i < pages.size(); ++i) {
        if (k < rows.size() && rows[k] == int(i))
            ++k;
        else
            rest.push_back(pages[i]);
    }
    std::vector<int> next;
    // Nothing ahead of the first removed row shifts, so its number now names the page that
    // followed. Removing the tail leaves no such row.
    if (!rows.empty() && rows.front() < int(rest.size()))
        next.push_back(rows.front());
    return {std::move(rest), std::move(next)};
}

Arranged turn_rows(const std::vector<PlacedPage>& pages, std::vector<int> rows, int degrees)
{
    rows = _clean(std::move(rows), pages.size());
    std::vector<PlacedPage> out = pages;
    for (int r : rows) {
        PlacedPage& p = out[std::size_t(r)];
        // The remainder of a negative sum is negative, hence the second step: 0 turned by -90
        // gives 270.
        p.turn = ((p.turn + degrees) % 360 + 360) % 360;
    }
    return {std::move(out), std::move(rows)};
}

Arranged duplicate_rows(const std::vector<PlacedPage>& pages, std::vector<int> rows)
{
    rows = _clean(std::move(rows), pages.size());
    if (rows.empty())
        return {pages, {}};
    // Rows 0 and 2 of A B C D give A B C A C D, with rows 3, 4.
    return insert_pages(pages, pages_at(pages, rows), rows.back() + 1);
}

Arranged insert_pages(const std::vector<PlacedPage>& pages, const std::vector<PlacedPage>& added, int at)
{
    at = std::clamp(at, 0, int(pages.size()));
    std::vector<PlacedPage> out = pages;
    out.insert(out.begin() + at, added.begin(), added.end());
    return {std::move(out), _run(at, int(added.size()))};
}

}  // namespace tovalin::core
