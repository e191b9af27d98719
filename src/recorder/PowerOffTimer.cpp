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
    if (m_timer.isActive())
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
    emit powerOffCalled();
    QString error;
    if (!m_power->powerOff(error))
        emit powerOffFailed(error);
}

void PowerOffTimer::cancel()
{
    if (!isPending())
        return;
    m_timer.stop();
    m_slots.setPowerOffPending(false);
    emit powerOffCancelled();
}
