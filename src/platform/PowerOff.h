#pragma once

#include <QDBusConnection>

// Asks systemd-logind to power the computer off (org.freedesktop.login1.Manager.PowerOff with
// interactive false); logind and polkit decide whether we may. A refused or failed request writes
// the line "PowerOff" on standard output and the program carries on. Returns whether logind
// accepted the request.
bool PowerOffComputer();
// The same request on a given bus connection.
bool PowerOffComputer(const QDBusConnection &bus);

// The seam through which recorder control shuts the computer down, so that tests can watch.
class PowerControl {
public:
    virtual ~PowerControl() = default;
    virtual void powerOff() = 0;
};

// PowerOffComputer on the system bus.
class LogindPowerControl final : public PowerControl {
public:
    void powerOff() override { PowerOffComputer(); }
};
