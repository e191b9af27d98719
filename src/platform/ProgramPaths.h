#pragma once

#include <QString>

// Where the program lives: its settings file and recorder slot folders sit beside the
// executable. Tests point this at a temporary folder.
namespace ProgramPaths {

QString executablePath();
QString programFolder(); // folder of the executable, without a trailing separator
// The settings file: the executable's path with its extension replaced by ".ini",
// or ".ini" appended when it has none.
QString settingsFilePath();
// Overrides the executable's path (empty restores the real one).
void setExecutablePath(const QString &path);

} // namespace ProgramPaths
