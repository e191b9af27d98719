/*
 * Works out where the running executable lies and derives from it the folder for the program's own
 * files, the settings file and the companion files. Everything starts from executablePath(), which
 * a path stored by setExecutablePath() overrides for all the other lookups. programFolder() runs
 * the usability test, hands its result to programFolderFor() and remembers the answer; with an
 * override it skips both. Nothing is created on disk until makeProgramFolder() is called.
 */
#include "platform/ProgramPaths.h"

#include "platform/WindowsProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace ProgramPaths {

namespace {

QString &overridePath()
{
    static QString path;
    return path;
}

QString installedBinFolder()
{
    return QStringLiteral(TEMPOLIN_INSTALL_BINDIR);
}

bool inGroup(gid_t gid)
{
    // Checked apart because POSIX leaves open whether getgroups() lists the effective group.
    if (gid == getegid())
        return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // A failure gives -1, so the loop does not run and the answer is false.
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == gid)
            return true;
    return false;
}

QString sameFolder(const QString &path)
{
    // Resolves symbolic links; empty for a path that does not exist, which is then compared by its
    // cleaned text.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

} // namespace

QString executablePath()
{
    if (!overridePath().isEmpty())
        return overridePath();
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString programFolderFor(const QString &executableFolder, bool executableFolderUsable,
    const QString &xdgDataHome, const QString &home)
{
    if (executableFolderUsable)
        return executableFolder;
    // The Base Directory specification ignores a relative value.
    const QString dataHome = !xdgDataHome.isEmpty() && QDir::isAbsolutePath(xdgDataHome)
        ? QDir::cleanPath(xdgDataHome)
        : QDir::cleanPath(home + QStringLiteral("/.local/share"));
    return dataHome + QStringLiteral("/tempolin");
}

bool isUsableExecutableFolder(const QString &folder, const QString &installedFolder)
{
    if (!installedFolder.isEmpty() && sameFolder(folder) == sameFolder(installedFolder))
        return false;
    const QByteArray path = QFile::encodeName(folder);
    struct stat st { };
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(path.constData(), W_OK) != 0)
        return false;
    // The first matching class decides alone, as in the kernel's own check. For root, access()
    // passes on a folder of user 1000 with mode 0755, but the missing write bit for others refuses
    // it here.
    if (st.st_uid == geteuid())
        return (st.st_mode & S_IWUSR) != 0;
    if (inGroup(st.st_gid))
        return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

QString programFolder()
{
    const QString executableFolder = QFileInfo(executablePath()).absolutePath();
    if (!overridePath().isEmpty())
        return executableFolder;
    // Decided once per executable: the folder does not change under a running program.
    static QString decidedFor;
    static QString folder;
    // A later change of XDG_DATA_HOME or of the folder's mode has no effect while the executable's
    // folder stays the same.
    if (decidedFor != executableFolder) {
        folder = programFolderFor(executableFolder,
            isUsableExecutableFolder(executableFolder, installedBinFolder()),
            qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath());
        decidedFor = executableFolder;
    }
    return folder;
}

QString makeProgramFolder()
{
    const QString folder = programFolder();
    if (QFileInfo(folder).isDir() || QDir().mkpath(folder))
        return {};
    return QStringLiteral("プログラムフォルダ %1 を作れません").arg(folder);
}

QString settingsFilePath()
{
    const QString name = QFileInfo(executablePath()).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.b.c" gives "a.b.ini"; a leading dot starts no extension, so ".a" gives ".a.ini".
    const QString base = dot <= 0 ? name : name.left(dot);
    return programFolder() + QLatin1Char('/') + base + QLatin1String(".ini");
}

namespace {

QString besideOrInstalled(const QString &fileName, const QString &installed)
{
    const QString beside = QFileInfo(executablePath()).absolutePath() + QLatin1Char('/') + fileName;
    if (QFileInfo(beside).isFile())
        return beside;
    if (QFileInfo(installed).isFile())
        return installed;
    // The file is missing here, so callers must be ready for a path that does not exist.
    return beside;
}

} // namespace

QString starterPath()
{
    return besideOrInstalled(WindowsProgram::starterFileName(), QStringLiteral(TEMPOLIN_INSTALL_STARTER));
}

QString windowModulePath()
{
    return besideOrInstalled(QStringLiteral("tempolin-window.so"), QStringLiteral(TEMPOLIN_INSTALL_WINDOW));
}

bool isInstalled()
{
    return sameFolder(QFileInfo(executablePath()).absolutePath()) == sameFolder(installedBinFolder());
}

QString installedMenuEntry()
{
    return QStringLiteral(TEMPOLIN_INSTALL_APPLICATIONS "/tempolin.desktop");
}

void setExecutablePath(const QString &path)
{
    overridePath() = path;
}

} // namespace ProgramPaths
