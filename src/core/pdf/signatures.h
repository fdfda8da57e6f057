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
// holds a value, or the document is certified or carries the usage rights
// of a reader extension. Opens it as page_count does
// (the same problems are thrown) but reads only its form, not its pages.
// Any thread.
bool is_signed(const fs::path& path, const QString& password = {});

// What the interface says of a source after an operation wrote from it:
// whether it is signed (see is_signed), and whether it is damaged, so that
// it was read only as far as it could be repaired. Opens it as page_count
// does. Any thread.
struct SourceMarks
{
    bool is_signed = false;
    bool repaired = false;
};
SourceMarks source_marks(const fs::path& path, const QString& password = {});

// The signed and the repaired documents among `paths`, each once, in list
// order; `passwords` by path. A source that cannot be opened is neither:
// the operation itself tells why it cannot be read.
struct MarkedSources
{
    std::vector<fs::path> signed_files;
    std::vector<fs::path> repaired;
};
MarkedSources marked_sources(const std::vector<fs::path>& paths, const std::map<fs::path, QString>& passwords = {});

}  // namespace tovalin::core
