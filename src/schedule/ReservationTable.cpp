/*
 * Holds the reservation records in the order they were appended, up to a fixed maximum, and
 * derives from them a view sorted by start. Changing the set of records only marks that view
 * stale, and the next numbersByStart call rebuilds it.
 */
#include "schedule/ReservationTable.h"

#include <algorithm>
#include <cstdint>
#include <utility>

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
    m_byStartValid = false;
    return true;
}

void ReservationTable::setRunning(int k, bool running)
{
    // Numbers count from 1, so record 1 sits at index 0; a number outside the table is ignored.
    if (k >= 1 && k <= count())
        m_records[static_cast<size_t>(k - 1)].running = running;
}

void ReservationTable::removeFileNumber(int fileNumber)
{
    std::erase_if(m_records, [fileNumber](const ReservationRecord &r) { return r.fileNumber == fileNumber; });
    m_byStartValid = false;
}

const std::vector<int> &ReservationTable::numbersByStart() const
{
    if (m_byStartValid)
        return m_byStart;
    std::vector<std::pair<std::int64_t, int>> keyed;
    keyed.reserve(m_records.size());
    for (size_t i = 0; i < m_records.size(); ++i)
        keyed.emplace_back(DateTimeUtil::toMilliseconds(m_records[i].start), static_cast<int>(i) + 1);
    // Pairs compare by milliseconds first and then by number, which puts records with equal starts
    // in number order.
    std::sort(keyed.begin(), keyed.end());
    m_byStart.clear();
    m_byStart.reserve(keyed.size());
    m_byStartMs.clear();
    m_byStartMs.reserve(keyed.size());
    for (const auto &[ms, number] : keyed) {
        m_byStart.push_back(number);
        m_byStartMs.push_back(ms);
    }
    m_byStartValid = true;
    return m_byStart;
}
