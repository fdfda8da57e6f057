#pragma once

#include <QString>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace tovalin {

namespace fs = std::filesystem;

// The folder that holds the program's executable. Call after the Qt
// application object exists.
fs::path base_dir();

// The resource base (the executable's folder) joined with the given parts,
// for example resource("assets", "icon.png").
template <typename... Parts>
QString resource(const Parts&... parts)
{
    fs::path p = base_dir();
    ((p /= fs::path(QString(parts).toStdU16String())), ...);
    return QString::fromStdU16String(p.u16string());
}

// The writable folder for the settings: "data" beside the executable when it
// can be created and written, otherwise the fallback folder (APPDATA, or the
// home folder when APPDATA is unset or empty, joined with "Tovalin"). The
// base folder is a parameter so that tests can point it anywhere.
fs::path data_dir(const fs::path& base = base_dir());

// The settings store: DEFAULTS in their order, then the file's entries over
// them (unknown keys kept, in file order). Loading and saving never fail:
// a missing file gives the defaults; so does anything else at its place
// that cannot be read as settings (malformed, nested too deep, a folder),
// which is first renamed "settings.json.bad" (or "settings.json (1).bad" and
// so on, never over an earlier one) and named in `set_aside`. A failed save
// is ignored. User-interface thread only.
class Settings
{
public:
    static const nlohmann::ordered_json DEFAULTS;

    explicit Settings(const fs::path& base = base_dir());

    // The raw entry; inserted as null when missing.
    nlohmann::ordered_json& operator[](const std::string& key) { return entries[key]; }
    // The entry as text, or `fallback` when it is missing or not a string.
    QString text(const std::string& key, const QString& fallback = {}) const;
    void set(const std::string& key, const QString& value);

    // Writes the whole map to `path`, replacing the file; errors are ignored.
    void save() const;
    // The file's exact text: two-space indent, UTF-8, no final newline.
    std::string dump() const;

    nlohmann::ordered_json entries;
    fs::path path;
    // Where an unreadable settings file was kept at start-up; empty when
    // none was.
    fs::path set_aside;
};

}  // namespace tovalin
