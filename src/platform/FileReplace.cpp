#include "platform/FileReplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSaveInfix = QStringLiteral(".save-");

// Owns one file descriptor and closes it on every way out; a negative value means none.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Gives up the descriptor before closing, so the destructor cannot close the number a second
    // time. The result matters because some file systems report a failed write only here.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// One write may take only a part of the bytes, so the loop goes on from where it stopped; a call
// interrupted by a signal is repeated.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

// Gives the unnamed file a name in its folder.
bool linkUnnamed(int fd, const QByteArray &name)
{
    // An unnamed file can be linked through its entry in /proc, provided the link there is
    // followed.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    // Without /proc; needs the right to open files by descriptor, which root has.
    return ::linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0;
}

bool processRuns(qint64 pid)
{
    // Signal 0 sends nothing and only tests whether the process exists; EPERM means it does, under
    // another user. Zero and negative numbers address process groups, so they are excluded.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// A file reached through a symbolic link is replaced where it lies; the link stays.
QString resolved(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString target = info.canonicalFilePath();
    // A dangling link has no canonical path; its direct target is used, so a save creates the file
    // there.
    return target.isEmpty() ? info.symLinkTarget() : target;
}

} // namespace

QString SaveTemporaryName(const QString &path, qint64 pid)
{
    const QFileInfo info(path);
    return info.dir().filePath(QLatin1Char('.') + info.fileName() + kSaveInfix + QString::number(pid));
}

void RemoveSaveLeftovers(const QString &path)
{
    const QFileInfo info(resolved(path));
    const QString prefix = QLatin1Char('.') + info.fileName() + kSaveInfix;
    const QDir dir = info.dir();
    // Told by the prefix below, not by a name filter: a filter is a wildcard pattern, and the
    // first one compiled loads the regular expression engine (about 0.45 MiB) into every start.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        // Exactly the name a save gives, and only where that save can no longer be running.
        if (!name.startsWith(prefix))
            continue;
        const QStringView digits = QStringView(name).sliced(prefix.size());
        bool ok = !digits.isEmpty();
        for (const QChar c : digits)
            ok = ok && c >= u'0' && c <= u'9';
        const qint64 pid = ok ? digits.toLongLong(&ok) : 0;
        if (!ok || (processRuns(pid) && pid != ::getpid()))
            continue;
        QFile::remove(dir.filePath(name));
    }
}

bool ReplaceFileContent(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(resolved(path));
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    // In the target's own folder, because rename cannot cross file systems.
    const QByteArray temporary = QFile::encodeName(SaveTemporaryName(info.absoluteFilePath(), ::getpid()));

    struct stat old { };
    const bool replacing = ::stat(target.constData(), &old) == 0;
    // Renaming over a device or FIFO would replace it by a plain file, so such targets are
    // refused.
    if (replacing && !S_ISREG(old.st_mode))
        return false;

    ::unlink(temporary.constData()); // our own, from an earlier failed attempt
    bool named = false;
    Descriptor file(::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        // These errors mean that unnamed files are not supported here; others, such as a missing
        // permission, end the save.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
        // A file system without unnamed files: the name exists while the content is written.
        named = true;
        // O_EXCL refuses a name that exists already, so nothing found there is written through.
        file.reset(::open(temporary.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
        if (file.get() < 0)
            return false;
    }
    // An unnamed file vanishes when its descriptor closes; only a named one has to be removed.
    const auto failed = [&] {
        if (named)
            ::unlink(temporary.constData());
        return false;
    };
    if (!writeAll(file.get(), bytes))
        return failed();
    // Set explicitly because the umask cuts the mode given to open. A file of mode 0600 stays
    // 0600.
    if (replacing && ::fchmod(file.get(), old.st_mode & 07777) != 0)
        return failed();
    // The content must be on disk before the rename, or a power loss could leave the new name with
    // incomplete content.
    if (::fsync(file.get()) != 0)
        return failed();
    if (!named) {
        // Needs the descriptor still open, hence before close(). From here on a failure has a name
        // to clean up.
        if (!linkUnnamed(file.get(), temporary))
            return false;
        named = true;
    }
    if (!file.close())
        return failed();
    if (::rename(temporary.constData(), target.constData()) != 0)
        return failed();
    return true;
}
