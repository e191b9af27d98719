/*
 * Keeps the moment of the last tick in a one-line text file, so that a later run can read it back.
 * Writing is spaced out by the time last written unless forced, and goes through a temporary file
 * renamed into place. Reading accepts exactly the form that the writer produces and otherwise
 * gives no value.
 */
#include "platform/LastTickFile.h"

#include "platform/ProgramPaths.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace {

// Ample for the line of 33 bytes; it bounds what is read if the file holds something else.
constexpr qint64 kMaxFileSize = 256;

} // namespace

LastTickFile::LastTickFile(QString path)
    : m_path(std::move(path))
{
}

QString LastTickFile::defaultPath()
{
    return ProgramPaths::programFolder() + QStringLiteral("/tempolin.state");
}

QByteArray LastTickFile::format(TDateTime moment)
{
    const DateTimeUtil::Parts p = DateTimeUtil::decode(moment);
    char text[64];
    std::snprintf(text, sizeof text, "lastTick=%04d-%02d-%02d %02d:%02d:%02d.%03d\n", p.year, p.month, p.day,
        p.hour, p.minute, p.second, p.msec);
    return QByteArray(text);
}

std::optional<TDateTime> LastTickFile::parse(QByteArrayView text)
{
    const QByteArrayView key = "lastTick=";
    // Trimming removes the line end, so the length test below can demand exactly 23 characters and
    // reject trailing text.
    QByteArrayView rest = text.trimmed();
    if (!rest.startsWith(key))
        return std::nullopt;
    rest = rest.sliced(key.size());
    // yyyy-MM-dd HH:mm:ss.zzz
    if (rest.size() != 23 || rest[4] != '-' || rest[7] != '-' || rest[10] != ' ' || rest[13] != ':'
        || rest[16] != ':' || rest[19] != '.')
        return std::nullopt;
    // Returns -1 for anything but digits, which no valid field can yield; signs and blanks are
    // refused too.
    const auto number = [&rest](qsizetype from, qsizetype length) -> int {
        int value = 0;
        for (qsizetype i = from; i < from + length; ++i) {
            const char c = rest[i];
            if (c < '0' || c > '9')
                return -1;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    // Offsets into the fixed form: in "2024-03-09 07:05:02.040" the month is the two digits from
    // 5, giving 3, and the milliseconds are the three from 20, giving 40.
    const int fields[] = {
        number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2), number(20, 3)};
    for (const int f : fields)
        if (f < 0)
            return std::nullopt;
    return DateTimeUtil::tryEncode(
        fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
}

std::optional<TDateTime> LastTickFile::read() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.read(kMaxFileSize));
}

bool LastTickFile::note(TDateTime moment, bool force) noexcept
{
    try {
        const std::int64_t ms = DateTimeUtil::toMilliseconds(moment);
        // The distance is absolute, so a clock set back by more than the spacing is written as
        // well. Before the first successful write there is no spacing.
        if (!force && m_lastWrittenMs && std::llabs(ms - *m_lastWrittenMs) < MinimumSpacingMs)
            return false;
        // A new file renamed over the old one: replaced whole, and without the wait for the disk
        // that a synced save would cost the tick (a file lost in a crash only reads as a first start).
        const QString temporary = m_path + QStringLiteral(".new");
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const QByteArray text = format(moment);
        // The write may only fill the buffer; flush() hands it to the system, so that a full disk
        // shows before the rename.
        const bool written = file.write(text) == text.size() && file.flush();
        file.close();
        if (!written
            || std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(m_path).constData())
                != 0) {
            QFile::remove(temporary);
            return false;
        }
        // Noted only after success, so a failed attempt does not delay the next one.
        m_lastWrittenMs = ms;
        return true;
    } catch (...) {
        return false;
    }
}
