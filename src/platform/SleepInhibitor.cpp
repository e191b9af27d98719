/*
 * Takes a logind inhibitor lock through an asynchronous D-Bus call and gives it up by closing the
 * descriptor. want() records the wish and starts a request only from Released; the request ends in
 * answered() or fail(), which lead to Held or back to Released. The wish can change while the
 * request is out, so answered() checks m_wanted before it keeps the descriptor.
 */
#include "platform/SleepInhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

SleepInhibitor::SleepInhibitor(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
}

SleepInhibitor::~SleepInhibitor()
{
    closeDescriptor();
}

void SleepInhibitor::want(const QString &why)
{
    m_wanted = !why.isEmpty();
    if (m_wanted) {
        if (m_state == State::Released) {
            // Set only here, so why() matches the request sent: want("a"), want(""), want("b")
            // before the answer ends in Held with "a".
            m_why = why;
            request();
        }
        return;
    }
    if (m_state == State::Held) {
        closeDescriptor();
        m_state = State::Released;
        emit released();
    }
    // A request under way is closed when its answer comes.
}

void SleepInhibitor::request()
{
    if (!m_bus.isConnected()) {
        fail(QStringLiteral("no system bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Tempolin") << m_why << QStringLiteral("block");
    m_state = State::Requesting;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            answered(-1, reply.error().name() + QStringLiteral(": ") + reply.error().message());
            return;
        }
        // The copy made below is numbered 3 or higher, clear of the standard streams, and closes
        // on exec, so a started program cannot keep the lock alive.
        const QDBusUnixFileDescriptor descriptor = reply.value();
        // A copy of our own: the reply's descriptor closes with the reply.
        const int fd = descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
        answered(fd, fd < 0 ? QStringLiteral("logind returned no descriptor") : QString());
    });
}

void SleepInhibitor::answered(int fd, const QString &error)
{
    if (fd < 0) {
        fail(error);
        return;
    }
    // Released while the request was out; held() was never emitted, so released() is not either.
    if (!m_wanted) {
        ::close(fd);
        m_state = State::Released;
        return;
    }
    m_fd = fd;
    m_state = State::Held;
    m_unavailableSaid = false;
    emit held(m_why);
}

void SleepInhibitor::fail(const QString &error)
{
    // Back to Released even when the error is not reported again, so the next want() tries anew.
    m_state = State::Released;
    if (m_unavailableSaid)
        return;
    m_unavailableSaid = true;
    emit unavailable(error);
}

void SleepInhibitor::closeDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
