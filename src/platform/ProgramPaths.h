#pragma once

#include <QString>

// Where the program keeps its files. A program run from a folder of the user's own (a checkout,
// a copy in the home folder) keeps its settings, slots, history and lock beside the executable;
// an installed one, whose folder the user may not write or which is the folder the build installs
// into, keeps them in $XDG_DATA_HOME/tempolin, one folder per user.
namespace ProgramPaths {

QString executablePath();
// The folder the program keeps its files in, without a trailing separator.
QString programFolder();
// Makes programFolder() when it is missing. Returns an error text, empty on success.
QString makeProgramFolder();
// The settings file in programFolder(): the executable's name with its extension replaced by
// ".ini", or ".ini" appended when it has none.
QString settingsFilePath();
// The Windows starter: beside the executable, else where the build installs it; the path beside
// the executable when there is neither.
QString starterPath();
// The module that holds the window (tempolin-window.so), found as the starter is.
QString windowModulePath();
// Whether the executable lies in the folder the build installs it into.
bool isInstalled();
// The applications menu entry installed with the program.
QString installedMenuEntry();

// The rule itself, its inputs passed in: the executable's folder when usable, else
// xdgDataHome/tempolin (xdgDataHome empty or relative: home/.local/share/tempolin).
QString programFolderFor(const QString &executableFolder, bool executableFolderUsable,
    const QString &xdgDataHome, const QString &home);
// Whether the program may keep its files in the executable's folder: the folder's mode lets this
// user write it (also for root, whom the system lets write anywhere), the system lets it be
// written (not a read-only file system), and it is not installedFolder.
bool isUsableExecutableFolder(const QString &folder, const QString &installedFolder);

// Tests point the executable at a temporary folder, which is then the program folder whatever
// the rule says (empty restores the real executable and the rule).
void setExecutablePath(const QString &path);

} // namespace ProgramPaths
