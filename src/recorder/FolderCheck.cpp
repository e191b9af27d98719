/*
 * Judges whether a save folder can take a recording of a given length and words the first problem
 * found as one message. CheckSaveFolder filters the text, ProbeFolder turns the folder into a
 * FolderState, and FolderProblem judges that state without touching the disk, so a state made by
 * hand can be judged too.
 */
#include "recorder/FolderCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

constexpr std::int64_t kMegabyte = 1000 * 1000;
constexpr std::int64_t kBytesPerMinute = 2400 * 1000;
constexpr std::int64_t kReserveBytes = 100 * kMegabyte;

} // namespace

std::int64_t RequiredBytes(int minutes) noexcept
{
    // Widened to 64 bits before multiplying, so a large int cannot overflow; a negative length
    // counts as 0. 60 minutes need 60 * 2 400 000 + 100 000 000 = 244 000 000 bytes.
    return std::int64_t(minutes > 0 ? minutes : 0) * kBytesPerMinute + kReserveBytes;
}

FolderState ProbeFolder(const QString &folder)
{
    FolderState state;
    const QFileInfo info(folder);
    state.exists = info.isDir();
    if (!state.exists)
        return state;
    // Permission bits do not tell: a read-only mount, ACLs or root's rights decide. A file made
    // and removed does.
    QFile probe(
        QDir(folder).filePath(QStringLiteral(".tempolin-check-%1").arg(QCoreApplication::applicationPid())));
    // NewOnly refuses a name already there, so the probe neither empties nor removes a file it did
    // not make.
    if (probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        state.writable = true;
        probe.close();
        probe.remove();
    }
    const QStorageInfo storage(folder);
    if (storage.isValid())
        state.freeBytes = storage.bytesAvailable();
    return state;
}

std::optional<QString> FolderProblem(const QString &folder, const FolderState &state, int minutes)
{
    if (!state.exists)
        return QStringLiteral("保存フォルダ %1 がありません").arg(folder);
    if (!state.writable)
        return QStringLiteral("保存フォルダ %1 に書き込めません").arg(folder);
    const std::int64_t need = RequiredBytes(minutes);
    if (state.freeBytes >= 0 && state.freeBytes < need) {
        // Free space is rounded down and the need up, so the two numbers cannot look equal: 102
        // 399 999 bytes free against one minute's 102 400 000 read as 102 and 103 MB.
        return QStringLiteral("保存フォルダ %1 の空きが足りません（残り %2 MB、必要 約 %3 MB）")
            .arg(folder)
            .arg(state.freeBytes / kMegabyte)
            .arg((need + kMegabyte - 1) / kMegabyte);
    }
    return std::nullopt;
}

std::optional<QString> CheckSaveFolder(const QString &folder, int minutes)
{
    if (folder.isEmpty())
        return std::nullopt;
    // The recorder would take it from its slot folder, which the user never meant.
    if (!IsAcceptableFolderText(folder))
        return QStringLiteral("%1（%2）").arg(RelativeFolderText(), folder);
    return FolderProblem(folder, ProbeFolder(folder), minutes);
}

bool IsAcceptableFolderText(const QString &text) noexcept
{
    return text.isEmpty() || text.startsWith(QLatin1Char('/'));
}

QString RelativeFolderText()
{
    return QStringLiteral("保存フォルダは / から始まる絶対パスで指定してください");
}
