#pragma once

#include "platform/PowerOff.h"
#include "recorder/SlotTable.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// The delay between the end of a recording that asked for a power-off and the power-off itself,
// kept by the event loop instead of a sleep. When the delay has passed and a slot is busy again
// (a start was launched meanwhile), the power-off is owed again (powerOffPending) and carried out
// by the poll that frees the last busy slot: the computer is never powered off under a recording,
// and one request leads to one call. While the hold names a coming start, the power-off waits as
// well, owed in the same way, so that it never takes a coming recording with it.
class PowerOffTimer : public QObject {
    Q_OBJECT

public:
    PowerOffTimer(SlotTable &slotTable, PowerControl &power, QObject *parent = nullptr);

    void setPowerControl(PowerControl &power) { m_power = &power; }
    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    std::chrono::milliseconds delay() const { return m_delay; }

    // What a due power-off waits for: the coming start it must not cut off, or empty.
    void setHold(std::function<QString()> hold) { m_hold = std::move(hold); }

    // Starts the delay; a request while one is already counting down adds nothing.
    void request();
    bool isCountingDown() const { return m_timer.isActive(); }
    // Counting down, or owed until the recordings still running have ended.
    bool isPending() const { return m_timer.isActive() || m_slots.powerOffPending(); }
    // The user called this power-off off: nothing is counted or owed any more. A recording that
    // asks for a power-off later asks anew.
    void cancel();

signals:
    void powerOffAsked();
    // A due power-off waits for the start named (said once per start).
    void powerOffWaiting(const QString &forStart);
    void powerOffCalled();
    void powerOffCancelled();
    // The power-off was refused or failed; `message` says why, for the window's error box.
    void powerOffFailed(const QString &message);

private:
    void fire();
    bool held();

    SlotTable &m_slots;
    PowerControl *m_power;
    std::chrono::milliseconds m_delay{20000};
    QTimer m_timer;
    std::function<QString()> m_hold;
    QString m_waitingFor;
};
