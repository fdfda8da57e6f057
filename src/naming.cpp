/*
 * Builds output names from typed text or a source path, and recognises earlier results in a folder
 * walk. The folder builders return paths under `dir` that went through unique_path; the file name
 * builders return bare names with no such check. Their folder suffixes must stay in step with the
 * pattern in earlier_output, or walks would take old results as input.
 */
#include "naming.h"

#include "core/problem.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace tovalin {

QString pdf_name(const QString& typed, const QString& fallback)
{
    QString name = typed.trimmed();
    if (name.isEmpty())
        name = fallback;
    if (!name.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        name += QStringLiteral(".pdf");
    return name;
}

bool plain_file_name(const QString& name)
{
    const QString t = name.trimmed();
    // Testing the trimmed text also rejects " .. ".
    return !t.contains(u'/') && !t.contains(u'\\') && t != QStringLiteral(".") && t != QStringLiteral("..");
}

fs::path split_folder(const QString& dir, const fs::path& src)
{
    return core::unique_path(core::to_path(dir) / core::to_path(core::fit_name(core::stem(src), QStringLiteral("_split"))));
}

fs::path images_folder(const QString& dir, const fs::path& src)
{
    return core::unique_path(core::to_path(dir) / core::to_path(core::fit_name(core::stem(src), QStringLiteral("_images"))));
}

QString pages_name(const fs::path& src, const QString& op)
{
    return core::fit_name(core::stem(src), u'_' + op + QStringLiteral(".pdf"));
}

QString compressed_name(const fs::path& src)
{
    return core::fit_name(core::stem(src), QStringLiteral("_compressed.pdf"));
}

QString stamp_name(const fs::path& src, bool numbers)
{
    return core::fit_name(core::stem(src), numbers ? QStringLiteral("_numbered.pdf") : QStringLiteral("_stamped.pdf"));
}

bool earlier_output(const QString& path, bool folder, const QString& suffix, const QString& out_dir)
{
    const QFileInfo info(path);
    if (folder) {
        static const QRegularExpression ours(QStringLiteral("_(split|images)( \\(\\d+\\))?$"));
        if (ours.match(info.fileName()).hasMatch())
            return true;
        // canonicalFilePath is empty for a missing path, so without the exists check two missing
        // folders would compare equal.
        return !out_dir.isEmpty() && QFileInfo(out_dir).exists() &&
               info.canonicalFilePath() == QFileInfo(out_dir).canonicalFilePath();
    }
    // Every string ends with an empty suffix, so without the first test every file would count as
    // output.
    return !suffix.isEmpty() && core::stem(core::to_path(path)).endsWith(suffix);
}

}  // namespace tovalin
