#pragma once

#include "platform/PowerOff.h"
#include "platform/ProfileFile.h"
#include "recorder/Completion.h"
#include "recorder/EnvironmentCopy.h"
#include "recorder/Launch.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

#include <sys/wait.h>

#ifndef TUNRA_STANDIN_PATH
#error "TUNRA_STANDIN_PATH names the stand-in recorder (tests/standin)"
#endif

namespace rig {

inline QString standInPath()
{
    return QString::fromLocal8Bit(TUNRA_STANDIN_PATH);
}

// Waits for a condition, at most `limit`; returns whether it came true.
inline bool waitFor(const std::function<bool()> &condition,
    std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Whether our child has ended, without reaping it: the program's own wait must still see it.
inline bool hasEnded(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0
        && info.si_pid == pid;
}

// Waits for a condition while the event loop runs (the slot watcher and the power-off delay live
// there), at most `limit`; returns whether it came true.
inline bool waitEvents(const std::function<bool()> &condition,
    std::chrono::milliseconds limit = std::chrono::milliseconds(20000))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Ends a child we started, by its own pid, and reaps it.
inline void stopProcess(Process &p)
{
    if (p.isValid() && !p.hasExited()) {
        ::kill(p.pid(), SIGKILL);
        p.waitForExit(std::chrono::milliseconds(10000));
    }
}

class FakeHost : public RecorderHost {
public:
    void setStatusText(const QString &text) override { statuses.append(text); }
    void processEvents() override
    {
        ++events;
        if (onEvents)
            onEvents();
    }
    void stopTickTimer() override { ++timerStops; }
    void disableSaveButton() override { ++saveDisabled; }
    void recorderEnded(int, const RecorderSlot &what) override
    {
        if (onEnded)
            onEnded(what);
    }
    void slotPassedOver(int slot, const QString &why) override { passedOver.emplace_back(slot, why); }

    QStringList statuses;
    std::vector<std::pair<int, QString>> passedOver;
    int events = 0;
    int timerStops = 0;
    int saveDisabled = 0;
    std::function<void()> onEvents;
    std::function<void(const RecorderSlot &)> onEnded;
};

class FakePower : public PowerControl {
public:
    explicit FakePower(const SlotTable &table)
        : m_table(table)
    {
    }
    bool powerOff(QString &error) override
    {
        busyAtCall.push_back(m_table.busyCount());
        error = refusal;
        return refusal.isEmpty();
    }
    std::vector<int> busyAtCall;
    QString refusal; // not empty: the power-off is refused with this text

private:
    const SlotTable &m_table;
};

// A program folder with the stand-in recorder installed in a folder of its own, the slot table,
// the running flags and fakes for the window and the power-off.
class RecorderRig : public ::testing::Test {
protected:
    RecorderRig()
    {
        // Short enough to wait for in a test; the program's own 20 s is checked on its own.
        powerOffTimer.setDelay(std::chrono::milliseconds(10));
        const QString exe = dir.filePath(QStringLiteral("install/tunra_standin"));
        dir.write(QStringLiteral("install/tunra.ini"), "[Setting]\nDevice=1\n");
        dir.write(QStringLiteral("install/gogo.dll"), "not really a library");
        QFile::copy(standInPath(), exe);
        QFile::setPermissions(exe, QFile::permissions(standInPath()));
        paths.programFolder = dir.filePath(QStringLiteral("prog"));
        paths.recorderPath = exe;
        recFolder = dir.filePath(QStringLiteral("rec"));
        dir.write(QStringLiteral("rec/.keep"), {});
        ReservationRecord r;
        r.prefix = QStringLiteral("REC");
        for (int k = 0; k < 3; ++k)
            reservations.append(r);
    }

    ~RecorderRig() override
    {
        // Recorders a test left running (hanging ones) are ended here, by their own pid.
        for (int n = 1; n <= SlotTable::SLOT_COUNT; ++n)
            stop(slotTable.slot(n).process);
        for (Process &p : extra)
            stop(p);
    }

    static void stop(Process &p) { stopProcess(p); }

    void install(qint32 processMax)
    {
        ASSERT_EQ(
            CopyRecorderEnvironment(paths.recorderPath, processMax, paths.programFolder, paths.wineCommand),
            QStringLiteral("環境を%1個設定しました。").arg(processMax));
    }

    QString slotFile(int slot, const QString &name) const
    {
        return SlotTable::slotFolder(paths.programFolder, slot) + QLatin1Char('/') + name;
    }

    // A test-only mode of the stand-in in one slot ("exit-now", "crash", "hang").
    void setMode(int slot, const char *mode)
    {
        ProfileFile ini(slotFile(slot, QStringLiteral("tunra.ini")));
        ini.writeString(QStringLiteral("StandIn"), QStringLiteral("Mode"), QString::fromLatin1(mode));
        ini.commit();
    }

    bool started(int slot) const { return QFile::exists(slotFile(slot, QStringLiteral("standin.started"))); }

    // A start in the past by default: the stand-in records at once and exits.
    NextStart block(int number, TDateTime start = DateTimeUtil::encode(2011, 5, 1, 21, 0)) const
    {
        const auto p = DateTimeUtil::decode(start);
        NextStart next;
        next.source = number;
        next.start = start;
        next.hour = QString::number(p.hour);
        next.minute = QString::number(p.minute);
        next.duration = QStringLiteral("1");
        next.folder = recFolder;
        next.prefix = QStringLiteral("B%1_").arg(number);
        next.dateFormat = QStringLiteral("yymmddhhmm");
        return next;
    }

    NextStart record(int recordNumber, qint32 powerOff) const
    {
        NextStart next = block(SOURCE_RESERVATION);
        next.recordNumber = recordNumber;
        next.powerOff = powerOff;
        next.prefix = QStringLiteral("R%1_").arg(recordNumber);
        next.dateFormat = QStringLiteral("yyyymmddhhnn_");
        return next;
    }

    int launch(const NextStart &next, qint32 processMax = 5)
    {
        return LaunchNextStart(next, paths, processMax, ctx);
    }

    bool slotEnded(int slot) const { return hasEnded(slotTable.slot(slot).process.pid()); }

    TempDir dir;
    RecorderPaths paths;
    QString recFolder;
    SlotTable slotTable;
    BlockRunning blockRunning{};
    ReservationTable reservations;
    FakeHost host;
    RecorderContext ctx{slotTable, blockRunning, reservations, host};
    FakePower power{slotTable};
    PowerOffTimer powerOffTimer{slotTable, power};
    std::vector<Process> extra;
};

} // namespace rig
