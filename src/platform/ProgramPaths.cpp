#include "platform/ProgramPaths.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace ProgramPaths {

namespace {
QString &overridePath()
{
    static QString path;
    return path;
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

QString programFolder()
{
    return QFileInfo(executablePath()).absolutePath();
}

QString settingsFilePath()
{
    const QString exe = executablePath();
    const QFileInfo info(exe);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return exe + QLatin1String(".ini");
    return info.absolutePath() + QLatin1Char('/') + name.left(dot) + QLatin1String(".ini");
}

void setExecutablePath(const QString &path)
{
    overridePath() = path;
}

} // namespace ProgramPaths
