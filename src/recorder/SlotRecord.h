#pragma once

#include "platform/DateTime.h"
#include "recorder/Launch.h"

#include <QString>

#include <optional>
#include <vector>

#include <sys/types.h>

// What a launch leaves in its slot folder about the recorder it starts, so that a later run of
// the program finds a recorder still running there instead of launching into its slot again.
// It is written before the recorder is started ("launching", no pid yet) and completed with the
// pid after, so that a crash at any instant of a launch leaves a record whenever a recorder may
// run: a later run then looks for the slot's recorder among the running processes.
struct SlotRecord {
    bool launching = false; // written before the start; pid and processStart not known yet
    pid_t pid = 0;
    quint64 processStart = 0; // Process::startTimeOf(pid) at the launch
    int source = 0;
    TDateTime start = 0;
    TDateTime end = 0;
    qint32 powerOff = 0;
    QString program; // the slot's copy of the recorder, as started
    int fileNumber = 0; // a reservation's file (1..3) and line there, for the history
    int line = 0;
    // The boot the recorder was started in (ReadBootId); empty in a record of an older version.
    QString bootId;
    // The moment the run that holds the recorder quit and left it recording. Nothing while that run
    // still runs: a record of an earlier boot without it means the computer stopped under the run.
    std::optional<TDateTime> quitAt;
    // The moment the run saw the recorder end, written at once: the record stays until the next
    // tick collects the slot, and a stop of the computer in between must not be taken for one
    // that cut the recording short.
    std::optional<TDateTime> endedAt;
};

// The running boot's id as `file` (the kernel's boot_id) holds it; empty when it cannot be read.
QString ReadBootId(const QString &file);

// The moment the running boot began on the clock that reads `now`: now less the seconds since the
// boot that `file` (the kernel's uptime) holds first. Nothing when it cannot be read.
std::optional<TDateTime> ReadBootTime(const QString &file, TDateTime now);

// The record's file in a slot folder.
QString SlotRecordPath(const QString &slotFolder);

// Writes the record atomically (UTF-8 ini): the file holds the old record or the new one.
// Throws AppError "<path> に書き込めません" when it cannot.
void WriteSlotRecord(const QString &path, const SlotRecord &record);
// Nothing when the file is missing or does not hold a whole record.
std::optional<SlotRecord> ReadSlotRecord(const QString &path);

// The record of a launch of `next` before its recorder `program` starts in boot `bootId`: the end
// is the start plus the duration text's minutes; a reservation's file and line are taken from the
// table.
SlotRecord MakeSlotRecord(const NextStart &next, const QString &program, const ReservationTable &reservations,
    const QString &bootId);
// The same record completed with the recorder that runs.
SlotRecord CompletedSlotRecord(SlotRecord record, const Process &process, quint64 processStart);

// When the program quits leaving recorders running: marks the record of every busy slot with the
// moment `quitAt`. A record that cannot be read or written is left as it is.
void MarkSlotRecordsQuit(const SlotTable &slotTable, TDateTime quitAt);

// When the end of the recorder of busy slot `slot` is seen: marks its record with the moment
// `endedAt`. A record that cannot be read or written is left as it is.
void MarkSlotRecordEnded(const SlotTable &slotTable, int slot, TDateTime endedAt);

// The running processes that run `program`: its executable, or a program (a script's interpreter,
// Wine) started with it as an argument, also in Wine's form "Z:\path\to\program". Pids ascending.
std::vector<pid_t> ProcessesRunning(const QString &program);

// A slot's record whose recorder was found gone.
struct GoneRecorder {
    int slot = 0;
    SlotRecord record;
};

// At start-up, after the slot table was reset: takes back, as busy, every slot among 1..20 (also
// above Process_max: its recorder holds the slot until it ends, and no launch uses it) whose
// record names a recorder that still runs (same pid and start time) or, for
// a record still "launching", whose recorder is found among the running processes (that record is
// then completed with its pid). Its block's running flag is set; for a reservation, the record of
// the table with the same start that is not running yet, the record's own file and line if there
// is one, else one of its file, else the first, of the recording's length, is marked running and its number
// kept in the slot. Records whose recorder is gone are removed, as are those of another boot than the one
// `bootIdFile` names (a record without a boot, or a boot that cannot be read, is judged by pid and start time
// alone); those of another boot are added to `earlierBoot`, when given, and the readable ones of this boot
// whose recorder is gone to `goneThisBoot`, when given, lowest slot first. A record taken
// back loses the mark of the run that quit (MarkSlotRecordsQuit): this run holds the recorder now.
// Returns the slots taken back, lowest first.
std::vector<int> AdoptRunningRecorders(const QString &programFolder, RecorderContext &ctx,
    const QString &bootIdFile = kernelBootIdFile(), std::vector<SlotRecord> *earlierBoot = nullptr,
    std::vector<GoneRecorder> *goneThisBoot = nullptr);
