/*
 * Starts a dbus-daemon and a dbusmock process in the constructor and has the tests talk to them
 * over one named Qt connection. Each setup step that fails leaves a reason in m_skip and ends the
 * setup, so a test looks at skipReason() first and uses the bus only when it is empty. After that,
 * inhibitors() reads the mock's state, while emitPrepareForSleep() and setMethod() steer it
 * through dbusmock's own control interface. waitFor() keeps Qt events flowing while a test waits
 * for the effect.
 */
#pragma once

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <csignal>
#include <functional>
#include <string>

// A private bus with python3-dbusmock's logind on it, standing in for the system bus; the real
// system bus is never touched. When the tools are missing, skipReason() says so.
class MockLogind {
public:
    MockLogind()
    {
        if (!QFileInfo(QStringLiteral("/usr/bin/dbus-daemon")).isExecutable()
            || !QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable()) {
            m_skip = "dbus-daemon or /usr/bin/python3 missing";
            return;
        }
        QProcess daemon;
        // With --fork the started process exits while the bus lives on in the background, so
        // waiting for its end is how the start is awaited. The pid it prints is that of the
        // background daemon.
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
        // Qt keeps connections by name for the whole process; a fresh name keeps a second mock
        // from being handed the connection of an earlier one.
        m_name = QStringLiteral("mock-logind-") + QUuid::createUuid().toString(QUuid::Id128);
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, m_name));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the child's environment is changed, so the mock takes the private bus for the
        // system bus while the test process keeps its own settings.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
        m_mock.setProcessEnvironment(env);
        m_mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_mock.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                QStringLiteral("logind")});
        // The process state is tested first, so the bus is not asked while python is down. A mock
        // that exits early is noticed only when the 20 s bound runs out.
        const bool up = waitFor([this] {
            return m_mock.state() != QProcess::NotRunning && m_bus->isConnected()
                && m_bus->interface()->isServiceRegistered(service()).value();
        });
        if (!up)
            m_skip = "python3-dbusmock's logind template did not come up";
    }

    ~MockLogind()
    {
        if (m_mock.state() != QProcess::NotRunning) {
            m_mock.terminate();
            if (!m_mock.waitForFinished(10000))
                m_mock.kill();
        }
        // The own handle goes before the connection is closed by name, and the daemon is stopped
        // last, when its clients are done.
        m_bus.reset();
        if (!m_name.isEmpty())
            QDBusConnection::disconnectFromBus(m_name);
        // The daemon is no QProcess child, so it must be signalled by pid. The test for 0 matters:
        // kill() with pid 0 would signal the test's whole process group.
        if (m_daemonPid > 0)
            ::kill(m_daemonPid, SIGTERM);
    }

    MockLogind(const MockLogind &) = delete;
    MockLogind &operator=(const MockLogind &) = delete;

    const std::string &skipReason() const { return m_skip; }
    const QString &address() const { return m_address; }
    // Needs an empty skipReason(): m_bus is null when the constructor gave up before connecting.
    QDBusConnection bus() const { return *m_bus; }

    static QString service() { return QStringLiteral("org.freedesktop.login1"); }
    static QString path() { return QStringLiteral("/org/freedesktop/login1"); }

    // The locks logind holds, each as "what|who|why|mode".
    QStringList inhibitors() const
    {
        const QDBusMessage reply = m_bus->call(QDBusMessage::createMethodCall(service(), path(),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors")));
        QStringList out;
        // A failure comes back as a single entry with the error text, so it cannot pass for an
        // empty list of locks.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {QStringLiteral("ListInhibitors failed: ") + reply.errorMessage()};
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            // The fields must be read in the order of the reply's structure, uid and pid included,
            // though these two are dropped. A lock of "sleep", "app", "job", "delay" becomes
            // "sleep|app|job|delay".
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            out << (QStringList{what, who, why, mode}.join(QLatin1Char('|')));
        }
        list.endArray();
        return out;
    }

    // logind's PrepareForSleep signal, as it is sent before a suspend (true) and after (false).
    bool emitPrepareForSleep(bool start) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service(), path(), QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
        call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep")
             << QStringLiteral("b") << QVariantList{QVariant(start)};
        // True means the mock accepted the request; a listener may still have to run its event
        // loop to see the signal.
        return m_bus->call(call).type() == QDBusMessage::ReplyMessage;
    }

    // Replaces a method of logind with the given Python code.
    bool setMethod(const QString &name, const QString &inSignature, const QString &outSignature,
        const QString &code) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service(), path(), QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"));
        call << QStringLiteral("org.freedesktop.login1.Manager") << name << inSignature << outSignature
             << code;
        return m_bus->call(call).type() == QDBusMessage::ReplyMessage;
    }

    // Runs the event loop until the condition holds or the bound passes.
    static bool waitFor(const std::function<bool()> &condition, int boundMs = 20000)
    {
        QDeadlineTimer deadline(boundMs);
        // The condition is looked at before the deadline, so one that already holds succeeds even
        // with a bound of 0.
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
    QString m_name;
    pid_t m_daemonPid = 0;
    // Held by pointer because QDBusConnection has no default constructor.
    std::unique_ptr<QDBusConnection> m_bus;
    QProcess m_mock;
};
