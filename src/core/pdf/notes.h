#pragma once

#include <QString>

#include <string>
#include <vector>

namespace tovalin::core {

// Something a page operation left out of its output that the user should
// hear of although the operation succeeded. `code` picks the interface's
// text ("note_" + code); `name` is the file it is about, as the user knows
// it (no folder).
//   "scripts_dropped": a later source's document scripts (JavaScript, the
//   document's additional actions) or opening action that runs something;
//   a new document keeps only its first source's.
//   "xfa_dropped": a source's dynamic (XFA) form, which describes its whole
//   document, could not go with some of its pages or beside another form.
struct PdfNote
{
    std::string code;
    QString name;

    friend bool operator==(const PdfNote&, const PdfNote&) = default;
};

using PdfNotes = std::vector<PdfNote>;

}  // namespace tovalin::core
