#include "recorder/EnvironmentCopy.h"

#include "platform/WindowsProgram.h"
#include "recorder/Launch.h"
#include "recorder/SlotTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

bool ReplaceFileWithCopy(const QString &source, const QString &target)
{
    const fs::path from(QFile::encodeName(source).toStdString());
    const fs::path to(QFile::encodeName(target).toStdString());
    // A hidden temporary beside the target, then a rename over it: the target is never half
    // written, and a running program's file is replaced instead of rewritten under it.
    fs::path temp = to;
    temp.replace_filename("." + to.filename().string() + ".tmp-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove(temp, ec);
    if (!fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec) || ec) {
        fs::remove(temp, ec);
        return false;
    }
    fs::permissions(temp, fs::status(from, ec).permissions(), fs::perm_options::replace, ec);
    fs::rename(temp, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

namespace {

QString copyEnvironment(const QString &recorderPath, qint32 processMax, const QString &programFolder,
    const QString &wineCommand, const SlotTable *busySlots)
{
    const QFileInfo recorder(recorderPath);
    if (recorderPath.isEmpty() || !recorder.isFile())
        return QStringLiteral("Tunraの場所が正しく設定されてません");

    const QString installFolder = recorder.absolutePath();
    const int slotCount = SlotTable::usableSlots(processMax);
    int skipped = 0;
    for (int n = 1; n <= slotCount; ++n) {
        if (busySlots && busySlots->slot(n).isBusy()) {
            ++skipped;
            continue;
        }
        const QString folder = SlotTable::slotFolder(programFolder, n);
        QDir().mkpath(folder);
        ReplaceFileWithCopy(recorder.absoluteFilePath(), folder + QLatin1Char('/') + recorder.fileName());
        ReplaceFileWithCopy(
            installFolder + QStringLiteral("/tunra.ini"), folder + QStringLiteral("/tunra.ini"));
        ReplaceFileWithCopy(
            installFolder + QStringLiteral("/gogo.dll"), folder + QStringLiteral("/gogo.dll"));
    }
    QString text = QStringLiteral("環境を") + QString::number(processMax - skipped)
        + QStringLiteral("個設定しました。");
    if (skipped > 0)
        text += QStringLiteral("（録音中の") + QString::number(skipped) + QStringLiteral("個はそのまま）");
    // Said now rather than at the first due start, when nobody may be looking.
    if (WindowsProgram::isWindowsProgram(recorderPath) && WindowsProgram::findWine(wineCommand).isEmpty())
        text += QStringLiteral("（") + wineMissingText() + QStringLiteral("）");
    return text;
}

} // namespace

QString CopyRecorderEnvironment(
    const QString &recorderPath, qint32 processMax, const QString &programFolder, const QString &wineCommand)
{
    return copyEnvironment(recorderPath, processMax, programFolder, wineCommand, nullptr);
}

QString CopyRecorderEnvironment(const QString &recorderPath, qint32 processMax, const QString &programFolder,
    const SlotTable &busySlots, const QString &wineCommand)
{
    return copyEnvironment(recorderPath, processMax, programFolder, wineCommand, &busySlots);
}
