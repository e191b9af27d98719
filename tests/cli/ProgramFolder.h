#pragma once

#include "support/TempDir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A program folder of its own holding a copy of the built executable.
struct ProgramFolder {
    explicit ProgramFolder(const QString &subfolder = QString());

    QString folder; // where the executable lies
    QString program;
    TempDir dir;
};

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// The environment of a start without a display (the command-line modes) or on Qt's offscreen
// platform (the window), Japanese locale.
QProcessEnvironment programEnvironment(bool window);

// Runs the program to its end (bounded); a start that does not end is a failure.
Outcome runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &env);
