#pragma once

#include <QString>

class SlotTable;

// Prepares the slot folders 01 .. Process_max (never above 20) in programFolder: each gets a copy
// of the recorder's executable under its own file name (permission bits kept, so it can be
// started), and of "tunra.ini" and "gogo.dll" from the recorder's folder when they are there.
// Missing folders are created; existing files are replaced atomically (a recorder running from
// the old file keeps it). Each copy is independent: one that fails stops nothing else. Returns the
// status text: "Tunraの場所が正しく設定されてません" when recorderPath names no existing file
// (nothing is created then), else "環境を" + the slots whose every copy was made + "個設定しました。",
// then for each slot that failed what failed ("01: 書き込めません（容量不足）"), then
// wineMissingText() in brackets when the recorder is a Windows program and wineCommand (the
// settings' "Wine"; empty: looked for) finds no Wine.
QString CopyRecorderEnvironment(const QString &recorderPath, qint32 processMax, const QString &programFolder,
    const QString &wineCommand = QString());

// The same, leaving every busy slot of `busySlots` as it is (its recorder reads its "tunra.ini" and
// job, and runs from its executable): the count in the text is then the slots set, followed by
// "（録音中の" + skipped + "個はそのまま）". A skipped slot is refreshed by a later copy.
QString CopyRecorderEnvironment(const QString &recorderPath, qint32 processMax, const QString &programFolder,
    const SlotTable &busySlots, const QString &wineCommand = QString());

// Copies source to target, replacing target, keeping the source's permission bits. The target
// appears whole or not at all; the temporary file beside it is removed when the copy fails.
// Returns false, with the errno value in *error, when the copy could not be made.
bool ReplaceFileWithCopy(const QString &source, const QString &target, int *error = nullptr);

// Removes from the slot folders 01..20 the temporary files of copies that a crash cut short
// (".<name>.tmp-<pid>" of a process that no longer runs).
void RemoveCopyLeftovers(const QString &programFolder);

// Why a copy failed, for the status line: "容量不足" for a full disk, ...
QString CopyErrorText(int error);
