/*
 * Runs real child programs through Process and checks what the caller and the child each see. A
 * test typically writes a small shell script into a temporary folder, starts it, waits for its end
 * and then reads the file the script left there. Programs are started by path alone, with
 * arguments and environment entries, or with a pipe as their input. Waiting is also what reaps a
 * child, so the order of signal, wait and later queries matters throughout.
 */
#include "RecorderRig.h"

#include "platform/Process.h"

#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

TEST(Process, ProgramsThatCannotStartGiveAnInvalidHandle)
{
    TempDir dir;
    const QString notExecutable = dir.write(QStringLiteral("plain.txt"), "text");
    // Three ways to fail: no such file, a file without the execute bit, and a directory. Waiting
    // on the resulting handle reports Failed, not TimedOut, so a caller can't mistake it for a
    // program still running.
    for (const QString &path : {dir.filePath(QStringLiteral("missing")), notExecutable, dir.path()}) {
        QString error;
        Process p = Process::start(path, &error);
        EXPECT_FALSE(p.isValid()) << path.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(p.waitForExit(10ms), Process::WaitResult::Failed);
    }
}

TEST(Process, NoShellAndNoArguments)
{
    // A file name a shell would split and expand is started as it is.
    TempDir dir;
    // A shell would split this name into three words, run x and expand the star. The script
    // records its argument count and its own name, so the marker must hold "0:" and the unchanged
    // path.
    const QString odd = dir.filePath(QStringLiteral("rec $(x) *.sh"));
    const QString marker = dir.filePath(QStringLiteral("args"));
    dir.write(QStringLiteral("rec $(x) *.sh"),
        QByteArray("#!/bin/sh\necho \"$#:$0\" > '") + QFile::encodeName(marker) + "'\n");
    QFile::setPermissions(odd, QFile::permissions(odd) | QFileDevice::ExeOwner);

    Process p = Process::start(odd);
    ASSERT_TRUE(p.isValid());
    EXPECT_EQ(p.waitForExit(20s), Process::WaitResult::Exited);
    // The two values pair up as in waitid: exitCode() tells how the program ended, and
    // exitStatus() gives its exit code, or the signal number if it was killed.
    EXPECT_EQ(p.exitCode(), CLD_EXITED);
    EXPECT_EQ(p.exitStatus(), 0);
    EXPECT_EQ(dir.read(marker), QByteArray("0:") + QFile::encodeName(odd) + "\n");
}

TEST(Process, ASignalReachesTheProgramAndNothingOnceItIsReaped)
{
    Process p = Process::start(QStringList{QStringLiteral("/bin/sleep"), QStringLiteral("60")}, {});
    ASSERT_TRUE(p.isValid());
    EXPECT_TRUE(p.sendSignal(SIGTERM));
    EXPECT_EQ(p.waitForExit(20s), Process::WaitResult::Exited);
    EXPECT_EQ(p.exitCode(), CLD_KILLED);
    EXPECT_EQ(p.exitStatus(), SIGTERM);
    // Its pid may belong to another program by now: nothing is sent.
    EXPECT_FALSE(p.sendSignal(SIGKILL));
    EXPECT_FALSE(Process().sendSignal(SIGTERM));
}

TEST(Process, ArgumentsAsGivenAndEnvironmentEntriesOverOurOwn)
{
    TempDir dir;
    const QString marker = dir.filePath(QStringLiteral("seen"));
    const QString script = dir.write(QStringLiteral("show"),
        QByteArray("#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$@\"; env; } > '") + QFile::encodeName(marker)
            + "'\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    qputenv("TEMPOLIN_PROCESS_TEST", "ours");
    qputenv("TEMPOLIN_PROCESS_KEPT", "kept");

    Process p = Process::start(QStringList{script, QStringLiteral("two words"), QStringLiteral("$HOME *")},
        QStringList{
            QStringLiteral("TEMPOLIN_PROCESS_TEST=given"), QStringLiteral("TEMPOLIN_PROCESS_NEW=a=b")});
    // The child got its environment when it was started, so ours can be restored at once, before
    // an assertion may leave the test.
    qunsetenv("TEMPOLIN_PROCESS_TEST");
    qunsetenv("TEMPOLIN_PROCESS_KEPT");
    ASSERT_TRUE(p.isValid());
    ASSERT_EQ(p.waitForExit(20s), Process::WaitResult::Exited);

    const QStringList lines = QString::fromUtf8(dir.read(marker)).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.mid(0, 3),
        (QStringList{QStringLiteral("2"), QStringLiteral("two words"), QStringLiteral("$HOME *")}));
    const QStringList env = lines.mid(3);
    // The three are TEST, NEW and KEPT. TEST must carry the given value in place of ours, and NEW
    // keeps its second equals sign, as only the first one ends the name.
    EXPECT_EQ(env.filter(QStringLiteral("TEMPOLIN_PROCESS_")).size(), 3);
    EXPECT_TRUE(env.contains(QStringLiteral("TEMPOLIN_PROCESS_TEST=given")));
    EXPECT_TRUE(env.contains(QStringLiteral("TEMPOLIN_PROCESS_NEW=a=b")));
    EXPECT_TRUE(env.contains(QStringLiteral("TEMPOLIN_PROCESS_KEPT=kept")));
    EXPECT_TRUE(env.contains(QStringLiteral("PATH=") + qEnvironmentVariable("PATH")));
}

// A program reading its standard input from a pipe of ours: what we write reaches it, closing our
// end is its end of input, and our end reaches no other program.
// A program started with standard descriptors closed gets /dev/null on them, so that a pipe made
// later (a standby starter's input) never takes the number of stderr.
TEST(Process, ClosedStandardDescriptorsAreOpenedOnDevNull)
{
    // New descriptors take the lowest free number. With 0 and 2 closed and not refilled, the pipe
    // made below would land on exactly those two.
    for (const std::vector<int> &closed : {std::vector<int>{0, 2}, {1}, {0, 1, 2}}) {
        // Descriptors are closed in a forked child so that the test program keeps its own. The
        // child leaves by _exit, which skips the test framework's cleanup, and its code names the
        // failed check: 1 for the pipe, 2 for an unreadable link, 3 for a target other than
        // /dev/null.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int fd : closed)
                ::close(fd);
            Process::openClosedStandardDescriptors();
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0 || ends[0] <= 2 || ends[1] <= 2)
                ::_exit(1);
            for (int fd = 0; fd <= 2; ++fd) {
                char target[64] = {};
                const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
                // readlink adds no terminating zero; the zeroed buffer and the size less one
                // provide it.
                if (::readlink(link.constData(), target, sizeof target - 1) < 0)
                    ::_exit(2);
                const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
                if (wasClosed && QByteArray(target) != "/dev/null")
                    ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "closed: " << closed.size();
    }
}

TEST(ProcessInput, WrittenBytesArriveAndClosingIsTheEnd)
{
    TempDir dir;
    const QString seen = dir.filePath(QStringLiteral("seen"));
    const QString script = dir.write(
        QStringLiteral("read"), QByteArray("#!/bin/sh\ncat > '") + QFile::encodeName(seen) + "'\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);

    int input = -1;
    Process reader = Process::startWithInput(QStringList{script}, {}, &input);
    ASSERT_TRUE(reader.isValid());
    ASSERT_GE(input, 0);
    EXPECT_TRUE(::fcntl(input, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(input, F_GETFL) & O_NONBLOCK);
    // Another program started meanwhile does not hold our end: the reader still sees its end.
    Process other = Process::start(QStringList{QStringLiteral("/bin/sleep"), QStringLiteral("30")}, {});
    ASSERT_TRUE(other.isValid());

    EXPECT_TRUE(Process::writeInput(input, QByteArrayView("go", 2)));
    EXPECT_EQ(reader.waitForExit(200ms), Process::WaitResult::TimedOut) << "it waits for more";
    ::close(input);
    // Had the sleep kept a copy of the write end, cat would see no end of input for 30 s and this
    // 20 s wait would time out.
    EXPECT_EQ(reader.waitForExit(20s), Process::WaitResult::Exited);
    EXPECT_EQ(dir.read(seen), QByteArray("go"));
    rig::stopProcess(other);
}

TEST(ProcessInput, AWriteToAProgramThatHasGoneFailsWithoutEndingUs)
{
    int input = -1;
    Process gone = Process::startWithInput(QStringList{QStringLiteral("/bin/true")}, {}, &input);
    ASSERT_TRUE(gone.isValid());
    // Once the program has ended, no reader is left on the pipe, so the write below is sure to
    // fail.
    ASSERT_EQ(gone.waitForExit(20s), Process::WaitResult::Exited);
    // SIGPIPE's default would end this test program here.
    EXPECT_FALSE(Process::writeInput(input, QByteArrayView("g", 1)));
    // A SIGPIPE that was merely blocked during the write would still be pending here and would
    // strike when unblocked.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "none is left to arrive later";
    ::close(input);
    EXPECT_FALSE(Process::writeInput(-1, QByteArrayView("g", 1)));

    Process none = Process::startWithInput(QStringList{QStringLiteral("/nowhere/program")}, {}, &input);
    EXPECT_FALSE(none.isValid());
    // Until this call the variable still held the number closed above; a failed start must
    // overwrite it, or the caller could write to whatever gets that number next.
    EXPECT_EQ(input, -1);
}

class ProcessWithStandIn : public ::testing::Test {
protected:
    ProcessWithStandIn()
    {
        exe = dir.filePath(QStringLiteral("tunra_standin"));
        QFile::copy(rig::standInPath(), exe);
        QFile::setPermissions(exe, QFile::permissions(rig::standInPath()));
        dir.write(QStringLiteral("tunra.ini"), "[StandIn]\nMode=hang\n");
    }
    ~ProcessWithStandIn() override { rig::stopProcess(process); }

    TempDir dir;
    QString exe;
    Process process;
};

TEST_F(ProcessWithStandIn, OwnSessionNoInheritedDescriptorsBoundedWait)
{
    // A descriptor we leave open across exec by mistake must not reach the recorder.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Below 3 it would be a standard descriptor, which the child has anyway.
    ASSERT_GE(leaked, 3);
    process = Process::start(exe);
    ::close(leaked);
    ASSERT_TRUE(process.isValid());
    ASSERT_TRUE(rig::waitFor([&] { return QFile::exists(dir.filePath(QStringLiteral("standin.started"))); }));

    EXPECT_EQ(::getsid(process.pid()), process.pid());
    const QString fd = QStringLiteral("/proc/%1/fd/%2").arg(process.pid()).arg(leaked);
    // The target is compared because the program may have opened something of its own under the
    // same number.
    EXPECT_NE(QFileInfo(fd).symLinkTarget(), QStringLiteral("/dev/null"));

    int slices = 0;
    EXPECT_EQ(process.waitForExit(
                  1000ms, [&] { ++slices; }, 20ms),
        Process::WaitResult::TimedOut);
    // About 50 slices of 20 ms fit into the second, but a busy machine may manage fewer, so only
    // one is required.
    EXPECT_GE(slices, 1);
    EXPECT_EQ(process.waitForExit(0ms), Process::WaitResult::TimedOut);

    ::kill(process.pid(), SIGKILL);
    EXPECT_EQ(process.waitForExit(20s), Process::WaitResult::Exited);
    EXPECT_EQ(process.exitCode(), CLD_KILLED);
    EXPECT_EQ(process.exitStatus(), SIGKILL);
    // Reaped: no zombie is left under that pid.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(process.pid())));

    Process moved = std::move(process);
    EXPECT_FALSE(process.isValid());
    EXPECT_TRUE(moved.isValid());
    // The child is already reaped, so this answer can come only from the end the handle remembered
    // and took along in the move.
    EXPECT_EQ(moved.waitForExit(0ms), Process::WaitResult::Exited);
    moved.close();
    EXPECT_FALSE(moved.isValid());
}

} // namespace
