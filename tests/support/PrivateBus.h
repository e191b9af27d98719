#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <csignal>
#include <functional>
#include <memory>
#include <string>

// A session bus of the test's own, with as many connections to it as the test wants (one per
// party: the program's side and a stand-in service). When dbus-daemon is missing, skipReason()
// says so.
class PrivateBus {
public:
    PrivateBus()
    {
        if (!QFileInfo(QStringLiteral("/usr/bin/dbus-daemon")).isExecutable()) {
            m_skip = "dbus-daemon missing";
            return;
        }
        QProcess daemon;
        daemon.start(QStringLiteral("/usr/bin/dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--fork"), QStringLiteral("--print-address=1"),
                QStringLiteral("--print-pid=1"), QStringLiteral("--nopidfile")});
        if (!daemon.waitForFinished(20000) || daemon.exitCode() != 0) {
            m_skip = "dbus-daemon did not start";
            return;
        }
        const QList<QByteArray> lines = daemon.readAllStandardOutput().trimmed().split('\n');
        if (lines.size() < 2) {
            m_skip = "dbus-daemon printed no address";
            return;
        }
        m_address = QString::fromLatin1(lines[0].trimmed());
        m_daemonPid = lines[1].trimmed().toInt();
    }

    ~PrivateBus()
    {
        for (const QString &name : m_names)
            QDBusConnection::disconnectFromBus(name);
        if (m_daemonPid > 0)
            ::kill(m_daemonPid, SIGTERM);
    }

    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    const std::string &skipReason() const { return m_skip; }
    const QString &address() const { return m_address; }

    // A new connection to the bus, closed with the bus.
    QDBusConnection connect()
    {
        const QString name = QStringLiteral("private-bus-") + QUuid::createUuid().toString(QUuid::Id128);
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

    // Runs the event loop until the condition holds or the bound passes.
    static bool waitFor(const std::function<bool()> &condition, int boundMs = 20000)
    {
        QDeadlineTimer deadline(boundMs);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

private:
    std::string m_skip;
    QString m_address;
    pid_t m_daemonPid = 0;
    QStringList m_names;
};
