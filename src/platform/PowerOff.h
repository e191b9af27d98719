#pragma once

#include <QDBusConnection>
#include <QString>

// Asks systemd-logind to power the computer off (org.freedesktop.login1.Manager.PowerOff with
// interactive false); logind and polkit decide whether we may. A refused or failed request writes
// the line "PowerOff" on standard output, puts the reason into *error when given, and the program
// carries on. Returns whether logind accepted the request.
bool PowerOffComputer(QString *error = nullptr);
// The same request on a given bus connection.
bool PowerOffComputer(const QDBusConnection &bus, QString *error = nullptr);

// The seam through which recorder control shuts the computer down, so that tests can watch.
class PowerControl {
public:
    virtual ~PowerControl() = default;
    // Returns false, with the reason in `error`, when the computer will not be powered off.
    virtual bool powerOff(QString &error) = 0;
};

// PowerOffComputer on the system bus.
class LogindPowerControl final : public PowerControl {
public:
    bool powerOff(QString &error) override { return PowerOffComputer(&error); }
};
