#pragma once

// Inside the PDF engine only: what a page operation does with the
// signatures of a signed source. The caller's thread owns the document.

#include <qpdf/QPDF.hh>

namespace tovalin::core {

// Whether `pdf` is digitally signed: a signature field of its form (its
// field type its own or inherited) has a value, or its /Perms certify it.
bool holds_signature(QPDF& pdf);

// Makes `out`, an output about to be written, carry no signature: each
// widget of a signature field that has a value is drawn into its page as
// plain content (what the page showed stays) and taken off the page; those
// fields leave the form; /SigFlags, /Perms and the validation data of
// signatures (/DSS) go. Unsigned signature fields (places still to sign)
// stay as they are.
void unsign(QPDF& out);

}  // namespace tovalin::core
