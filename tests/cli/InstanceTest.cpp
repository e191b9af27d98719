// One running window per program folder: real starts of the built program on Qt's offscreen
// platform.
#include "cli/ProgramFolder.h"
#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QLockFile>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <signal.h>

namespace {

// The pid the folder's lock file names, 0 when none.
qint64 lockHolder(const ProgramFolder &folder)
{
    QLockFile lock(folder.folder + QStringLiteral("/tempolin.lock"));
    qint64 pid = 0;
    QString host, app;
    return lock.getLockInfo(&pid, &host, &app) ? pid : 0;
}

bool waitFor(const std::function<bool()> &condition, int ms = 20'000)
{
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

class InstanceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const auto &process : m_processes) {
            process->kill();
            process->waitForFinished();
        }
        // Killed instances leave their socket files behind.
        for (const QString &folder : m_folders)
            QLocalServer::removeServer(SingleInstance::serverName(folder));
    }

    // Starts the window in the folder and waits until it holds the folder's lock.
    QProcess *startWindow(const ProgramFolder &folder)
    {
        m_processes.push_back(std::make_unique<QProcess>());
        m_folders << folder.folder;
        QProcess *process = m_processes.back().get();
        process->setProcessEnvironment(programEnvironment(true));
        process->setWorkingDirectory(folder.folder);
        process->start(folder.program, {});
        EXPECT_TRUE(process->waitForStarted());
        const qint64 pid = process->processId();
        EXPECT_TRUE(waitFor([&] { return lockHolder(folder) == pid; }))
            << "the window's start did not take the lock: " << process->readAllStandardError().toStdString();
        // Its start-up done: it answers (a slow build may take a while to get there).
        SingleInstance probe(folder.folder);
        EXPECT_EQ(probe.start(30'000), SingleInstance::Outcome::Shown);
        return process;
    }

    static void expectStillRunning(QProcess &process)
    {
        EXPECT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QStringList m_folders;
};

TEST_F(InstanceTest, ASecondStartInTheSameFolderHandsOverAndEnds)
{
    ProgramFolder folder;
    const auto first = startWindow(folder);
    const Outcome second = runProgram(folder.program, {}, programEnvironment(true));
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    expectStillRunning(*first);
    EXPECT_EQ(lockHolder(folder), first->processId());

    // The modes that only read need no lock and work beside the window.
    const Outcome version
        = runProgram(folder.program, {QStringLiteral("--version")}, programEnvironment(false));
    EXPECT_EQ(version.exitCode, 0);
    const Outcome list = runProgram(folder.program, {QStringLiteral("--list")}, programEnvironment(false));
    EXPECT_EQ(list.exitCode, 0) << list.err.toStdString();
}

TEST_F(InstanceTest, AStartInAnotherFolderRunsOnItsOwn)
{
    ProgramFolder one;
    ProgramFolder other;
    const auto first = startWindow(one);
    const auto second = startWindow(other);
    expectStillRunning(*first);
    expectStillRunning(*second);
    EXPECT_NE(SingleInstance::serverName(one.folder), SingleInstance::serverName(other.folder));
}

TEST_F(InstanceTest, TheLockOfAKilledInstanceIsTakenOver)
{
    ProgramFolder folder;
    QProcess *killed = startWindow(folder);
    const qint64 killedPid = killed->processId();
    killed->kill();
    ASSERT_TRUE(killed->waitForFinished());
    // The lock file and the listening socket's file stay behind.
    ASSERT_EQ(lockHolder(folder), killedPid);

    const auto next = startWindow(folder);
    expectStillRunning(*next);
    // And it answers the next start in its turn.
    const Outcome third = runProgram(folder.program, {}, programEnvironment(true));
    EXPECT_EQ(third.exitCode, 0) << third.err.toStdString();
}

TEST_F(InstanceTest, ARunningInstanceThatDoesNotAnswerIsReported)
{
    ProgramFolder folder;
    const auto stopped = startWindow(folder);
    ASSERT_EQ(::kill(pid_t(stopped->processId()), SIGSTOP), 0);
    SingleInstance instance(folder.folder);
    EXPECT_EQ(instance.start(1000), SingleInstance::Outcome::NoAnswer);
    ::kill(pid_t(stopped->processId()), SIGCONT);
    // Once it runs again it answers.
    SingleInstance again(folder.folder);
    EXPECT_EQ(again.start(10'000), SingleInstance::Outcome::Shown);
}

} // namespace
