#include "platform/PowerOff.h"

#include <QDBusMessage>

#include <cstdio>

bool PowerOffComputer(const QDBusConnection &bus)
{
    bool ok = false;
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PowerOff"));
        call << false; // interactive: no password prompt, we run unattended
        const QDBusMessage reply = bus.call(call, QDBus::Block);
        ok = reply.type() == QDBusMessage::ReplyMessage;
    }
    if (!ok) {
        std::fputs("PowerOff\n", stdout);
        std::fflush(stdout);
    }
    return ok;
}

bool PowerOffComputer()
{
    return PowerOffComputer(QDBusConnection::systemBus());
}
