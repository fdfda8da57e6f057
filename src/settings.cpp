#include "settings.h"

#include "core/paths.h"
#include "core/platform.h"
#include "i18n.h"
#include "report.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <fstream>
#include <optional>

namespace tovalin {

const nlohmann::ordered_json Settings::DEFAULTS = {
    {"language", "ar"},
    {"theme", "dark"},
    {"out_dir", ""},
};

fs::path base_dir()
{
    return fs::path(QCoreApplication::applicationDirPath().toStdU16String());
}

static fs::path fallback_dir()
{
    const QString appdata = qEnvironmentVariable("APPDATA");
    const QString root = appdata.isEmpty() ? QDir::homePath() : appdata;
    fs::path dir = fs::path(root.toStdU16String()) / "Tovalin";
    std::error_code ec;
    fs::create_directories(dir, ec);  // no write test here; a later save may still fail
    return dir;
}

bool can_write(const fs::path& dir)
{
    const fs::path probe = dir / ".w";
    bool written = false;
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        written = out && (out << '1') && (out.flush(), bool(out));
    }
    std::error_code ec;
    const bool removed = fs::remove(probe, ec) && !ec;
    return written && removed;
}

SettingsFolder settings_folder(const fs::path& base, const WriteTest& writable)
{
    const fs::path dir = base / "data";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec && writable(dir))
        return {dir, true};
    // A folder that cannot be written (a read-only medium, a shared program
    // folder) may still hold the user's settings: they are read, and kept
    // for the session, rather than exchanged for another file's.
    const fs::path file = dir / "settings.json";
    if (fs::is_regular_file(file, ec) && std::ifstream(file, std::ios::binary).is_open())
        return {dir, false};
    return {fallback_dir(), true};
}

namespace {

// How deep the file's arrays and objects may nest. The settings are flat;
// a value nested thousands deep (a damaged or hostile file) would take the
// JSON library's recursive copy and output past the stack.
constexpr int MAX_NESTING = 64;

bool nests_too_deep(const std::string& text)
{
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_NESTING)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// The file's entries, or nothing when it cannot be read, is larger than
// Settings::MAX_FILE or is not a settings object.
std::optional<nlohmann::ordered_json> read_settings(const fs::path& path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > Settings::MAX_FILE)
        return std::nullopt;
    std::string text;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        in.exceptions(std::ios::badbit);
        // Read up to the bound, whatever the size said: the file may grow.
        char chunk[16384];
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
            text.append(chunk, std::size_t(in.gcount()));
            if (text.size() > Settings::MAX_FILE)
                return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The JSON reader would skip a byte-order mark; the file format has none,
    // so a file that starts with one is malformed like any other.
    if (text.starts_with("\xEF\xBB\xBF") || nests_too_deep(text))
        return std::nullopt;
    auto doc = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object())
        return std::nullopt;
    return doc;
}

}  // namespace

Settings::Settings(const fs::path& base, const WriteTest& writable)
    : entries(DEFAULTS)
{
    const SettingsFolder folder = settings_folder(base, writable);
    path = folder.dir / "settings.json";
    read_only = !folder.writable;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)))
        return;
    const auto doc = read_settings(path);
    if (!doc) {
        // Whatever stands there is kept aside, never overwritten by the next
        // save, and the window says so once. Where it cannot be moved, it
        // stays as it is, and nothing is saved over it.
        const fs::path aside = core::unique_path(fs::path(path).concat(".bad"));
        if (!read_only && core::platform::rename_no_replace(path, aside, ec)) {
            set_aside = aside;
        } else {
            read_only = true;
            unread = true;
        }
        return;
    }
    for (const auto& [key, value] : doc->items())
        entries[key] = value;
}

QString Settings::text(const std::string& key, const QString& fallback) const
{
    const auto it = entries.find(key);
    if (it == entries.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get<std::string>());
}

void Settings::set(const std::string& key, const QString& value)
{
    entries[key] = value.toStdString();
}

std::string Settings::dump() const
{
    return entries.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

QString Settings::notice() const
{
    if (!read_only)
        return {};
    return tovalin::tr(unread ? "settings_unread" : "settings_read_only",
                       {{"d", ltr_path(core::to_qstring(unread ? path : path.parent_path()))}});
}

void Settings::save() const
{
    if (read_only)
        return;
    // QSaveFile writes beside the target and renames over it on commit, so a
    // failed save never leaves a truncated settings file behind.
    QSaveFile file(QString::fromStdU16String(path.u16string()));
    if (!file.open(QIODevice::WriteOnly))
        return;
    const std::string text = dump();
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

}  // namespace tovalin
