/*
 * Asks the StatusNotifierWatcher on the bus whether a tray host is registered; a missing bus,
 * watcher or usable reply counts as no.
 */
#include "platform/StatusNotifierTray.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

bool StatusNotifierTrayInUse(const QDBusConnection &sessionBus)
{
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    if (!sessionBus.isConnected() || !sessionBus.interface()
        || !sessionBus.interface()->isServiceRegistered(watcher).value())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // Blocks the caller for up to 5000 ms; a timeout comes back as an error message, not a reply.
    const QDBusMessage reply = sessionBus.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Properties.Get wraps the value in a D-Bus variant, which has to be unpacked before toBool().
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool StatusNotifierTrayInUse()
{
    return StatusNotifierTrayInUse(QDBusConnection::sessionBus());
}
