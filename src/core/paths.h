#pragma once

#include <QString>
#include <filesystem>

namespace tovalin::core {

namespace fs = std::filesystem;

// Paths cross into Qt as QString and into the engines as fs::path; both
// conversions keep every character (Arabic names included) on every platform.
fs::path to_path(const QString& s);
QString to_qstring(const fs::path& p);

// A file name's extension: from its last dot to the end, dot included. A name
// without a dot, or whose characters before the last dot are all dots
// (".png"), has none. "a.tar.gz" -> ".gz".
QString extension(const QString& name);
// The file name without its folder and without its extension.
QString stem(const fs::path& p);

// `path` when nothing exists there (no file, folder or link); otherwise the
// first free "front (i)ext" for i = 1, 2, ... It only chooses the name.
fs::path unique_path(const fs::path& path);

}  // namespace tovalin::core
