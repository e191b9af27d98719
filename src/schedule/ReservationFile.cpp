/*
 * Turns a reservation text file into records of a ReservationTable. The path is checked and opened
 * without blocking, LineReader cuts the bytes into lines of UTF-8 or CP932, and Reader converts
 * each line and appends those whose start lies inside the reading window. A field that does not
 * convert leaves ReadReservations as a ReservationLineError with its line number, unless the
 * report asks to keep going; open and read failures are AppErrors. Loading appends straight to the
 * caller's table, while reloading works on a copy and replaces the table only after success.
 */
#include "schedule/ReservationFile.h"

#include "platform/AppError.h"
#include "platform/Convert.h"
#include "platform/DateTimeParse.h"
#include "platform/TextEncoding.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kChunkSize = 64 * 1024;
// Field 1 texts up to this length are converted from a stack buffer, without allocating.
constexpr qsizetype kShortField = 64;

// Testing single bytes cannot cut a character in two: neither separator occurs as a later byte of
// a multi-byte character in UTF-8 or CP932.
bool isSeparator(char c) noexcept
{
    return c == ',' || c == '\t';
}
bool isSeparator(QChar c) noexcept
{
    return c == QLatin1Char(',') || c == QLatin1Char('\t');
}

// The fields are views into the line, so they last only as long as its bytes do. "a,,b" gives
// three fields, the middle one empty. Once MAX_LINE_FIELDS fields are found, the rest of the line
// is ignored.
template <typename View> int splitFields(View line, std::array<View, MAX_LINE_FIELDS> &fields)
{
    int count = 0;
    qsizetype fieldStart = 0;
    for (qsizetype i = 0; i < line.size() && count < MAX_LINE_FIELDS; ++i) {
        if (isSeparator(line[i])) {
            fields[static_cast<size_t>(count++)] = line.sliced(fieldStart, i - fieldStart);
            fieldStart = i + 1;
        }
    }
    // Text after the last separator is a field only when there is some: "a," counts one field, not
    // two.
    if (count < MAX_LINE_FIELDS && fieldStart < line.size())
        fields[static_cast<size_t>(count++)] = line.sliced(fieldStart);
    // Callers reuse the array, so the places left over are cleared; otherwise a short line would
    // show fields of the line before it.
    for (int k = count; k < MAX_LINE_FIELDS; ++k)
        fields[static_cast<size_t>(k)] = View();
    return count;
}

// Hands out the lines of a device one at a time; holds one chunk plus the longest line. The
// encoding is decided once, from the first kChunkSize bytes; a UTF-16 file is turned into UTF-8
// chunk by chunk on the way in, so that lines are always split and decoded as 8-bit text.
class LineReader {
public:
    LineReader(QIODevice &input, const QString &sourceName)
        : m_input(input)
        , m_sourceName(sourceName)
        , m_buffer(static_cast<size_t>(kChunkSize))
    {
        // One read may deliver less than asked for, so this repeats until the sample is full or
        // the input ends.
        while (!m_atEnd && m_end < kChunkSize)
            fill();
        // The last read may have gone beyond kChunkSize, so the sample is capped at that size and
        // the encoding does not depend on how the device portions its data. Only when everything
        // fits in the sample is detect told that nothing follows it.
        const bool whole = m_atEnd && m_end <= kChunkSize;
        const TextEncoding encoding = TextCodec::detect(
            QByteArrayView(m_buffer.data(), std::min(m_end, kChunkSize)), MarklessRule::OwnFile, !whole);
        // Starting behind the byte order mark keeps it out of field 1 of the first line.
        m_begin = TextCodec::byteOrderMark(encoding).size();
        m_fileEncoding = encoding;
        m_lineEncoding = encoding == TextEncoding::Cp932 ? TextEncoding::Cp932 : TextEncoding::Utf8;
        if (TextCodec::unitSize(encoding) == 2) {
            m_utf16.emplace(
                encoding == TextEncoding::Utf16LE ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                QStringConverter::Flag::ConvertInitialBom);
            // The buffer still holds raw UTF-16 here. It is converted into a separate array first,
            // then the offsets go back to 0 and the UTF-8 text overwrites the raw bytes.
            const QByteArray text = toUtf8(QByteArrayView(m_buffer.data() + m_begin, m_end - m_begin));
            m_begin = m_searched = 0;
            m_end = 0;
            append(text);
        }
    }

    // What the lines are in: UTF-8 or CP932.
    TextEncoding lineEncoding() const { return m_lineEncoding; }
    // What the file is in, as the rule decided it.
    TextEncoding fileEncoding() const { return m_fileEncoding; }

    // The next line without its LF; false at the end of the input.
    bool next(QByteArrayView &line)
    {
        // The line handed out points into m_buffer and is valid only until the next call, which
        // may move or reallocate the bytes. For the same reason the data pointer is fetched again
        // after each fill().
        for (;;) {
            const char *data = m_buffer.data();
            // m_begin passes m_searched whenever a line is handed out, so the search starts at the
            // larger of the two.
            const qsizetype from = std::max(m_begin, m_searched);
            if (const void *lf = std::memchr(data + from, '\n', static_cast<size_t>(m_end - from))) {
                const qsizetype at = static_cast<const char *>(lf) - data;
                line = QByteArrayView(data + m_begin, at - m_begin);
                m_begin = at + 1;
                return true;
            }
            m_searched = m_end; // a long line is not searched again from its start
            if (m_atEnd) {
                if (m_begin == m_end)
                    return false;
                // A last line without an LF still counts: "a\nb" gives "a" and "b", while "a\n"
                // gives only "a".
                line = QByteArrayView(data + m_begin, m_end - m_begin);
                m_begin = m_end;
                return true;
            }
            fill();
        }
    }

private:
    // Moves the unread bytes to the front, so that the space of lines already handed out is used
    // again. All three offsets shift together; m_searched may lie before m_begin and is then held
    // at 0.
    void compact()
    {
        if (m_begin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_begin, static_cast<size_t>(m_end - m_begin));
            m_end -= m_begin;
            m_searched = std::max<qsizetype>(m_searched - m_begin, 0);
            m_begin = 0;
        }
    }

    // Makes place for `room` more bytes behind m_end. Resizing may reallocate, so pointers into
    // the buffer must be taken after this call.
    void reserve(qsizetype room)
    {
        while (static_cast<size_t>(m_end + room) > m_buffer.size())
            m_buffer.resize(m_buffer.size() * 2);
    }

    // Only a read of 0 bytes marks the end; a short read does not. m_atEnd is set before the bytes
    // are converted, and toUtf8 relies on that order.
    qint64 read(char *into, qint64 size)
    {
        const qint64 n = m_input.read(into, size);
        if (n < 0)
            throw AppError(QStringLiteral("予約ファイル %1 を読み込めません（%2）")
                               .arg(m_sourceName, m_input.errorString()));
        if (n == 0)
            m_atEnd = true;
        return n;
    }

    QByteArray toUtf8(QByteArrayView utf16)
    {
        // A pair of surrogates cut between two chunks is joined before it turns into UTF-8.
        QString text = m_highSurrogate + QString(m_utf16->decode(utf16));
        m_highSurrogate.clear();
        // A high surrogate at the end of a chunk waits for its partner: of the pair D83D DE00,
        // D83D is held back and put before DE00 from the next chunk. At the end of the input
        // nothing can follow, so it is let through instead of being lost.
        if (!m_atEnd && !text.isEmpty() && text.back().isHighSurrogate()) {
            m_highSurrogate = text.back();
            text.chop(1);
        }
        return text.toUtf8();
    }

    void append(const QByteArray &bytes)
    {
        reserve(bytes.size());
        std::memcpy(m_buffer.data() + m_end, bytes.constData(), static_cast<size_t>(bytes.size()));
        m_end += bytes.size();
    }

    void fill()
    {
        compact();
        if (m_utf16) {
            // The raw chunk needs its own array because the text can grow: 64 KiB of UTF-16 are
            // 32768 units, and each may take up to 3 bytes in UTF-8, 96 KiB in all.
            QByteArray raw(kChunkSize, Qt::Uninitialized);
            const qint64 n = read(raw.data(), kChunkSize);
            append(toUtf8(QByteArrayView(raw.constData(), static_cast<qsizetype>(n))));
            return;
        }
        // Asks for half a chunk of room but reads into all the space there is. The buffer
        // therefore doubles only when the unread rest of a line exceeds half of it at the initial
        // size.
        reserve(kChunkSize / 2);
        const qint64 n = read(m_buffer.data() + m_end, static_cast<qint64>(m_buffer.size()) - m_end);
        m_end += static_cast<qsizetype>(n);
    }

    QIODevice &m_input;
    const QString &m_sourceName;
    std::vector<char> m_buffer;
    qsizetype m_begin = 0;
    qsizetype m_end = 0;
    qsizetype m_searched = 0; // no LF before this offset
    bool m_atEnd = false;
    TextEncoding m_lineEncoding = TextEncoding::Utf8;
    TextEncoding m_fileEncoding = TextEncoding::Utf8;
    std::optional<QStringDecoder> m_utf16;
    QString m_highSurrogate;
};

// Gathers the high bits of all bytes in one pass; an empty view counts as ASCII.
bool isAscii(QByteArrayView bytes) noexcept
{
    unsigned char any = 0;
    for (const char c : bytes)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// Reads one file into the table and keeps the number of the current line, which outlives an
// exception so that ReadReservations can name the line. The report may be null; it then neither
// collects problems nor lets reading go on past them.
class Reader {
public:
    Reader(int fileNumber, ReservationTable &table, TDateTime readingMoment, const QLocale &locale,
        ReservationReadReport *report)
        : m_fileNumber(fileNumber)
        , m_table(table)
        , m_windowBegin(DateTimeUtil::toMilliseconds(readingMoment))
        , m_windowEnd(m_windowBegin + RESERVATION_WINDOW_DAYS * DateTimeUtil::kMsPerDay)
        , m_parser(locale, DateTimeUtil::decode(readingMoment).year)
        , m_report(report)
    {
    }

    void read(QIODevice &input, const QString &sourceName)
    {
        LineReader lines(input, sourceName);
        // Lines are decoded by the line encoding, while the report gets the file's own: for a
        // UTF-16 file these differ, as its lines arrive in UTF-8.
        m_encoding = lines.lineEncoding();
        if (m_report)
            m_report->encoding = lines.fileEncoding();
        QByteArrayView line;
        while (nextLine(lines, line)) {
            // Counted before anything can skip or reject the line, so empty lines and comments
            // keep the numbers in step with the file.
            ++m_lineNumber;
            // A 0x1A at the front ends the whole file. One further along only cuts its own line in
            // cleanLine, and reading goes on with the next.
            if (!line.isEmpty() && line.front() == '\x1A')
                return;
            if (!readNotedLine(cleanLine(line)))
                return;
        }
    }

    // The number of the line read last, from 1.
    int lineNumber() const { return m_lineNumber; }

private:
    void note(int line, const QString &message)
    {
        if (m_report)
            m_report->problems.push_back({line, message});
    }

    bool nextLine(LineReader &lines, QByteArrayView &line)
    {
        try {
            return lines.next(line);
        } catch (const AppError &error) {
            // The line that could not be fetched has not been counted yet, hence the + 1. A read
            // failure is passed on even when keepGoing is set, unlike a field that does not
            // convert.
            note(m_lineNumber + 1, error.message());
            throw;
        }
    }

    // With keepGoing a bad line is noted and skipped as if it had been read; without it the first
    // one ends the reading.
    bool readNotedLine(QByteArrayView line)
    {
        try {
            return readLine(line);
        } catch (const ConvertError &error) {
            note(m_lineNumber, error.message());
            if (m_report && m_report->keepGoing)
                return true;
            throw;
        }
    }

    // The line's text: cut at 0x1A, without its CRs.
    QByteArrayView cleanLine(QByteArrayView line)
    {
        if (const void *eof = std::memchr(line.data(), '\x1A', static_cast<size_t>(line.size())))
            line = line.first(static_cast<const char *>(eof) - line.data());
        if (!line.isEmpty() && line.back() == '\r')
            line.chop(1);
        // An ordinary CRLF line has lost its only CR by now and is returned without a copy. Only
        // CRs inside the line need m_scratch: "a\rb\r" becomes "ab". The result is valid until the
        // next line is cleaned or fetched.
        if (!std::memchr(line.data(), '\r', static_cast<size_t>(line.size())))
            return line;
        m_scratch.clear();
        for (const char c : line) {
            if (c != '\r')
                m_scratch.append(c);
        }
        return m_scratch;
    }

    QString decode(QByteArrayView bytes) const { return TextCodec::decodePiece(bytes, m_encoding); }

    // false: stop reading.
    bool readLine(QByteArrayView line)
    {
        if (line.isEmpty())
            return true;
        const bool ascii = readsAsBytes(line);
        if (line.front() == '#')
            return true;

        // Most lines of a long file lie outside the window: only their field 1 is looked at.
        qsizetype firstEnd = 0;
        while (firstEnd < line.size() && !isSeparator(line[firstEnd]))
            ++firstEnd;
        // Converted before the window is tested, so a bad start is an error on any line that is
        // not empty or a comment. The other fields of a line outside the window are never checked.
        const TDateTime start = convertStart(line.first(firstEnd), ascii);
        const std::int64_t startMs = DateTimeUtil::toMilliseconds(start);
        // Both ends are excluded: a start equal to the reading moment is skipped, and so is one
        // exactly RESERVATION_WINDOW_DAYS later.
        if (startMs <= m_windowBegin || startMs >= m_windowEnd) {
            if (m_report)
                ++m_report->linesOutsideWindow;
            return true;
        }
        // The table may be full already from other files. Reading then stops without an error at
        // the first line inside the window, and later lines are not looked at.
        if (m_table.isFull())
            return false;

        splitFields(line, m_fields); // fields the line does not carry are left empty

        // Every conversion comes before append, so a line that throws leaves no partial record
        // behind. "S,60,/rec,am,0" gives duration 60, folder "/rec", prefix "am" and powerOff 0;
        // when both numbers are bad, the duration is the one reported.
        ReservationRecord record;
        record.start = start;
        record.duration = integer(m_fields[1], ascii);
        record.powerOff = integer(m_fields[4], ascii);
        record.folder = text(m_fields[2], ascii);
        record.prefix = text(m_fields[3], ascii);
        record.fileNumber = m_fileNumber;
        record.line = m_lineNumber;
        m_table.append(std::move(record));
        if (m_report)
            ++m_report->recordsInWindow;
        return !m_table.isFull();
    }

    // Whether each byte of the line is the character of that code in the line's encoding. The
    // CP932 decoder swaps the controls 0x1A, 0x1C and 0x7F (a 0x1A has ended the line already).
    bool readsAsBytes(QByteArrayView line) const noexcept
    {
        return isAscii(line)
            && (m_encoding != TextEncoding::Cp932
                || (!std::memchr(line.data(), 0x1C, static_cast<size_t>(line.size()))
                    && !std::memchr(line.data(), 0x7F, static_cast<size_t>(line.size()))));
    }

    // An ASCII field is its bytes in each encoding a line is read in (CP932 and UTF-8 alike), so
    // it needs no decoder, as for field 1.
    QString text(QByteArrayView field, bool ascii) const
    {
        return ascii && !field.isEmpty() ? QString::fromLatin1(field) : decode(field);
    }

    qint32 integer(QByteArrayView field, bool ascii) const
    {
        // The size test also guards the stack buffer, which holds kShortField characters. A text
        // that parseInt refuses is not an error yet: it falls through to strToInt, which decides.
        if (ascii && field.size() <= kShortField) {
            char16_t digits[kShortField];
            for (qsizetype i = 0; i < field.size(); ++i)
                digits[i] = static_cast<unsigned char>(field[i]);
            if (const std::optional<qint32> value = parseInt(QStringView(digits, field.size())))
                return *value;
        }
        return strToInt(decode(field)); // throws, naming the text
    }

    // Works in two steps like integer(): short ASCII text is tried without allocating, and
    // whatever parse() does not take goes decoded to convert().
    TDateTime convertStart(QByteArrayView field, bool ascii) const
    {
        if (ascii && field.size() <= kShortField) {
            char16_t text[kShortField];
            for (qsizetype i = 0; i < field.size(); ++i)
                text[i] = static_cast<unsigned char>(field[i]);
            if (const auto value = m_parser.parse(QStringView(text, field.size())))
                return *value;
        }
        return m_parser.convert(decode(field));
    }

    const int m_fileNumber;
    ReservationTable &m_table;
    // m_windowEnd is computed from m_windowBegin, so this one must stay declared first: members
    // are initialized in the order of declaration.
    const std::int64_t m_windowBegin;
    const std::int64_t m_windowEnd;
    const DateTimeParser m_parser;
    TextEncoding m_encoding = TextEncoding::Utf8;
    // Views into the current line or m_scratch, reused from line to line; a record copies its
    // texts out of them.
    std::array<QByteArrayView, MAX_LINE_FIELDS> m_fields;
    QByteArray m_scratch;
    ReservationReadReport *const m_report;
    int m_lineNumber = 0;
};

} // namespace

int SplitReservationLine(QStringView line, std::array<QStringView, MAX_LINE_FIELDS> &fields)
{
    return splitFields(line, fields);
}

int SplitReservationLine(QByteArrayView line, std::array<QByteArrayView, MAX_LINE_FIELDS> &fields)
{
    return splitFields(line, fields);
}

// Copies the fields, so the list does not depend on the line's lifetime, and holds only those the
// line carries, without padding up to MAX_LINE_FIELDS.
QStringList SplitReservationLine(QStringView line)
{
    std::array<QStringView, MAX_LINE_FIELDS> fields;
    const int count = splitFields(line, fields);
    QStringList list;
    list.reserve(count);
    for (int k = 0; k < count; ++k)
        list.append(fields[static_cast<size_t>(k)].toString());
    return list;
}

ReservationLineError::ReservationLineError(QString message, int line)
    : ConvertError(std::move(message))
    , m_line(line)
{
}

QString ReservationStatusText(int count)
{
    return QStringLiteral("予約レコード") + QString::number(count) + QStringLiteral("　読み込み");
}

QString ReservationBusyText()
{
    return QStringLiteral("Tunra実行中ですから、予約ファイルの読み込みはできません");
}

// Records appended before a failure stay in the table; a caller that wants all or nothing passes a
// copy, as ReloadReservationFile does. The number in the returned text counts the whole table,
// including records of other files.
QString ReadReservations(QIODevice &input, const QString &sourceName, int fileNumber, ReservationTable &table,
    TDateTime readingMoment, const QLocale &locale, ReservationReadReport *report)
{
    Reader reader(fileNumber, table, readingMoment, locale, report);
    try {
        reader.read(input, sourceName);
    } catch (const ConvertError &e) {
        throw ReservationLineError(e.message(), reader.lineNumber());
    }
    return ReservationStatusText(table.count());
}

namespace {

QString cannotOpen(const QString &fileName, const QString &reason)
{
    return QStringLiteral("予約ファイル %1 を開けません（%2）").arg(fileName, reason);
}

// What is at the path when it is no regular file; empty for a regular file.
QString notARegularFile(const struct stat &st)
{
    if (S_ISREG(st.st_mode))
        return QString();
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("フォルダです");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("FIFO です");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("デバイスです");
    return QStringLiteral("通常のファイルではありません");
}

QString errnoText(int error)
{
    if (error == ENOENT)
        return QStringLiteral("ファイルがありません");
    if (error == EACCES || error == EPERM)
        return QStringLiteral("読む権限がありません");
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// Looks at the file without opening it and returns no value when nothing stands in the way. The
// answer holds only for this moment, so OpenReservationFile makes its own checks.
std::optional<QString> ReservationFileProblem(const QString &fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st { };
    if (::stat(path.constData(), &st) != 0)
        return cannotOpen(fileName, errnoText(errno));
    // stat follows symbolic links, so a link to a regular file is accepted. The kind is tested
    // before access because a folder can be readable too.
    const QString kind = notARegularFile(st);
    if (!kind.isEmpty())
        return cannotOpen(fileName, kind);
    if (::access(path.constData(), R_OK) != 0)
        return cannotOpen(fileName, errnoText(errno));
    return std::nullopt;
}

// On success the file is open and owns the descriptor; on each failure after opening, the
// descriptor is closed before the AppError leaves.
void OpenReservationFile(QFile &file)
{
    const QByteArray path = QFile::encodeName(file.fileName());
    struct stat st { };
    if (::stat(path.constData(), &st) != 0)
        throw AppError(cannotOpen(file.fileName(), errnoText(errno)));
    // This first look refuses a FIFO or device before it is opened at all, since opening one can
    // already wait or have effects of its own.
    QString kind = notARegularFile(st);
    if (!kind.isEmpty())
        throw AppError(cannotOpen(file.fileName(), kind));
    // Without waiting, and looked at again once open: the path may have been replaced between
    // the two looks.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw AppError(cannotOpen(file.fileName(), errnoText(errno)));
    if (::fstat(fd, &st) != 0 || !(kind = notARegularFile(st)).isEmpty()) {
        ::close(fd);
        // An empty kind here means that fstat itself failed, because the first look has left it
        // empty; otherwise it names what has taken the file's place.
        throw AppError(cannotOpen(file.fileName(), kind.isEmpty() ? errnoText(errno) : kind));
    }
    // LineReader does its own buffering, so QFile's would only copy the bytes once more.
    // AutoCloseHandle makes the QFile close a descriptor it did not open itself.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw AppError(cannotOpen(file.fileName(), file.errorString()));
    }
}

// While a recorder is busy the file is not touched, and the reason comes back as the status text,
// not as an exception. Records already in the table under this file number are kept; removing them
// is left to ReloadReservationFile.
QString LoadReservationFile(const QString &fileName, int fileNumber, ReservationTable &table, int busyCount,
    TDateTime readingMoment, const QLocale &locale, ReservationReadReport *report)
{
    if (busyCount > 0)
        return ReservationBusyText();
    QFile file(fileName);
    OpenReservationFile(file);
    return ReadReservations(file, fileName, fileNumber, table, readingMoment, locale, report);
}

// Puts the file name and line into the message and keeps the line number, so a handler further out
// can still read it from line().
ReservationLineError ReservationLineErrorIn(const QString &fileName, const ReservationLineError &error)
{
    return ReservationLineError(
        QStringLiteral("予約ファイル %1 の %2 行目: %3").arg(fileName).arg(error.line()).arg(error.message()),
        error.line());
}

QString ReloadReservationFile(const QString &fileName, int fileNumber, ReservationTable &table, int busyCount,
    TDateTime readingMoment, const QLocale &locale)
{
    if (busyCount > 0)
        return ReservationBusyText();
    // Read aside: the table changes only when the whole file has been read.
    ReservationTable aside = table;
    // Removed before reading, so that the old records neither appear twice nor take up room in a
    // table that can fill up. If file 1 has 3 records and file 2 goes from 5 to 4, reloading file
    // 2 reports 7.
    aside.removeFileNumber(fileNumber);
    QString status;
    try {
        status = LoadReservationFile(fileName, fileNumber, aside, busyCount, readingMoment, locale);
    } catch (const ReservationLineError &e) {
        // Only line errors lack the file's name; the AppErrors for opening and reading already
        // carry it and pass through unchanged.
        throw ReservationLineErrorIn(fileName, e);
    }
    table = std::move(aside);
    return status;
}
