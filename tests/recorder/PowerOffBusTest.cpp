// Power-off through a mock logind on a private bus that stands in for the system bus; the real
// system bus is never touched.
#include "RecorderRig.h"

#include "platform/PowerOff.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kLogind = QStringLiteral("org.freedesktop.login1");

// The whole suite shares one bus daemon and one mock logind, whose log file shows which calls
// reached it. The rig's own timer keeps its FakePower; busPowerOff is a second timer over the same
// slot table that goes through D-Bus.
class PowerOffBus : public rig::RecorderRig {
protected:
    static void SetUpTestSuite()
    {
        s_skip.clear();
        if (!QFileInfo(QStringLiteral("/usr/bin/dbus-daemon")).isExecutable()
            || !QFileInfo(kPython).isExecutable()) {
            s_skip = "dbus-daemon or /usr/bin/python3 missing";
            return;
        }
        QProcess daemon;
        // With --fork the started process exits once the daemon runs in the background, so
        // waitForFinished returns while the bus lives on. Descriptor 1 is standard output, read
        // below as the address and then the pid, which teardown needs to end the daemon.
        daemon.start(QStringLiteral("/usr/bin/dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--fork"), QStringLiteral("--print-address=1"),
                QStringLiteral("--print-pid=1"), QStringLiteral("--nopidfile")});
        if (!daemon.waitForFinished(20000) || daemon.exitCode() != 0) {
            s_skip = "dbus-daemon did not start";
            return;
        }
        const QList<QByteArray> lines = daemon.readAllStandardOutput().trimmed().split('\n');
        if (lines.size() < 2) {
            s_skip = "dbus-daemon printed no address";
            return;
        }
        s_daemonPid = lines[1].trimmed().toInt();
        // Before the first use of the system bus in this process, which caches its connection.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", lines[0].trimmed().constData(), 1);

        s_log = new QTemporaryDir;
        s_logPath = s_log->filePath(QStringLiteral("logind.log"));
        s_mock = new QProcess;
        s_mock->setProcessChannelMode(QProcess::ForwardedChannels);
        s_mock->start(kPython,
            {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                QStringLiteral("logind"), QStringLiteral("-l"), s_logPath});
        // A running process is not enough: the tests need the mock to have claimed its name on the
        // bus, which happens some time later.
        const bool up = rig::waitFor([] {
            return s_mock->state() != QProcess::NotRunning
                && QDBusConnection::systemBus().interface()->isServiceRegistered(kLogind).value();
        });
        if (!up)
            s_skip = "python3-dbusmock's logind template did not come up";
    }

    static void TearDownTestSuite()
    {
        if (s_mock) {
            s_mock->terminate();
            if (!s_mock->waitForFinished(10000))
                s_mock->kill();
            delete s_mock;
            s_mock = nullptr;
        }
        // Zero means that no daemon was started; kill with pid 0 would signal our whole process
        // group.
        if (s_daemonPid > 0)
            ::kill(s_daemonPid, SIGTERM);
        s_daemonPid = 0;
        delete s_log;
        s_log = nullptr;
    }

    void SetUp() override
    {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        // Emptied so that each test counts from 0. GTEST_SKIP returns from SetUp before this, when
        // there may be no log path yet.
        QFile::resize(s_logPath, 0);
    }

    // Counts PowerOff lines in the mock's log. A call whose argument is not False adds 1000, so
    // one right and one wrong call give 1001, which no test takes for 0 or 1. A log that can't be
    // opened counts as 0.
    static int powerOffCalls()
    {
        QFile log(s_logPath);
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        int n = 0;
        for (const QByteArray &line : log.readAll().split('\n'))
            if (line.contains(" PowerOff "))
                n += line.endsWith(" False") ? 1 : 1000; // interactive must be false
        return n;
    }

    // Replaces the mock's PowerOff with the given Python code.
    static void setPowerOffCode(const QString &code)
    {
        // The mock outlives the single test, so the new code stays in force until it is replaced;
        // a test that makes PowerOff fail has to undo that at its end.
        QDBusMessage call = QDBusMessage::createMethodCall(kLogind, QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"));
        call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PowerOff")
             << QStringLiteral("b") << QString() << code;
        const QDBusMessage reply = QDBusConnection::systemBus().call(call);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    LogindPowerControl logind;
    PowerOffTimer busPowerOff{slotTable, logind};

    static inline std::string s_skip;
    static inline pid_t s_daemonPid = 0;
    static inline QProcess *s_mock = nullptr;
    static inline QTemporaryDir *s_log = nullptr;
    static inline QString s_logPath;
};

// A recording that does not ask for power-off ends in slot 1, and nothing is sent. Then block 2
// hangs in slot 1 while a recording that does ask ends in slot 2, so its request has to wait until
// slot 1 is freed too.
TEST_F(PowerOffBus, AskedOnlyForPowerOffRecordingsAndOnlyOnceNoOtherSlotIsBusy)
{
    install(5);
    busPowerOff.setDelay(10ms);
    auto poll = [&] { return PollRecorderSlots(ctx, busPowerOff); };

    ASSERT_EQ(launch(record(1, 0)), 1);
    ASSERT_TRUE(rig::waitFor([&] { return slotEnded(1); }));
    EXPECT_EQ(poll(), std::vector<int>{1});
    EXPECT_EQ(powerOffCalls(), 0);

    setMode(1, "hang");
    ASSERT_EQ(launch(block(2)), 1);
    ASSERT_EQ(launch(record(2, 1)), 2);
    ASSERT_TRUE(rig::waitFor([&] { return slotEnded(2); }));
    EXPECT_EQ(poll(), std::vector<int>{2});
    QCoreApplication::processEvents();
    EXPECT_EQ(powerOffCalls(), 0);

    stop(slotTable.slot(1).process);
    EXPECT_EQ(poll(), std::vector<int>{1});
    // The delayed request is made from the event loop, so waitEvents is needed; waitFor only
    // sleeps and would never let the timer fire.
    EXPECT_TRUE(rig::waitEvents([&] { return powerOffCalls() == 1; }));
}

TEST_F(PowerOffBus, RefusedRequestWritesOneLineAndTheSlotIsFreedAsUsual)
{
    install(5);
    EXPECT_TRUE(PowerOffComputer());
    EXPECT_EQ(powerOffCalls(), 1);

    // An exception raised in the mock comes back to the caller as a D-Bus error, and its text is
    // looked for in the failure signal below.
    setPowerOffCode(QStringLiteral(
        "raise dbus.exceptions.DBusException('denied', name='org.freedesktop.DBus.Error.AccessDenied')"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PowerOffComputer());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "PowerOff\n");

    ASSERT_EQ(launch(record(3, 1)), 1);
    ASSERT_TRUE(rig::waitFor([&] { return slotEnded(1); }));
    busPowerOff.setDelay(10ms);
    QStringList failed;
    QObject::connect(
        &busPowerOff, &PowerOffTimer::powerOffFailed, [&](const QString &m) { failed.append(m); });
    // The capture covers the wait as well as the poll, since the delayed request is made while
    // events run. Comparing the whole output shows that the line is written just once.
    testing::internal::CaptureStdout();
    EXPECT_EQ(PollRecorderSlots(ctx, busPowerOff), std::vector<int>{1});
    EXPECT_TRUE(rig::waitEvents([&] { return failed.size() == 1; }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "PowerOff\n");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.at(0).contains(QStringLiteral("denied"))) << failed.at(0).toStdString();
    // A refusal must neither hold the slot nor leave the reservation marked as running.
    EXPECT_EQ(slotTable.busyCount(), 0);
    EXPECT_FALSE(reservations.record(3).running);
    setPowerOffCode(QString());
}

} // namespace
