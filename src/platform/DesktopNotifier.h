#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

class QDBusArgument;
class QDBusPendingCallWatcher;

// How pressing a notice is: low ones may pass unseen, critical ones stay until dismissed.
enum class NoticeUrgency : uchar { Low = 0, Normal = 1, Critical = 2 };

// One desktop notice. Notices with the same key are one notice on the desktop: a later one
// replaces the earlier, so that a start never piles up notices.
struct Notice {
    QString key;
    QString summary;
    QString body;
    NoticeUrgency urgency = NoticeUrgency::Normal;
    QList<std::pair<QString, QString>> actions; // (action id, label)
};

// An icon as raw pixels, the notification service's "image-data" hint: the service needs no
// file and no icon theme to show it.
struct NotificationImage {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4; // RGBA, byte order R, G, B, A
    QByteArray data;
};
Q_DECLARE_METATYPE(NotificationImage)
QDBusArgument &operator<<(QDBusArgument &argument, const NotificationImage &image);
const QDBusArgument &operator>>(const QDBusArgument &argument, NotificationImage &image);

// Shows notices through the desktop's notification service (org.freedesktop.Notifications on
// the session bus), app name "Tempolin". Calls are asynchronous: notify() never waits for the
// service. Where no service answers, the notice goes to the fallback (the window's tray message).
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    // On the session bus, connected at the first notice.
    explicit DesktopNotifier(QObject *parent = nullptr);
    DesktopNotifier(const QDBusConnection &bus, QObject *parent = nullptr);
    ~DesktopNotifier() override;

    // The icon: a name in the icon theme and the pixels for services that take them.
    void setIcon(const QString &iconName, const NotificationImage &image);
    using Fallback = std::function<void(const Notice &)>;
    void setFallback(Fallback fallback) { m_fallback = std::move(fallback); }

    void notify(const Notice &notice);
    // Takes the key's notice off the desktop, if it is there.
    void withdraw(const QString &key);
    // Whether the key's notice is on its way to the service or shown by it (as far as its
    // signals told).
    bool isOnDesktop(const QString &key) const
    {
        const KeyState state = m_keys.value(key);
        return state.id != 0 || state.pending;
    }

    // Whether some Notify has not been answered yet, or a notice waits for its key's answer.
    bool hasUnanswered() const
    {
        return std::any_of(
            m_keys.cbegin(), m_keys.cend(), [](const KeyState &state) { return state.pending; });
    }

    static QString service() { return QStringLiteral("org.freedesktop.Notifications"); }
    static QString path() { return QStringLiteral("/org/freedesktop/Notifications"); }
    static QString interface() { return QStringLiteral("org.freedesktop.Notifications"); }

signals:
    // The user chose an action of the key's notice.
    void actionInvoked(const QString &key, const QString &action);

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);
    // The service went, or another took its name (a desktop shell restarted): the notices it
    // showed are gone, and so are their ids.
    void onServiceOwnerChanged();

private:
    struct KeyState {
        uint id = 0; // the service's id of the key's notice on the desktop; 0 none
        bool pending = false; // a Notify has not been answered yet
        std::optional<Notice> queued; // the newest notice asked for meanwhile
        bool withdrawn = false; // withdrawn while pending: closed once its id is known
    };
    QDBusConnection &bus();
    void send(const Notice &notice);
    void answered(const Notice &notice, QDBusPendingCallWatcher *watcher);

    std::optional<QDBusConnection> m_bus;
    bool m_listening = false;
    QString m_iconName;
    std::optional<NotificationImage> m_image;
    Fallback m_fallback;
    QHash<QString, KeyState> m_keys;
    QHash<uint, QString> m_keyOfId;
};
