#include "recorder/DatePattern.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>

namespace {

constexpr std::array<const char *, 12> kShortMonths{
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char *, 12> kLongMonths{"January", "February", "March", "April", "May", "June",
    "July", "August", "September", "October", "November", "December"};
// Monday first, as dayOfWeek numbers them.
constexpr std::array<const char *, 7> kShortDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char *, 7> kLongDays{
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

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

bool isQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

// Case-insensitive match of an ASCII word at position i.
bool matchesAt(const QString &text, qsizetype i, QLatin1StringView word)
{
    if (i + word.size() > text.size())
        return false;
    for (qsizetype k = 0; k < word.size(); ++k)
        if (lowerAscii(text[i + k]) != char16_t(word[k].unicode()))
            return false;
    return true;
}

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

bool hasAmPm(const QString &pattern)
{
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (isQuote(pattern[i])) {
            const qsizetype close = pattern.indexOf(pattern[i], i + 1);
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

class Formatter {
public:
    Formatter(const QString &pattern, TDateTime value)
        : m_pattern(pattern)
        , m_p(DateTimeUtil::decode(value))
        , m_weekday(DateTimeUtil::dayOfWeek(value))
        , m_twelveHour(hasAmPm(pattern))
    {
    }

    // The whole text after `before`, in one allocation of its length.
    QString textAfter(QStringView before)
    {
        run();
        QString text(before.size() + m_out.size(), Qt::Uninitialized);
        QChar *at = std::copy(before.begin(), before.end(), text.data());
        std::copy(m_out.begin(), m_out.end(), reinterpret_cast<char16_t *>(at));
        return text;
    }

private:
    void run()
    {
        qsizetype i = 0;
        while (i < m_pattern.size()) {
            const QChar c = m_pattern[i];
            if (isQuote(c)) {
                qsizetype close = m_pattern.indexOf(c, i + 1);
                if (close < 0)
                    close = m_pattern.size();
                add(QStringView(m_pattern).mid(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
            if (!isAsciiLetter(c)) {
                add(c);
                ++i;
                continue;
            }
            i += letters(i);
        }
    }

    void add(QStringView text) { m_out.append(reinterpret_cast<const char16_t *>(text.data()), text.size()); }
    void add(QLatin1StringView text)
    {
        for (const char c : text)
            m_out.append(char16_t(static_cast<unsigned char>(c)));
    }
    void add(QChar c) { m_out.append(c.unicode()); }
    void addNumber(std::int64_t value, int width)
    {
        char16_t digits[48];
        add(QStringView(digits, DateTimeUtil::writeDigits(digits, value, width)));
    }
    int hour() const
    {
        if (!m_twelveHour)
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
        return QString::number(m_p.year) + QStringLiteral("年") + QString::number(m_p.month)
            + QStringLiteral("月") + QString::number(m_p.day) + QStringLiteral("日");
    }
    QString shortTime() const { return QString::number(hour()) + QLatin1Char(':') + number(m_p.minute, 2); }
    QString longTime() const { return shortTime() + QLatin1Char(':') + number(m_p.second, 2); }

    // Formats the letter pattern starting at i; returns the characters it used.
    qsizetype letters(qsizetype i)
    {
        const char16_t letter = lowerAscii(m_pattern[i]);
        const qsizetype run = runLength(m_pattern, i);
        qsizetype used = run;
        bool hourToken = false;
        switch (letter) {
        case u'y':
            addNumber(run <= 2 ? m_p.year % 100 : m_p.year, run <= 2 ? 2 : 4);
            break;
        case u'm':
            if (run <= 2 && m_afterHour)
                addNumber(m_p.minute, run == 1 ? 1 : 2);
            else if (run <= 2)
                addNumber(m_p.month, run == 1 ? 1 : 2);
            else
                add(QLatin1StringView(run == 3 ? kShortMonths[m_p.month - 1] : kLongMonths[m_p.month - 1]));
            break;
        case u'd':
            if (run <= 2)
                addNumber(m_p.day, run == 1 ? 1 : 2);
            else if (run <= 4)
                add(QLatin1StringView(run == 3 ? kShortDays[m_weekday - 1] : kLongDays[m_weekday - 1]));
            else
                add(run == 5 ? shortDate() : longDate());
            break;
        case u'h':
            addNumber(hour(), run == 1 ? 1 : 2);
            hourToken = true;
            break;
        case u'n':
            addNumber(m_p.minute, run == 1 ? 1 : 2);
            break;
        case u's':
            addNumber(m_p.second, run == 1 ? 1 : 2);
            break;
        case u'z':
            addNumber(m_p.msec, run == 1 ? 1 : 3);
            break;
        case u't':
            add(run == 1 ? shortTime() : longTime());
            break;
        case u'c':
            used = 1;
            add(shortDate());
            if (m_p.hour != 0 || m_p.minute != 0 || m_p.second != 0 || m_p.msec != 0) {
                add(QLatin1Char(' '));
                add(longTime());
            }
            break;
        case u'e':
            addNumber(m_p.year, run == 1 ? 1 : 2);
            break;
        case u'g':
            add(QLatin1StringView("AD"));
            break;
        case u'a':
            used = ampmLength(m_pattern, i);
            if (used == 5 || used == 3) {
                const bool pm = m_p.hour >= 12;
                const qsizetype half = used == 5 ? 3 : 2; // "am/" or "a/"
                const qsizetype at = pm ? i + half : i;
                add(markInCase(m_pattern, at,
                    used == 5 ? QLatin1StringView(pm ? "pm" : "am") : QLatin1StringView(pm ? "p" : "a")));
            } else if (used == 4) {
                add(QLatin1StringView(m_p.hour >= 12 ? "PM" : "AM"));
            } else {
                used = 1;
                add(m_pattern[i]);
            }
            break;
        default:
            // A letter of no pattern is copied; it still counts as the nearest letter for m.
            used = 1;
            add(m_pattern[i]);
            break;
        }
        m_afterHour = hourToken;
        return used;
    }

    const QString &m_pattern;
    DateTimeUtil::Parts m_p;
    int m_weekday;
    bool m_twelveHour;
    bool m_afterHour = false;
    QVarLengthArray<char16_t, 64> m_out;
};

} // namespace

QString FormatDatePattern(const QString &pattern, TDateTime value)
{
    return Formatter(pattern, value).textAfter({});
}

QString FormatDatePatternAfter(QStringView before, const QString &pattern, TDateTime value)
{
    return Formatter(pattern, value).textAfter(before);
}
