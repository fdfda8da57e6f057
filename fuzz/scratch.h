#pragma once

// A private scratch folder for one fuzzing process: in memory where the
// system has such a folder, so that every input's files cost no disk work.

#include <QDir>
#include <QTemporaryDir>
#include <filesystem>

inline const std::filesystem::path& scratch_dir()
{
    static QTemporaryDir dir([] {
        const QString shm = QStringLiteral("/dev/shm");
        return (QDir(shm).exists() ? shm : QDir::tempPath()) + QStringLiteral("/tovalin-fuzz-XXXXXX");
    }());
    static const std::filesystem::path path(dir.path().toStdU16String());
    return path;
}

// Writes the input to `name` in the scratch folder and returns its path.
inline std::filesystem::path scratch_file(const char* name, const uint8_t* data, size_t size)
{
    const std::filesystem::path p = scratch_dir() / name;
    QFile f(QString::fromStdU16String(p.u16string()));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        __builtin_trap();
    return p;
}

// Empties a scratch sub-folder, leaving it in place.
inline void clear_dir(const std::filesystem::path& dir)
{
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
}
