/*
 * Lists the pictures each page's resources offer, then replays the page's content to measure them
 * where they are drawn, in inches. `drawn_sizes` goes page by page: `_pictures_of` finds the
 * candidates, `paper_scale` gives the starting matrix, and a `Walker` follows the operators,
 * nesting another `Walker` for a form. Sizes go through `_grow` into a map shared by the pages, so
 * a picture used repeatedly keeps its largest. Page-filling guesses for pages that parse are held
 * apart and merged last, once it is known which pictures were never placed.
 */
#include "core/pdf/drawn_sizes.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace tovalin::core {

namespace {

// The linear part of a transformation matrix [a b c d e f]; translation does
// not change a picture's size.
struct Matrix
{
    double a = 1, b = 0, c = 0, d = 1;

    // `m` applied first, then this (PDF's "m × this").
    Matrix after(const Matrix& m) const
    {
        // The order matters: a quarter turn {0, 1, -1, 0} followed by the scale {2, 0, 0, 3} gives
        // {0, 3, -2, 0}, the reverse {0, 2, -3, 0}.
        return {m.a * a + m.b * c, m.a * b + m.b * d, m.c * a + m.d * c, m.c * b + m.d * d};
    }
};


void _grow(DrawnSizes& sizes, QPDFObjGen og, double w, double h)
{
    // A useless size must not create an entry, since `drawn_sizes` takes an entry as proof that a
    // placement was found.
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0)
        return;
    // The sides grow separately: drawings of 2 × 1 and 1 × 3 inches leave 2 × 3.
    Drawn& s = sizes[og];
    s.w = std::max(s.w, w);
    s.h = std::max(s.h, h);
}

constexpr int MAX_FORM_DEPTH = 16;

// The pictures a resource dictionary offers, its forms' included.
void _pictures_of(QPDFObjectHandle resources, std::vector<QPDFObjectHandle>& out, std::set<QPDFObjGen>& seen,
                  int depth)
{
    if (!resources.isDictionary() || depth > MAX_FORM_DEPTH)
        return;
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary())
        return;
    for (auto& [name, x] : xobjects.getDictAsMap()) {
        // Sizes are keyed by object number, so direct streams are passed over. `seen` lists a
        // shared picture once and ends the recursion when forms refer back to each other.
        if (!x.isStream() || !x.isIndirect() || !seen.insert(x.getObjGen()).second)
            continue;
        if (x.isImage())
            out.push_back(x);
        else if (x.isFormXObject())
            _pictures_of(x.getDict().getKey("/Resources"), out, seen, depth + 1);
    }
}

// Follows the transformation matrix through a content stream (q, Q, cm) to
// each Do of a picture, and into form XObjects.
class Walker : public QPDFObjectHandle::ParserCallbacks
{
public:
    Walker(DrawnSizes& sizes, QPDFObjectHandle resources, Matrix ctm, int depth, std::set<QPDFObjGen>& forms)
        : sizes(sizes)
        , resources(resources)
        , ctm(ctm)
        , depth(depth)
        , forms(forms)
    {
    }

    void handleObject(QPDFObjectHandle obj, size_t, size_t) override
    {
        if (!obj.isOperator()) {
            // The cap is above the six operands `cm` takes, so an overlong list still fails the
            // exact counts below while memory stays bounded.
            if (operands.size() < 8)
                operands.push_back(obj);
            return;
        }
        const std::string op = obj.getOperatorValue();
        if (op == "q") {
            if (stack.size() < 4096)
                stack.push_back(ctm);
        } else if (op == "Q") {
            if (!stack.empty()) {
                ctm = stack.back();
                stack.pop_back();
            }
        } else if (op == "cm" && operands.size() == 6) {
            double v[4];
            bool ok = true;
            for (int i = 0; i < 4; ++i) {
                ok = ok && operands[std::size_t(i)].isNumber();
                if (ok)
                    v[i] = operands[std::size_t(i)].getNumericValue();
            }
            // The new matrix applies before the current one, as `cm` requires.
            if (ok)
                ctm = ctm.after({v[0], v[1], v[2], v[3]});
        } else if (op == "Do" && operands.size() == 1 && operands[0].isName()) {
            draw(operands[0].getName());
        }
        operands.clear();
    }

    void handleEOF() override {}

private:
    void draw(const std::string& name)
    {
        QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle();
        if (!xobjects.isDictionary())
            return;
        QPDFObjectHandle x = xobjects.getKey(name);
        if (!x.isStream() || !x.isIndirect())
            return;
        if (x.isImage()) {
            // The picture fills the unit square, which the matrix maps to a
            // parallelogram with sides (a, b) and (c, d), in points.
            _grow(sizes, x.getObjGen(), std::hypot(ctm.a, ctm.b) / 72.0, std::hypot(ctm.c, ctm.d) / 72.0);
            return;
        }
        // `forms` holds the forms being drawn right now, so one that draws itself, directly or
        // through others, is not entered again.
        if (!x.isFormXObject() || depth >= MAX_FORM_DEPTH || !forms.insert(x.getObjGen()).second)
            return;
        Matrix m;
        QPDFObjectHandle matrix = x.getDict().getKey("/Matrix");
        if (matrix.isArray() && matrix.getArrayNItems() == 6) {
            double v[4];
            bool ok = true;
            for (int i = 0; i < 4; ++i) {
                QPDFObjectHandle item = matrix.getArrayItem(i);
                ok = ok && item.isNumber();
                if (ok)
                    v[i] = item.getNumericValue();
            }
            if (ok)
                m = {v[0], v[1], v[2], v[3]};
        }
        QPDFObjectHandle own = x.getDict().getKey("/Resources");
        // A form without resources looks names up in its caller's. The inner walker has its own
        // matrix and stack, so an unbalanced q or Q in the form cannot disturb this one.
        Walker inner(sizes, own.isDictionary() ? own : resources, ctm.after(m), depth + 1, forms);
        try {
            x.parseAsContents(&inner);
        } catch (const std::exception&) {
            // What was found before the damage counts.
        }
        // Leaving the form lets it be measured again at another place, perhaps larger.
        forms.erase(x.getObjGen());
    }

    DrawnSizes& sizes;
    QPDFObjectHandle resources;
    Matrix ctm;
    int depth;
    std::set<QPDFObjGen>& forms;
    std::vector<Matrix> stack;
    std::vector<QPDFObjectHandle> operands;
};

}  // namespace

double paper_scale(double w_pt, double h_pt)
{
    constexpr double A3_SHORT = 841.89, A3_LONG = 1190.55;
    struct Paper
    {
        double shorter, longer;
    };
    constexpr Paper A4{595.28, 841.89}, LETTER{612, 792};
    const double shorter = std::min(w_pt, h_pt);
    const double longer = std::max(w_pt, h_pt);
    // The half point lets rounded A3 sizes such as 842 × 1191 pass; an empty page returns here
    // before the division below.
    if (!(shorter > 0) || (shorter <= A3_SHORT + 0.5 && longer <= A3_LONG + 0.5))
        return 1;
    // Logarithms compare proportions whatever the size. A page of 2880 × 3840 has 0.288, against
    // 0.347 for A4 and 0.258 for Letter, so Letter is taken and the scale is min(0.2125, 0.20625)
    // = 0.20625.
    const double shape = std::log(longer / shorter);
    const auto off = [&](const Paper& p) { return std::abs(shape - std::log(p.longer / p.shorter)); };
    const Paper& paper = off(A4) <= off(LETTER) ? A4 : LETTER;
    return std::min(paper.shorter / shorter, paper.longer / longer);
}


Placements drawn_sizes(std::vector<QPDFPageObjectHelper>& pages)
{
    Placements found;
    DrawnSizes& placed = found.sizes;
    DrawnSizes filling;
    for (std::size_t index = 0; index < pages.size(); ++index) {
        auto& page = pages[index];
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        std::vector<QPDFObjectHandle> pictures;
        std::set<QPDFObjGen> seen;
        _pictures_of(resources, pictures, seen, 0);
        // Content is parsed only for pages that offer a picture.
        if (pictures.empty())
            continue;
        double pw = 612;
        double ph = 792;
        QPDFObjectHandle box = page.getMediaBox();
        if (box.isRectangle()) {
            const auto r = box.getArrayAsRectangle();
            pw = std::abs(r.urx - r.llx);
            ph = std::abs(r.ury - r.lly);
        }
        const double paper = paper_scale(pw, ph);
        pw *= paper / 72.0;
        ph *= paper / 72.0;
        bool parsed = true;
        std::set<QPDFObjGen> forms;
        // Starting from the paper scale makes measured sizes come out on paper, comparable with
        // `pw` and `ph`.
        Walker walker(placed, resources, {paper, 0, 0, paper}, 0, forms);
        try {
            page.parseContents(&walker);
        } catch (const std::exception&) {
            parsed = false;
        }
        for (auto& picture : pictures) {
            // `emplace` keeps an earlier page's number.
            found.page.emplace(picture.getObjGen(), int(index) + 1);
            QPDFObjectHandle dict = picture.getDict();
            QPDFObjectHandle w = dict.getKey("/Width");
            QPDFObjectHandle h = dict.getKey("/Height");
            const bool wide = w.isInteger() && h.isInteger() && w.getIntValue() > h.getIntValue();
            const double long_side = std::max(pw, ph);
            const double short_side = std::min(pw, ph);
            // After a failed parse a larger placement may have been missed, so the page's size
            // competes directly with the measured ones. A landscape picture on an upright A4 page
            // then counts as about 11.7 × 8.3 inches.
            _grow(parsed ? filling : placed, picture.getObjGen(), wide ? long_side : short_side,
                  wide ? short_side : long_side);
        }
    }
    // This waits for the last page, because a picture merely offered on one page may be placed on
    // a later one, and a measured size wins over a guess.
    for (auto& [og, size] : filling)
        if (!placed.count(og))
            placed[og] = size;
    return found;
}

}  // namespace tovalin::core
