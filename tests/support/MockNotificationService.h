#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

// A desktop notification service in the test's own process, on a connection of its own to a
// private bus: it keeps every Notify call and can send the signals a real service sends.
class MockNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0; // the id answered
    };

    explicit MockNotificationService(const QDBusConnection &bus)
        : m_bus(bus)
    {
    }

    bool start()
    {
        // The object is registered before the name, so a client that sees the service appear finds
        // the object there; if the first fails, the name is not requested.
        return m_bus.registerObject(
                   QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots)
            && m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    // The service leaves the bus, as a desktop shell that ends or restarts.
    void stop()
    {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    const std::vector<Call> &calls() const { return m_calls; }
    std::vector<uint> closed;

    void emitSignal(const QString &name, const QVariantList &arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), name);
        signal.setArguments(arguments);
        m_bus.send(signal);
    }
    void invokeAction(uint id, const QString &action)
    {
        emitSignal(QStringLiteral("ActionInvoked"), {id, action});
    }
    // The 2u is unsigned so that it travels as a D-Bus uint32, like the id. The closed list stays
    // as it is: it holds only ids passed to CloseNotification.
    void closeByUser(uint id) { emitSignal(QStringLiteral("NotificationClosed"), {id, 2u}); }

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        // A replacement keeps its id and uses up no new one: calls with replacesId 0, 1, 0 are
        // answered 1, 1, 2 and leave three entries in m_calls.
        const uint id = replacesId != 0 ? replacesId : m_nextId++;
        m_calls.push_back({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
        return id;
    }
    void CloseNotification(uint id) { closed.push_back(id); }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }

private:
    QDBusConnection m_bus;
    std::vector<Call> m_calls;
    uint m_nextId = 1;
};
