/*
 * Copies the built program into a folder, runs it there to its end in a controlled environment,
 * and hands back its exit code and output.
 */
#include "cli/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

ProgramFolder::ProgramFolder(const QString &subfolder)
{
    folder = subfolder.isEmpty() ? dir.path() : dir.filePath(subfolder);
    // QFile::copy creates no folders, so a subfolder must exist before the copies below.
    QDir().mkpath(folder);
    program = folder + QStringLiteral("/tempolin");
    // The window lives in a module beside the executable.
    if (!QFile::copy(QStringLiteral(TEMPOLIN_EXECUTABLE), program)
        || !QFile::copy(
            QStringLiteral(TEMPOLIN_WINDOW_MODULE), folder + QStringLiteral("/tempolin-window.so")))
        ADD_FAILURE() << "cannot copy the program into " << folder.toStdString();
}

QProcessEnvironment programEnvironment(bool window)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Dropped in both cases, so a run without a window inherits no display from the session the
    // tests run in.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (window)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("ja_JP.UTF-8"));
    return env;
}

Outcome runProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    process.start(program, arguments);
    Outcome result;
    // Also false when the program could not be started; the test then fails and gets the result
    // unfilled.
    if (!process.waitForFinished(30'000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "tempolin did not end";
        return result;
    }
    // Qt's exitCode() means nothing after a crash, so a program ended by a signal gives -1 and
    // cannot pass for 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}
