#include "recorder/SlotTable.h"

#include <algorithm>

int SlotTable::usableSlots(qint32 processMax)
{
    return std::clamp<qint32>(processMax, 0, SLOT_COUNT);
}

QString SlotTable::slotName(int number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

QString SlotTable::slotFolder(const QString &programFolder, int number)
{
    return programFolder + QLatin1Char('/') + slotName(number);
}

// The 0 for "none" must be tested before use, since slot() does not check its number.
int SlotTable::firstFreeSlot(qint32 processMax) const
{
    const int usable = usableSlots(processMax);
    for (int n = 1; n <= usable; ++n)
        if (!slot(n).isBusy())
            return n;
    return 0;
}

std::vector<int> SlotTable::launchOrder(qint32 processMax, const StartKey &start) const
{
    std::vector<int> order;
    std::vector<int> failedHere;
    const int usable = usableSlots(processMax);
    for (int n = 1; n <= usable; ++n) {
        if (slot(n).isBusy())
            continue;
        (slot(n).endedEarlyFor == start ? failedHere : order).push_back(n);
    }
    order.insert(order.end(), failedHere.begin(), failedHere.end());
    return order;
}

void SlotTable::fill(int number, const NextStart &next, Process process)
{
    RecorderSlot &s = slot(number);
    if (!s.isBusy())
        ++m_busyCount;
    s.source = next.source;
    s.recordNumber = next.isReservation() ? next.recordNumber : 0;
    s.powerOff = next.powerOff;
    s.start = next.start;
    s.fileNumber = next.fileNumber;
    s.line = next.line;
    s.endSeenAt.reset();
    s.endedBeforeStart = false;
    s.endedEarlyFor.reset();
    s.process = std::move(process);
    m_watcher.watch(number, s.process.pidfd());
}

void SlotTable::release(int number)
{
    RecorderSlot &s = slot(number);
    m_watcher.unwatch(number);
    s.process.close();
    s.recordFile.clear();
    s.starterStatusFile.clear();
    s.endSeenAt.reset();
    // Needs the old source, so it comes before the clearing; a slot already free leaves the count
    // alone.
    if (s.isBusy())
        --m_busyCount;
    s.source = 0;
    s.recordNumber = 0;
}

void SlotTable::reset()
{
    for (int n = 1; n <= SLOT_COUNT; ++n) {
        release(n);
        slot(n).powerOff = 0;
    }
    m_busyCount = 0;
    m_powerOffPending = false;
    m_standby.drop();
}

void SetRunningFlag(
    int source, int recordNumber, bool running, BlockRunning &blockRunning, ReservationTable &reservations)
{
    if (source >= SOURCE_RESERVATION) {
        if (recordNumber >= 1 && recordNumber <= reservations.count())
            reservations.setRunning(recordNumber, running);
    } else if (source >= 1 && source <= BLOCK_COUNT) {
        // Block 3 is element 2.
        blockRunning[static_cast<size_t>(source - 1)] = running;
    }
}
