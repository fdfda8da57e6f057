#include "core/paths.h"

namespace tovalin::core {

fs::path to_path(const QString& s)
{
    return fs::path(s.toStdU16String());
}

QString to_qstring(const fs::path& p)
{
    return QString::fromStdU16String(p.u16string());
}

QString extension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    for (qsizetype i = 0; i < dot; ++i)
        if (name[i] != u'.')
            return name.mid(dot);
    return {};
}

QString stem(const fs::path& p)
{
    const QString name = to_qstring(p.filename());
    return name.left(name.size() - extension(name).size());
}

static bool taken(const fs::path& p)
{
    std::error_code ec;
    // symlink_status: a dangling link still occupies the name. A name that
    // cannot even be looked up counts as free, so that creating the file
    // fails with the system's reason instead of looping here.
    const fs::file_type type = fs::symlink_status(p, ec).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

fs::path unique_path(const fs::path& path)
{
    if (!taken(path))
        return path;
    const QString name = to_qstring(path.filename());
    const QString ext = extension(name);
    const QString front = name.left(name.size() - ext.size());
    for (long long i = 1;; ++i) {
        fs::path candidate = path.parent_path() / to_path(front + QStringLiteral(" (") + QString::number(i) + u')' + ext);
        if (!taken(candidate))
            return candidate;
    }
}

}  // namespace tovalin::core
