#pragma once

#include <QStringList>

#include <optional>

// The modes of the executable that need no window and no display: --help, --version, --list,
// --check, --autostart and --install-desktop. Parsed before any application object exists.
//
// Returns the exit status of a mode that ran, or nothing when the window is to start. Unknown
// options and misused ones give one line on standard error and status 2.
std::optional<int> runCommandLine(const QStringList &arguments);

// The arguments of main() as texts.
QStringList argumentsOf(int argc, char **argv);

// Loads the window module (ProgramPaths::windowModulePath()) and runs the window from it; 1 with
// the reason on standard error when it cannot be loaded.
int runWindowModule(int argc, char **argv);
