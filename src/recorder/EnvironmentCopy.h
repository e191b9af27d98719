#pragma once

#include <QString>

class SlotTable;

// Prepares the slot folders 01 .. Process_max (never above 20) in programFolder: each gets a copy
// of the recorder's executable under its own file name (permission bits kept, so it can be
// started), and of "tunra.ini" and "gogo.dll" from the recorder's folder. Missing folders are
// created; existing files are replaced atomically (a recorder running from the old file keeps it).
// Each copy is independent: one that fails stops nothing else. Returns the status text:
// "Tunraの場所が正しく設定されてません" when recorderPath names no existing file (nothing is
// created then), else "環境を" + processMax + "個設定しました。" with processMax as asked, followed by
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
// appears whole or not at all. Returns false when the copy could not be made.
bool ReplaceFileWithCopy(const QString &source, const QString &target);
