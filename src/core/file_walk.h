#pragma once

#include "core/paths.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace tovalin::core {

// Appends to `out` the accepted paths of `paths`: files as given, folders
// walked top-down (each folder's own files sorted by name in plain character
// order, then its sub-folders in the order the file system lists them;
// links to folders are not followed). A path already in `have` is skipped;
// every path added goes into `have`.
//
// Inside the walked folders, the paths `skip` takes (the path, and whether
// it is a folder) are left out, a folder with all it holds, and counted in
// `skipped` when given.
// With `roots`, each path added to `out` adds to it the folder of `paths`
// it was found in, or an empty text for a file given as itself.
// It reads the file system: never on the interface thread. Any thread.
void collect_files(const QStringList& paths, const std::function<bool(const QString&)>& accept, QStringList& out,
                   QSet<QString>& have, const std::function<bool(const QString&, bool)>& skip = {},
                   int* skipped = nullptr, QStringList* roots = nullptr);

// The folder under `out_dir` that mirrors where `file` lies inside the
// added folder `root`: out_dir joined with the file's folder relative to
// root; out_dir itself for a file given as itself (empty root) or one not
// under root.
fs::path mirrored_folder(const fs::path& out_dir, const fs::path& file, const fs::path& root);

}  // namespace tovalin::core
