/*
 * Subscribes to logind's PrepareForSleep signal on the given bus and passes its flag on as
 * suspending() for true and resumed() for false; without a connected bus it stays silent.
 */
#include "platform/ResumeWatcher.h"

ResumeWatcher::ResumeWatcher(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
{
    QDBusConnection connection(bus);
    if (connection.isConnected())
        m_watching = connection.connect(QStringLiteral("org.freedesktop.login1"),
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

void ResumeWatcher::prepareForSleep(bool start)
{
    if (start)
        emit suspending();
    else
        emit resumed();
}
