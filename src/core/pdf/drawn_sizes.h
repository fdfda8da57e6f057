#pragma once

// Where a document's pages draw their pictures, and how large: for the
// files of this folder only (qpdf's types). The caller's thread owns the
// document.

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <map>
#include <vector>

namespace tovalin::core {

// The largest size, in inches, at which a picture is drawn.
struct Drawn
{
    double w = 0;
    double h = 0;
};

using DrawnSizes = std::map<QPDFObjGen, Drawn>;

struct Placements
{
    DrawnSizes sizes;                 // the largest drawn size, on paper
    std::map<QPDFObjGen, int> page;   // the first page (from 1) that shows it
};

// The paper a page is judged on. A page up to A3 prints at its own size. A
// larger one (a photo placed at 72 dpi makes a page of 40 inches and more)
// is taken as printed on A4 or Letter, whichever is closer in shape, scaled
// to fit: what is drawn on it counts at that scale. Returns the scale.
double paper_scale(double w_pt, double h_pt);

// The largest drawn size of every picture the pages show, judged on paper
// as paper_scale says. A picture whose placement is not found (its page's
// content does not parse, or it is drawn in a way not followed here) counts
// as filling its page, laid the way its pixels are.
Placements drawn_sizes(std::vector<QPDFPageObjectHelper>& pages);

}  // namespace tovalin::core
