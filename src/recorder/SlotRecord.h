#pragma once

#include "platform/DateTime.h"
#include "recorder/Launch.h"

#include <QString>

#include <optional>
#include <vector>

#include <sys/types.h>

// What a launch leaves in its slot folder about the recorder it started, so that a later run of
// the program finds a recorder still running there instead of launching into its slot again.
struct SlotRecord {
    pid_t pid = 0;
    quint64 processStart = 0; // Process::startTimeOf(pid) at the launch
    int source = 0;
    TDateTime start = 0;
    TDateTime end = 0;
    qint32 powerOff = 0;
};

// The record's file in a slot folder.
QString SlotRecordPath(const QString &slotFolder);

// Writes the record atomically (UTF-8 ini). Throws AppError naming the file when it cannot.
void WriteSlotRecord(const QString &path, const SlotRecord &record);
// Nothing when the file is missing or does not hold a whole record.
std::optional<SlotRecord> ReadSlotRecord(const QString &path);

// The record for a launch of `next` whose recorder runs as `process`: the end is the start plus
// the duration text's minutes.
SlotRecord MakeSlotRecord(const NextStart &next, const Process &process, quint64 processStart);

// At start-up, after the slot table was reset: takes back, as busy, every slot among
// 1..Process_max whose record names a recorder that still runs (same pid and start time). Its
// block's running flag is set; for a reservation, the first record of the table with the same
// start that is not running yet is marked running and its number kept in the slot. Records whose
// recorder is gone are removed. Returns the slots taken back, lowest first.
std::vector<int> AdoptRunningRecorders(const QString &programFolder, qint32 processMax, RecorderContext &ctx);
