#include "platform/DateTime.h"

#include "platform/AppError.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace DateTimeUtil {

namespace {

constexpr qint64 kJulianDayOfDay0 = 2415019; // QDate(1899, 12, 30).toJulianDay()

// The proleptic Gregorian date of a day number, as QDate gives it for years 1 to 9999, without
// its calendar machinery: the tick and the listing decode dates many thousand times. Days are
// counted from 1 March of year 0 in eras of 400 years.
constexpr std::int64_t kDay0FromMarch0 = 693899; // 30 December 1899 counted from 1 March of year 0
constexpr std::int64_t kFirstCivilDay = -693593; // 1 January 1
constexpr std::int64_t kLastCivilDay = 2958465; // 31 December 9999

void civilFromDays(std::int64_t dayNumber, int &year, int &month, int &day) noexcept
{
    const std::int64_t z = dayNumber + kDay0FromMarch0;
    const std::int64_t era = z / 146097; // z >= 0 in the range it is used for
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153; // 0 = March
    day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

} // namespace

std::optional<std::int64_t> dayNumber(int year, int month, int day) noexcept
{
    // The proleptic Gregorian calendar as QDate has it, without its machinery: every reservation
    // line and every tick's date range is encoded.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return std::nullopt;
    static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0))
        return std::nullopt;
    // Counted from 1 March of year 0, so that the leap day ends a year.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = y / 400;
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - kDay0FromMarch0;
}

std::optional<TDateTime> tryEncode(
    int year, int month, int day, int hour, int minute, int second, int msec) noexcept
{
    const auto days = dayNumber(year, month, day);
    if (!days || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0
        || msec > 999)
        return std::nullopt;
    // The time counts forward from midnight on negative days too: day -1 at 18:00 is -86400000 +
    // 64800000 = -21600000 ms, or -0.25.
    const std::int64_t ms = *days * kMsPerDay + ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
    return fromMilliseconds(ms);
}

TDateTime encode(int year, int month, int day, int hour, int minute, int second, int msec)
{
    // The date is tested by itself first, so that an empty result from tryEncode below can only
    // mean a bad time and gets the time message.
    if (!dayNumber(year, month, day))
        throw ConvertError(
            QStringLiteral("%1年%2月%3日 は正しい日付ではありません").arg(year).arg(month).arg(day));
    const auto v = tryEncode(year, month, day, hour, minute, second, msec);
    if (!v)
        throw ConvertError(QStringLiteral("%1:%2:%3 は正しい時刻ではありません")
                               .arg(hour)
                               .arg(minute, 2, 10, QLatin1Char('0'))
                               .arg(second, 2, 10, QLatin1Char('0')));
    return *v;
}

Parts decode(TDateTime value) noexcept
{
    const std::int64_t ms = toMilliseconds(value);
    const std::int64_t days = floorDiv(ms, kMsPerDay);
    std::int64_t rest = ms - days * kMsPerDay;
    Parts p;
    if (days >= kFirstCivilDay && days <= kLastCivilDay) {
        civilFromDays(days, p.year, p.month, p.day);
    } else {
        // Before year 1 Qt's calendar has no year 0; keep its numbering there.
        const QDate d = QDate::fromJulianDay(days + kJulianDayOfDay0);
        p.year = d.year();
        p.month = d.month();
        p.day = d.day();
    }
    p.msec = static_cast<int>(rest % 1000);
    rest /= 1000;
    p.second = static_cast<int>(rest % 60);
    rest /= 60;
    p.minute = static_cast<int>(rest % 60);
    p.hour = static_cast<int>(rest / 60);
    return p;
}

TDateTime addDays(TDateTime value, std::int64_t days) noexcept
{
    return fromMilliseconds(toMilliseconds(value) + days * kMsPerDay);
}

TDateTime fromQDateTime(const QDateTime &local)
{
    // Only the local date and clock reading survive. The offset is dropped, so both passes through
    // an hour repeated at the end of summer time give the same values.
    const QDateTime l = local.toLocalTime();
    const std::int64_t days = l.date().toJulianDay() - kJulianDayOfDay0;
    return fromMilliseconds(days * kMsPerDay + l.time().msecsSinceStartOfDay());
}

QDateTime toQDateTime(TDateTime value)
{
    const Parts p = decode(value);
    return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.msec));
}

QString timeFormatWithSeconds(const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (format.contains(QLatin1Char('s')))
        return format;
    const qsizetype minutes = format.indexOf(QLatin1String("mm"));
    if (minutes < 0)
        return QStringLiteral("H:mm:ss");
    // Right behind the minutes, so that an AM/PM mark stays last: "h:mm AP" becomes "h:mm:ss AP".
    format.insert(minutes + 2, QLatin1String(":ss"));
    return format;
}

QString toText(TDateTime value, const QLocale &locale)
{
    const Parts p = decode(value);
    const QDate date(p.year, p.month, p.day);
    QString text = locale.toString(date, locale.dateFormat(QLocale::ShortFormat));
    // Milliseconds count here although they are not shown: half a second past midnight still
    // prints a time, 0:00:00 in Japanese.
    if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.msec != 0) {
        const QTime time(p.hour, p.minute, p.second);
        text += QLatin1Char(' ') + locale.toString(time, timeFormatWithSeconds(locale));
    }
    return text;
}

namespace {

// The digits of value, at least width of them, written backwards to end; returns their start.
char16_t *writeNumber(char16_t *end, std::int64_t value, int width)
{
    char16_t *begin = end;
    const char16_t *const widest = end - std::clamp(width, 1, 40);
    // Through the unsigned value, so that the smallest number has its digits too.
    std::uint64_t rest
        = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        *--begin = static_cast<char16_t>(u'0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (begin > widest)
        *--begin = u'0';
    if (value < 0)
        *--begin = u'-';
    return begin;
}

} // namespace

QString numberText(std::int64_t value)
{
    // The hours and minutes of every start a tick carries, and lengths up to 999 minutes: no
    // allocation. Each number has three characters here, its leading zeros skipped.
    static constexpr auto kDigits = [] {
        std::array<char16_t, 3000> digits{};
        for (size_t i = 0; i < 1000; ++i) {
            digits[3 * i] = char16_t(u'0' + i / 100);
            digits[3 * i + 1] = char16_t(u'0' + i / 10 % 10);
            digits[3 * i + 2] = char16_t(u'0' + i % 10);
        }
        return digits;
    }();
    if (value >= 0 && value < 1000) {
        const qsizetype length = value < 10 ? 1 : value < 100 ? 2 : 3;
        return QString::fromRawData(
            reinterpret_cast<const QChar *>(kDigits.data() + size_t(value) * 3 + size_t(3 - length)), length);
    }
    char16_t text[48];
    const char16_t *begin = writeNumber(std::end(text), value, 1);
    return QString(reinterpret_cast<const QChar *>(begin), std::end(text) - begin);
}

char16_t *writeDigits(char16_t *out, std::int64_t value, int width)
{
    char16_t text[48];
    const char16_t *begin = writeNumber(std::end(text), value, width);
    return std::copy(begin, static_cast<const char16_t *>(std::end(text)), out);
}

void appendNumber(QString &out, std::int64_t value, int width)
{
    // Written backwards into a buffer, then appended at once.
    char16_t text[48];
    const char16_t *begin = writeNumber(std::end(text), value, width);
    out.append(reinterpret_cast<const QChar *>(begin), std::end(text) - begin);
}

void MinuteTextFormatter::append(QString &out, TDateTime value)
{
    char16_t text[kMaxLength];
    out.append(reinterpret_cast<const QChar *>(text), write(text, value) - text);
}

char16_t *MinuteTextFormatter::write(char16_t *out, TDateTime value)
{
    const std::int64_t ms = toMilliseconds(value);
    const std::int64_t day = floorDiv(ms, kMsPerDay);
    if (day != m_day) {
        const QDate d = QDate::fromJulianDay(day + kJulianDayOfDay0);
        char16_t *end = writeDigits(m_date.data(), d.year(), 4);
        *end++ = u'-';
        end = writeDigits(end, d.month(), 2);
        *end++ = u'-';
        end = writeDigits(end, d.day(), 2);
        *end++ = u' ';
        m_dateLength = static_cast<size_t>(end - m_date.data());
        m_day = day;
    }
    out = std::copy(m_date.begin(), m_date.begin() + std::ptrdiff_t(m_dateLength), out);
    const std::int64_t minutes = (ms - day * kMsPerDay) / 60'000;
    const int hour = static_cast<int>(minutes / 60);
    const int minute = static_cast<int>(minutes % 60);
    *out++ = char16_t(u'0' + hour / 10);
    *out++ = char16_t(u'0' + hour % 10);
    *out++ = u':';
    *out++ = char16_t(u'0' + minute / 10);
    *out++ = char16_t(u'0' + minute % 10);
    return out;
}

QString MinuteTextFormatter::text(TDateTime value)
{
    QString out;
    out.reserve(16);
    append(out, value);
    return out;
}

} // namespace DateTimeUtil

TDateTime SystemClock::now() const
{
    return DateTimeUtil::fromQDateTime(QDateTime::currentDateTime());
}
