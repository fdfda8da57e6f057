#pragma once

#include "core/paths.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

// Output names shared by the window's tabs and the command-line tool.
namespace tovalin {

namespace fs = std::filesystem;

// An output PDF name as typed: trimmed, `fallback` when empty, with ".pdf"
// appended unless it already ends in ".pdf" in any letter case.
QString pdf_name(const QString& typed, const QString& fallback);

// Whether `name` can be used as an output file's name as it stands: it
// holds no folder separator ("/" or "\\", on every system, so that a name
// means the same everywhere) and is not "." or "..". A name that fails would
// write outside the chosen folder or create folders.
bool plain_file_name(const QString& name);

// "<dir>/<stem>_split" and "<dir>/<stem>_images" for the source `src`, or
// the name unique_path gives when that is taken ("<stem>_split (1)"), so
// that a new run never writes among an earlier run's files.
fs::path split_folder(const QString& dir, const fs::path& src);
fs::path images_folder(const QString& dir, const fs::path& src);
// "<stem>_<op>.pdf", the default name of the Pages tool's output.
QString pages_name(const fs::path& src, const QString& op);
// "<stem>_compressed.pdf", the default name of a compressed copy.
QString compressed_name(const fs::path& src);
// "<stem>_numbered.pdf" for page numbers, "<stem>_stamped.pdf" for a text
// stamp: the default name of a stamped copy.
QString stamp_name(const fs::path& src, bool numbers);

// Whether `path`, met in a folder walk, is this program's earlier output:
// a folder "<name>_split" or "<name>_images" (also "… (2)" and so on), the
// folder `out_dir` when given, or a file whose name without its extension
// ends in `suffix` when that is not empty. Walks leave these out, so that
// a second run does not process the first run's results.
bool earlier_output(const QString& path, bool folder, const QString& suffix, const QString& out_dir = {});

}  // namespace tovalin
