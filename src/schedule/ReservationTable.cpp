/*
 * Keeps at most MAX_RESERVATIONS reservation records in one vector, with record number k stored at
 * index k - 1.
 */
#include "schedule/ReservationTable.h"

#include <algorithm>

ReservationTable::ReservationTable()
{
    m_records.reserve(MAX_RESERVATIONS);
}

bool ReservationTable::append(ReservationRecord record)
{
    if (isFull())
        return false;
    record.running = false;
    m_records.push_back(std::move(record));
    return true;
}

void ReservationTable::setRunning(int k, bool running)
{
    // A number outside 1..count() is ignored, whereas record() does not check its argument.
    if (k >= 1 && k <= count())
        m_records[static_cast<size_t>(k - 1)].running = running;
}

void ReservationTable::removeFileNumber(int fileNumber)
{
    std::erase_if(m_records, [fileNumber](const ReservationRecord &r) { return r.fileNumber == fileNumber; });
}
