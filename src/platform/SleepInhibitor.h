#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// Keeps the computer from sleeping while a recording needs it, with one systemd-logind
// inhibitor lock ("sleep:idle", who "Tempolin", mode "block"). logind holds the lock for as long
// as the descriptor it hands out stays open, so releasing is closing it.
//
// Nothing here waits on the bus: the request goes out asynchronously, and a release asked for
// before the answer came closes the descriptor as soon as it arrives. At most one lock is held
// (and at most one request is under way); while one is held, a new reason keeps it as it is.
class SleepInhibitor : public QObject {
    Q_OBJECT

public:
    enum class State { Released, Requesting, Held };

    // Uses the given bus (the system bus in the program).
    explicit SleepInhibitor(const QDBusConnection &bus, QObject *parent = nullptr);
    ~SleepInhibitor() override;

    // Asks for the lock with the reason `why`, or releases it when `why` is empty.
    void want(const QString &why);

    State state() const { return m_state; }
    bool isHeld() const { return m_state == State::Held; }
    // The reason the lock held (or asked for) carries.
    const QString &why() const { return m_why; }

signals:
    void held(const QString &why);
    void released();
    // The lock could not be taken (no system bus, logind missing or refusing). Said once until
    // a lock is held again, however often the lock is asked for meanwhile.
    void unavailable(const QString &error);

private:
    void request();
    void answered(int fd, const QString &error);
    void fail(const QString &error);
    void closeDescriptor();

    QDBusConnection m_bus;
    State m_state = State::Released;
    bool m_wanted = false;
    bool m_unavailableSaid = false;
    QString m_why;
    int m_fd = -1;
};
