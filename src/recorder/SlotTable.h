#pragma once

#include "platform/Process.h"
#include "recorder/SlotWatcher.h"
#include "recorder/Standby.h"
#include "schedule/ReservationTable.h"
#include "schedule/Schedule.h"
#include "schedule/Scheduler.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

// One recorder environment, a numbered folder beside the program with its own recorder copy.
// Linux has no separate thread handle: the process handle alone tells when the recording ends.
struct RecorderSlot {
    int source = 0; // 0 free; 1..5 a block, SOURCE_RESERVATION a reservation record
    int recordNumber = 0; // the record's number when source is SOURCE_RESERVATION, else 0
    qint32 powerOff = 0; // above 0: power the computer off when the recording ends
    Process process;
    QString recordFile; // what this run left in the slot folder about the recorder, if anything
    TDateTime start = 0; // the start of the recording it was launched for
    int fileNumber = 0; // of a reservation: its file and line
    int line = 0;
    std::optional<TDateTime> endSeenAt; // when the event loop saw the recorder end
    // Set by the poll that collects it: the recorder ended before its recording's start.
    bool endedBeforeStart = false;
    // Where the Windows starter says whether it could start the recorder; empty without one.
    QString starterStatusFile;
    // Kept after the slot is freed: the start whose recorder ended here before that start. Its
    // launch once more goes to another free slot first, since this copy may be what failed.
    std::optional<StartKey> endedEarlyFor;

    bool isBusy() const { return source != 0; }
};

// The running flags of the five blocks, block 1 first; the program keeps them for its whole run.
using BlockRunning = std::array<bool, BLOCK_COUNT>;

// The twenty recorder slots, numbered 1..20.
class SlotTable {
public:
    static constexpr int SLOT_COUNT = 20;

    RecorderSlot &slot(int number) { return m_slots[static_cast<size_t>(number - 1)]; }
    const RecorderSlot &slot(int number) const { return m_slots[static_cast<size_t>(number - 1)]; }

    int busyCount() const { return m_busyCount; }

    // A power-off asked for by a finished recording while other slots still recorded; carried out
    // by the poll that leaves no slot busy (see PollRecorderSlots).
    bool powerOffPending() const { return m_powerOffPending; }
    void setPowerOffPending(bool pending) { m_powerOffPending = pending; }

    // Whether the tick should poll: a busy slot, or a power-off still owed.
    bool needsPoll() const { return m_busyCount > 0 || m_powerOffPending; }

    // Lowest free slot among 1..usableSlots(processMax), or 0 when none is free.
    int firstFreeSlot(qint32 processMax) const;
    // The free slots among 1..usableSlots(processMax) in the order a launch of `start` tries
    // them: lowest first, but a slot whose recorder ended there before this same start last.
    std::vector<int> launchOrder(qint32 processMax, const StartKey &start) const;

    // Marks the slot busy with what runs there and watches its process; busyCount + 1.
    void fill(int number, const NextStart &next, Process process);
    // Stops watching, closes the slot's process handle and frees it; busyCount - 1. powerOff is
    // left for the next launch into the slot to overwrite.
    void release(int number);

    // Sees the end of every busy slot's recorder in the event loop.
    SlotWatcher &watcher() { return m_watcher; }
    const SlotWatcher &watcher() const { return m_watcher; }

    // The starter kept ready for the coming launch of a Windows recorder; it holds no slot.
    StandbyStarter &standby() { return m_standby; }
    const StandbyStarter &standby() const { return m_standby; }

    // All slots free and nothing pending, as at program start, no standby. Process handles are closed, the
    // recorders themselves go on.
    void reset();

    // The slots Process_max allows, never above 20 nor below 0.
    static int usableSlots(qint32 processMax);
    // "01" .. "20".
    static QString slotName(int number);
    // programFolder + "/" + slotName(number).
    static QString slotFolder(const QString &programFolder, int number);

private:
    std::array<RecorderSlot, SLOT_COUNT> m_slots;
    int m_busyCount = 0;
    bool m_powerOffPending = false;
    SlotWatcher m_watcher;
    StandbyStarter m_standby;
};

// Sets or clears the running flag of what a slot runs: block `source`, or record `recordNumber`.
// Numbers outside the blocks or the table are ignored.
void SetRunningFlag(
    int source, int recordNumber, bool running, BlockRunning &blockRunning, ReservationTable &reservations);
