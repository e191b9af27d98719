#pragma once

#include "platform/DateTime.h"

#include <QString>

#include <vector>

// One one-off reservation read from a reservation file.
struct ReservationRecord {
    TDateTime start = 0;
    qint32 duration = 0; // minutes
    QString folder;
    QString prefix;
    qint32 powerOff = 0; // above 0: shut the computer down after the recording
    int fileNumber = 0; // 1..3, the reservation file it came from
    bool running = false;
    int line = 0; // its line in that file, counted from 1
};

// The reservations of the coming days, numbered from 1. Records are only appended while
// a recording may refer to them by number; removing is allowed only while none runs.
class ReservationTable {
public:
    static constexpr int MAX_RESERVATIONS = 2000;

    ReservationTable();

    int count() const { return static_cast<int>(m_records.size()); }
    bool isFull() const { return count() >= MAX_RESERVATIONS; }

    void clear()
    {
        m_records.clear();
        m_byStartValid = false;
    }
    // Stores the record as number count() + 1; false (nothing stored) when the table is full.
    bool append(ReservationRecord record);

    // Record k, 1 <= k <= count().
    const ReservationRecord &record(int k) const { return m_records[static_cast<size_t>(k - 1)]; }
    void setRunning(int k, bool running);

    // Drops every record of one reservation file, keeping the others in their order.
    // Record numbers change, so callers do this only while no recording runs.
    void removeFileNumber(int fileNumber);

    // Record numbers ordered by start to the millisecond, equal starts by number, so that a tick
    // finds the starts near it without looking at every record. Made when first asked for after
    // the records changed; running flags do not change it.
    const std::vector<int> &numbersByStart() const;
    // Their starts in milliseconds, at the same places: searched without going to the records.
    const std::vector<std::int64_t> &startsMsByStart() const
    {
        numbersByStart();
        return m_byStartMs;
    }

private:
    std::vector<ReservationRecord> m_records;
    mutable std::vector<int> m_byStart;
    mutable std::vector<std::int64_t> m_byStartMs;
    mutable bool m_byStartValid = false;
};
