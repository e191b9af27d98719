/*
 * Turns a date and time into text by a letter pattern, in two stages. The pattern is first split
 * into a flat list of pieces, kept in a small per-thread cache, and the pieces are then replayed
 * against the decoded value. The first stage settles what depends on context, such as m as month
 * or minute and the letter case of am/pm marks, so the second only looks at piece kinds and
 * widths. Output goes through an unchecked pointer into a buffer sized beforehand, so the room
 * counted for a piece must cover whatever the writing stage puts out for it.
 */
#include "recorder/DatePattern.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Indexed by month - 1, and English whatever the system's locale. A name longer than nine
// characters would need more room in roomOf.
constexpr std::array<const char *, 12> kShortMonths{
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char *, 12> kLongMonths{"January", "February", "March", "April", "May", "June",
    "July", "August", "September", "October", "November", "December"};
// Monday first, as dayOfWeek numbers them.
constexpr std::array<const char *, 7> kShortDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char *, 7> kLongDays{
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// Folds A to Z only; other characters come back unchanged, so a full-width or accented letter is
// never taken for a pattern letter.
char16_t lowerAscii(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? char16_t(u + (u'a' - u'A')) : u;
}

bool isAsciiLetter(QChar c)
{
    const char16_t u = lowerAscii(c);
    return u >= u'a' && u <= u'z';
}

// Either mark opens a quoted part, and callers look for the same mark to close it, so "it's" in
// double quotes keeps its apostrophe.
bool isQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

// Case-insensitive match of an ASCII word at position i.
bool matchesAt(const QString &text, qsizetype i, QLatin1StringView word)
{
    if (i + word.size() > text.size())
        return false;
    // Only the text side is folded, so the word must be given in lower case.
    for (qsizetype k = 0; k < word.size(); ++k)
        if (lowerAscii(text[i + k]) != char16_t(word[k].unicode()))
            return false;
    return true;
}

// Letter case is ignored: "Mm" is one run of two. The position must lie inside the text, as its
// character is read before any bounds check.
qsizetype runLength(const QString &text, qsizetype i)
{
    const char16_t letter = lowerAscii(text[i]);
    qsizetype n = 1;
    while (i + n < text.size() && lowerAscii(text[i + n]) == letter)
        ++n;
    return n;
}

QString number(int value, int width)
{
    QString text;
    DateTimeUtil::appendNumber(text, value, width);
    return text;
}

// The length of an am/pm mark at i, or 0.
qsizetype ampmLength(const QString &text, qsizetype i)
{
    if (lowerAscii(text[i]) != u'a')
        return 0;
    if (matchesAt(text, i, QLatin1StringView("am/pm")))
        return 5;
    if (matchesAt(text, i, QLatin1StringView("ampm")))
        return 4;
    if (matchesAt(text, i, QLatin1StringView("a/p")))
        return 3;
    return 0;
}

// Settles the clock for the whole pattern before any piece exists, because a mark at the end also
// changes an hour written before it. Quoted parts are skipped as the compiler skips them: h
// "am/pm" stays on the 24-hour clock.
bool hasAmPm(const QString &pattern)
{
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (isQuote(pattern[i])) {
            const qsizetype close = pattern.indexOf(pattern[i], i + 1);
            // An unclosed quote makes the rest literal, so no mark can follow.
            if (close < 0)
                return false;
            i = close;
        } else if (ampmLength(pattern, i) > 0) {
            return true;
        }
    }
    return false;
}

// Keeps the letter case the pattern used for each letter of the mark.
QString markInCase(const QString &pattern, qsizetype at, QLatin1StringView lower)
{
    QString out;
    for (qsizetype k = 0; k < lower.size(); ++k) {
        const QChar c = QLatin1Char(lower[k]);
        out += pattern[at + k].isUpper() ? c.toUpper() : c;
    }
    return out;
}

// A pattern taken apart into what it writes. What a letter means (month or minute, the 12-hour
// clock) depends on the letters around it and on the whole pattern, and the same few patterns
// are formatted for every start: each is taken apart once and its pieces reused.
struct Piece {
    enum Kind : unsigned char {
        Text, // texts[at, at + width)
        Year, // width 2: the last two digits
        Month,
        MonthName, // width 3 short, 4 long
        Day,
        DayName, // width 3 short, 4 long
        ShortDate,
        LongDate,
        Hour,
        Minute,
        Second,
        Msec,
        ShortTime,
        LongTime,
        DateAndTime, // the time left out at midnight
        EraYear,
        Mark, // am: texts[at, at + width), pm: the same length after it
    };
    Kind kind = Text;
    // Its meaning goes with the kind: digits for a number, short or long for a name, a length in
    // texts for Text, and the length of one half for Mark.
    int width = 0;
    qsizetype at = 0;
};

struct CompiledPattern {
    QString pattern;
    bool twelveHour = false;
    std::vector<Piece> pieces;
    QString texts; // of the Text and Mark pieces
    qsizetype room = 0; // the most characters the pieces can write
};

// The most characters a piece writes: a number takes the room writeDigits asks for.
qsizetype roomOf(const Piece &piece)
{
    constexpr qsizetype kNumber = 48;
    switch (piece.kind) {
    case Piece::Text:
    case Piece::Mark:
        return piece.width;
    case Piece::MonthName:
    case Piece::DayName:
        return 9; // September, Wednesday
    case Piece::ShortDate:
    case Piece::LongDate:
    case Piece::LongTime:
        // Three numbers with at most three fixed characters: two slashes, two colons, or the three
        // characters of the long date.
        return 3 * kNumber + 3;
    case Piece::ShortTime:
        return 2 * kNumber + 1;
    case Piece::DateAndTime:
        return 6 * kNumber + 6;
    default:
        return kNumber;
    }
}

class Compiler {
public:
    explicit Compiler(const QString &pattern)
    {
        m_out.pattern = pattern;
        m_out.twelveHour = hasAmPm(pattern);
    }

    // Callable only on an expiring compiler, because the result is moved out and leaves nothing to
    // run again.
    CompiledPattern run() &&
    {
        const QString &pattern = m_out.pattern;
        qsizetype i = 0;
        while (i < pattern.size()) {
            const QChar c = pattern[i];
            if (isQuote(c)) {
                qsizetype close = pattern.indexOf(c, i + 1);
                // Without a closing mark the rest of the pattern is literal; i then ends up past
                // the size, which stops the loop.
                if (close < 0)
                    close = pattern.size();
                // Quoted and other non-letter text leaves m_afterHour alone, so in hh:mm the colon
                // does not stop mm from being minutes.
                text(QStringView(pattern).mid(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
            if (!isAsciiLetter(c)) {
                text(QStringView(&pattern.constData()[i], 1));
                ++i;
                continue;
            }
            i += letters(i);
        }
        // Summed only now, since a Text piece keeps growing while literal characters follow one
        // another.
        for (const Piece &piece : m_out.pieces)
            m_out.room += roomOf(piece);
        return std::move(m_out);
    }

private:
    void text(QStringView piece)
    {
        if (piece.isEmpty())
            return;
        // Neighbouring literals share one piece. This works because nothing else is added to texts
        // while a Text piece is last, so its characters stay contiguous.
        if (m_out.pieces.empty() || m_out.pieces.back().kind != Piece::Text)
            m_out.pieces.push_back({Piece::Text, 0, m_out.texts.size()});
        m_out.texts += piece;
        m_out.pieces.back().width += static_cast<int>(piece.size());
    }
    void add(Piece::Kind kind, int width = 0) { m_out.pieces.push_back({kind, width, 0}); }

    // Takes apart the letter pattern starting at i; returns the characters it used.
    qsizetype letters(qsizetype i)
    {
        const QString &pattern = m_out.pattern;
        const char16_t letter = lowerAscii(pattern[i]);
        const qsizetype run = runLength(pattern, i);
        // Longer runs are still consumed whole but count as two: hhh is one hour of width 2.
        const int width = run == 1 ? 1 : 2;
        qsizetype used = run;
        bool hourToken = false;
        switch (letter) {
        case u'y':
            add(Piece::Year, run <= 2 ? 2 : 4);
            break;
        case u'm':
            // One or two letters are minutes only when the nearest pattern letter before was an
            // hour: in yyyy/mm/dd hh:mm the first mm is the month, the second the minute. Three or
            // more are a month name even after an hour.
            if (run <= 2)
                add(m_afterHour ? Piece::Minute : Piece::Month, width);
            else
                add(Piece::MonthName, run == 3 ? 3 : 4);
            break;
        case u'd':
            if (run <= 2)
                add(Piece::Day, width);
            else if (run <= 4)
                add(Piece::DayName, run == 3 ? 3 : 4);
            else
                add(run == 5 ? Piece::ShortDate : Piece::LongDate);
            break;
        case u'h':
            add(Piece::Hour, width);
            hourToken = true;
            break;
        case u'n':
            add(Piece::Minute, width);
            break;
        case u's':
            add(Piece::Second, width);
            break;
        case u'z':
            add(Piece::Msec, run == 1 ? 1 : 3);
            break;
        case u't':
            add(run == 1 ? Piece::ShortTime : Piece::LongTime);
            break;
        case u'c':
            // Takes one letter at a time, so cc writes the date and time twice.
            used = 1;
            add(Piece::DateAndTime);
            break;
        case u'e':
            add(Piece::EraYear, width);
            break;
        case u'g':
            // Written once for the whole run, however many g's it has.
            text(u"AD");
            break;
        case u'a':
            used = ampmLength(pattern, i);
            if (used == 5 || used == 3) {
                // Each half in the letter case written for it: "am/" or "a/" before the pm half.
                const qsizetype half = used == 5 ? 3 : 2;
                const QLatin1StringView am(used == 5 ? "am" : "a");
                const QLatin1StringView pm(used == 5 ? "pm" : "p");
                m_out.pieces.push_back({Piece::Mark, static_cast<int>(am.size()), m_out.texts.size()});
                m_out.texts += markInCase(pattern, i, am);
                m_out.texts += markInCase(pattern, i + half, pm);
            } else if (used == 4) {
                // This form ignores the pattern's letter case: the halves are "AM" and "PM" even
                // for ampm.
                m_out.pieces.push_back({Piece::Mark, 2, m_out.texts.size()});
                m_out.texts += QLatin1StringView("AMPM");
            } else {
                // An a that starts no mark is copied alone and scanning resumes right after it: in
                // "at" the t still becomes the short time.
                used = 1;
                text(QStringView(&pattern.constData()[i], 1));
            }
            break;
        default:
            // A letter of no pattern is copied; it still counts as the nearest letter for m.
            used = 1;
            text(QStringView(&pattern.constData()[i], 1));
            break;
        }
        m_afterHour = hourToken;
        return used;
    }

    CompiledPattern m_out;
    bool m_afterHour = false;
};

// The pattern taken apart, from the few kept (a block's, a reservation file's). Mostly the
// very text kept is asked for again: looked for by identity before by its characters.
const CompiledPattern &compiled(const QString &pattern)
{
    // One cache per thread, so no locking is needed. A returned reference may be overwritten by a
    // later miss on the same thread, so it must be used before compiled is called again.
    thread_local std::array<CompiledPattern, 8> kept;
    thread_local size_t replaced = 0;
    for (const CompiledPattern &c : kept) {
        // The kept QString shares the buffer of the one it was copied from, and Qt detaches a
        // shared string before changing it, so the same address and size mean the same text.
        if (c.pattern.constData() == pattern.constData() && c.pattern.size() == pattern.size())
            return c;
    }
    for (const CompiledPattern &c : kept) {
        if (c.pattern == pattern)
            return c;
    }
    CompiledPattern &slot = kept[replaced];
    // Slots are replaced in turn, not by use: the ninth different pattern pushes out the first.
    replaced = (replaced + 1) % kept.size();
    slot = Compiler(pattern).run();
    return slot;
}

class Formatter {
public:
    // Keeps a reference to the pattern, which must outlive the formatter.
    Formatter(const CompiledPattern &pattern, TDateTime value)
        : m_pattern(pattern)
        , m_p(DateTimeUtil::decode(value))
        , m_weekday(DateTimeUtil::dayOfWeek(value))
    {
    }

    // The whole text after `before`, in one allocation of its length.
    QString textAfter(QStringView before)
    {
        // Sized by the upper bound, not the final length: hh:nn asks for 48 + 1 + 48 = 97. Beyond
        // 256 the array moves from the stack to the heap.
        QVarLengthArray<char16_t, 256> buffer(m_pattern.room);
        m_at = buffer.data();
        run();
        const qsizetype length = m_at - buffer.data();
        // Left uninitialized because the two copies below fill it completely.
        QString text(before.size() + length, Qt::Uninitialized);
        QChar *at = std::copy(before.begin(), before.end(), text.data());
        std::copy(buffer.data(), m_at, reinterpret_cast<char16_t *>(at));
        return text;
    }

private:
    void run()
    {
        const QStringView texts(m_pattern.texts);
        for (const Piece &piece : m_pattern.pieces) {
            switch (piece.kind) {
            case Piece::Text:
                add(texts.mid(piece.at, piece.width));
                break;
            case Piece::Year:
                // 2005 at width 2 passes on 5, while at width 4 the whole year goes through.
                addNumber(piece.width == 2 ? m_p.year % 100 : m_p.year, piece.width);
                break;
            case Piece::Month:
                addNumber(m_p.month, piece.width);
                break;
            case Piece::MonthName:
                add(QLatin1StringView(
                    piece.width == 3 ? kShortMonths[m_p.month - 1] : kLongMonths[m_p.month - 1]));
                break;
            case Piece::Day:
                addNumber(m_p.day, piece.width);
                break;
            case Piece::DayName:
                add(QLatin1StringView(
                    piece.width == 3 ? kShortDays[m_weekday - 1] : kLongDays[m_weekday - 1]));
                break;
            case Piece::ShortDate:
                add(shortDate());
                break;
            case Piece::LongDate:
                add(longDate());
                break;
            case Piece::Hour:
                addNumber(hour(), piece.width);
                break;
            case Piece::Minute:
                addNumber(m_p.minute, piece.width);
                break;
            case Piece::Second:
                addNumber(m_p.second, piece.width);
                break;
            case Piece::Msec:
                addNumber(m_p.msec, piece.width);
                break;
            case Piece::ShortTime:
                add(shortTime());
                break;
            case Piece::LongTime:
                add(longTime());
                break;
            case Piece::DateAndTime:
                add(shortDate());
                // Milliseconds count too: one millisecond past midnight still shows its time.
                if (m_p.hour != 0 || m_p.minute != 0 || m_p.second != 0 || m_p.msec != 0) {
                    add(QLatin1Char(' '));
                    add(longTime());
                }
                break;
            case Piece::EraYear:
                addNumber(m_p.year, piece.width);
                break;
            case Piece::Mark:
                // The pm half lies directly after the am half, so noon and later skip one width
                // ahead.
                add(texts.mid(m_p.hour >= 12 ? piece.at + piece.width : piece.at, piece.width));
                break;
            }
        }
    }

    // Each piece is written within the room counted for it.
    void add(QStringView text) { m_at = std::copy(text.utf16(), text.utf16() + text.size(), m_at); }
    void add(QLatin1StringView text)
    {
        for (const char c : text)
            *m_at++ = char16_t(static_cast<unsigned char>(c));
    }
    void add(QChar c) { *m_at++ = c.unicode(); }
    void addNumber(std::int64_t value, int width)
    {
        m_at = DateTimeUtil::writeFieldDigits(m_at, value, width);
    }
    // On the 12-hour clock 0 and 12 both give 12, and 13 gives 1. The t, tt and c forms come
    // through here too, so a mark anywhere in the pattern changes them as well.
    int hour() const
    {
        if (!m_pattern.twelveHour)
            return m_p.hour;
        const int h = m_p.hour % 12;
        return h == 0 ? 12 : h;
    }

    QString shortDate() const
    {
        return number(m_p.year, 4) + QLatin1Char('/') + number(m_p.month, 2) + QLatin1Char('/')
            + number(m_p.day, 2);
    }
    QString longDate() const
    {
        // Month and day are not padded: 2024年5月3日.
        return QString::number(m_p.year) + QStringLiteral("年") + QString::number(m_p.month)
            + QStringLiteral("月") + QString::number(m_p.day) + QStringLiteral("日");
    }
    QString shortTime() const { return QString::number(hour()) + QLatin1Char(':') + number(m_p.minute, 2); }
    QString longTime() const { return shortTime() + QLatin1Char(':') + number(m_p.second, 2); }

    const CompiledPattern &m_pattern;
    DateTimeUtil::Parts m_p;
    int m_weekday;
    char16_t *m_at = nullptr;
};

} // namespace

QString FormatDatePattern(const QString &pattern, TDateTime value)
{
    // The cached pattern is used up within this one expression, and formatting never calls
    // compiled, so the reference stays valid throughout.
    return Formatter(compiled(pattern), value).textAfter({});
}

QString FormatDatePatternAfter(QStringView before, const QString &pattern, TDateTime value)
{
    return Formatter(compiled(pattern), value).textAfter(before);
}
