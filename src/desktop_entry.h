#pragma once

#include <QString>
#include <QStringList>

namespace tovalin {

// The entry that puts the program in the desktop's application menu
// (freedesktop.org desktop entries: Linux and the other free desktops) and
// offers it in "Open with" for the files it opens. It points at wherever the
// program's folder is; nothing is written outside the user's own menu
// folder (the icon is the folder's own).

// The types of file the window opens, as the entry announces them.
extern const QStringList OPENED_TYPES;

// The entry's file name in the menu folder.
inline constexpr char16_t MENU_ENTRY_NAME[] = u"tovalin.desktop";

// The text of the entry for the window program at `exe` with the icon at
// `icon` (absolute paths). Exec quotes the path as the format asks (spaces,
// Arabic letters and every reserved character survive) and ends in %F, so
// that the desktop hands over any number of files.
QString desktop_entry_text(const QString& exe, const QString& icon);

// The executable an entry's text starts, read back from its Exec line; empty
// when the line is missing or not in the form desktop_entry_text writes.
QString entry_program(const QString& text);

// The user's menu folder: $XDG_DATA_HOME/applications, by default
// ~/.local/share/applications. Empty where the desktop has no such menu
// (Windows, macOS).
QString menu_folder();

// Writes the entry into `folder` (created when missing) through a temporary
// file, so a full disk never leaves half an entry; then asks the desktop to
// read its folder again where it offers the tool. Returns an empty string,
// or the reason it failed, in the current language.
QString add_menu_entry(const QString& folder, const QString& exe, const QString& icon);

// Removes the entry from `folder`; a missing entry is not a failure. Returns
// an empty string or the reason, in the current language.
QString remove_menu_entry(const QString& folder);

// Whether `folder` holds an entry.
bool has_menu_entry(const QString& folder);

// After the program's folder moved: rewrites an existing entry whose
// program no longer exists so that it starts `exe`. An entry pointing at a
// program that still exists (another copy) is left alone. Returns whether
// it rewrote the entry.
bool repair_menu_entry(const QString& folder, const QString& exe, const QString& icon);

}  // namespace tovalin
