#pragma once

#include <QDBusConnection>
#include <QObject>

// Tells when the computer comes back from a suspend, from logind's PrepareForSleep(false).
class ResumeWatcher : public QObject {
    Q_OBJECT

public:
    explicit ResumeWatcher(const QDBusConnection &bus, QObject *parent = nullptr);

    // Whether the bus took the subscription.
    bool isWatching() const { return m_watching; }

signals:
    void suspending();
    void resumed();

private slots:
    void prepareForSleep(bool start);

private:
    bool m_watching = false;
};
