#include "recorder/EnvironmentCopy.h"

#include "platform/WindowsProgram.h"
#include "recorder/Launch.h"
#include "recorder/SlotTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Shared by the code that names temporaries and the code that searches for them; the process id
// must follow it directly.
const QString kTempInfix = QStringLiteral(".tmp-");

QString slotPrefix(int slot)
{
    return SlotTable::slotName(slot) + QStringLiteral(": ");
}

// A companion of the recorder as Windows, and the recorder under Wine, find it: whatever the case
// of its name, since a folder copied from Windows may hold "Tunra.ini" or "GOGO.DLL". The exact
// name first; empty when the folder has none.
QString companionIn(const QString &folder, const QString &name)
{
    const QString exact = folder + QLatin1Char('/') + name;
    if (QFileInfo::exists(exact))
        return exact;
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    for (const QString &file : files) {
        if (file.compare(name, Qt::CaseInsensitive) == 0)
            return folder + QLatin1Char('/') + file;
    }
    return QString();
}

} // namespace

bool ReplaceFileWithCopy(const QString &source, const QString &target, int *error)
{
    const fs::path from(QFile::encodeName(source).toStdString());
    const fs::path to(QFile::encodeName(target).toStdString());
    // A hidden temporary beside the target, then a rename over it: the target is never half
    // written, and a running program's file is replaced instead of rewritten under it.
    fs::path temp = to;
    // Process 1234 copying to "tunra.ini" writes ".tunra.ini.tmp-1234". Staying in the target's
    // folder keeps the rename within one file system, and the id keeps two processes from sharing
    // a temporary.
    temp.replace_filename(
        "." + to.filename().string() + kTempInfix.toStdString() + std::to_string(::getpid()));
    std::error_code ec;
    const auto failed = [&](const std::error_code &why) {
        // copy_file() can report false without setting a code; EIO then stands in, so a failure
        // never carries the value 0.
        if (error)
            *error = why.value() ? why.value() : EIO;
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    };
    // Clears a file left under the same name by an earlier process that had this id.
    fs::remove(temp, ec);
    if (!fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec) || ec)
        return failed(ec);
    fs::permissions(temp, fs::status(from, ec).permissions(), fs::perm_options::replace, ec);
    fs::rename(temp, to, ec);
    if (ec)
        return failed(ec);
    return true;
}

// Covers all slots, not only those in use now. A temporary with our own id counts as a leftover,
// so this must not run while this process is copying.
void RemoveCopyLeftovers(const QString &programFolder)
{
    for (int n = 1; n <= SlotTable::SLOT_COUNT; ++n) {
        const QDir slot(SlotTable::slotFolder(programFolder, n));
        if (!slot.exists())
            continue;
        const QStringList names = slot.entryList(
            {QStringLiteral(".*") + kTempInfix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
        for (const QString &name : names) {
            // The last occurrence is used because the copied file's own name may contain the
            // infix; ".tunra.ini.tmp-1234" yields 1234.
            const qsizetype at = name.lastIndexOf(kTempInfix);
            bool ok = false;
            const qint64 pid = name.mid(at + kTempInfix.size()).toLongLong(&ok);
            // Zero and negative ids must be dropped here, since kill() would take them as process
            // groups.
            if (!ok || pid <= 0)
                continue;
            // A copy running now in another program of this folder keeps its file.
            if (pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
                continue;
            QFile::remove(slot.filePath(name));
        }
    }
}

QString CopyErrorText(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("容量不足");
    case EROFS:
        return QStringLiteral("読み取り専用");
    case EACCES:
    case EPERM:
        return QStringLiteral("権限がありません");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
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
    int set = 0;
    QStringList failures;
    for (int n = 1; n <= slotCount; ++n) {
        if (busySlots && busySlots->slot(n).isBusy()) {
            ++skipped;
            continue;
        }
        const QString folder = SlotTable::slotFolder(programFolder, n);
        if (!QDir().mkpath(folder)) {
            const int error = QFileInfo::exists(folder) ? ENOTDIR : errno;
            failures << slotPrefix(n)
                    + QStringLiteral("フォルダを作れません（%1）").arg(CopyErrorText(error));
            continue;
        }
        // The companions may be missing from the recorder's folder; only what is there is copied.
        // They get the names the launch writes the job under, so that the slot holds one
        // "tunra.ini" for the recorder to open.
        const std::pair<QString, QString> copies[] = {
            {recorder.absoluteFilePath(), recorder.fileName()},
            {companionIn(installFolder, QStringLiteral("tunra.ini")), QStringLiteral("tunra.ini")},
            {companionIn(installFolder, QStringLiteral("gogo.dll")), QStringLiteral("gogo.dll")},
        };
        int error = 0;
        for (const auto &[from, name] : copies) {
            int failed = 0;
            if ((name == recorder.fileName() || !from.isEmpty())
                && !ReplaceFileWithCopy(from, folder + QLatin1Char('/') + name, &failed) && error == 0)
                error = failed;
        }
        if (error == 0)
            ++set;
        else
            failures << slotPrefix(n) + QStringLiteral("書き込めません（%1）").arg(CopyErrorText(error));
    }
    QString text = QStringLiteral("環境を") + QString::number(set) + QStringLiteral("個設定しました。");
    if (skipped > 0)
        text += QStringLiteral("（録音中の") + QString::number(skipped) + QStringLiteral("個はそのまま）");
    if (!failures.isEmpty())
        text += failures.join(QStringLiteral("　"));
    // Said now rather than at the first due start, when nobody may be looking.
    if (WindowsProgram::isWindowsProgram(recorderPath) && WindowsProgram::findWine(wineCommand).isEmpty())
        text += QStringLiteral("（") + wineMissingText() + QStringLiteral("）");
    return text;
}

} // namespace

QString CopyRecorderEnvironment(
    const QString &recorderPath, qint32 processMax, const QString &programFolder, const QString &wineCommand)
{
    // Without a table, slots that are recording get new files too.
    return copyEnvironment(recorderPath, processMax, programFolder, wineCommand, nullptr);
}

QString CopyRecorderEnvironment(const QString &recorderPath, qint32 processMax, const QString &programFolder,
    const SlotTable &busySlots, const QString &wineCommand)
{
    return copyEnvironment(recorderPath, processMax, programFolder, wineCommand, &busySlots);
}
