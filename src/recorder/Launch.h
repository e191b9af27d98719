#pragma once

#include "platform/WindowsProgram.h"
#include "recorder/RecorderHost.h"
#include "recorder/SlotTable.h"
#include "schedule/ReservationTable.h"
#include "schedule/Schedule.h"
#include "settings/Settings.h"

#include <QString>

#include <optional>

// Where the kernel names the running boot, anew at every boot.
inline const QString &kernelBootIdFile()
{
    static const QString path = QStringLiteral("/proc/sys/kernel/random/boot_id");
    return path;
}

// Where the kernel tells how long ago the running boot began, suspends included.
inline const QString &kernelUptimeFile()
{
    static const QString path = QStringLiteral("/proc/uptime");
    return path;
}

// Where the recorders live and how many may run.
struct RecorderPaths {
    QString programFolder; // holds the slot folders 01 .. 20
    QString recorderPath; // the recorder's executable as the user chose it; only its file name is used
    QString wineCommand; // the settings' "Wine": runs a Windows recorder; empty: looked for
    QString windowsStarter; // our starter that runs a Windows recorder hidden; missing: minimized
    QString bootIdFile = kernelBootIdFile(); // names the boot in the slot records
};

// The program-long state recorder control reads and changes, and the window it reports to.
struct RecorderContext {
    SlotTable &slotTable;
    BlockRunning &blockRunning;
    ReservationTable &reservations;
    RecorderHost &host;
};

inline const QString &noFreeSlotText()
{
    static const QString text = QStringLiteral("すべてのTunra　が使用中ですので、新たな予約ができません");
    return text;
}

// Why a Windows recorder cannot run here; also part of the environment copy's status text.
inline const QString &wineMissingText()
{
    static const QString text = QStringLiteral("Windows のプログラムを動かす wine が見つかりません");
    return text;
}

// Starts the recorder for a due start (next.source != 0) in the lowest free slot among
// 1..Process_max (never above 20): stops the tick timer, writes the job section into the slot's
// "tunra.ini", starts the slot's recorder, sets the running flag, fills the slot, disables the save
// button and shows "実行中". Returns the slot number, or 0 when no slot is free (the no-slot text
// is shown and nothing else changes).
// A slot whose recorder ended there before this same start is tried after the other free slots:
// that copy may be what failed.
// A slot that fails on its own account (its job file or slot record cannot be written, its
// recorder cannot be started) is passed over for the next free one, each told to the host
// (slotPassedOver) once a later slot records; it keeps what a failed launch leaves: the job, no
// record. Errors of the start itself or of the machine (its texts, its save folder, Wine) end the
// launch at once. When no slot records, the error of the first slot tried is thrown: ConvertError
// for a bad hour, minute or duration text, AppError when the save folder holds a character the job
// file cannot, AppError naming the file when the job or the record cannot be written, and AppError
// "tunra を起動できません" when the recorder cannot be started (with wineMissingText() in brackets
// for a Windows recorder without Wine); no slot, flag or count changes then. A Windows recorder
// (told by its bytes) is started through Wine, hidden, by a process that ends when the recorder
// ends: the slot table's standby starter when it waits for exactly this slot and command (it is
// told to go on and becomes the slot's process), else a starter started here.
int LaunchNextStart(
    const NextStart &next, const RecorderPaths &paths, qint32 processMax, RecorderContext &ctx);

// The command through our starter with which a launch into slot `number` would start its
// recorder; nothing when the slot's recorder is no Windows program, or Wine or the starter is
// not found (the launch does without the starter then, or fails).
std::optional<WindowsProgram::StartCommand> StarterLaunchCommand(int number, const RecorderPaths &paths);

// The slot for which a standby starter is kept after a tick at clockNow: the slot that the launch
// of `coming` (the scheduler's next launch, Scheduler::nextLaunch) would take, when a tick launches it within
// two tick intervals (at least 60 s) or should have already; 0 when there is no such start or no free slot.
int StandbySlot(
    const NextStart &coming, TDateTime clockNow, const Settings &settings, const SlotTable &slotTable);

// Between ticks, never inside a launch: makes sure the slot table's standby waits for the launch
// of `coming` when StandbySlot gives a slot whose recorder runs through our starter; otherwise
// drops it. One that ended by itself is forgotten (and made anew when still wanted). Never waits.
void KeepStandby(const NextStart &coming, TDateTime clockNow, const Settings &settings,
    const RecorderPaths &paths, SlotTable &slotTable);
