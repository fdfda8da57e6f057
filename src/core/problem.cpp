/*
 * Gives failure codes fixed words and, for PDF codes alone, finds the code again by comparing
 * against those same words, so both directions share one spelling.
 */
#include "core/problem.h"

namespace tovalin::core {

const char* name(PdfCode code)
{
    switch (code) {
    case PdfCode::password:
        return "password";
    case PdfCode::broken:
        return "broken";
    case PdfCode::range:
        return "range";
    case PdfCode::empty:
        return "empty";
    case PdfCode::crashed:
        return "crashed";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

const char* name(FileCode code)
{
    switch (code) {
    case FileCode::disk_full:
        return "disk_full";
    case FileCode::too_large:
        return "too_large";
    case FileCode::unreadable:
        return "unreadable";
    case FileCode::unwritable:
        return "unwritable";
    case FileCode::folder:
        return "folder";
    }
    return "?";
}

const char* name(ImageCode code)
{
    switch (code) {
    case ImageCode::unreadable:
        return "unreadable";
    case ImageCode::unconvertible:
        return "unconvertible";
    }
    return "?";
}

bool pdf_code(std::string_view text, PdfCode& code)
{
    // This list is kept by hand: a code added to the enum but not here would have a name this
    // lookup refuses.
    for (PdfCode c : {PdfCode::password, PdfCode::broken, PdfCode::range, PdfCode::empty, PdfCode::crashed}) {
        if (text == name(c)) {
            code = c;
            return true;
        }
    }
    // The match is exact, so "Range" or "" ends here, with `code` left as the caller had it.
    return false;
}

}  // namespace tovalin::core
