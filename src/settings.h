#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// Whether files can be made in `dir`: one is written and removed again.
bool can_write(const fs::path& dir);

// Tells whether a folder can be written; can_write, or a test's own.
using WriteTest = std::function<bool(const fs::path&)>;

// Where the settings file lives, and whether it can be saved there.
struct SettingsFolder
{
    fs::path dir;
    bool writable = true;
};

// The folder for the settings: "data" beside the executable when it can be
// created and written. When it cannot be written but holds a settings file
// that can be opened, still "data", not writable: those are the user's
// settings. Otherwise the fallback folder (APPDATA, or the home folder when
// APPDATA is unset or empty, joined with "Tovalin"), taken as writable
// without a test. The base folder and the test of a folder are parameters
// so that tests can point them anywhere.
SettingsFolder settings_folder(const fs::path& base = base_dir(), const WriteTest& writable = can_write);

// The settings store: DEFAULTS in their order, then the file's entries over
// them (unknown keys kept, in file order). Loading and saving never fail:
// a missing file gives the defaults; so does anything else at its place
// that cannot be read as settings (malformed, nested too deep, larger than
// MAX_FILE, a folder), which is first renamed "settings.json.bad" (or
// "settings.json (1).bad" and so on, never over an earlier one) and named in
// `set_aside`. When the folder cannot be written, or what could not be read
// cannot be set aside, the settings are `read_only`: changes last until the
// program ends, and nothing is written. A failed save is ignored.
// User-interface thread only.
class Settings
{
public:
    static const nlohmann::ordered_json DEFAULTS;
    // The largest settings file read, in bytes. The settings take a few
    // hundred; a larger file is damaged, and reading it whole would cost
    // its size in memory and time.
    static constexpr std::uintmax_t MAX_FILE = 1024 * 1024;

    explicit Settings(const fs::path& base = base_dir(), const WriteTest& writable = can_write);

    // The raw entry; inserted as null when missing.
    nlohmann::ordered_json& operator[](const std::string& key) { return entries[key]; }
    // The entry as text, or `fallback` when it is missing or not a string.
    QString text(const std::string& key, const QString& fallback = {}) const;
    void set(const std::string& key, const QString& value);

    // Writes the whole map to `path`, replacing the file; errors are ignored.
    // Writes nothing when read_only.
    void save() const;
    // What the window says once at start about settings that are not saved
    // (in the current language); "" when they are.
    QString notice() const;
    // The file's exact text: two-space indent, UTF-8, no final newline.
    std::string dump() const;

    nlohmann::ordered_json entries;
    fs::path path;
    // Where an unreadable settings file was kept at start-up; empty when
    // none was.
    fs::path set_aside;
    // Changes are not saved: the folder cannot be written, or a file there
    // that could not be read could not be set aside either (`unread` says
    // so; the defaults are then in use).
    bool read_only = false;
    bool unread = false;
};

}  // namespace tovalin
