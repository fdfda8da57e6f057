#pragma once

// Digital signatures and the page operations. A signature covers the exact
// bytes of the file it was made in, so no file a page operation writes can
// carry it: the outputs of a signed source carry no signature value (see
// pdf.h), and the interface says so with these.

#include "core/paths.h"

#include <QString>
#include <map>
#include <vector>

namespace tovalin::core {

// Whether the document at `path` is digitally signed: a signature field
// holds a value, or the document is certified. Opens it as page_count does
// (the same problems are thrown) but reads only its form, not its pages.
// Any thread.
bool is_signed(const fs::path& path, const QString& password = {});

// The signed documents among `paths`, each once, in list order;
// `passwords` by path. A source that cannot be opened counts as unsigned:
// the operation itself tells why it cannot be read.
std::vector<fs::path> signed_sources(const std::vector<fs::path>& paths,
                                     const std::map<fs::path, QString>& passwords = {});

}  // namespace tovalin::core
