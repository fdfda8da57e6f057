/*
 * Builds, installs, reads back and removes the text file that lists the program in a desktop's
 * menu. Writing puts two layers of escaping on the executable's path, first the quoting of Exec,
 * then the escaping of string values; reading takes them off in reverse, so both sides must change
 * together. Callers pass the folder in, an empty one standing for a desktop without such a menu.
 * Repair joins the halves: it reads which program an entry starts and writes the entry anew when
 * that program is gone.
 */
#include "desktop_entry.h"

#include "core/platform.h"
#include "i18n.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace tovalin {

// Joined with semicolons into the MimeType line. An entry already on disk keeps its old list until
// add_menu_entry writes it again.
const QStringList OPENED_TYPES = {
    u"application/pdf"_s, u"image/jpeg"_s, u"image/png"_s, u"image/webp"_s, u"image/heic"_s, u"image/heif"_s,
    u"image/avif"_s, u"image/tiff"_s, u"image/bmp"_s, u"image/gif"_s,
};

namespace {

// A value of type string: backslash, and the control characters the format
// names, escaped; a leading space kept as \s.
QString escape_value(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\')
            out += u"\\\\"_s;
        else if (c == u'\n')
            out += u"\\n"_s;
        else if (c == u'\t')
            out += u"\\t"_s;
        else if (c == u'\r')
            out += u"\\r"_s;
        else if (c == u' ' && i == 0)
            out += u"\\s"_s;
        else
            out += c;
    }
    return out;
}

// Undoes escape_value in a single pass, so an escaped backslash followed by n gives a backslash
// and an n, not a line break. An unknown escape yields its second character; a lone backslash at
// the end is kept.
QString unescape_value(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar c = value[++i];
        out += c == u's' ? QChar(u' ') : c == u'n' ? QChar(u'\n') : c == u't' ? QChar(u'\t') : c == u'r' ? QChar(u'\r') : c;
    }
    return out;
}

// One argument of Exec, quoted in whole: inside the quotes ", `, $ and \ take
// a backslash, and % (a field code's mark) is doubled. The value escaping
// comes on top (see escape_value).
QString quote_argument(const QString& arg)
{
    QString out = u"\""_s;
    for (const QChar c : arg) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            out += u'\\';
        if (c == u'%')
            out += u'%';
        out += c;
    }
    return out + u'"';
}

QString entry_path(const QString& folder)
{
    return QDir(folder).filePath(QString::fromUtf16(MENU_ENTRY_NAME));
}

// Asks the desktop to read the menu folder again, where the tool exists;
// desktops that watch the folder need nothing.
void refresh(const QString& folder)
{
    // The entry has already been changed when this runs, so a missing tool or a failed start is
    // not reported as an error.
    const QString tool = QStandardPaths::findExecutable(u"update-desktop-database"_s);
    if (!tool.isEmpty())
        QProcess::startDetached(tool, {folder});  // not waited for: the window is up
}

}  // namespace

QString desktop_entry_text(const QString& exe, const QString& icon)
{
    QString text = u"[Desktop Entry]\nType=Application\nVersion=1.4\n"_s;
    text += u"Name="_s + tr_in("en", "title") + u'\n';
    for (const char* code : {"ar", "fr"})
        text += u"Name[%1]=%2\n"_s.arg(QLatin1String(code), tr_in(code, "title"));
    text += u"GenericName="_s + tr_in("en", "menu_generic") + u'\n';
    for (const char* code : {"ar", "fr"})
        text += u"GenericName[%1]=%2\n"_s.arg(QLatin1String(code), tr_in(code, "menu_generic"));
    text += u"Comment="_s + escape_value(tr_in("en", "about_text")) + u'\n';
    // Both values go in through one arg() call, so a %1 inside a translation would not be replaced
    // in its turn.
    for (const char* code : {"ar", "fr"})
        text += u"Comment[%1]=%2\n"_s.arg(QLatin1String(code), escape_value(tr_in(code, "about_text")));
    // The order matters: /a$b is quoted as "/a\$b", then value escaping doubles the backslash to
    // give "/a\\$b". %F stays outside the quotes and is not doubled, so it remains a field code.
    text += u"Exec="_s + escape_value(quote_argument(exe)) + u" %F\n"_s;
    text += u"TryExec="_s + escape_value(exe) + u'\n';
    text += u"Icon="_s + escape_value(icon) + u'\n';
    text += u"Terminal=false\nCategories=Office;\nMimeType="_s + OPENED_TYPES.join(u';') + u";\n"_s;
    text += u"StartupNotify=true\n"_s;
    return text;
}

QString entry_program(const QString& text)
{
    for (const QString& line : text.split(u'\n')) {
        // The first line that begins with Exec= decides; TryExec= does not match, as the test is
        // on the line's start.
        if (!line.startsWith(u"Exec="_s))
            continue;
        const QString exec = unescape_value(line.mid(5));
        if (!exec.startsWith(u'"'))
            return {};
        QString program;
        for (qsizetype i = 1; i < exec.size(); ++i) {
            // An unescaped quote ends the program, so the %F after it is ignored. A backslash
            // takes the next character as it is, and %% gives one %.
            QChar c = exec[i];
            if (c == u'"')
                return program;
            if (c == u'\\' && i + 1 < exec.size())
                c = exec[++i];
            else if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%')
                ++i;
            program += c;
        }
        // No closing quote was found, so the part read so far is not trusted as a path.
        return {};
    }
    return {};
}

QString menu_folder()
{
    if (!core::platform::has_freedesktop_menu())
        return {};
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
}

QString add_menu_entry(const QString& folder, const QString& exe, const QString& icon)
{
    if (folder.isEmpty())
        return tr("menu_unsupported");
    if (!QDir().mkpath(folder))
        return tr("menu_failed", {{"d", QDir::toNativeSeparators(folder)}});
    // An entry already there stays untouched until commit() replaces it; a failure to open, write
    // or commit ends in the same message.
    QSaveFile file(entry_path(folder));
    if (!file.open(QIODevice::WriteOnly) || file.write(desktop_entry_text(exe, icon).toUtf8()) < 0 || !file.commit())
        return tr("menu_failed", {{"d", QDir::toNativeSeparators(folder)}});
    refresh(folder);
    return {};
}

QString remove_menu_entry(const QString& folder)
{
    if (folder.isEmpty())
        return tr("menu_unsupported");
    const QString path = entry_path(folder);
    if (QFileInfo::exists(path) && !QFile::remove(path))
        return tr("menu_failed", {{"d", QDir::toNativeSeparators(folder)}});
    refresh(folder);
    return {};
}

bool has_menu_entry(const QString& folder)
{
    // An empty folder is ruled out first, or the name would be looked up in the working directory.
    return !folder.isEmpty() && QFileInfo::exists(entry_path(folder));
}

bool repair_menu_entry(const QString& folder, const QString& exe, const QString& icon)
{
    if (!has_menu_entry(folder))
        return false;
    QFile file(entry_path(folder));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(file.readAll());
    // Closed first, since add_menu_entry may replace this same file.
    file.close();
    const QString program = entry_program(text);
    // An empty program counts as gone, so an entry whose Exec line cannot be read back is
    // rewritten too.
    if (program == exe || (!program.isEmpty() && QFileInfo(program).isExecutable()))
        return false;
    return add_menu_entry(folder, exe, icon).isEmpty();
}

}  // namespace tovalin
