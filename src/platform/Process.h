#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

#include <sys/types.h>

// A started child program, held by a process file descriptor (pidfd) on which its end can be
// waited for without signals. Move-only; destroying or closing the handle neither kills nor
// waits for the program, which runs in a session of its own and outlives us.
class Process {
public:
    enum class WaitResult { Exited, TimedOut, Failed };

    Process() = default;
    ~Process();
    Process(Process &&other) noexcept;
    Process &operator=(Process &&other) noexcept;
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Starts the program with no arguments beyond its own path, never through a shell, with our
    // environment and current folder, in a new session, inheriting no descriptor above 2.
    // Returns an invalid handle and sets *error (errno text) when the program cannot be started.
    static Process start(const QString &program, QString *error = nullptr);
    // The same with arguments: arguments[0] is the program's path (no PATH search) and also its
    // argv[0]; environment holds "NAME=value" entries set over our own.
    static Process start(
        const QStringList &arguments, const QStringList &environment, QString *error = nullptr);

    // The same with a pipe on the program's standard input: *input receives our end of it,
    // non-blocking and close-on-exec, for writeInput(); the caller closes it. A program that
    // reads its input sees its end when that descriptor is closed, also when we end.
    static Process startWithInput(
        const QStringList &arguments, const QStringList &environment, int *input, QString *error = nullptr);
    // Writes all of data into such an input without waiting and without SIGPIPE (which would end
    // us when the program has closed its end). False when not all of it went in at once.
    static bool writeInput(int input, QByteArrayView data);

    // Takes hold of a program that is not our child (one an earlier run of ours started), if the
    // pid still runs the process that started at `startTime` (see startTimeOf): a pid reused by
    // another program is not taken. Returns an invalid handle when it is gone or not the same.
    static Process adopt(pid_t pid, quint64 startTime);

    // Opens /dev/null on each of the standard descriptors 0-2 that is closed, as a program
    // started without them finds itself. Called first at program start: otherwise a later pipe
    // (a standby starter's input) could take such a number, and what we write to stderr would
    // go down it.
    static void openClosedStandardDescriptors();

    // The start time of a running process (field 22 of /proc/<pid>/stat, clock ticks since boot):
    // with the pid it names one process for the whole uptime. Nothing for a process that is gone
    // or has ended (a zombie).
    static std::optional<quint64> startTimeOf(pid_t pid);

    bool isValid() const noexcept { return m_pid > 0; }
    pid_t pid() const noexcept { return m_pid; }
    int pidfd() const noexcept { return m_pidfd; }

    // Waits at most `total` for the program to end, in slices of at most `slice`, calling
    // `betweenSlices` after every slice that did not see the end. When the end is seen, the
    // program is reaped and its exit status kept. Never waits longer than `total`, however long
    // the callback takes.
    WaitResult waitForExit(std::chrono::milliseconds total, const std::function<void()> &betweenSlices = {},
        std::chrono::milliseconds slice = std::chrono::milliseconds(50));

    // Looks without waiting whether the program has ended; a child of ours is reaped then.
    bool hasEnded();

    // Sends the signal through the descriptor, so that it reaches this program and never another
    // that took its pid. False when the handle is invalid, the program was reaped, or the kernel
    // refused (a program that has ended but is not reaped yet still takes it).
    bool sendSignal(int signal);

    // Whether the handle was taken by adopt(): such a program is not our child, so its end is
    // seen on the descriptor and there is no exit status to collect.
    bool isAdopted() const noexcept { return m_adopted; }

    bool hasExited() const noexcept { return m_exited; }
    // waitid's si_code (CLD_EXITED, CLD_KILLED, CLD_DUMPED) and si_status after hasExited().
    int exitCode() const noexcept { return m_exitCode; }
    int exitStatus() const noexcept { return m_exitStatus; }

    // Releases the descriptor; the handle becomes invalid.
    void close() noexcept;

private:
    Process(pid_t pid, int pidfd) noexcept
        : m_pid(pid)
        , m_pidfd(pidfd)
    {
    }
    bool reapIfEnded();
    static Process spawn(
        const QStringList &arguments, const QStringList &environment, int childInput, QString *error);

    pid_t m_pid = -1;
    int m_pidfd = -1;
    bool m_exited = false;
    bool m_adopted = false;
    int m_exitCode = 0;
    int m_exitStatus = 0;
};
