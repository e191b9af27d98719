#include "platform/HistoryLog.h"

#include "platform/ProgramPaths.h"
#include "platform/TextEncoding.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openForAppend(const QByteArray &path)
{
    // O_NONBLOCK: a FIFO or device put where the history belongs must not hold the program.
    // Read as well: a fragment at the end is looked for before a line is added.
    return ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
}

// The file ends with a whole line, or is empty: a fragment left by an earlier write cut short
// (a full disk, a crash inside the write) is cut back to the last line end before it.
bool endsWithWholeLine(int fd, off_t size)
{
    if (size <= 0)
        return true;
    char last = 0;
    if (::pread(fd, &last, 1, size - 1) != 1)
        return false;
    if (last == '\n')
        return true;
    off_t keep = 0;
    char buffer[4096];
    for (off_t end = size; end > 0 && keep == 0;) {
        const off_t begin = end > off_t(sizeof buffer) ? end - off_t(sizeof buffer) : 0;
        const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(end - begin), begin);
        if (n <= 0)
            return false;
        for (ssize_t i = n - 1; i >= 0; --i) {
            if (buffer[i] == '\n') {
                keep = begin + i + 1;
                break;
            }
        }
        end = begin;
    }
    return ::ftruncate(fd, keep) == 0;
}

// One write of the whole line. A part of it that went in alone is cut away again.
bool appendWhole(int fd, const QByteArray &line, int &error)
{
    ssize_t n;
    do {
        n = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
    } while (n < 0 && errno == EINTR);
    if (n == line.size())
        return true;
    error = n < 0 ? errno : ENOSPC;
    if (n > 0) {
        struct stat st { };
        if (::fstat(fd, &st) == 0 && st.st_size >= n)
            (void)::ftruncate(fd, st.st_size - n);
    }
    return false;
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString historyEventName(HistoryEvent event)
{
    switch (event) {
    case HistoryEvent::Start:
        return QStringLiteral("start");
    case HistoryEvent::End:
        return QStringLiteral("end");
    case HistoryEvent::Missed:
        return QStringLiteral("missed");
    case HistoryEvent::NoSlot:
        return QStringLiteral("no-slot");
    case HistoryEvent::PowerOff:
        return QStringLiteral("poweroff");
    case HistoryEvent::Error:
        return QStringLiteral("error");
    case HistoryEvent::Save:
        return QStringLiteral("save");
    case HistoryEvent::Read:
        return QStringLiteral("read");
    case HistoryEvent::SleepLock:
        return QStringLiteral("sleep-lock");
    case HistoryEvent::RestartAdopted:
        return QStringLiteral("restart-adopted");
    case HistoryEvent::Failed:
        return QStringLiteral("failed");
    case HistoryEvent::Warning:
        return QStringLiteral("warning");
    }
    return QStringLiteral("unknown");
}

HistoryLog::HistoryLog(QString path, const Clock &clock)
    : m_path(std::move(path))
    , m_clock(&clock)
{
}

QString HistoryLog::defaultPath()
{
    return ProgramPaths::programFolder() + QStringLiteral("/tempolin.log");
}

QString HistoryLog::timeText(TDateTime value)
{
    const DateTimeUtil::Parts p = DateTimeUtil::decode(value);
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(QStringLiteral("%1").arg(p.year, 4, 10, QLatin1Char('0')), twoDigits(p.month), twoDigits(p.day),
            twoDigits(p.hour), twoDigits(p.minute), twoDigits(p.second));
}

QString HistoryLog::quoted(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString HistoryLog::formatLine(TDateTime when, HistoryEvent event, const QString &details)
{
    QString flat = details;
    for (QChar &c : flat) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    return timeText(when) + QLatin1Char('\t') + historyEventName(event) + QLatin1Char('\t') + flat;
}

bool HistoryLog::write(HistoryEvent event, const QString &details) const noexcept
{
    if (!isEnabled())
        return false;
    int error = 0;
    bool ok = false;
    try {
        const QString text = formatLine(m_clock->now(), event, details) + QLatin1Char('\n');
        const QByteArray line = TextCodec::encode(text, TextEncoding::Utf8);
        const QByteArray path = QFile::encodeName(m_path);
        int fd = openForAppend(path);
        struct stat st { };
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
            && st.st_size + line.size() > MaxBytes) {
            ::close(fd);
            // rename replaces the older file in one step; a failure only means the file grows on.
            const QByteArray old = path + ".1";
            (void)std::rename(path.constData(), old.constData());
            fd = openForAppend(path);
            st = {};
            if (fd >= 0)
                (void)::fstat(fd, &st);
        }
        QString reason;
        if (fd < 0) {
            error = errno;
        } else {
            if (!S_ISREG(st.st_mode)) // a FIFO or a device put in its place is not written to
                reason = QStringLiteral("通常のファイルではありません");
            else if (!endsWithWholeLine(fd, st.st_size))
                error = errno ? errno : EIO;
            else
                ok = appendWhole(fd, line, error);
            ::close(fd);
        }
        if (!ok && reason.isEmpty())
            reason = QString::fromLocal8Bit(std::strerror(error));
        if (m_outcome)
            m_outcome(ok, reason);
    } catch (...) {
        return false;
    }
    return ok;
}
