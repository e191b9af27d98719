/*
 * Sends keyed notices to the desktop's notification service over D-Bus, with calls for one key
 * going out one after another. notify() hands a notice to send(), or queues it while the key's
 * earlier call is unanswered; the reply lands in answered(), which stores the id and then carries
 * out the withdrawal or queued notice that came meanwhile. m_keys holds the state of each key and
 * m_keyOfId leads from an id back to its key, so the two must change together when an id is gained
 * or lost.
 */
#include "platform/DesktopNotifier.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>

namespace {

// Long enough for a service started on demand by the bus, short enough that a hung service
// does not hide a notice for long.
constexpr int kCallTimeoutMs = 10000;

} // namespace

// The order of the fields is the wire format of the image hint, signature (iiibiiay); moving one
// changes what the service reads.
QDBusArgument &operator<<(QDBusArgument &argument, const NotificationImage &image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.rowStride << image.hasAlpha << image.bitsPerSample
             << image.channels << image.data;
    argument.endStructure();
    return argument;
}

// Must mirror the writing order. The class only sends images, but qDBusRegisterMetaType needs both
// operators.
const QDBusArgument &operator>>(const QDBusArgument &argument, NotificationImage &image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample
        >> image.channels >> image.data;
    argument.endStructure();
    return argument;
}

DesktopNotifier::DesktopNotifier(QObject *parent)
    : QObject(parent)
{
}

// With m_bus already set, bus() does not open the session bus and only adds the signal
// subscriptions.
DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::setIcon(const QString &iconName, const NotificationImage &image)
{
    m_iconName = iconName;
    // An image without size or pixels clears the earlier one, and send() then leaves the hint out.
    if (image.width > 0 && image.height > 0 && !image.data.isEmpty())
        m_image = image;
    else
        m_image.reset();
}

QDBusConnection &DesktopNotifier::bus()
{
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    // m_listening is set only on a live connection, so a call made while disconnected leaves the
    // subscribing to a later one.
    if (!m_listening && m_bus->isConnected()) {
        m_listening = true;
        // The empty service name accepts the signal from any sender; the slots sort by id.
        m_bus->connect(QString(), path(), interface(), QStringLiteral("ActionInvoked"), this,
            SLOT(onActionInvoked(uint, QString)));
        m_bus->connect(QString(), path(), interface(), QStringLiteral("NotificationClosed"), this,
            SLOT(onNotificationClosed(uint, uint)));
        auto *watcher
            = new QDBusServiceWatcher(service(), *m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &DesktopNotifier::onServiceOwnerChanged);
    }
    return *m_bus;
}

void DesktopNotifier::notify(const Notice &notice)
{
    if (!bus().isConnected()) {
        if (m_fallback)
            m_fallback(notice);
        return;
    }
    KeyState &state = m_keys[notice.key];
    if (state.pending) {
        // Its id is not known yet; the newest notice follows once it is, replacing it.
        state.queued = notice;
        // The latest request wins: after notify, withdraw, notify, the last notice is shown and
        // not closed.
        state.withdrawn = false;
        return;
    }
    send(notice);
}

void DesktopNotifier::send(const Notice &notice)
{
    KeyState &state = m_keys[notice.key];
    state.pending = true;
    QStringList actions;
    // The service expects one flat list of id and label in turn, so two actions give four strings.
    for (const auto &[id, label] : notice.actions)
        actions << id << label;
    QVariantMap hints;
    // The urgency hint has to travel as a D-Bus byte, hence uchar and not int.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notice.urgency)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tempolin"));
    if (m_image) {
        // The type must be registered before an image is marshalled; the static does it once per
        // process.
        static const bool registered = [] {
            qDBusRegisterMetaType<NotificationImage>();
            return true;
        }();
        (void)registered;
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(*m_image));
    }
    // A critical notice stays until the user dismisses it; others go as the desktop decides.
    const int expireTimeout = notice.urgency == NoticeUrgency::Critical ? 0 : -1;
    QDBusMessage call
        = QDBusMessage::createMethodCall(service(), path(), interface(), QStringLiteral("Notify"));
    // An id of 0 asks for a new notice, any other for the replacement of the one shown under it.
    call << QStringLiteral("Tempolin") << state.id << m_iconName << notice.summary << notice.body << actions
         << hints << expireTimeout;
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, kCallTimeoutMs), this);
    // The lambda keeps its own copy of the notice, since the caller's may be gone when the answer
    // comes.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, notice](QDBusPendingCallWatcher *w) { answered(notice, w); });
}

void DesktopNotifier::answered(const Notice &notice, QDBusPendingCallWatcher *watcher)
{
    // Deleted later because the watcher is still emitting the signal that led here.
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    KeyState &state = m_keys[notice.key];
    state.pending = false;
    if (reply.isError()) {
        if (m_fallback)
            m_fallback(notice);
    } else {
        const uint id = reply.value();
        // The service may answer with another id than the one to be replaced. If 7 was asked for
        // and 9 came back, 7 is forgotten, so a late signal for it no longer reaches this key.
        if (state.id != 0 && state.id != id)
            m_keyOfId.remove(state.id);
        state.id = id;
        m_keyOfId.insert(id, notice.key);
    }
    // pending is already false here, otherwise withdraw() would only set the flag again. withdrawn
    // and queued are not set together, as notify() and withdraw() each clear the other's mark.
    if (state.withdrawn) {
        state.withdrawn = false;
        withdraw(notice.key);
        return;
    }
    if (state.queued) {
        const Notice next = *state.queued;
        state.queued.reset();
        send(next);
    }
}

void DesktopNotifier::withdraw(const QString &key)
{
    const auto it = m_keys.find(key);
    if (it == m_keys.end())
        return;
    it->queued.reset();
    if (it->pending) {
        it->withdrawn = true;
        return;
    }
    if (it->id == 0 || !bus().isConnected())
        return;
    QDBusMessage call
        = QDBusMessage::createMethodCall(service(), path(), interface(), QStringLiteral("CloseNotification"));
    call << it->id;
    bus().asyncCall(call, kCallTimeoutMs);
    // Forgotten at once, without waiting for the closing signal, which then finds no key and
    // changes nothing.
    m_keyOfId.remove(it->id);
    it->id = 0;
}

void DesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    // Other programs' notices share the signal.
    const auto it = m_keyOfId.constFind(id);
    if (it != m_keyOfId.constEnd())
        emit actionInvoked(*it, action);
}

void DesktopNotifier::onNotificationClosed(uint id, uint reason)
{
    (void)reason;
    const auto it = m_keyOfId.find(id);
    if (it == m_keyOfId.end())
        return;
    // A notice that is gone cannot be replaced: the key's next notice is a new one.
    const auto state = m_keys.find(*it);
    // The key may have moved on to a newer id, which an old notice's closing must not clear.
    if (state != m_keys.end() && state->id == id)
        state->id = 0;
    m_keyOfId.erase(it);
}

void DesktopNotifier::onServiceOwnerChanged()
{
    // Without this, a key's next notice with the same text would be taken for one still shown,
    // and a new one would name an id the new service never gave.
    for (KeyState &state : m_keys)
        state.id = 0;
    // Only ids are dropped. pending and queued stay, because a call still open ends in answered()
    // all the same.
    m_keyOfId.clear();
}
