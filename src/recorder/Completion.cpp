#include "recorder/Completion.h"

#include <QFile>

std::vector<int> PollRecorderSlots(
    RecorderContext &ctx, PowerOffTimer &powerOff, std::optional<TDateTime> collectedAt)
{
    std::vector<int> collected;
    // Every slot, not only those a launch may use: a recorder taken back at start from a slot
    // above a Process_max lowered since must be collected too, or its slot stays busy for ever.
    for (int n = 1; n <= SlotTable::SLOT_COUNT; ++n) {
        RecorderSlot &slot = ctx.slotTable.slot(n);
        if (!slot.isBusy() || !slot.process.hasEnded())
            continue; // free, or still recording: looked at again next tick
        if (!slot.recordFile.isEmpty())
            QFile::remove(slot.recordFile);
        SetRunningFlag(slot.source, slot.recordNumber, false, ctx.blockRunning, ctx.reservations);
        const std::optional<TDateTime> endedAt = slot.endSeenAt ? slot.endSeenAt : collectedAt;
        slot.endedBeforeStart
            = endedAt && DateTimeUtil::toMilliseconds(*endedAt) < DateTimeUtil::toMilliseconds(slot.start);
        if (slot.endedBeforeStart)
            slot.endedEarlyFor = StartKey::of(slot.source, slot.fileNumber, slot.line, slot.start);
        if (slot.powerOff > 0 && !slot.endedBeforeStart)
            ctx.slotTable.setPowerOffPending(true);
        ctx.host.recorderEnded(n, slot);
        ctx.slotTable.release(n);
        collected.push_back(n);
    }
    if (ctx.slotTable.powerOffPending() && ctx.slotTable.busyCount() == 0) {
        ctx.slotTable.setPowerOffPending(false);
        powerOff.request();
    }
    return collected;
}
