/*
 * Gathers files from a mix of given files and folders, and works out where results for a gathered
 * file go. Folder walking recurses with the same output list, seen set and skip counter, so
 * duplicates are caught across all the given paths.
 */
#include "core/file_walk.h"

#include "core/paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <system_error>

namespace tovalin::core {

namespace {

void walk(const QString& folder, const std::function<bool(const QString&)>& accept, QStringList& out,
          QSet<QString>& have, const std::function<bool(const QString&, bool)>& skip, int* skipped,
          const QString& root, QStringList* roots)
{
    QStringList files;
    QStringList folders;
    std::error_code ec;
    // A folder that cannot be opened adds nothing; an error midway ends the listing but keeps the
    // entries already read.
    for (fs::directory_iterator it(to_path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const QString full = QDir(folder).filePath(to_qstring(it->path().filename()));
        std::error_code e2;
        bool is_folder = false;
        // Links are tested first because is_directory follows them, and a link back to a parent
        // would recurse without end.
        if (it->is_symlink(e2)) {
            if (!it->is_regular_file(e2))
                continue;
        } else if (it->is_directory(e2)) {
            is_folder = true;
        } else if (!it->is_regular_file(e2)) {
            continue;
        }
        if (skip && skip(full, is_folder)) {
            // A skipped folder counts as one, whatever it holds; a skipped file counts only if it
            // would have been accepted.
            if (skipped && (is_folder || accept(full)))
                ++*skipped;
            continue;
        }
        (is_folder ? folders : files) << full;
    }
    std::sort(files.begin(), files.end());
    for (const QString& f : files) {
        if (accept(f) && !have.contains(f)) {
            out << f;
            have.insert(f);
            if (roots)
                *roots << root;
        }
    }
    for (const QString& sub : folders)
        walk(sub, accept, out, have, skip, skipped, root, roots);
}

}  // namespace

void collect_files(const QStringList& paths, const std::function<bool(const QString&)>& accept, QStringList& out,
                   QSet<QString>& have, const std::function<bool(const QString&, bool)>& skip, int* skipped,
                   QStringList* roots)
{
    for (const QString& p : paths) {
        if (QFileInfo(p).isDir()) {
            walk(p, accept, out, have, skip, skipped, p, roots);
        } else if (accept(p) && !have.contains(p)) {
            out << p;
            have.insert(p);
            if (roots)
                *roots << QString();
        }
    }
}

fs::path mirrored_folder(const fs::path& out_dir, const fs::path& file, const fs::path& root)
{
    if (root.empty())
        return out_dir;
    const fs::path rel = file.parent_path().lexically_relative(root);
    // With root /in, /in/a/b.png gives "a", /in/b.png gives "." and /other/b.png gives "../other";
    // only the first gets a sub-folder.
    if (rel.empty() || rel == "." || *rel.begin() == "..")
        return out_dir;
    return out_dir / rel;
}

}  // namespace tovalin::core
