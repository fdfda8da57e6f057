#pragma once

// The edits of a page arrangement (see arrange): plain functions on the
// list of placed pages, each giving the new list and the rows that hold the
// pages it touched, so that a window can select them and undo by keeping
// the list before.

#include "core/pdf/pdf.h"

#include <vector>

namespace tovalin::core {

struct Arranged
{
    std::vector<PlacedPage> pages;
    // The rows, ascending, of the pages the edit moved, turned, added or
    // pasted; after a removal, the row that took the first removed page's
    // place (none when the list became empty or nothing followed).
    std::vector<int> rows;
};

// Rows outside the list and repeats are ignored by every edit below.

// The pages of `rows`, in list order, moved to stand before the page that
// was at row `to` (pages.size() for the end). A `to` inside the moved rows
// puts them where the first of them was.
Arranged move_rows(const std::vector<PlacedPage>& pages, std::vector<int> rows, int to);
// The list without the pages of `rows`.
Arranged remove_rows(const std::vector<PlacedPage>& pages, std::vector<int> rows);
// The pages of `rows` turned clockwise by `degrees` (a multiple of 90) on
// top of their turn, kept between 0 and 270.
Arranged turn_rows(const std::vector<PlacedPage>& pages, std::vector<int> rows, int degrees);
// Copies of the pages of `rows`, in list order, inserted after the last of
// them.
Arranged duplicate_rows(const std::vector<PlacedPage>& pages, std::vector<int> rows);
// `added` inserted before row `at` (clamped to the list): pasting, or a
// blank page (a PlacedPage with no source).
Arranged insert_pages(const std::vector<PlacedPage>& pages, const std::vector<PlacedPage>& added, int at);
// The pages of `rows`, in list order: what copying them takes.
std::vector<PlacedPage> pages_at(const std::vector<PlacedPage>& pages, std::vector<int> rows);

}  // namespace tovalin::core
