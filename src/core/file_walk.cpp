#include "core/file_walk.h"

#include "core/paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <system_error>

namespace tovalin::core {

namespace {

void walk(const QString& folder, const std::function<bool(const QString&)>& accept, QStringList& out,
          QSet<QString>& have, const std::function<bool(const QString&, bool)>& skip, int* skipped)
{
    QStringList files;
    QStringList folders;
    std::error_code ec;
    for (fs::directory_iterator it(to_path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const QString full = QDir(folder).filePath(to_qstring(it->path().filename()));
        std::error_code e2;
        bool is_folder = false;
        if (it->is_symlink(e2)) {
            if (!it->is_regular_file(e2))
                continue;
        } else if (it->is_directory(e2)) {
            is_folder = true;
        } else if (!it->is_regular_file(e2)) {
            continue;
        }
        if (skip && skip(full, is_folder)) {
            if (skipped && (is_folder || accept(full)))
                ++*skipped;
            continue;
        }
        (is_folder ? folders : files) << full;
    }
    std::sort(files.begin(), files.end());
    collect_files(files, accept, out, have);
    for (const QString& sub : folders)
        walk(sub, accept, out, have, skip, skipped);
}

}  // namespace

void collect_files(const QStringList& paths, const std::function<bool(const QString&)>& accept, QStringList& out,
                   QSet<QString>& have, const std::function<bool(const QString&, bool)>& skip, int* skipped)
{
    for (const QString& p : paths) {
        if (QFileInfo(p).isDir()) {
            walk(p, accept, out, have, skip, skipped);
        } else if (accept(p) && !have.contains(p)) {
            out << p;
            have.insert(p);
        }
    }
}

}  // namespace tovalin::core
