/*
 * Keeps a small text file with a moment on its first line and one line for each waiting start
 * after it. setWaiting() only stores the list in memory; note() writes it together with the
 * moment, and read() and readWaiting() each load the file afresh. format() and the parsing
 * functions mirror each other, so a change of layout must be made on both sides. Reading is
 * strict: a line that does not fit the layout is left out, not half understood.
 */
#include "platform/LastTickFile.h"

#include "platform/ProgramPaths.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace {

// The moment and a few hundred waiting starts; a longer file is read as far as this.
constexpr qint64 kMaxFileSize = 64 * 1024;
constexpr QByteArrayView kWaitingKey = "waiting=";

// The zero-padded fields give 23 characters for a four-digit year, exactly the length
// parseMoment() demands.
void appendMoment(QByteArray &out, TDateTime moment)
{
    const DateTimeUtil::Parts p = DateTimeUtil::decode(moment);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour,
        p.minute, p.second, p.msec);
    out += text;
}

// yyyy-MM-dd HH:mm:ss.zzz
std::optional<TDateTime> parseMoment(QByteArrayView rest)
{
    // The length is tested first, which keeps every index below in range.
    if (rest.size() != 23 || rest[4] != '-' || rest[7] != '-' || rest[10] != ' ' || rest[13] != ':'
        || rest[16] != ':' || rest[19] != '.')
        return std::nullopt;
    // Returns -1 at the first character that is no digit, so signs and blanks inside a field are
    // refused.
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
    const int fields[] = {
        number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2), number(20, 3)};
    for (const int f : fields)
        if (f < 0)
            return std::nullopt;
    // Only the shape has been checked so far: a month of 13 still gets to tryEncode.
    return DateTimeUtil::tryEncode(
        fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
}

// A small decimal number, or nothing.
std::optional<int> parseCount(QByteArrayView text)
{
    // Six digits give at most 999999, so the sum below cannot overflow an int.
    if (text.isEmpty() || text.size() > 6)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<WaitingStart> parseWaitingLine(QByteArrayView line)
{
    if (!line.startsWith(kWaitingKey))
        return std::nullopt;
    // Splitting at commas works because the error text is percent-encoded and the moment holds
    // none. An empty error still counts, as the empty eighth field.
    const QList<QByteArray> fields = line.sliced(kWaitingKey.size()).toByteArray().split(',');
    if (fields.size() != 8)
        return std::nullopt;
    const std::optional<int> source = parseCount(fields[0]), file = parseCount(fields[1]),
                             lineNumber = parseCount(fields[2]), launches = parseCount(fields[4]),
                             failed = parseCount(fields[5]), held = parseCount(fields[6]);
    const std::optional<TDateTime> start = parseMoment(fields[3]);
    // These test for a missing value, not for zero: a count of 0 is accepted. The two flags must
    // be 0 or 1.
    if (!source || !file || !lineNumber || !start || !launches || !failed || !held || *failed > 1
        || *held > 1)
        return std::nullopt;
    WaitingStart w;
    w.source = *source;
    w.fileNumber = *file;
    w.line = *lineNumber;
    w.start = *start;
    w.launches = *launches;
    w.failed = *failed == 1;
    w.heldByBlock = *held == 1;
    w.error = QString::fromUtf8(QByteArray::fromPercentEncoding(fields[7]));
    return w;
}

} // namespace

LastTickFile::LastTickFile(QString path)
    : m_path(std::move(path))
{
}

QString LastTickFile::defaultPath()
{
    return ProgramPaths::programFolder() + QStringLiteral("/tempolin.state");
}

QByteArray LastTickFile::format(TDateTime moment, const std::vector<WaitingStart> &waiting)
{
    QByteArray text = "lastTick=";
    appendMoment(text, moment);
    text += '\n';
    for (const WaitingStart &w : waiting) {
        text += kWaitingKey.toByteArray() + QByteArray::number(w.source) + ','
            + QByteArray::number(w.fileNumber) + ',' + QByteArray::number(w.line) + ',';
        appendMoment(text, w.start);
        text += ',' + QByteArray::number(w.launches) + ',' + (w.failed ? '1' : '0') + ','
            + (w.heldByBlock ? '1' : '0') + ',' + w.error.toUtf8().toPercentEncoding() + '\n';
    }
    return text;
}

std::optional<TDateTime> LastTickFile::parse(QByteArrayView text)
{
    const QByteArrayView key = "lastTick=";
    const qsizetype end = text.indexOf('\n');
    // A first line without a line end is still read, unlike the waiting lines.
    const QByteArrayView rest = (end < 0 ? text : text.first(end)).trimmed();
    if (!rest.startsWith(key))
        return std::nullopt;
    return parseMoment(rest.sliced(key.size()));
}

std::vector<WaitingStart> LastTickFile::parseWaiting(QByteArrayView text)
{
    std::vector<WaitingStart> waiting;
    // Without a valid moment on the first line the whole file counts as unreadable, and no waiting
    // start is taken from it.
    if (!parse(text))
        return waiting;
    qsizetype at = text.indexOf('\n');
    while (at >= 0 && at + 1 < text.size()) {
        const qsizetype next = text.indexOf('\n', at + 1);
        // A line cut by the size limit has no end and is left out.
        if (next < 0)
            break;
        // A malformed line is skipped by itself; the ones after it are still read.
        if (const std::optional<WaitingStart> w
            = parseWaitingLine(text.sliced(at + 1, next - at - 1).trimmed()))
            waiting.push_back(*w);
        at = next;
    }
    return waiting;
}

std::optional<TDateTime> LastTickFile::read() const
{
    // A file that cannot be opened and one with a bad first line both give nothing; the caller
    // cannot tell them apart.
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.read(kMaxFileSize));
}

std::vector<WaitingStart> LastTickFile::readWaiting() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseWaiting(file.read(kMaxFileSize));
}

bool LastTickFile::setWaiting(std::vector<WaitingStart> waiting)
{
    // The result tells whether the list changed. Nothing reaches the disk until the next note()
    // that writes, and force gets that past the spacing.
    if (waiting == m_waiting)
        return false;
    m_waiting = std::move(waiting);
    return true;
}

bool LastTickFile::note(TDateTime moment, bool force) noexcept
{
    try {
        const std::int64_t ms = DateTimeUtil::toMilliseconds(moment);
        // The first call has no earlier write to compare with and goes through. The distance is
        // taken without its sign, so a clock set back far enough also leads to a write.
        if (!force && m_lastWrittenMs && std::llabs(ms - *m_lastWrittenMs) < MinimumSpacingMs)
            return false;
        // A new file renamed over the old one: replaced whole, and without the wait for the disk
        // that a synced save would cost the tick (a file lost in a crash only reads as a first start).
        const QString temporary = m_path + QStringLiteral(".new");
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const QByteArray text = format(moment, m_waiting);
        // File writes are buffered, so a full disk may show only at the flush; both must succeed
        // before the old file is replaced.
        const bool written = file.write(text) == text.size() && file.flush();
        file.close();
        // std::rename replaces an existing file, which QFile::rename refuses to do.
        if (!written
            || std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(m_path).constData())
                != 0) {
            QFile::remove(temporary);
            return false;
        }
        // Set only after success, so a failed write does not hold back the next attempt.
        m_lastWrittenMs = ms;
        return true;
    } catch (...) {
        // An exception leaving a noexcept function would end the program, so it becomes a plain
        // false.
        return false;
    }
}
