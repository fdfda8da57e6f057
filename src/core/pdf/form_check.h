#pragma once

// Inside the PDF engine only: the check that no page's forms draw without
// end, made while the page tree is read.

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace tovalin::core {

// What makes drawing a page endless or unbounded.
struct PageUnbounded : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Counts how many forms drawing each page's forms (and its annotations'
// looks) makes a renderer draw, through the forms they draw in turn; each
// form's count is kept for the next page. Only forms that may draw other
// forms are read, and only as far as the names they draw.
class FormCheck
{
public:
    // Gives the object a reference stands for; `resolve` may read it more
    // cheaply than the document would (see the page tree's reader).
    using Resolve = std::function<QPDFObjectHandle(const QPDFObjectHandle&)>;
    // `stream_dict` gives the dictionary of the stream a reference stands
    // for (null when it is not a stream), without what the document would
    // read to load the stream (its length, possibly in an object stream).
    // `may_have` says whether the object a reference stands for may hold a
    // key, without parsing it (true when it cannot tell).
    using MayHave = std::function<bool(const QPDFObjectHandle&, const char* key)>;
    FormCheck(Resolve resolve, Resolve stream_dict, MayHave may_have)
        : resolve_(std::move(resolve)), stream_dict_(std::move(stream_dict)), may_have_(std::move(may_have))
    {
    }

    // The page dictionary `page`, with `resources` its own or inherited,
    // `id` its object. Throws PageUnbounded for a form that draws itself,
    // directly or through others, for forms nested too deep, for forms
    // that would be drawn more than MAX_FORM_DRAWS times, and for a content
    // stream (the page's or a form's) that inflates past MAX_INFLATED_BYTES.
    void page(QPDFObjectHandle page, QPDFObjectHandle resources, QPDFObjGen id);

private:
    // The forms drawn by drawing `form` once, itself included. A form
    // without resources of its own draws from `inherited`, the XObjects of
    // what drew it (`owner`).
    std::uint64_t count(QPDFObjectHandle form, QPDFObjectHandle inherited, QPDFObjGen owner, int depth);

    // Whether `x` (a reference, or what it stands for) is a form.
    bool is_form(const QPDFObjectHandle& x);

    // Throws PageUnbounded when the content stream `ref` stands for
    // inflates past MAX_INFLATED_BYTES: a renderer holds a page's content
    // whole. Only a stream whose size and filters allow it is inflated.
    // `dict` is the stream's dictionary when the caller has read it.
    // Returns whether `ref` is a stream.
    bool check_inflated(const QPDFObjectHandle& ref, QPDFObjectHandle dict = QPDFObjectHandle());

    Resolve resolve_;
    Resolve stream_dict_;
    MayHave may_have_;
    std::map<std::pair<QPDFObjGen, QPDFObjGen>, std::uint64_t> counted_;
    std::set<std::pair<QPDFObjGen, QPDFObjGen>> active_;
    std::set<QPDFObjGen> checked_;
    std::set<QPDFObjGen> inflated_;  // content streams checked
    std::map<QPDFObjGen, bool> forms_;  // whether each stream looked at is a form
};

}  // namespace tovalin::core
