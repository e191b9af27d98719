#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

// Local wall-clock time as a count of days since 30 December 1899 00:00, the fraction
// being the time of day; no time zone is attached. Day 25569 is 1 January 1970.
//
// Every value is built from a whole number of milliseconds (fromMilliseconds), so the
// same instant reached by different routes is the same double and compares equal.
using TDateTime = double;

namespace DateTimeUtil {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kUnixEpochDay = 25569;

struct Parts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

// These few are inline: the tick and the listing call them hundreds of thousands of times.
inline TDateTime fromMilliseconds(std::int64_t msSinceEpoch) noexcept
{
    return static_cast<double>(msSinceEpoch) / static_cast<double>(kMsPerDay);
}

// Rounded to the nearest millisecond.
inline std::int64_t toMilliseconds(TDateTime value) noexcept
{
    // llround without the library call: below 2^52 the truncation and its remainder are exact, so
    // halves round away from zero as llround rounds them.
    const double ms = value * static_cast<double>(kMsPerDay);
    if (!(std::fabs(ms) < 4503599627370496.0)) // 2^52; also NaN
        return std::llround(ms);
    const auto whole = static_cast<std::int64_t>(ms);
    const double rest = ms - static_cast<double>(whole);
    return rest >= 0.5 ? whole + 1 : rest <= -0.5 ? whole - 1 : whole;
}

// a / b rounded towards minus infinity.
inline std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Day number of a calendar date; nullopt for no calendar date (31 April, month 13, ...).
std::optional<std::int64_t> dayNumber(int year, int month, int day) noexcept;
std::optional<TDateTime> tryEncode(
    int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0) noexcept;
// As tryEncode, throwing ConvertError with a Japanese message for an impossible date or time.
TDateTime encode(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0);

Parts decode(TDateTime value) noexcept;
// Whole days, floor.
inline std::int64_t datePart(TDateTime value) noexcept
{
    return floorDiv(toMilliseconds(value), kMsPerDay);
}
// The minutes since midnight, as decode gives its hour * 60 + minute, without the calendar date.
inline int minuteOfDay(TDateTime value) noexcept
{
    const std::int64_t ms = toMilliseconds(value);
    return static_cast<int>((ms - floorDiv(ms, kMsPerDay) * kMsPerDay) / 60'000);
}
// 1 = Monday ... 7 = Sunday, of a whole day number.
inline int dayOfWeekOfDay(std::int64_t dayNumber) noexcept
{
    // Day 0 (30 December 1899) was a Saturday.
    const std::int64_t mondayBased = ((dayNumber + 5) % 7 + 7) % 7; // 0 = Monday
    return static_cast<int>(mondayBased) + 1;
}
inline int dayOfWeek(TDateTime value) noexcept
{
    return dayOfWeekOfDay(datePart(value));
}
inline TDateTime addSeconds(TDateTime value, std::int64_t seconds) noexcept
{
    return fromMilliseconds(toMilliseconds(value) + seconds * 1000);
}
TDateTime addDays(TDateTime value, std::int64_t days) noexcept;

TDateTime fromQDateTime(const QDateTime &local);
QDateTime toQDateTime(TDateTime value);

// The text form used in status texts: the locale's short date, a blank and the time of day
// with seconds, the time left out at exactly midnight ("2011/05/01 21:00:00" in Japanese).
QString toText(TDateTime value, const QLocale &locale = QLocale());
// Time-of-day format with seconds in the locale's order ("H:mm:ss" for Japanese).
QString timeFormatWithSeconds(const QLocale &locale);

// Appends value as digits, at least width of them (up to 40; zeros in front), a minus sign before
// them.
void appendNumber(QString &out, std::int64_t value, int width = 1);
// Writes what appendNumber appends to out, which has room for 48 characters; returns the end.
char16_t *writeDigits(char16_t *out, std::int64_t value, int width = 1);
// The same inline for the fields of dates and times (0-99 in one or two digits, four-digit
// years), which the listing writes for every start; other numbers go to writeDigits.
inline char16_t *writeFieldDigits(char16_t *out, std::int64_t value, int width) noexcept
{
    if (value >= 0 && value < 100 && width <= 2) {
        if (value >= 10 || width == 2)
            *out++ = static_cast<char16_t>(u'0' + value / 10);
        *out++ = static_cast<char16_t>(u'0' + value % 10);
        return out;
    }
    if (value >= 1000 && value <= 9999 && width <= 4) {
        *out++ = static_cast<char16_t>(u'0' + value / 1000);
        *out++ = static_cast<char16_t>(u'0' + value / 100 % 10);
        *out++ = static_cast<char16_t>(u'0' + value / 10 % 10);
        *out++ = static_cast<char16_t>(u'0' + value % 10);
        return out;
    }
    return writeDigits(out, value, width);
}
// The digits of value as QString::number writes them, in one allocation; 0 to 99 in none (they
// share static text).
QString numberText(std::int64_t value);

// Writes values as "yyyy-MM-dd HH:mm" (minutes cut, not rounded), for long listings: made once and
// reused, it works out a day's date text once for all values of that day and writes digits
// straight into the output.
class MinuteTextFormatter {
public:
    static constexpr size_t kMaxLength = 32;
    void append(QString &out, TDateTime value);
    // Writes the text to out, which has room for kMaxLength characters; returns the end.
    char16_t *write(char16_t *out, TDateTime value);
    QString text(TDateTime value);

private:
    std::int64_t m_day = std::numeric_limits<std::int64_t>::min();
    std::array<char16_t, 24> m_date{}; // "yyyy-MM-dd ", room for a year of any int
    size_t m_dateLength = 0;
};

} // namespace DateTimeUtil

// The one seam through which the program reads the local clock and waits.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    TDateTime now() const override;
};
