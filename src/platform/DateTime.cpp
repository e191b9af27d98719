#include "platform/DateTime.h"

#include "platform/AppError.h"

#include <QDate>
#include <QTime>

#include <cmath>

namespace DateTimeUtil {

namespace {

constexpr qint64 kJulianDayOfDay0 = 2415019; // QDate(1899, 12, 30).toJulianDay()

std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

} // namespace

TDateTime fromMilliseconds(std::int64_t ms) noexcept
{
    return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

std::int64_t toMilliseconds(TDateTime value) noexcept
{
    return std::llround(value * static_cast<double>(kMsPerDay));
}

std::optional<std::int64_t> dayNumber(int year, int month, int day) noexcept
{
    if (year < 1 || year > 9999)
        return std::nullopt;
    const QDate d(year, month, day);
    if (!d.isValid())
        return std::nullopt;
    return d.toJulianDay() - kJulianDayOfDay0;
}

std::optional<TDateTime> tryEncode(
    int year, int month, int day, int hour, int minute, int second, int msec) noexcept
{
    const auto days = dayNumber(year, month, day);
    if (!days || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0
        || msec > 999)
        return std::nullopt;
    const std::int64_t ms = *days * kMsPerDay + ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
    return fromMilliseconds(ms);
}

TDateTime encode(int year, int month, int day, int hour, int minute, int second, int msec)
{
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
    const QDate d = QDate::fromJulianDay(days + kJulianDayOfDay0);
    Parts p;
    p.year = d.year();
    p.month = d.month();
    p.day = d.day();
    p.msec = static_cast<int>(rest % 1000);
    rest /= 1000;
    p.second = static_cast<int>(rest % 60);
    rest /= 60;
    p.minute = static_cast<int>(rest % 60);
    p.hour = static_cast<int>(rest / 60);
    return p;
}

std::int64_t datePart(TDateTime value) noexcept
{
    return floorDiv(toMilliseconds(value), kMsPerDay);
}

int dayOfWeek(TDateTime value) noexcept
{
    // Day 0 (30 December 1899) was a Saturday.
    const std::int64_t d = datePart(value);
    const std::int64_t mondayBased = ((d + 5) % 7 + 7) % 7; // 0 = Monday
    return static_cast<int>(mondayBased) + 1;
}

TDateTime addSeconds(TDateTime value, std::int64_t seconds) noexcept
{
    return fromMilliseconds(toMilliseconds(value) + seconds * 1000);
}

TDateTime addDays(TDateTime value, std::int64_t days) noexcept
{
    return fromMilliseconds(toMilliseconds(value) + days * kMsPerDay);
}

TDateTime fromQDateTime(const QDateTime &local)
{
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
    format.insert(minutes + 2, QLatin1String(":ss"));
    return format;
}

QString toText(TDateTime value, const QLocale &locale)
{
    const Parts p = decode(value);
    const QDate date(p.year, p.month, p.day);
    QString text = locale.toString(date, locale.dateFormat(QLocale::ShortFormat));
    if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.msec != 0) {
        const QTime time(p.hour, p.minute, p.second);
        text += QLatin1Char(' ') + locale.toString(time, timeFormatWithSeconds(locale));
    }
    return text;
}

} // namespace DateTimeUtil

TDateTime SystemClock::now() const
{
    return DateTimeUtil::fromQDateTime(QDateTime::currentDateTime());
}
