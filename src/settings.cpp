#include "settings.h"

#include "core/paths.h"
#include "core/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <fstream>
#include <iterator>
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

fs::path data_dir(const fs::path& base)
{
    const fs::path dir = base / "data";
    const fs::path probe = dir / ".w";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec) {
        bool written = false;
        {
            std::ofstream out(probe, std::ios::binary | std::ios::trunc);
            written = out && (out << '1') && (out.flush(), bool(out));
        }
        const bool removed = fs::remove(probe, ec) && !ec;
        if (written && removed)
            return dir;
    }
    return fallback_dir();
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

// The file's entries, or nothing when it cannot be read or is not a
// settings object.
std::optional<nlohmann::ordered_json> read_settings(const fs::path& path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    std::string text;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        in.exceptions(std::ios::badbit);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

Settings::Settings(const fs::path& base)
    : entries(DEFAULTS), path(data_dir(base) / "settings.json")
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)))
        return;
    const auto doc = read_settings(path);
    if (!doc) {
        // Whatever stands there is kept aside, never overwritten by the next
        // save, and the window says so once.
        const fs::path aside = core::unique_path(fs::path(path).concat(".bad"));
        if (core::platform::rename_no_replace(path, aside, ec))
            set_aside = aside;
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

void Settings::save() const
{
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
