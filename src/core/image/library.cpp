#include "core/image/library.h"

#include "core/image/images.h"
#include "core/platform.h"

#include <QStringList>

#include <array>
#include <string_view>

namespace tovalin::core {


std::string utf8(const fs::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

QString library_words(const char* text)
{
    // One line a message; the library often repeats one (libjpeg's
    // "Premature end of JPEG file" once per pass), which is said once.
    QStringList lines;
    for (const QString& line : QString::fromUtf8(text).split(u'\n')) {
        const QString said = line.trimmed();
        if (!said.isEmpty() && !lines.contains(said))
            lines << said;
    }
    return lines.isEmpty() ? QStringLiteral("the image library gave no reason") : lines.join(QStringLiteral("; "));
}

namespace {

ImageCode _code(const char* what)
{
    return std::string_view(what) == "Cannot convert" ? ImageCode::unconvertible : ImageCode::unreadable;
}

std::string _line(const char* what, const fs::path& p, const QString& why)
{
    return (QString::fromUtf8(what) + u' ' + to_qstring(p) + QStringLiteral(": ") + why).toStdString();
}

}  // namespace

[[noreturn]] void fail(const char* what, const fs::path& p, const QString& why)
{
    throw ImageProblem(_code(what), _line(what, p, why), to_qstring(p.filename()), why);
}

std::shared_mutex& vips_gate()
{
    static std::shared_mutex gate;
    return gate;
}

[[noreturn]] void fail_library(const char* what, const fs::path& p, const char* text)
{
    const QString why = library_words(text);
    throw LibraryFailure(_code(what), _line(what, p, why), to_qstring(p.filename()), why);
}

QString trusted_format(const char* loader)
{
    const char* nickname = loader ? vips_nickname_find(g_type_from_name(loader)) : nullptr;
    if (!nickname)
        return {};
    // Loaders come in a file, a buffer and a source variant:
    // "jpegload_source", "jpegload_buffer", ...
    const std::string_view name(nickname);
    const size_t cut = name.rfind('_');
    if (cut == std::string_view::npos || (name.substr(cut) != "_source" && name.substr(cut) != "_buffer"))
        return {};
    static constexpr std::array<std::pair<std::string_view, const char*>, 7> known = {{
        {"jpegload", "JPEG"},
        {"pngload", "PNG"},
        {"webpload", "WEBP"},
        {"gifload", "GIF"},
        {"tiffload", "TIFF"},
        {"heifload", "HEIF"},
        {"jxlload", "JXL"},
    }};
    for (const auto& [base, format] : known)
        if (name.substr(0, cut) == base)
            return QString::fromLatin1(format);
    return {};
}

qint64 pixel_limit(const QString& format)
{
    return format == QLatin1String("GIF")    ? MAX_GIF_PIXELS
           : format == QLatin1String("WEBP") ? MAX_WEBP_PIXELS
                                             : MAX_PIXELS;
}

QString too_large(qint64 w, qint64 h, qint64 limit)
{
    return QStringLiteral("image too large (%1 × %2 pixels; the limit is %3 megapixels)")
        .arg(w)
        .arg(h)
        .arg((limit + 500'000) / 1'000'000);
}

void init_images(const char* argv0)
{
    static std::once_flag once;
    std::call_once(once, [argv0] {
        platform::limit_heap_arenas();
        if (VIPS_INIT(argv0 ? argv0 : "tovalin") != 0)
            throw std::runtime_error(std::string("Cannot start the image library: ") + vips_error_buffer());
        vips_block_untrusted_set(TRUE);
        // libjxl is marked untrusted as a whole. Its encoder only ever sees
        // pixels this program decoded; its decoder reads the pictures the
        // program writes, each checked against the pixel limit from its
        // header before any pixel is decoded, as every format is.
        vips_operation_block_set("VipsForeignSaveJxl", FALSE);
        vips_operation_block_set("VipsForeignLoadJxl", FALSE);
        // libvips repeats some failures as warnings on standard error ("error
        // in tile 0 x 416"); the failure that follows carries the reason.
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        // A cached operation keeps its source file open and its pixels in
        // memory after the call; each image is processed once.
        vips_cache_set_max(0);
    });
}

bool is_image(const fs::path& path)
{
    return IMAGE_EXT.contains(extension(to_qstring(path.filename())).toLower());
}

void with_own_library_errors(const std::function<void()>& work)
{
    own_errors<std::exception>(work);
}

}  // namespace tovalin::core
