/*
 * Runs a single-shot countdown between a request and the call to the power control. The hold is
 * asked before the count starts and again when it ends; a hold at either point, or a busy slot at
 * the end, turns the request into the slot table's pending flag.
 */
#include "recorder/PowerOffTimer.h"

PowerOffTimer::PowerOffTimer(SlotTable &slotTable, PowerControl &power, QObject *parent)
    : QObject(parent)
    , m_slots(slotTable)
    , m_power(&power)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PowerOffTimer::fire);
}

void PowerOffTimer::request()
{
    if (m_timer.isActive() || held())
        return;
    m_timer.start(m_delay);
    emit powerOffAsked();
}

void PowerOffTimer::fire()
{
    if (m_slots.busyCount() > 0) {
        m_slots.setPowerOffPending(true);
        return;
    }
    if (held())
        return;
    emit powerOffCalled();
    QString error;
    if (!m_power->powerOff(error))
        emit powerOffFailed(error);
}

bool PowerOffTimer::held()
{
    const QString forStart = m_hold ? m_hold() : QString();
    if (forStart.isEmpty()) {
        m_waitingFor.clear();
        return false;
    }
    m_slots.setPowerOffPending(true);
    // Repeated requests ask the hold again, so the signal goes out only when the named start
    // differs from the last one.
    if (forStart != m_waitingFor) {
        m_waitingFor = forStart;
        emit powerOffWaiting(forStart);
    }
    return true;
}

void PowerOffTimer::cancel()
{
    if (!isPending())
        return;
    m_timer.stop();
    m_slots.setPowerOffPending(false);
    m_waitingFor.clear();
    emit powerOffCancelled();
}
