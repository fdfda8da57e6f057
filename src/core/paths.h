#pragma once

#include <QString>
#include <filesystem>
#include <functional>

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

// progress(done, total), called by an engine after each unit of work (an
// image, a source PDF, an output file, a rendered page) on the engine's thread.
using Progress = std::function<void(int done, int total)>;

// Publishes a new file under `wanted`, or under the name unique_path picks
// when that is taken, without ever replacing an existing file, even when
// another job takes the same name at the same moment.
//
// `write` receives the path of a fresh, empty temporary file in the target
// folder (created with its parents) and fills it. Only a complete file is
// renamed into place, with a rename that refuses to replace; when `write`
// throws or publishing fails, the temporary file is removed and the error
// propagates, so no half-written file is ever left under an output's name.
// Returns the path written.
fs::path publish(const fs::path& wanted, const std::function<void(const fs::path& tmp)>& write);
// The same for bytes already in memory.
fs::path publish_bytes(const fs::path& wanted, const std::string& bytes);

}  // namespace tovalin::core
