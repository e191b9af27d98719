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
