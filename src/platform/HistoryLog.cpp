#include "platform/HistoryLog.h"

#include "platform/ProgramPaths.h"
#include "platform/TextEncoding.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openForAppend(const QByteArray &path)
{
    // O_NONBLOCK: a FIFO or device put where the history belongs must not hold the program.
    return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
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
    try {
        const QString text = formatLine(m_clock->now(), event, details) + QLatin1Char('\n');
        const QByteArray line = TextCodec::encode(text, TextEncoding::Utf8);
        const QByteArray path = QFile::encodeName(m_path);
        int fd = openForAppend(path);
        if (fd < 0)
            return false;
        struct stat st { };
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0
            && st.st_size + line.size() > MaxBytes) {
            ::close(fd);
            // rename replaces the older file in one step; a failure only means the file grows on.
            const QByteArray old = path + ".1";
            (void)std::rename(path.constData(), old.constData());
            fd = openForAppend(path);
            if (fd < 0)
                return false;
        }
        const bool ok = writeAll(fd, line);
        ::close(fd);
        return ok;
    } catch (...) {
        return false;
    }
}
