/*
 * Turns typed text into a date-time by splitting the locale's short date format into a field order
 * and separators, then matching text against them. The constructor does the format work once; the
 * parsing methods are const and read what it stored. parse tries the locale's form first and the
 * year-first form second, each with a fresh Cursor that the matching helpers move forward. Both
 * forms pass the text after the date to parseTimeRest and give the resulting numbers to
 * DateTimeUtil::tryEncode, which rejects impossible dates. A helper that fails may leave the
 * cursor part way, so its callers give up on that form.
 */
#include "platform/DateTimeParse.h"

#include "platform/AppError.h"

#include <utility>
#include <vector>

namespace {

// Space, no-break space, narrow no-break space and ideographic space. A tab or line break is not a
// blank here and makes the text fail to match.
bool isBlank(QChar c) noexcept
{
    return c == QLatin1Char(' ') || c == QChar(0x00A0) || c == QChar(0x202F) || c == QChar(0x3000);
}

// What of a format's literal text a user is expected to type: blanks and invisible marks
// (such as the right-to-left marks around Arabic date separators) are left out.
QString literalCore(QStringView literal)
{
    QString core;
    for (const QChar c : literal) {
        if (!isBlank(c) && c.category() != QChar::Other_Format)
            core += c;
    }
    return core;
}

// The literal pieces and the field letters of a Qt date format such as "yyyy/MM/dd" or
// "d.MM.yy 'г'."; quoted text is literal, '' is a quote.
struct FormatToken {
    QChar letter; // y, M or d; null for a literal
    int count = 0;
    QString literal;
};

// Splits the format into runs of one ASCII letter, which become fields, and literals. Letters
// beyond ASCII, such as 年, count as literal text even without quotes.
std::vector<FormatToken> tokenize(QStringView format)
{
    std::vector<FormatToken> tokens;
    auto addLiteral = [&tokens](QChar c) {
        // Neighbouring literal characters join one token, whether quoted or not, so " 'г'." gives
        // the single literal " г.".
        if (tokens.empty() || !tokens.back().letter.isNull())
            tokens.push_back({});
        tokens.back().literal += c;
    };
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            if (i + 1 < format.size() && format[i + 1] == QLatin1Char('\'')) {
                addLiteral(c);
                i += 2;
                continue;
            }
            ++i;
            while (i < format.size() && format[i] != QLatin1Char('\''))
                addLiteral(format[i++]);
            // Steps over the closing quote. When the quote is never closed, i is already at the
            // end and the outer loop simply stops.
            ++i;
            continue;
        }
        if (c.isLetter() && c.unicode() < 0x80) {
            qsizetype j = i;
            while (j < format.size() && format[j] == c)
                ++j;
            tokens.push_back({c, static_cast<int>(j - i), {}});
            i = j;
            continue;
        }
        addLiteral(c);
        ++i;
    }
    return tokens;
}

} // namespace

// A reading position in a text the cursor does not own. pos stays at or below text.size(), which
// sliced(pos) relies on.
struct DateTimeParser::Cursor {
    QStringView text;
    qsizetype pos = 0;

    bool atEnd() const { return pos >= text.size(); }
    qsizetype skipBlanks()
    {
        const qsizetype from = pos;
        while (pos < text.size() && isBlank(text[pos]))
            ++pos;
        return pos - from;
    }
    // Decimal digits at the cursor: value and count (0 when there is no digit).
    std::pair<int, int> digits(int maxDigits)
    {
        int value = 0;
        int count = 0;
        while (pos < text.size() && text[pos] >= QLatin1Char('0') && text[pos] <= QLatin1Char('9')) {
            // A run longer than maxDigits is refused as a whole instead of being cut, and pos
            // stays inside the run. The limits of 2 and 4 used here also keep value far from
            // overflow.
            if (++count > maxDigits)
                return {0, 0};
            value = value * 10 + (text[pos].unicode() - u'0');
            ++pos;
        }
        return {value, count};
    }
    bool consume(QStringView literal)
    {
        if (!text.sliced(pos).startsWith(literal))
            return false;
        pos += literal.size();
        return true;
    }
};

// Derives the locale's typed form. "d.MM.yy 'г'." gives the order day, month, year, the separators
// "." and ".", and the suffix "г.". If the format is unusable, the separators may be half filled,
// but parseLocaleForm checks m_localeFormUsable before it reads them.
DateTimeParser::DateTimeParser(const QLocale &locale, int referenceYear)
    : m_referenceYear(referenceYear)
    , m_amText(locale.amText())
    , m_pmText(locale.pmText())
{
    const std::vector<FormatToken> tokens = tokenize(locale.dateFormat(QLocale::ShortFormat));
    int fields = 0;
    bool seen[3] = {false, false, false};
    bool usable = true;
    QString *literalAfter[3] = {&m_separator1, &m_separator2, &m_dateSuffix};
    for (const FormatToken &t : tokens) {
        if (t.letter.isNull()) {
            // Literal text before the first field has no slot and is dropped. Later text goes to
            // the slot of the field before it, the third being the suffix.
            if (fields > 0)
                *literalAfter[fields - 1] += literalCore(t.literal);
            continue;
        }
        Part part;
        if (t.letter == QLatin1Char('y') && t.count != 3 && t.count <= 4)
            part = Part::Year;
        else if (t.letter == QLatin1Char('M') && t.count <= 4)
            part = Part::Month;
        else if (t.letter == QLatin1Char('d') && t.count <= 2)
            part = Part::Day;
        else {
            usable = false; // day names, eras and the like: no typed form to derive
            break;
        }
        const int index = static_cast<int>(part);
        // Checked before m_order is written, so a fourth field cannot run past the array and a
        // repeated one cannot leave another missing.
        if (fields >= 3 || seen[index]) {
            usable = false;
            break;
        }
        seen[index] = true;
        m_order[static_cast<size_t>(fields++)] = part;
        if (part == Part::Month && t.count >= 3)
            m_monthByName = true;
    }
    m_localeFormUsable = usable && fields == 3;

    if (m_monthByName) {
        for (int m = 1; m <= 12; ++m) {
            // Exactly four names are appended per month, empty or duplicate ones included, because
            // matchMonthName derives the month from the position in the list.
            for (const QString &name :
                {locale.monthName(m, QLocale::LongFormat), locale.monthName(m, QLocale::ShortFormat),
                    locale.standaloneMonthName(m, QLocale::LongFormat),
                    locale.standaloneMonthName(m, QLocale::ShortFormat)}) {
                m_monthNames.append(name);
            }
        }
    }

    const QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    for (qsizetype i = 0; i + 1 < timeFormat.size(); ++i) {
        const QChar c = timeFormat[i];
        if (c == QLatin1Char('H') || c == QLatin1Char('h')) {
            qsizetype j = i;
            while (j < timeFormat.size() && timeFormat[j] == c)
                ++j;
            // The character after the hour letters, such as "." in "H.mm". If a letter or blank
            // follows, or nothing, ":" stays.
            if (j < timeFormat.size() && !timeFormat[j].isLetter() && !isBlank(timeFormat[j]))
                m_timeSeparator = timeFormat[j];
            break;
        }
    }
}

int DateTimeParser::expandYear(int year, int digits) const
{
    if (digits > 2)
        return year;
    // Moves the two digits into the century of the window's first year, then up by 100 if they
    // fall before it. With reference year 2011 the window starts at 1961: 61 gives 1961, while 60
    // gives 1960 and so 2060.
    const int first = m_referenceYear - 50;
    int candidate = first - first % 100 + year;
    if (candidate < first)
        candidate += 100;
    return candidate;
}

bool DateTimeParser::matchSeparator(Cursor &cursor, QStringView separator) const
{
    const qsizetype blanks = cursor.skipBlanks();
    // An empty separator means the format had only blanks or invisible marks there, so at least
    // one blank must be typed to keep the fields apart.
    if (separator.isEmpty())
        return blanks > 0;
    if (!cursor.consume(separator))
        return false;
    cursor.skipBlanks();
    return true;
}

std::optional<int> DateTimeParser::matchMonthName(Cursor &cursor) const
{
    const QStringView rest = cursor.text.sliced(cursor.pos);
    qsizetype bestLength = 0;
    int bestMonth = 0;
    for (qsizetype i = 0; i < m_monthNames.size(); ++i) {
        const QString &name = m_monthNames[i];
        // The longest match wins, so that a full name is not cut at its abbreviation, which would
        // leave letters behind for the next separator. Empty names never pass the length test.
        if (name.size() > bestLength && rest.startsWith(name, Qt::CaseInsensitive)) {
            bestLength = name.size();
            // Four names per month in month order: index 9 gives 9 / 4 = 2, so March.
            bestMonth = static_cast<int>(i / 4) + 1;
        }
    }
    if (bestLength == 0)
        return std::nullopt;
    cursor.pos += bestLength;
    return bestMonth;
}

// Returns seconds since midnight, 0 when only blanks are left. A time must be set off from the
// date by at least one blank.
std::optional<int> DateTimeParser::parseTimeRest(Cursor &cursor) const
{
    const qsizetype blanks = cursor.skipBlanks();
    if (cursor.atEnd())
        return 0;
    if (blanks == 0)
        return std::nullopt;

    auto separator = [&cursor, this]() {
        if (cursor.atEnd())
            return false;
        const QChar c = cursor.text[cursor.pos];
        if (c != QLatin1Char(':') && c != m_timeSeparator)
            return false;
        ++cursor.pos;
        return true;
    };

    // Some locales write the half of the day before the time ("오후 8:01" in Korean).
    int leadingHalf = -1; // 0 am, 1 pm
    {
        const QStringView rest = cursor.text.sliced(cursor.pos);
        const QStringView marks[] = {m_amText, QStringView(u"AM"), m_pmText, QStringView(u"PM")};
        // Mostly the hour's digit follows: no letter case folds to a digit, so only a mark that
        // begins with that very digit could match, and the comparisons are left out.
        const char16_t first = rest.isEmpty() ? u'\0' : rest.front().unicode();
        const bool digitFirst = first >= u'0' && first <= u'9';
        for (int k = 0; k < 4 && leadingHalf < 0; ++k) {
            // An empty mark has to be skipped: every text starts with it, and front() needs a
            // character.
            if (!marks[k].isEmpty() && (!digitFirst || marks[k].front() == first)
                && rest.startsWith(marks[k], Qt::CaseInsensitive)) {
                // Marks 0 and 1 are the morning, 2 and 3 the afternoon.
                leadingHalf = k / 2;
                cursor.pos += marks[k].size();
                cursor.skipBlanks();
            }
        }
    }

    auto [hour, hourDigits] = cursor.digits(2);
    if (hourDigits == 0 || !separator())
        return std::nullopt;
    const auto [minute, minuteDigits] = cursor.digits(2);
    if (minuteDigits == 0)
        return std::nullopt;
    int second = 0;
    // Anything but a blank directly after the minutes must be a separator with seconds behind it.
    if (!cursor.atEnd() && !isBlank(cursor.text[cursor.pos])) {
        if (!separator())
            return std::nullopt;
        const auto [s, secondDigits] = cursor.digits(2);
        if (secondDigits == 0)
            return std::nullopt;
        second = s;
    }

    cursor.skipBlanks();
    if (leadingHalf >= 0) {
        if (!cursor.atEnd() || hour < 1 || hour > 12)
            return std::nullopt;
        // 12 counts as 0 before the half is added: 12 am gives 0, 12 pm gives 12 and 8 pm gives
        // 20.
        hour = hour % 12 + (leadingHalf == 1 ? 12 : 0);
    } else if (!cursor.atEnd()) {
        const QStringView rest = cursor.text.sliced(cursor.pos).trimmed();
        const bool am = rest.compare(m_amText, Qt::CaseInsensitive) == 0
            || rest.compare(QLatin1String("AM"), Qt::CaseInsensitive) == 0;
        const bool pm = !am
            && (rest.compare(m_pmText, Qt::CaseInsensitive) == 0
                || rest.compare(QLatin1String("PM"), Qt::CaseInsensitive) == 0);
        if ((!am && !pm) || hour < 1 || hour > 12)
            return std::nullopt;
        hour = hour % 12 + (pm ? 12 : 0);
        cursor.pos = cursor.text.size();
    }
    // Two digits allow values up to 99, so the ranges are checked here; 24:00 is refused.
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return (hour * 60 + minute) * 60 + second;
}

std::optional<TDateTime> DateTimeParser::parseLocaleForm(QStringView text) const
{
    if (!m_localeFormUsable)
        return std::nullopt;
    Cursor cursor{text};
    cursor.skipBlanks();
    int values[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (i == 1 && !matchSeparator(cursor, m_separator1))
            return std::nullopt;
        if (i == 2 && !matchSeparator(cursor, m_separator2))
            return std::nullopt;
        const Part part = m_order[static_cast<size_t>(i)];
        // values is indexed by Part, not by typed position, so "5/3/2011" in month-day-year order
        // still ends up as year, month, day.
        int &value = values[static_cast<int>(part)];
        if (part == Part::Month && m_monthByName) {
            const auto month = matchMonthName(cursor);
            if (!month)
                return std::nullopt;
            value = *month;
            continue;
        }
        const auto [number, count] = cursor.digits(part == Part::Year ? 4 : 2);
        if (count == 0)
            return std::nullopt;
        // The digit count goes along because the number alone cannot tell "11", a year in the
        // window, from "0011", the year 11.
        value = part == Part::Year ? expandYear(number, count) : number;
    }
    if (!m_dateSuffix.isEmpty()) {
        const qsizetype before = cursor.pos;
        cursor.skipBlanks();
        // The suffix is optional. Without it the cursor goes back before the blanks, since
        // parseTimeRest needs them in front of a time.
        if (!cursor.consume(m_dateSuffix))
            cursor.pos = before;
    }
    const auto seconds = parseTimeRest(cursor);
    if (!seconds)
        return std::nullopt;
    // Splits the seconds again: 75605 gives 21, 0 and 5.
    return DateTimeUtil::tryEncode(
        values[0], values[1], values[2], *seconds / 3600, *seconds / 60 % 60, *seconds % 60);
}

std::optional<TDateTime> DateTimeParser::parseYearFirstForm(QStringView text) const
{
    Cursor cursor{text};
    cursor.skipBlanks();
    const auto [year, yearDigits] = cursor.digits(4);
    if (yearDigits != 4 || cursor.atEnd())
        return std::nullopt;
    const QChar separator = cursor.text[cursor.pos];
    if (separator != QLatin1Char('/') && separator != QLatin1Char('-'))
        return std::nullopt;
    ++cursor.pos;
    const auto [month, monthDigits] = cursor.digits(2);
    // The second separator must equal the first, so "2011/05-03" is refused, as are blanks around
    // the separators.
    if (monthDigits == 0 || cursor.atEnd() || cursor.text[cursor.pos] != separator)
        return std::nullopt;
    ++cursor.pos;
    const auto [day, dayDigits] = cursor.digits(2);
    if (dayDigits == 0)
        return std::nullopt;
    const auto seconds = parseTimeRest(cursor);
    if (!seconds)
        return std::nullopt;
    return DateTimeUtil::tryEncode(year, month, day, *seconds / 3600, *seconds / 60 % 60, *seconds % 60);
}

std::optional<TDateTime> DateTimeParser::parse(QStringView text) const
{
    // Where both forms could read a text, the locale's reading wins. Under a day-first locale
    // "2011/05/03" fails at once, as its day takes at most two digits, and is then read year
    // first.
    if (auto value = parseLocaleForm(text))
        return value;
    return parseYearFirstForm(text);
}

TDateTime DateTimeParser::convert(const QString &text) const
{
    if (const auto value = parse(text))
        return *value;
    throw ConvertError(dateTimeErrorMessage(text));
}

QString dateTimeErrorMessage(const QString &text)
{
    return QStringLiteral("''%1'' は日付または時刻ではありません").arg(text);
}

std::optional<TDateTime> parseDateTime(QStringView text, const QLocale &locale, int referenceYear)
{
    return DateTimeParser(locale, referenceYear).parse(text);
}
