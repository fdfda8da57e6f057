#pragma once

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
// It reads the file system: never on the interface thread. Any thread.
void collect_files(const QStringList& paths, const std::function<bool(const QString&)>& accept, QStringList& out,
                   QSet<QString>& have, const std::function<bool(const QString&, bool)>& skip = {},
                   int* skipped = nullptr);

}  // namespace tovalin::core
