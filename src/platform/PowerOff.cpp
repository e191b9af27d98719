/*
 * Sends logind one blocking D-Bus call and folds a missing connection, an error reply and a
 * timeout into a single failure path.
 */
#include "platform/PowerOff.h"

#include <QDBusMessage>

#include <cstdio>

bool PowerOffComputer(const QDBusConnection &bus, QString *error)
{
    bool ok = false;
    QString reason;
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PowerOff"));
        call << false; // interactive: no password prompt, we run unattended
        // Holds the calling thread until logind answers or the call times out; a timeout also
        // comes back as an error message, so the type check below covers it.
        const QDBusMessage reply = bus.call(call, QDBus::Block);
        ok = reply.type() == QDBusMessage::ReplyMessage;
        if (!ok)
            reason = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    } else {
        reason = bus.lastError().message();
    }
    if (!ok) {
        std::fputs("PowerOff\n", stdout);
        // Standard output to a pipe or file is buffered, so without the flush the line could reach
        // its reader late.
        std::fflush(stdout);
        if (error)
            *error = QStringLiteral("電源を切れませんでした（%1）")
                         .arg(reason.isEmpty() ? QStringLiteral("システムバスに接続できません") : reason);
    }
    return ok;
}

bool PowerOffComputer(QString *error)
{
    return PowerOffComputer(QDBusConnection::systemBus(), error);
}
