#include "core/paths.h"

#include "core/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <fstream>
#include <stdexcept>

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

namespace {

[[noreturn]] void fail(const QString& what, const fs::path& p, const QString& why)
{
    throw std::runtime_error((what + u' ' + to_qstring(p) + QStringLiteral(": ") + why).toStdString());
}

}  // namespace

fs::path publish(const fs::path& wanted, const std::function<void(const fs::path& tmp)>& write)
{
    fs::path folder = wanted.parent_path();
    if (folder.empty())
        folder = fs::current_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        fail(QStringLiteral("Cannot create folder"), folder, QString::fromLocal8Bit(ec.message()));

    // The temporary file sits in the target folder, so the final rename never
    // crosses file systems; its name starts with a dot and ends in ".part".
    // An exclusive create with the default permissions (QTemporaryFile would
    // make every output readable by its owner only).
    QString tmp_name;
    for (;;) {
        tmp_name = to_qstring(folder / to_path(QStringLiteral(".tovalin-%1.part")
                                                   .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))));
        QFile tmp(tmp_name);
        if (tmp.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (!QFileInfo::exists(tmp_name))
            fail(QStringLiteral("Cannot write into"), folder, tmp.errorString());
    }
    const fs::path tmp_path = to_path(tmp_name);

    try {
        write(tmp_path);
        for (;;) {
            const fs::path target = unique_path(wanted);
            if (platform::rename_no_replace(tmp_path, target, ec))
                return target;
            // Lost a race for the name: someone created it meanwhile; pick
            // the next free one.
            if (ec != std::errc::file_exists)
                fail(QStringLiteral("Cannot write"), target, QString::fromLocal8Bit(ec.message()));
        }
    } catch (...) {
        fs::remove(tmp_path, ec);
        throw;
    }
}

fs::path publish_bytes(const fs::path& wanted, const std::string& bytes)
{
    return publish(wanted, [&](const fs::path& tmp) {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.close();
        if (!out)
            fail(QStringLiteral("Cannot write"), tmp, QStringLiteral("write failed"));
    });
}

}  // namespace tovalin::core
