#pragma once

#include <QByteArray>
#include <QString>

// The desktop's autostart entry and applications menu entry for the program (freedesktop.org
// Desktop Entry and Autostart specifications, icon under the hicolor theme).
namespace DesktopEntry {

// The executable's path as one Exec argument: quoted when it holds a reserved character, with
// '"', '`', '$' and '\' escaped inside the quotes and '%' doubled, then escaped as a string value.
QString execArgument(const QString &executable);
// The inverse for the first argument of an Exec value as the file holds it; empty when malformed.
QString firstExecArgument(const QString &execValue);

// Where in the path lies the first character that the desktop cannot carry through an Exec value
// to the program: '%' (GLib looks for the program under its doubled form, systemd's autostart
// generator too), '\\' (lost by both), control characters (newline, carriage return, ...) and
// bytes that are not UTF-8 text. -1 when there is none.
qsizetype unusableCharacterAt(const QString &executable);
// A message naming the folder (or the path, when the character is in the program's own name) and
// the character; empty when the path can be written into an entry.
QString unusablePathText(const QString &executable);

// The entry that starts the executable: Type, Name, Comment, Exec, Icon, Terminal, Categories and
// X-GNOME-Autostart-enabled.
QByteArray entryText(const QString &executable);

// $XDG_CONFIG_HOME/autostart/tempolin.desktop ($HOME/.config when unset or not absolute).
QString autostartFile();
// $XDG_DATA_HOME/applications/tempolin.desktop ($HOME/.local/share when unset or not absolute).
QString applicationsFile();
// $XDG_DATA_HOME/icons/hicolor/32x32/apps/tempolin.png.
QString iconFile();

// The executable an entry file starts; empty when there is no such file or no Exec line.
QString entryExecutable(const QString &entryFile);

// Writes the entry for the executable into the file atomically, making its folders. Returns an
// error text, empty on success.
QString writeEntry(const QString &entryFile, const QString &executable);
// Writes the icon (PNG bytes) into iconFile(). Returns an error text, empty on success.
QString writeIcon(const QByteArray &png);

} // namespace DesktopEntry
