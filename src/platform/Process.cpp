#include "platform/Process.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

int openPidfd(pid_t pid) noexcept
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Owns the spawn attribute objects for the length of one start.
struct SpawnSetup {
    posix_spawnattr_t attr{};
    posix_spawn_file_actions_t actions{};
    bool ok = false;
    bool inputFailed = false;

    // childInput >= 0: the program's standard input (closed in it above 2 like the rest).
    explicit SpawnSetup(int childInput = -1)
    {
        if (posix_spawnattr_init(&attr) != 0)
            return;
        if (posix_spawn_file_actions_init(&actions) != 0) {
            posix_spawnattr_destroy(&attr);
            return;
        }
        ok = true;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        // A session of its own: the recorder goes on recording when we end or our terminal closes.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // Before the descriptors above 2 are closed, of which it is one.
        if (childInput >= 0 && posix_spawn_file_actions_adddup2(&actions, childInput, STDIN_FILENO) != 0)
            inputFailed = true;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Descriptors opened without close-on-exec by any library must not leak into the recorder.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    }
    ~SpawnSetup()
    {
        if (ok) {
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attr);
        }
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

} // namespace

Process::~Process()
{
    close();
}

Process::Process(Process &&other) noexcept
    : m_pid(other.m_pid)
    , m_pidfd(other.m_pidfd)
    , m_exited(other.m_exited)
    , m_adopted(other.m_adopted)
    , m_exitCode(other.m_exitCode)
    , m_exitStatus(other.m_exitStatus)
{
    other.m_pid = -1;
    other.m_pidfd = -1;
    other.m_exited = false;
    other.m_adopted = false;
}

Process &Process::operator=(Process &&other) noexcept
{
    if (this != &other) {
        close();
        m_pid = other.m_pid;
        m_pidfd = other.m_pidfd;
        m_exited = other.m_exited;
        m_adopted = other.m_adopted;
        m_exitCode = other.m_exitCode;
        m_exitStatus = other.m_exitStatus;
        other.m_pid = -1;
        other.m_pidfd = -1;
        other.m_exited = false;
        other.m_adopted = false;
    }
    return *this;
}

void Process::openClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: this one, the lower ones being open by now.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd)
            ::close(opened);
    }
}

Process Process::start(const QString &program, QString *error)
{
    return start(QStringList{program}, QStringList(), error);
}

Process Process::start(const QStringList &arguments, const QStringList &environment, QString *error)
{
    return spawn(arguments, environment, -1, error);
}

Process Process::startWithInput(
    const QStringList &arguments, const QStringList &environment, int *input, QString *error)
{
    *input = -1;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return Process();
    }
    Process process = spawn(arguments, environment, ends[0], error);
    ::close(ends[0]);
    if (!process.isValid() || ::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
        ::close(ends[1]);
        return process;
    }
    *input = ends[1];
    return process;
}

bool Process::writeInput(int input, QByteArrayView data)
{
    if (input < 0)
        return false;
    // A write into a pipe without a reader raises SIGPIPE in the writing thread: blocked around
    // the write, and one it raised is taken before the mask is restored.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t before;
    sigset_t pendingBefore;
    if (pthread_sigmask(SIG_BLOCK, &pipeOnly, &before) != 0)
        return false;
    sigpending(&pendingBefore);
    ssize_t written;
    do {
        written = ::write(input, data.data(), size_t(data.size()));
    } while (written == -1 && errno == EINTR);
    const int writeError = errno;
    if (written == -1 && writeError == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &none) == -1 && errno == EINTR) { }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return written == data.size();
}

Process Process::spawn(
    const QStringList &arguments, const QStringList &environment, int childInput, QString *error)
{
    auto fail = [error](int code) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(code));
        return Process();
    };
    if (arguments.isEmpty())
        return fail(ENOENT);
    SpawnSetup setup(childInput);
    if (!setup.ok || setup.inputFailed)
        return fail(ENOMEM);

    std::vector<QByteArray> argBytes;
    argBytes.reserve(std::size_t(arguments.size()));
    for (const QString &argument : arguments)
        argBytes.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &bytes : argBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);

    // Our own environment as it is, byte for byte, with the given entries replacing or adding.
    std::vector<QByteArray> added;
    for (const QString &entry : environment)
        added.push_back(QFile::encodeName(entry));
    std::vector<char *> envp;
    for (char **entry = environ; *entry; ++entry) {
        const QByteArrayView text(*entry);
        const qsizetype eq = text.indexOf('=');
        const bool replaced = std::any_of(added.begin(), added.end(), [&](const QByteArray &a) {
            return eq > 0 && a.size() > eq && a[eq] == '=' && QByteArrayView(a).first(eq) == text.first(eq);
        });
        if (!replaced)
            envp.push_back(*entry);
    }
    for (QByteArray &entry : added)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0)
        return fail(rc);
    // Opening the descriptor right after the start is race-free: the child is not reaped until we
    // wait for it, so the pid cannot have been reused in between.
    const int fd = openPidfd(pid);
    return Process(pid, fd);
}

std::optional<quint64> Process::startTimeOf(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The name in parentheses may hold blanks and parentheses: the fields follow the last ')'.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // fields[0] is field 3 (the state), so field 22 is fields[19].
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return std::nullopt;
    bool ok = false;
    const quint64 start = fields[19].toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return start;
}

Process Process::adopt(pid_t pid, quint64 startTime)
{
    if (pid <= 0)
        return Process();
    const int fd = openPidfd(pid);
    if (fd < 0)
        return Process();
    // Checked after the descriptor is open: it holds the process it was opened on, so a match now
    // means the descriptor is the one we recorded, not a later process under the same pid.
    if (startTimeOf(pid) != startTime) {
        ::close(fd);
        return Process();
    }
    Process p(pid, fd);
    p.m_adopted = true;
    return p;
}

bool Process::sendSignal(int signal)
{
    if (!isValid() || m_exited)
        return false;
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, m_pidfd, signal, nullptr, 0) == 0;
#else
    (void)signal;
    return false;
#endif
}

bool Process::hasEnded()
{
    if (m_exited)
        return true;
    if (!isValid())
        return false;
    if (!m_adopted)
        return reapIfEnded();
    // Not our child: the descriptor turns readable when the program ends.
    pollfd pfd{m_pidfd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&pfd, 1, 0);
    } while (rc == -1 && errno == EINTR);
    if (rc > 0 && (pfd.revents & POLLIN))
        m_exited = true;
    return m_exited;
}

bool Process::reapIfEnded()
{
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG);
    } while (rc == -1 && errno == EINTR);
    if (rc == -1) {
        // ECHILD: no longer our child to wait for (reaped elsewhere); it has ended all the same.
        if (errno == ECHILD) {
            m_exited = true;
            return true;
        }
        return false;
    }
    if (info.si_pid != m_pid)
        return false;
    m_exited = true;
    m_exitCode = info.si_code;
    m_exitStatus = info.si_status;
    return true;
}

Process::WaitResult Process::waitForExit(std::chrono::milliseconds total,
    const std::function<void()> &betweenSlices, std::chrono::milliseconds slice)
{
    using namespace std::chrono;
    if (m_exited)
        return WaitResult::Exited;
    if (!isValid())
        return WaitResult::Failed;
    slice = std::max(slice, milliseconds(1));
    const auto deadline = steady_clock::now() + total;
    for (;;) {
        if (hasEnded())
            return WaitResult::Exited;
        const auto remaining = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (remaining <= milliseconds(0))
            return WaitResult::TimedOut;
        const auto step = std::min(slice, remaining);
        if (m_pidfd >= 0) {
            pollfd pfd{m_pidfd, POLLIN, 0};
            const int rc = ::poll(&pfd, 1, static_cast<int>(step.count()));
            if (rc == -1 && errno != EINTR)
                return WaitResult::Failed;
            if (rc > 0 && (pfd.revents & (POLLERR | POLLNVAL)))
                return WaitResult::Failed;
            if (rc > 0 && hasEnded())
                return WaitResult::Exited;
        } else {
            const timespec ts{static_cast<time_t>(step.count() / 1000),
                static_cast<long>((step.count() % 1000) * 1'000'000)};
            ::nanosleep(&ts, nullptr);
        }
        if (betweenSlices && steady_clock::now() < deadline)
            betweenSlices();
    }
}

void Process::close() noexcept
{
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    m_pidfd = -1;
    m_pid = -1;
    m_exited = false;
    m_adopted = false;
}
